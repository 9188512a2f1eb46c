// PacketQueue: the compressed packets of one media on their way from the
// source (the read thread for a local file, the receiver's callbacks for a
// remote one) to the two decode threads: an audio list and a video list,
// bounded together, the end of input, the serial of the current position and
// an abort.
//
// Serial: every seek flushes the queue and gives it the serial of the new
// position. A producer takes the serial before it reads a packet and hands
// both to Put; a packet (or an end) read under another serial is stale, it
// belongs to the position before the seek, and is released instead of
// queued. Get hands the serial out with each packet, so a decoder that sees a
// new one flushes itself.
//
// Waiting: producers wait for room, consumers for packets, on condition
// variables; nobody polls. Abort ends every wait at once (Close). A caller
// that changes what a `hold` predicate reads (pause) calls Wake afterwards.
//
// Threads: any; all state is under the queue's own mutex, which is never held
// across a call out except the `hold` predicate (which must only read atomics).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

extern "C" struct AVPacket;

namespace mavora {

class PacketQueue {
public:
    enum Stream { kAudio = 0, kVideo = 1 };
    enum class Got {
        kPacket,  // a packet (the caller owns it)
        kEnd,     // the input has ended and this stream's list is empty
        kAborted, // Abort: the consumer should end
    };

    explicit PacketQueue(size_t capacity);
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Appends `packet` to the list of `stream` when `serial` is the current
    // serial and the queue is not aborted; otherwise releases it (stale).
    // Ownership passes in every case; null is ignored. True when queued.
    bool Put(Stream stream, AVPacket* packet, uint32_t serial);
    // The input has ended at the position of `serial` (stale ends are
    // ignored). True when taken.
    bool PutEnd(uint32_t serial);

    // Producer: waits while both lists together hold `capacity` packets or
    // more, the input has ended, or `hold` gives true. False when aborted.
    bool WaitForRoom(const std::function<bool()>& hold);

    // Consumer: waits until the list of `stream` holds `minCount` packets
    // (any number once the input has ended), then takes its front packet
    // with the serial it was queued under. When the input has ended and the
    // list is empty, kEnd comes once per position; later calls wait for a
    // new position (a flush) or the abort.
    Got Get(Stream stream, size_t minCount, AVPacket*& packet, uint32_t& serial);

    // A new position: releases every packet, clears the end and takes
    // `serial` as the current serial.
    void Flush(uint32_t serial);
    // Every wait ends and keeps ending (producers false, consumers kAborted).
    void Abort();
    // A new media: empty, not ended, not aborted, at `serial`.
    void Restart(uint32_t serial);
    // Waiters re-evaluate their `hold` predicate.
    void Wake();

    uint32_t Serial() const;
    bool Ended() const;
    size_t Size(Stream stream) const;
    // Both lists together.
    size_t Total() const;

    // The backlog cut (DropShortRuns) over the list of `stream`; the number
    // of packets released.
    int DropShortRuns(Stream stream);
    // Count of `stream`'s list and the presentation timestamps of its first
    // and last packet (AV_NOPTS_VALUE when empty).
    size_t Span(Stream stream, int64_t& firstPts, int64_t& lastPts) const;

private:
    void ReleaseLocked();

    const size_t m_nCapacity;
    mutable std::mutex m_lock;
    std::condition_variable m_notEmpty; // consumers: a packet, the end, the abort, a wake
    std::condition_variable m_notFull;  // the producer: room, a new position, the abort, a wake
    std::list<AVPacket*> m_lists[2];   // owned
    uint32_t m_nSerial = 0;
    bool m_bEnded = false;
    bool m_bEndTaken[2] = {false, false}; // kEnd handed out for this position
    bool m_bAborted = false;
};

} // namespace mavora
