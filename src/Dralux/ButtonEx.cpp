/*
 * Draws the image button and turns mouse and keyboard input into clicks. Input handlers change a
 * few flags and invalidate; OnPaint then gathers the state through GetItemState and hands it to
 * the virtual DrawItem, which composes the picture in m_memSurface and copies it out in one step.
 * Layers go bottom up: parent background, state image, status overlay, icon, fade when disabled,
 * caption, focus frame. A mouse release inside and a space bar release both end in Click, which
 * notifies the parent synchronously. Images may be set before the window exists, while SetToolTip
 * needs the window.
 */
#include "Dralux/ButtonEx.h"

#include "Quorvel/DrawBK.h"
#include <algorithm>
#include "SkinGeometry.h"
#include "platform/ProgramFolder.h"
#include "platform/ui/Font.h"
#include "platform/ui/ToolTip.h"

using mavora::Canvas;
using mavora::Window;

namespace {

// Caption colours: the skin's text colour, and the grey of a disabled button.
constexpr mavora::Pixel kCaptionColor = mavora::MakePixel(0xE6, 0xE8, 0xEE);
constexpr mavora::Pixel kDisabledCaptionColor = mavora::MakePixel(150, 150, 150);
// Share of the images left in a disabled button, in 256ths.
constexpr uint32_t kDisabledKeep = 90;

// Mixes the drawn button back toward the background it was drawn over.
void FadeInto(mavora::Surface& drawn, const std::vector<mavora::Pixel>& background)
{
    mavora::Pixel* p = drawn.Pixels();
    // The smaller of the two sizes bounds the loop, so neither buffer is overrun if they differ.
    const size_t n = std::min(background.size(), size_t(drawn.Width()) * drawn.Height());
    for (size_t i = 0; i < n; ++i) {
        const mavora::Pixel a = p[i], b = background[i];
        mavora::Pixel out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
            // The weights add up to 256, so a channel equal to its background comes out unchanged.
            // With 200 drawn over 40: (200 * 90 + 40 * 166) >> 8 = 96.
            out |= ((ca * kDisabledKeep + cb * (256 - kDisabledKeep)) >> 8) << shift;
        }
        p[i] = out;
    }
}

struct StyleFiles {
    const char* normal;
    const char* over;
    const char* down;
};
// Indexed by NRMAL_BUTON_PHOTOTYPE, so the rows must stay in the order of that enum.
constexpr StyleFiles kStyles[] = {
    {"button-normal-nomal.png", "button-normal-over.png", "button-normal-down.png"},
    {"login-button-nomal.png", "login-button-over.png", "login-button-down.png"},
    {"cancel-button-nomal.png", "cancel-button-over.png", "cancel-button-down.png"},
    {"button-inner-nomal.png", "button-inner-over.png", "button-inner-down.png"},
    {"button-chat-nomal.png", "button-chat-over.png", "button-chat-down.png"},
    {"button-send-nomal.png", "button-send-over.png", "button-send-down.png"},
    {"button-arrowsend-normal.png", "button-arrowsend-over.png", "button-arrowsend-down.png"},
};

} // namespace

BEGIN_MESSAGE_MAP(CButtonEx, mavora::Window)
    ON_WM_CREATE()
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_MOUSEMOVE()
    ON_WM_MOUSELEAVE()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_CAPTURECHANGED()
    ON_WM_KEYDOWN()
    ON_WM_KEYUP()
    ON_WM_SETFOCUS()
    ON_WM_KILLFOCUS()
    ON_WM_ENABLE()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CButtonEx::CButtonEx() : m_pImages(std::make_unique<CDrawBK>(false))
{
    // Needs m_pImages, which the initialiser list has already made; this overload touches no
    // window.
    SetImage(NORMAL_BUTTON, true, false);
}

CButtonEx::~CButtonEx()
{
    // The tooltip goes first: it may still know this window as a tool.
    m_pToolTip.reset();
    // Destroyed here and not left to the base destructor, so that WM_DESTROY still reaches
    // OnDestroy while this class's members exist.
    DestroyWindow();
}

BOOL CButtonEx::Create(std::string_view caption, DWORD dwStyle, const CRect& rect, Window* pParent, UINT nID)
{
    return Window::Create(dwStyle | BS_OWNERDRAW, rect, pParent, nID, caption, "Button") ? TRUE : FALSE;
}

