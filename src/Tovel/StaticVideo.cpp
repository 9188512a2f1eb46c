#include "Tovel/StaticVideo.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

using mavora::MutexLock;

namespace {

// Stretching filter: bilinear is smooth enough for video and cheap enough to
// run for every picture on the CPU.
constexpr int kScaleFlags = SWS_BILINEAR;

const mavora::Pixel kBlack = mavora::MakePixel(0, 0, 0);

// Bytes of one row of a bottom-up 24-bit picture: width * 3 rounded up to 4.
int64_t RowBytes(int width) { return (int64_t(width) * 3 + 3) & ~int64_t(3); }

} // namespace

BEGIN_MESSAGE_MAP(CStaticVideo, mavora::Window)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CStaticVideo::CStaticVideo()
{
    m_header.width = kInitialWidth;
    m_header.height = kInitialHeight;
    SetOpaque(true);
}

CStaticVideo::~CStaticVideo()
{
    DestroyWindow();
    MutexLock lock(m_lock);
    FreeScaler();
}

BOOL CStaticVideo::Create(std::string_view text, DWORD dwStyle, const CRect& rect, mavora::Window* pParent, UINT nID)
{
    return Window::Create(dwStyle | SS_NOTIFY, rect, pParent, nID, text, "CStaticVideo") ? TRUE : FALSE;
}

void CStaticVideo::PreSubclassWindow()
{
    Window::PreSubclassWindow();
    if (!(GetStyle() & SS_NOTIFY))
        ModifyStyle(0, SS_NOTIFY);
    m_header = VideoPictureHeader{};
    m_header.width = kInitialWidth;
    m_header.height = kInitialHeight;
    m_hWndPaint = GetSafeHwnd();
}

void CStaticVideo::FreeScaler()
{
    if (m_pScaler != nullptr) {
        sws_freeContext(m_pScaler);
        m_pScaler = nullptr;
    }
    m_nScalerSrcW = m_nScalerSrcH = m_nScalerDstW = m_nScalerDstH = 0;
}

void CStaticVideo::SetVideoSize(int width, int height)
{
    if (width == m_header.width && height == m_header.height)
        return;
    m_header.width = width;
    m_header.height = height;
    MutexLock lock(m_lock);
    FreeScaler(); // prepared again for the first picture of the new size
}

bool CStaticVideo::HasBackBuffer()
{
    MutexLock lock(m_lock);
    return !m_backBuffer.IsNull();
}

CRect CStaticVideo::FitRect(int cw, int ch, int w, int h)
{
    if (cw <= 0 || ch <= 0 || w <= 0 || h <= 0)
        return CRect();
    int dw, dh;
    if (int64_t(cw) * h <= int64_t(ch) * w) { // the client is narrower: bars above and below
        dw = cw;
        dh = int((int64_t(cw) * h * 2 + w) / (int64_t(w) * 2));
    } else { // bars left and right
        dh = ch;
        dw = int((int64_t(ch) * w * 2 + h) / (int64_t(h) * 2));
    }
    dw = std::clamp(dw, 1, cw);
    dh = std::clamp(dh, 1, ch);
    const int x = (cw - dw) / 2, y = (ch - dh) / 2;
    return CRect(x, y, x + dw, y + dh);
}

