// Remote playback over loopback against local playback of the same file.
//
//   remote_bench remote|local <clip> [repeat]
//
// remote: a media listener on an ephemeral loopback port serves the clip's
// folder in this process, and the player opens the clip through it with
// OpenRemote, then Play (what PlayerOpenRemote does, on the listener's
// port). local: OpenLocal. Either way the sound goes to a modelled device
// that plays at the real rate and holds at most 400 ms, so the pictures
// follow the heard sound as they do in the program.
//
// Printed per run: time from the open to the first picture, pictures
// presented, underruns (the render thread found no picture ready after the
// first one while the input went on), the longest gap between two pictures
// (overall, and after the first second),
// packets cut by the late-video rule, CPU seconds of the process (player,
// and in remote mode the serving side too) and the peak resident memory.
#include "engine/EngineOutputs.h"
#include "engine/VideoPlayer.h"
#include "net/SharedFolder.h"
#include "net/TcpServer.h"
#include "net/VideoSender.h"
#include "platform/Clock.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Sound the modelled device holds before it slows the decoder (a typical
// SDL queue of a few buffers).
constexpr int64_t kDeviceQueueUs = 400000;
// Longest a run may take beyond the clip's own length.
constexpr int64_t kSlackUs = 60 * 1000000LL;

std::mutex g_lock;
int64_t g_firstFrameUs = 0;
int64_t g_lastFrameUs = 0;
int64_t g_maxGapUs = 0;
int64_t g_maxLaterGapUs = 0; // after the first second of pictures
int g_frames = 0;
int g_channels = 0;
int g_rate = 0;
int g_bytesPerSample = 0;
int64_t g_queueEndUs = 0; // when the device will have played all it holds

void ResetOutputs()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_firstFrameUs = g_lastFrameUs = g_maxGapUs = g_maxLaterGapUs = 0;
    g_frames = 0;
    g_queueEndUs = 0;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int DisplayFrame(const uint8_t*, int, int)
{
    int64_t now = mavora::GetMonotonicMicros();
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_frames == 0)
        g_firstFrameUs = now;
    else
        g_maxGapUs = std::max(g_maxGapUs, now - g_lastFrameUs);
    if (g_frames > 25)
        g_maxLaterGapUs = std::max(g_maxLaterGapUs, now - g_lastFrameUs);
    g_lastFrameUs = now;
    ++g_frames;
    return 0;
}

int SetAudioFormat(int channels, int samplesPerSec, int bytesPerSample)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_channels = channels;
    g_rate = samplesPerSec;
    g_bytesPerSample = bytesPerSample;
    return 0;
}

int PlayAudioData(const uint8_t*, int size)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        int frameBytes = g_channels * g_bytesPerSample;
        if (frameBytes <= 0 || g_rate <= 0)
            return 0;
        int64_t start = std::max(mavora::GetMonotonicMicros(), g_queueEndUs);
        g_queueEndUs = start + static_cast<int64_t>(size / frameBytes) * 1000000 / g_rate;
    }
    for (;;) { // like a device with a bounded buffer: wait while it is full
        {
            std::lock_guard<std::mutex> guard(g_lock);
            if (g_queueEndUs - mavora::GetMonotonicMicros() <= kDeviceQueueUs)
                return 0;
        }
        mavora::SleepMs(5);
    }
}

int GetAudioQueuedMs()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<int>(std::max<int64_t>(0, g_queueEndUs - mavora::GetMonotonicMicros()) / 1000);
}

bool IsAudioOutputPlaying()
{
    return true;
}

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "remote") != 0 && std::strcmp(argv[1], "local") != 0)) {
        std::fprintf(stderr, "usage: %s remote|local <clip> [repeat]\n", argv[0]);
        return 2;
    }
    const bool remote = std::strcmp(argv[1], "remote") == 0;
    const std::string clip = std::filesystem::absolute(argv[2]).string();
    const int repeat = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;

    std::unique_ptr<TcpServer> server;
    if (remote) {
        mavora::SetSharedFolder(std::filesystem::path(clip).parent_path().string());
        server = std::make_unique<TcpServer>(0, std::make_unique<VideoSender>());
        if (server->Start() != 0) {
            std::fprintf(stderr, "listener did not start\n");
            return 1;
        }
    }

    VideoPlayer player;
    for (int run = 0; run < repeat; ++run) {
        ResetOutputs();
        double cpu0 = CpuSeconds();
        int64_t t0 = mavora::GetMonotonicMicros();
        if (remote) {
            player.OpenRemote("127.0.0.1", server->Port(), clip.c_str());
            player.Play();
        } else {
            player.OpenLocal(clip.c_str());
        }
        int64_t deadline = t0 + int64_t(std::max(player.GetDuration(), 20)) * 1000000 + kSlackUs;
        // Where the underruns happen: the pictures presented when each was seen.
        std::string underrunAt;
        int seen = 0;
        while (!player.ReachedEnd() && mavora::GetMonotonicMicros() < deadline) {
            mavora::SleepMs(10);
            for (int now = player.FrameQueueUnderruns(); seen < now; ++seen)
                underrunAt += (underrunAt.empty() ? "" : ",") + std::to_string(player.PresentedFrames());
        }
        int64_t t1 = mavora::GetMonotonicMicros();
        bool ended = player.ReachedEnd();
        int underruns = player.FrameQueueUnderruns();
        int dropped = player.DroppedPackets();
        int duration = player.GetDuration();
        player.Close();
        double cpu = CpuSeconds() - cpu0;
        std::lock_guard<std::mutex> guard(g_lock);
        std::printf("mode=%s run=%d ended=%d duration_s=%d first_picture_ms=%.1f frames=%d underruns=%d "
                    "max_gap_ms=%.1f later_max_gap_ms=%.1f dropped_packets=%d wall_s=%.2f cpu_s=%.2f peak_rss_mb=%.1f "
                    "underrun_at_picture=%s\n",
            remote ? "remote" : "local", run + 1, ended ? 1 : 0, duration,
            g_frames > 0 ? (g_firstFrameUs - t0) / 1000.0 : -1.0, g_frames, underruns, g_maxGapUs / 1000.0, g_maxLaterGapUs / 1000.0, dropped,
            (t1 - t0) / 1e6, cpu, PeakRssKb() / 1024.0, underrunAt.empty() ? "-" : underrunAt.c_str());
        std::fflush(stdout);
    }
    if (server)
        server->Stop();
    return 0;
}
