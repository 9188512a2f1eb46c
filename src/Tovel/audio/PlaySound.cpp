#include "Tovel/audio/PlaySound.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/Clock.h"
#include "platform/Trace.h"

namespace mavora {

void WaveBufferList::PushBack(WaveBuffer* buffer)
{
    buffer->next = nullptr;
    if (m_pTail)
        m_pTail->next = buffer;
    else
        m_pHead = buffer;
    m_pTail = buffer;
    ++m_nSize;
}

void WaveBufferList::PushFront(WaveBuffer* buffer)
{
    buffer->next = m_pHead;
    m_pHead = buffer;
    if (!m_pTail)
        m_pTail = buffer;
    ++m_nSize;
}

WaveBuffer* WaveBufferList::PopFront()
{
    WaveBuffer* buffer = m_pHead;
    if (!buffer)
        return nullptr;
    m_pHead = buffer->next;
    if (!m_pHead)
        m_pTail = nullptr;
    buffer->next = nullptr;
    --m_nSize;
    return buffer;
}

void WaveBufferList::Splice(WaveBufferList& other)
{
    if (other.Empty())
        return;
    if (m_pTail)
        m_pTail->next = other.m_pHead;
    else
        m_pHead = other.m_pHead;
    m_pTail = other.m_pTail;
    m_nSize += other.m_nSize;
    other.m_pHead = other.m_pTail = nullptr;
    other.m_nSize = 0;
}

} // namespace mavora

namespace {

using mavora::MutexLock;
using mavora::WaveBuffer;
using mavora::WaveBufferList;

// The log file lives in a "log" folder of the current folder; without that
// folder there is no log.
constexpr const char* kLogPath = "log/playsound.log";

// The producer throttle: pending-list length -> extra sleep, applied in turn.
struct ThrottleStep {
    int pending;
    int sleepMs;
};
constexpr ThrottleStep kThrottle[] = {{10, 10}, {15, 50}, {20, 100}};

// Formats the output can describe to the device.
constexpr int kMaxChannels = 8;        // what SDL can open
constexpr int kMaxSamplesPerSec = 768000; // far above any real sound card

} // namespace

CPlaySound::CPlaySound()
{
    m_pLogFile = std::fopen(kLogPath, "w");
    m_allBuffers.reserve(kInitialBuffers + kMaxInDeviceCheck + kPrimeBlocks + 2);
    MutexLock lock(m_lock);
    for (int i = 0; i < kInitialBuffers; ++i) {
        WaveBuffer* buffer = CreateWaveHeader();
        if (buffer)
            m_free.PushBack(buffer);
    }
}

CPlaySound::~CPlaySound()
{
    StopPlayThread();
    if (m_pLogFile)
        std::fclose(m_pLogFile);
}

// Caller holds m_lock (or is the constructor).
WaveBuffer* CPlaySound::CreateWaveHeader()
{
    MAVORA_TRACE("CreateWaveHeader\r\n");
    std::unique_ptr<WaveBuffer> buffer(new (std::nothrow) WaveBuffer);
    if (!buffer)
        return nullptr;
    buffer->data.reset(new (std::nothrow) uint8_t[kWaveBlockAlloc]());
    if (!buffer->data)
        return nullptr;
    buffer->bufferLength = kWaveBlockBytes;
    buffer->recordedLength = kWaveBlockBytes;
    m_allBuffers.push_back(std::move(buffer));
    return m_allBuffers.back().get();
}

// ---- thread ----------------------------------------------------------------

bool CPlaySound::StartPlayThread()
{
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        if (m_bThreadRunning)
            return true;
    }
    if (m_thread.joinable())
        m_thread.join();
    if (!m_bAudioInit) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
            m_bAudioInit = true;
        else
            MAVORA_TRACE("audio output: no sound driver: %s\r\n", SDL_GetError());
    }
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        m_bThreadRunning = true;
        m_bQuit = false;
        m_messages.clear();
        m_nDoneMessages = 0;
        m_bIdleRequest = false;
    }
    try {
        m_thread = std::thread(&CPlaySound::Run, this);
    } catch (const std::system_error& e) {
        MAVORA_TRACE("audio output: thread not started: %s\r\n", e.what());
        std::lock_guard<std::mutex> q(m_queueLock);
        m_bThreadRunning = false;
        return false;
    }
    return true;
}

