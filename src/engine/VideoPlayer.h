// VideoPlayer: the playback engine. It owns the media source (a VideoDemuxer
// for a local file; the remote source is added beside it), the audio and
// video packet queues, the frame queue, the two decoders and four threads:
//   ReadThread         fills the packet queues from the source;
//   VideoDecodeThread  turns video packets into VideoFrames;
//   AudioDecodeThread  turns audio packets into sound for PlayAudioData;
//   RenderThread       converts frames to BGR24, hands them to DisplayFrame
//                      and paces them.
//
// Threads: OpenLocal, Play, Pause, Seek, Close, GetPlayTime and GetDuration
// are called from one controlling thread (the window's); Close joins the four
// threads and must never be called from one of them. m_lock guards the three
// queues and the seek serial and is held only for queue work (never across
// decoding, reading, output calls or sleeps). Flags and clocks are atomics
// written by one side and polled by the others.
//
// Pacing: pictures follow the heard sound (the audio clock minus what the
// output has queued and not yet played) while the output plays this media's
// sound; otherwise they keep their own speed on the wall clock.
#pragma once

#include "engine/AudioConverter.h"
#include "engine/PlaybackRules.h"
#include "engine/VideoDemuxer.h"
#include "engine/VideoFrame.h"
#include "platform/Mutex.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
}

class VideoPlayer {
public:
    VideoPlayer();
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    // Closes what plays and opens a local file; the threads start even when
    // the file cannot be opened (they find the end of input at once).
    // 0; -1 for a null path or the path stored by the last open.
    int OpenLocal(const char* path);
    void Play() { m_bPaused = false; }
    void Pause() { m_bPaused = true; }
    // Repositions the source, empties the queues and plays. 0.
    int Seek(int seconds);
    // Stops and joins the threads, empties the queues, closes the decoders. 0.
    int Close();
    // The audio clock in whole seconds (0 for media without sound).
    int GetPlayTime() const { return static_cast<int>(m_dAudioClock.load()); }
    int GetDuration() const { return m_nDuration; }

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

private:
    // Thread bodies.
    void ReadThread();
    void VideoDecodeThread();
    void AudioDecodeThread();
    void RenderThread();

    // ReadThread's step for a source other than the local demuxer (the
    // remote mode fills this in); today it only waits.
    void ReadRemoteStep();
    void StartThreads();
    // Opens the decoder of a context; false (and the trace) when it cannot.
    static bool OpenDecoder(AVCodecContext* context);
    void ReleaseQueues();
    void ClearQueuesLocked(); // the caller holds m_lock

    // Video decoding (VideoDecodeThread only).
    int DecodeOneVideoFram(AVPacket* packet, uint32_t serial);
    // Queues every picture the decoder has ready; the first carries `repeat`.
    int ReceivePictures(const AVPacket* packet, uint32_t serial, int repeat);
    bool UpdateFrameInterval();
    void DrainVideoDecoder(uint32_t serial);
    // Audio decoding (AudioDecodeThread only).
    int DecodeAudioPacket(AVPacket* packet, uint32_t serial);
    void ReceiveSound(const AVPacket* packet, uint32_t serial);
    // The heard sound clock in seconds, or false when pictures should not
    // follow the sound now.
    bool HeardAudioClock(double& clock);

    // Decoding counters and the interval estimate: VideoDecodeThread writes,
    // RenderThread reads.
    std::atomic<int> m_nFrameInterval{0};     // ms
    std::atomic<bool> m_bIntervalSettled{false};
    int m_nNoPictureRun = 0;                  // VideoDecodeThread only
    int m_nTotalFram = 0;                     // VideoDecodeThread only
    int m_nTotalNoPicture = 0;                // VideoDecodeThread only

    std::atomic<bool> m_bPaused{true};
    std::atomic<bool> m_bDescribed{false};    // remote mode: description received
    std::atomic<bool> m_bEndOfInput{false};   // written under m_lock, read anywhere

    // Thread handles: started by StartThreads, joined by Close (controlling thread).
    std::thread m_readThread;
    std::thread m_videoThread;
    std::thread m_audioThread;
    std::thread m_renderThread;

    std::string m_strPath;                    // controlling thread only
    mavora::Mutex m_lock;                     // guards the three queues and m_nSerial
    std::unique_ptr<VideoDemuxer> m_pDemuxer; // made by the first OpenLocal; kept

    std::list<AVPacket*> m_audioPackets;      // owned; under m_lock
    std::list<AVPacket*> m_videoPackets;      // owned; under m_lock
    std::list<std::unique_ptr<VideoFrame>> m_frames; // under m_lock
    uint32_t m_nSerial = 0;                   // under m_lock: bumped by Seek; stale work is dropped
    std::atomic<uint32_t> m_nSeenSerial{0};   // copy of m_nSerial readable without the lock

    std::atomic<bool> m_bStop{false};

    // Decoders: set by the open on the controlling thread before the threads
    // start, cleared by Close after they are joined. Local contexts are the
    // demuxer's (borrowed).
    AVCodecContext* m_pAudioContext = nullptr;
    AVCodecContext* m_pVideoContext = nullptr;
    bool m_bAudioOpen = false;
    bool m_bVideoOpen = false;
    AVFrame* m_pPicture = nullptr;            // VideoDecodeThread's decoder output; owned
    AVFrame* m_pSound = nullptr;              // AudioDecodeThread's decoder output; owned
    AudioConverter m_converter;               // AudioDecodeThread only

    std::atomic<int> m_nDuration{0};
    double m_dVideoTimeBase = 0.001;          // set before the threads start
    double m_dAudioTimeBase = 0.001;          // set before the threads start
    std::atomic<double> m_dVideoClock{0};     // RenderThread writes
    std::atomic<double> m_dAudioClock{0};     // AudioDecodeThread writes: timestamp of the sound decoded
    // End of the sound handed to the output (seconds) and whether it is known
    // since the last open or seek: AudioDecodeThread writes, RenderThread reads.
    std::atomic<double> m_dAudioSentEnd{0};
    std::atomic<bool> m_bAudioSentKnown{false};
    int m_nFrameRate = 24;                    // set before the threads start
    bool m_bLocalSource = true;               // set before the threads start

    // Set by RenderThread: the picture trails the heard sound (a backlog).
    // VideoDecodeThread then cuts short groups and decodes in fast mode.
    std::atomic<bool> m_bVideoLate{false};
    // End-of-playback bookkeeping, per thread.
    std::atomic<bool> m_bVideoDrained{false};
    std::atomic<bool> m_bAudioDrained{false};
    std::atomic<bool> m_bRenderIdle{true};
    std::atomic<int> m_nPresented{0};
    std::atomic<int> m_nDropped{0};
};
