// mavora-device against the real service on loopback: the control messages,
// the HTTP server and the media protocol, as a device on the network uses them.
#include "DeviceTestUtil.h"
#include "Loopback.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace fs = std::filesystem;
using mavora::test::MakeMedia;
using mavora::test::Process;
using mavora::test::ReadWhole;
using mavora::test::RunResult;
using mavora::test::RunTool;
using mavora::test::TempDir;

namespace {

// Splits at newlines. A newline at the very end adds no empty last line, so text with and without
// it gives the same result; a blank line in between is kept, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Two seconds at 25 frames a second, with H.264 video and AAC audio. Callers check that the
// returned path is not empty before they use it.
std::string Clip()
{
    return MakeMedia("device-clip.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 2 "
                                        "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest");
}

// Gives a test a home of its own, with the shared folder and the settings that name it. The test
// fills the folder, calls StartService and then talks to the service through Device. The ports are
// fixed, so two of these tests cannot run side by side.
class DeviceTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        shared = home.Path() + "/DOZudevuve"; // also the HTTP server's folder
        fs::create_directories(shared);
        fs::create_directories(home.Path() + "/run");
        fs::permissions(home.Path() + "/run", fs::perms::owner_all);
        home.WriteFile(".config/share play/mavora-service/settings.ini", "[Settings]\nShare Path = " + shared + "\n");
    }
    void TearDown() override
    {
        // Tests that start no service leave the pointer null. SIGINT must end the service with
        // code 0 within 15 seconds, so an orderly end is checked after each test that started one,
        // also after a failed assertion.
        if (service) {
            service->Signal(SIGINT);
            EXPECT_EQ(service->Wait(15000), 0) << service->Out() << service->Err();
        }
    }
    std::vector<std::string> Env() const
    {
        return {"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home.Path() + "/.config",
                "XDG_RUNTIME_DIR=" + home.Path() + "/run", "FAKE_PLAYER_LOG=" + home.Path() + "/player.log"};
    }
    RunResult Device(const std::vector<std::string>& args) { return RunTool(DEVICE_PROGRAM, args, Env(), scratch.Path()); }

    // Starts the service (from `program`) and waits until all its endpoints answer.
    void StartService(const std::string& program = SERVICE_PROGRAM)
    {
        service = std::make_unique<Process>(program, std::vector<std::string>{"-debug"}, Env(),
                                            home.Path() + "/service.out", home.Path() + "/service.err");
        ASSERT_TRUE(service->Started());
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            // The two TCP ports are tried first; the discover call then covers the UDP side, and
            // its code 0 means that something answered.
            if (mavora::test::TcpPortOpen(8888) && mavora::test::TcpPortOpen(2888) &&
                Device({"discover", "127.0.0.1", "--timeout", "0.2"}).code == 0)
                return;
            // Wait(0) gives -1 while the process still runs. A service that ended fails the test
            // at once with its output instead of using up the 20 seconds.
            ASSERT_EQ(service->Wait(0), -1) << "the service ended: " << service->Out() << service->Err();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the service did not come up";
    }
    std::string Share(const std::string& relative, const std::string& source)
    {
        // The returned path is the absolute name under which the service lists the file. Parent
        // folders are made as needed, so "sub/x.mp4" works in an empty folder.
        std::string path = shared + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        return path;
    }

    TempDir home;
    TempDir scratch;
    std::string shared;
    std::unique_ptr<Process> service;
};

} // namespace