void CPlaySound::StopPlayThread()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> q(m_queueLock);
            m_bQuit = true;
            if (m_bThreadRunning)
                m_messages.push_back({WM_PLAY_END, 0});
        }
        m_queueCond.notify_all();
        bool ended;
        {
            std::unique_lock<std::mutex> q(m_queueLock);
            ended = m_queueCond.wait_for(q, std::chrono::milliseconds(kEndWaitMs),
                                         [this] { return !m_bThreadRunning; });
        }
        if (!ended)
            MAVORA_TRACE("audio output: thread busy after %d ms, waiting for it\r\n", kEndWaitMs);
        m_thread.join();
    }
    if (m_bAudioInit) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_bAudioInit = false;
    }
}

bool CPlaySound::IsThreadRunning() const
{
    std::lock_guard<std::mutex> q(m_queueLock);
    return m_bThreadRunning;
}

bool CPlaySound::PostThreadMessage(unsigned message, uintptr_t wParam)
{
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        if (!m_bThreadRunning)
            return false;
        m_messages.push_back({message, wParam});
    }
    m_queueCond.notify_all();
    return true;
}

void CPlaySound::Run()
{
    for (;;) {
        Message msg{0, 0};
        bool done = false;
        bool idle = false;
        {
            std::unique_lock<std::mutex> q(m_queueLock);
            m_queueCond.wait(q, [this] { return m_nDoneMessages > 0 || m_bIdleRequest || !m_messages.empty(); });
            m_bHandling = true;
            if (m_bIdleRequest) {
                m_bIdleRequest = false;
                idle = true;
            } else if (m_nDoneMessages > 0) {
                --m_nDoneMessages;
                done = true;
            } else {
                msg = m_messages.front();
                m_messages.pop_front();
            }
        }
        if (done || idle) {
            if (done)
                OnWaveDone();
            else
                CloseIdleDevice();
            EndHandling();
            continue;
        }
        switch (msg.message) {
        case WM_PLAY_START:
            PlayStart(msg.wParam != 0, msg.wParam == kWakeStart);
            break;
        case WM_PLAY_STOP:
            PlayStop(msg.wParam != kSwitchStop);
            break;
        case WM_PLAY_HOLD:
            OnHold(msg.wParam != 0);
            break;
        case WM_PLAY_FLUSH:
            OnFlush();
            break;
        case WM_PLAY_NEXT:
            WriteNextBlock();
            break;
        case MM_WOM_DONE:
            OnWaveDone();
            break;
        case WM_PLAY_END:
            EndPlayThread();
            break;
        default:
            break;
        }
        if (msg.message == WM_PLAY_END)
            break;
        EndHandling();
    }
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        m_bThreadRunning = false;
        m_bHandling = false;
        m_messages.clear();
        m_nDoneMessages = 0;
        m_bIdleRequest = false;
        // Start requests still queued die with the thread; nothing accepts
        // blocks on their account any more.
        m_nStartsPending = 0;
    }
    // SDL keeps per-thread data (its error text) for threads it did not make.
    SDL_TLSCleanup();
    m_queueCond.notify_all();
}

void CPlaySound::EndHandling()
{
    std::lock_guard<std::mutex> q(m_queueLock);
    m_bHandling = false;
}

bool CPlaySound::IsIdle() const
{
    std::lock_guard<std::mutex> q(m_queueLock);
    return !m_bThreadRunning || (!m_bHandling && m_nDoneMessages == 0 && !m_bIdleRequest && m_messages.empty());
}

bool CPlaySound::QuitRequested()
{
    std::lock_guard<std::mutex> q(m_queueLock);
    return m_bQuit;
}

void CPlaySound::PauseMs(int ms)
{
    std::unique_lock<std::mutex> q(m_queueLock);
    m_queueCond.wait_for(q, std::chrono::milliseconds(std::max(ms, 1)), [this] { return m_bQuit; });
}

