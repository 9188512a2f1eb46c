/*
 * Turns local-code-page text into pixel widths and cached glyph bitmaps, with fontconfig choosing
 * font files and FreeType rasterising them. Font::Create matches a file, opens a face and wraps it
 * in an FtFont, which then looks up one decoded character at a time. A character asked for the
 * first time is rendered under the font's own lock and may add a fallback face, which the font
 * keeps. That lock is taken before the fontconfig and FreeType library locks, so code holding
 * either of those must not call into a font.
 */
#include "platform/ui/Font.h"

#include "platform/TextConv.h"
#include "platform/Trace.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace mavora {

// The lead byte gives the number of continuation bytes, and each of those adds six bits. For E5 85
// B3, extra is 2 and cp goes from 5 to 0x145 to 0x5173.
std::u32string DecodeLocalText(std::string_view local)
{
    std::string text = LocalToUtf8(local);
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        bool ok = extra >= 0 && i + size_t(extra) < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point allowed for each sequence length, indexed by extra. C0 80 decodes to
        // 0, which is below 0x80, so this overlong form is rejected, as are surrogates and values
        // above 0x10FFFF.
        static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (ok && extra >= 0 && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            // Skipping a single byte lets decoding resume at the next lead byte: C3 41 gives
            // U+FFFD and then 'A', so the letter is not lost.
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return out;
}

namespace {

// One FreeType library for the process; FreeType objects are used under the
// owning font's lock, the library's face creation under this one.
std::mutex g_ftLock;
FT_Library g_ft = nullptr;

// Call with g_ftLock held, because the test and the creation are separate steps. After a failed
// start g_ft stays null and the next call tries again.
FT_Library Library()
{
    if (!g_ft && FT_Init_FreeType(&g_ft) != 0)
        g_ft = nullptr;
    return g_ft;
}

// Closing a face alters the library's shared state, hence the lock. The mutex is not recursive, so
// destroying a FacePtr while holding g_ftLock would deadlock.
struct FaceDeleter {
    void operator()(FT_Face face) const
    {
        std::lock_guard<std::mutex> lock(g_ftLock);
        FT_Done_Face(face);
    }
};
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;

// The file and face index fontconfig matches for a pattern (and, when
// codepoint is not 0, that has this character).
bool MatchFile(const std::string& pattern, int pixelSize, bool bold, char32_t codepoint, std::string* file, int* index)
{
    static std::mutex fcLock; // fontconfig's default configuration is not thread-safe to initialise
    std::lock_guard<std::mutex> lock(fcLock);
    if (!FcInit())
        return false;
    PatternPtr pat(FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str())));
    if (!pat)
        return false;
    FcPatternAddDouble(pat.get(), FC_PIXEL_SIZE, pixelSize);
    if (bold)
        FcPatternAddInteger(pat.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
    // The pattern keeps its own reference to the character set, so ours is released at once.
    if (codepoint) {
        FcCharSet* set = FcCharSetCreate();
        FcCharSetAddChar(set, FcChar32(codepoint));
        FcPatternAddCharSet(pat.get(), FC_CHARSET, set);
        FcCharSetDestroy(set);
    }
    // Configuration rules and then defaults must be applied before FcFontMatch, which expects a
    // completed pattern.
    FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result;
    PatternPtr match(FcFontMatch(nullptr, pat.get(), &result));
    if (!match)
        return false;
    // path points into match, so it is copied to *file before match is destroyed on return.
    FcChar8* path = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch || !path)
        return false;
    // The index is optional in a match; without one, face 0 of the file is used.
    int idx = 0;
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &idx);
    *file = reinterpret_cast<const char*>(path);
    *index = idx;
    return true;
}

FacePtr OpenFace(const std::string& file, int index, int pixelSize)
{
    std::lock_guard<std::mutex> lock(g_ftLock);
    FT_Library lib = Library();
    FT_Face face = nullptr;
    if (!lib || FT_New_Face(lib, file.c_str(), index, &face) != 0)
        return nullptr;
    // Width 0 means the same as the height. A face with only fixed bitmap sizes can refuse the
    // request, and then its first size is taken, whatever its height.
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize)) != 0 && face->num_fixed_sizes > 0)
        FT_Select_Size(face, 0);
    return FacePtr(face);
}

