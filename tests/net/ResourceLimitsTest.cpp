// What a listener and its connections do when peers ask too much: caps on
// connections in all and per address, and a bounded send queue against
// peers that ask for media and never read it.
#include "Loopback.h"
#include "NetTestUtil.h"
#include "TestSupport.h"
#include "WireTestUtil.h"
#include "net/Package.h"
#include "net/SharedFolder.h"
#include "net/TcpServer.h"
#include "net/VideoSender.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using mavora::test::ClosedBy;
using mavora::test::ConnectFrom;
using mavora::test::WaitFor;

long ResidentKiB()
{
    return mavora::test::ProcStatusKiB("self", "VmRSS");
}



} // namespace

TEST(ListenerCaps, PeersBeyondTheCapsAreRefusedAndTheRestServed)
{
    TcpServer server(0, std::make_unique<mavora::test::ByteCollector>());
    server.SetConnectionLimits(4, 2);
    ASSERT_EQ(server.Start(), TcpServer::kStartOk);
    struct Case {
        const char* from;
        bool refused;
    } cases[] = {
        {"127.0.0.1", false}, {"127.0.0.1", false}, {"127.0.0.1", true}, // two per address
        {"127.0.0.2", false}, {"127.0.0.2", false},                      // four in all
        {"127.0.0.3", true},
    };
    std::vector<int> fds;
    for (const Case& c : cases) {
        int fd = ConnectFrom(c.from, server.Port());
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        // The listener has taken this peer once it counts it, one way or the other.
        ASSERT_TRUE(WaitFor([&] { return server.ConnectionCount() + server.RefusedCount() == fds.size(); }));
        EXPECT_EQ(ClosedBy(fd, c.refused ? 5000 : 100), c.refused) << c.from;
    }
    EXPECT_EQ(server.RefusedCount(), 2u);
    // A peer that leaves makes room again.
    close(fds[0]);
    ASSERT_TRUE(WaitFor([&] { return server.ClosedConnectionCount() == 1; }));
    int again = ConnectFrom("127.0.0.1", server.Port());
    EXPECT_FALSE(ClosedBy(again, 200));
    for (size_t i = 1; i < fds.size(); ++i)
        close(fds[i]);
    close(again);
}

TEST(SendQueueBound, PeersThatAskAndNeverReadCostABoundedAmountOfMemory)
{
    // Raw RGB pictures: 230 kB a packet, so each fetch asks for a lot.
    std::string clip = mavora::test::MakeMedia(
        "raw-320x240-4s.avi", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -c:v rawvideo -pix_fmt rgb24");
    ASSERT_FALSE(clip.empty());
    mavora::SetSharedFolder(mavora::test::MediaFolder());
    TcpServer server(0, std::make_unique<VideoSender>());
    ASSERT_EQ(server.Start(), TcpServer::kStartOk);

    std::vector<uint8_t> path(clip.begin(), clip.end());
    std::vector<uint8_t> describeBody{0, 0, 0, 0, static_cast<uint8_t>(path.size())};
    describeBody.insert(describeBody.end(), path.begin(), path.end());
    std::vector<uint8_t> describe = mavora::test::MakePackage(PKG_DESCRIBE, describeBody);
    std::vector<uint8_t> fetch = mavora::test::MakePackage(PKG_FETCH_MEDIA, {0, 0, 0, 0});
    // Every peer asks for the whole file many times over in one burst.
    std::vector<uint8_t> burst = describe;
    for (int i = 0; i < 2000; ++i)
        burst.insert(burst.end(), fetch.begin(), fetch.end());

    long before = ResidentKiB();
    constexpr int kPeers = 10;
    std::vector<int> peers;
    std::vector<size_t> sent(kPeers, 0);
    for (int i = 0; i < kPeers; ++i) {
        int fd = ConnectFrom(("127.0.0." + std::to_string(i + 1)).c_str(), server.Port());
        ASSERT_GE(fd, 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        peers.push_back(fd);
    }
    // Push requests for three seconds, reading nothing.
    int64_t end = mavora::GetMonotonicMicros() + 3000000;
    long peak = before;
    while (mavora::GetMonotonicMicros() < end) {
        for (int i = 0; i < kPeers; ++i) {
            if (sent[i] < burst.size()) {
                ssize_t w = send(peers[i], burst.data() + sent[i], burst.size() - sent[i], MSG_NOSIGNAL);
                if (w > 0)
                    sent[i] += static_cast<size_t>(w);
            }
        }
        peak = std::max(peak, ResidentKiB());
        mavora::SleepMs(20);
    }
    // Each connection holds at most its queue's bound and the packet that
    // crossed it; the requests it has not read wait in the kernel.
    const long boundKiB = kPeers * long(TcpConnection::kQueueByteLimit + 2 * mavora::kPackageLengthLimit) / 1024 + 32 * 1024;
    EXPECT_LT(peak - before, boundKiB) << "grew by " << (peak - before) << " KiB";
    // Every peer has had answers queued (a describe and many packets) and is still connected.
    EXPECT_EQ(server.ConnectionCount(), size_t(kPeers));
    EXPECT_EQ(server.ClosedConnectionCount(), 0u);
    // And the answers were there to be read all along.
    fcntl(peers[0], F_SETFL, 0);
    size_t got = 0;
    char buffer[65536];
    while (got < 2 * 1024 * 1024) {
        pollfd p{peers[0], POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        ssize_t n = recv(peers[0], buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    EXPECT_GE(got, size_t(2 * 1024 * 1024));
    for (int fd : peers)
        close(fd);
    mavora::SetSharedFolder("");
}
