// Test images made in memory: PNG files written by libpng and icon files
// assembled byte by byte, so that every pixel is known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtest {

// Encodes width x height pixels (0xAARRGGBB words, straight alpha) as PNG.
std::string EncodePng(int width, int height, const std::vector<uint32_t>& pixels);

struct IcoEntry {
    enum Kind { Bitmap32, Bitmap24, Png };
    int side;
    Kind kind;
};

// The opaque colour that fills the entry of `side` (its first row is transparent).
uint32_t IcoColour(int side);

// An icon file with the given entries.
std::string MakeIco(const std::vector<IcoEntry>& entries);

} // namespace qtest
