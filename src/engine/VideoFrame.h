// VideoFrame: one decoded picture waiting for presentation, copied out of the
// decoder in the decoder's pixel format. Made by the video decode thread,
// handed to the render thread through the frame queue.
#pragma once

#include <cstdint>
#include <memory>

extern "C" struct AVFrame;

struct VideoFrame {
    VideoFrame() = default;
    ~VideoFrame();
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

    // A copy of `picture` (its own planes), or null when the planes cannot
    // be allocated (the picture is then not queued).
    static std::unique_ptr<VideoFrame> CopyOf(const AVFrame& picture, double timestamp, int repeat);

    uint8_t* m_pData[4] = {};  // picture planes, owned (one allocation)
    int m_nLinesize[4] = {};
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nPixFmt = -1;
    double m_dTimestamp = 0;   // in video time-base ticks
    int m_nRepeat = 0;         // 0..4 packets without a picture before this one
};
