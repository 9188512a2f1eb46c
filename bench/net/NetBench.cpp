// Benchmark of the media listener serving many players at once.
//
//   net_bench serve <shared folder> <port>
//       A media listener (VideoSender per peer) on <port> (0 = any); prints
//       "port N" and serves until its standard input closes.
//   net_bench clients <port> <path> <count> <seconds> <pace>
//       <count> receivers on 127.0.0.1:<port> play <path>. Each describes,
//       then fetches every 5 ms as the player core's read thread does:
//         pace "player": only while fewer than 100 packets wait, the waiting
//                        packets being consumed at their timestamps (real time);
//         pace "max":    always (200 requests a second, the protocol's ceiling).
//       At the end of the file a client seeks back to second 1 and goes on.
//       Prints packets and bytes per second for each connection.
#include "demux/VideoDemuxer.h"
#include "net/DescribeRsp.h"
#include "net/PkgStream.h"
#include "net/RecverListener.h"
#include "net/SharedFolder.h"
#include "net/TcpServer.h"
#include "net/VideoRecver.h"
#include "net/VideoSender.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The player core's pacing: one request per 5 ms while fewer than 100 packets wait.
constexpr int kFetchIntervalMs = 5;
constexpr size_t kQueueLimit = 100;

class BenchPlayer : public RecverListener {
public:
    int OnMediaPkg(AVPacket* packet, int, int isVideo, VideoRecver*) override
    {
        double tb = isVideo ? m_dVideoTb.load() : m_dAudioTb.load();
        double at = packet->pts * tb;
        m_nBytes += packet->size;
        ++m_nPackets;
        FreePacket(packet);
        mavora::MutexLock lock(m_lock);
        m_waiting.push_back(at);
        return 0;
    }
    int OnDescribe(PkgStream* stream, VideoRecver*) override
    {
        mavora::MediaDescription d;
        if (mavora::ReadDescribeRsp(*stream, d)) {
            if (d.video.streamTimeBaseDen)
                m_dVideoTb = double(d.video.streamTimeBaseNum) / d.video.streamTimeBaseDen;
            if (d.audio.streamTimeBaseDen)
                m_dAudioTb = double(d.audio.streamTimeBaseNum) / d.audio.streamTimeBaseDen;
        }
        m_bDescribed = true;
        return 0;
    }
    int OnMediaEnd(PkgStream*, VideoRecver*) override
    {
        m_bEnd = true;
        return 0;
    }
    // Packets still waiting when `playedSeconds` of media have been consumed
    // since `base` (the media time playback started from).
    size_t Waiting(double base, double playedSeconds)
    {
        mavora::MutexLock lock(m_lock);
        double now = base + playedSeconds;
        m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), [&](double t) { return t <= now; }),
                        m_waiting.end());
        return m_waiting.size();
    }
    void Clear()
    {
        mavora::MutexLock lock(m_lock);
        m_waiting.clear();
    }

    std::atomic<bool> m_bDescribed{false};
    std::atomic<bool> m_bEnd{false};
    std::atomic<int64_t> m_nPackets{0};
    std::atomic<int64_t> m_nBytes{0};

private:
    std::atomic<double> m_dVideoTb{0.001};
    std::atomic<double> m_dAudioTb{0.001};
    mavora::Mutex m_lock;
    std::deque<double> m_waiting; // media times of the packets not yet consumed
};

int Serve(const char* folder, int port)
{
    mavora::SetSharedFolder(folder);
    TcpServer server(static_cast<uint16_t>(port), std::make_unique<VideoSender>());
    if (server.Start() != 0) {
        std::fprintf(stderr, "cannot listen on %d\n", port);
        return 1;
    }
    std::printf("port %d\n", server.Port());
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    server.Stop();
    return 0;
}

int Clients(int port, const char* path, int count, int seconds, bool playerPace)
{
    std::vector<std::unique_ptr<BenchPlayer>> players;
    std::vector<std::unique_ptr<VideoRecver>> recvers;
    for (int i = 0; i < count; ++i) {
        players.push_back(std::make_unique<BenchPlayer>());
        recvers.push_back(std::make_unique<VideoRecver>());
        recvers.back()->SetListener(players.back().get());
        recvers.back()->SetFilePath(path);
        if (recvers.back()->Connect("127.0.0.1", port) != 0) {
            std::fprintf(stderr, "connect %d failed\n", i);
            return 1;
        }
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            BenchPlayer& p = *players[i];
            VideoRecver& r = *recvers[i];
            while (!p.m_bDescribed && !stop) {
                r.SendDescribe();
                for (int w = 0; w < 1000 && !p.m_bDescribed && !stop; ++w)
                    mavora::SleepMs(1);
            }
            double base = 0;
            int64_t start = mavora::GetMonotonicMicros();
            while (!stop) {
                double played = (mavora::GetMonotonicMicros() - start) / 1e6;
                if (p.m_bEnd) {
                    p.m_bEnd = false;
                    p.Clear();
                    r.SendSeekRsq(1);
                    base = 1;
                    start = mavora::GetMonotonicMicros();
                    played = 0;
                }
                if (!playerPace || p.Waiting(base, played) < kQueueLimit)
                    r.SendFetchMediaPkgRsq();
                mavora::SleepMs(kFetchIntervalMs);
            }
        });
    }
    int64_t t0 = mavora::GetMonotonicMicros();
    std::vector<int64_t> packets0(count), bytes0(count);
    // The first second is warm-up (describe, first fill of the queue).
    mavora::SleepMs(1000);
    for (int i = 0; i < count; ++i) {
        packets0[i] = players[i]->m_nPackets;
        bytes0[i] = players[i]->m_nBytes;
    }
    t0 = mavora::GetMonotonicMicros();
    mavora::SleepMs(int64_t(seconds) * 1000);
    double elapsed = (mavora::GetMonotonicMicros() - t0) / 1e6;
    std::vector<double> rates;
    double bytes = 0;
    for (int i = 0; i < count; ++i) {
        rates.push_back((players[i]->m_nPackets - packets0[i]) / elapsed);
        bytes += double(players[i]->m_nBytes - bytes0[i]);
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    for (auto& r : recvers)
        r->Join();
    std::sort(rates.begin(), rates.end());
    double sum = 0;
    for (double r : rates)
        sum += r;
    std::printf("connections %d pace %s seconds %.1f\n", count, playerPace ? "player" : "max", elapsed);
    std::printf("packets/s per connection: min %.1f median %.1f max %.1f mean %.1f\n", rates.front(),
                rates[rates.size() / 2], rates.back(), sum / count);
    std::printf("total packets/s %.0f, total MB/s %.2f\n", sum, bytes / elapsed / 1e6);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "serve") == 0)
        return Serve(argv[2], std::atoi(argv[3]));
    if (argc == 7 && std::strcmp(argv[1], "clients") == 0)
        return Clients(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                       std::strcmp(argv[6], "player") == 0);
    std::fprintf(stderr, "usage: net_bench serve <folder> <port> | clients <port> <path> <count> <seconds> <player|max>\n");
    return 2;
}
