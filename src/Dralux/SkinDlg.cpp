/*
 * Draws a dialog whose frame, background, title and system buttons come from image files instead
 * of the standard window frame. OnPaint composes everything in m_backBuffer: RenderFrame and
 * DerivedDlgDraw run only when the buffer is rebuilt or the system colour changes, and their
 * result is kept in m_cache. Other paints restore the clipped area from that cache, and the title
 * is drawn on top. Transparent children get their background from the same buffer through
 * OnSkinTransparentBk. The image setters work before the window exists; OnInitDialog creates the
 * buttons from the paths they stored.
 */
#include "Dralux/SkinDlg.h"

#include "Quorvel/DrawBK.h"
#include "SkinGeometry.h"
#include "platform/ProgramFolder.h"
#include "platform/window/WindowHost.h"
#include "platform/ui/Font.h"

#include <algorithm>
#include <cstring>

using mavora::Canvas;
using mavora::Window;

namespace {

// Title layout: the title image at (4, 4), the text from x = 26 and 6 down,
// leaving 80 pixels on the right for the system buttons.
constexpr CPoint kTitleImagePos(4, 4);
constexpr int kTitleTextLeft = 26;
constexpr int kTitleTextTop = 6;
constexpr int kTitleRightReserve = 80;
// Corner ellipse of the window region.
constexpr int kCornerEllipse = 9;

// Tooltips of the system buttons.
constexpr const char* kTipClose = "\xE5\x85\xB3\xE9\x97\xAD";           // 关闭
constexpr const char* kTipMax = "\xE6\x9C\x80\xE5\xA4\xA7\xE5\x8C\x96";   // 最大化
constexpr const char* kTipMin = "\xE6\x9C\x80\xE5\xB0\x8F\xE5\x8C\x96";   // 最小化
constexpr const char* kTipRestore = "\xE8\xBF\x98\xE5\x8E\x9F";         // 还原

std::string SkinPath(const char* relative) { return mavora::GetProgramFolder() + "/Skin/" + relative; }

} // namespace

BEGIN_MESSAGE_MAP(CSkinDlg, mavora::Dialog)
    ON_WM_SIZE()
    ON_WM_PAINT()
    ON_WM_NCPAINT()
    ON_WM_ACTIVATE()
    ON_WM_NCACTIVATE()
    ON_WM_NCCALCSIZE()
    ON_WM_GETMINMAXINFO()
    ON_WM_ERASEBKGND()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_SYNCPAINT()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_SKIN_TRANSPARENT_BK, OnSkinTransparentBk)
    ON_BN_CLICKED(CSkinDlg::kIdClose, OnBtnClose)
    ON_BN_CLICKED(CSkinDlg::kIdMax, OnBtnMax)
    ON_BN_CLICKED(CSkinDlg::kIdMin, OnBtnMin)
END_MESSAGE_MAP()

CSkinDlg::CSkinDlg(UINT nIDTemplate, Window* pParent, bool bUseLogo)
    : Dialog(nIDTemplate, pParent), m_pFrame(std::make_unique<CDrawBK>(true))
{
    if (bUseLogo)
        SetTitleIcon(SkinPath("Common/logoIcon.png"), "", false);
    InitBaseInfo();
}

CSkinDlg::CSkinDlg() : CSkinDlg(0, nullptr, false) {}

CSkinDlg::~CSkinDlg()
{
    // The handlers of this class must still run while the window goes away.
    DestroyWindow();
}

