/*
 * Paints and drives a horizontal slider from three images, with TrackbarModel holding range,
 * position and geometry. Mouse and key handlers turn input into a position, store it in the model,
 * repaint, and then tell the parent through Scroll; positions set by the program send nothing.
 * m_drag says what the held mouse button is doing, and m_bKeyScroll that a key scroll still awaits
 * its end message. The parent may destroy the control while handling Scroll, so handlers read the
 * handle beforehand or call Scroll last.
 */
#include "Dralux/SliderCtrlEx.h"

#include "Quorvel/DrawBK.h"
#include "TrackbarModel.h"

#include <algorithm>

using mavora::Canvas;
using mavora::TrackbarModel;
using mavora::Window;

namespace {
// kBar fills the channel left of the thumb, kBackground the rest to its right.
enum SliderSlot : UINT { kBar = 0, kBackground = 1, kThumb = 2 };
} // namespace

BEGIN_MESSAGE_MAP(CSliderCtrlEx, mavora::Window)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_MESSAGE(WM_SKIN_BK_CHANGED, OnSkinBkChanged)
    ON_WM_LBUTTONDOWN()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONUP()
    ON_WM_CAPTURECHANGED()
    ON_WM_KEYDOWN()
    ON_WM_KEYUP()
END_MESSAGE_MAP()

CSliderCtrlEx::CSliderCtrlEx() : m_pImages(std::make_unique<CDrawBK>(false)), m_pModel(std::make_unique<TrackbarModel>())
{
}

// The window goes while the members its handlers use still exist.
CSliderCtrlEx::~CSliderCtrlEx() { DestroyWindow(); }

BOOL CSliderCtrlEx::Create(DWORD dwStyle, const CRect& rect, Window* pParent, UINT nID)
{
    return Window::Create(dwStyle, rect, pParent, nID, {}, "msctls_trackbar32") ? TRUE : FALSE;
}

void CSliderCtrlEx::PreSubclassWindow()
{
    Window::PreSubclassWindow();
    // Without CS_DBLCLKS the second of two quick clicks arrives as another WM_LBUTTONDOWN; as a
    // double-click message it would find no handler in the map and be lost.
    SetClassStyle(GetClassStyle() & ~CS_DBLCLKS);
    m_transparent.Install(GetSafeHwnd());
}

void CSliderCtrlEx::SetImage(const char* bar, const char* background, const char* thumb)
{
    m_pImages->SetPhotoName(kBar, bar, true);
    m_pImages->SetPhotoName(kBackground, background, true);
    m_pImages->SetPhotoName(kThumb, thumb, true);
    if (IsWindow())
        Invalidate(FALSE);
}

void CSliderCtrlEx::SetRange(int nMin, int nMax, BOOL bRedraw)
{
    if (m_pModel->SetRange(nMin, nMax) && bRedraw && IsWindow())
        Invalidate(FALSE);
}
void CSliderCtrlEx::SetRangeMin(int nMin, BOOL bRedraw) { SetRange(nMin, m_pModel->Max(), bRedraw); }
void CSliderCtrlEx::SetRangeMax(int nMax, BOOL bRedraw) { SetRange(m_pModel->Min(), nMax, bRedraw); }
int CSliderCtrlEx::GetRangeMin() const { return m_pModel->Min(); }
int CSliderCtrlEx::GetRangeMax() const { return m_pModel->Max(); }
void CSliderCtrlEx::GetRange(int& nMin, int& nMax) const
{
    nMin = m_pModel->Min();
    nMax = m_pModel->Max();
}

void CSliderCtrlEx::SetPos(int nPos)
{
    // A position set by the program never counts as a user's move: no
    // message, and a thumb being dragged stays with the pointer.
    if (m_drag == Drag::Thumb)
        return;
    if (m_pModel->SetPos(nPos) && IsWindow())
        Invalidate(FALSE);
}
int CSliderCtrlEx::GetPos() const { return m_pModel->Pos(); }
int CSliderCtrlEx::SetPageSize(int nSize)
{
    const int old = m_pModel->PageSize();
    m_pModel->SetPageSize(nSize);
    return old;
}
int CSliderCtrlEx::GetPageSize() const { return m_pModel->PageSize(); }
int CSliderCtrlEx::SetLineSize(int nSize)
{
    const int old = m_pModel->LineSize();
    m_pModel->SetLineSize(nSize);
    return old;
}
int CSliderCtrlEx::GetLineSize() const { return m_pModel->LineSize(); }

