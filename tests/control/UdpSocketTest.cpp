// The control endpoint with real datagrams on loopback: the endpoint under
// test binds a free port, devices are plain UDP sockets on 127.0.0.1 or
// 127.0.0.2 (another machine, as far as the endpoint can tell).
#include "control/UdpSocket.h"
#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "Loopback.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <atomic>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

using namespace mavora;

namespace {

// A device on the network: a UDP socket bound to a loopback address.
class Device : public test::UdpPeer {
public:
    explicit Device(const char* address = "127.0.0.1")
        : UdpPeer(address)
    {
        EXPECT_TRUE(Bound());
    }

    void Send(const std::string& bytes, uint16_t port) const { ASSERT_TRUE(SendTo(port, bytes)); }

    // The next datagram, pumping the endpoint's loop while waiting.
    std::optional<std::string> Receive(MessageLoop& loop, int timeoutMs = 10000) const
    {
        return Next(timeoutMs, [&loop] { loop.RunOnce(5); });
    }
};

std::string DiscoveryReply(const char* address, uint16_t port)
{
    return "result:getsvrinfo  ip:" + std::string(address) + " port:" + std::to_string(port) + " ";
}

class ControlEndpointTest : public ::testing::Test {
protected:
    void Open(bool isService)
    {
        UdpSocketOptions options;
        options.isService = isService;
        options.catalogueFolder = [this] { return m_folder; };
        options.setSharePath = [this](const std::string& folder) { m_sharePaths.push_back(folder); };
        options.remotePlay = [this](const std::string& source, const std::string& file) {
            m_plays.push_back({source, file});
        };
        m_endpoint = std::make_unique<UdpSocket>(m_loop, options);
        ASSERT_TRUE(m_endpoint->Create(0));
        m_port = m_endpoint->GetLocalPort();
        ASSERT_NE(m_port, 0);
    }

    // Sends `bytes` from `device`, then a discovery request from a second
    // device; once that one is answered, everything for `device` has been
    // sent too (one loop, datagrams handled in arrival order).
    std::vector<std::string> RepliesTo(const Device& device, const std::string& bytes)
    {
        Device marker;
        device.Send(bytes, m_port);
        marker.Send("req:getsvrinfo marker", m_port);
        EXPECT_EQ(marker.Receive(m_loop), DiscoveryReply("127.0.0.1", marker.Port()));
        // A catalogue goes out from a worker: wait for it to finish.
        int64_t deadline = GetMonotonicMicros() + 10000000;
        while (m_endpoint->CatalogueSending() && GetMonotonicMicros() < deadline)
            SleepMs(1);
        std::vector<std::string> replies;
        while (std::optional<std::string> reply = device.Pending())
            replies.push_back(*reply);
        return replies;
    }

    MessageLoop m_loop;
    std::unique_ptr<UdpSocket> m_endpoint;
    uint16_t m_port = 0;
    std::string m_folder = "/nonexistent-media-folder";
    std::vector<std::string> m_sharePaths;
    std::vector<std::pair<std::string, std::string>> m_plays;
};

} // namespace

TEST_F(ControlEndpointTest, DiscoveryIsAnsweredToTheSenderWithItsAddressAndPort)
{
    Open(true);
    Device device;
    device.Send("req:getsvrinfo now", m_port);
    EXPECT_EQ(device.Receive(m_loop), DiscoveryReply("127.0.0.1", device.Port()));

    Device other("127.0.0.2");
    other.Send("xreq:getsvrinfoy z", m_port); // the prefix only has to be inside the word
    EXPECT_EQ(other.Receive(m_loop), DiscoveryReply("127.0.0.2", other.Port()));
}

