// The local copy-data channel on real Unix sockets: delivery on the
// receiving loop's thread with the answer back to a blocked sender, limits,
// the scan of endpoints, the watch for new ones, stale files, the private
// folder and the peer check.
#include "platform/Clock.h"
#include "platform/CopyDataChannel.h"
#include "platform/MessageLoop.h"
#include "platform/ProcessTools.h"
#include "TestSupport.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mavora;
namespace fs = std::filesystem;

namespace {

class CopyDataTest : public ::testing::Test {
protected:
    // A fresh runtime folder for each test keeps endpoints of other programs, or of earlier tests,
    // out of the scans.
    void SetUp() override { setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1); }
    test::TempDir m_runtime;
};

// A window thread: its own loop serving one endpoint until Stop.
class WindowThread {
public:
    // Returns once the endpoint exists. The loop and the endpoint live on the new thread's stack,
    // and the promise hands back the target. Waiting on it also makes the loop pointer and thread
    // id, both written before it is set, visible to the creator.
    WindowThread(const std::string& windowClass, CopyDataEndpoint::Handler handler)
    {
        std::promise<CopyDataTarget> ready;
        auto published = ready.get_future();
        m_thread = std::thread([&, windowClass] {
            MessageLoop loop;
            m_loop = &loop;
            CopyDataEndpoint endpoint(loop, 42, windowClass, handler);
            m_threadId = std::this_thread::get_id();
            ready.set_value(endpoint.Target());
            loop.Run();
        });
        m_target = published.get();
    }
    // Quit makes Run return, after which the endpoint and then the loop are destroyed on their own
    // thread. The join waits for that, so no handler runs once this is done.
    ~WindowThread()
    {
        m_loop.load()->Quit();
        m_thread.join();
    }
    const CopyDataTarget& Target() const { return m_target; }
    std::thread::id ThreadId() const { return m_threadId; }

private:
    std::thread m_thread;
    std::atomic<MessageLoop*> m_loop{nullptr};
    std::thread::id m_threadId;
    CopyDataTarget m_target;
};

} // namespace

TEST_F(CopyDataTest, TheHandlerRunsOnTheWindowThreadAndItsResultComesBack)
{
    std::atomic<bool> ranOnWindowThread{false};
    std::string received;
    std::thread::id windowThread;
    WindowThread window("#32770", [&](const CopyDataMessage& m) -> intptr_t {
        ranOnWindowThread = std::this_thread::get_id() == windowThread;
        SleepMs(200); // the sender must still be waiting
        received.assign(static_cast<const char*>(m.data), m.length);
        return static_cast<intptr_t>(m.id) * 2 - 1000000;
    });
    // Filled in before the first send, so the handler does not read it until it holds the right
    // id.
    windowThread = window.ThreadId();
    ASSERT_FALSE(window.Target().IsEmpty());

    // The explicit length keeps the zero byte inside the data. The literal is split because "cd"
    // would otherwise be read as part of the hex escape.
    std::string bytes("a\0b\xff" "cd", 6);
    std::optional<intptr_t> result = SendCopyData(window.Target(), 99, bytes.data(), bytes.size());
    ASSERT_TRUE(result.has_value());
    // 99 * 2 - 1000000 is -999802, so a negative result must come back with its sign.
    EXPECT_EQ(*result, 198 - 1000000);
    EXPECT_EQ(received, bytes); // written by the handler before the answer came
    EXPECT_TRUE(ranOnWindowThread);
}

TEST_F(CopyDataTest, LengthsUpToTheLimitPassAndLongerOnesAreRefused)
{
    std::atomic<int> calls{0};
    std::atomic<uint32_t> lastLength{0};
    WindowThread window("#32770", [&](const CopyDataMessage& m) -> intptr_t {
        ++calls;
        lastLength = m.length;
        return 1;
    });
    std::vector<char> big(kMaxCopyDataLength + 1, 'x');
    EXPECT_EQ(SendCopyData(window.Target(), 1, nullptr, 0), std::optional<intptr_t>(1));
    EXPECT_EQ(lastLength, 0u);
    EXPECT_EQ(SendCopyData(window.Target(), 1, big.data(), kMaxCopyDataLength), std::optional<intptr_t>(1));
    EXPECT_EQ(lastLength, kMaxCopyDataLength);
    EXPECT_FALSE(SendCopyData(window.Target(), 1, big.data(), big.size()).has_value());

    // A peer that announces more than the limit is cut off unread.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, window.Target().path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The second word carries the length, here one above the limit, and no body follows. The
    // receiver has to decide from the header alone.
    uint32_t header[4] = {0x4443564Du, kMaxCopyDataLength + 1, 1, 0};
    ASSERT_EQ(write(fd, header, sizeof header), static_cast<ssize_t>(sizeof header));
    char answer[8];
    // Zero for a closed connection and -1 for a reset both count as no answer.
    EXPECT_LE(read(fd, answer, sizeof answer), 0); // closed, no answer
    close(fd);
    // The empty message and the one at the limit reached the handler; the two that were too long
    // did not.
    EXPECT_EQ(calls, 2);
}

