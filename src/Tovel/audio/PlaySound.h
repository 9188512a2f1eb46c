// CPlaySound: the player's audio output. Blocks of PCM sound are copied into
// a pending list by producers on any thread; one thread of its own, driven by
// thread messages, opens the SDL audio device, feeds it at most three buffers
// at a time and takes them back when the device has played them.
//
// Threads:
//  - StartPlayThread / StopPlayThread / the destructor: the owner's thread
//    (the main window's). They also bring SDL's audio subsystem up and down,
//    so they run where the other SDL start-up runs.
//  - SetFormat, SwitchFormat, AddBuffer, PlayData, GetPendingCount,
//    GetQueuedMs, IsPlaying, PostThreadMessage and the state getters: any thread.
//  - PlayStart, PlayStop, WriteNextBlock, OnWaveDone, EndPlayThread: the
//    output's own thread only (they are reached through thread messages).
//  - The SDL audio callback runs on SDL's audio thread: it only copies ready
//    bytes out of the buffers in the device under the buffer lock and reports
//    each finished buffer with MM_WOM_DONE; it never allocates, logs or sleeps.
//
// Locks: m_lock guards the buffer lists, the in-device count, the format and
// the last device fill; m_queueLock guards the message queue. No path holds
// both, and no SDL call is made while holding either (the SDL callback itself
// runs under SDL's device lock and takes m_lock inside it).
#pragma once

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace mavora {

// The PCM wave format record the output is opened with.
struct PcmFormat {
    uint16_t formatTag = 1; // 1 = PCM, the only tag used
    uint16_t channels = 1;
    uint32_t samplesPerSec = 8000;
    uint32_t avgBytesPerSec = 16000;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
    uint16_t extraSize = 0;
};

constexpr uint16_t kWaveFormatPcm = 1;

// Error codes logged by the output, numbered like the wave-out device's.
constexpr unsigned kSoundErrGeneric = 0x1;   // the device refused (see the SDL text)
constexpr unsigned kSoundErrBadFormat = 0x20; // a format the output cannot describe

// A block of sound on its way to the device. Lists link blocks through `next`,
// so moving a block between lists never allocates (the SDL callback moves them).
struct WaveBuffer {
    std::unique_ptr<uint8_t[]> data; // kWaveBlockAlloc bytes, owned
    uint32_t bufferLength = 0;       // bytes of sound in data
    uint32_t recordedLength = 0;     // as bufferLength (the device's header field)
    uint32_t consumed = 0;           // bytes already copied to the device
    uint32_t flags = 0;
    uint32_t loops = 0;
    uint64_t formatGen = 0; // format generation the sound was produced for
    WaveBuffer* next = nullptr;
};

// First-in first-out list of WaveBuffers, linked through WaveBuffer::next.
class WaveBufferList {
public:
    bool Empty() const { return m_pHead == nullptr; }
    int Size() const { return m_nSize; }
    WaveBuffer* Front() const { return m_pHead; }
    void PushBack(WaveBuffer* buffer);
    void PushFront(WaveBuffer* buffer);
    WaveBuffer* PopFront();
    // Moves every buffer of `other` to the end of this list.
    void Splice(WaveBufferList& other);

private:
    WaveBuffer* m_pHead = nullptr;
    WaveBuffer* m_pTail = nullptr;
    int m_nSize = 0;
};

} // namespace mavora

