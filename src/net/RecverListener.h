// The three callbacks by which the media receiver feeds the player core. They
// run on the receiver's receive thread. Every implementation first checks that
// `recver` is its current receiver; for any other it calls that receiver's
// Close and returns -1.
#pragma once

extern "C" struct AVPacket;
class VideoRecver;
class PkgStream;

class RecverListener {
public:
    virtual ~RecverListener() = default;
    // One media packet; ownership passes with the call. codecId is today's
    // libavcodec id (the receiver translated the wire's number). isVideo 1 = video.
    virtual int OnMediaPkg(AVPacket* packet, int codecId, int isVideo, VideoRecver* recver) = 0;
    // The describe response; `stream` is attached to the whole package.
    virtual int OnDescribe(PkgStream* stream, VideoRecver* recver) = 0;
    // The sender has no more packets.
    virtual int OnMediaEnd(PkgStream* stream, VideoRecver* recver) = 0;
};
