// The real service in its console mode, spoken to as devices on the network
// and players do: control datagrams on UDP 1999, a describe on TCP 8888 and a
// range request on TCP 2888.
#include "NetTestUtil.h"
#include "ServiceProcess.h"
#include "TestSupport.h"
#include "net/DescribeRsp.h"
#include "net/Package.h"
#include "net/PkgStream.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using mavora::test::MakeMedia;
using mavora::test::TempDir;
using mavora::test::WaitFor;

namespace {

// The service started with `-debug` in a home of its own.
class DebugService : public mavora::test::Program {
public:
    explicit DebugService(const std::string& home)
        : Program({"-debug"},
                  {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_RUNTIME_DIR=" + home + "/run"},
                  home + "/service-out.txt")
    {
    }
};

// A device on the network: a UDP socket bound to 127.0.0.1 that sends to
// the service and collects the replies.
class Device {
public:
    Device()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Device() { close(m_fd); }
    void Send(const std::string& text)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1999);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Replies that arrive within `ms`, one string each.
    std::vector<std::string> Receive(int ms, size_t atMost = 1000)
    {
        std::vector<std::string> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < atMost) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                break;
            char buf[2048];
            ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n > 0)
                got.emplace_back(buf, static_cast<size_t>(n));
        }
        return got;
    }
    uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Asks for discovery until the service answers (it is still starting).
bool WaitUntilAnswering(Device& device, std::string* reply)
{
    for (int i = 0; i < 100; ++i) {
        device.Send("req:getsvrinfo x");
        auto got = device.Receive(200, 1);
        if (!got.empty()) {
            *reply = got.front();
            return true;
        }
    }
    return false;
}

std::vector<std::string> Catalogue(Device& device)
{
    device.Send("getsharefiles: all");
    auto got = device.Receive(1500);
    std::sort(got.begin(), got.end());
    return got;
}

std::vector<uint8_t> DescribeOver8888(const std::string& path)
{
    mavora::test::PackageCollector client;
    if (client.Connect("127.0.0.1", 8888) != 0)
        return {};
    uint8_t buf[2048];
    PkgStream w;
    w.Attach(buf, sizeof buf);
    BeginPackage(w, PKG_DESCRIBE);
    w.WriteU32(0);
    w.WriteShortString(path);
    EndPackage(w);
    client.Send(buf, w.Pos());
    WaitFor([&] { return client.Count() > 0; }, 10000);
    auto packages = client.Packages();
    client.Close();
    return packages.empty() ? std::vector<uint8_t>{} : packages.front();
}

std::string HttpGet(const std::string& request)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(2888);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // The connection stays open after the body: read until it stops coming.
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1500) <= 0)
                break;
            char buf[8192];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return got;
}

bool CanBind(int type, uint16_t port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one); // as a restarted service does
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

} // namespace

TEST(ServiceIntegration, ServesControlMediaAndHttpAndKeepsTheFolderAcrossARestart)
{
    TempDir home;
    const std::string shared = home.Path() + "/shared films";
    fs::create_directories(shared + "/sub");
    std::string clip = MakeMedia("service-clip.mp4",
                                 "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 1 "
                                 "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
    ASSERT_FALSE(clip.empty());
    fs::copy_file(clip, shared + "/a.mp4");
    fs::copy_file(clip, shared + "/sub/b.mkv");
    home.WriteFile("shared films/notes.txt", "not media");
    const std::string outside = home.Path() + "/outside.mp4";
    fs::copy_file(clip, outside);
    // The HTTP root is the fixed media folder in the home.
    home.WriteFile("DOZudevuve/range.bin", std::string(5000, 'r'));

    {
        DebugService service(home.Path());
        Device device;
        std::string reply;
        ASSERT_TRUE(WaitUntilAnswering(device, &reply)) << service.Output();
        EXPECT_EQ(reply, "result:getsvrinfo  ip:127.0.0.1 port:" + std::to_string(device.Port()) + " ");

        device.Send("setShareFile:" + shared);
        auto list = Catalogue(device);
        EXPECT_EQ(list, (std::vector<std::string>{"result:getsharefiles filename=\"" + shared + "/a.mp4\"",
                                                  "result:getsharefiles filename=\"" + shared + "/sub/b.mkv\""}));

        // TCP 8888: a shared file is described, a file outside is not.
        auto describe = [](const std::vector<uint8_t>& package, mavora::MediaDescription& d) {
            if (package.size() < 13)
                return false;
            PkgStream r;
            r.Attach(package.data(), static_cast<uint32_t>(package.size()));
            return mavora::ReadDescribeRsp(r, d);
        };
        mavora::MediaDescription inside;
        ASSERT_TRUE(describe(DescribeOver8888(shared + "/a.mp4"), inside));
        EXPECT_TRUE(inside.video.present);
        EXPECT_TRUE(inside.audio.present);
        EXPECT_EQ(inside.video.codedWidth, 320u);
        mavora::MediaDescription refused;
        ASSERT_TRUE(describe(DescribeOver8888(outside), refused));
        EXPECT_FALSE(refused.video.present);
        EXPECT_FALSE(refused.audio.present);

        // TCP 2888: a range request on a file of the media folder.
        std::string http = HttpGet("GET /range.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=1000-\r\n\r\n");
        EXPECT_EQ(http.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << http.substr(0, 200);
        EXPECT_NE(http.find("Content-Range: bytes 1000-4999/5000\r\n"), std::string::npos);
        EXPECT_EQ(http.size() - http.find("\r\n\r\n") - 4, 4000u);

        service.Signal(SIGINT);
        EXPECT_EQ(service.Wait(20000), 0);
        EXPECT_NE(service.Output().find("Stopping play service.\n"), std::string::npos) << service.Output();
    }

    // The ports are free at once, and a new run keeps the folder.
    EXPECT_TRUE(CanBind(SOCK_STREAM, 8888));
    EXPECT_TRUE(CanBind(SOCK_STREAM, 2888));
    EXPECT_TRUE(CanBind(SOCK_DGRAM, 1999));
    {
        DebugService again(home.Path());
        Device device;
        std::string reply;
        ASSERT_TRUE(WaitUntilAnswering(device, &reply)) << again.Output();
        EXPECT_EQ(Catalogue(device).size(), 2u);
        again.Signal(SIGQUIT);
        EXPECT_EQ(again.Wait(20000), 0);
    }
}