// Painting and hit testing both take this width, so they agree even when the thumb image is
// missing and the default width applies.
int CSliderCtrlEx::ThumbWidth() const
{
    CSize thumb;
    return m_pImages->GetImageSize(kThumb, thumb) && thumb.cx > 0 ? thumb.cx : TrackbarModel::kDefaultThumbWidth;
}
CRect CSliderCtrlEx::GetThumbRect() const { return m_pModel->ThumbRect(GetClientRect(), ThumbWidth()); }
CRect CSliderCtrlEx::GetChannelRect() const { return m_pModel->ChannelRect(GetClientRect(), ThumbWidth()); }

BOOL CSliderCtrlEx::OnEraseBkgnd(HDC) { return TRUE; }

void CSliderCtrlEx::OnPaint()
{
    HDC dc = GetPaintCanvas();
    const CRect client = GetClientRect();
    if (dc == nullptr || client.IsRectEmpty())
        return;
    if (m_memSurface.GetSize() != client.GetSize() && !m_memSurface.Create(client.Width(), client.Height()))
        return;
    Canvas mem = m_memSurface.GetCanvas();
    mem.FillRect(client, 0);
    // The parent's background goes in first, so transparent parts of the three images show it.
    if (m_transparent.IsValid())
        m_transparent.TransparentBk(&mem, GetSafeHwnd());

    const CRect thumb = GetThumbRect();
    const CRect channel = GetChannelRect();
    const int top = client.top + 2, bottom = client.bottom - 2;
    m_pImages->DrawRange(kBar, &mem, CRect(channel.left, top, thumb.left, bottom));
    m_pImages->DrawRange(kBackground, &mem, CRect(thumb.right, top, channel.right, bottom));
    m_pImages->DrawRange(kThumb, &mem, CRect(thumb.left, thumb.top, thumb.right, thumb.bottom - 2));

    dc->Copy(CPoint(0, 0), m_memSurface.View(), client);
}

LRESULT CSliderCtrlEx::OnSkinBkChanged(WPARAM, LPARAM)
{
    // The parent's pixels under us changed: draw again over them.
    Invalidate(FALSE);
    return 1;
}

void CSliderCtrlEx::Scroll(UINT code, int pos)
{
    // MAKEWPARAM keeps only the low 16 bits of pos, so a parent with a wider range has to read
    // GetPos. The handlers update the model before calling this, so it gets the new value.
    if (Window* pParent = GetParent())
        pParent->SendMessage(WM_HSCROLL, MAKEWPARAM(int(code), pos), LPARAM(GetSafeHwnd()));
}

void CSliderCtrlEx::MoveTo(int pos)
{
    if (m_pModel->SetPos(pos))
        Invalidate(FALSE);
}

