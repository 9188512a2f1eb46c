// engine_bench: drives the media engine for the benchmarks of bench/engine/run.sh.
//
//   engine_bench play CLIP [SECONDS]
//       Plays CLIP to its end through the global player and the player's own
//       audio output (CPlaySound on the SDL driver named by SDL_AUDIODRIVER),
//       like the player program: the output thread starts first, then
//       PlayerOpenLocal. DisplayFrame converts each picture to 32-bit pixels
//       (as the window does before painting) and discards it. Playback ends
//       when the engine has presented everything and the output has played
//       all it was given; SECONDS (default 120) bounds the wait. Prints
//           presented <frames>
//           dropped <packets cut from a backlog>
//           flash <CLOCK_MONOTONIC us> <longest gap between pictures in the second before, us>
//                 (one per white picture after a dark one)
//
//   engine_bench decode CLIP [raw]
//       The engine's decoding path without any pacing: the VideoDemuxer reads,
//       both decoders run send/receive as the player core does, each picture
//       is copied into a VideoFrame and converted to BGR24 as the render thread
//       does, and the sound goes through the AudioConverter into a sink that
//       never blocks. One thread, as fast as it goes. Prints
//           frames <pictures> audio_bytes <n> seconds <wall> cpu <user+sys>
//       With "raw" the pictures and sound are only decoded (no copy, no
//       conversion): the share of the decoders alone.
//
// The player core itself has no unpaced mode: its render thread always sleeps
// between pictures (by the frame interval, or by the ladder against the heard
// sound), so a throughput figure must come from its decoding path.
#include "Tovel/audio/AudioOutputGlue.h"
#include "engine/AudioConverter.h"
#include "engine/EngineOutputs.h"
#include "engine/PlayerControl.h"
#include "demux/VideoDemuxer.h"
#include "engine/VideoFrame.h"
#include "engine/VideoPlayer.h"
#include "platform/Clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// DisplayFrame's state: render thread only, read by main after the player closed.
struct Display {
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> pixels; // 32-bit BGRA, the window's back buffer
    bool lastBright = false;
    std::vector<int64_t> shownUs;                     // when each picture came
    std::vector<std::pair<int64_t, int64_t>> flashes; // when, longest gap between pictures in the second before
    bool trace = std::getenv("ENGINE_BENCH_TRACE") != nullptr; // a line per picture on stderr
};
Display g_display;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Play(const char* clip, int seconds)
{
    if (!playSound.StartPlayThread()) {
        std::fprintf(stderr, "the audio output did not start\n");
        return 1;
    }
    PlayerOpenLocal(clip);
    VideoPlayer& player = mavora::GlobalPlayer();
    const int64_t deadline = mavora::GetMonotonicMicros() + static_cast<int64_t>(seconds) * 1000000;
    bool ended = false;
    while (mavora::GetMonotonicMicros() < deadline) {
        if (player.ReachedEnd() && GetAudioQueuedMs() == 0) {
            ended = true;
            break;
        }
        mavora::SleepMs(10);
    }
    const int presented = player.PresentedFrames();
    const int dropped = player.DroppedPackets();
    PlayerStop();
    playSound.StopPlayThread();
    sws_freeContext(g_display.scaler);
    g_display.scaler = nullptr;

    std::printf("presented %d\ndropped %d\n", presented, dropped);
    for (const auto& [us, gap] : g_display.flashes)
        std::printf("flash %lld %lld\n", static_cast<long long>(us), static_cast<long long>(gap));
    if (!ended) {
        std::fprintf(stderr, "playback did not end within %d s\n", seconds);
        return 2;
    }
    return 0;
}

// Copies, converts and counts pictures as the player core does; returns pictures received.
bool g_bDecodeOnly = false; // "decode CLIP raw": no copy, no conversion

