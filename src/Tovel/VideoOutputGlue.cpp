// DisplayFrame: the render thread's converted picture (packed B, G, R, rows
// from the top) becomes a bottom-up bitmap with rows padded to 4 bytes in the
// frame buffer, which the video surface scales into its back buffer. The
// surface keeps that picture for redrawing after a resize by trading buffers
// with us, so each picture is copied once.
#include "Tovel/VideoOutputGlue.h"

#include "engine/EngineOutputs.h"

#include <cstring>
#include <vector>

std::atomic<CStaticVideo*> videoSurface{nullptr};

namespace {

// The frame buffer of DisplayFrame. Render thread only; freed by the main
// window once the render thread is joined.
std::vector<uint8_t> g_frameBuffer;

} // namespace

namespace mavora {

void FreeFrameBuffer() { std::vector<uint8_t>().swap(g_frameBuffer); }

size_t FrameBufferSize() { return g_frameBuffer.size(); }

} // namespace mavora

int DisplayFrame(const uint8_t* picture, int width, int height)
{
    if (picture == nullptr || width <= 0 || height <= 0 || width > mavora::Surface::kMaxSide ||
        height > mavora::Surface::kMaxSide)
        return -1;
    const size_t rowIn = size_t(width) * 3;
    const size_t row = (rowIn + 3) & ~size_t(3); // the bitmap's rows are padded to 4 bytes
    const size_t size = row * size_t(height);
    if (g_frameBuffer.size() != size)
        std::vector<uint8_t>(size).swap(g_frameBuffer);
    // The picture's top row becomes the bitmap's last row.
    for (int i = 0; i < height; ++i)
        std::memcpy(g_frameBuffer.data() + size_t(height - 1 - i) * row, picture + size_t(i) * rowIn, rowIn);
    if (CStaticVideo* surface = videoSurface.load()) {
        surface->SetVideoSize(width, height);
        surface->DrawVideo(g_frameBuffer.data(), int(size));
        surface->KeepPicture(g_frameBuffer);
    }
    return 0;
}
