#include "OutputRecorder.h"

#include "engine/EngineOutputs.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace enginetest {

namespace {

// Sound the modelled device holds before it slows the caller.
constexpr int64_t kDeviceQueueUs = 400000;
// Silence that separates two beeps.
constexpr int64_t kBeepGapUs = 100000;

std::mutex g_lock;
Recording g_rec;
bool g_device = false;
int64_t g_queueEndUs = 0;   // when the device will have played all it holds
int64_t g_lastLoudUs = -1;  // when the last loud sample is heard
bool g_lastBright = false;
int g_displayCostUs = 0;
int g_captureLeft = 0;

} // namespace

void ResetRecorder(bool device)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_rec = Recording();
    g_device = device;
    g_queueEndUs = 0;
    g_lastLoudUs = -1;
    g_lastBright = false;
    g_displayCostUs = 0;
    g_captureLeft = 0;
}

Recording Snapshot()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_rec;
}

void SetDisplayCost(int us)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_displayCostUs = us;
}

void ArmCapture(int count)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_rec.captured.clear();
    g_rec.capturedUs.clear();
    g_captureLeft = count;
}

} // namespace enginetest

using namespace enginetest;

int DisplayFrame(const uint8_t* picture, int width, int height)
{
    int64_t now = mavora::GetMonotonicMicros();
    size_t size = static_cast<size_t>(width) * height * 3;
    // Touch the whole picture: a short buffer shows up under the sanitizers.
    unsigned sum = 0;
    for (size_t i = 0; i < size; i += 61)
        sum += picture[i];
    int centre = (height / 2 * width + width / 2) * 3;
    bool bright = picture[centre] > 200 && picture[centre + 1] > 200 && picture[centre + 2] > 200;
    std::unique_lock<std::mutex> guard(g_lock);
    if (g_rec.frames == 0) {
        g_rec.firstPicture.assign(picture, picture + size);
        g_rec.firstFrameUs = now;
    }
    g_rec.lastFrameUs = now;
    g_rec.frames++;
    g_rec.width = width;
    g_rec.height = height;
    if (width < 1 || height < 1 || sum == ~0u)
        g_rec.badStride = true;
    if (bright && !g_lastBright)
        g_rec.flashUs.push_back(now);
    g_lastBright = bright;
    if (g_captureLeft > 0) {
        --g_captureLeft;
        g_rec.captured.emplace_back(picture, picture + size);
        g_rec.capturedUs.push_back(now);
    }
    // The time a real screen spends scaling and copying the picture.
    const int64_t until = now + g_displayCostUs;
    guard.unlock();
    while (mavora::GetMonotonicMicros() < until)
        mavora::SleepMs(1);
    return 0;
}

int SetAudioFormat(int channels, int samplesPerSec, int bytesPerSample)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_rec.formatCalls++;
    g_rec.format = {channels, samplesPerSec, bytesPerSample};
    return 0;
}

int PlayAudioData(const uint8_t* data, int size)
{
    int64_t now = mavora::GetMonotonicMicros();
    bool device;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_rec.audioBytes += size;
        g_rec.maxBlock = std::max(g_rec.maxBlock, size);
        device = g_device;
        const AudioFormat& f = g_rec.format;
        int frameBytes = f.channels * f.bytesPerSample;
        if (device && frameBytes > 0 && f.rate > 0) {
            int64_t start = std::max(now, g_queueEndUs);
            int frames = size / frameBytes;
            for (int i = 0; i < frames && f.bytesPerSample == 2; ++i) {
                int16_t sample;
                std::memcpy(&sample, data + i * frameBytes, 2);
                if (std::abs(sample) < 8000)
                    continue;
                int64_t heard = start + static_cast<int64_t>(i) * 1000000 / f.rate;
                if (g_lastLoudUs < 0 || heard - g_lastLoudUs > kBeepGapUs)
                    g_rec.beepUs.push_back(heard);
                g_lastLoudUs = heard;
            }
            g_queueEndUs = start + static_cast<int64_t>(frames) * 1000000 / f.rate;
        }
    }
    // Like a device with a bounded buffer: the caller waits while it is full.
    while (device) {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            if (g_queueEndUs - mavora::GetMonotonicMicros() <= kDeviceQueueUs)
                break;
        }
        mavora::SleepMs(5);
    }
    return 0;
}

int GetAudioQueuedMs()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_device)
        return 0;
    return static_cast<int>(std::max<int64_t>(0, g_queueEndUs - mavora::GetMonotonicMicros()) / 1000);
}

bool IsAudioOutputPlaying()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_device;
}

bool IsAudioOutputStarting()
{
    // Like the player's output, which opens its device when the format of
    // new media arrives: sound of that media has not reached it yet.
    std::lock_guard<std::mutex> guard(g_lock);
    return g_device && g_rec.formatCalls > 0 && g_rec.audioBytes == 0;
}