class CPlaySound {
public:
    // Thread messages of the output thread; the values are the system's own.
    // They live in the class so that they never clash with the window
    // layer's message names.
    static constexpr unsigned WM_USER = 0x0400;
    static constexpr unsigned WM_PLAY_START = WM_USER + 600;
    static constexpr unsigned WM_PLAY_STOP = WM_USER + 601;
    static constexpr unsigned WM_PLAY_NEXT = WM_USER + 602;
    static constexpr unsigned WM_PLAY_END = WM_USER + 603;
    // Holds (wParam 1) or releases (0) the sound; see Hold.
    static constexpr unsigned WM_PLAY_HOLD = WM_USER + 604;
    // Drops the sound made old by Flush; see Flush.
    static constexpr unsigned WM_PLAY_FLUSH = WM_USER + 605;
    static constexpr unsigned MM_WOM_DONE = 0x3BD; // the device's "buffer done"
    // WM_PLAY_START's parameter: 1 = a counted start, kWakeStart = a counted
    // start without the settling pause (a reopen after an idle close or a
    // hold, or the start of a new format).
    static constexpr uintptr_t kWakeStart = 2;
    // WM_PLAY_STOP's parameter for the stop on the way to a new format:
    // without the pause between reset and close.
    static constexpr uintptr_t kSwitchStop = 2;

    // The most bytes one buffer carries; bigger blocks are cut to it.
    static constexpr uint32_t kWaveBlockBytes = 10240;
    // Bytes allocated per buffer (a little headroom over kWaveBlockBytes).
    static constexpr uint32_t kWaveBlockAlloc = 11240;
    // Buffers made at construction, so that normal playback allocates nothing.
    static constexpr int kInitialBuffers = 22;
    // Longest pending list; a block beyond it is dropped.
    static constexpr int kMaxPending = 22;
    // WriteNextBlock feeds the device only while at most this many are in it,
    // so at most kMaxInDeviceCheck + 1 = 3 buffers are ever in the device.
    static constexpr int kMaxInDeviceCheck = 2;
    // Silent blocks queued when the device opens, so it starts on whole buffers.
    static constexpr int kPrimeBlocks = 2;
    static constexpr int kPrimeBytes = 1000;
    // Pause at the start of PlayStart (the device settles after a stop).
    static constexpr int kStartPauseMs = 200;
    // Pause between resetting and closing the device in PlayStop.
    static constexpr int kStopPauseMs = 500;
    // How long StopPlayThread waits for the thread before saying so and joining.
    static constexpr int kEndWaitMs = 500;
    // Device buffer: 20 ms of sound, fine-grained enough for picture pacing,
    // and a whole number of milliseconds at the common rates, so the
    // timer-paced headless drivers consume at the true rate.
    static constexpr int kDeviceBufferDivisor = 50;
    static constexpr int kMinDeviceFrames = 64;
    // Longest error text of the device that is logged.
    static constexpr size_t kMaxErrorText = 260;
    // A device that has played nothing but silence this long is closed, so
    // that no thread wakes while nothing plays (SDL's device thread runs on,
    // paused or not, while the device is open); the next block opens it again.
    static constexpr int kIdleCloseMs = 1000;

    CPlaySound();
    ~CPlaySound();
    CPlaySound(const CPlaySound&) = delete;
    CPlaySound& operator=(const CPlaySound&) = delete;

    // Starts the output thread (and SDL's audio subsystem); true when it runs.
    bool StartPlayThread();
    // Asks the thread to end (it stops the device first), waits up to
    // kEndWaitMs, then joins it in any case; the thread always ends.
    void StopPlayThread();
    bool IsThreadRunning() const;
    // Every message posted so far has been handled (for owners and tests that
    // must know the thread has caught up); true when the thread does not run.
    bool IsIdle() const;

    // Queues a thread message; false when the thread does not run.
    bool PostThreadMessage(unsigned message, uintptr_t wParam = 0);

    // Sets the wave format fields: tag PCM, block alignment and bytes per
    // second derived. Takes effect at the next device open.
    void SetFormat(int channels, int bitsPerSample, int samplesPerSec);
    mavora::PcmFormat GetFormat() const;

    // A new sound format for the next media (channels, rate, bytes per sample
    // 1 or 2): stops the device at once, even with sound still in it, sets the
    // format with bits = min(bytes * 8, 16) and starts the device again,
    // without the settling pauses (the new media's first picture waits for
    // its sound). Blocks added from this call on are kept and played in the
    // new format.
    void SwitchFormat(int channels, int samplesPerSec, int bytesPerSample);

