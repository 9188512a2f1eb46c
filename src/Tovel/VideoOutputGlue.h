// The engine's picture outputs (DisplayFrame, AcquirePictureTarget and
// PresentPictureTarget in engine/EngineOutputs.h) over the main window's
// video surface, the one videoSurface points at. The main window sets
// videoSurface once the surface exists and clears it once the engine's
// threads are joined:
//     videoSurface = &m_video;   ...   videoSurface = nullptr;
//
// Threads: the outputs run on the engine's render thread; videoSurface is
// read there and written by the window's thread.
#pragma once

#include "Tovel/StaticVideo.h"

#include <atomic>

// The one video surface, set by the main window once the surface exists and
// cleared before it goes. Read by the render thread.
extern std::atomic<CStaticVideo*> videoSurface;
