// The engine's picture output over the video surface: the engine converts
// and scales each decoded picture straight into the surface's next picture
// (AcquirePictureTarget, PresentPictureTarget); a packed BGR24 picture handed
// to DisplayFrame is scaled into it by the surface.
#include "Tovel/VideoOutputGlue.h"

#include "engine/EngineOutputs.h"

std::atomic<CStaticVideo*> videoSurface{nullptr};

int DisplayFrame(const uint8_t* picture, int width, int height)
{
    if (picture == nullptr || width <= 0 || height <= 0 || width > mavora::Surface::kMaxSide ||
        height > mavora::Surface::kMaxSide)
        return -1;
    if (CStaticVideo* surface = videoSurface.load())
        surface->DrawPicture(picture, width, height);
    return 0;
}

bool AcquirePictureTarget(int width, int height, PictureTarget& target)
{
    CStaticVideo* surface = videoSurface.load();
    mavora::Surface* next = surface != nullptr ? surface->BeginPicture(width, height) : nullptr;
    if (next == nullptr)
        return false;
    target.pixels = reinterpret_cast<uint8_t*>(next->Pixels());
    target.stride = next->Width() * int(sizeof(mavora::Pixel));
    target.width = next->Width();
    target.height = next->Height();
    return true;
}

void PresentPictureTarget()
{
    if (CStaticVideo* surface = videoSurface.load())
        surface->ShowPicture();
}
