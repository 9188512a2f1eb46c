// The service's HTTP listener on its fixed port 2888, as StartTcp sets it up:
// it serves $HOME/DOZudevuve and keeps running after StopTcpSvr.
#include "net/HttpResponse.h"
#include "net/StartTcp.h"
#include "net/TcpServer.h"

#include "Loopback.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// GET target from 127.0.0.1:port; returns what arrived within the deadline
// up to `expected` bytes ("" when the connection failed).
std::string Fetch(int port, const std::string& target, size_t expected)
{
    return mavora::test::TcpExchange(static_cast<uint16_t>(port), "GET " + target + " HTTP/1.1\r\n\r\n", expected,
                                     20000);
}

TEST(HttpListener, StartTcpServesTheMediaFolderOnPort2888AndStopTcpSvrLeavesIt)
{
    mavora::test::TempDir home;
    std::string body = "not really a clip, but bytes all the same";
    home.WriteFile("DOZudevuve/a.mp4", body);
    setenv("HOME", home.Path().c_str(), 1);

    StartTcp();
    ASSERT_NE(mavora::HttpListener(), nullptr);
    EXPECT_TRUE(mavora::HttpListener()->IsRunning());
    EXPECT_EQ(mavora::HttpListener()->Port(), 2888);
    std::string expected = mavora::BuildFileHead(0, static_cast<int64_t>(body.size())) + body;
    EXPECT_EQ(Fetch(2888, "/a.mp4", expected.size()), expected);

    // Started again: both listeners come back on the same ports.
    StartTcp();
    EXPECT_EQ(Fetch(2888, "/a.mp4", expected.size()), expected);

    StopTcpSvr();
    EXPECT_FALSE(mavora::MediaListener()->IsRunning());
    EXPECT_TRUE(mavora::HttpListener()->IsRunning());
    EXPECT_EQ(Fetch(2888, "/a.mp4", expected.size()), expected);
}

} // namespace
