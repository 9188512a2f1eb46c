// FrameQueue: decoded pictures on their way from the video decode thread to
// the render thread, bounded, with the serial of the current position (a
// picture decoded under another serial is stale and dropped at Push) and an
// abort. Both sides wait on condition variables.
//
// Threads: the video decode thread pushes, the render thread takes, the
// controlling thread flushes, aborts and restarts; everything under the
// queue's own mutex, never held across a call out except the `hold`
// predicate (which must only read atomics).
#pragma once

#include "engine/VideoFrame.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace mavora {

class FrameQueue {
public:
    explicit FrameQueue(size_t capacity) : m_nCapacity(capacity) {}
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Appends `frame` when `serial` is the current serial; otherwise drops
    // it. True when queued.
    bool Push(std::unique_ptr<VideoFrame> frame, uint32_t serial);
    // Waits while `capacity` frames wait; false when aborted.
    bool WaitForRoom();
    // Waits until a frame is there and `hold` gives false, then takes the
    // front frame; null when aborted. `serial` is the serial it was queued
    // under, `more` tells whether others wait behind it, `dry` whether the
    // queue was found empty while not held (the decoder fell behind). The
    // taken frame counts as in use until Done.
    std::unique_ptr<VideoFrame> Take(const std::function<bool()>& hold, uint32_t& serial, bool& more, bool& dry);
    // The frame taken last has been presented or dropped.
    void Done();
    // Empty and no frame in use.
    bool Idle() const;

    // A new position: drops every frame and takes `serial`.
    void Flush(uint32_t serial);
    // Every wait ends and keeps ending.
    void Abort();
    // A new media: empty, idle, not aborted, at `serial`.
    void Restart(uint32_t serial);
    // Waiters re-evaluate their `hold` predicate.
    void Wake();
    size_t Size() const;

private:
    const size_t m_nCapacity;
    mutable std::mutex m_lock;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::list<std::unique_ptr<VideoFrame>> m_frames;
    uint32_t m_nSerial = 0;
    bool m_bInUse = false;
    bool m_bAborted = false;
};

} // namespace mavora