int ReceivePictures(AVCodecContext* context, AVFrame* picture, SwsContext*& scaler, std::vector<uint8_t>& bgr)
{
    int pictures = 0;
    while (avcodec_receive_frame(context, picture) == 0) {
        if (g_bDecodeOnly) {
            av_frame_unref(picture);
            ++pictures;
            continue;
        }
        std::unique_ptr<VideoFrame> frame =
            VideoFrame::CopyOf(*picture, static_cast<double>(picture->best_effort_timestamp), 0);
        av_frame_unref(picture);
        ++pictures;
        if (!frame)
            continue;
        const int width = frame->m_nWidth;
        const int height = frame->m_nHeight;
        scaler = sws_getCachedContext(scaler, width, height, static_cast<AVPixelFormat>(frame->m_nPixFmt), width,
            height, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            continue;
        bgr.resize(static_cast<size_t>(width) * height * 3);
        uint8_t* planes[4] = {bgr.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 3, 0, 0, 0};
        sws_scale(scaler, frame->m_pData, frame->m_nLinesize, 0, height, planes, strides);
    }
    return pictures;
}

void ReceiveSound(AVCodecContext* context, AVFrame* sound, AudioConverter& converter)
{
    while (avcodec_receive_frame(context, sound) == 0) {
        int bytes = AudioConverter::BytesPerSample(sound->format);
        int channels = sound->ch_layout.nb_channels;
        int size = bytes > 0 ? sound->nb_samples * bytes * channels : 0;
        if (size > 0 && !g_bDecodeOnly)
            converter.Write(channels, sound->format, sound->sample_rate, sound->extended_data, size,
                &sound->ch_layout);
        av_frame_unref(sound);
    }
}

bool OpenDecoder(AVCodecContext* context)
{
    if (!context)
        return false;
    const AVCodec* codec = avcodec_find_decoder(context->codec_id);
    return codec && avcodec_open2(context, codec, nullptr) >= 0;
}

int Decode(const char* clip)
{
    const double cpu0 = CpuSeconds();
    const int64_t t0 = mavora::GetMonotonicMicros();
    VideoDemuxer demuxer;
    if (demuxer.open(clip) != 0) {
        std::fprintf(stderr, "cannot open %s\n", clip);
        return 1;
    }
    AVCodecContext* video = demuxer.videoContext();
    AVCodecContext* audio = demuxer.audioContext();
    const bool videoOpen = OpenDecoder(video);
    const bool audioOpen = OpenDecoder(audio);
    AVFrame* picture = av_frame_alloc();
    AVFrame* sound = av_frame_alloc();
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> bgr;
    AudioConverter converter;
    int64_t audioBytes = 0;
    converter.SetSink([&audioBytes](const uint8_t*, int size, int) { audioBytes += size; });
    int frames = 0;

    for (;;) {
        uint8_t isVideo = 0;
        int codecId = 0;
        AVPacket* packet = demuxer.readPacket(isVideo, codecId);
        if (!packet)
            break;
        if (isVideo == 1 && videoOpen) {
            if (avcodec_send_packet(video, packet) == AVERROR(EAGAIN)) {
                frames += ReceivePictures(video, picture, scaler, bgr);
                avcodec_send_packet(video, packet);
            }
            frames += ReceivePictures(video, picture, scaler, bgr);
        } else if (isVideo != 1 && audioOpen) {
            if (avcodec_send_packet(audio, packet) == AVERROR(EAGAIN)) {
                ReceiveSound(audio, sound, converter);
                avcodec_send_packet(audio, packet);
            }
            ReceiveSound(audio, sound, converter);
        }
        FreePacket(packet);
    }
    // Drain both decoders, as the player does at the end of the input.
    if (videoOpen && avcodec_send_packet(video, nullptr) == 0)
        frames += ReceivePictures(video, picture, scaler, bgr);
    if (audioOpen && avcodec_send_packet(audio, nullptr) == 0)
        ReceiveSound(audio, sound, converter);

    if (videoOpen)
        avcodec_close(video);
    if (audioOpen)
        avcodec_close(audio);
    demuxer.close();
    sws_freeContext(scaler);
    av_frame_free(&picture);
    av_frame_free(&sound);
    const double wall = static_cast<double>(mavora::GetMonotonicMicros() - t0) / 1e6;
    std::printf("frames %d audio_bytes %lld seconds %.3f cpu %.3f\n", frames, static_cast<long long>(audioBytes),
        wall, CpuSeconds() - cpu0);
    return 0;
}

} // namespace

// The window's part of a picture: BGR24 converted to the 32-bit back buffer
// at the same size, then thrown away. The centre pixel tells a white flash.
int DisplayFrame(const uint8_t* picture, int width, int height)
{
    Display& d = g_display;
    const int64_t now = mavora::GetMonotonicMicros();
    d.scaler = sws_getCachedContext(d.scaler, width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_BGRA,
        SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (d.scaler) {
        d.pixels.resize(static_cast<size_t>(width) * height * 4);
        const uint8_t* in[4] = {picture, nullptr, nullptr, nullptr};
        int inStrides[4] = {width * 3, 0, 0, 0};
        uint8_t* out[4] = {d.pixels.data(), nullptr, nullptr, nullptr};
        int outStrides[4] = {width * 4, 0, 0, 0};
        sws_scale(d.scaler, in, inStrides, 0, height, out, outStrides);
    }
    const uint8_t* centre = picture + (static_cast<size_t>(height / 2) * width + width / 2) * 3;
    const bool bright = centre[0] > 200 && centre[1] > 200 && centre[2] > 200;
    d.shownUs.push_back(now);
    if (bright && !d.lastBright) {
        int64_t longest = 0;
        for (size_t i = d.shownUs.size() - 1; i > 0 && d.shownUs[i] > now - 1000000; --i)
            longest = std::max(longest, d.shownUs[i] - d.shownUs[i - 1]);
        d.flashes.emplace_back(now, longest);
    }
    if (d.trace)
        std::fprintf(stderr, "frame %lld queued %d previous_clock %.3f bright %d\n", static_cast<long long>(now),
            GetAudioQueuedMs(), mavora::GlobalPlayer().VideoClock(), bright ? 1 : 0);
    d.lastBright = bright;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "play") == 0)
        return Play(argv[2], argc >= 4 ? std::atoi(argv[3]) : 120);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "decode") == 0) {
        g_bDecodeOnly = argc == 4 && std::strcmp(argv[3], "raw") == 0;
        return Decode(argv[2]);
    }
    std::fprintf(stderr, "usage: engine_bench play CLIP [SECONDS] | decode CLIP [raw]\n");
    return 64;
}
