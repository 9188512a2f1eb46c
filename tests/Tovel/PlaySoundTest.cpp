// The audio output against real SDL drivers: "dummy" consumes sound at the
// device's pace and discards it, "disk" writes what reached the device to a
// file, so the bytes (and the format they arrived in) can be checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Tovel/audio/PlaySound.h"
#include "platform/Clock.h"

namespace fs = std::filesystem;
using mavora::GetMonotonicMicros;
using mavora::SleepMs;
using mavora::test::TempDir;

namespace {

// Generous: the machine is shared with compilers.
constexpr int kDeadlineMs = 15000;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kDeadlineMs)
{
    int64_t end = GetMonotonicMicros() + int64_t{timeoutMs} * 1000;
    while (!done()) {
        if (GetMonotonicMicros() > end)
            return done();
        SleepMs(5);
    }
    return true;
}

// Picks the SDL audio driver (and the disk driver's file) for the outputs
// started while it lives; SDL reads both when its audio starts.
class AudioDriver {
public:
    explicit AudioDriver(const char* driver, const std::string& diskFile = {})
    {
        Save("SDL_AUDIODRIVER", m_oldDriver, m_hadDriver);
        Save("SDL_DISKAUDIOFILE", m_oldFile, m_hadFile);
        setenv("SDL_AUDIODRIVER", driver, 1);
        if (!diskFile.empty())
            setenv("SDL_DISKAUDIOFILE", diskFile.c_str(), 1);
    }
    ~AudioDriver()
    {
        Restore("SDL_AUDIODRIVER", m_oldDriver, m_hadDriver);
        Restore("SDL_DISKAUDIOFILE", m_oldFile, m_hadFile);
    }

private:
    static void Save(const char* name, std::string& value, bool& had)
    {
        const char* v = std::getenv(name);
        had = v != nullptr;
        value = v ? v : "";
    }
    static void Restore(const char* name, const std::string& value, bool had)
    {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }
    std::string m_oldDriver, m_oldFile;
    bool m_hadDriver = false, m_hadFile = false;
};

// Runs the test body in another current folder (the log file is relative).
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& path) : m_old(fs::current_path()) { fs::current_path(path); }
    ~CurrentFolder() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

// Unsigned 8-bit sound that never equals its silence (0x80).
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i % 127 + 1);
    return v;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Drained(CPlaySound& out)
{
    return out.GetPendingCount() == 0 && out.GetInDeviceCount() == 0 && out.GetQueuedMs() == 0;
}

// Checks that `raw` (unsigned 8-bit device output) holds `expected` exactly
// once as a run, after at least `leadingSilence` bytes of silence, and
// nothing but silence besides.
void ExpectOnlySound(const std::string& raw, const std::vector<uint8_t>& expected, size_t leadingSilence)
{
    size_t first = raw.find_first_not_of('\x80');
    ASSERT_NE(first, std::string::npos) << "no sound reached the device";
    EXPECT_GE(first, leadingSilence);
    ASSERT_GE(raw.size() - first, expected.size());
    EXPECT_EQ(0, raw.compare(first, expected.size(), reinterpret_cast<const char*>(expected.data()), expected.size()));
    EXPECT_EQ(raw.find_first_not_of('\x80', first + expected.size()), std::string::npos)
        << "more sound than was added";
}

// An output on the disk driver: what reaches the device lands in Raw().
class DiskPlaySound : public testing::Test {
protected:
    DiskPlaySound() : m_raw(m_dir.Path() + "/out.raw"), m_driver("disk", m_raw) {}

    // Starts the thread and the device in the given format, without waiting.
    void Start(int channels, int samplesPerSec, int bytesPerSample)
    {
        ASSERT_TRUE(out.StartPlayThread());
        out.SwitchFormat(channels, samplesPerSec, bytesPerSample);
    }
    // Waits until every block has been heard, then ends the thread (closing
    // the device writes out what it held) and returns the device's bytes.
    std::string DrainAndRead()
    {
        EXPECT_TRUE(WaitUntil([&] { return Drained(out); }));
        out.StopPlayThread();
        return ReadFile(m_raw);
    }

    TempDir m_dir;
    std::string m_raw;
    AudioDriver m_driver;
    CPlaySound out;
};

} // namespace

