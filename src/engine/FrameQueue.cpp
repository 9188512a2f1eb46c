/*
 * Passes decoded frames from a producer to a consumer through a mutex-guarded list. Push never
 * checks the capacity, so the producer has to call WaitForRoom first; the consumer follows each
 * Take with Done, which Idle relies on. Flush changes position while both sides run, whereas Abort
 * and then Restart separate one run from the next.
 */
#include "engine/FrameQueue.h"

namespace mavora {

bool FrameQueue::Push(std::unique_ptr<VideoFrame> frame, uint32_t serial)
{
    if (!frame)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (serial != m_nSerial || m_bAborted)
            return false;
        m_frames.push_back(std::move(frame));
    }
    m_notEmpty.notify_all();
    return true;
}

bool FrameQueue::WaitForRoom()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_notFull.wait(guard, [this] { return m_bAborted || m_frames.size() < m_nCapacity; });
    return !m_bAborted;
}

std::unique_ptr<VideoFrame> FrameQueue::Take(const std::function<bool()>& hold, uint32_t& serial, bool& more,
    bool& dry)
{
    std::unique_ptr<VideoFrame> frame;
    dry = false;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_notEmpty.wait(guard, [&] {
            if (m_bAborted)
                return true;
            bool held = hold && hold();
            // Stays true once set: a single check that finds the list empty and not held counts,
            // even if a frame arrives later.
            if (m_frames.empty() && !held)
                dry = true;
            return !m_frames.empty() && !held;
        });
        serial = m_nSerial;
        if (m_bAborted)
            return nullptr;
        frame = std::move(m_frames.front());
        m_frames.pop_front();
        more = !m_frames.empty();
        // Set under the same lock as the pop, or Idle could report true while the last frame is
        // still being presented.
        m_bInUse = true;
    }
    m_notFull.notify_all();
    return frame;
}

void FrameQueue::Done()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bInUse = false;
}

bool FrameQueue::Idle() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames.empty() && !m_bInUse;
}

void FrameQueue::Flush(uint32_t serial)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_frames.clear();
        m_nSerial = serial;
    }
    m_notFull.notify_all();
}

void FrameQueue::Abort()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bAborted = true;
    }
    m_notFull.notify_all();
    m_notEmpty.notify_all();
}

// Notifies nobody, so both sides must have left their waits: a waiter still waking from Abort
// would find the flag cleared and sleep again.
void FrameQueue::Restart(uint32_t serial)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_frames.clear();
    m_nSerial = serial;
    m_bInUse = false;
    m_bAborted = false;
}

void FrameQueue::Wake()
{
    {
        // A waiter holds the mutex from its check until it sleeps, so passing through the lock
        // ensures the notify reaches it.
        std::lock_guard<std::mutex> guard(m_lock);
    }
    m_notFull.notify_all();
    m_notEmpty.notify_all();
}

size_t FrameQueue::Size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames.size();
}

} // namespace mavora
