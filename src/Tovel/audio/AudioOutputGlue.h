// The player's one audio output, behind the free functions the engine calls
// (SetAudioFormat, PlayAudioData, GetAudioQueuedMs, IsAudioOutputPlaying in
// engine/EngineOutputs.h). The main window starts its thread while it
// initialises and shuts it down when it is destroyed:
//     playSound.StartPlayThread();   ...   playSound.StopPlayThread();
#pragma once

#include "Tovel/audio/PlaySound.h"

// Constructed at program start (its log file and buffers with it).
extern CPlaySound playSound;