// ---- format ----------------------------------------------------------------

void CPlaySound::SetFormat(int channels, int bitsPerSample, int samplesPerSec)
{
    channels = std::clamp(channels, 0, 0xFFFF);
    bitsPerSample = std::clamp(bitsPerSample, 0, 0xFFFF);
    samplesPerSec = std::max(samplesPerSec, 0);
    MutexLock lock(m_lock);
    m_format.formatTag = mavora::kWaveFormatPcm;
    m_format.channels = static_cast<uint16_t>(channels);
    m_format.samplesPerSec = static_cast<uint32_t>(samplesPerSec);
    m_format.bitsPerSample = static_cast<uint16_t>(bitsPerSample);
    m_format.blockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
    m_format.avgBytesPerSec = m_format.samplesPerSec * m_format.blockAlign;
    m_format.extraSize = 0;
    ++m_nFormatGen;
}

mavora::PcmFormat CPlaySound::GetFormat() const
{
    MutexLock lock(m_lock);
    return m_format;
}

void CPlaySound::SwitchFormat(int channels, int samplesPerSec, int bytesPerSample)
{
    // The format (and with it the generation that tells old sound from new)
    // is set before the stop is queued, so the stop already knows which
    // waiting blocks belong to the old format. Only PlayStart reads the
    // format fields, so the device sees no difference.
    SetFormat(channels, std::min(bytesPerSample * 8, 16), samplesPerSec);
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        if (!m_bThreadRunning)
            return;
        // SDL closes and opens a device synchronously: nothing needs to
        // settle in between, and the new media's first picture waits for
        // this start.
        m_messages.push_back({WM_PLAY_STOP, kSwitchStop});
        // Counted before it is queued, so that blocks of the new media are
        // accepted from this moment on.
        ++m_nStartsPending;
        m_messages.push_back({WM_PLAY_START, kWakeStart});
    }
    m_queueCond.notify_all();
}

void CPlaySound::Flush()
{
    // A new generation of the same format tells the blocks to drop from the
    // ones added after this call, which the device plays on.
    {
        MutexLock lock(m_lock);
        ++m_nFormatGen;
    }
    PostThreadMessage(WM_PLAY_FLUSH);
}

void CPlaySound::Hold(bool held)
{
    PostThreadMessage(WM_PLAY_HOLD, held ? 1 : 0);
}

// ---- producers -------------------------------------------------------------

bool CPlaySound::AddBuffer(const uint8_t* data, int size)
{
    if (!data || size <= 0)
        return false;
    bool starting = m_nStartsPending.load() > 0;
    const bool idleClosed = m_bIdleClosed.load();
    const bool held = m_bHeld.load();
    if (!starting && !idleClosed && !IsPlaying())
        return false;
    bool postNext;
    {
        MutexLock lock(m_lock);
        if (m_pending.Size() >= kMaxPending)
            return false;
        WaveBuffer* buffer = m_free.PopFront();
        if (!buffer)
            buffer = CreateWaveHeader();
        if (!buffer)
            return false;
        uint32_t n = std::min(static_cast<uint32_t>(size), kWaveBlockBytes);
        std::memcpy(buffer->data.get(), data, n);
        buffer->bufferLength = n;
        buffer->recordedLength = n;
        buffer->flags = 0;
        buffer->loops = 0;
        buffer->consumed = 0;
        buffer->formatGen = m_nFormatGen;
        m_pending.PushBack(buffer);
        m_nPendingBytes += n;
        postNext = m_nInDevice < kMaxInDeviceCheck;
    }
    if (held)
        return true; // kept for the release
    if (idleClosed)
        WakeIdleDevice();
    else if (postNext)
        PostThreadMessage(WM_PLAY_NEXT);
    return true;
}

void CPlaySound::PlayData(const uint8_t* data, int size)
{
    AddBuffer(data, size);
    for (const ThrottleStep& step : kThrottle) {
        if (GetPendingCount() < step.pending)
            break;
        mavora::SleepMs(step.sleepMs);
    }
}

