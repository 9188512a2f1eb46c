// The packet dump "f://playpkg.dat": written only where a folder "f:" exists,
// one start code and the payload less its first 4 bytes per decoded video
// packet. A program of its own, because the dump opens once per process.
#include "OutputRecorder.h"
#include "PlayerTestUtil.h"
#include "TestSupport.h"
#include "demux/VideoDemuxer.h"
#include "engine/VideoPlayer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include <filesystem>
#include <unistd.h>

using namespace enginetest;

TEST(PacketDump, HoldsEveryDecodedVideoPacket)
{
    std::string path = SilentClip(1);
    int64_t expected = 0;
    {
        VideoDemuxer demuxer;
        ASSERT_EQ(demuxer.open(path.c_str()), 0);
        uint8_t isVideo = 0;
        int codecId = 0;
        while (AVPacket* packet = demuxer.readPacket(isVideo, codecId)) {
            expected += 4 + std::max(0, packet->size - 4);
            FreePacket(packet);
        }
    }
    mavora::test::TempDir dir;
    std::filesystem::create_directory(dir.Path() + "/f:");
    std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    ResetRecorder(false);
    {
        VideoPlayer player;
        player.OpenLocal(path.c_str());
        EXPECT_TRUE(WaitFor([&] { return player.ReachedEnd(); }, 15000));
    }
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    std::string dump = dir.Path() + "/f:/playpkg.dat";
    ASSERT_TRUE(std::filesystem::exists(dump));
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(dump)), expected);
}