void CSliderCtrlEx::OnLButtonDown(UINT, CPoint point)
{
    if (!IsWindowEnabled())
        return;
    SetFocus();
    SetCapture();
    const CRect thumb = GetThumbRect();
    const int tw = ThumbWidth();
    if (point.x >= thumb.left && point.x < thumb.right) {
        m_drag = Drag::Thumb;
        // Distance from the thumb's centre, so the thumb does not jump on the first move. With
        // thumb left 40, width 20 and a click at 45, the offset is -5, and OnMouseMove asks for 45
        // + 5 = 50, the centre.
        m_nDragOffset = point.x - (thumb.left + tw / 2);
        return;
    }
    if (m_bJumpToClick) {
        // The thumb comes under the pointer and is dragged from there.
        m_drag = Drag::Thumb;
        m_nDragOffset = 0;
        MoveTo(m_pModel->PosFromX(GetClientRect(), tw, point.x));
        Scroll(TB_THUMBTRACK, m_pModel->Pos());
        return;
    }
    // Beside the thumb: one page toward the click, never past it.
    m_drag = Drag::Page;
    const HWND self = GetSafeHwnd();
    const int target = m_pModel->PosFromX(GetClientRect(), tw, point.x);
    const int pos = m_pModel->Pos();
    if (point.x < thumb.left) {
        // From position 50 with a page of 10, a click that maps to 20 moves to 40, and one that
        // maps to 45 only to 45.
        MoveTo(std::max(pos - m_pModel->PageSize(), target));
        Scroll(TB_PAGEUP, 0);
    } else {
        MoveTo(std::min(pos + m_pModel->PageSize(), target));
        Scroll(TB_PAGEDOWN, 0);
    }
    if (Window::FromHandle(self) == nullptr)
        return; // the parent destroyed us while handling the scroll
}

void CSliderCtrlEx::OnMouseMove(UINT, CPoint point)
{
    if (m_drag != Drag::Thumb)
        return;
    const int pos = m_pModel->PosFromX(GetClientRect(), ThumbWidth(), point.x - m_nDragOffset);
    // The parent hears only of moves that change the position, not of each pixel.
    if (m_pModel->SetPos(pos)) {
        Invalidate(FALSE);
        Scroll(TB_THUMBTRACK, m_pModel->Pos());
    }
}

void CSliderCtrlEx::OnLButtonUp(UINT, CPoint)
{
    const Drag drag = m_drag;
    if (drag == Drag::None)
        return;
    // Cleared before ReleaseCapture, which triggers OnCaptureChanged; with m_drag still set, that
    // would send TB_THUMBPOSITION a second time.
    m_drag = Drag::None;
    const HWND self = GetSafeHwnd();
    if (GetCapture() == this)
        ReleaseCapture();
    if (drag == Drag::Thumb)
        Scroll(TB_THUMBPOSITION, m_pModel->Pos());
    // The first Scroll may have destroyed this object, so the check uses only the local handle.
    if (Window::FromHandle(self) != nullptr)
        Scroll(TB_ENDTRACK, 0);
}

void CSliderCtrlEx::OnCaptureChanged(Window* pNew)
{
    // Passes only when the capture is taken away during a drag, since OnLButtonUp clears m_drag
    // first. The drag ends at the position reached so far.
    if (pNew != this && m_drag != Drag::None) {
        const Drag drag = m_drag;
        m_drag = Drag::None;
        if (drag == Drag::Thumb)
            Scroll(TB_THUMBPOSITION, m_pModel->Pos());
    }
}

void CSliderCtrlEx::OnKeyDown(UINT nChar, UINT, UINT)
{
    const int pos = m_pModel->Pos();
    UINT code;
    int target;
    switch (nChar) {
    case VK_LEFT:
    case VK_UP: code = TB_LINEUP; target = pos - m_pModel->LineSize(); break;
    case VK_RIGHT:
    case VK_DOWN: code = TB_LINEDOWN; target = pos + m_pModel->LineSize(); break;
    case VK_PRIOR: code = TB_PAGEUP; target = pos - m_pModel->PageSize(); break;
    case VK_NEXT: code = TB_PAGEDOWN; target = pos + m_pModel->PageSize(); break;
    case VK_HOME: code = TB_TOP; target = m_pModel->Min(); break;
    case VK_END: code = TB_BOTTOM; target = m_pModel->Max(); break;
    default: return;
    }
    // Set before Scroll, after which no member is touched. A held key repeats this handler, but
    // OnKeyUp sends a single TB_ENDTRACK.
    m_bKeyScroll = true;
    MoveTo(target);
    Scroll(code, 0);
}

void CSliderCtrlEx::OnKeyUp(UINT, UINT, UINT)
{
    if (m_bKeyScroll) {
        m_bKeyScroll = false;
        Scroll(TB_ENDTRACK, 0);
    }
}