int CPlaySound::GetPendingCount()
{
    MutexLock lock(m_lock);
    return m_pending.Size();
}

int CPlaySound::GetInDeviceCount()
{
    MutexLock lock(m_lock);
    return m_nInDevice;
}

SDL_AudioSpec CPlaySound::GetDeviceSpec()
{
    MutexLock lock(m_lock);
    return m_deviceSpec;
}

int CPlaySound::GetQueuedMs()
{
    int64_t now = mavora::GetMonotonicMicros();
    MutexLock lock(m_lock);
    uint64_t rate = m_nDeviceBytesPerSec ? m_nDeviceBytesPerSec : m_format.avgBytesPerSec;
    if (rate == 0)
        return 0;
    // Only sound of the current format counts: what a switch or a flush
    // has made old is on its way out, and the clock of the new sound must
    // not wait for it.
    uint64_t bytes = 0;
    for (WaveBufferList* list : {&m_pending, &m_inDevice})
        for (WaveBuffer* b = list->Front(); b; b = b->next)
            if (b->formatGen == m_nFormatGen)
                bytes += b->bufferLength - b->consumed;
    if (m_nLastFillBytes > 0 && m_bDeviceOpen.load() && m_nDeviceGen == m_nFormatGen) {
        // The device's own buffer drains at the real rate from the fill on.
        int64_t elapsed = std::max<int64_t>(now - m_llLastFillMicros, 0);
        uint64_t played = static_cast<uint64_t>(elapsed) * rate / 1000000;
        if (played < m_nLastFillBytes)
            bytes += m_nLastFillBytes - played;
    }
    return static_cast<int>(std::min<uint64_t>(bytes * 1000 / rate, INT32_MAX));
}

// ---- output thread handlers ------------------------------------------------

void CPlaySound::PlayStart(bool counted, bool wake)
{
    m_bStopped = false;
    if (!wake)
        PauseMs(kStartPauseMs);
    if (m_bHeld.load() && !m_bDeviceOpen.load()) {
        // Opens with the release; what is added meanwhile is kept.
        m_bOpenOnRelease = true;
        if (counted)
            --m_nStartsPending;
        return;
    }
    if (m_bDeviceOpen.load() || QuitRequested()) {
        if (counted)
            --m_nStartsPending;
        return;
    }

    mavora::PcmFormat format;
    uint64_t gen;
    {
        MutexLock lock(m_lock);
        format = m_format;
        gen = m_nFormatGen;
        m_nInDevice = 0;
    }
    Log("\n Starting playing");

    SDL_AudioDeviceID id = 0;
    SDL_AudioSpec have{};
    unsigned code = mavora::kSoundErrGeneric;
    bool describable = format.channels >= 1 && format.channels <= kMaxChannels &&
                       (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
                       format.samplesPerSec >= 1 && format.samplesPerSec <= kMaxSamplesPerSec;
    if (!describable) {
        code = mavora::kSoundErrBadFormat;
        SDL_SetError("unsupported format: %u channels, %u Hz, %u bits", format.channels,
                     format.samplesPerSec, format.bitsPerSample);
    } else {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format.samplesPerSec);
        want.format = format.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = static_cast<Uint16>(
            std::clamp<uint32_t>(format.samplesPerSec / kDeviceBufferDivisor, kMinDeviceFrames, 0x8000));
        want.callback = &CPlaySound::AudioCallback;
        want.userdata = this;
        // No changes allowed: SDL converts when the hardware wants another format,
        // so the callback always writes the format of the blocks.
        id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }

    if (id == 0) {
        LogError("PlayStart", code);
        // Nothing will play what waits; let producers run free again.
        MutexLock lock(m_lock);
        m_free.Splice(m_pending);
        m_nPendingBytes = 0;
    } else {
        MutexLock lock(m_lock);
        m_nDeviceGen = gen;
        m_nDeviceBytesPerSec = format.avgBytesPerSec;
        m_deviceSpec = have;
        m_nLastFillBytes = 0;
        m_llSilentSinceMicros = -1;
        // Blocks made for an older format can no longer be played.
        WaveBufferList keep;
        while (WaveBuffer* b = m_pending.PopFront()) {
            if (b->formatGen < gen) {
                m_nPendingBytes -= b->bufferLength - b->consumed;
                m_free.PushBack(b);
            } else {
                keep.PushBack(b);
            }
        }
        m_pending.Splice(keep);
        // Prime with silence ahead of any sound already waiting.
        for (int i = 0; i < kPrimeBlocks; ++i) {
            WaveBuffer* b = m_free.PopFront();
            if (!b)
                b = CreateWaveHeader();
            if (!b)
                break;
            std::memset(b->data.get(), have.silence, kPrimeBytes);
            b->bufferLength = b->recordedLength = kPrimeBytes;
            b->flags = b->loops = b->consumed = 0;
            b->formatGen = gen;
            m_pending.PushFront(b);
            m_nPendingBytes += kPrimeBytes;
        }
    }

    if (id != 0) {
        m_nDeviceId = id;
        m_bDeviceOpen = true;
        SDL_PauseAudioDevice(id, 0);
    }
    if (counted)
        --m_nStartsPending;
    if (id != 0) {
        for (int i = 0; i < kPrimeBlocks; ++i)
            PostThreadMessage(WM_PLAY_NEXT);
    }
}

