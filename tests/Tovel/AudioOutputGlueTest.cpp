// The engine's sound outputs over the player's global CPlaySound.
#include <gtest/gtest.h>

#include <vector>

#include "Tovel/audio/AudioOutputGlue.h"
#include "engine/EngineOutputs.h"
#include "platform/Clock.h"

TEST(AudioOutputGlue, DrivesTheGlobalOutput)
{
    std::vector<uint8_t> block(CPlaySound::kWaveBlockBytes, 0);
    // Before the window starts the output, sound is dropped and nobody waits.
    EXPECT_FALSE(IsAudioOutputPlaying());
    EXPECT_EQ(PlayAudioData(block.data(), static_cast<int>(block.size())), 0);
    EXPECT_EQ(GetAudioQueuedMs(), 0);

    ASSERT_TRUE(playSound.StartPlayThread());
    EXPECT_EQ(SetAudioFormat(2, 44100, 2), 0);
    int64_t end = mavora::GetMonotonicMicros() + 15000000;
    while (!IsAudioOutputPlaying() && mavora::GetMonotonicMicros() < end)
        mavora::SleepMs(5);
    ASSERT_TRUE(IsAudioOutputPlaying());
    EXPECT_EQ(playSound.GetFormat().avgBytesPerSec, 176400u);

    EXPECT_EQ(PlayAudioData(block.data(), static_cast<int>(block.size())), 0);
    // One block is 58 ms of this format; part of it may have played already.
    EXPECT_GT(GetAudioQueuedMs(), 10);
    EXPECT_LT(GetAudioQueuedMs(), 200);

    playSound.StopPlayThread();
    EXPECT_FALSE(IsAudioOutputPlaying());
}