TEST_F(CopyDataTest, TheScanListsAProcesssWindowsInCreationOrderAndForgetsClosedOnes)
{
    MessageLoop loop;
    auto handler = [](const CopyDataMessage&) -> intptr_t { return 0; };
    // The class name becomes part of a file name, so a slash, a percent sign and a non-ASCII
    // letter must all survive the way there and back.
    auto first = std::make_unique<CopyDataEndpoint>(loop, 7, "Main Frame/Ω%", handler);
    auto second = std::make_unique<CopyDataEndpoint>(loop, 3, "#32770", handler);
    auto third = std::make_unique<CopyDataEndpoint>(loop, 5, "#32770", handler);
    ASSERT_TRUE(first->IsOpen() && second->IsOpen() && third->IsOpen());

    std::vector<CopyDataTarget> windows = ListCopyDataEndpoints(getpid());
    ASSERT_EQ(windows.size(), 3u);
    // Ids 7, 3 and 5 are out of numeric order on purpose: the list must follow creation, not id.
    EXPECT_EQ(windows[0].windowId, 7u);
    EXPECT_EQ(windows[0].windowClass, "Main Frame/Ω%");
    EXPECT_EQ(windows[1].windowId, 3u);
    EXPECT_EQ(windows[2].windowId, 5u);
    for (const CopyDataTarget& w : windows) {
        EXPECT_EQ(w.pid, getpid());
        EXPECT_EQ(w.tid, gettid());
    }
    EXPECT_TRUE(ListCopyDataEndpoints(getpid() + 100000).empty());

    std::string secondPath = second->Target().path;
    // Destroying an endpoint removes its socket file, so the next scan no longer lists it.
    second.reset();
    EXPECT_FALSE(fs::exists(secondPath));
    windows = ListCopyDataEndpoints(getpid());
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[1].windowId, 5u);

    // A window of the sending thread gets the message directly.
    auto direct = std::make_unique<CopyDataEndpoint>(loop, 9, "#32770", [](const CopyDataMessage& m) -> intptr_t {
        return static_cast<intptr_t>(m.length);
    });
    // The loop is not running in this test, so a message queued to it would wait without an
    // answer. The result shows that the handler was called on the spot.
    EXPECT_EQ(SendCopyData(direct->Target(), 1, "abc", 3), std::optional<intptr_t>(3));
}

TEST_F(CopyDataTest, AWatcherWakesForEachNewEndpointAndCanSendToItAtOnce)
{
    // Opened before the first endpoint is published, so that no arrival can be missed.
    CopyDataFolderWatch watch;
    ASSERT_TRUE(watch.IsOpen());
    EXPECT_FALSE(watch.Wait(20)); // nothing published yet

    // Endpoints published one by one on a window thread; each is sent to as
    // soon as the scan lists it, so one listed before it accepts would fail.
    MessageLoop* loop = nullptr;
    std::promise<MessageLoop*> started;
    std::vector<std::unique_ptr<CopyDataEndpoint>> endpoints; // window thread only
    std::thread window([&] {
        MessageLoop own;
        started.set_value(&own);
        own.Run();
        // The endpoints refer to the loop, so they are destroyed here, on its thread, while it
        // still exists.
        endpoints.clear();
    });
    loop = started.get_future().get();
    constexpr uint32_t kEndpoints = 40;
    for (uint32_t id = 1; id <= kEndpoints; ++id) {
        loop->Post([&, id] {
            endpoints.push_back(std::make_unique<CopyDataEndpoint>(
                *loop, id, "#32770", [id](const CopyDataMessage&) -> intptr_t { return id; }));
        });
        bool seen = false;
        // A wake-up may come before the new endpoint can be listed, so the scan is repeated for up
        // to ten wakes.
        for (int wakes = 0; !seen && wakes < 10; ++wakes) {
            ASSERT_TRUE(watch.Wait(5000)) << "no wake-up for endpoint " << id;
            for (const CopyDataTarget& t : ListCopyDataEndpoints(getpid())) {
                // Earlier endpoints stay open and are listed again; the message goes to the newest
                // alone.
                if (t.windowId != id)
                    continue;
                seen = true;
                EXPECT_EQ(SendCopyData(t, 1, nullptr, 0, 5000), std::optional<intptr_t>(id));
            }
        }
        EXPECT_TRUE(seen) << "endpoint " << id;
    }
    // Posted behind the endpoint work, so Quit runs on the window thread after what was queued
    // before it.
    loop->Post([loop] { loop->Quit(); });
    window.join();
}

