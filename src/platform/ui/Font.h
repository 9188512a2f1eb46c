// Fonts: FreeType faces chosen by fontconfig, with a glyph cache. The
// default font is a sans-serif face that covers Chinese ("lang=zh-cn"), so
// the texts of the skin (tooltips such as "关闭") render everywhere; a
// character missing from a face is drawn from fontconfig's best fallback.
//
// Threads: fonts are shared read-mostly objects; their caches are guarded by
// a lock, so any thread may measure or draw.
#pragma once

#include "platform/window/Geometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mavora {

class Font {
public:
    // pattern: a fontconfig pattern ("sans-serif:lang=zh-cn", "WenQuanYi Micro Hei");
    // pixelSize: the em size in pixels. Null when no face could be loaded.
    static std::shared_ptr<Font> Create(const std::string& pattern, int pixelSize, bool bold = false);
    // The window font: sans-serif with Chinese glyphs, 12 pixels (a 9-point
    // face at 96 dots per inch). Never null once fontconfig found any face;
    // without one, texts measure 0 and draw nothing.
    static const Font& Default();

    virtual ~Font() = default;
    int PixelSize() const { return m_pixelSize; }
    // Line box: ascent + descent, baseline at Ascent() from the top.
    virtual int Height() const = 0;
    virtual int Ascent() const = 0;
    // Sum of the advances of the characters of a local-code-page text.
    virtual int MeasureWidth(std::string_view text) const = 0;
    // The file of the face fontconfig chose (for diagnostics and tests).
    virtual std::string FaceFile() const = 0;

    // One glyph's coverage bitmap (8 bits per pixel), as the canvas draws it.
    struct Glyph {
        int left = 0;    // from the pen position to the bitmap's left edge
        int top = 0;     // from the baseline up to the bitmap's top edge
        int width = 0;
        int height = 0;
        int advance = 0; // pixels
        const uint8_t* coverage = nullptr; // width * height, lives as long as the font
    };
    // Null coverage for blanks; false when no face has the character.
    virtual bool GetGlyph(char32_t codepoint, Glyph* glyph) const = 0;

protected:
    int m_pixelSize = 0;
};

// Decodes UTF-8 (the local code page is converted first); invalid bytes
// become U+FFFD, so a broken text still measures and draws.
std::u32string DecodeLocalText(std::string_view text);

} // namespace mavora