void CSkinDlg::InitBaseInfo()
{
    m_cxFrame = mavora::GetSystemMetrics(SM_CXFRAME);
    m_cyFrame = mavora::GetSystemMetrics(SM_CYFRAME);
    SetImage(SkinPath("DefaultFrame/bg-top-left.png"), SkinPath("DefaultFrame/bg-top-mid.png"),
             SkinPath("DefaultFrame/bg-top-right.png"), SkinPath("DefaultFrame/bg-left.png"),
             SkinPath("DefaultFrame/bg-right.png"), SkinPath("DefaultFrame/bg-bottom-left.png"),
             SkinPath("DefaultFrame/bg-bottom-mid.png"), SkinPath("DefaultFrame/bg-bottom-right.png"),
             SkinPath("DefaultFrame/bg-color.png"));
    SetClosePic(SkinPath("Common/SysBtn/button-close-nomal.png"), SkinPath("Common/SysBtn/button-close-over.png"),
                SkinPath("Common/SysBtn/button-close-down.png"));
    SetMaxPic(SkinPath("Common/SysBtn/button-max-nomal.png"), SkinPath("Common/SysBtn/button-max-over.png"),
              SkinPath("Common/SysBtn/button-max-down.png"));
    SetMinPic(SkinPath("Common/SysBtn/button-min-nomal.png"), SkinPath("Common/SysBtn/button-min-over.png"),
              SkinPath("Common/SysBtn/button-min-down.png"));
    // This also loads m_btnMax, so the button holds the restore images until OnInitDialog sets the
    // maximise ones again in a resizable dialog.
    SetRestorePic(SkinPath("Common/SysBtn/button-resume-nomal.png"),
                  SkinPath("Common/SysBtn/button-resume-over.png"), SkinPath("Common/SysBtn/button-resume-down.png"));
    m_bFirstPaintDone = false;
    m_bCornerPaint = true;
    m_minTrack = CSize(0, 0);
}

// ---- images -------------------------------------------------------------------

void CSkinDlg::SetImage(const std::string& topLeft, const std::string& topMid, const std::string& topRight,
                        const std::string& left, const std::string& right, const std::string& bottomLeft,
                        const std::string& bottomMid, const std::string& bottomRight, const std::string& background)
{
    // The array must follow the slot numbers: slot 1 takes files[0], the top left piece, and slot
    // 9 takes files[8], the background.
    const std::string* files[] = {&topLeft, &topMid, &topRight, &left, &right,
                                  &bottomLeft, &bottomMid, &bottomRight, &background};
    for (UINT slot = kSlotTopLeft; slot <= kSlotBackground; ++slot)
        m_pFrame->SetPhotoName(slot, files[slot - 1]->c_str(), true);
    ReadPieceSizes();
    // New pieces: the cached frame is stale.
    m_cache.clear();
    if (IsWindow())
        Invalidate(FALSE);
}

void CSkinDlg::ReadPieceSizes()
{
    CSize* sizes[] = {&m_szTopLeft, &m_szTopMid, &m_szTopRight, &m_szLeft, &m_szRight,
                      &m_szBottomLeft, &m_szBottomMid, &m_szBottomRight, &m_szBackground};
    for (UINT slot = kSlotTopLeft; slot <= kSlotBackground; ++slot) {
        *sizes[slot - 1] = CSize(0, 0);
        // The zero written first keeps the size of a replaced image from lingering when the new
        // one yields none.
        m_pFrame->GetImageSize(slot, *sizes[slot - 1]);
    }
}

void CSkinDlg::SetClosePic(const std::string& normal, const std::string& over, const std::string& down)
{
    // The paths are kept because OnInitDialog loads them into the button again once its window
    // exists. Index 0 is normal, 1 over, 2 down.
    m_closePics = {normal, over, down};
    m_btnClose.SetImage(normal, over, down, false, true);
}

void CSkinDlg::SetMaxPic(const std::string& normal, const std::string& over, const std::string& down)
{
    m_maxPics = {normal, over, down};
    m_btnMax.SetImage(normal, over, down, false, true);
}

void CSkinDlg::SetMinPic(const std::string& normal, const std::string& over, const std::string& down)
{
    m_minPics = {normal, over, down};
    m_btnMin.SetImage(normal, over, down, false, true);
}

void CSkinDlg::SetRestorePic(const std::string& normal, const std::string& over, const std::string& down)
{
    m_restorePics = {normal, over, down};
    m_btnMax.SetImage(normal, over, down, false, true);
}

void CSkinDlg::SetTitleIcon(const std::string& titleImage, const std::string& iconFile, bool bFlag)
{
    m_pFrame->SetPhotoName(kSlotTitle, titleImage.c_str(), bFlag);
    // An empty iconFile changes the title image only and leaves both icons as they are.
    if (!iconFile.empty()) {
        m_pIcon.reset();
        m_pIcon = mavora::DecodeSkinFile(iconFile, mavora::GetSystemMetrics(SM_CXICON));
        // The desktop's icon of the window (taskbar, switcher): a larger size
        // of the same file.
        if (mavora::SkinImagePtr big = mavora::DecodeSkinFile(iconFile, kDesktopIconSize))
            SetIconPixels(big->pixels, big->width, big->height);
    }
    if (IsWindow())
        Invalidate(FALSE);
}

