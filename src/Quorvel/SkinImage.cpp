/*
 * Turns PNG and icon files into premultiplied pixel images and shares them through a cache keyed
 * by path. LoadSkinImage checks the file's size and time against the cache and calls
 * DecodeSkinFile when they differ. That picks the decoder by content, and an icon entry goes on to
 * DecodePng or DecodeIconBitmap. Both pixel decoders check the declared size before allocating and
 * end in Premultiply. The cache map is touched only under g_cacheLock, while decoding runs without
 * it.
 */
#include "Quorvel/SkinImage.h"

#include <png.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace mavora {
namespace {

bool SizeAllowed(int64_t width, int64_t height)
{
    // The sides are tested before the product, which therefore cannot overflow. 16384 x 2048 is
    // exactly the pixel limit and passes; 16384 x 2049 does not.
    return width > 0 && height > 0 && width <= kMaxSkinImageSide && height <= kMaxSkinImageSide &&
           width * height <= kMaxSkinImagePixels;
}

// Straight alpha in, premultiplied out; notes whether every pixel is opaque.
void Premultiply(SkinImage& image)
{
    // Assumed true until a pixel with alpha below 255 turns up. Fully opaque pixels are skipped
    // because premultiplying would not change them.
    image.opaque = true;
    for (Pixel& p : image.pixels) {
        const uint32_t a = p >> 24;
        if (a == 0xFF)
            continue;
        image.opaque = false;
        p = MakePixel(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(a));
    }
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool IsPng(const uint8_t* data, size_t size)
{
    return size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}

// An icon entry in bitmap form: BITMAPINFOHEADER, the colour rows bottom-up
// (height doubled in the header: colour rows then the 1-bit AND mask).
SkinImagePtr DecodeIconBitmap(const uint8_t* data, size_t size)
{
    constexpr size_t kInfoHeaderSize = 40;
    if (size < kInfoHeaderSize)
        return nullptr;
    const uint32_t headerSize = Le32(data);
    const int32_t width = static_cast<int32_t>(Le32(data + 4));
    const int32_t doubledHeight = static_cast<int32_t>(Le32(data + 8));
    const uint16_t bitCount = Le16(data + 14);
    const uint32_t compression = Le32(data + 16);
    if (headerSize < kInfoHeaderSize || headerSize > size || compression != 0)
        return nullptr;
    if (bitCount != 32 && bitCount != 24)
        return nullptr;
    // A header height of 40 means 20 rows of colour. A negative height stays negative or becomes 0
    // here, and SizeAllowed refuses both.
    const int64_t height = doubledHeight / 2;
    if (!SizeAllowed(width, height))
        return nullptr;
    // Rows are padded to whole 4-byte words. Five pixels at 24 bits are 120 bits, which take 16
    // bytes; their mask row takes 4.
    const size_t colorStride = ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4;
    const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    const size_t colorBytes = colorStride * height;
    const size_t maskBytes = maskStride * height;
    const uint8_t* colors = data + headerSize;
    const size_t left = size - headerSize;
    if (left < colorBytes)
        return nullptr;
    // Data that ends before the full mask is still accepted. The mask bytes are then not read, and
    // pixels without usable alpha come out opaque.
    const bool hasMask = left >= colorBytes + maskBytes;
    const uint8_t* mask = colors + colorBytes;

    auto image = std::make_shared<SkinImage>();
    image->width = width;
    image->height = static_cast<int>(height);
    image->pixels.resize(static_cast<size_t>(width) * height);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        // Flips the stored order: for a height of 20, output row 0 reads stored row 19.
        const uint8_t* row = colors + colorStride * (height - 1 - y);
        uint32_t* out = &image->pixels[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + x * (bitCount / 8);
            const uint32_t alpha = bitCount == 32 ? p[3] : 0xFF;
            // A 32-bit image whose alpha bytes are all zero counts as having no alpha; taken
            // literally it would be wholly invisible.
            anyAlpha = anyAlpha || (bitCount == 32 && alpha != 0);
            out[x] = (alpha << 24) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
        }
    }
    // Without a usable alpha channel the AND mask says what is transparent.
    if (!anyAlpha || bitCount == 24) {
        // Mask bits run from the high bit down: x = 10 tests byte 1 with 0x80 >> 2 = 0x20. A set
        // bit clears the whole pixel, and the others get alpha 255 in place of whatever the file
        // held.
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = mask + maskStride * (height - 1 - y);
            uint32_t* out = &image->pixels[static_cast<size_t>(y) * width];
            for (int x = 0; x < width; ++x) {
                const bool transparent = hasMask && (row[x / 8] & (0x80 >> (x % 8)));
                out[x] = transparent ? 0 : (out[x] | 0xFF000000u);
            }
        }
    }
    Premultiply(*image);
    return image;
}

std::atomic<uint64_t> g_decodeCount{0};

struct CacheEntry {
    int64_t fileSize = -1;
    int64_t modifiedNs = -1;
    SkinImagePtr image;
};