    // Drops every block added so far, pending or in the device, and keeps
    // the blocks added from this call on (for a seek, or the stop of what
    // played). The device stays as it is; held, it stays held.
    void Flush();

    // Pause of what plays: held, the sound stops at once where it is and the
    // device is let go (so no thread of SDL's wakes while paused); what was
    // added and not yet heard is kept, and blocks added meanwhile are kept
    // too (up to kMaxPending). Released, the device opens again and the sound
    // goes on from where it stopped. The queued milliseconds stand while held.
    void Hold(bool held);
    bool IsHeld() const { return m_bHeld.load(); }

    // Copies min(size, kWaveBlockBytes) bytes into a buffer at the end of
    // the pending list. False (the block is dropped) when the output neither
    // plays nor is starting, when kMaxPending blocks wait, or on bad arguments.
    bool AddBuffer(const uint8_t* data, int size);

    // AddBuffer, then slows the caller by the length of the pending list:
    // 10 or more -> 10 ms, then 15 or more -> 50 ms more, then 20 or more ->
    // 100 ms more. This back-pressure keeps the decoder at playback speed.
    void PlayData(const uint8_t* data, int size);

    int GetPendingCount();

    // Milliseconds of sound added and not yet heard: the pending list, the
    // unplayed part of the buffers in the device and what the device's own
    // buffer still holds from the last fill.
    int GetQueuedMs();

    // The device is open (or only held) and the output not stopped.
    bool IsPlaying() const { return (m_bDeviceOpen.load() || m_bHeld.load()) && !m_bStopped.load(); }
    // The device was closed for want of sound (not stopped): the next block
    // opens it again.
    bool IsIdleClosed() const { return m_bIdleClosed.load(); }
    // A start request is queued or under way: sound added now will reach the
    // device once it has opened (unless the open fails).
    bool IsStarting() const { return m_nStartsPending.load() > 0; }
    bool IsDeviceOpen() const { return m_bDeviceOpen.load(); }
    bool IsStopped() const { return m_bStopped.load(); }
    int GetInDeviceCount();
    // The audio description SDL gave the open device (zeroed while closed).
    SDL_AudioSpec GetDeviceSpec();
    // Mute: silence reaches the device in place of the sound, which is still
    // consumed at its pace, so the clocks that follow it keep running.
    void SetMuted(bool muted) { m_bMuted = muted; }
    bool IsMuted() const { return m_bMuted.load(); }
    // Software gain in thousandths (0..1000, 1000 = unchanged), applied to
    // the samples on their way to the device; for machines without a mixer.
    void SetGain(int permille) { m_nGain = permille < 0 ? 0 : permille > 1000 ? 1000 : permille; }
    int GetGain() const { return m_nGain.load(); }
    // The log file is open (a "log" folder existed at construction).
    bool IsLogging() const { return m_pLogFile != nullptr; }

private:
    struct Message {
        unsigned message;
        uintptr_t wParam;
    };

    // Thread body: the message loop.
    void Run();
    // Handlers, output thread only.
    // `wake`: a reopen after an idle close, without the settling pause.
    void PlayStart(bool counted, bool wake = false);
    // `settle`: the pause between reset and close.
    int PlayStop(bool settle = true);
    void OnHold(bool held);
    void OnFlush();
    void WriteNextBlock();
    void OnWaveDone();
    void EndPlayThread();

