// The connection framework on real loopback sockets: echo through a listener,
// multi-pass chunks, back-pressure of the send queue, reaping of peers that
// left, and a Stop that really ends the accept thread.
#include "Loopback.h"
#include "NetTestUtil.h"
#include "net/TcpServer.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include <unistd.h>

using mavora::test::ByteCollector;
using mavora::test::ConnectFrom;
using mavora::test::WaitFor;

namespace {

// Sends back every byte it receives.
class EchoConnection : public TcpConnection {
public:
    ~EchoConnection() override { Join(); }
    std::unique_ptr<TcpConnection> CreateNew() override { return std::make_unique<EchoConnection>(); }
    int OnRecvData(const uint8_t* bytes, int n) override { return Send(bytes, static_cast<uint32_t>(n)); }
};

// A connection whose send thread idles while `hold` is set, so its queue only grows.
class HeldConnection : public ByteCollector {
public:
    ~HeldConnection() override { Join(); }
    int SendStep() override
    {
        if (hold.load()) {
            if (!SocketLive())
                return -1;
            mavora::SleepMs(1);
            return 0;
        }
        return TcpConnection::SendStep();
    }
    std::atomic<bool> hold{true};
};

} // namespace

TEST(TcpConnection, EchoThroughListenerOnEphemeralPort)
{
    TcpServer server(0, std::make_unique<EchoConnection>());
    ASSERT_EQ(server.Start(), TcpServer::kStartOk);
    ASSERT_NE(server.Port(), 0);
    EXPECT_TRUE(server.IsRunning());

    ByteCollector client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.Port()), 0);
    EXPECT_TRUE(client.IsConnected());
    std::string message = "hello, listener";
    ASSERT_EQ(client.Send(reinterpret_cast<const uint8_t*>(message.data()), message.size()), 0);
    ASSERT_TRUE(WaitFor([&] { return client.Count() >= message.size(); }));
    EXPECT_EQ(client.Bytes(), message);
    EXPECT_EQ(server.ConnectionCount(), 1u);

    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    // Stopping the listener leaves the established connection alone.
    client.Send(reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_TRUE(WaitFor([&] { return client.Count() == message.size() + 1; }));
}

TEST(TcpConnection, LargeChunkGoesOutWholeBeforeTheNext)
{
    TcpServer server(0, std::make_unique<EchoConnection>());
    ASSERT_EQ(server.Start(), 0);
    ByteCollector client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.Port()), 0);
    std::vector<uint8_t> big(25000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> tail(100, 0xAB);
    ASSERT_EQ(client.Send(big.data(), big.size()), 0);
    ASSERT_EQ(client.Send(tail.data(), tail.size()), 0);
    ASSERT_TRUE(WaitFor([&] { return client.Count() >= big.size() + tail.size(); }));
    std::string expected(big.begin(), big.end());
    expected.append(tail.begin(), tail.end());
    EXPECT_EQ(client.Bytes(), expected);
}

TEST(TcpConnection, SendRefusesWithoutSocket)
{
    ByteCollector never;
    const uint8_t b = 1;
    EXPECT_EQ(never.Send(&b, 1), -1);
    EXPECT_EQ(never.Connect(nullptr, 80), -1);
    EXPECT_EQ(never.Connect("127.0.0.1", 0), -1);
    EXPECT_EQ(never.Connect("not an address", 80), -1);

    // A port nobody listens on: the connect fails and Send keeps refusing.
    TcpServer probe(0, std::make_unique<EchoConnection>());
    ASSERT_EQ(probe.Start(), 0);
    uint16_t port = probe.Port();
    probe.Stop();
    ByteCollector refused;
    EXPECT_EQ(refused.Connect("127.0.0.1", port), -1);
    EXPECT_EQ(refused.Send(&b, 1), -1);
}

