/*
 * Runs MessageLoop with real threads, timers and a socket pair. Each test owns its loops and
 * arranges for something to call Quit, whose argument comes back as the result of Run. Handlers
 * run on the thread that is inside Run, so the counters and vectors they share with the test body
 * need no lock. Values that another thread really sets, such as the published loop pointer, are
 * atomics.
 */
#include "platform/Clock.h"
#include "platform/MessageLoop.h"

#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace mavora;

namespace {

// Ends a run that should have ended by itself, so a broken loop fails the
// test instead of hanging it.
void Watchdog(MessageLoop& loop, int ms, std::atomic<bool>& fired)
{
    // The callback holds loop and fired by reference, so both must outlive the run. No test
    // expects -99, so a check on Run's result fails as well.
    loop.AddTimer(static_cast<uint32_t>(ms), [&] {
        fired = true;
        loop.Quit(-99);
    });
}

} // namespace

TEST(MessageLoop, PostedTasksRunInOrderOnTheLoopThread)
{
    MessageLoop loop;
    std::vector<int> order;
    std::thread::id runner;
    // Posting may start before Run does, so early tasks must wait in the queue. Quit comes after
    // the 100 posts and must not overtake them, or order would end up short.
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            loop.Post([&, i] { order.push_back(i); runner = std::this_thread::get_id(); });
        loop.Quit(7);
    });
    std::atomic<bool> fired{false};
    Watchdog(loop, 10000, fired);
    EXPECT_EQ(loop.Run(), 7);
    poster.join();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(runner, std::this_thread::get_id());
}

TEST(MessageLoop, SendWaitsForTheResultAndTwoLoopsSendingToEachOtherDoNotDeadlock)
{
    MessageLoop mainLoop;
    std::atomic<MessageLoop*> other{nullptr};
    std::atomic<bool> otherDone{false};
    std::thread t([&] {
        MessageLoop loop;
        other = &loop;
        loop.Run();
        otherDone = true;
    });
    // The other loop lives on its thread's stack, so the pointer is good only until that loop is
    // told to quit.
    while (!other)
        SleepMs(1);
    // The other thread's handler sends back to us while we wait on it.
    intptr_t r = other.load()->Send([&] { return mainLoop.Send([] { return intptr_t{20}; }) + 22; });
    // The inner Send yields 20 and the other thread adds 22. mainLoop never enters Run here: it
    // serves the inner call while blocked in its own Send.
    EXPECT_EQ(r, 42);
    other.load()->Quit();
    t.join();
    EXPECT_TRUE(otherDone);
}

TEST(MessageLoop, TimersRepeatUntilKilled)
{
    MessageLoop loop;
    int ticks = 0;
    int id = 0;
    id = loop.AddTimer(5, [&] {
        if (++ticks == 3) {
            // Killing a timer from its own callback must hold at once: the 30 ms wait leaves room
            // for about six more 5 ms ticks, yet ticks must stay 3.
            loop.KillTimer(id);
            loop.AddTimer(30, [&] { loop.Quit(1); });
        }
    });
    std::atomic<bool> fired{false};
    Watchdog(loop, 10000, fired);
    EXPECT_EQ(loop.Run(), 1);
    EXPECT_EQ(ticks, 3);
}

TEST(MessageLoop, SocketReadinessCallsTheHandlerOnTheLoopThread)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    MessageLoop loop;
    std::string got;
    // Datagrams keep the two sends apart, so the handler has to be called twice, reaching 3 and
    // then 6 bytes.
    loop.WatchFd(pair[0], POLLIN, [&](short revents) {
        ASSERT_TRUE(revents & POLLIN);
        char buf[64];
        ssize_t n = recv(pair[0], buf, sizeof buf, 0);
        got.append(buf, static_cast<size_t>(n));
        if (got.size() >= 6) {
            loop.UnwatchFd(pair[0]);
            loop.Quit(0);
        }
    });
    std::thread sender([&] {
        send(pair[1], "abc", 3, 0);
        SleepMs(5);
        send(pair[1], "def", 3, 0);
    });
    std::atomic<bool> fired{false};
    Watchdog(loop, 10000, fired);
    loop.Run();
    sender.join();
    EXPECT_EQ(got, "abcdef");
    EXPECT_FALSE(fired);
    close(pair[0]);
    close(pair[1]);
}

TEST(MessageLoop, NestedRunKeepsPumpingAndQuitEndsTheInnermost)
{
    MessageLoop loop;
    std::vector<std::string> events;
    loop.Post([&] {
        events.push_back("outer handler");
        // A modal run: timers and posts keep flowing inside it.
        int ticks = 0;
        int id = loop.AddTimer(2, [&] { ++ticks; });
        loop.Post([&] { events.push_back("posted inside modal"); });
        loop.AddTimer(20, [&] { loop.Quit(5); });
        EXPECT_EQ(loop.Depth(), 1);
        int code = loop.Run();
        EXPECT_EQ(code, 5);
        EXPECT_GT(ticks, 0);
        // The repeating callback refers to the local ticks, so it must be gone before this handler
        // returns.
        loop.KillTimer(id);
        events.push_back("modal ended");
        loop.Quit(9);
    });
    std::atomic<bool> fired{false};
    Watchdog(loop, 10000, fired);
    EXPECT_EQ(loop.Run(), 9);
    EXPECT_EQ(events, (std::vector<std::string>{"outer handler", "posted inside modal", "modal ended"}));
}
