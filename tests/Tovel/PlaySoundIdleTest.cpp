// The audio output lets its device go when nothing has played for a while:
// SDL's device thread stops waking, and the next block of sound opens the
// device again without being lost.
#include "Tovel/audio/PlaySound.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const int64_t until = mavora::GetMonotonicMicros() + int64_t(timeoutMs) * 1000;
    while (!done()) {
        if (mavora::GetMonotonicMicros() > until)
            return false;
        mavora::SleepMs(5);
    }
    return true;
}

// Threads of this process that SDL runs for an open audio device.
int SdlAudioThreads()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string name;
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
        if (name.rfind("SDLAudio", 0) == 0)
            ++count;
    }
    closedir(dir);
    return count;
}

} // namespace

TEST(PlaySoundIdle, DeviceClosesAfterSilenceAndTheNextBlockOpensItAgain)
{
    const char* old = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = old ? old : "";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    {
        CPlaySound out;
        ASSERT_TRUE(out.StartPlayThread());
        out.SwitchFormat(2, 44100, 2);
        ASSERT_TRUE(WaitFor([&] { return out.IsPlaying(); }, 5000));
        EXPECT_EQ(SdlAudioThreads(), 1);
        std::vector<uint8_t> block(CPlaySound::kWaveBlockBytes, 0x11);
        ASSERT_TRUE(out.AddBuffer(block.data(), static_cast<int>(block.size())));
        ASSERT_TRUE(WaitFor([&] { return out.GetQueuedMs() == 0; }, 5000));

        // A second of silence later the device is closed, not stopped.
        ASSERT_TRUE(WaitFor([&] { return out.IsIdleClosed(); }, CPlaySound::kIdleCloseMs + 3000));
        EXPECT_FALSE(out.IsDeviceOpen());
        EXPECT_FALSE(out.IsStopped());
        ASSERT_TRUE(WaitFor([] { return SdlAudioThreads() == 0; }, 2000)) << "SDL's device thread runs on";

        // The next block is kept and played once the device is open again.
        ASSERT_TRUE(out.AddBuffer(block.data(), static_cast<int>(block.size())));
        // The reopen may already be done by the time this thread looks.
        EXPECT_TRUE(out.IsStarting() || out.IsDeviceOpen());
        ASSERT_TRUE(WaitFor([&] { return out.IsPlaying(); }, 5000));
        EXPECT_FALSE(out.IsIdleClosed());
        ASSERT_TRUE(WaitFor([&] { return out.GetPendingCount() == 0 && out.GetQueuedMs() == 0; }, 5000));
        out.StopPlayThread();
    }
    if (old)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}