TEST(TcpConnection, SendQueueBackPressure)
{
    TcpServer server(0, std::make_unique<EchoConnection>());
    ASSERT_EQ(server.Start(), 0);
    HeldConnection client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.Port()), 0);
    const uint8_t b = 7;
    auto timedSend = [&](int& result) {
        int64_t start = mavora::GetMonotonicMicros();
        result = client.Send(&b, 1);
        return (mavora::GetMonotonicMicros() - start) / 1000;
    };
    int result = 0;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(client.Send(&b, 1), 0);
    // 1000 queued: no slow-down yet (no upper bound asserted on a loaded machine).
    ASSERT_EQ(client.Send(&b, 1), 0); // now 1001
    EXPECT_GE(timedSend(result), 1);  // above 1000: sleeps at least 1 ms
    EXPECT_EQ(result, 0);
    while (client.QueueLength() < 1501)
        ASSERT_EQ(client.Send(&b, 1), 0);
    EXPECT_GE(timedSend(result), 51); // above 1500: 1 + 50 ms
    EXPECT_EQ(result, 0);
    // Above 1500 every Send sleeps 51 ms: fill up to 2001 from many threads at once.
    std::vector<std::thread> fillers;
    for (int t = 0; t < 50; ++t)
        fillers.emplace_back([&] {
            while (client.QueueLength() < 2001)
                client.Send(&b, 1);
        });
    for (auto& f : fillers)
        f.join();
    ASSERT_GE(client.QueueLength(), 2001u);
    size_t before = client.QueueLength();
    EXPECT_GE(timedSend(result), 51); // above 2000: sleeps, then refuses
    EXPECT_EQ(result, -1);
    EXPECT_EQ(client.QueueLength(), before);

    // Released, the queue drains in order and the echo comes back complete.
    client.hold = false;
    EXPECT_TRUE(WaitFor([&] { return client.Count() == before; }, 30000));
}

TEST(TcpConnection, PeerThatClosesAtOnceIsReapedAtNextAccept)
{
    TcpServer server(0, std::make_unique<EchoConnection>());
    ASSERT_EQ(server.Start(), 0);
    int fd = ConnectFrom("127.0.0.1", server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return server.ConnectionCount() == 1; }));
    close(fd);
    // Marked closed at once, but listed until the next peer is accepted.
    ASSERT_TRUE(WaitFor([&] { return server.ClosedConnectionCount() == 1; }));
    EXPECT_EQ(server.ConnectionCount(), 1u);
    ByteCollector next;
    ASSERT_EQ(next.Connect("127.0.0.1", server.Port()), 0);
    EXPECT_TRUE(WaitFor([&] { return server.ConnectionCount() == 1 && server.ClosedConnectionCount() == 0; }));
    // The survivor is the new peer: it still echoes.
    next.Send(reinterpret_cast<const uint8_t*>("ok"), 2);
    EXPECT_TRUE(WaitFor([&] { return next.Bytes() == "ok"; }));
}

TEST(TcpConnection, CloseFromAnotherThreadEndsBothThreads)
{
    TcpServer server(0, std::make_unique<EchoConnection>());
    ASSERT_EQ(server.Start(), 0);
    ByteCollector client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.Port()), 0);
    client.Close();
    EXPECT_TRUE(WaitFor([&] { return !client.RecvThreadRunning() && !client.SendThreadRunning(); }));
    EXPECT_TRUE(client.IsClosed());
    const uint8_t b = 1;
    EXPECT_EQ(client.Send(&b, 1), -1);
    client.Join();
    // The server side saw the peer go and marks its connection closed.
    ASSERT_TRUE(WaitFor([&] { return server.ClosedConnectionCount() == 1; }));
    ByteCollector next;
    ASSERT_EQ(next.Connect("127.0.0.1", server.Port()), 0);
    EXPECT_TRUE(WaitFor([&] { return server.ConnectionCount() == 1; }));
}

TEST(TcpServer, RestartBindsTheSamePortAndBusyPortIsReported)
{
    TcpServer first(0, std::make_unique<EchoConnection>());
    ASSERT_EQ(first.Start(), 0);
    uint16_t port = first.Port();
    ByteCollector client;
    ASSERT_EQ(client.Connect("127.0.0.1", port), 0);
    ASSERT_TRUE(WaitFor([&] { return first.ConnectionCount() == 1; }));

    TcpServer busy(port, std::make_unique<EchoConnection>());
    EXPECT_EQ(busy.Start(), TcpServer::kStartBindFailed);
    EXPECT_FALSE(busy.IsRunning());

    first.Stop();
    // With a connection still established on the port, a restart binds at once.
    ASSERT_EQ(first.Start(), 0);
    EXPECT_EQ(first.Port(), port);
    ByteCollector again;
    EXPECT_EQ(again.Connect("127.0.0.1", port), 0);
}
