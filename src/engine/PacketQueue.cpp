/*
 * Buffers compressed packets in two lists that share one mutex, one capacity and one serial. A
 * producer alternates WaitForRoom and Put and finishes with PutEnd; each consumer loops on Get
 * until it is told to stop. Flush moves running threads to a new position by emptying the lists
 * and clearing the end marks, while Abort is undone only by Restart. Packets are owned by the
 * queue from Put until Get hands them out.
 */
#include "engine/PacketQueue.h"

#include "demux/VideoDemuxer.h"
#include "engine/PlaybackRules.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace mavora {

PacketQueue::PacketQueue(size_t capacity) : m_nCapacity(capacity) {}

PacketQueue::~PacketQueue()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ReleaseLocked();
}

// The caller must hold m_lock, or be sure that no other thread uses the queue. Clearing each list
// afterwards removes the pointers to freed packets.
void PacketQueue::ReleaseLocked()
{
    for (std::list<AVPacket*>& list : m_lists) {
        for (AVPacket* packet : list)
            FreePacket(packet);
        list.clear();
    }
}

bool PacketQueue::Put(Stream stream, AVPacket* packet, uint32_t serial)
{
    if (!packet)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (serial == m_nSerial && !m_bAborted) {
            m_lists[stream].push_back(packet);
            // A packet may still arrive after the end was reported. Clearing the mark lets Get
            // report kEnd again once that packet has been taken.
            m_bEndTaken[stream] = false;
            // Null now means the list owns the packet; anything else is freed below, outside the
            // lock.
            packet = nullptr;
        }
    }
    if (packet) {
        FreePacket(packet); // read before the last seek
        return false;
    }
    m_notEmpty.notify_all();
    return true;
}

bool PacketQueue::PutEnd(uint32_t serial)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (serial != m_nSerial)
            return false;
        m_bEnded = true;
    }
    m_notEmpty.notify_all();
    return true;
}

bool PacketQueue::WaitForRoom(const std::function<bool()>& hold)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // After PutEnd the producer stays here even with empty lists, until Flush clears the end or
    // Abort releases it. That parks a reader at the end of input, ready for a seek.
    m_notFull.wait(guard, [&] {
        return m_bAborted
            || (m_lists[kAudio].size() + m_lists[kVideo].size() < m_nCapacity && !m_bEnded && !(hold && hold()));
    });
    return !m_bAborted;
}

PacketQueue::Got PacketQueue::Get(Stream stream, size_t minCount, AVPacket*& packet, uint32_t& serial)
{
    packet = nullptr;
    std::list<AVPacket*>& list = m_lists[stream];
    Got got;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // With minCount 5 and 3 packets queued the consumer sleeps; PutEnd then releases those 3
        // one call at a time, and the next call gets kEnd. The empty check also keeps a minCount
        // of 0 from returning without a packet.
        m_notEmpty.wait(guard, [&] {
            return m_bAborted || (!list.empty() && (list.size() >= minCount || m_bEnded))
                || (list.empty() && m_bEnded && !m_bEndTaken[stream]);
        });
        // Flush frees the packets and changes the serial under one lock, so whatever is still
        // queued belongs to the current serial.
        serial = m_nSerial;
        if (m_bAborted) {
            return Got::kAborted;
        } else if (list.empty()) {
            m_bEndTaken[stream] = true;
            return Got::kEnd;
        }
        packet = list.front();
        list.pop_front();
        got = Got::kPacket;
    }
    m_notFull.notify_all();
    return got;
}

void PacketQueue::Flush(uint32_t serial)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ReleaseLocked();
        m_nSerial = serial;
        m_bEnded = false;
        m_bEndTaken[kAudio] = m_bEndTaken[kVideo] = false;
    }
    m_notFull.notify_all();
    m_notEmpty.notify_all();
}

void PacketQueue::Abort()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bAborted = true;
    }
    m_notFull.notify_all();
    m_notEmpty.notify_all();
}

// Sends no notification, so the threads of the previous run must have left their waits before the
// abort flag is cleared here.
void PacketQueue::Restart(uint32_t serial)
{
    std::lock_guard<std::mutex> guard(m_lock);
    ReleaseLocked();
    m_nSerial = serial;
    m_bEnded = false;
    m_bEndTaken[kAudio] = m_bEndTaken[kVideo] = false;
    m_bAborted = false;
}

void PacketQueue::Wake()
{
    {
        // Taken so that a waiter between its check and its sleep cannot miss
        // the change its predicate reads.
        std::lock_guard<std::mutex> guard(m_lock);
    }
    m_notFull.notify_all();
    m_notEmpty.notify_all();
}

uint32_t PacketQueue::Serial() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nSerial;
}

bool PacketQueue::Ended() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bEnded;
}

size_t PacketQueue::Size(Stream stream) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lists[stream].size();
}

size_t PacketQueue::Total() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lists[kAudio].size() + m_lists[kVideo].size();
}

int PacketQueue::DropShortRuns(Stream stream)
{
    int dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The qualified name is needed: unqualified, it would find this member function instead of
        // the free one.
        dropped = mavora::DropShortRuns(m_lists[stream]);
    }
    if (dropped > 0)
        m_notFull.notify_all();
    return dropped;
}

size_t PacketQueue::Span(Stream stream, int64_t& firstPts, int64_t& lastPts) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const std::list<AVPacket*>& list = m_lists[stream];
    // Read under one lock, so the count and both timestamps describe the same moment. A queued
    // packet without a pts gives AV_NOPTS_VALUE too.
    firstPts = list.empty() ? AV_NOPTS_VALUE : list.front()->pts;
    lastPts = list.empty() ? AV_NOPTS_VALUE : list.back()->pts;
    return list.size();
}

} // namespace mavora
