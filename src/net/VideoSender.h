// VideoSender: the serving end of the media streaming protocol. The media
// listener clones one for every player that connects. It owns a
// VideoDemuxer, opens the file the player names in its describe request
// (only inside the shared folder, see SharedFolder.h), answers with the
// stream parameters, then sends exactly one demuxed packet for every fetch
// request, and PKG_MEDIA_END for every fetch once the file is exhausted. It
// never reads ahead and never pushes unasked.
//
// Threads: every handler runs on the connection's receive thread, so the
// demuxer is used by that thread only; replies leave through the send queue,
// and a fetch waits while that queue is full (TcpConnection::WaitForSendRoom).
#pragma once

#include "net/DescribeRsp.h"
#include "net/PackageConnection.h"

#include <memory>

class VideoDemuxer;

class VideoSender : public PackageConnection {
public:
    VideoSender();
    ~VideoSender() override;

    std::unique_ptr<TcpConnection> CreateNew() override;
    // Drops the queued replies and marks the demuxer closed, then the base behaviour.
    void OnDisconnect() override;
    int OnPackage(const uint8_t* data, uint32_t total) override;
    int ProcessPkg(uint8_t version, uint16_t type, PkgStream* stream) override;
    // PKG_MEDIA_DATA from a player: nothing to do.
    virtual int ProcessMediaData(uint8_t version, uint16_t type, PkgStream* stream);
    virtual int ProcessFetchMediaPkg(uint8_t version, uint16_t type, PkgStream* stream);
    virtual int ProcessDescribePkg(uint8_t version, uint16_t type, PkgStream* stream);
    virtual int ProcessSeekPkg(uint8_t version, uint16_t type, PkgStream* stream);

    // Reads one packet and sends it as PKG_MEDIA_DATA, or sends PKG_MEDIA_END.
    // -1 when the connection is closed.
    int SendOnePkg();
    int SendMediaEnd();

    // The description of what the demuxer has open (both blocks absent when nothing).
    mavora::MediaDescription Describe() const;
    VideoDemuxer* Demuxer() { return m_pDemuxer.get(); }

private:
    std::unique_ptr<VideoDemuxer> m_pDemuxer; // receive thread only (closed flag: any thread)
};