// The text goes to two places: m_strTitle is what OnPaint draws, and SetWindowText gives the
// window its own caption. The title is not part of m_cache, so a repaint is enough.
void CSkinDlg::SetTitleText(const std::string& text, COLORREF color)
{
    m_strTitle = text;
    m_titleColor = color;
    SetWindowText(text);
    if (IsWindow())
        Invalidate(FALSE);
}

CButtonEx& CSkinDlg::SystemButton(UINT nID)
{
    return nID == kIdMax ? m_btnMax : nID == kIdMin ? m_btnMin : m_btnClose;
}

// ---- window state ---------------------------------------------------------------

BOOL CSkinDlg::OnInitDialog()
{
    Dialog::OnInitDialog();
    m_dwStyle = GetStyle();
    m_btnClose.Create("", WS_CHILD | WS_VISIBLE, CRect(), this, kIdClose);
    m_btnClose.SetImage(m_closePics[0], m_closePics[1], m_closePics[2], false, true);
    m_btnClose.SetToolTip(kTipClose);
    // A dialog that is not resizable gets no maximise button window, so m_btnMax.IsWindow() has to
    // be tested before the button is moved.
    if (IsResizable()) {
        m_btnMax.Create("", WS_CHILD | WS_VISIBLE, CRect(), this, kIdMax);
        m_btnMax.SetImage(m_maxPics[0], m_maxPics[1], m_maxPics[2], false, true);
        m_btnMax.SetToolTip(kTipMax);
    }
    m_btnMin.Create("", WS_CHILD | WS_VISIBLE, CRect(), this, kIdMin);
    m_btnMin.SetImage(m_minPics[0], m_minPics[1], m_minPics[2], false, true);
    m_btnMin.SetToolTip(kTipMin);
    // Needs the close button's normal image loaded, since its size is used for all three buttons.
    PlaceSystemButtons();
    CenterWindow();
    const CRect client = GetClientRect();
    if (!client.IsRectEmpty())
        m_backBuffer.Create(client.Width(), client.Height());
    return TRUE;
}

void CSkinDlg::PlaceSystemButtons()
{
    CSize size;
    if (!m_btnClose.GetImageSize(BT_PHOTO_NORMAL, size))
        size = CSize(0, 0);
    // The mavora:: prefix is required: this member hides the free function of the same name.
    const mavora::SystemButtonRects r = mavora::PlaceSystemButtons(GetClientRect(), size, IsResizable());
    if (m_btnClose.IsWindow())
        m_btnClose.MoveWindow(r.close);
    if (m_btnMax.IsWindow() && IsResizable())
        m_btnMax.MoveWindow(r.max);
    if (m_btnMin.IsWindow())
        m_btnMin.MoveWindow(r.min);
}

// The button shows the next action: maximising puts the restore images and tooltip on it,
// restoring puts the maximise ones back. They are swapped before the command is sent, so the
// button is already right when the resize repaints the window.
void CSkinDlg::MaxOrNormal()
{
    if (IsZoomed()) {
        m_btnMax.SetImage(m_maxPics[0], m_maxPics[1], m_maxPics[2], false, true);
        m_btnMax.SetToolTip(kTipMax);
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    } else {
        m_btnMax.SetImage(m_restorePics[0], m_restorePics[1], m_restorePics[2], false, true);
        m_btnMax.SetToolTip(kTipRestore);
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    }
}

void CSkinDlg::MinOrNormal()
{
    if (IsIconic()) {
        SetFocus();
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    } else {
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    }
}

void CSkinDlg::OnBtnClose() { SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); }
void CSkinDlg::OnBtnMax() { MaxOrNormal(); }
void CSkinDlg::OnBtnMin() { SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0); }