TEST(PlaySoundFormat, FieldsFollowFromChannelsBitsAndRate)
{
    CPlaySound out;
    mavora::PcmFormat initial = out.GetFormat();
    EXPECT_EQ(initial.formatTag, mavora::kWaveFormatPcm);
    EXPECT_EQ(initial.channels, 1);
    EXPECT_EQ(initial.samplesPerSec, 8000u);
    EXPECT_EQ(initial.bitsPerSample, 16);
    EXPECT_EQ(initial.blockAlign, 2);
    EXPECT_EQ(initial.avgBytesPerSec, 16000u);

    struct Case {
        int channels, bits, rate;
        int blockAlign;
        unsigned bytesPerSec;
    };
    const Case cases[] = {
        {2, 16, 44100, 4, 176400},
        {1, 16, 22050, 2, 44100},
        {2, 8, 11025, 2, 22050},
        {1, 8, 8000, 1, 8000},
        {2, 16, 48000, 4, 192000},
    };
    for (const Case& c : cases) {
        out.SetFormat(c.channels, c.bits, c.rate);
        mavora::PcmFormat f = out.GetFormat();
        EXPECT_EQ(f.formatTag, mavora::kWaveFormatPcm);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.samplesPerSec, static_cast<unsigned>(c.rate));
        EXPECT_EQ(f.bitsPerSample, c.bits);
        EXPECT_EQ(f.blockAlign, c.blockAlign) << c.channels << "x" << c.bits;
        EXPECT_EQ(f.avgBytesPerSec, c.bytesPerSec) << c.rate;
        EXPECT_EQ(f.extraSize, 0);
    }

    // The engine passes bytes per sample; bits are capped at 16.
    struct Switch {
        int bytes, bits;
    };
    for (Switch s : {Switch{1, 8}, Switch{2, 16}, Switch{4, 16}}) {
        out.SwitchFormat(2, 44100, s.bytes);
        EXPECT_EQ(out.GetFormat().bitsPerSample, s.bits) << s.bytes << " bytes per sample";
    }
}

TEST(PlaySound, OpensTheDeviceInTheFormatAndDropsSoundWhenNotPlaying)
{
    AudioDriver driver("dummy");
    CPlaySound out;
    std::vector<uint8_t> block(4096, 0);
    EXPECT_FALSE(out.AddBuffer(block.data(), 4096)) << "no thread, no device";
    EXPECT_FALSE(out.IsPlaying());

    ASSERT_TRUE(out.StartPlayThread());
    EXPECT_FALSE(out.AddBuffer(block.data(), 4096)) << "no format set, no device";
    out.SwitchFormat(2, 44100, 2);
    ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));
    SDL_AudioSpec spec = out.GetDeviceSpec();
    EXPECT_EQ(spec.freq, 44100);
    EXPECT_EQ(spec.channels, 2);
    EXPECT_EQ(spec.format, AUDIO_S16SYS);
    EXPECT_TRUE(out.AddBuffer(block.data(), 4096));
    // Bad arguments are refused, never copied.
    EXPECT_FALSE(out.AddBuffer(nullptr, 4096));
    EXPECT_FALSE(out.AddBuffer(block.data(), -1));
    EXPECT_FALSE(out.AddBuffer(block.data(), 0));

    out.StopPlayThread();
    EXPECT_FALSE(out.IsThreadRunning());
    EXPECT_FALSE(out.IsDeviceOpen());
    EXPECT_FALSE(out.AddBuffer(block.data(), 4096));
    EXPECT_EQ(out.GetPendingCount(), 0);
}