class FtFont final : public Font {
public:
    FtFont(std::string pattern, int pixelSize, bool bold, std::string file, FacePtr face)
        : m_pattern(std::move(pattern)), m_bold(bold), m_file(std::move(file))
    {
        m_pixelSize = pixelSize;
        FT_Face f = face.get();
        m_faces.push_back(std::move(face));
        // FreeType metrics are in 1/64 pixel, and adding 63 rounds up so that the line box does
        // not cut glyphs: 717 (11.2 pixels) becomes 12. The descender is negative below the
        // baseline, so it is negated first.
        m_ascent = int((f->size->metrics.ascender + 63) >> 6);
        int descent = int((-f->size->metrics.descender + 63) >> 6);
        m_height = m_ascent + descent;
        // Faces without usable metrics get a box derived from the size: 12 pixels give ascent 12
        // and height 15.
        if (m_height <= 0) {
            m_ascent = pixelSize;
            m_height = pixelSize + pixelSize / 4;
        }
    }

    int Height() const override { return m_height; }
    int Ascent() const override { return m_ascent; }
    std::string FaceFile() const override { return m_file; }

    // A character that no face has adds nothing to the width. The lock is taken per character
    // inside GetGlyph, so it must not be held here.
    int MeasureWidth(std::string_view text) const override
    {
        int width = 0;
        for (char32_t c : DecodeLocalText(text)) {
            Glyph g;
            if (GetGlyph(c, &g))
                width += g.advance;
        }
        return width;
    }

    bool GetGlyph(char32_t codepoint, Glyph* glyph) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_glyphs.find(codepoint);
        // Failures are cached too, as entries with present false, so a missing character costs one
        // fontconfig search and not one per draw.
        if (it == m_glyphs.end())
            it = m_glyphs.emplace(codepoint, Render(codepoint)).first;
        if (!it->second.present)
            return false;
        *glyph = it->second.glyph;
        // The pointer stays valid after the lock is released: entries are not erased or changed,
        // and a rehash of the map does not move them.
        glyph->coverage = it->second.coverage.empty() ? nullptr : it->second.coverage.data();
        return true;
    }

