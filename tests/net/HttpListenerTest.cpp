// The service's HTTP listener on its fixed port 2888, as StartTcp sets it up:
// it serves $HOME/DOZudevuve and keeps running after StopTcpSvr.
#include "net/HttpResponse.h"
#include "net/StartTcp.h"
#include "net/TcpServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// GET target from 127.0.0.1:port; returns what arrived within the deadline
// up to `expected` bytes ("" when the connection failed).
std::string Fetch(int port, const std::string& target, size_t expected)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string request = "GET " + target + " HTTP/1.1\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (got.size() < expected && poll(&p, 1, 20000) > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return got;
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
