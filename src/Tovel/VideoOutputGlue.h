// The engine's picture output (DisplayFrame in engine/EngineOutputs.h) over
// the main window's video surface: the render thread's pictures go through
// the process-wide frame buffer to the surface that videoSurface points at.
// The main window sets videoSurface once the surface exists and, once the
// engine's threads are joined, clears it and frees the frame buffer:
//     videoSurface = &m_video;   ...   videoSurface = nullptr; FreeFrameBuffer();
//
// Threads: DisplayFrame and the frame buffer belong to the engine's render
// thread; videoSurface is read there and written by the window's thread.
#pragma once

#include "Tovel/StaticVideo.h"

#include <atomic>
#include <cstddef>

// The one video surface, set by the main window once the surface exists and
// cleared before it goes. Read by the render thread.
extern std::atomic<CStaticVideo*> videoSurface;

namespace mavora {
// Frees the frame buffer of DisplayFrame; only once the render thread is joined.
void FreeFrameBuffer();
// Bytes the frame buffer holds now (0 when freed).
size_t FrameBufferSize();
} // namespace mavora