void CSkinDlg::OnSize(UINT nType, int cx, int cy)
{
    Dialog::DefWindowProc(WM_SIZE, nType, MAKELPARAM(cx, cy));
    m_dwStyle = GetStyle();
    if (IsResizable()) {
        // GetWindowRect gives screen coordinates, while a window region is relative to the
        // window's own corner, hence the move to (0, 0). A 400 x 300 window passes CRect(0, 0,
        // 401, 301).
        m_rcWindow = GetWindowRect();
        m_rcWindow.MoveToXY(0, 0);
        SetWindowRgnRound(CRect(0, 0, m_rcWindow.Width() + 1, m_rcWindow.Height() + 1), kCornerEllipse,
                          kCornerEllipse);
    } else if (m_bCornerPaint) {
        const CRect client = GetClientRect();
        SetWindowRgnRound(CRect(0, 0, client.Width() + 1, client.Height() + 1), kCornerEllipse, kCornerEllipse);
    }
    Invalidate(TRUE);
    PlaceSystemButtons();
    CTransparentHelper::NotifyTransparentChild(GetSafeHwnd());
}

void CSkinDlg::OnGetMinMaxInfo(MINMAXINFO* pInfo)
{
    const CRect work = mavora::GetWorkArea();
    pInfo->ptMaxSize = CPoint(work.Width(), work.Height());
    pInfo->ptMaxPosition = CPoint(work.left, work.top);
    // With no width set, the three top pieces must fit side by side: widths of 60, 10 and 100 give
    // 170. The height has no such fallback and is passed on as it is, even at 0.
    pInfo->ptMinTrackSize.x = m_minTrack.cx > 0 ? m_minTrack.cx : m_szTopLeft.cx + m_szTopRight.cx + m_szTopMid.cx;
    pInfo->ptMinTrackSize.y = m_minTrack.cy;
}

// Claims the erase as done: OnPaint covers the client area from its buffer, and a separate erase
// would flicker.
BOOL CSkinDlg::OnEraseBkgnd(HDC) { return TRUE; }

void CSkinDlg::OnLButtonDown(UINT, CPoint point)
{
    // Lets the user drag the dialog by its client area: the click is passed on as one on the
    // caption. Non-client messages carry screen coordinates, so the point is converted first.
    ClientToScreen(&point);
    PostMessage(WM_NCLBUTTONDOWN, WPARAM(HTCAPTION), MAKELPARAM(point.x, point.y));
}

void CSkinDlg::OnLButtonDblClk(UINT, CPoint point)
{
    if (!IsResizable())
        return;
    const CRect band(0, 0, GetWindowRect().Width(), kDblClkBand);
    if (band.PtInRect(point))
        MaxOrNormal();
}

void CSkinDlg::OnSyncPaint()
{
    Dialog::DefWindowProc(WM_SYNCPAINT, 0, 0);
    RedrawWindow(nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CSkinDlg::OnDestroy()
{
    Dialog::DefWindowProc(WM_DESTROY, 0, 0);
    m_bFirstPaintDone = false;
}

BOOL CSkinDlg::PreTranslateMessage(MSG* pMsg)
{
    // Enter and Escape are swallowed so that the default dialog handling cannot close the window
    // as OK or Cancel. A derived class that needs either key has to handle it before calling this.
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_RETURN))
        return TRUE;
    return Dialog::PreTranslateMessage(pMsg);
}

// ---- non-client frame -------------------------------------------------------------

void CSkinDlg::OnNcCalcSize(BOOL bCalcValidRects, NCCALCSIZE_PARAMS* pParams)
{
    // The live style: this runs before the style is cached at initialisation.
    // Fullscreen has no frame at all.
    if ((GetStyle() & WS_THICKFRAME) != 0 && !IsFullscreen() && pParams != nullptr)
        pParams->rgrc[0].DeflateRect(1, 1);
    // Runs after the shrink, so the default handling works from the reduced rectangle. OnNcPaint
    // later fills the strips left around the client area.
    Dialog::DefWindowProc(WM_NCCALCSIZE, WPARAM(bCalcValidRects), LPARAM(pParams));
}

