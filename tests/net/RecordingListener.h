// A RecverListener that keeps what the receiver hands it (packets are
// copied to plain records and released at once).
#pragma once

#include "demux/VideoDemuxer.h"
#include "net/DescribeRsp.h"
#include "net/PkgStream.h"
#include "net/RecverListener.h"
#include "platform/Mutex.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <vector>

namespace mavora::test {

// Turns each callback from the receiver into stored records and counters that a test can read
// while deliveries go on. The callbacks append under one mutex, and the getters take the same
// mutex and return copies, so a test may poll from another thread.
struct ReceivedPacket {
    int codecId = 0;
    int isVideo = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    int flags = 0;
    int64_t duration = 0;
    int streamIndex = 0;
    std::vector<uint8_t> payload;
};

class RecordingListener : public RecverListener {
public:
    int OnMediaPkg(AVPacket* packet, int codecId, int isVideo, VideoRecver*) override
    {
        ReceivedPacket r;
        r.codecId = codecId;
        r.isVideo = isVideo;
        r.pts = packet->pts;
        r.dts = packet->dts;
        r.flags = packet->flags;
        r.duration = packet->duration;
        r.streamIndex = packet->stream_index;
        r.payload.assign(packet->data, packet->data + packet->size);
        // The payload must be copied before this call, since the packet's data may not be read
        // after it.
        FreePacket(packet);
        // Locked only once the copy is done; the record and its count then change together, so a
        // reader never sees one without the other.
        MutexLock lock(m_lock);
        m_packets.push_back(std::move(r));
        ++m_nReplies;
        return 0;
    }
    int OnDescribe(PkgStream* stream, VideoRecver*) override
    {
        MediaDescription d;
        bool ok = ReadDescribeRsp(*stream, d);
        MutexLock lock(m_lock);
        m_descriptions.push_back(d);
        // A failed parse is stored too, which keeps both vectors the same length: entry i here
        // judges description i.
        m_describeOk.push_back(ok);
        return 0;
    }
    int OnMediaEnd(PkgStream*, VideoRecver*) override
    {
        MutexLock lock(m_lock);
        ++m_nEnds;
        // Three packets and one end give Replies() 4 and Ends() 1; descriptions are not counted.
        ++m_nReplies;
        return 0;
    }

    std::vector<ReceivedPacket> Packets()
    {
        MutexLock lock(m_lock);
        return m_packets;
    }
    std::vector<MediaDescription> Descriptions()
    {
        MutexLock lock(m_lock);
        return m_descriptions;
    }
    // Locks separately from Descriptions(), so a describe arriving between the two calls makes the
    // later result longer.
    std::vector<bool> DescribeOk()
    {
        MutexLock lock(m_lock);
        return m_describeOk;
    }
    int Ends()
    {
        MutexLock lock(m_lock);
        return m_nEnds;
    }
    // Media packets and end packages together: one per fetch.
    int Replies()
    {
        MutexLock lock(m_lock);
        return m_nReplies;
    }

private:
    Mutex m_lock;
    std::vector<ReceivedPacket> m_packets;
    std::vector<MediaDescription> m_descriptions;
    std::vector<bool> m_describeOk;
    int m_nEnds = 0;
    int m_nReplies = 0;
};

} // namespace mavora::test
