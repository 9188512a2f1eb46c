/*
 * Runs one thread's events by polling a wake-up eventfd together with the watched descriptors,
 * then running queued tasks and due timers. Post is the way in from other threads: it queues a
 * task under m_taskLock and writes the eventfd, which ends a poll in progress. Send builds on Post
 * and a future, and Quit from another thread is itself a posted task. Timers, watches and the
 * stack of runs have no lock, so they may be touched on the loop's thread only.
 */
#include "platform/MessageLoop.h"

#include "platform/Clock.h"

#include <cerrno>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mavora {

namespace {
thread_local MessageLoop* t_current = nullptr;
} // namespace

MessageLoop::MessageLoop()
    : m_threadId(std::this_thread::get_id())
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    t_current = this;
}

MessageLoop::~MessageLoop()
{
    if (t_current == this)
        t_current = nullptr;
    std::lock_guard<std::mutex> lock(m_taskLock); // a Post still inside Wake finishes first
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

MessageLoop* MessageLoop::Current()
{
    return t_current;
}

// Only an interrupted write is retried. EAGAIN means the counter is full, so the descriptor is
// readable already and poll will return anyway.
void MessageLoop::Wake()
{
    uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read resets the eventfd counter to zero, so five Posts before a pump cost a single wake-up.
// With nothing to read it fails with EAGAIN and ends.
void MessageLoop::DrainWake()
{
    uint64_t value;
    while (read(m_wakeFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

void MessageLoop::Post(std::function<void()> task)
{
    // Wake under the lock: the loop cannot take the task, run it (it may end
    // the run and destroy the loop) before the wake-up write is done.
    std::lock_guard<std::mutex> lock(m_taskLock);
    m_tasks.push_back(std::move(task));
    Wake();
}

intptr_t MessageLoop::Send(std::function<intptr_t()> task)
{
    if (IsLoopThread())
        return task();
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<intptr_t>>();
    std::future<intptr_t> result = done->get_future();
    Post([task = std::move(task), done] { done->set_value(task()); });
    MessageLoop* own = Current();
    if (!own)
        return result.get();
    // The future cannot wake our own poll, so each pump waits at most 1 ms before checking again.
    // Handlers of this thread may run here, so callers must expect their state to change across
    // Send.
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        own->RunOnce(1);
    return result.get();
}

int MessageLoop::AddTimer(uint32_t periodMs, std::function<void()> callback)
{
    int id = m_nextTimerId++;
    // A period of 0 would be due at every pass and keep poll from ever sleeping, so it becomes 1
    // ms.
    uint32_t period = periodMs ? periodMs : 1;
    m_timers[id] = Timer{period, GetMonotonicMicros() + static_cast<int64_t>(period) * 1000, std::move(callback)};
    return id;
}

void MessageLoop::KillTimer(int id)
{
    m_timers.erase(id);
}

void MessageLoop::WatchFd(int fd, short events, std::function<void(short)> handler)
{
    m_watches[fd] = Watch{events, std::move(handler)};
}

void MessageLoop::UnwatchFd(int fd)
{
    m_watches.erase(fd);
}

bool MessageLoop::RunTasks()
{
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(m_taskLock);
        // Taking the whole queue lets tasks run without the lock, so they can Post. What they post
        // waits for the next pass.
        ready.swap(m_tasks);
    }
    bool ran = !ready.empty();
    while (!ready.empty()) {
        auto task = std::move(ready.front());
        ready.pop_front();
        task();
        // A task may have ended the current run; keep the rest for the next
        // pump in order.
        if (!m_runs.empty() && m_runs.back()->quit && !ready.empty()) {
            std::lock_guard<std::mutex> lock(m_taskLock);
            // Pushed back to front: with B and C left over and D newly posted, C then B go to the
            // front, giving B, C, D.
            for (auto it = ready.rbegin(); it != ready.rend(); ++it)
                m_tasks.push_front(std::move(*it));
            Wake();
            break;
        }
    }
    return ran;
}

bool MessageLoop::RunTimers()
{
    bool ran = false;
    int64_t now = GetMonotonicMicros();
    // Ids are collected first because a callback may add or kill timers, which would upset a walk
    // over the map.
    std::vector<int> due;
    for (const auto& [id, timer] : m_timers)
        if (timer.dueMicros <= now)
            due.push_back(id);
    for (int id : due) {
        auto it = m_timers.find(id);
        if (it == m_timers.end())
            continue; // killed by an earlier callback
        // Rearmed before the callback, which may erase the entry or start a nested run that would
        // find it still due. Counting from now drops missed periods: due at 500 ms with period 100
        // but served at 730, it is next due at 830.
        it->second.dueMicros = now + static_cast<int64_t>(it->second.periodMs) * 1000;
        auto callback = it->second.callback; // the callback may kill its own timer
        callback();
        ran = true;
    }
    return ran;
}

int MessageLoop::NextTimerWaitMs(int limitMs) const
{
    int wait = limitMs;
    int64_t now = GetMonotonicMicros();
    for (const auto& [id, timer] : m_timers) {
        // Rounded up so poll does not return just before the timer is due: 1500 microseconds left
        // gives 2 ms.
        int64_t ms = (timer.dueMicros - now + 999) / 1000;
        if (ms < 0)
            ms = 0;
        // A negative wait means no limit, so the first timer always replaces it.
        if (wait < 0 || ms < wait)
            wait = static_cast<int>(ms);
    }
    return wait;
}

bool MessageLoop::RunOnce(int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
    for (const auto& [fd, watch] : m_watches)
        fds.push_back(pollfd{fd, watch.events, 0});

    int wait = NextTimerWaitMs(timeoutMs);
    {
        // Catches tasks already queued, while a Post after this check ends the poll through the
        // eventfd.
        std::lock_guard<std::mutex> lock(m_taskLock);
        if (!m_tasks.empty())
            wait = 0;
    }
    int n = poll(fds.data(), fds.size(), wait);
    bool ran = false;
    if (n > 0) {
        if (fds[0].revents)
            DrainWake();
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // Looked up again by descriptor, since the poll list is a snapshot. The handler is
            // then copied so that it can unwatch its own descriptor while running.
            auto it = m_watches.find(fds[i].fd);
            if (it == m_watches.end())
                continue; // unwatched by an earlier handler
            auto handler = it->second.handler;
            handler(fds[i].revents);
            ran = true;
        }
    }
    // The call stands left of || so that it runs even when a handler already has.
    ran = RunTasks() || ran;
    ran = RunTimers() || ran;
    return ran;
}

int MessageLoop::Run()
{
    // Lives on this stack frame, with Quit reaching it through m_runs. Quit only sets the flag, so
    // the pass in progress finishes its handlers and timers first.
    RunState state;
    m_runs.push_back(&state);
    while (!state.quit)
        RunOnce(-1);
    m_runs.pop_back();
    return state.code;
}

void MessageLoop::Quit(int code)
{
    if (IsLoopThread()) {
        // With no run active the request is dropped and does not affect a later Run.
        if (!m_runs.empty()) {
            m_runs.back()->quit = true;
            m_runs.back()->code = code;
        }
        return;
    }
    Post([this, code] { Quit(code); });
}

} // namespace mavora
