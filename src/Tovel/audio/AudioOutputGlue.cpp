// The engine's sound outputs over the player's one CPlaySound. Kept apart from
// CPlaySound itself so that programs which define these functions themselves
// (the engine's tests) can still link the output class.
#include "Tovel/audio/AudioOutputGlue.h"

#include "engine/EngineOutputs.h"

CPlaySound playSound;

int SetAudioFormat(int channels, int samplesPerSec, int bytesPerSample)
{
    playSound.SwitchFormat(channels, samplesPerSec, bytesPerSample);
    return 0;
}

int PlayAudioData(const uint8_t* data, int size)
{
    playSound.PlayData(data, size);
    return 0;
}

int GetAudioQueuedMs()
{
    return playSound.GetQueuedMs();
}

bool IsAudioOutputPlaying()
{
    return playSound.IsPlaying();
}

bool IsAudioOutputStarting()
{
    return playSound.IsStarting();
}

void FlushAudioOutput()
{
    playSound.Flush();
}

void HoldAudioOutput(bool held)
{
    playSound.Hold(held);
}