void CPlaySound::ResetDevice()
{
    if (m_nDeviceId == 0)
        return;
    // Paused, SDL calls the callback no more: every buffer can be taken back.
    SDL_PauseAudioDevice(m_nDeviceId, 1);
    TakeBackAndDropOld();
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        m_bIdleRequest = false;
    }
    m_bDeviceOpen = false;
}

void CPlaySound::TakeBackAndDropOld()
{
    {
        MutexLock lock(m_lock);
        m_free.Splice(m_inDevice);
        m_free.Splice(m_returned);
        m_nInDevice = 0;
        m_nLastFillBytes = 0;
        // Sound made for an older format (or before a flush) is not played.
        WaveBufferList keep;
        while (WaveBuffer* b = m_pending.PopFront()) {
            if (b->formatGen != m_nFormatGen) {
                m_nPendingBytes -= b->bufferLength - b->consumed;
                m_free.PushBack(b);
            } else {
                keep.PushBack(b);
            }
        }
        m_pending.Splice(keep);
    }
    std::lock_guard<std::mutex> q(m_queueLock);
    m_nDoneMessages = 0; // their buffers are back in the free list
}

void CPlaySound::CloseDevice()
{
    if (m_nDeviceId == 0)
        return;
    SDL_CloseAudioDevice(m_nDeviceId);
    m_nDeviceId = 0;
    MutexLock lock(m_lock);
    m_deviceSpec = SDL_AudioSpec{};
    m_nDeviceBytesPerSec = 0;
}

int CPlaySound::PlayStop(bool settle)
{
    m_bIdleClosed = false; // a stop ends the idle state; a start follows
    m_bOpenOnRelease = false;
    if (m_bStopped.load())
        return 1;
    m_bStopped = true;
    if (!m_bDeviceOpen.load()) {
        MutexLock lock(m_lock);
        m_nInDevice = 0;
        return 0;
    }
    // Sound still in the device does not hold the stop back: the device is
    // reset at once, so that a new format reaches it with the next start.
    MAVORA_TRACE("Stopped  playing \r\n");
    Log("\n Stopped  playing");
    ResetDevice();
    if (settle)
        PauseMs(kStopPauseMs);
    CloseDevice();
    return 0;
}

void CPlaySound::ParkDevice()
{
    // Paused, SDL calls the callback no more: what the device holds is
    // either played (returned) or still to play, from its consumed mark on.
    // The unplayed buffers go back to the front of the pending list, in
    // order; the reset then takes back the played ones.
    SDL_PauseAudioDevice(m_nDeviceId, 1);
    {
        MutexLock lock(m_lock);
        WaveBufferList back;
        while (WaveBuffer* b = m_inDevice.PopFront()) {
            m_nPendingBytes += b->bufferLength - b->consumed;
            back.PushBack(b);
        }
        back.Splice(m_pending);
        m_pending.Splice(back);
        m_llSilentSinceMicros = -1;
    }
    ResetDevice();
    CloseDevice();
}

