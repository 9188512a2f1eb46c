// VideoDemuxer: the container layer for one media file. Opens it, picks the
// last audio and the last video stream, exposes their codec contexts and time
// bases, hands out their compressed packets one at a time, seeks by whole
// seconds and closes. It never decodes.
//
// Threads: every call may come from any thread; all container work runs under
// the object's own lock. m_bClosed is read without the lock.
#pragma once

#include "platform/Mutex.h"

#include <atomic>
#include <cstdint>
#include <string>

extern "C" {
struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVPacket;
}

// Releases a packet record handed out by readPacket (payload, then record);
// null is ignored.
void FreePacket(AVPacket* packet);

class VideoDemuxer {
public:
    VideoDemuxer();
    ~VideoDemuxer();
    VideoDemuxer(const VideoDemuxer&) = delete;
    VideoDemuxer& operator=(const VideoDemuxer&) = delete;

    // 0 = opened, or this path is open already; -1 = null path or the
    // container cannot be opened (the object is then closed).
    int open(const char* path);
    // As open, reading the file through `fd` (kept open by the caller until
    // this returns) and knowing it as `name`: a file opened elsewhere under
    // conditions of its own, as the media sender opens shared files.
    int openDescriptor(int fd, const char* name);
    // The next packet of the chosen audio or video stream (caller owns it),
    // or null at the end, on a read error or when closed.
    AVPacket* readPacket(uint8_t& isVideo, int& codecId);
    // 0; -1 when closed.
    int seek(int seconds);
    void close();

    AVCodecContext* audioContext() const { return m_pAudioContext; }
    AVCodecContext* videoContext() const { return m_pVideoContext; }
    AVStream* audioStream() const { return m_pAudioStream; }
    AVStream* videoStream() const { return m_pVideoStream; }
    int frameRate() const { return m_nFrameRate; }
    int duration() const { return m_nDuration; }
    const std::string& path() const { return m_strPath; }

    // An owner may set this to make readPacket and seek refuse without
    // closing the file (the media sender does when its peer goes away).
    std::atomic<bool> m_bClosed{false};
    // Seconds per timestamp tick of each chosen stream; 0 until known.
    double m_dAudioTimeBase = 0;
    double m_dVideoTimeBase = 0;

private:
    // Opens `source` (a path or URL FFmpeg reads) as the file `name`.
    int OpenAs(const char* source, const char* name);
    // Frees the contexts and the container; the caller holds m_lock.
    void CloseLocked();

    AVFormatContext* m_pContainer = nullptr;
    AVStream* m_pAudioStream = nullptr;
    AVCodecContext* m_pAudioContext = nullptr; // owned: made from the stream's parameters
    int m_nAudioIndex = -1;
    AVStream* m_pVideoStream = nullptr;
    AVCodecContext* m_pVideoContext = nullptr; // owned: made from the stream's parameters
    int m_nVideoIndex = -1;
    int m_nFrameRate = 24;
    std::string m_strPath;
    int m_nDuration = 0;
    mavora::Mutex m_lock; // guards every container call
};