void CSkinDlg::OnNcPaint()
{
    if ((GetStyle() & WS_THICKFRAME) == 0) {
        Dialog::DefWindowProc(WM_NCPAINT, 0, 0);
        return;
    }
    HDC dc = GetPaintCanvas();
    if (dc == nullptr)
        return;
    const CRect window = GetWindowRect();
    const int W = window.Width(), H = window.Height();
    const CRect client = GetClientRectInWindow();
    // The four strips around the client area, each drawn through its own clip.
    const CRect strips[] = {CRect(0, 0, W, client.top), CRect(0, client.bottom, W, H),
                            CRect(0, client.top, client.left, client.bottom),
                            CRect(client.right, client.top, W, client.bottom)};
    const std::array<CSize, mavora::kFramePieces> sizes = {m_szTopLeft, m_szTopMid, m_szTopRight,
                                                           m_szLeft, m_szRight, m_szBottomLeft,
                                                           m_szBottomMid, m_szBottomRight};
    // Offset 0 lays the pieces over the whole window, whereas RenderFrame shifts them outward for
    // the client area of a resizable dialog.
    const auto rects = mavora::FramePieceRects(W, H, sizes, 0);
    for (const CRect& strip : strips) {
        if (strip.IsRectEmpty())
            continue;
        // Each strip gets a fresh copy of the canvas: clips only shrink, and the strips do not
        // overlap, so reusing one canvas would leave nothing to draw after the first.
        Canvas c = *dc;
        c.IntersectClip(strip);
        // All eight pieces are drawn for each strip, and the clip discards what lies outside it.
        for (int i = 0; i < mavora::kFramePieces; ++i)
            m_pFrame->DrawRange(UINT(kSlotTopLeft + i), &c, rects[i]);
    }
}

void CSkinDlg::OnActivate(UINT, Window*, BOOL)
{
    if (IsResizable())
        RedrawWindow(nullptr, RDW_FRAME | RDW_INVALIDATE);
}

BOOL CSkinDlg::OnNcActivate(BOOL)
{
    // The default handling is skipped, as it would draw the standard caption over the skin. TRUE
    // lets the activation change go ahead.
    if (IsResizable())
        RedrawWindow(nullptr, RDW_FRAME | RDW_INVALIDATE);
    return TRUE;
}

// ---- painting -----------------------------------------------------------------------

void CSkinDlg::RenderFrame(Canvas& dc, int W, int H, int d) const
{
    const CRect all(0, 0, W, H);
    // A flat fill replaces the background image. Its colour comes from that image, or from
    // CDrawBK::GetSystemColor when the image yields none; without that fallback r, g and b would
    // be unset.
    if (m_bFlushBg) {
        BYTE r, g, b;
        if (!m_pFrame->GetPhotoColor(kSlotBackground, r, g, b, 0, 0))
            CDrawBK::GetSystemColor(r, g, b);
        dc.FillRect(all, mavora::MakePixel(r, g, b));
    } else {
        m_pFrame->DrawRange(kSlotBackground, &dc, all);
    }
    const std::array<CSize, mavora::kFramePieces> sizes = {m_szTopLeft, m_szTopMid, m_szTopRight,
                                                           m_szLeft, m_szRight, m_szBottomLeft,
                                                           m_szBottomMid, m_szBottomRight};
    const auto rects = mavora::FramePieceRects(W, H, sizes, d);
    // Top right before top middle, as the frame has always been drawn.
    const int order[] = {mavora::kTopLeft, mavora::kTopRight, mavora::kTopMid, mavora::kLeft,
                         mavora::kRight, mavora::kBottomLeft, mavora::kBottomMid, mavora::kBottomRight};
    for (int i : order)
        m_pFrame->DrawRange(UINT(kSlotTopLeft + i), &dc, rects[i]);
}

void CSkinDlg::CacheFrame()
{
    // Must run after DerivedDlgDraw and before the per-paint drawing, or the title would be baked
    // into the cache. Rows are stored without padding, one buffer width each, which
    // RestoreFromCache relies on.
    m_cache.assign(m_backBuffer.Pixels(),
                   m_backBuffer.Pixels() + size_t(m_backBuffer.Width()) * size_t(m_backBuffer.Height()));
    m_cacheSize = m_backBuffer.GetSize();
}

void CSkinDlg::RestoreFromCache(const CRect& area)
{
    // The area must lie inside the cached size; OnPaint ensures this by intersecting with the
    // client rectangle and rebuilding on a size mismatch. With W = 400 and an area starting at
    // (10, 5), the first row is copied from pixel 5 * 400 + 10 = 2010.
    const int W = m_cacheSize.cx;
    for (int y = area.top; y < area.bottom; ++y)
        std::memcpy(m_backBuffer.Row(y) + area.left, m_cache.data() + size_t(y) * W + area.left,
                    size_t(area.Width()) * sizeof(mavora::Pixel));
}