TEST_F(DeviceTool, DiscoversAndListsNamesWithUnicodeQuotesAndBlanks)
{
    // The names cover subfolders, characters outside ASCII, double quotes, blanks, an apostrophe
    // and an extension in capitals. The text file added below must not be listed.
    const std::vector<std::string> names = {"plain.mp4", "sub/Çà \"q\" 名前.mkv", "sub/deeper/with blank.webm",
                                            "it's.ts", "tone.OPUS"};
    for (const std::string& name : names)
        home.WriteFile("DOZudevuve/" + name, "x");
    home.WriteFile("DOZudevuve/notes.txt", "x");
    StartService();

    RunResult d = Device({"discover", "127.0.0.1"});
    EXPECT_EQ(d.code, 0) << d.err;
    EXPECT_EQ(d.out.rfind("service  127.0.0.1:1999 (sees us as 127.0.0.1:", 0), 0u) << d.out;
    EXPECT_EQ(Lines(d.out).size(), 1u) << d.out; // no player runs

    RunResult l = Device({"list", "127.0.0.1"});
    ASSERT_EQ(l.code, 0) << l.err;
    std::vector<std::string> got = Lines(l.out), want;
    for (const std::string& name : names)
        want.push_back(shared + "/" + name);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    RunResult j = Device({"list", "127.0.0.1", "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    EXPECT_NE(j.out.find("\"" + shared + "/sub/Çà \\\"q\\\" 名前.mkv\""), std::string::npos) << j.out;
    // The array has two newlines more than it has entries: 5 names give 7.
    EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), static_cast<long>(names.size()) + 2) << j.out;
}

TEST_F(DeviceTool, EmptyCatalogueListsNothing)
{
    StartService();
    RunResult l = Device({"list", "127.0.0.1", "--timeout", "0.5"});
    // An empty catalogue is a success, unlike a service that does not answer, for which list ends
    // with 1.
    EXPECT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(Device({"list", "127.0.0.1", "--json", "--timeout", "0.5"}).out, "[]\n");
}

TEST_F(DeviceTool, FetchesOverHttpWholeAndWithARange)
{
    std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    std::string path = Share("sub/名前.mp4", clip);
    std::string odd = Share("50% off? #1 ok.mp4", clip); // escaped in the request
    std::string bytes = ReadWhole(clip);
    // The ranges below start at byte 1000 and run to 1999, and substr throws when it starts past
    // the end.
    ASSERT_GT(bytes.size(), 3000u);
    StartService();

    // The file is named by its absolute path, relative to the shared folder and with a leading
    // slash. Both ends of a range count, so 1000-1999 is 1000 bytes. The range 0-9 is reported
    // with status 200, not 206, and yet leaves just the 10 bytes.
    struct Case {
        std::string file;
        std::vector<std::string> range;
        std::string want;
        std::string report;
    } cases[] = {
        {path, {"--range", "1000-1999"}, bytes.substr(1000, 1000), "HTTP 206: 1000 bytes of " + std::to_string(bytes.size())},
        {"sub/名前.mp4", {"--range", "1000-"}, bytes.substr(1000), "HTTP 206: " + std::to_string(bytes.size() - 1000)},
        {"/sub/名前.mp4", {}, bytes, "HTTP 200: " + std::to_string(bytes.size())},
        {"sub/名前.mp4", {"--range", "0-9"}, bytes.substr(0, 10), "HTTP 200: 10 bytes"},
        {odd, {"--range", "7-"}, bytes.substr(7), "HTTP 206: " + std::to_string(bytes.size() - 7)},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string out = scratch.Path() + "/out" + std::to_string(n++);
        std::vector<std::string> args{"fetch", "127.0.0.1", c.file, "-o", out};
        args.insert(args.end(), c.range.begin(), c.range.end());
        RunResult r = Device(args);
        EXPECT_EQ(r.code, 0) << c.file << r.err;
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not the clip's bytes.
        EXPECT_TRUE(ReadWhole(out) == c.want) << c.file << " " << ReadWhole(out).size();
        EXPECT_EQ(r.out.rfind(c.report, 0), 0u) << r.out;
    }
    // To standard output, the report to standard error.
    RunResult s = Device({"fetch", "127.0.0.1", "sub/名前.mp4", "-o", "-"});
    EXPECT_EQ(s.code, 0);
    EXPECT_TRUE(s.out == bytes);
    EXPECT_NE(s.err.find("HTTP 200"), std::string::npos) << s.err;

    // Not served (missing, or a range past the end): the listing page is no
    // file, and the file named by -o stays as it was.
    std::string kept = scratch.WriteFile("kept/old.mp4", "old");
    // First a missing file without a range, then an existing file with a range that starts past
    // its end; both must end with code 4.
    for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--range", "999999999-"}}) {
        std::vector<std::string> args{"fetch", "127.0.0.1", extra.empty() ? "missing.mp4" : "sub/名前.mp4", "-o", kept};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = Device(args);
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_NE(r.err.find("listing page"), std::string::npos) << r.err;
        EXPECT_EQ(ReadWhole(kept), "old");
    }
    // One entry in the folder means that the failed fetches left no partial file beside the old
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path() + "/kept"), fs::directory_iterator()), 1);
    // Fetched, it is replaced whole.
    EXPECT_EQ(Device({"fetch", "127.0.0.1", "sub/名前.mp4", "-o", kept}).code, 0);
    EXPECT_TRUE(ReadWhole(kept) == bytes);
}