std::mutex g_cacheLock;
std::map<std::string, CacheEntry>& Cache() // guarded by g_cacheLock
{
    // Built on the first call, so it does not depend on the order in which static objects of other
    // sources are initialised.
    static std::map<std::string, CacheEntry> cache;
    return cache;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

SkinImagePtr DecodePng(const void* data, size_t size)
{
    if (data == nullptr || !IsPng(static_cast<const uint8_t*>(data), size))
        return nullptr;
    png_image png;
    // libpng's simplified API needs the structure zeroed and its version set before reading
    // begins.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size))
        return nullptr;
    // Only the header has been read at this point, so an oversized image is refused before its
    // pixels are allocated. Leaving without finishing the read requires png_image_free to release
    // libpng's state.
    if (!SizeAllowed(png.width, png.height)) {
        png_image_free(&png);
        return nullptr;
    }
    png.format = PNG_FORMAT_BGRA;
    auto image = std::make_shared<SkinImage>();
    image->width = static_cast<int>(png.width);
    image->height = static_cast<int>(png.height);
    // One 32-bit word per pixel without row padding, which matches the row stride of 0 passed to
    // libpng below.
    image->pixels.resize(static_cast<size_t>(png.width) * png.height);
    // Little-endian words: B, G, R, A in memory is 0xAARRGGBB.
    if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    Premultiply(*image);
    return image;
}

SkinImagePtr DecodeIco(const void* bytes, size_t size, int preferredSize)
{
    const auto* data = static_cast<const uint8_t*>(bytes);
    constexpr size_t kDirHeader = 6, kDirEntry = 16;
    if (data == nullptr || size < kDirHeader || Le16(data) != 0 || Le16(data + 2) != 1)
        return nullptr;
    const size_t count = Le16(data + 4);
    // The whole directory must fit into the data, so the loop can read each entry without further
    // bounds checks.
    if (count == 0 || size < kDirHeader + count * kDirEntry)
        return nullptr;

    // The entry to use: the preferred size, else the smallest larger, else the largest.
    int best = -1, bestSide = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = data + kDirHeader + i * kDirEntry;
        // One byte cannot hold 256, so the format writes that width as 0.
        const int side = e[0] == 0 ? 256 : e[0];
        // With 20 preferred and entries of 16, 48 and 32, the choice goes 16, then 48 because it
        // is large enough, then 32 because it is closer. Among entries of equal size the first one
        // stays.
        const bool better = best < 0 ||
                            (side >= preferredSize && (bestSide < preferredSize || side < bestSide)) ||
                            (side < preferredSize && bestSide < preferredSize && side > bestSide);
        if (better) {
            best = static_cast<int>(i);
            bestSide = side;
        }
    }
    const uint8_t* e = data + kDirHeader + best * kDirEntry;
    const uint32_t length = Le32(e + 8);
    const uint32_t offset = Le32(e + 12);
    // Compared by subtraction because offset + length could wrap around in 32 bits and pass the
    // test. The first half guarantees that size - offset does not go below zero.
    if (offset > size || length > size - offset)
        return nullptr;
    if (IsPng(data + offset, length))
        return DecodePng(data + offset, length);
    return DecodeIconBitmap(data + offset, length);
}

SkinImagePtr DecodeSkinFile(const std::string& path, int preferredSize)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return nullptr;
    if (IsPng(bytes.data(), bytes.size()))
        return DecodePng(bytes.data(), bytes.size());
    return DecodeIco(bytes.data(), bytes.size(), preferredSize);
}

SkinImagePtr LoadSkinImage(const std::string& path)
{
    struct stat st {};
    // A path that no longer names a regular file also loses its cache entry, so the old image is
    // not kept for a file that is gone.
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::lock_guard lock(g_cacheLock);
        Cache().erase(path);
        return nullptr;
    }
    // Size and time are taken before the file is read. If it is rewritten during decoding, the
    // entry carries the old stamp, and the next load sees the difference and decodes again.
    const int64_t modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard lock(g_cacheLock);
        auto it = Cache().find(path);
        if (it != Cache().end() && it->second.fileSize == st.st_size && it->second.modifiedNs == modifiedNs)
            return it->second.image;
    }
    // Decoded outside the lock: two threads may decode the same new file
    // once each, which is harmless; the last one is kept.
    SkinImagePtr image = DecodeSkinFile(path);
    // Counts attempts, including those that gave no image. Relaxed order is enough because no
    // other data depends on the counter.
    g_decodeCount.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(g_cacheLock);
    if (image)
        Cache()[path] = CacheEntry{st.st_size, modifiedNs, image};
    else
        Cache().erase(path);
    return image;
}

size_t SkinImageCacheSize()
{
    std::lock_guard lock(g_cacheLock);
    return Cache().size();
}

uint64_t SkinImageDecodeCount() { return g_decodeCount.load(std::memory_order_relaxed); }

void ClearSkinImageCache()
{
    std::lock_guard lock(g_cacheLock);
    // Drops only the cache's references; an image still held through a SkinImagePtr lives until
    // its last holder lets go.
    Cache().clear();
}

} // namespace mavora