TEST_F(ControlEndpointTest, WhichDatagramsAreAnswered)
{
    Open(false);
    std::string full = "req:getsvrinfo ";
    full += std::string(1024 - full.size(), 'x');
    struct Case {
        std::string bytes;
        bool answered;
    } cases[] = {
        {"req:getsvrinfo", false},                     // no blank after the word
        {"  req:getsvrinfo \t\r\n", false},            // only white space after it
        {"\treq:getsvrinfo x\n", true},
        {full, true},                                  // exactly the buffer
        {full + "x", false},                           // one byte more: dropped whole
        {std::string("req:getsvrinfo x\0tail", 21), true},  // the text ends at a zero byte
        {std::string("req:getsvrinfo\0 x", 17), false},
        {std::string("\0req:getsvrinfo x", 17), false},
        {"", false},                                   // empty datagram
        {"Ping: req:getsvrinfo", false},               // the first matching prefix decides
        {"ACK: x", false},
        {"result:getsvrinfo  ip:1.2.3.4 port:5 ", false},
        {"getsharefiles: x", false},                   // a folder without media: no reply at all
        {"hello world", false},
        {"setShareFile:x y", false},                   // the player knows no such message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)));
        Device device;
        std::vector<std::string> replies = RepliesTo(device, c.bytes);
        if (c.answered) {
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0], DiscoveryReply("127.0.0.1", device.Port()));
        } else {
            EXPECT_TRUE(replies.empty());
        }
    }
    EXPECT_TRUE(m_sharePaths.empty());
}

TEST_F(ControlEndpointTest, TheServiceTakesTheSharedFolderOnlyFromThisMachine)
{
    Open(true);
    Device local;
    Device remote("127.0.0.2");
    EXPECT_TRUE(RepliesTo(local, "setShareFile:/srv/Media files").empty());
    EXPECT_TRUE(RepliesTo(local, "setShareFile:").empty());
    EXPECT_TRUE(RepliesTo(remote, "setShareFile:/home/other").empty());
    EXPECT_TRUE(RepliesTo(local, "x:y setShareFile:z").empty()); // after the first colon of the whole text
    // Its word holds a prefix, so the message is also a discovery request.
    std::vector<std::string> replies = RepliesTo(local, "setShareFile:req:getsvrinfo now");
    EXPECT_EQ(replies, std::vector<std::string>{DiscoveryReply("127.0.0.1", local.Port())});
    EXPECT_EQ(m_sharePaths,
              (std::vector<std::string>{"/srv/Media files", "", "y setShareFile:z", "req:getsvrinfo now"}));
}

TEST_F(ControlEndpointTest, TheCatalogueIsSentOneFilePerDatagram)
{
    test::TempDir media;
    media.WriteFile("A.AVI", "x");
    media.WriteFile("notes.txt", "x");
    media.WriteFile("README", "x");
    media.WriteFile(".mp4", "x");
    media.WriteFile("clip.mp", "x");
    media.WriteFile("sub/deeper/track.ac3", "x");
    media.WriteFile("movies.mp4/inner.Mkv", "x");
    media.WriteFile("影片/片段 一.mp4", "x");
    m_folder = media.Path();
    std::vector<std::string> expected = {
        "A.AVI", "sub/deeper/track.ac3", "movies.mp4/inner.Mkv", "影片/片段 一.mp4"};
    for (std::string& name : expected)
        name = "result:getsharefiles filename=\"" + media.Path() + "/" + name + "\"";
    std::sort(expected.begin(), expected.end());

    for (bool isService : {true, false}) {
        SCOPED_TRACE(isService ? "service" : "player");
        Open(isService);
        Device device;
        std::vector<std::string> replies = RepliesTo(device, "getsharefiles: all");
        std::sort(replies.begin(), replies.end());
        EXPECT_EQ(replies, expected); // UTF-8 on the wire, the same bytes as the path
    }
}

TEST_F(ControlEndpointTest, CatalogueRequestsAreLimitedPerAddressAndPerSecond)
{
    test::TempDir media;
    for (int i = 0; i < 20; ++i)
        media.WriteFile("clip" + std::to_string(i) + ".mp4", "x");
    m_folder = media.Path();
    Open(false); // the player: 5 ms per entry, so a catalogue lasts 100 ms
    Device first("127.0.0.1");
    first.Send("getsharefiles: a", m_port);
    first.Send("getsharefiles: again", m_port); // while its first is being sent: dropped
    std::vector<std::unique_ptr<Device>> others;
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        others.push_back(std::make_unique<Device>(address));
        others.back()->Send("getsharefiles: b", m_port);
    }
    // Let the loop take every datagram, then wait for the workers.
    int64_t until = GetMonotonicMicros() + 300000;
    while (GetMonotonicMicros() < until)
        m_loop.RunOnce(5);
    while (m_endpoint->CatalogueSending())
        m_loop.RunOnce(5);
    auto count = [](const Device& d) {
        size_t n = 0;
        while (d.Pending())
            ++n;
        return n;
    };
    EXPECT_EQ(count(first), 20u);
    // Three catalogues a second in all: the first device's and two more.
    std::vector<size_t> counts;
    for (auto& d : others)
        counts.push_back(count(*d));
    EXPECT_EQ(counts, (std::vector<size_t>{20, 20, 0, 0}));
}

