/*
 * Checks the platform basics: the mutex, the clock and the path containment test. The mutex is
 * contended by four threads, and the clock measures its own sleep. The path cases build a small
 * tree with links and a look-alike sibling folder, then ask whether each path really ends inside
 * the root.
 */
#include "platform/Clock.h"
#include "platform/Mutex.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace mavora;

TEST(Mutex, GuardsAcrossThreads)
{
    Mutex m;
    ASSERT_TRUE(m.IsValid());
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Unguarded increments from four threads could be lost; guarded, 4 times 10000 gives
            // exactly 40000.
            for (int i = 0; i < 10000; ++i) {
                MutexLock lock(m);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(m.Lock(), 0);
    EXPECT_EQ(m.Unlock(), 0);
}

TEST(Clock, SleepLastsAtLeastOneMillisecond)
{
    // Negative and zero requests must still sleep for a full millisecond.
    for (int64_t ms : {-5, 0, 1}) {
        int64_t start = GetMonotonicMicros();
        SleepMs(ms);
        EXPECT_GE(GetMonotonicMicros() - start, 1000) << ms;
    }
}

#include "platform/PathUtil.h"
#include "TestSupport.h"

#include <filesystem>

TEST(PathUtil, ContainmentIsJudgedOnTheRealPathAtAFolderBoundary)
{
    mavora::test::TempDir dir;
    const std::string root = dir.Path() + "/media";
    dir.WriteFile("media/a.mp4", "x");
    dir.WriteFile("media/sub/b.mp4", "x");
    dir.WriteFile("media2/c.mp4", "x");
    dir.WriteFile("secret.txt", "x");
    std::filesystem::create_symlink(dir.Path() + "/secret.txt", root + "/link-out.mp4");
    std::filesystem::create_symlink(root + "/a.mp4", root + "/link-in.mp4");

    struct Case { std::string path; bool inside; } cases[] = {
        {root + "/a.mp4", true},
        {root + "//sub///b.mp4", true},
        {root + "/sub/../a.mp4", true},
        {root + "/link-in.mp4", true},
        {root + "/../secret.txt", false},
        {root + "/sub/../../secret.txt", false},
        {root + "/link-out.mp4", false},
        {dir.Path() + "/media2/c.mp4", false}, // sibling whose name starts with the root's
        {root + "/missing.mp4", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveInside(root, c.path), c.inside) << c.path;
    EXPECT_FALSE(ResolveInside("", root + "/a.mp4"));
    std::string resolved;
    // A trailing separator on the root changes nothing, and the resolved path comes back without
    // links or dot-dot.
    ASSERT_TRUE(ResolveInside(root + "/", root + "/sub/../a.mp4", &resolved));
    EXPECT_EQ(resolved, std::filesystem::canonical(root + "/a.mp4").string());
}