bool CStaticVideo::ScaleLocked(const uint8_t* bits, int w, int h)
{
    if (m_backBuffer.IsNull())
        return false;
    const int64_t row = RowBytes(w);
    const int bw = m_backBuffer.Width();
    const int bh = m_backBuffer.Height();
    CRect place;
    if (m_bFitToControl)
        place = FitRect(bw, bh, w, h);
    else
        place = CRect(0, 0, std::max(bw, w), std::max(bh, h));
    const int dw = place.Width(), dh = place.Height();
    if (dw <= 0 || dh <= 0)
        return false;
    if (m_pScaler == nullptr || m_nScalerSrcW != w || m_nScalerSrcH != h || m_nScalerDstW != dw ||
        m_nScalerDstH != dh) {
        FreeScaler();
        m_pScaler =
            sws_getContext(w, h, AV_PIX_FMT_BGR24, dw, dh, AV_PIX_FMT_BGRA, kScaleFlags, nullptr, nullptr, nullptr);
        if (m_pScaler == nullptr)
            return false;
        m_nScalerSrcW = w, m_nScalerSrcH = h, m_nScalerDstW = dw, m_nScalerDstH = dh;
        ++m_nPrepares;
    }
    // Bottom-up rows: start at the last row and step backwards.
    const uint8_t* src[4] = {bits + (h - 1) * row, nullptr, nullptr, nullptr};
    const int srcStride[4] = {-int(row), 0, 0, 0};
    if (m_bFitToControl) {
        // The bars: whatever lies outside the picture's place is black.
        mavora::Canvas canvas = m_backBuffer.GetCanvas();
        canvas.FillRect(CRect(0, 0, bw, place.top), kBlack);
        canvas.FillRect(CRect(0, place.bottom, bw, bh), kBlack);
        canvas.FillRect(CRect(0, place.top, place.left, place.bottom), kBlack);
        canvas.FillRect(CRect(place.right, place.top, bw, place.bottom), kBlack);
        uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(m_backBuffer.Row(place.top) + place.left), nullptr, nullptr,
                           nullptr};
        const int dstStride[4] = {bw * 4, 0, 0, 0};
        sws_scale(m_pScaler, src, srcStride, 0, h, dst, dstStride);
    } else {
        const bool direct = dw == bw && dh == bh;
        if (!direct)
            m_scratch.resize(size_t(dw) * dh);
        uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(direct ? m_backBuffer.Pixels() : m_scratch.data()), nullptr,
                           nullptr, nullptr};
        const int dstStride[4] = {dw * 4, 0, 0, 0};
        sws_scale(m_pScaler, src, srcStride, 0, h, dst, dstStride);
        if (!direct) // only the client-sized top-left part is visible
            for (int y = 0; y < bh; ++y)
                std::memcpy(m_backBuffer.Row(y), m_scratch.data() + size_t(y) * dw, size_t(bw) * sizeof(mavora::Pixel));
    }
    return true;
}

void CStaticVideo::DrawVideo(const uint8_t* bits, int size)
{
    const int w = m_header.width;
    const int h = m_header.height;
    if (bits == nullptr || w <= 0 || h <= 0 || w > mavora::Surface::kMaxSide || h > mavora::Surface::kMaxSide ||
        int64_t(size) < RowBytes(w) * h)
        return;
    {
        MutexLock lock(m_lock);
        if (ScaleLocked(bits, w, h))
            ++m_nDraws;
    }
    if (HWND hWnd = m_hWndPaint.load())
        mavora::InvalidateWindow(hWnd);
}

void CStaticVideo::KeepPicture(std::vector<uint8_t>& bits)
{
    const int w = m_header.width, h = m_header.height;
    if (w <= 0 || h <= 0 || int64_t(bits.size()) < RowBytes(w) * h)
        return;
    MutexLock lock(m_lock);
    m_kept.swap(bits);
    m_nKeptW = w;
    m_nKeptH = h;
}

void CStaticVideo::ClearPicture()
{
    {
        MutexLock lock(m_lock);
        std::vector<uint8_t>().swap(m_kept);
        m_nKeptW = m_nKeptH = 0;
        if (!m_backBuffer.IsNull())
            m_backBuffer.Fill(kBlack);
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
    MutexLock lock(m_lock);
    if (m_backBuffer.IsNull() || client != m_lastClient) {
        m_lastClient = client;
        m_backBuffer.Reset();
        if (!client.IsRectEmpty() && m_backBuffer.Create(client.Width(), client.Height())) {
            m_backBuffer.Fill(kBlack);
            // The last picture again, at the new size (paused or stopped,
            // no other picture would come to replace the black).
            if (!m_kept.empty())
                ScaleLocked(m_kept.data(), m_nKeptW, m_nKeptH);
        }
    }
    if (dc != nullptr && !m_backBuffer.IsNull())
        dc->Copy(CPoint(0, 0), m_backBuffer.View(), CRect(0, 0, m_backBuffer.Width(), m_backBuffer.Height()));
}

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
    m_hWndPaint = 0;
    Window::DefWindowProc(WM_DESTROY, 0, 0);
}