    // Stops the device (no more callbacks) and takes back every buffer it
    // held; pending sound of an older format is dropped. Output thread only.
    void ResetDevice();
    // Closes a reset device. Output thread only.
    void CloseDevice();
    // Takes every buffer back from a paused (or closed) device and drops the
    // pending sound of an older generation. Output thread only.
    void TakeBackAndDropOld();
    // Stops the device and puts the sound it had not played yet back at the
    // front of the pending list, in order. Output thread only.
    void ParkDevice();
    // Closes the device when it still has nothing to play. Output thread only.
    void CloseIdleDevice();
    // Queues the start that reopens an idle-closed device (once).
    void WakeIdleDevice();
    // Sleeps ms milliseconds on the output thread; cut short when the thread
    // is asked to end. Output thread only.
    void PauseMs(int ms);
    // The handler of the message taken last has returned.
    void EndHandling();
    // The owner asked the thread to end (a start then opens nothing).
    bool QuitRequested();

    mavora::WaveBuffer* CreateWaveHeader();
    void Log(const char* text);
    void LogError(const char* where, unsigned code);

    static void SDLCALL AudioCallback(void* userdata, Uint8* stream, int len);
    void FillDevice(Uint8* stream, int len);

    // Buffer state, guarded by m_lock.
    mutable mavora::Mutex m_lock;
    mavora::PcmFormat m_format;          // the format of the next open
    uint64_t m_nFormatGen = 1;           // bumped by every SetFormat
    uint64_t m_nDeviceGen = 0;           // generation the open device plays
    uint32_t m_nDeviceBytesPerSec = 0;   // of the open device, 0 when closed
    mavora::WaveBufferList m_pending;    // waiting to be written to the device
    mavora::WaveBufferList m_free;       // ready for reuse
    mavora::WaveBufferList m_inDevice;   // written, being played (at most 3)
    mavora::WaveBufferList m_returned;   // played, MM_WOM_DONE not yet handled
    int m_nInDevice = 0;                 // written and not yet returned
    uint32_t m_nPendingBytes = 0;        // sum of the pending lengths not yet consumed
    uint32_t m_nLastFillBytes = 0;       // sound (not silence) of the last device fill
    int64_t m_llLastFillMicros = 0;      // when that fill happened
    int64_t m_llSilentSinceMicros = -1;  // since when the fills found nothing to play
    SDL_AudioSpec m_deviceSpec{};        // what SDL gave the open device, zeroed when closed
    std::vector<std::unique_ptr<mavora::WaveBuffer>> m_allBuffers; // owner of every buffer

    // Flags read without a lock; written by the output thread (m_bStopped
    // also at construction).
    std::atomic<bool> m_bDeviceOpen{false};
    std::atomic<bool> m_bStopped{true};
    // Start requests posted by SwitchFormat and not yet handled: blocks are
    // accepted while one is on its way.
    std::atomic<int> m_nStartsPending{0};
    // Closed by CloseIdleDevice and not yet asked to reopen.
    std::atomic<bool> m_bIdleClosed{false};
    // Held by Hold(true); set and cleared by the output thread.
    std::atomic<bool> m_bHeld{false};
    // Output thread only: the device is to open again when the hold ends.
    bool m_bOpenOnRelease = false;
    // Set by the owner, read by the SDL callback.
    std::atomic<bool> m_bMuted{false};
    std::atomic<int> m_nGain{1000};

    // Output thread only.
    SDL_AudioDeviceID m_nDeviceId = 0;

    // Message queue, guarded by m_queueLock. MM_WOM_DONE from the SDL
    // callback is a counter, so posting it never allocates.
    mutable std::mutex m_queueLock;
    std::condition_variable m_queueCond;
    std::deque<Message> m_messages;
    int m_nDoneMessages = 0;
    bool m_bIdleRequest = false;   // the SDL callback found the device idle
    bool m_bHandling = false;      // a message taken from the queue is being handled
    bool m_bThreadRunning = false; // set by StartPlayThread, cleared by the thread at its end
    bool m_bQuit = false;          // the thread is asked to end: pauses end early

    // Owner's thread only.
    std::thread m_thread;
    bool m_bAudioInit = false; // SDL's audio subsystem was brought up by StartPlayThread

    // Immutable after construction (FILE* writes are locked by the C library).
    FILE* m_pLogFile = nullptr;
};
