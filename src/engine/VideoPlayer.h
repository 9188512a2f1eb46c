// VideoPlayer: the playback engine. It owns the media source (a VideoDemuxer
// for a local file, or a VideoRecver for a file another machine serves), the
// packet queue (audio and video packets), the frame queue, the two decoders
// and four threads:
//   ReadThread         fills the packet queue from the source;
//   VideoDecodeThread  turns video packets into VideoFrames;
//   AudioDecodeThread  turns audio packets into sound for PlayAudioData;
//   RenderThread       converts frames to BGR24, hands them to DisplayFrame
//                      and paces them.
// The class is one object spread over four files: VideoPlayer.cpp (open,
// close, seek, the threads' start), PlayerDecode.cpp (both decode loops),
// PlayerRender.cpp (presentation and pacing) and PlayerRemote.cpp (the
// remote source: the read thread's remote steps and the receiver's
// callbacks; the only one that talks to the streaming protocol).
//
// Threads: OpenLocal, OpenRemote, Play, Pause, Seek, Close, GetPlayTime and
// GetDuration are called from one controlling thread (the window's); Close
// joins the four threads and must never be called from one of them. The
// RecverListener operations run on the receiver's receive thread. The queues
// carry their own locks and condition variables; m_sourceLock and
// m_remoteLock (below) make a seek atomic with respect to the source. Flags
// and clocks are atomics written by one side and read by the others; whoever
// changes a flag a thread waits on (pause, stop, seek, the description)
// wakes the waiters.
//
// Pacing: each picture is presented when the heard sound (the audio clock
// minus what the output has queued and not yet played) reaches its timestamp,
// while the output plays this media's sound; otherwise the pictures keep
// their own speed on the wall clock. Either way the schedule is absolute, so
// the time spent converting and presenting never adds up.
#pragma once

#include "demux/VideoDemuxer.h"
#include "engine/AudioConverter.h"
#include "engine/FrameQueue.h"
#include "engine/PacketQueue.h"
#include "engine/PlaybackRules.h"
#include "engine/VideoFrame.h"
#include "net/RecverListener.h"
#include "platform/Mutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

class VideoRecver;

class VideoPlayer : public RecverListener {
public:
    VideoPlayer();
    ~VideoPlayer() override;
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    // Closes what plays and opens a local file; the threads start even when
    // the file cannot be opened (they find the end of input at once).
    // 0; -1 for a null path or the path stored by the last open.
    int OpenLocal(const char* path);
    // Closes what plays, connects a new receiver to host:port (dotted IPv4)
    // for `path` on that machine and starts the threads; the player stays
    // paused until Play. The read thread then asks for the description once
    // a second until it arrives, and afterwards for one packet per 5 ms while
    // fewer than 100 wait. 0; -1 for a null host or path.
    int OpenRemote(const char* host, int port, const char* path);
    void Play();
    void Pause();
    // Repositions the source, empties the queues and plays. 0.
    int Seek(int seconds);
    // Stops and joins the threads, empties the queues, closes the decoders. 0.
    int Close();
    // Whole seconds of the sound heard so far (the heard clock, so that the
    // position shown agrees with the picture); before sound of the current
    // position reaches the output, the clock of the sound decoded (0 for
    // media without sound).
    int GetPlayTime() { return static_cast<int>(PlayClock()); }
    int GetDuration() const { return m_nDuration; }

    // RecverListener (the receiver's receive thread). Each refuses (-1) a
    // receiver other than the current one and closes it; a refused packet is
    // released, since its ownership passed with the call.
    int OnMediaPkg(AVPacket* packet, int codecId, int isVideo, VideoRecver* recver) override;
    // Sets up the decoders from the first description after an open; later
    // answers to the repeated describe requests are not processed again.
    int OnDescribe(PkgStream* stream, VideoRecver* recver) override;
    int OnMediaEnd(PkgStream* stream, VideoRecver* recver) override;

    // Observers for tests and benchmarks (any thread).
    bool IsPaused() const { return m_bPaused; }
    // True once the input has ended and every packet and frame has been
    // decoded and presented (the decoders drained).
    bool ReachedEnd();
    // Frames handed to DisplayFrame since the last open.
    int PresentedFrames() const { return m_nPresented; }
    // Packets released by the backlog cut since the last open.
    int DroppedPackets() const { return m_nDropped; }
    // Seconds: the clock of the last presented picture.
    double VideoClock() const { return m_dVideoClock; }
    bool IsDescribed() const { return m_bDescribed; }
    // True while the read thread runs (it ends early when a remote peer
    // cannot be reached).
    bool ReadThreadRunning() const { return m_bReadRunning; }
    bool AudioDecoderOpen() const { return m_bAudioOpen; }
    bool VideoDecoderOpen() const { return m_bVideoOpen; }
    int FrameRate() const { return m_nFrameRate; }
    // Times the render thread found no picture ready after the first one
    // (since the open or the last seek), while the input went on and
    // playback was not paused; each dry spell counts once.
    int FrameQueueUnderruns() const { return m_nUnderruns; }

private:
    // Thread bodies.
    void ReadThread();          // VideoPlayer.cpp
    void VideoDecodeThread();   // PlayerDecode.cpp
    void AudioDecodeThread();   // PlayerDecode.cpp
    void RenderThread();        // PlayerRender.cpp

