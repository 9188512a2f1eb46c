// The service's listeners on their fixed ports: start, restart, stop, and the
// process exit when the media port is taken.
#include "Loopback.h"
#include "NetTestUtil.h"
#include "net/StartTcp.h"
#include "net/TcpServer.h"
#include "net/VideoRecver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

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
    mavora::UniqueFd blocker = mavora::test::BindPort(SOCK_STREAM, mavora::kMediaPort, "0.0.0.0");
    ASSERT_TRUE(blocker.Valid());
    ASSERT_EQ(listen(blocker.Get(), 1), 0);
    EXPECT_EXIT(StartTcp(), ::testing::ExitedWithCode(mavora::kExitBindFailed), "");
}
