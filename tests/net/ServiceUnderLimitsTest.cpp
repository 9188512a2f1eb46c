// The real service when threads run out: its address space is capped with
// prlimit so that about the hundredth thread cannot be made, 300 peers then
// connect to TCP 8888 and 2888 from many loopback addresses; some are
// refused, none takes the service down, and afterwards UDP 1999, TCP 8888
// and TCP 2888 all answer.
#include "Loopback.h"
#include "NetTestUtil.h"
#include "ServiceProcess.h"
#include "TestSupport.h"
#include "net/HttpResponse.h"
#include "net/Package.h"
#include "net/PkgStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using mavora::test::TempDir;
using mavora::test::ClosedBy;
using mavora::test::ConnectFrom;
using mavora::test::WaitFor;


// The service's discovery reply on UDP 1999 ("" when it does not answer).
std::string Discover()
{
    mavora::test::UdpPeer device;
    return device.AskUntilAnswered(1999, "req:getsvrinfo x", 50, 200).value_or("");
}

// GET target from TCP 2888: what came within 10 s of quiet, up to `expected` bytes.
std::string HttpGet(const std::string& target, size_t expected)
{
    return mavora::test::TcpExchange(2888, "GET " + target + " HTTP/1.1\r\n\r\n", expected, 10000);
}

// A media-end package in answer to a fetch before any describe.
bool MediaAnswers()
{
    mavora::test::PackageCollector client;
    if (client.Connect("127.0.0.1", 8888) != 0)
        return false;
    uint8_t buf[64];
    PkgStream w;
    w.Attach(buf, sizeof buf);
    BeginPackage(w, PKG_FETCH_MEDIA);
    w.WriteU32(0);
    EndPackage(w);
    client.Send(buf, w.Pos());
    return WaitFor([&] { return client.Count() > 0; }, 10000);
}


} // namespace

TEST(ServiceUnderLimits, ThreadsThatCannotBeHadRefuseOnePeerEachAndTheServiceGoesOn)
{
    TempDir home;
    home.WriteFile("DOZudevuve/a.mp4", std::string(3000, 'a'));
    mavora::test::Program service({"-debug"},
                                  {"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home.Path() + "/.config",
                                   "XDG_RUNTIME_DIR=" + home.Path() + "/run"},
                                  home.Path() + "/service-out.txt");
    ASSERT_TRUE(service.Started());
    ASSERT_FALSE(Discover().empty()) << service.Output();

    // Room for 800 MiB more: a few hundred thread stacks of the service's
    // size with the arenas threads take, where the 300 peers below need two
    // threads each.
    long sizeKiB = mavora::test::ProcStatusKiB(std::to_string(service.Pid()), "VmSize");
    ASSERT_GT(sizeKiB, 0);
    long limit = (sizeKiB + 100L * 8 * 1024) * 1024;
    ASSERT_EQ(mavora::test::RunCommand("prlimit --pid " + std::to_string(service.Pid()) +
                                       " --as=" + std::to_string(limit)),
              0);

    // 300 peers, half to each listener, from 10 addresses (under the
    // per-address cap), held open.
    std::vector<int> peers;
    for (int i = 0; i < 300; ++i) {
        int fd = ConnectFrom("127.0.0." + std::to_string(2 + i % 10), i % 2 ? 2888 : 8888);
        if (fd >= 0)
            peers.push_back(fd);
    }
    EXPECT_EQ(peers.size(), 300u);
    // A refused peer is closed at once; an accepted one stays open. On a busy
    // machine the listeners may take a while to reach the last of them.
    int refused = 0;
    auto countRefused = [&] {
        refused = 0;
        for (int fd : peers) {
            if (ClosedBy(fd, 0))
                ++refused;
        }
        return refused > 0;
    };
    mavora::SleepMs(2000);
    WaitFor(countRefused, 10000);
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 300);
    EXPECT_EQ(service.Wait(0), -1) << "the service ended: " << service.Output();
    for (int fd : peers)
        close(fd);

    // Everything answers again once the peers have gone.
    EXPECT_TRUE(WaitFor([&] { return !Discover().empty(); }, 10000));
    EXPECT_TRUE(MediaAnswers());
    std::string body(3000, 'a');
    std::string expected = mavora::BuildFileHead(0, 3000) + body;
    EXPECT_TRUE(WaitFor([&] { return HttpGet("/a.mp4", expected.size()) == expected; }, 20000));
    EXPECT_EQ(service.Wait(0), -1);
}