    // ---- VideoPlayer.cpp: open, close, seek, threads
    void StartThreads();
    // Clears the end-of-playback markers and the counters of the last media
    // and readies the queues for it (the threads are not running).
    void ResetPlaybackState();
    // Opens the decoder of a context; false (and the trace) when it cannot.
    static bool OpenDecoder(AVCodecContext* context);
    // Positions the demuxer for a seek to `seconds` and queues, under
    // `serial`, the packets from the last key frame at or before the target
    // (controlling thread, under m_sourceLock).
    void SeekLocalToKeyFrame(int seconds, uint32_t serial);
    // One packet from the local demuxer into the queue under the serial it
    // was read at (read thread, under m_sourceLock).
    void ReadLocalStep();
    // Names the calling engine thread (what tools and the idle check see).
    static void NameThread(const char* name);
    // Wakes every thread waiting on a flag (pause, stop, seek).
    void WakeAll();
    // Waits on m_wakeCond until `until` (monotonic microseconds; kForever
    // for no time limit) or until `done` holds or the player stops; `done`
    // must only read atomics.
    static constexpr int64_t kForever = INT64_MAX;
    void WaitUntil(int64_t until, const std::function<bool()>& done);

    // ---- PlayerRemote.cpp: the remote source
    // ReadThread's step for the remote source: a describe while
    // undescribed, else (once there is room) a fetch. False ends the thread.
    bool ReadRemoteStep();
    // The undescribed read thread's step: sends a describe request and waits
    // for the answer for up to a second. False when the request cannot be
    // sent while playing (the peer is gone).
    bool DescribeStep();
    // True when `recver` is the current receiver; otherwise closes it.
    bool IsCurrentRecver(VideoRecver* recver);
    // One answer to a fetch arrived: false when it answers a fetch sent
    // before the last seek (stale). The caller holds m_remoteLock.
    bool CountAnswerLocked();
    // The fetches still unanswered at a seek will be answered first: their
    // answers are stale. The caller holds m_remoteLock.
    void ForgetFetchesLocked();
    // Closes, joins, releases and deletes the receiver (controlling thread).
    void TearDownRecver();
    // Closes and frees the decoder contexts OnDescribe allocated.
    void FreeRemoteContexts();
    // Makes and connects the receiver (controlling thread).
    void ConnectRecver(const char* host, int port, const char* path);
    void SendSeekRequest(int seconds);

    // ---- PlayerDecode.cpp: video decoding (VideoDecodeThread only)
    int DecodeOneVideoFram(AVPacket* packet, uint32_t serial);
    // Queues every picture the decoder has ready; the first carries `repeat`.
    int ReceivePictures(const AVPacket* packet, uint32_t serial, int repeat);
    bool UpdateFrameInterval();
    void DrainVideoDecoder(uint32_t serial);
    // Audio decoding (AudioDecodeThread only).
    int DecodeAudioPacket(AVPacket* packet, uint32_t serial);
    void ReceiveSound(const AVPacket* packet, uint32_t serial);

    // ---- PlayerRender.cpp
    // The heard sound clock in seconds, or false when pictures should not
    // follow the sound now.
    bool HeardAudioClock(double& clock);
    // The clock GetPlayTime shows, in seconds.
    double PlayClock();

    // Decoding counters and the interval estimate: VideoDecodeThread writes,
    // RenderThread reads.
    std::atomic<int> m_nFrameInterval{0};     // ms
    std::atomic<bool> m_bIntervalSettled{false};
    int m_nNoPictureRun = 0;                  // VideoDecodeThread only
    int m_nTotalFram = 0;                     // VideoDecodeThread only
    int m_nTotalNoPicture = 0;                // VideoDecodeThread only

    std::atomic<bool> m_bPaused{true};
    std::atomic<unsigned> m_nPauses{0};      // Pause calls: the render thread restarts its time line
    std::atomic<bool> m_bDescribed{false};    // remote mode: description received
    std::atomic<bool> m_bReadRunning{false};  // ReadThread: set at its start, cleared at its end

