/*
 * Copies a decoded picture into memory of its own, so the caller can release the decoder's frame
 * while the copy waits to be shown.
 */
#include "engine/VideoFrame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

VideoFrame::~VideoFrame()
{
    // The planes share one block from av_image_alloc, so freeing the first pointer frees them all.
    av_freep(&m_pData[0]);
}

std::unique_ptr<VideoFrame> VideoFrame::CopyOf(const AVFrame& picture, double timestamp, int repeat)
{
    auto frame = std::make_unique<VideoFrame>();
    if (picture.width < 1 || picture.height < 1 || picture.format < 0)
        return nullptr;
    auto format = static_cast<AVPixelFormat>(picture.format);
    // Lines are padded to multiples of 16 bytes, so a 100-byte line takes 112: step by
    // m_nLinesize, not width.
    if (av_image_alloc(frame->m_pData, frame->m_nLinesize, picture.width, picture.height, format, 16) < 0)
        return nullptr;
    av_image_copy(frame->m_pData, frame->m_nLinesize, const_cast<const uint8_t**>(picture.data),
        picture.linesize, format, picture.width, picture.height);
    frame->m_nWidth = picture.width;
    frame->m_nHeight = picture.height;
    frame->m_nPixFmt = picture.format;
    frame->m_dTimestamp = timestamp;
    frame->m_nRepeat = repeat;
    return frame;
}
