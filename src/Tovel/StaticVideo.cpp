/*
 * Shows video pictures scaled to the control, using two surfaces that are swapped. A picture is
 * written into m_next, either by DrawPicture or by a caller between BeginPicture and ShowPicture,
 * and ShowPicture swaps it with m_shown under m_lock and asks for a repaint. OnPaint draws m_shown
 * and records the client size, which BeginPicture uses to prepare the next picture at its final
 * size. If the size has changed in between, painting goes through a cached rescaled copy. m_next
 * and m_pScaler are used outside the lock, so pictures must be prepared by one caller at a time.
 */
#include "Tovel/StaticVideo.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <utility>

using mavora::MutexLock;

namespace {

// Stretching filter: bilinear is smooth enough for video and cheap enough to
// run for every picture on the CPU.
constexpr int kScaleFlags = SWS_BILINEAR;

const mavora::Pixel kBlack = mavora::MakePixel(0, 0, 0);

bool SizeAccepted(int w, int h)
{
    return w > 0 && h > 0 && w <= mavora::Surface::kMaxSide && h <= mavora::Surface::kMaxSide;
}

} // namespace

BEGIN_MESSAGE_MAP(CStaticVideo, mavora::Window)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CStaticVideo::CStaticVideo() { SetOpaque(true); }

// The window goes first, so no paint can use the scalers or surfaces while they are released.
// Freeing a null context is allowed.
CStaticVideo::~CStaticVideo()
{
    DestroyWindow();
    sws_freeContext(m_pScaler);
    MutexLock lock(m_lock);
    sws_freeContext(m_pRescaler);
}

BOOL CStaticVideo::Create(std::string_view text, DWORD dwStyle, const CRect& rect, mavora::Window* pParent, UINT nID)
{
    return Window::Create(dwStyle | SS_NOTIFY, rect, pParent, nID, text, "CStaticVideo") ? TRUE : FALSE;
}

// Adds SS_NOTIFY for a control that was not made through Create, since NotifyParent stays silent
// without it. The handle is stored for ShowPicture, which reads it without calling window methods.
void CStaticVideo::PreSubclassWindow()
{
    Window::PreSubclassWindow();
    if (!(GetStyle() & SS_NOTIFY))
        ModifyStyle(0, SS_NOTIFY);
    m_hWndPaint = GetSafeHwnd();
}

int CStaticVideo::GetVideoWidth()
{
    MutexLock lock(m_lock);
    return m_shown.IsNull() ? 0 : m_nVideoW;
}

int CStaticVideo::GetVideoHeight()
{
    MutexLock lock(m_lock);
    return m_shown.IsNull() ? 0 : m_nVideoH;
}

bool CStaticVideo::HasPainted()
{
    MutexLock lock(m_lock);
    return m_bPainted;
}

// Gives the largest centred rectangle that keeps the ratio w:h, or an empty one if a size is not
// positive. For a 640x480 client and a 1920x1080 video, 640*1080 <= 480*1920, so the width is 640,
// the height 360 and the rectangle (0, 60, 640, 420).
CRect CStaticVideo::FitRect(int cw, int ch, int w, int h)
{
    if (cw <= 0 || ch <= 0 || w <= 0 || h <= 0)
        return CRect();
    int dw, dh;
    if (int64_t(cw) * h <= int64_t(ch) * w) { // the client is narrower: bars above and below
        dw = cw;
        // Adding half the divisor rounds to the nearest pixel, and 64 bits keep the products from
        // overflowing.
        dh = int((int64_t(cw) * h * 2 + w) / (int64_t(w) * 2));
    } else { // bars left and right
        dh = ch;
        dw = int((int64_t(ch) * w * 2 + h) / (int64_t(h) * 2));
    }
    // A very flat or narrow video could round to 0: 1000x1 in a 100x100 client gives height 0,
    // raised here to 1.
    dw = std::clamp(dw, 1, cw);
    dh = std::clamp(dh, 1, ch);
    const int x = (cw - dw) / 2, y = (ch - dh) / 2;
    return CRect(x, y, x + dw, y + dh);
}