// 8-bit mono at 2000 Hz: one full buffer lasts 5.12 s, so nothing leaves the
// pending list while the test fills it.
TEST(PlaySound, PendingListHoldsTwentyTwoAndThrottlesTheProducer)
{
    AudioDriver driver("dummy");
    CPlaySound out;
    ASSERT_TRUE(out.StartPlayThread());
    out.SwitchFormat(1, 2000, 1);
    ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));

    std::vector<uint8_t> block = Pattern(CPlaySound::kWaveBlockBytes);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(out.AddBuffer(block.data(), static_cast<int>(block.size())));
    // The two silent primers play out (0.5 s each); then only full buffers
    // are left, in the device or pending, and none comes back for seconds.
    ASSERT_TRUE(WaitUntil([&] { return out.GetPendingCount() + out.GetInDeviceCount() == 3; }));

    // Fill until a block is refused; the thread may still move a block into
    // the device after that, so top up until it has caught up with a full list.
    int accepted = 0;
    for (int round = 0; round < 5; ++round) {
        while (accepted < 40 && out.AddBuffer(block.data(), static_cast<int>(block.size())))
            ++accepted;
        ASSERT_TRUE(WaitUntil([&] { return out.IsIdle(); }));
        if (out.GetPendingCount() == CPlaySound::kMaxPending)
            break;
    }
    int inDevice = out.GetInDeviceCount();
    EXPECT_GE(inDevice, 2);
    EXPECT_LE(inDevice, 3) << "at most three buffers in the device";
    EXPECT_EQ(out.GetPendingCount(), CPlaySound::kMaxPending);
    EXPECT_EQ(3 + accepted, CPlaySound::kMaxPending + inDevice) << "every accepted block is kept";
    EXPECT_FALSE(out.AddBuffer(block.data(), 100)) << "the 23rd block is dropped";

    // 22 pending and up to 3 full buffers in the device at 2000 B/s.
    int queued = out.GetQueuedMs();
    EXPECT_GT(queued, (CPlaySound::kMaxPending + inDevice - 1) * 5120);
    EXPECT_LE(queued, 25 * 5120 + 100);

    // With the pending list at 20 or more, the producer waits 10 + 50 + 100 ms.
    int64_t t0 = GetMonotonicMicros();
    out.PlayData(block.data(), static_cast<int>(block.size()));
    int64_t tookMs = (GetMonotonicMicros() - t0) / 1000;
    EXPECT_GE(tookMs, 160);
    EXPECT_EQ(out.GetPendingCount(), CPlaySound::kMaxPending);
    out.StopPlayThread();
}

TEST_F(DiskPlaySound, DeviceReceivesTheBlockCutTo10240Bytes)
{
    Start(1, 8000, 1);
    // Added while the device is still starting: kept, and played first.
    std::vector<uint8_t> block = Pattern(12000);
    ASSERT_TRUE(out.AddBuffer(block.data(), 12000));
    ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));
    std::string raw = DrainAndRead();

    block.resize(CPlaySound::kWaveBlockBytes);
    ExpectOnlySound(raw, block, CPlaySound::kPrimeBlocks * CPlaySound::kPrimeBytes);
}

TEST_F(DiskPlaySound, NewFormatWhileSoundPlaysReachesTheDeviceAtOnce)
{
    Start(2, 44100, 2);
    ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));

    // Over a second of 16-bit stereo sound (bytes 0x34 0x12).
    std::vector<uint8_t> loud(CPlaySound::kWaveBlockBytes);
    for (size_t i = 0; i < loud.size(); i += 2) {
        loud[i] = 0x34;
        loud[i + 1] = 0x12;
    }
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(out.AddBuffer(loud.data(), static_cast<int>(loud.size())));
    ASSERT_TRUE(WaitUntil([&] { return out.GetInDeviceCount() > 0; }));
    ASSERT_GT(out.GetPendingCount(), 10) << "sound must still be playing when the format changes";

    out.SwitchFormat(1, 22050, 1);
    std::vector<uint8_t> second = Pattern(4000);
    ASSERT_TRUE(out.AddBuffer(second.data(), 4000)) << "sound of the new media is kept during the restart";
    // The device is reset at once: the old sound is dropped, not waited for.
    ASSERT_TRUE(WaitUntil([&] { return !out.IsDeviceOpen(); }));
    EXPECT_EQ(out.GetInDeviceCount(), 0);
    EXPECT_EQ(out.GetPendingCount(), 1);

    ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));
    SDL_AudioSpec spec = out.GetDeviceSpec();
    EXPECT_EQ(spec.freq, 22050);
    EXPECT_EQ(spec.channels, 1);
    EXPECT_EQ(spec.format, AUDIO_U8);

    // The disk device was opened anew for the new format: its file holds the
    // 8-bit mono sound and nothing of the 16-bit stereo sound.
    ExpectOnlySound(DrainAndRead(), second, CPlaySound::kPrimeBlocks * CPlaySound::kPrimeBytes);
}

