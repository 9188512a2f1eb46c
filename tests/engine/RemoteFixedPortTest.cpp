// PlayerOpenRemote on the real media port: a listener on 127.0.0.1:8888
// serving a temporary shared folder, and the global player opening a file
// there while a local file plays.
#include "OutputRecorder.h"
#include "PlayerTestUtil.h"
#include "RemoteTestUtil.h"
#include "engine/PlayerControl.h"
#include "engine/VideoPlayer.h"
#include "net/StartTcp.h"

using namespace enginetest;

TEST(RemotePlayerFixedPort, PlayerOpenRemoteStopsTheLocalFileAndPlays)
{
    ShareServer server(mavora::kMediaPort);
    ASSERT_TRUE(server.Started());
    std::string path = server.Share(ShortClip(2), "two.mp4");
    std::string local = SilentClip(3);
    ResetRecorder(false);
    PlayerOpenLocal(local.c_str());
    ASSERT_TRUE(WaitFor([] { return Snapshot().frames >= 3; }, 30000));

    PlayerOpenRemote("127.0.0.1", path.c_str());
    VideoPlayer& player = mavora::GlobalPlayer();
    EXPECT_FALSE(player.IsPaused());
    EXPECT_EQ(player.PresentedFrames(), 0);
    ASSERT_TRUE(WaitFor([] { return Snapshot().formatCalls == 1 && Snapshot().audioBytes > 0; }, 30000));
    EXPECT_EQ(PlayerGetDuration(), 2);
    EXPECT_EQ(PlayerSeek(1), 0);
    ASSERT_TRUE(WaitFor([&] { return player.ReachedEnd(); }, 30000));
    EXPECT_GE(player.PresentedFrames(), 25);
    EXPECT_GE(PlayerGetPlayTime(), 1);
    EXPECT_EQ(PlayerStop(), 0);
    EXPECT_EQ(PlayerGetDuration(), 0);
}