TEST_F(CopyDataTest, FilesOfProcessesThatAreGoneAreRemovedByTheScan)
{
    std::string folder = CopyDataFolder();
    ASSERT_FALSE(folder.empty());
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    // Reaping the child matters: until then it would remain as a zombie and its pid would still
    // exist.
    waitpid(child, nullptr, 0);
    std::string pid = std::to_string(getpid());
    std::string dead = std::to_string(child);
    // A dead pid, and our own pid with another start time (a reused pid).
    std::vector<std::string> stale = {folder + "/cd-" + dead + "-1-" + dead + "-1-1-#32770",
                                      folder + "/cd-" + pid + "-1-" + pid + "-1-1-#32770"};
    // Ordinary files are enough, since the scan judges them by the process named in them.
    for (const std::string& path : stale)
        std::ofstream(path).put('x');
    std::ofstream(folder + "/unrelated").put('x');

    EXPECT_TRUE(ListCopyDataEndpoints(child).empty());
    EXPECT_TRUE(ListCopyDataEndpoints(getpid()).empty());
    for (const std::string& path : stale)
        EXPECT_FALSE(fs::exists(path)) << path;
    // A file that does not follow the endpoint naming is left alone.
    EXPECT_TRUE(fs::exists(folder + "/unrelated"));
    EXPECT_FALSE(SendCopyData(CopyDataTarget{}, 1, nullptr, 0).has_value());
}

TEST_F(CopyDataTest, TheFolderIsPrivate)
{
    std::string folder = CopyDataFolder();
    ASSERT_EQ(folder, m_runtime.Path() + "/mavora");
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    chmod(folder.c_str(), 0755); // loosened by someone: tightened again
    EXPECT_EQ(CopyDataFolder(), folder);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::remove(folder);
    // The link leads to a folder of the same user, so it is refused for being a link and not for
    // its owner.
    fs::create_directory_symlink(m_runtime.Path(), folder); // a link is refused
    EXPECT_EQ(CopyDataFolder(), "");
    fs::remove(folder);

    // Giving a folder to another user takes root, so this part is passed over otherwise.
    if (geteuid() == 0) { // a folder of another user is refused
        fs::create_directory(folder);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(CopyDataFolder(), "");
        MessageLoop loop;
        // Without a usable folder the endpoint can still be constructed, but it reports that it is
        // not open.
        CopyDataEndpoint endpoint(loop, 1, "#32770", [](const CopyDataMessage&) -> intptr_t { return 0; });
        EXPECT_FALSE(endpoint.IsOpen());
    }
}

TEST_F(CopyDataTest, APeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    std::atomic<int> calls{0};
    WindowThread window("#32770", [&](const CopyDataMessage&) -> intptr_t {
        ++calls;
        return 1;
    });
    // Let the other user reach the socket, so only the credential check stands.
    std::string path = window.Target().path;
    // Search permission on both folders and write permission on the socket let the other user
    // connect, so a refusal must come from the check on the peer.
    chmod(m_runtime.Path().c_str(), 0711);
    chmod(fs::path(path).parent_path().c_str(), 0711);
    chmod(path.c_str(), 0666);

    pid_t child = fork();
    if (child == 0) {
        // The group is changed first, because after giving up root the process may no longer
        // change it. The child leaves through _exit so that it does not run the rest of the tests;
        // codes 10, 11 and 12 tell which step failed.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            _exit(11);
        uint32_t header[4] = {0x4443564Du, 0, 99, 0};
        if (write(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header))
            _exit(0); // already shut out
        char answer[8];
        _exit(read(fd, answer, sizeof answer) <= 0 ? 0 : 12); // end of file or reset: no answer
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Checked before the send below, which does reach the handler and raises the count.
    EXPECT_EQ(calls, 0);
    // Our own user is still served.
    EXPECT_EQ(SendCopyData(window.Target(), 99, nullptr, 0), std::optional<intptr_t>(1));
}
