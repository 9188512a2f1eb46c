// MessageLoop: the event loop of one user-interface thread. Everything the
// thread's windows do runs here: posted tasks, synchronous sends from other
// threads, timers and socket readiness. Runs nest: a modal run inside a
// handler keeps pumping everything until it is ended.
//
// Threads: a loop belongs to the thread that constructed it (at most one loop
// per thread). Post, Send and Quit may be called from any thread; AddTimer,
// KillTimer, WatchFd, UnwatchFd and Run only on the loop's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace mavora {

class MessageLoop {
public:
    MessageLoop();
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // The loop of the calling thread, or null.
    static MessageLoop* Current();

    // Queues a task to run on the loop's thread, after the tasks before it.
    void Post(std::function<void()> task);

    // Runs `task` on the loop's thread and returns its result once it has
    // run. Called on the loop's thread it runs at once. A caller that has a
    // loop of its own keeps pumping it while it waits, so two user-interface
    // threads sending to each other never deadlock.
    intptr_t Send(std::function<intptr_t()> task);

    // A repeating timer; the first call comes after periodMs. Returns its id (> 0).
    int AddTimer(uint32_t periodMs, std::function<void()> callback);
    void KillTimer(int id);

    // Calls `handler(revents)` on the loop's thread whenever fd is ready for
    // any of `events` (poll(2) flags). One handler per fd; a new one replaces it.
    void WatchFd(int fd, short events, std::function<void(short revents)> handler);
    void UnwatchFd(int fd);

    // Pumps until Quit ends this run; returns the code given to Quit.
    int Run();
    // Ends the innermost run with `code`. Any thread.
    void Quit(int code = 0);

    // Runs what is ready, waiting at most timeoutMs for something to happen;
    // returns true when anything ran. For owners that drive the loop by hand.
    bool RunOnce(int timeoutMs);

    bool IsLoopThread() const { return std::this_thread::get_id() == m_threadId; }
    int Depth() const { return static_cast<int>(m_runs.size()); }

private:
    struct Timer {
        uint32_t periodMs;
        int64_t dueMicros;
        std::function<void()> callback;
    };
    struct Watch {
        short events;
        std::function<void(short)> handler;
    };
    struct RunState {
        bool quit = false;
        int code = 0;
    };

    void Wake();
    void DrainWake();
    bool RunTasks();
    bool RunTimers();
    int NextTimerWaitMs(int limitMs) const;

    const std::thread::id m_threadId; // immutable
    int m_wakeFd = -1;                // eventfd, immutable after construction

    std::mutex m_taskLock;                   // guards m_tasks
    std::deque<std::function<void()>> m_tasks;

    // Loop thread only:
    std::map<int, Timer> m_timers;
    int m_nextTimerId = 1;
    std::map<int, Watch> m_watches;
    std::vector<RunState*> m_runs; // innermost last
};

} // namespace mavora
