// Real clients against the HTTP file server on loopback, with the names
// people give their files (blanks, '#', accents and CJK): headless Chromium
// follows the listing's links and plays each in a <video>, ffprobe and mpv
// open the percent-encoded URLs.
#include "net/HttpConnection.h"
#include "net/HttpResponse.h"
#include "net/TcpServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mavora::test::CaptureCommand;
using mavora::test::TempDir;

const std::vector<std::string> kNames = {"My Clip.mp4", "Caf\xC3\xA9 \xE8\xA7\x86\xE9\xA2\x91.mp4", "Track #1.mp4"};

class HttpClientsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Six seconds of H.264 + AAC, the kind of file a browser plays.
        std::string clip = mavora::test::MakeMedia(
            "http_clients_6s.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 6 "
                                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k "
                                   "-movflags +faststart");
        ASSERT_FALSE(clip.empty());
        m_root = m_dir.Path() + "/share";
        fs::create_directories(m_root);
        for (const std::string& name : kNames)
            fs::copy_file(clip, m_root + "/" + name);
        m_server = std::make_unique<TcpServer>(0, std::make_unique<HttpConnection>(m_root));
        ASSERT_EQ(m_server->Start(), TcpServer::kStartOk);
        m_base = "http://127.0.0.1:" + std::to_string(m_server->Port());
    }

    TempDir m_dir;
    std::string m_root;
    std::unique_ptr<TcpServer> m_server;
    std::string m_base;
};

TEST_F(HttpClientsTest, ChromiumFollowsEveryLinkAndPlaysEachInAVideo)
{
    std::string out = CaptureCommand("timeout 240 python3 " PROBE_SCRIPT " /usr/bin/chromium " + m_base + "/ 2>&1");
    std::istringstream lines(out);
    std::string line;
    std::map<std::string, std::string> played; // href -> its result line
    while (std::getline(lines, line))
        if (line.rfind("LINK ", 0) == 0)
            played[line.substr(5, line.find(' ', 5) - 5)] = line;
    ASSERT_EQ(played.size(), kNames.size()) << out;
    for (const std::string& name : kNames) {
        std::string href = m_base + "/" + mavora::PercentEncodePath(name);
        ASSERT_TRUE(played.count(href)) << href << "\n" << out;
        const std::string& result = played[href];
        // readyState 4 (enough data) and past 2 s of playing, both ways.
        for (const char* where : {" listing=", " followed="}) {
            size_t at = result.find(where);
            ASSERT_NE(at, std::string::npos) << result;
            std::string value = result.substr(at + std::string(where).size());
            value = value.substr(0, value.find(' '));
            EXPECT_EQ(value.substr(0, 2), "4,") << name << ": " << result;
            EXPECT_GT(std::stod(value.substr(2)), 2.0) << name << ": " << result;
        }
    }
}

TEST_F(HttpClientsTest, FfprobeAndMpvOpenThePercentEncodedUrls)
{
    for (const std::string& name : kNames) {
        std::string url = m_base + "/" + mavora::PercentEncodePath(name);
        std::string probe = CaptureCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + url + "' 2>&1");
        EXPECT_EQ(probe, "video\naudio\n") << name;
        // mpv plays a second from the middle without any output device.
        std::string played = CaptureCommand("timeout 60 mpv --no-config --really-quiet --vo=null --ao=null --start=3 "
                                             "--length=1 '" + url + "' >/dev/null 2>&1; echo status=$?");
        EXPECT_EQ(played, "status=0\n") << name;
    }
}

} // namespace