void CButtonEx::PreSubclassWindow()
{
    Window::PreSubclassWindow();
    // Repeated here so that the style does not depend on the window having come through Create.
    ModifyStyle(0, BS_OWNERDRAW);
    // Two quick clicks are two clicks, as on a push button.
    SetClassStyle(GetClassStyle() & ~CS_DBLCLKS);
    m_transparent.Install(GetSafeHwnd());
}

// Zero lets the window creation go on.
int CButtonEx::OnCreate() { return 0; }

// Claims the erase as done: DrawItem covers the whole client area, and a separate erase would
// flicker.
BOOL CButtonEx::OnEraseBkgnd(HDC) { return TRUE; }

void CButtonEx::SetImage(NRMAL_BUTON_PHOTOTYPE type, bool bFlag, bool bStretch)
{
    m_bStretch = bStretch;
    // The check guards the index into kStyles. An unknown type keeps the present images, though
    // the stretch flag above has already changed.
    if (type < NORMAL_BUTTON || type > ARROWSEND_BUTTON)
        return;
    const std::string folder = mavora::GetProgramFolder() + "/Skin/Common/normalbuttom/";
    const StyleFiles& f = kStyles[type];
    m_pImages->SetPhotoName(BT_PHOTO_NORMAL, (folder + f.normal).c_str(), bFlag);
    m_pImages->SetPhotoName(BT_PHOTO_OVER, (folder + f.over).c_str(), bFlag);
    m_pImages->SetPhotoName(BT_PHOTO_DOWN, (folder + f.down).c_str(), bFlag);
}

void CButtonEx::SetImage(const std::string& normal, const std::string& over, const std::string& down, bool bStretch,
                         bool bFlag)
{
    m_bStretch = bStretch;
    m_pImages->SetPhotoName(BT_PHOTO_NORMAL, normal.c_str(), bFlag);
    m_pImages->SetPhotoName(BT_PHOTO_OVER, over.c_str(), bFlag);
    m_pImages->SetPhotoName(BT_PHOTO_DOWN, down.c_str(), bFlag);
    // Images can be set before Create, when there is nothing to repaint yet.
    if (IsWindow())
        Invalidate(FALSE);
}

void CButtonEx::SetStatusImage(const std::string& status1, const std::string& status0, const std::string& status2,
                               bool bFlag)
{
    m_pImages->SetPhotoName(BT_PHOTO_STATUS1, status1.c_str(), bFlag);
    m_pImages->SetPhotoName(BT_PHOTO_STATUS0, status0.c_str(), bFlag);
    m_pImages->SetPhotoName(BT_PHOTO_STATUS2, status2.c_str(), bFlag);
}

void CButtonEx::SetICONImage(const std::string& icon, const std::string& iconStatus2, bool bShift, bool bFlag,
                             ICON_POS_TYPE pos)
{
    m_pImages->SetPhotoName(BT_PHOTO_ICON, icon.c_str(), bFlag);
    m_pImages->SetPhotoName(BT_PHOTO_ICON_STATUS2, iconStatus2.c_str(), bFlag);
    m_bIconShift = bShift;
    // DrawItem places the state image and the status overlay by this position too, not just the
    // icon.
    m_iconPos = pos;
}

void CButtonEx::SetToolTip(const std::string& text)
{
    // Without a window the text is dropped, not kept for later.
    if (!IsWindow())
        return;
    if (!m_pToolTip) {
        m_pToolTip = std::make_unique<mavora::ToolTipCtrl>();
        if (!m_pToolTip->CreateTip(this, TTS_ALWAYSTIP)) {
            // Back to null, so the next call tries again and the other methods see no half-made
            // tooltip.
            m_pToolTip.reset();
            return;
        }
    }
    m_pToolTip->AddTool(this, text);
    m_pToolTip->Activate(true);
}

std::string CButtonEx::GetToolTipText() const
{
    return m_pToolTip ? m_pToolTip->GetToolText(const_cast<CButtonEx*>(this)) : std::string();
}

bool CButtonEx::GetImageSize(ButtomPhoto slot, CSize& size) const { return m_pImages->GetImageSize(slot, size); }

