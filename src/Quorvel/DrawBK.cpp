/*
 * Draws skin images chosen by slot number and tracks changes of a process-wide system colour.
 * SetPhotoName only records a path; Image decodes it on first need, and the drawing, measuring and
 * colour calls go through Image. The drawing calls end in Stretch, which picks a copy, a blend or
 * a scaled draw. Colour changes are counted in a shared generation number that each set compares
 * with the one it last saw.
 */
#include "Quorvel/DrawBK.h"

#include <sys/stat.h>

#include <atomic>

using mavora::SkinImage;

namespace {

constexpr uint32_t PackColor(BYTE r, BYTE g, BYTE b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b; }

// The three channels share one atomic word, so a reader on another thread cannot get a mix of an
// old and a new colour.
std::atomic<uint32_t> g_sysColor{PackColor(CDrawBK::kDefaultSysR, CDrawBK::kDefaultSysG, CDrawBK::kDefaultSysB)};
std::atomic<uint64_t> g_sysColorGeneration{0};

} // namespace

// Starting from the current generation keeps a new set from reporting colour changes made before
// it existed.
CDrawBK::CDrawBK(bool bFollowSysColor)
    : m_bFollowSysColor(bFollowSysColor), m_nSeenColorGeneration(g_sysColorGeneration.load())
{
}

bool CDrawBK::SetPhotoName(UINT nSlot, const char* path, bool /*bFlag*/)
{
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_slots.erase(nSlot);
        return false;
    }
    // The whole slot is replaced, so naming the same path again also drops the held image and
    // makes the next use ask the cache again.
    m_slots[nSlot] = Slot{path, nullptr, false};
    return true;
}

const SkinImage* CDrawBK::Image(UINT nSlot) const
{
    auto it = m_slots.find(nSlot);
    if (it == m_slots.end())
        return nullptr;
    const Slot& slot = it->second;
    if (!slot.loaded) {
        slot.image = mavora::LoadSkinImage(slot.path);
        // Set even when the load gave null, so a file that cannot be decoded is not read again on
        // each draw; only another SetPhotoName retries it.
        slot.loaded = true;
    }
    return slot.image.get();
}

bool CDrawBK::GetImageSize(UINT nSlot, CSize& size) const
{
    const SkinImage* img = Image(nSlot);
    if (!img)
        return false;
    size = CSize(img->width, img->height);
    return true;
}

void CDrawBK::Stretch(const SkinImage& img, HDC dc, const CRect& dst, const CRect& src) const
{
    // Only the source is limited to the image. The target keeps its size, so a source reaching
    // past the edge has its remaining part scaled over all of dst.
    const CRect part = src.Intersect(CRect(0, 0, img.width, img.height));
    if (dc == nullptr || dst.IsRectEmpty() || part.IsRectEmpty())
        return;
    const mavora::Canvas view = img.View();
    if (dst.Width() == part.Width() && dst.Height() == part.Height()) {
        if (img.opaque)
            dc->Copy(dst.TopLeft(), view, part);
        else
            dc->Blend(dst.TopLeft(), view, part);
        return;
    }
    dc->Stretch(dst, view, part, !img.opaque);
}

void CDrawBK::DrawPos(UINT nSlot, HDC dc, CPoint pt) const
{
    if (const SkinImage* img = Image(nSlot))
        Stretch(*img, dc, CRect(pt, CSize(img->width, img->height)), CRect(0, 0, img->width, img->height));
}

void CDrawBK::DrawImage(int nSlot, HDC dc, CPoint origin, const CRect& rc) const
{
    DrawRange(UINT(nSlot), dc, rc.Offset(origin));
}

void CDrawBK::DrawRange(UINT nSlot, HDC dc, const CRect& rc) const
{
    if (const SkinImage* img = Image(nSlot))
        Stretch(*img, dc, rc, CRect(0, 0, img->width, img->height));
}

void CDrawBK::DrawRangeImage(int nSlot, HDC dc, const CRect& dst, const CRect& src) const
{
    if (const SkinImage* img = Image(UINT(nSlot)))
        Stretch(*img, dc, dst, src);
}

void CDrawBK::DrawRangeBitmap(int nSlot, HDC dc, const CRect& dst, const CRect& src) const
{
    DrawRangeImage(nSlot, dc, dst, src);
}

bool CDrawBK::GetPhotoColor(UINT nSlot, BYTE& r, BYTE& g, BYTE& b, int x, int y) const
{
    const SkinImage* img = Image(nSlot);
    if (!img || x < 0 || y < 0 || x >= img->width || y >= img->height)
        return false;
    const mavora::Pixel p = img->At(x, y);
    const uint32_t a = p >> 24;
    // Undoes the premultiplication with rounding: a stored 64 at alpha 128 gives (16320 + 64) /
    // 128 = 128. Alpha 0 holds no colour and would divide by zero, so it gives 0.
    auto straight = [a](uint32_t c) { return BYTE(a == 0 ? 0 : (c * 255 + a / 2) / a); };
    r = straight((p >> 16) & 0xFF);
    g = straight((p >> 8) & 0xFF);
    b = straight(p & 0xFF);
    return true;
}

void CDrawBK::GetSystemColor(BYTE& r, BYTE& g, BYTE& b)
{
    const uint32_t c = g_sysColor.load();
    r = BYTE(c >> 16);
    g = BYTE(c >> 8);
    b = BYTE(c);
}

void CDrawBK::SetSystemColor(BYTE r, BYTE g, BYTE b)
{
    // The exchange returns the former colour, so setting the same one again leaves the generation
    // alone. The colour is stored before the count rises, so a thread that sees the new generation
    // also reads a colour at least that new.
    if (g_sysColor.exchange(PackColor(r, g, b)) != PackColor(r, g, b))
        g_sysColorGeneration.fetch_add(1);
}

bool CDrawBK::IsSysColorChange(bool bPeek, int /*nReserved*/)
{
    if (!m_bFollowSysColor)
        return false;
    const uint64_t now = g_sysColorGeneration.load();
    // Compares for difference only, so several colour changes between two calls are reported as
    // one.
    const bool changed = now != m_nSeenColorGeneration;
    if (!bPeek)
        m_nSeenColorGeneration = now;
    return changed;
}