// Without fitting, each side is the larger of client and video, so the ratio may change: a 320x600
// video in a 640x480 client gets 640x600.
CRect CStaticVideo::PlaceFor(int cw, int ch, int w, int h) const
{
    if (m_bFitToControl)
        return FitRect(cw, ch, w, h);
    return CRect(0, 0, std::max(cw, w), std::max(ch, h));
}

// Returns the surface to fill, or null if the size is refused or no surface can be made. Its size
// is that of the place on screen, which may differ from width and height, so the caller must write
// to the surface's own dimensions. Nothing becomes visible before ShowPicture.
mavora::Surface* CStaticVideo::BeginPicture(int width, int height)
{
    if (!SizeAccepted(width, height))
        return nullptr;
    CSize client;
    {
        MutexLock lock(m_lock);
        client = m_client;
    }
    CRect place = PlaceFor(client.cx, client.cy, width, height);
    if (place.IsRectEmpty()) // not painted yet, or no client area: the video's own size
        place = CRect(0, 0, width, height);
    // After a swap m_next is the surface shown earlier; at an unchanged size its memory is reused
    // and its old pixels are still there.
    if (m_next.Width() != place.Width() || m_next.Height() != place.Height()) {
        if (!m_next.Create(place.Width(), place.Height()))
            return nullptr;
    }
    m_nNextVideoW = width;
    m_nNextVideoH = height;
    return &m_next;
}

// Each call must follow a successful BeginPicture and the filling of the surface. A second call
// without them would swap the older picture back.
void CStaticVideo::ShowPicture()
{
    if (m_next.IsNull())
        return;
    {
        MutexLock lock(m_lock);
        std::swap(m_shown, m_next);
        // The video sizes travel with their surfaces, so the paint never combines one picture with
        // the size of another.
        std::swap(m_nVideoW, m_nNextVideoW);
        std::swap(m_nVideoH, m_nNextVideoH);
        m_rescaled.Reset(); // of the picture before
    }
    ++m_nDraws;
    if (HWND hWnd = m_hWndPaint.load())
        mavora::InvalidateWindow(hWnd);
}

