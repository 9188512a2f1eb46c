// The real service in its console mode, spoken to as devices on the network
// and players do: control datagrams on UDP 1999, a describe on TCP 8888 and a
// range request on TCP 2888.
#include "Loopback.h"
#include "NetTestUtil.h"
#include "ServiceProcess.h"
#include "TestSupport.h"
#include "net/DescribeRsp.h"
#include "net/Package.h"
#include "net/PkgStream.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using mavora::test::CanBind;
using mavora::test::MakeMedia;
using mavora::test::TempDir;
using mavora::test::UdpPeer;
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

// Asks for discovery until the service answers (it is still starting).
bool WaitUntilAnswering(const UdpPeer& device, std::string* reply)
{
    std::optional<std::string> got = device.AskUntilAnswered(1999, "req:getsvrinfo x", 100, 200);
    if (got)
        *reply = *got;
    return got.has_value();
}

std::vector<std::string> Catalogue(const UdpPeer& device)
{
    auto got = device.Ask(1999, "getsharefiles: all", 1500);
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

// One request to TCP 2888. The connection stays open after the body: read until it stops coming.
std::string HttpGet(const std::string& request)
{
    return mavora::test::TcpExchange(2888, request, SIZE_MAX, 1500);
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
        UdpPeer device;
        std::string reply;
        ASSERT_TRUE(WaitUntilAnswering(device, &reply)) << service.Output();
        EXPECT_EQ(reply, "result:getsvrinfo  ip:127.0.0.1 port:" + std::to_string(device.Port()) + " ");

        device.SendTo(1999, "setShareFile:" + shared);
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
    EXPECT_TRUE(CanBind(SOCK_STREAM, 8888, "0.0.0.0"));
    EXPECT_TRUE(CanBind(SOCK_STREAM, 2888, "0.0.0.0"));
    EXPECT_TRUE(CanBind(SOCK_DGRAM, 1999, "0.0.0.0"));
    {
        DebugService again(home.Path());
        UdpPeer device;
        std::string reply;
        ASSERT_TRUE(WaitUntilAnswering(device, &reply)) << again.Output();
        EXPECT_EQ(Catalogue(device).size(), 2u);
        again.Signal(SIGQUIT);
        EXPECT_EQ(again.Wait(20000), 0);
    }
}