TEST_F(DiskPlaySound, FlushDropsTheSoundSoFarAndPlaysWhatFollows)
{
    Start(1, 22050, 1);
    ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));
    // Two seconds of the old position, still playing when the seek comes.
    std::vector<uint8_t> old(CPlaySound::kWaveBlockBytes, 0xC0); // unlike any byte of Pattern
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(out.AddBuffer(old.data(), static_cast<int>(old.size())));
    ASSERT_TRUE(WaitUntil([&] { return out.GetInDeviceCount() > 0; }));
    out.Flush();
    std::vector<uint8_t> after = Pattern(3000);
    ASSERT_TRUE(out.AddBuffer(after.data(), 3000)) << "sound of the new position is kept";
    EXPECT_LT(out.GetQueuedMs(), 3000 * 1000 / 22050 + 150) << "the old sound still counts";
    const std::string raw = DrainAndRead();

    // The old sound stopped where the flush found it, the new one follows
    // it whole, and nothing else sounds.
    const size_t lastOld = raw.rfind('\xC0');
    const size_t heardOld = static_cast<size_t>(std::count(raw.begin(), raw.end(), '\xC0'));
    EXPECT_LT(heardOld, 2 * CPlaySound::kWaveBlockBytes) << "the old sound played on";
    ExpectOnlySound(lastOld == std::string::npos ? raw : raw.substr(lastOld + 1), after, 0);
}

TEST_F(DiskPlaySound, QueuedMillisecondsFallAsTheDeviceConsumes)
{
    Start(2, 44100, 2);
    ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));
    EXPECT_LE(out.GetQueuedMs(), 50) << "only the silent primers";

    std::vector<uint8_t> block(CPlaySound::kWaveBlockBytes, 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(out.AddBuffer(block.data(), static_cast<int>(block.size())));
    int64_t t0 = GetMonotonicMicros();
    int first = out.GetQueuedMs();
    // 10 x 10240 bytes at 176,400 B/s = 580 ms, plus at most the primers and
    // one device buffer, less what already played.
    EXPECT_GT(first, 300);
    EXPECT_LT(first, 650);

    int last = first;
    bool monotonic = true;
    ASSERT_TRUE(WaitUntil([&] {
        int q = out.GetQueuedMs();
        if (q > last)
            monotonic = false;
        last = q;
        return q == 0;
    }));
    int64_t drainMs = (GetMonotonicMicros() - t0) / 1000;
    EXPECT_TRUE(monotonic) << "the queue never grows without new sound";
    // A device that plays at the real rate cannot finish much sooner.
    EXPECT_GE(drainMs, first - 100);
    out.StopPlayThread();
}

TEST(PlaySoundLog, WrittenOnlyWhenALogFolderExists)
{
    AudioDriver driver("dummy");
    TempDir dir;
    CurrentFolder here(dir.Path());
    {
        CPlaySound out;
        EXPECT_FALSE(out.IsLogging());
    }
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "no log folder, no log";

    fs::create_directory(dir.Path() + "/log");
    {
        CPlaySound out;
        EXPECT_TRUE(out.IsLogging());
        ASSERT_TRUE(out.StartPlayThread());
        out.SwitchFormat(2, 44100, 2);
        ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));
        out.StopPlayThread();
    }
    std::string log = ReadFile(dir.Path() + "/log/playsound.log");
    EXPECT_NE(log.find("\n Starting playing"), std::string::npos) << log;
    EXPECT_NE(log.find("\n Stopped  playing"), std::string::npos) << log;
    EXPECT_NE(log.find("\nEnding the play device"), std::string::npos) << log;
}