// Expects packed BGR rows without padding, width * 3 bytes each, from the top row down. If no
// surface or scaler is available, the picture shown so far stays.
void CStaticVideo::DrawPicture(const uint8_t* bgr, int width, int height)
{
    mavora::Surface* target = bgr != nullptr ? BeginPicture(width, height) : nullptr;
    if (target == nullptr)
        return;
    const int dw = target->Width(), dh = target->Height();
    // A scaler is tied to its source and target sizes, so it is kept from picture to picture and
    // rebuilt only when one of the four changes.
    if (m_pScaler == nullptr || m_nScalerSrcW != width || m_nScalerSrcH != height || m_nScalerDstW != dw ||
        m_nScalerDstH != dh) {
        sws_freeContext(m_pScaler);
        m_pScaler = sws_getContext(width, height, AV_PIX_FMT_BGR24, dw, dh, AV_PIX_FMT_BGRA, kScaleFlags, nullptr,
                                   nullptr, nullptr);
        m_nScalerSrcW = m_nScalerSrcH = m_nScalerDstW = m_nScalerDstH = 0;
        if (m_pScaler == nullptr)
            return;
        m_nScalerSrcW = width, m_nScalerSrcH = height, m_nScalerDstW = dw, m_nScalerDstH = dh;
        ++m_nPrepares;
    }
    const uint8_t* src[4] = {bgr, nullptr, nullptr, nullptr};
    const int srcStride[4] = {width * 3, 0, 0, 0};
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(target->Pixels()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {dw * 4, 0, 0, 0};
    sws_scale(m_pScaler, src, srcStride, 0, height, dst, dstStride);
    ShowPicture();
}

// The caller must hold m_lock and m_shown must not be null. The copy is kept for further paints at
// the same size until ShowPicture or ClearPicture drops it. The result is null if scaling is
// impossible, and the paint is then black.
const mavora::Surface* CStaticVideo::RescaledLocked(int w, int h)
{
    if (!m_rescaled.IsNull() && m_rescaled.Width() == w && m_rescaled.Height() == h)
        return &m_rescaled;
    if (!SizeAccepted(w, h) || !m_rescaled.Create(w, h))
        return nullptr;
    // This call may free the old context and return another, so the pointer has to be replaced by
    // the result.
    m_pRescaler = sws_getCachedContext(m_pRescaler, m_shown.Width(), m_shown.Height(), AV_PIX_FMT_BGRA, w, h,
                                       AV_PIX_FMT_BGRA, kScaleFlags, nullptr, nullptr, nullptr);
    if (m_pRescaler == nullptr) {
        // Without this, the unfilled surface would pass the size test above on the next paint and
        // be shown.
        m_rescaled.Reset();
        return nullptr;
    }
    const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(m_shown.Pixels()), nullptr, nullptr, nullptr};
    const int srcStride[4] = {m_shown.Width() * 4, 0, 0, 0};
    uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(m_rescaled.Pixels()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {w * 4, 0, 0, 0};
    sws_scale(m_pRescaler, src, srcStride, 0, m_shown.Height(), dst, dstStride);
    return &m_rescaled;
}

// Leaves m_next alone, so a picture already begun can still be shown afterwards.
void CStaticVideo::ClearPicture()
{
    {
        MutexLock lock(m_lock);
        m_shown.Reset();
        m_rescaled.Reset();
    }
    if (IsWindow())
        Invalidate(FALSE);
}

void CStaticVideo::StartVideo() { Invalidate(TRUE); }

void CStaticVideo::StopVideo() { Invalidate(TRUE); }

BOOL CStaticVideo::OnEraseBkgnd(HDC) { return TRUE; } // the paint covers every pixel

void CStaticVideo::OnPaint()
{
    HDC dc = GetPaintCanvas();
    const CRect client = GetClientRect();
    // Held to the end of the paint, because picture points into surfaces that ShowPicture would
    // otherwise swap or reset during the copy.
    MutexLock lock(m_lock);
    // Recorded even when there is no canvas or picture, so that the next BeginPicture knows the
    // size.
    m_client = client.GetSize();
    m_bPainted = true;
    CRect place;
    const mavora::Surface* picture = nullptr;
    if (!m_shown.IsNull()) {
        place = PlaceFor(client.Width(), client.Height(), m_nVideoW, m_nVideoH);
        // At equal sizes the picture is copied directly; an empty place needs no rescaling, as
        // only black is drawn below.
        if (place.IsRectEmpty() || (place.Width() == m_shown.Width() && place.Height() == m_shown.Height()))
            picture = &m_shown;
        else
            picture = RescaledLocked(place.Width(), place.Height());
    }
    if (dc == nullptr)
        return;
    if (picture == nullptr || place.IsRectEmpty()) {
        dc->FillRect(client, kBlack);
        return;
    }
    // The bars: whatever lies outside the picture's place is black.
    dc->FillRect(CRect(0, 0, client.right, place.top), kBlack);
    dc->FillRect(CRect(0, place.bottom, client.right, client.bottom), kBlack);
    dc->FillRect(CRect(0, place.top, place.left, place.bottom), kBlack);
    dc->FillRect(CRect(place.right, place.top, client.right, place.bottom), kBlack);
    dc->Copy(place.TopLeft(), picture->View(), CRect(0, 0, picture->Width(), picture->Height()));
}

// Sends the usual control notification, with the control id in the low word, the code in the high
// word and the handle as the other parameter. SendMessage returns only after the parent has
// handled it.
void CStaticVideo::NotifyParent(UINT code)
{
    if (!(GetStyle() & SS_NOTIFY) || GetParent() == nullptr)
        return;
    GetParent()->SendMessage(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), code), LPARAM(GetSafeHwnd()));
}

void CStaticVideo::OnLButtonDown(UINT, CPoint) { NotifyParent(STN_CLICKED); }

void CStaticVideo::OnLButtonDblClk(UINT, CPoint) { NotifyParent(STN_DBLCLK); }

void CStaticVideo::OnDestroy()
{
    // Cleared first, so that later ShowPicture calls still swap the picture but no longer
    // invalidate a window that is going away.
    m_hWndPaint = 0;
    Window::DefWindowProc(WM_DESTROY, 0, 0);
}
