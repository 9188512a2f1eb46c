// VideoRecver: the player's end of the media streaming protocol. The player
// core creates one per played remote file, connects it to the serving
// machine's media listener, and drives the conversation with the request
// senders below; the receiver turns the replies into calls on its
// RecverListener (the player core):
//   PKG_DESCRIBE_RSP -> OnDescribe(stream attached to the whole package)
//   PKG_MEDIA_DATA   -> OnMediaPkg(packet, today's codec id, isVideo)
//   PKG_MEDIA_END    -> OnMediaEnd
//
// Packet timestamps travel as their low 32 bits; the receiver rebuilds
// monotonic 64-bit values per stream (TimestampRebuilder), using the stream
// time bases of the last describe response and restarting near the target
// of each seek it sends. A media package whose size field disagrees with its
// length, or whose payload would be empty, is dropped.
//
// Threads: the handlers (and so the listener's callbacks) run on the receive
// thread. The requests may be sent from any thread. SetListener and
// SetFilePath before the requests start.
#pragma once

#include "net/PackageConnection.h"
#include "net/TimestampRebuilder.h"
#include "platform/Mutex.h"

#include <atomic>
#include <string>

class RecverListener;

class VideoRecver : public PackageConnection {
public:
    VideoRecver();
    ~VideoRecver() override;

    std::unique_ptr<TcpConnection> CreateNew() override;
    int OnPackage(const uint8_t* data, uint32_t total) override;
    int ProcessPkg(uint8_t version, uint16_t type, PkgStream* stream) override;
    virtual int ProcessDescribeRsp(uint8_t version, uint16_t type, PkgStream* stream);
    virtual int ProcessVideoData(uint8_t version, uint16_t type, PkgStream* stream);
    virtual int ProcessMediaEnd(uint8_t version, uint16_t type, PkgStream* stream);

    // Not owned; null until set. 0.
    int SetListener(RecverListener* listener);
    // The file on the serving machine, in the local code page; null leaves it. 0.
    int SetFilePath(const char* path);
    std::string FilePath();

    // PKG_DESCRIBE with the path as UTF-8; the result of Send (-1 when
    // refused, or when the path is longer than a short string can carry).
    int SendDescribe();
    // PKG_FETCH_MEDIA: asks for the next packet. 0 whatever Send did.
    int SendFetchMediaPkgRsq();
    // PKG_SEEK with the seconds unchanged. 0.
    int SendSeekRsq(int seconds);
    // PKG_FETCH (nothing uses it). 0.
    int SendFetchRsq();

private:
    int SendU32Package(uint16_t type, uint32_t value);

    std::atomic<RecverListener*> m_pListener{nullptr};
    mavora::Mutex m_pathLock;          // guards m_strFilePath
    std::string m_strFilePath;
    mavora::Mutex m_timestampLock;     // guards m_timestamps (receive thread and the seeking thread)
    mavora::TimestampRebuilder m_timestamps;
};