void CPlaySound::OnFlush()
{
    const bool open = m_bDeviceOpen.load() && m_nDeviceId != 0;
    if (open)
        SDL_PauseAudioDevice(m_nDeviceId, 1); // no callback while the lists change
    TakeBackAndDropOld();
    if (open) {
        {
            // The format is the device's own: what follows plays on it.
            MutexLock lock(m_lock);
            m_nDeviceGen = m_nFormatGen;
        }
        SDL_PauseAudioDevice(m_nDeviceId, 0);
        for (int i = 0; i <= kMaxInDeviceCheck; ++i)
            PostThreadMessage(WM_PLAY_NEXT);
    }
}

void CPlaySound::OnHold(bool held)
{
    if (held == m_bHeld.load())
        return;
    if (held) {
        m_bOpenOnRelease = m_bDeviceOpen.load() && !m_bStopped.load();
        m_bHeld = true;
        if (m_bOpenOnRelease) {
            Log("\n Held");
            ParkDevice();
        }
        return;
    }
    m_bHeld = false;
    bool waiting;
    {
        MutexLock lock(m_lock);
        waiting = !m_pending.Empty();
    }
    const bool reopen = m_bOpenOnRelease && !m_bStopped.load();
    m_bOpenOnRelease = false;
    if (reopen && !waiting) {
        // Nothing to play (a flush emptied it): idle-closed, so that the
        // next block opens the device.
        m_bIdleClosed = true;
    } else if (reopen) {
        Log("\n Released");
        PlayStart(false, true);
        return;
    }
    // Sound added to an idle-closed output while held opens it now.
    if (waiting && m_bIdleClosed.load())
        WakeIdleDevice();
}

void CPlaySound::CloseIdleDevice()
{
    if (!m_bDeviceOpen.load() || m_bStopped.load())
        return;
    {
        MutexLock lock(m_lock);
        if (!m_pending.Empty() || !m_inDevice.Empty() || !m_returned.Empty()) {
            m_llSilentSinceMicros = -1;
            return;
        }
    }
    Log("\n Idle: device closed");
    m_bIdleClosed = true;
    ResetDevice();
    CloseDevice();
    // A block added while the device was being closed reopens it at once.
    bool waiting;
    {
        MutexLock lock(m_lock);
        waiting = !m_pending.Empty();
    }
    if (waiting)
        WakeIdleDevice();
}

void CPlaySound::WakeIdleDevice()
{
    if (!m_bIdleClosed.exchange(false))
        return;
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        if (!m_bThreadRunning)
            return;
        ++m_nStartsPending;
        m_messages.push_back({WM_PLAY_START, kWakeStart});
    }
    m_queueCond.notify_all();
}

void CPlaySound::WriteNextBlock()
{
    PauseMs(1);
    MutexLock lock(m_lock);
    if (m_nInDevice > kMaxInDeviceCheck || m_pending.Empty() || !m_bDeviceOpen.load())
        return;
    WaveBuffer* buffer = m_pending.Front();
    // Sound for a format the device is not open with waits for its restart.
    if (buffer->formatGen != m_nDeviceGen)
        return;
    m_pending.PopFront();
    // A buffer parked by a hold goes on from where it stopped.
    m_nPendingBytes -= buffer->bufferLength - buffer->consumed;
    m_inDevice.PushBack(buffer);
    ++m_nInDevice;
}

void CPlaySound::OnWaveDone()
{
    bool returned = false;
    {
        MutexLock lock(m_lock);
        if (WaveBuffer* buffer = m_returned.PopFront()) {
            --m_nInDevice;
            buffer->flags = 0;
            m_free.PushBack(buffer);
            returned = true;
        }
    }
    if (returned)
        PostThreadMessage(WM_PLAY_NEXT);
    if (m_bStopped.load())
        PlayStop();
}