TEST_F(DeviceTool, FetchesPacketsToTheEnd)
{
    // PCM in WAV: the packets' payloads are the file's sample data, byte for byte.
    std::string wav = MakeMedia("device-tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -c:a pcm_s16le");
    ASSERT_FALSE(wav.empty());
    std::string shared_wav = Share("tone.wav", wav);
    std::string file = ReadWhole(wav);
    // In WAV the tag "data" is followed by a 4-byte little-endian size and then the samples. The
    // loop takes the highest byte first: 80 3E 00 00 gives 0x3E80, or 16000, which is 8000 samples
    // of 2 bytes. The cast keeps bytes above 0x7F from being widened as negative numbers.
    size_t data = file.find("data");
    ASSERT_NE(data, std::string::npos);
    uint32_t dataSize = 0;
    for (int i = 3; i >= 0; --i)
        dataSize = dataSize << 8 | static_cast<unsigned char>(file[data + 4 + i]);
    std::string samples = file.substr(data + 8, dataSize);

    // Today's containers, beside the classic ones: every packet arrives.
    struct Media {
        const char* name;
        const char* args;
    } media[] = {
        {"device-clip.mp4", nullptr},
        {"device-v.webm", "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine -t 1 -c:v libvpx -b:v 200k -c:a libvorbis -shortest"},
        {"device-v.ts", "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine -t 1 -c:v mpeg2video -c:a mp2 -shortest"},
        {"device-v.ogv", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v libtheora"},
        {"device-a.opus", "-f lavfi -i sine -t 1 -c:a libopus"},
    };
    std::vector<std::pair<std::string, std::string>> files; // shared path, source
    for (const Media& m : media) {
        std::string source = m.args ? MakeMedia(m.name, m.args) : Clip();
        ASSERT_FALSE(source.empty()) << m.name;
        // Skips the 7 characters of "device-", so device-v.webm is shared as "名前 v.webm".
        files.emplace_back(Share(std::string("名前 ") + (m.name + 7), source), source);
    }
    StartService();

    std::string pcm = scratch.Path() + "/tone.pcm";
    RunResult r = Device({"fetch", "127.0.0.1", shared_wav, "--packets", "-o", pcm});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(ReadWhole(pcm) == samples) << ReadWhole(pcm).size() << " " << samples.size();
    EXPECT_NE(r.out.find("audio: pcm_s16le 8000 Hz, 1 channels"), std::string::npos) << r.out;

    for (const auto& [path, source] : files) {
        // What the file holds, counted by ffprobe.
        std::string counts = mavora::test::CaptureCommand(
            "ffprobe -v error -show_entries packet=codec_type,size -of csv=p=0 '" + source + "'");
        // ffprobe prints a line per packet, such as "video,5120". Both prefixes are 6 characters
        // long, so substr(6) starts at the size for either kind; lines of other kinds are not
        // counted.
        long video = 0, audio = 0, bytes = 0;
        for (const std::string& line : Lines(counts)) {
            if (line.rfind("video,", 0) == 0)
                ++video;
            else if (line.rfind("audio,", 0) == 0)
                ++audio;
            else
                continue;
            bytes += std::stol(line.substr(6));
        }
        // The window must not change what arrives: the same totals are expected at 1 and at 16.
        for (const char* window : {"1", "16"}) {
            RunResult p = Device({"fetch", "127.0.0.1", path, "--packets", "--window", window});
            ASSERT_EQ(p.code, 0) << path << p.err;
            std::string want = "packets: " + std::to_string(video + audio) + " (video " + std::to_string(video) +
                               ", audio " + std::to_string(audio) + "), payload " + std::to_string(bytes) + " bytes";
            EXPECT_NE(p.out.find(want), std::string::npos) << path << "\n" << want << "\n" << p.out;
        }
    }
    // Outside the shared folder: described as nothing.
    RunResult outside = Device({"fetch", "127.0.0.1", wav, "--packets"});
    EXPECT_EQ(outside.code, 4) << outside.err;
}

TEST_F(DeviceTool, PlayReachesAStandInPlayerThroughTheRealHandOff)
{
    // The service starts the player beside it: here a stand-in that records
    // the hand-off record it receives.
    std::string bin = home.Path() + "/bin";
    fs::create_directories(bin);
    fs::copy_file(SERVICE_PROGRAM, bin + "/mavora-service");
    fs::copy_file(FAKE_PLAYER, bin + "/mavora");
    std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    std::string path = Share("sub/Çà 名前.mp4", clip);
    StartService(bin + "/mavora-service");

    RunResult r = Device({"play", "127.0.0.1", path});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "asked the service at 127.0.0.1:1999 to play " + path + " from 127.0.0.1\n");
    std::string log = home.Path() + "/player.log";
    std::string want = "window 1 id 99 play 127.0.0.1 " + path + "\n";
    // play reports that it asked, not that anything plays, so the log is polled. Comparing the
    // whole text also waits out a half-written record.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (ReadWhole(log) != want && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadWhole(log), want);

    // Refused before anything is sent: a name not served, a name the request cannot carry.
    RunResult missing = Device({"play", "127.0.0.1", shared + "/missing.mp4"});
    EXPECT_EQ(missing.code, 4) << missing.err;
    // --no-check skips the look-up at the media server, so the refusal comes from the name itself:
    // the request puts it between double quotes, and one inside would end it early.
    RunResult quoted = Device({"play", "127.0.0.1", shared + "/say \"hi\".mp4", "--no-check"});
    EXPECT_EQ(quoted.code, 2) << quoted.err;
    EXPECT_NE(quoted.err.find("double quote"), std::string::npos) << quoted.err;
    // That nothing arrives cannot be waited for; the pause gives a request sent by mistake time to
    // reach the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadWhole(log), want);
}

