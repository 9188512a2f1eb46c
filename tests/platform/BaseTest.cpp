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
    for (int64_t ms : {-5, 0, 1}) {
        int64_t start = GetMonotonicMicros();
        SleepMs(ms);
        EXPECT_GE(GetMonotonicMicros() - start, 1000) << ms;
    }
}