void CPlaySound::EndPlayThread()
{
    if (m_bDeviceOpen.load()) {
        PlayStop();
        Log("\nEnding the play device");
    }
    // The thread ends in every case; a device still open is closed here.
    m_bHeld = false;
    m_bOpenOnRelease = false;
    ResetDevice();
    CloseDevice();
    MutexLock lock(m_lock);
    m_free.Splice(m_pending);
    m_nPendingBytes = 0;
}

// ---- SDL audio thread --------------------------------------------------------

void SDLCALL CPlaySound::AudioCallback(void* userdata, Uint8* stream, int len)
{
    static_cast<CPlaySound*>(userdata)->FillDevice(stream, len);
}

namespace {

// Scales the samples of `bytes` bytes of sound by permille / 1000 in place
// (signed 16-bit in the machine's order, or unsigned 8-bit around 128).
void ScaleSamples(Uint8* stream, uint32_t bytes, SDL_AudioFormat format, int permille)
{
    if (format == AUDIO_S16SYS) {
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            int16_t v;
            std::memcpy(&v, stream + i, 2);
            v = int16_t(int32_t(v) * permille / 1000);
            std::memcpy(stream + i, &v, 2);
        }
    } else if (format == AUDIO_U8) {
        for (uint32_t i = 0; i < bytes; ++i)
            stream[i] = Uint8(128 + (int(stream[i]) - 128) * permille / 1000);
    }
}

} // namespace

void CPlaySound::FillDevice(Uint8* stream, int len)
{
    uint32_t want = len > 0 ? static_cast<uint32_t>(len) : 0;
    uint32_t filled = 0;
    int finished = 0;
    bool idle = false;
    Uint8 silence;
    SDL_AudioFormat format;
    {
        MutexLock lock(m_lock);
        while (filled < want) {
            WaveBuffer* buffer = m_inDevice.Front();
            if (!buffer)
                break;
            uint32_t n = std::min(want - filled, buffer->bufferLength - buffer->consumed);
            std::memcpy(stream + filled, buffer->data.get() + buffer->consumed, n);
            filled += n;
            buffer->consumed += n;
            if (buffer->consumed >= buffer->bufferLength) {
                m_inDevice.PopFront();
                m_returned.PushBack(buffer);
                ++finished;
            }
        }
        m_nLastFillBytes = filled;
        m_llLastFillMicros = mavora::GetMonotonicMicros();
        silence = m_deviceSpec.silence;
        if (filled > 0 || !m_pending.Empty() || finished > 0) {
            m_llSilentSinceMicros = -1;
        } else if (m_llSilentSinceMicros < 0) {
            m_llSilentSinceMicros = m_llLastFillMicros;
        } else if (m_llLastFillMicros - m_llSilentSinceMicros >= int64_t(kIdleCloseMs) * 1000) {
            m_llSilentSinceMicros = -1;
            idle = true;
        }
        format = m_deviceSpec.format;
    }
    if (m_bMuted.load())
        std::memset(stream, silence, filled);
    else if (const int gain = m_nGain.load(); gain < 1000)
        ScaleSamples(stream, filled, format, gain);
    if (filled < want)
        std::memset(stream + filled, silence, want - filled);
    if (finished > 0 || idle) {
        {
            std::lock_guard<std::mutex> q(m_queueLock);
            m_nDoneMessages += finished;
            m_bIdleRequest = m_bIdleRequest || idle;
        }
        m_queueCond.notify_all();
    }
}

// ---- log -------------------------------------------------------------------

void CPlaySound::Log(const char* text)
{
    if (!m_pLogFile)
        return;
    std::fputs(text, m_pLogFile);
    std::fflush(m_pLogFile);
}

void CPlaySound::LogError(const char* where, unsigned code)
{
    if (!m_pLogFile)
        return;
    std::string text = SDL_GetError();
    if (text.size() > kMaxErrorText)
        text.resize(kMaxErrorText);
    std::fprintf(m_pLogFile, "PLAY : %s :%x:%s", where, code, text.c_str());
    std::fflush(m_pLogFile);
}
