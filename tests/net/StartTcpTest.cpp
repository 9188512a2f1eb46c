// The service's listeners on their fixed ports: start, restart, stop, and the
// process exit when the media port is taken.
#include "NetTestUtil.h"
#include "net/StartTcp.h"
#include "net/TcpServer.h"
#include "net/VideoRecver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using mavora::test::WaitFor;

TEST(StartTcp, StartsRestartsAndStopsTheMediaListener)
{
    StartTcp();
    TcpServer* media = mavora::MediaListener();
    ASSERT_NE(media, nullptr);
    EXPECT_TRUE(media->IsRunning());
    EXPECT_EQ(media->Port(), mavora::kMediaPort);

    VideoRecver first;
    ASSERT_EQ(first.Connect("127.0.0.1", mavora::kMediaPort), 0);
    ASSERT_TRUE(WaitFor([&] { return media->ConnectionCount() == 1; }));

    // Twice: the running listener is stopped and started again on its port.
    StartTcp();
    EXPECT_EQ(mavora::MediaListener(), media);
    EXPECT_TRUE(media->IsRunning());
    VideoRecver second;
    EXPECT_EQ(second.Connect("127.0.0.1", mavora::kMediaPort), 0);

    StopTcpSvr();
    EXPECT_FALSE(media->IsRunning());
    VideoRecver refused;
    EXPECT_EQ(refused.Connect("127.0.0.1", mavora::kMediaPort), -1);
    // Established connections stay open.
    EXPECT_EQ(first.SendFetchMediaPkgRsq(), 0);
    EXPECT_TRUE(first.SocketLive());
    StopTcpSvr(); // stopping a stopped listener is harmless
}

TEST(StartTcp, TakenMediaPortEndsTheProcessWithCode2)
{
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(mavora::kMediaPort);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    EXPECT_EXIT(StartTcp(), ::testing::ExitedWithCode(mavora::kExitBindFailed), "");
    close(blocker);
}