TEST(ControlCatalogue, TenThousandEntriesReachADefaultBufferClientAndDiscoveryStaysQuick)
{
    test::TempDir media;
    constexpr int kFiles = 10000;
    for (int d = 0; d < 10; ++d) {
        std::string sub = media.Path() + "/d" + std::to_string(d);
        ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
        for (int i = 0; i < kFiles / 10; ++i) {
            int fd = open((sub + "/clip " + std::to_string(i) + ".mp4").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }
    // The service's endpoint on a loop thread of its own, as in the service.
    std::atomic<uint16_t> port{0};
    MessageLoop* loopPtr = nullptr;
    std::thread service([&] {
        MessageLoop loop;
        UdpSocketOptions options;
        options.isService = true;
        options.catalogueFolder = [&] { return media.Path(); };
        UdpSocket endpoint(loop, options);
        if (endpoint.Create(0)) {
            loopPtr = &loop;
            port = endpoint.GetLocalPort();
            loop.Run();
        } else {
            port = 1;
        }
    });
    while (port == 0)
        SleepMs(1);
    ASSERT_GT(port.load(), 1);

    // The catalogue's reader: a plain socket with the default receive buffer.
    Device reader;
    Device asker("127.0.0.2");
    reader.Send("getsharefiles: all", port);
    std::set<std::string> entries;
    int64_t fastest = INT64_MAX;
    int asked = 0;
    int64_t askedAt = 0;
    int64_t lastEntry = GetMonotonicMicros();
    char buffer[2048];
    while (GetMonotonicMicros() - lastEntry < 2000000 && entries.size() < kFiles) {
        pollfd p[2] = {{reader.Fd(), POLLIN, 0}, {asker.Fd(), POLLIN, 0}};
        poll(p, 2, 100);
        ssize_t n;
        while ((n = recv(reader.Fd(), buffer, sizeof buffer, 0)) > 0) {
            entries.insert(std::string(buffer, static_cast<size_t>(n)));
            lastEntry = GetMonotonicMicros();
        }
        if (askedAt != 0 && recv(asker.Fd(), buffer, sizeof buffer, 0) > 0) {
            fastest = std::min(fastest, GetMonotonicMicros() - askedAt);
            askedAt = 0;
        }
        // Discovery while the catalogue is on its way (a few times, at 1000-entry steps).
        if (askedAt == 0 && asked < 5 && entries.size() >= size_t(1000 * (asked + 1))) {
            asker.Send("req:getsvrinfo now", port);
            askedAt = GetMonotonicMicros();
            ++asked;
        }
    }
    EXPECT_EQ(entries.size(), size_t(kFiles));
    EXPECT_GE(asked, 1);
    EXPECT_LT(fastest, 100000) << "discovery answered after " << fastest << " us at best";
    while (!loopPtr)
        SleepMs(1);
    loopPtr->Quit();
    service.join();
}

TEST_F(ControlEndpointTest, PlayRequestsPassTheirValuesOn)
{
    Open(false);
    Device device;
    EXPECT_TRUE(RepliesTo(device, "ridezido: strFileName=\"/媒体/clip.mp4\" strSrcIP=\"192.168.1.5\" "
                                  "time=\"0\" nSerial=\"1\" ")
                    .empty());
    // A file name holding the text of the next key spoils that key's value.
    RepliesTo(device, "ridezido: strFileName=\"a strSrcIP b\" strSrcIP=\"10.0.0.1\" ");
    RepliesTo(device, "ridezido: x");
    RepliesTo(device, "ridezido:strFileName=\"a\" strSrcIP=\"b\""); // the word runs to the first blank
    RepliesTo(device, "ridezido:strFileName=\"a\"");                  // no blank at all: no word
    using Play = std::pair<std::string, std::string>;
    EXPECT_EQ(m_plays, (std::vector<Play>{{"192.168.1.5", "/媒体/clip.mp4"},
                                          {" strSrcIP=", "a strSrcIP b"},
                                          {"", ""},
                                          {"b", "a"}}));
}

TEST(ControlText, GetCommandWord)
{
    struct Case {
        const char* text;
        const char* word;
    } cases[] = {
        {"req:getsvrinfo now", "req:getsvrinfo"},
        {"req:getsvrinfo", ""},
        {"  req:getsvrinfo  ", ""},
        {"\r\n\t\v\f req:getsvrinfo a b \f\v\t\n\r", "req:getsvrinfo"},
        {"a\tb c", "a\tb"}, // only a blank ends the word
        {"", ""},
        {"   ", ""},
        {" x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetCommandWord(c.text), c.word) << c.text;
}

TEST(ControlText, GetQuotedValue)
{
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"ridezido: strFileName=\"/a b.mp4\" strSrcIP=\"1.2.3.4\"", "strFileName", "/a b.mp4"},
        {"ridezido: strFileName=\"/a b.mp4\" strSrcIP=\"1.2.3.4\"", "strSrcIP", "1.2.3.4"},
        {"ridezido: strFileName=\"\" strSrcIP=\"1.2.3.4\"", "strFileName", ""}, // empty quotes
        {"ridezido: strFileName=\"x strSrcIP y\" strSrcIP=\"1.2.3.4\"", "strSrcIP", " strSrcIP="},
        {"ridezido: strSrcIP=1.2.3.4 time=\"5\"", "strSrcIP", "5"}, // the next quotes, wherever
        {"ridezido: strFileName=\"unclosed", "strFileName", ""},
        {"ridezido: strFileName=", "strFileName", ""},
        {"ridezido: time=\"7\"", "strFileName", ""},
        {"time=\"7\"", "time", "7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetQuotedValue(c.text, c.key), c.value) << c.text << " / " << c.key;
}

TEST(ControlText, OwnersOfTheLoopbackSendersPort)
{
    const std::string udp =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "  1: 00000000:07D0 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 1 2\n"
        "  2: 0100007F:07CF 00000000:0000 07 00000000:00000000 00:00000000 00000000  1001        0 1 2\n"
        "  3: 0200007F:07CF 00000000:0000 07 00000000:00000000 00:00000000 00000000  1002        0 1 2\n"
        "  4: 0A00000A:07CF 00000000:0000 07 00000000:00000000 00:00000000 00000000  1003        0 1 2\n";
    const std::string udp6 =
        "  sl  local_address                         remote_address                        st tx_queue "
        "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "  5: 00000000000000000000000000000000:07CF 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000  1004        0 1 2\n"
        "  6: 0000000000000000FFFF00000100007F:07D0 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000  1005        0 1 2\n"
        "  7: 00000000000000000000000001000000:07D0 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000  1006        0 1 2\n";
    // The words are printed as host integers of network-order data.
    if (htonl(1) != 1) {
        EXPECT_EQ(LoopbackUdpPortOwners(udp, 2000), std::vector<uid_t>{1000});
        EXPECT_EQ(LoopbackUdpPortOwners(udp, 1999), std::vector<uid_t>{1001});
        EXPECT_EQ(LoopbackUdpPortOwners(udp6, 1999), std::vector<uid_t>{1004});
        EXPECT_EQ(LoopbackUdpPortOwners(udp6, 2000), std::vector<uid_t>{1005});
    }
    EXPECT_TRUE(LoopbackUdpPortOwners(udp, 1234).empty());
    EXPECT_TRUE(LoopbackUdpPortOwners("garbage\nmore garbage\n", 2000).empty());

    Device device; // our own socket on 127.0.0.1
    EXPECT_TRUE(LocalUdpSenderIsSameUser(device.Port()));
}
