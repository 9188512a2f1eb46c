// CDrawBK: a set of skin images addressed by slot number, drawn into canvases.
//
// Each slot names a file; the decoded image comes from the process-wide
// cache (SkinImage.h), so every control that shows the same file shares one
// decoding. A file is decoded when its slot is first drawn or measured, not
// when it is named, so the images of states not yet shown (hover, pressed)
// cost nothing at start-up. A missing or unreadable file leaves its slot
// empty: its draws do nothing and its size is unknown. Scaling picks the nearest pixel (the
// frame pieces are stretched along their uniform direction, so they stay
// exact); images with transparent pixels are blended over what the canvas
// holds, opaque ones are copied.
//
// Flags: the constructor's flag says whether the set follows the system
// colour (only such sets report IsSysColorChange). The flag of SetPhotoName
// is accepted as callers pass it and selects nothing.
//
// Threads: an image set belongs to its control's window thread. The system
// colour may be set from any thread.
#pragma once

#include "Quorvel/SkinImage.h"
#include "platform/window/Geometry.h"
#include "platform/window/WinDefs.h"

#include <cstdint>
#include <map>
#include <string>

class CDrawBK {
public:
    explicit CDrawBK(bool bFollowSysColor = false);

    // Later draws of the slot use this file (again for the same slot
    // replaces it). False when there is no such file (the slot is empty); a
    // file that is there but not an image leaves the slot empty once it is
    // first used.
    bool SetPhotoName(UINT nSlot, const char* path, bool bFlag = true);
    // True and the size when the slot has an image.
    bool GetImageSize(UINT nSlot, CSize& size) const;
    bool HasImage(UINT nSlot) const { return Image(nSlot) != nullptr; }

    // At its own size with its top-left corner at pt.
    void DrawPos(UINT nSlot, HDC dc, CPoint pt) const;
    // Scaled into rc moved by origin.
    void DrawImage(int nSlot, HDC dc, CPoint origin, const CRect& rc) const;
    // Scaled to fill rc.
    void DrawRange(UINT nSlot, HDC dc, const CRect& rc) const;
    // The part src of the image (image coordinates, limited to the image)
    // scaled to fill dst. DrawRangeImage and DrawRangeBitmap are one operation
    // under the two names callers use.
    void DrawRangeImage(int nSlot, HDC dc, const CRect& dst, const CRect& src) const;
    void DrawRangeBitmap(int nSlot, HDC dc, const CRect& dst, const CRect& src) const;

    // The colour of pixel (x, y) of the slot's image (alpha taken out); false
    // when the slot is empty or the point lies outside the image.
    bool GetPhotoColor(UINT nSlot, BYTE& r, BYTE& g, BYTE& b, int x, int y) const;

    // The colour to use when an image gives none: the skin's window colour
    // unless set otherwise. Setting a different colour makes every set that
    // follows the system colour report a change once.
    static void GetSystemColor(BYTE& r, BYTE& g, BYTE& b);
    static void SetSystemColor(BYTE r, BYTE g, BYTE b);
    // True when drawings cached from this set must be redone because the
    // system colour changed since the last call (which then counts as seen,
    // unless bPeek). nReserved is unused.
    bool IsSysColorChange(bool bPeek = false, int nReserved = 0);

    // The decoded image of a slot, null when empty.
    const mavora::SkinImage* Image(UINT nSlot) const;

    // The skin's window colour (bg-color of the default frame).
    static constexpr BYTE kDefaultSysR = 0x17, kDefaultSysG = 0x1A, kDefaultSysB = 0x21;

private:
    void Stretch(const mavora::SkinImage& img, HDC dc, const CRect& dst, const CRect& src) const;

    struct Slot {
        std::string path;
        mutable mavora::SkinImagePtr image; // decoded on first use
        mutable bool loaded = false;
    };

    bool m_bFollowSysColor;          // immutable
    uint64_t m_nSeenColorGeneration; // window thread
    std::map<UINT, Slot> m_slots;    // window thread
};
