// Decoded skin images and the process-wide cache of them.
//
// A skin image is kept decoded as the canvas's pixels (platform/ui/Canvas.h):
// 32-bit words 0xAARRGGBB (B, G, R, A in memory) with premultiplied alpha,
// rows from the top, no padding, so a draw is a canvas copy or blend. PNG
// files are decoded by libpng; ".ico" files by our own reader of the icon
// directory, whose entries are PNG streams or 32/24-bit bitmaps with their
// AND mask.
//
// Threads: every function here may be called from any thread; the cache has
// its own lock. A SkinImage never changes once made, so it is shared freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Canvas.h"

namespace mavora {

struct SkinImage {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels; // width * height, premultiplied
    bool opaque = true;        // every alpha is 255: draws are plain copies

    Pixel At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // A source view for the canvas's copying calls; nothing writes through it.
    Canvas View() const { return Canvas(const_cast<Pixel*>(pixels.data()), width, height, width); }
};

using SkinImagePtr = std::shared_ptr<const SkinImage>;

// Largest side and pixel count a skin file may declare; a larger one is
// refused before anything is allocated (a 4K frame piece is far below).
constexpr int kMaxSkinImageSide = 16384;
constexpr int64_t kMaxSkinImagePixels = 32 * 1024 * 1024;

// Icon entry used for an ".ico" skin image: the one of this size, else the
// smallest larger one, else the largest. 20 pixels fit the title band
// (the title image sits at (4, 4), the title text starts at x = 26).
constexpr int kIconImageSize = 20;

// Decoders over bytes in memory; null on any malformed or unsupported input.
SkinImagePtr DecodePng(const void* data, size_t size);
SkinImagePtr DecodeIco(const void* data, size_t size, int preferredSize);

// Decodes a file by its content (PNG signature or icon directory). Icons take
// the entry nearest preferredSize as above. Null when unreadable.
SkinImagePtr DecodeSkinFile(const std::string& path, int preferredSize = kIconImageSize);

// The cached decoding of a file: decoded once per path and reused by every
// image set of the process. A file that changed on disk (size or
// modification time) since it was decoded is decoded again. Null when the
// file is missing or not an image; a failure is not cached.
SkinImagePtr LoadSkinImage(const std::string& path);

// Cache inspection and reset, for tests and the benchmark.
size_t SkinImageCacheSize();
uint64_t SkinImageDecodeCount(); // decodes done by LoadSkinImage since start
void ClearSkinImageCache();

} // namespace mavora