void CButtonEx::SetRectAsImage(ButtomPhoto slot)
{
    CSize size;
    if (!GetImageSize(slot, size) || (size.cx == 0 && size.cy == 0))
        return;
    // The flags make the position and HWND_TOP count for nothing; only the size changes.
    SetWindowPos(HWND_TOP, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
}

CSize CButtonEx::GetBtnMaxSize() const
{
    CSize icon;
    m_pImages->GetImageSize(BT_PHOTO_ICON, icon);
    // The caption width is the one DrawItem measured when it last drew a caption, so it follows a
    // new text only after a paint.
    return CSize(m_textExtent.cx + icon.cx + 5, GetClientRect().Height());
}

UINT CButtonEx::GetItemState() const
{
    UINT state = 0;
    // A held mouse button counts only while the pointer is inside, so dragging off shows the
    // button released.
    if (IsPressed() || m_bSpaceDown)
        state |= ODS_SELECTED;
    if (Window::GetFocus() == this)
        state |= ODS_FOCUS;
    if (!IsWindowEnabled())
        state |= ODS_DISABLED;
    return state;
}

void CButtonEx::OnPaint()
{
    HDC dc = GetPaintCanvas();
    if (dc == nullptr)
        return;
    DRAWITEMSTRUCT dis;
    dis.CtlType = 4; // owner-drawn button
    dis.CtlID = UINT(GetDlgCtrlID());
    dis.itemState = GetItemState();
    dis.hwndItem = GetSafeHwnd();
    dis.hDC = dc;
    dis.rcItem = GetClientRect();
    DrawItem(&dis);
}

void CButtonEx::DrawItem(DRAWITEMSTRUCT* pDis)
{
    const CRect item = pDis->rcItem;
    const int W = item.Width(), H = item.Height();
    if (W <= 0 || H <= 0 || pDis->hDC == nullptr)
        return;
    // The surface is kept between paints and made anew only when the size changes.
    if (m_memSurface.Width() != W || m_memSurface.Height() != H) {
        if (!m_memSurface.Create(W, H))
            return;
    }
    Canvas mem = m_memSurface.GetCanvas();
    mem.SelectFont(&mavora::Font::Default());
    // Clears what the last paint left, since TransparentBk may draw nothing.
    mem.FillRect(CRect(0, 0, W, H), 0);
    m_transparent.TransparentBk(&mem, GetSafeHwnd());

    const bool disabled = (pDis->itemState & ODS_DISABLED) != 0;
    const bool pressed = !disabled && (pDis->itemState & ODS_SELECTED) != 0;
    const UINT stateSlot =
        pressed ? BT_PHOTO_DOWN : (m_bHover && !disabled ? BT_PHOTO_OVER : BT_PHOTO_NORMAL);
    // A disabled button shows its images faded into the background.
    if (disabled)
        m_disabledBk.assign(m_memSurface.Pixels(), m_memSurface.Pixels() + size_t(W) * H);
    // Answers false for a slot without an image, which skips that layer; otherwise gives its top
    // left corner at natural size.
    auto placeAt = [&](UINT slot, CPoint* pt) {
        CSize s;
        if (!m_pImages->GetImageSize(slot, s))
            return false;
        *pt = mavora::ImagePlacement(m_iconPos, W, H, s.cx, s.cy);
        return true;
    };
    CPoint pt;
    if (m_bStretch)
        m_pImages->DrawImage(int(stateSlot), &mem, CPoint(0, 0), CRect(0, 0, W, H));
    else if (placeAt(stateSlot, &pt))
        m_pImages->DrawPos(stateSlot, &mem, pt);

    const UINT overlay = m_status == BT_STATUS_0 ? BT_PHOTO_STATUS0
                         : m_status == BT_STATUS_2 ? BT_PHOTO_STATUS2 : BT_PHOTO_STATUS1;
    if (placeAt(overlay, &pt))
        m_pImages->DrawPos(overlay, &mem, pt);

    const UINT iconSlot = m_status == BT_STATUS_2 ? BT_PHOTO_ICON_STATUS2 : BT_PHOTO_ICON;
    if (placeAt(iconSlot, &pt)) {
        if (m_bIconShift && pressed)
            pt.Offset(1, 1);
        m_pImages->DrawPos(iconSlot, &mem, pt);
    }

    // Must come after the images and before the caption: the caption has its own grey and would
    // otherwise be faded as well.
    if (disabled)
        FadeInto(m_memSurface, m_disabledBk);

    const mavora::Pixel color = IsWindowEnabled() ? kCaptionColor : kDisabledCaptionColor;
    const std::string& caption = GetWindowText();
    if (m_bShowText && !caption.empty()) {
        if (m_textPos == TEXT_POS_RIGHT_OF_ICON) {
            CSize icon;
            m_pImages->GetImageSize(BT_PHOTO_ICON, icon);
            // Leaves a gap of 4 after the icon: a 16 pixel icon starts the text at x = 20.
            CRect rc(icon.cx + 4, 0, W, H);
            m_textExtent = mem.GetTextExtent(caption);
            mem.DrawText(caption, &rc, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX, color);
        } else {
            m_textExtent = mem.GetTextExtent(caption);
            // Only a caption wider than the button is cut, so 120 pixels of text in an 80 pixel
            // button goes through CutCaption.
            const std::string shown = W < m_textExtent.cx ? mavora::CutCaption(caption, W) : caption;
            CRect rc(0, 0, W, H);
            mem.DrawText(shown, &rc, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX, color);
        }
    }

    // An exact comparison: the frame shows only when focus is the sole state, not while pressed or
    // disabled.
    if (m_bFocusFrame && pDis->itemState == ODS_FOCUS)
        mem.DrawFocusRect(CRect(0, 0, W, H));

    // Everything was drawn from (0, 0), so the item's own origin is applied only here.
    pDis->hDC->Copy(item.TopLeft(), m_memSurface.View(), CRect(0, 0, W, H));
}

void CButtonEx::OnMouseMove(UINT, CPoint point)
{
    bool changed = false;
    if (!m_bHover) {
        // Hover is set only if leave tracking started, since OnMouseLeave is what clears it.
        m_bHover = TrackMouseLeave();
        changed = m_bHover;
    }
    if (m_bPressed) {
        const bool inside = GetClientRect().PtInRect(point);
        // Repaints only when the pointer crosses the edge, not on each move.
        changed = changed || inside != m_bPressedInside;
        m_bPressedInside = inside;
    }
    if (changed)
        Invalidate(FALSE);
}

void CButtonEx::OnMouseLeave()
{
    m_bHover = false;
    Invalidate(FALSE);
}

void CButtonEx::OnLButtonDown(UINT, CPoint)
{
    SetFocus();
    // Capture keeps the moves and the release coming when the pointer leaves the button.
    SetCapture();
    m_bPressed = true;
    m_bPressedInside = true;
    Invalidate(FALSE);
}

void CButtonEx::OnLButtonUp(UINT, CPoint point)
{
    if (!m_bPressed)
        return;
    const bool inside = GetClientRect().PtInRect(point);
    // Cleared before ReleaseCapture, so that OnCaptureChanged finds no press left to cancel.
    m_bPressed = false;
    m_bPressedInside = false;
    if (GetCapture() == this)
        ReleaseCapture();
    Invalidate(FALSE);
    // Last, because the parent's handler runs inside this call.
    if (inside)
        Click();
}

void CButtonEx::OnCaptureChanged(Window* pNew)
{
    // Capture taken by another window cancels the press without a click.
    if (pNew != this && m_bPressed) {
        m_bPressed = false;
        m_bPressedInside = false;
        Invalidate(FALSE);
    }
}

void CButtonEx::OnKeyDown(UINT nChar, UINT, UINT)
{
    // Key repeat sends further key downs while the space bar is held; only the first counts.
    if (nChar == VK_SPACE && !m_bSpaceDown) {
        m_bSpaceDown = true;
        Invalidate(FALSE);
    }
}

void CButtonEx::OnKeyUp(UINT nChar, UINT, UINT)
{
    if (nChar == VK_SPACE && m_bSpaceDown) {
        m_bSpaceDown = false;
        Invalidate(FALSE);
        Click();
    }
}

void CButtonEx::OnSetFocus(Window*) { Invalidate(FALSE); }

void CButtonEx::OnKillFocus(Window*)
{
    // Forgets a held space bar, so its later release does not click.
    m_bSpaceDown = false;
    Invalidate(FALSE);
}

void CButtonEx::OnEnable(BOOL) { Invalidate(FALSE); }

void CButtonEx::OnDestroy()
{
    m_bHover = false;
    DefWindowProc(WM_DESTROY, 0, 0);
}

void CButtonEx::Click()
{
    Window* pParent = GetParent();
    // The enabled state is checked at this moment, so a button disabled during the press sends
    // nothing.
    if (pParent != nullptr && IsWindowEnabled())
        pParent->SendMessage(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), BN_CLICKED), LPARAM(GetSafeHwnd()));
}

BOOL CButtonEx::PreTranslateMessage(MSG* pMsg)
{
    // The tooltip sees a copy of this button's own mouse messages; they then go on to the base as
    // usual.
    if (m_pToolTip && pMsg->hwnd == GetSafeHwnd() &&
        ((pMsg->message >= WM_MOUSEFIRST && pMsg->message <= WM_MOUSELAST) || pMsg->message == WM_MOUSELEAVE))
        m_pToolTip->RelayEvent(pMsg);
    return Window::PreTranslateMessage(pMsg);
}
