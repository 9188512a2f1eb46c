// The audio output lets its device go when nothing has played for a while,
// and while it is held (the player paused): SDL's device thread stops waking,
// and the sound goes on afterwards without a byte lost or repeated.
#include "Tovel/audio/PlaySound.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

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

// Sets an environment variable for the scope's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        m_old = old ? old : "";
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// The disk driver's file as a pipe: every device open writes into the same
// stream (a plain file would be truncated by each open), collected here.
class DevicePipe {
public:
    explicit DevicePipe(const std::string& path)
    {
        mkfifo(path.c_str(), 0600);
        // Read and write: the pipe never reports an end between two opens
        // of the device, and the device's open never waits for a reader.
        m_fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        m_thread = std::thread([this] {
            char buffer[4096];
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0)
                    continue;
                const ssize_t n = read(m_fd, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_data.append(buffer, static_cast<size_t>(n));
                }
            }
        });
    }
    ~DevicePipe()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    bool Open() const { return m_fd >= 0; }
    // Waits until nothing more has come for `quietMs` (everything written
    // into the pipe has been read).
    void Settle(int quietMs = 300)
    {
        size_t seen = Data().size();
        int64_t quietSince = mavora::GetMonotonicMicros();
        while (mavora::GetMonotonicMicros() - quietSince < int64_t(quietMs) * 1000) {
            mavora::SleepMs(10);
            const size_t now = Data().size();
            if (now != seen) {
                seen = now;
                quietSince = mavora::GetMonotonicMicros();
            }
        }
    }
    std::string Data()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_data;
    }
    // Bytes other than 8-bit silence.
    size_t SoundBytes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (char c : m_data)
            n += c != '\x80';
        return n;
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_data;
};

// Outputs on the disk driver whose every device open writes into `pipe`.
class PlaySoundHold : public testing::Test {
protected:
    mavora::test::TempDir dir;
    std::string fifo = dir.Path() + "/device";
    ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
    ScopedEnv file{"SDL_DISKAUDIOFILE", fifo};
    DevicePipe pipe{fifo};
};

} // namespace

TEST_F(PlaySoundHold, HeldSoundStopsAtOnceAndGoesOnWithoutLossOrRepeat)
{
    ASSERT_TRUE(pipe.Open());

    // 8-bit mono at 22050 B/s: four blocks are almost two seconds of sound,
    // every byte of it unlike silence and unlike its neighbours.
    std::vector<uint8_t> sound(4 * CPlaySound::kWaveBlockBytes);
    uint32_t seed = 12345;
    for (uint8_t& b : sound) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
        if (b == 0x80)
            b = 0x81;
    }
    const int block = static_cast<int>(CPlaySound::kWaveBlockBytes);
    {
        CPlaySound out;
        ASSERT_TRUE(out.StartPlayThread());
        out.SwitchFormat(1, 22050, 1);
        ASSERT_TRUE(WaitFor([&] { return out.IsPlaying(); }, 5000));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(out.AddBuffer(sound.data() + i * block, block));
        ASSERT_TRUE(WaitFor([&] { return pipe.SoundBytes() > 4000; }, 5000));

        // Held: the device goes, and with it every byte of sound and SDL's thread.
        out.Hold(true);
        ASSERT_TRUE(WaitFor([&] { return out.IsIdle() && !out.IsDeviceOpen(); }, 5000));
        ASSERT_TRUE(WaitFor([] { return SdlAudioThreads() == 0; }, 2000)) << "SDL's device thread runs on";
        EXPECT_TRUE(out.IsHeld());
        EXPECT_TRUE(out.IsPlaying()) << "held is paused, not stopped";
        pipe.Settle();
        const size_t heard = pipe.SoundBytes();
        const int queued = out.GetQueuedMs();
        EXPECT_GT(queued, 500) << "most of the sound is still to be heard";
        // Added while held: kept behind the rest.
        ASSERT_TRUE(out.AddBuffer(sound.data() + 3 * block, block));
        mavora::SleepMs(400);
        EXPECT_EQ(pipe.SoundBytes(), heard) << "sound went on while held";
        EXPECT_NEAR(out.GetQueuedMs(), queued + block * 1000 / 22050, 1) << "the clock moved while held";

        // Released: the rest plays from where it stopped.
        out.Hold(false);
        ASSERT_TRUE(WaitFor([&] { return out.GetPendingCount() == 0 && out.GetQueuedMs() == 0; }, 8000));
        EXPECT_FALSE(out.IsHeld());
        out.StopPlayThread();
    }
    pipe.Settle();
    std::string heard;
    for (char c : pipe.Data())
        if (c != '\x80')
            heard += c;
    ASSERT_EQ(heard.size(), sound.size());
    EXPECT_TRUE(heard == std::string(sound.begin(), sound.end())) << "sound lost, repeated or out of order";
}

TEST_F(PlaySoundHold, StopWhilePausedLeavesNothingToPlayAfterwards)
{
    // Paused, then stopped (flushed), then played again: the old sound is
    // gone, no device opens for nothing, and the next sound plays alone.
    ASSERT_TRUE(pipe.Open());
    const std::vector<uint8_t> old(CPlaySound::kWaveBlockBytes, 0xC0);
    const std::vector<uint8_t> next(4000, 0x40);
    {
        CPlaySound out;
        ASSERT_TRUE(out.StartPlayThread());
        out.SwitchFormat(1, 22050, 1);
        ASSERT_TRUE(WaitFor([&] { return out.IsPlaying(); }, 5000));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(out.AddBuffer(old.data(), static_cast<int>(old.size())));
        out.Hold(true);
        out.Flush();
        out.Hold(false);
        ASSERT_TRUE(WaitFor([&] { return out.IsIdle(); }, 5000));
        EXPECT_TRUE(out.IsIdleClosed());
        EXPECT_EQ(out.GetQueuedMs(), 0);
        ASSERT_TRUE(WaitFor([] { return SdlAudioThreads() == 0; }, 2000)) << "a device opened for nothing";
        pipe.Settle();
        const size_t heardOld = pipe.SoundBytes();
        EXPECT_LT(heardOld, old.size()) << "the old sound played on";

        ASSERT_TRUE(out.AddBuffer(next.data(), static_cast<int>(next.size())));
        ASSERT_TRUE(WaitFor([&] { return out.GetPendingCount() == 0 && out.GetQueuedMs() == 0; }, 5000));
        out.StopPlayThread();
        pipe.Settle();
        const std::string data = pipe.Data();
        EXPECT_EQ(static_cast<size_t>(std::count(data.begin(), data.end(), '\xC0')), heardOld);
        EXPECT_EQ(static_cast<size_t>(std::count(data.begin(), data.end(), '\x40')), next.size());
    }
}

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
        // SDL names its device thread from inside it, a moment after the open.
        EXPECT_TRUE(WaitFor([] { return SdlAudioThreads() == 1; }, 2000));
        std::vector<uint8_t> block(CPlaySound::kWaveBlockBytes, 0x11);
        ASSERT_TRUE(out.AddBuffer(block.data(), static_cast<int>(block.size())));
        ASSERT_TRUE(WaitFor([&] { return out.GetQueuedMs() == 0; }, 5000));

        // A second of silence later the device is closed, not stopped.
        ASSERT_TRUE(WaitFor([&] { return out.IsIdleClosed(); }, CPlaySound::kIdleCloseMs + 3000));
        // Marked idle first (so that a block added meanwhile is kept), then closed.
        EXPECT_TRUE(WaitFor([&] { return !out.IsDeviceOpen(); }, 2000));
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