private:
    struct Cached {
        bool present = false;
        Glyph glyph;
        std::vector<uint8_t> coverage;
    };

    // Under m_lock.
    FT_Face FaceFor(char32_t codepoint) const
    {
        // Glyph index 0 means the face lacks the character. The chosen face is asked first, so
        // fallbacks serve only what it cannot.
        for (const FacePtr& face : m_faces)
            if (FT_Get_Char_Index(face.get(), FT_ULong(codepoint)))
                return face.get();
        std::string file;
        int index = 0;
        if (!MatchFile(m_pattern, m_pixelSize, m_bold, codepoint, &file, &index))
            return nullptr;
        // The index is part of the key because one collection file can hold several faces.
        auto known = m_fallbackFiles.find(file + "#" + std::to_string(index));
        if (known != m_fallbackFiles.end())
            return nullptr; // that face was tried: it lacks the character too
        // Recorded before opening, so a file that fails to load is not tried again for the next
        // missing character.
        m_fallbackFiles[file + "#" + std::to_string(index)] = true;
        FacePtr face = OpenFace(file, index, m_pixelSize);
        // fontconfig returns its closest match even when no font has the character, so the face
        // itself must confirm it.
        if (!face || !FT_Get_Char_Index(face.get(), FT_ULong(codepoint)))
            return nullptr;
        m_faces.push_back(std::move(face));
        return m_faces.back().get();
    }

    Cached Render(char32_t codepoint) const
    {
        Cached out;
        FT_Face face = FaceFor(codepoint);
        if (!face)
            return out;
        FT_UInt index = FT_Get_Char_Index(face, FT_ULong(codepoint));
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0)
            return out;
        // Embedded bitmaps are ready to use after loading; outlines still have to be rasterised.
        if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            return out;
        const FT_Bitmap& bm = face->glyph->bitmap;
        out.present = true;
        out.glyph.left = face->glyph->bitmap_left;
        out.glyph.top = face->glyph->bitmap_top;
        out.glyph.width = int(bm.width);
        out.glyph.height = int(bm.rows);
        // Rounded to the nearest pixel: 416/64 (6.5) becomes 7.
        out.glyph.advance = int((face->glyph->advance.x + 32) >> 6);
        // A blank such as a space stays present with its advance, but has no coverage.
        if (bm.width == 0 || bm.rows == 0 || !bm.buffer) {
            out.glyph.width = out.glyph.height = 0;
            return out;
        }
        // The face's glyph slot is overwritten by the next load, so the pixels are copied into
        // rows packed without padding.
        out.coverage.resize(size_t(bm.width) * bm.rows);
        for (unsigned y = 0; y < bm.rows; ++y) {
            // pitch is the distance in bytes between source rows and can differ from the width.
            const unsigned char* src = bm.buffer + ptrdiff_t(y) * bm.pitch;
            uint8_t* dst = out.coverage.data() + size_t(y) * bm.width;
            for (unsigned x = 0; x < bm.width; ++x) {
                // Mono bitmaps hold eight pixels per byte, leftmost in the top bit: x = 10 reads
                // byte 1 with mask 0x20. Modes other than mono and gray yield empty coverage.
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                    dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                    dst[x] = src[x];
                else
                    dst[x] = 0;
            }
        }
        return out;
    }

    const std::string m_pattern; // immutable
    const bool m_bold;           // immutable
    const std::string m_file;    // immutable
    int m_ascent = 0;            // immutable after construction
    int m_height = 0;            // immutable after construction
    mutable std::mutex m_lock;   // guards the members below
    mutable std::vector<FacePtr> m_faces; // the chosen face first, then fallbacks
    mutable std::map<std::string, bool> m_fallbackFiles;
    mutable std::unordered_map<char32_t, Cached> m_glyphs;
};

// A font without any face: texts measure 0 and draw nothing.
class NullFont final : public Font {
public:
    int Height() const override { return 0; }
    int Ascent() const override { return 0; }
    int MeasureWidth(std::string_view) const override { return 0; }
    std::string FaceFile() const override { return {}; }
    bool GetGlyph(char32_t, Glyph*) const override { return false; }
};

} // namespace

// Code point 0 asks MatchFile for the best face without requiring a character. Sizes outside 1 to
// 1000 are refused before any lookup.
std::shared_ptr<Font> Font::Create(const std::string& pattern, int pixelSize, bool bold)
{
    if (pixelSize <= 0 || pixelSize > 1000)
        return nullptr;
    std::string file;
    int index = 0;
    if (!MatchFile(pattern, pixelSize, bold, 0, &file, &index))
        return nullptr;
    FacePtr face = OpenFace(file, index, pixelSize);
    if (!face)
        return nullptr;
    return std::make_shared<FtFont>(pattern, pixelSize, bold, file, std::move(face));
}

const Font& Font::Default()
{
    // The window font: a 9-point face at 96 dots per inch is 12 pixels.
    static const std::shared_ptr<Font> font = [] {
        // Runs once, even with several threads calling. The static pointer keeps the font alive,
        // so the returned reference stays valid.
        std::shared_ptr<Font> f = Create("sans-serif:lang=zh-cn", 12);
        if (!f) {
            MAVORA_TRACE("no font found by fontconfig; texts will not be drawn\n");
            f = std::make_shared<NullFont>();
        }
        return f;
    }();
    return *font;
}

} // namespace mavora

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps its configuration and caches for the life of the process
// by design, and so does D-Bus, which SDL's video start-up loads; LeakSanitizer
// would report them at every exit. Only what those libraries allocate for
// themselves is suppressed, never our own objects. (Here because every program
// with windows links this file.)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
#endif