void CSkinDlg::FitTitleText(HDC dc, const std::string& text, std::string& out, CSize& size, int maxWidth)
{
    // Measures with the font selected in dc, so the caller has to select it first.
    const mavora::TextMeasure measure = [dc](std::string_view s) { return dc->GetTextExtent(s).cx; };
    int width = 0;
    out = mavora::FitTitle(text, maxWidth, measure, width);
    size = CSize(width, dc->GetTextExtent(text).cy);
}

void CSkinDlg::OnPaint()
{
    HDC dc = GetPaintCanvas();
    const CRect client = GetClientRect();
    const int W = client.Width(), H = client.Height();
    if (dc == nullptr || W <= 0 || H <= 0)
        return;

    bool rebuilt = false;
    // A rebuild is needed when SetImage has cleared the cache, on the first paint, and when buffer
    // or cache no longer has the client size.
    if (m_cache.empty() || !m_bFirstPaintDone || m_backBuffer.GetSize() != client.GetSize() ||
        m_cacheSize != client.GetSize()) {
        m_backBuffer.Reset();
        if (!m_backBuffer.Create(W, H))
            return; // no back buffer: nothing reaches the screen
        rebuilt = true;
    }
    m_backCanvas = m_backBuffer.GetCanvas();
    const bool colorChanged = m_pFrame->IsSysColorChange(false, 0);
    if (rebuilt || colorChanged || !m_bFirstPaintDone) {
        RenderFrame(m_backCanvas, W, H, IsResizable() ? mavora::kResizableFrameOffset : 0);
        ++m_nFrameRenders;
        // Drawing added here becomes part of the cache; drawing that changes between paints
        // belongs in DerivedDlgDrawOnPaint.
        DerivedDlgDraw();
        CacheFrame();
    }

    // What this paint repaints; the per-paint drawing stays inside it, so
    // that restoring the same part of the cache next time removes it.
    const CRect area = dc->ClipBox().Intersect(client);
    // A buffer just rendered already holds the bare frame; otherwise the last paint's title is
    // wiped by copying the frame back.
    if (!rebuilt && !colorChanged && m_bFirstPaintDone)
        RestoreFromCache(area);
    m_backCanvas.IntersectClip(area);
    DerivedDlgDrawOnPaint();
    m_pFrame->DrawPos(kSlotTitle, &m_backCanvas, kTitleImagePos);
    if (!m_strTitle.empty()) {
        m_backCanvas.SelectFont(&mavora::Font::Default());
        std::string fitted;
        CSize size;
        // A client width of 400 leaves 400 - 26 - 80 = 294 pixels for the title.
        FitTitleText(&m_backCanvas, m_strTitle, fitted, size, W - kTitleTextLeft - kTitleRightReserve);
        // With the top at 6, a bottom of size.cy + 8 makes the box two pixels taller than the
        // text: 16 pixels of text get 6 to 24.
        CRect rc(kTitleTextLeft, kTitleTextTop, kTitleTextLeft + size.cx, size.cy + 8);
        m_backCanvas.DrawText(fitted, &rc, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX,
                              mavora::PixelFromColorRef(m_titleColor));
    }
    dc->Copy(area.TopLeft(), m_backBuffer.View(), area);
    // Children asking for their background see the whole buffer.
    m_backCanvas = m_backBuffer.GetCanvas();

    if (!m_bFirstPaintDone) {
        // Only now does the buffer hold something to show through, so the children are told. The
        // flag is set first, so a paint started by the notification does not rebuild again.
        m_bFirstPaintDone = true;
        CTransparentHelper::NotifyTransparentChild(GetSafeHwnd());
    }
}

LRESULT CSkinDlg::OnSkinTransparentBk(WPARAM wParam, LPARAM lParam)
{
    if (m_backBuffer.IsNull())
        return 0; // nothing rendered yet: the child falls back to our erase
    CTransparentHelper::OnTranparentControl(&m_backCanvas, wParam, lParam);
    return 1;
}