TEST(PlaySoundLog, FormatsTheDeviceRefusesAreLoggedAndSoundIsDropped)
{
    AudioDriver driver("dummy");
    TempDir dir;
    CurrentFolder here(dir.Path());
    fs::create_directory(dir.Path() + "/log");
    std::string logPath = dir.Path() + "/log/playsound.log";
    CPlaySound out;
    ASSERT_TRUE(out.StartPlayThread());

    struct Case {
        int channels, rate, bytes;
    };
    const Case bad[] = {{0, 44100, 2}, {2, 0, 2}, {2, 44100, 0}, {-1, -5, 2}};
    int failures = 0;
    std::vector<uint8_t> block(1000, 0x80);
    for (const Case& c : bad) {
        out.SwitchFormat(c.channels, c.rate, c.bytes);
        ++failures;
        ASSERT_TRUE(WaitUntil([&] {
            std::string log = ReadFile(logPath);
            int n = 0;
            for (size_t at = 0; (at = log.find("PLAY : PlayStart :20:", at)) != std::string::npos; ++at)
                ++n;
            return n == failures;
        })) << c.channels << " ch " << c.rate << " Hz " << c.bytes << " B: " << ReadFile(logPath);
        EXPECT_FALSE(out.IsPlaying());
        // Nothing waits for a device that is not there, so no producer is held up.
        ASSERT_TRUE(WaitUntil([&] { return out.GetPendingCount() == 0 && !out.AddBuffer(block.data(), 1000); }));
    }
    EXPECT_NE(ReadFile(logPath).find("unsupported format"), std::string::npos);

    // A good format afterwards opens the device.
    out.SwitchFormat(2, 44100, 2);
    ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));
    out.StopPlayThread();
}

TEST(PlaySoundLog, DeviceOpenFailureLogsTheDriversText)
{
    TempDir dir;
    CurrentFolder here(dir.Path());
    fs::create_directory(dir.Path() + "/log");
    AudioDriver driver("disk", dir.Path() + "/no/such/folder/out.raw");
    CPlaySound out;
    ASSERT_TRUE(out.StartPlayThread());
    out.SwitchFormat(2, 44100, 2);
    std::string logPath = dir.Path() + "/log/playsound.log";
    std::string prefix = "PLAY : PlayStart :1:";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(logPath).find(prefix) != std::string::npos; }))
        << ReadFile(logPath);
    std::string log = ReadFile(logPath);
    EXPECT_GT(log.size(), log.find(prefix) + prefix.size()) << "the driver's error text follows";
    EXPECT_FALSE(out.IsDeviceOpen());
    std::vector<uint8_t> block(1000, 0x80);
    ASSERT_TRUE(WaitUntil([&] { return !out.AddBuffer(block.data(), 1000); }));
    out.StopPlayThread();
}

TEST(PlaySound, ThreadEndsFromEveryStateAndStartsAgain)
{
    AudioDriver driver("dummy");
    // Sanity bound only: the thread must end, not hang.
    constexpr int64_t kEndBoundMs = 5000;
    auto stopTakes = [](CPlaySound& out) {
        int64_t t0 = GetMonotonicMicros();
        out.StopPlayThread();
        return (GetMonotonicMicros() - t0) / 1000;
    };
    std::vector<uint8_t> block(CPlaySound::kWaveBlockBytes, 0);

    CPlaySound out;
    // Never opened a device.
    ASSERT_TRUE(out.StartPlayThread());
    EXPECT_LT(stopTakes(out), kEndBoundMs);
    EXPECT_FALSE(out.IsThreadRunning());

    // In the pause of a start.
    ASSERT_TRUE(out.StartPlayThread());
    out.SwitchFormat(2, 44100, 2);
    EXPECT_LT(stopTakes(out), kEndBoundMs);
    EXPECT_FALSE(out.IsThreadRunning());

    // In the pause of a stop, with sound in the device.
    ASSERT_TRUE(out.StartPlayThread());
    out.SwitchFormat(2, 44100, 2);
    ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));
    for (int i = 0; i < 10; ++i)
        out.AddBuffer(block.data(), static_cast<int>(block.size()));
    ASSERT_TRUE(WaitUntil([&] { return out.GetInDeviceCount() > 0; }));
    out.SwitchFormat(1, 22050, 2);
    ASSERT_TRUE(WaitUntil([&] { return !out.IsDeviceOpen(); }));
    EXPECT_LT(stopTakes(out), kEndBoundMs);
    EXPECT_FALSE(out.IsDeviceOpen());
    EXPECT_EQ(out.GetPendingCount(), 0);

    // And it plays again after all that.
    ASSERT_TRUE(out.StartPlayThread());
    out.SwitchFormat(1, 22050, 2);
    ASSERT_TRUE(WaitUntil([&] { return out.IsPlaying(); }));
    EXPECT_TRUE(out.AddBuffer(block.data(), 1000));
    // Left running: the destructor ends the thread.
}