TEST_F(DeviceTool, FindsThePlayerBesideTheServiceAndAsksItToPlay)
{
    // The real player, headless, beside the service.
    std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    std::string path = Share("Çà 名前.mp4", clip);
    StartService();
    // SDL's offscreen and dummy drivers need no display or sound device. MAVORA_TRACE is set
    // because the checks below search the player's standard error for its trace lines.
    std::vector<std::string> env = Env();
    env.insert(env.end(), {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "MAVORA_TRACE=1"});
    Process player(PLAYER_PROGRAM, {}, env, home.Path() + "/player.out", home.Path() + "/player.err");
    ASSERT_TRUE(player.Started());
    RunResult d;
    // One deadline serves the three waits of this test: 20 seconds for discovery, the request and
    // the first media together.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        d = Device({"discover", "127.0.0.1", "--timeout", "0.3"});
    } while (Lines(d.out).size() < 2 && std::chrono::steady_clock::now() < end);
    std::vector<std::string> kinds;
    // The part from " (" on is cut off because it can differ between runs. After sorting, the
    // player's line comes first whichever endpoint answered first.
    for (const std::string& line : Lines(d.out))
        kinds.push_back(line.substr(0, line.find(" (")));
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"player   127.0.0.1:2000", "service  127.0.0.1:1999"})) << d.out;

    // The player lists its own folder (here the same one).
    RunResult l = Device({"list", "127.0.0.1", "--player"});
    EXPECT_EQ(l.code, 0) << l.err;
    EXPECT_EQ(l.out, path + "\n");

    RunResult p = Device({"play", "127.0.0.1", path, "--player"});
    EXPECT_EQ(p.code, 0) << p.err;
    std::string request = "remoteplay: ridezido: strFileName=\"" + path + "\" strSrcIP=\"127.0.0.1\"";
    while (player.Err().find(request) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(player.Err().find(request), std::string::npos) << player.Err().substr(0, 2000);
    // ... and streams it from the service: media packages arrive.
    while (player.Err().find("VideoRecver::ProcessPkg() 1101") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(player.Err().find("VideoRecver::ProcessPkg() 1101"), std::string::npos);
    // The checks since the player's start are EXPECT, so a failed one still leads here. Waiting
    // for the player to end keeps it from outliving the test and holding port 2000, which the
    // error test needs free.
    player.Signal(SIGTERM);
    player.Wait(10000);
}

TEST_F(DeviceTool, ClearErrorsWhenNothingAnswers)
{
    // Nothing listens on the fixed ports (this test holds them).
    struct Case {
        // Code 1 stands for an endpoint that cannot be reached or does not answer, 2 for a wrong
        // command line and 3 for an empty host. No service is started in this test.
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{"list", "127.0.0.1"}, 1, "nothing listens on UDP 127.0.0.1:1999"},
        {{"list", "127.0.0.1", "--player"}, 1, "nothing listens on UDP 127.0.0.1:2000"},
        {{"play", "127.0.0.1", "/m/a.mp4"}, 1, "cannot connect to the media server at 127.0.0.1:8888: Connection refused"},
        {{"play", "127.0.0.1", "/m/a.mp4", "--no-check"}, 1, "nothing listens on UDP 127.0.0.1:1999"},
        {{"fetch", "127.0.0.1", "a.mp4", "-o", scratch.Path() + "/a"}, 1, "the HTTP server at 127.0.0.1:2888: Connection refused"},
        {{"fetch", "127.0.0.1", "/m/a.mp4", "--packets"}, 1, "the media server at 127.0.0.1:8888: Connection refused"},
        {{"discover", "127.0.0.1", "--timeout", "0.3"}, 1, "no service or player answered within the time-out"},
        {{"play", "127.0.0.1", "/m/a.mp4", "--from", ""}, 3, "no host given"},
        {{"fetch", "127.0.0.1", "a.mp4", "--range", "9-3"}, 2, "--range takes"},
        {{"fetch", "127.0.0.1", "a.mp4", "--window", "4"}, 2, "unknown option for fetch: --window"},
        {{"list"}, 2, "list: missing HOST"},
        {{"list", "127.0.0.1", "--timeout", "0"}, 2, "--timeout takes seconds"},
        {{"frobnicate"}, 2, "unknown command: frobnicate"},
    };
    for (const Case& c : cases) {
        RunResult r = Device(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The failed fetch with -o must not create its output file.
    EXPECT_FALSE(fs::exists(scratch.Path() + "/a"));

    // Endpoints that take the request and never answer: the time-out ends the wait.
    mavora::UniqueFd udp = mavora::test::BindPort(SOCK_DGRAM, 1999);
    mavora::UniqueFd tcp = mavora::test::BindPort(SOCK_STREAM, 8888);
    ASSERT_TRUE(udp.Valid());
    ASSERT_TRUE(tcp.Valid());
    // The kernel completes connections from the listen queue without an accept, so the tool
    // connects and then waits in vain for a description.
    ASSERT_EQ(listen(tcp.Get(), 4), 0);
    RunResult l = Device({"list", "127.0.0.1", "--timeout", "0.3"});
    EXPECT_EQ(l.code, 1);
    EXPECT_NE(l.err.find("no answer from 127.0.0.1:1999 within the time-out"), std::string::npos) << l.err;
    RunResult f = Device({"fetch", "127.0.0.1", "/m/a.mp4", "--packets", "--timeout", "0.3"});
    EXPECT_EQ(f.code, 1);
    EXPECT_NE(f.err.find("did not describe the file within the time-out"), std::string::npos) << f.err;
}
