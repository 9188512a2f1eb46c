/*
 * Builds PNG and icon files as byte strings, without touching the disk. MakeIco writes the icon
 * header and directory and appends each image, which EntryBytes lays out as a bitmap with a mask
 * or takes from EncodePng. The fill colour is derived from the entry's side, so a test can
 * recognise by colour which entry a decoder picked.
 */
#include "QuorvelTestImages.h"

#include <png.h>

#include <cstring>

namespace qtest {

std::string EncodePng(int width, int height, const std::vector<uint32_t>& pixels)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call writes the bytes. A
    // failure in either gives an empty string.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return {};
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr))
        return {};
    out.resize(size);
    return out;
}

uint32_t IcoColour(int side)
{
    // Side 16 gives red 0x10, green 0x20 and blue 0x40: 0xFF102040.
    return 0xFF000000u | (static_cast<uint32_t>(side) << 16) | (static_cast<uint32_t>(side * 2) << 8) | 0x40;
}

namespace {

void Put16(std::string& s, uint16_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v)
{
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
}

std::string EntryBytes(const IcoEntry& e)
{
    const int n = e.side;
    const uint32_t c = IcoColour(n);
    if (e.kind == IcoEntry::Png) {
        std::vector<uint32_t> px(static_cast<size_t>(n) * n, c);
        for (int x = 0; x < n; ++x)
            px[x] = 0;
        return EncodePng(n, n, px);
    }
    const int bpp = e.kind == IcoEntry::Bitmap32 ? 32 : 24;
    std::string s;
    Put32(s, 40);
    Put32(s, n);
    // An icon bitmap states twice its height, because the mask rows are counted with the colour
    // rows.
    Put32(s, 2 * n);
    Put16(s, 1);
    Put16(s, static_cast<uint16_t>(bpp));
    for (int i = 0; i < 6; ++i)
        Put32(s, 0);
    // Rows are padded to four bytes: 17 pixels at 24 bits take 51 bytes, stored as 52.
    const int stride = ((n * bpp + 31) / 32) * 4;
    for (int row = 0; row < n; ++row) { // bottom-up: the last row is the top
        const bool top = row == n - 1;
        std::string line;
        for (int x = 0; x < n; ++x) {
            line.push_back(static_cast<char>(c & 0xFF));
            line.push_back(static_cast<char>((c >> 8) & 0xFF));
            line.push_back(static_cast<char>((c >> 16) & 0xFF));
            if (bpp == 32)
                line.push_back(static_cast<char>(top ? 0 : 0xFF));
        }
        line.resize(stride, '\0');
        s += line;
    }
    const int maskStride = ((n + 31) / 32) * 4;
    for (int row = 0; row < n; ++row) {
        const bool top = row == n - 1;
        // A set mask bit means transparent. At 32 bits the alpha byte already hides the top row,
        // so the mask stays zero.
        s += std::string(maskStride, top && bpp == 24 ? '\xFF' : '\0');
    }
    return s;
}

} // namespace

std::string MakeIco(const std::vector<IcoEntry>& entries)
{
    std::string head, body;
    Put16(head, 0);
    Put16(head, 1);
    Put16(head, static_cast<uint16_t>(entries.size()));
    // Image data starts after the 6-byte header and 16 bytes per entry: 54 for three entries.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
    for (const IcoEntry& e : entries) {
        const std::string bytes = EntryBytes(e);
        // The side has one byte, where 0 stands for 256.
        head.push_back(static_cast<char>(e.side >= 256 ? 0 : e.side));
        head.push_back(static_cast<char>(e.side >= 256 ? 0 : e.side));
        head.push_back(0);
        head.push_back(0);
        Put16(head, 1);
        Put16(head, 32);
        Put32(head, static_cast<uint32_t>(bytes.size()));
        Put32(head, offset);
        offset += static_cast<uint32_t>(bytes.size());
        body += bytes;
    }
    return head + body;
}

} // namespace qtest