    // Thread handles: started by StartThreads, joined by Close (controlling thread).
    std::thread m_readThread;
    std::thread m_videoThread;
    std::thread m_audioThread;
    std::thread m_renderThread;

    std::string m_strPath;                    // controlling thread only
    std::unique_ptr<VideoDemuxer> m_pDemuxer; // made by the first OpenLocal; kept
    // Remote mode: the receiver, made by OpenRemote and destroyed by Close
    // (controlling thread; the workers use it while they run). m_pCurrentRecver
    // names it for the receive thread's check and stays set until it is joined.
    struct RecverDeleter {
        void operator()(VideoRecver* recver) const; // PlayerRemote.cpp
    };
    std::unique_ptr<VideoRecver, RecverDeleter> m_pRecver;
    std::atomic<VideoRecver*> m_pCurrentRecver{nullptr};
    std::string m_strHost;                    // controlling thread only
    int m_nPort = 0;                          // controlling thread only

    // The source's position and the serial move together. m_sourceLock is
    // held by ReadThread across "take the serial, read (or fetch), queue"
    // and by Seek across "reposition, new serial, flush", so the first
    // packet after a seek is never read under the old serial. m_remoteLock
    // guards the fetch counts; Seek takes it inside m_sourceLock for the
    // serial step, the receive thread around counting an answer and queueing
    // it. The queues' own locks are taken inside either, never around them.
    mavora::Mutex m_sourceLock;
    mavora::Mutex m_remoteLock;
    // Remote fetches not yet answered, and answers still due to fetches sent
    // before the last seek (each peer answers every fetch once, in order):
    // under m_remoteLock.
    int m_nFetchesPending = 0;
    int m_nStaleAnswers = 0;

    // The queues (each with its own lock) and the serial of the current
    // position: written by Seek under both locks above, read anywhere.
    mavora::PacketQueue m_packets;
    mavora::FrameQueue m_frames;
    std::atomic<uint32_t> m_nSerial{0};

    // Timed waits of the read and render threads that pause, seek, stop or
    // a description end early.
    std::mutex m_wakeLock;
    std::condition_variable m_wakeCond;

    std::atomic<bool> m_bStop{false};

    // Decoders: set by OpenLocal on the controlling thread before the threads
    // start, or by the first OnDescribe on the receive thread while they run;
    // cleared by Close after both are joined. Local contexts are the
    // demuxer's (borrowed); remote ones are owned (m_bRemoteContexts). The
    // open flags are stored last, so a thread that sees one true also sees
    // its context, time base and frame rate.
    AVCodecContext* m_pAudioContext = nullptr;
    AVCodecContext* m_pVideoContext = nullptr;
    std::atomic<bool> m_bAudioOpen{false};
    std::atomic<bool> m_bVideoOpen{false};
    bool m_bRemoteContexts = false;
    int m_nAudioCodecId = 0;                  // remote: from the description
    int m_nVideoCodecId = 0;                  // remote: from the description
    AVFrame* m_pPicture = nullptr;            // VideoDecodeThread's decoder output; owned
    AVFrame* m_pSound = nullptr;              // AudioDecodeThread's decoder output; owned
    AudioConverter m_converter;               // AudioDecodeThread only

    std::atomic<int> m_nDuration{0};
    double m_dVideoTimeBase = 0.001;          // set with the decoders (see above)
    double m_dAudioTimeBase = 0.001;          // set with the decoders (see above)
    std::atomic<double> m_dVideoClock{0};     // RenderThread writes
    std::atomic<double> m_dAudioClock{0};     // AudioDecodeThread writes: timestamp of the sound decoded
    // End of the sound handed to the output (seconds) and whether it is known
    // since the last open or seek: AudioDecodeThread writes, RenderThread reads.
    std::atomic<double> m_dAudioSentEnd{0};
    std::atomic<bool> m_bAudioSentKnown{false};
    std::atomic<int> m_nFrameRate{24};        // set by the open or the description
    bool m_bLocalSource = true;               // set before the threads start

    // Set by RenderThread: the picture trails the heard sound (a backlog).
    // VideoDecodeThread then cuts short groups and decodes in fast mode.
    std::atomic<bool> m_bVideoLate{false};
    // End-of-playback bookkeeping: the serial (plus one; 0 for none) whose
    // end each decoder has drained.
    std::atomic<uint64_t> m_nVideoDrained{0};
    std::atomic<uint64_t> m_nAudioDrained{0};
    std::atomic<int> m_nPresented{0};
    std::atomic<int> m_nDropped{0};
    std::atomic<int> m_nUnderruns{0};
};
