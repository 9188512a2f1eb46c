/*
 * Shows a small popup with a tool's text after the pointer has rested on it, and hides it after a
 * time, a click, a wheel turn or the pointer leaving. The owner passes mouse messages to
 * RelayEvent, which starts a delay timer; WindowProc receives the timer and calls ShowFor.
 * m_pendingTool is the tool waiting for its delay and m_shownTool the one displayed; setting one
 * clears the other, and Pop clears both.
 */
#include "platform/ui/ToolTip.h"

#include "platform/window/WindowHost.h"
#include "platform/ui/Font.h"

namespace mavora {

namespace {
constexpr const char* kToolTipClass = "tooltips_class32";
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
// Space between the text and the tip's border, and the tip's distance below the pointer.
constexpr int kPaddingX = 5;
constexpr int kPaddingY = 3;
constexpr int kBelowPointer = 20;
} // namespace

ToolTipCtrl::ToolTipCtrl() = default;

ToolTipCtrl::~ToolTipCtrl()
{
    DestroyWindow();
}

bool ToolTipCtrl::CreateTip(Window* /*pOwner*/, DWORD /*dwStyle*/)
{
    if (IsWindow())
        return true;
    // Created empty and without WS_VISIBLE; ShowFor gives it a size and shows it.
    return Create(WS_POPUP, Rect(0, 0, 0, 0), nullptr, 0, {}, kToolTipClass);
}

bool ToolTipCtrl::AddTool(Window* pTool, std::string_view text)
{
    if (!pTool || !pTool->IsWindow())
        return false;
    m_tools[pTool->GetSafeHwnd()] = std::string(text);
    // New text for the displayed tool is laid out at once, and empty text hides the tip.
    if (m_shownTool == pTool->GetSafeHwnd())
        ShowFor(m_shownTool);
    return true;
}

void ToolTipCtrl::UpdateTipText(std::string_view text, Window* pTool)
{
    AddTool(pTool, text);
}

void ToolTipCtrl::DelTool(Window* pTool)
{
    if (!pTool)
        return;
    HWND h = pTool->GetSafeHwnd();
    // Popped before the entry goes, so neither a timer nor the screen still refers to the removed
    // tool.
    if (h == m_shownTool || h == m_pendingTool)
        Pop();
    m_tools.erase(h);
}

std::string ToolTipCtrl::GetToolText(Window* pTool) const
{
    auto it = pTool ? m_tools.find(pTool->GetSafeHwnd()) : m_tools.end();
    return it == m_tools.end() ? std::string() : it->second;
}

void ToolTipCtrl::Activate(bool bActivate)
{
    m_bActive = bActivate;
    if (!bActivate)
        Pop();
}

void ToolTipCtrl::SetDelayTime(UINT initialMs, UINT autoPopMs)
{
    m_initialMs = initialMs;
    m_autoPopMs = autoPopMs;
}

void ToolTipCtrl::RelayEvent(const MSG* pMsg)
{
    if (!pMsg || !IsWindow())
        return;
    switch (pMsg->message) {
    case WM_MOUSEMOVE:
        // Recorded even when the move is otherwise ignored, so the tip opens where the pointer is
        // when the delay ends.
        m_ptLast = pMsg->pt;
        // Further moves over the same tool do not restart the delay. After Pop both handles are 0,
        // so the next move over it begins a new one.
        if (!m_bActive || !m_tools.count(pMsg->hwnd) || pMsg->hwnd == m_shownTool || pMsg->hwnd == m_pendingTool)
            return;
        Pop();
        m_pendingTool = pMsg->hwnd;
        SetTimer(kShowTimer, m_initialMs);
        return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
        Pop();
        return;
    case WM_MOUSELEAVE:
        if (pMsg->hwnd == m_shownTool || pMsg->hwnd == m_pendingTool)
            Pop();
        return;
    default:
        return;
    }
}

void ToolTipCtrl::Pop()
{
    KillTimer(kShowTimer);
    KillTimer(kPopTimer);
    m_pendingTool = 0;
    m_shownTool = 0;
    if (GetStyle() & WS_VISIBLE)
        ShowWindow(SW_HIDE);
}

void ToolTipCtrl::ShowFor(HWND tool)
{
    // Checked again here because the tool may have been removed, hidden or destroyed during the
    // delay.
    auto it = m_tools.find(tool);
    Window* toolWindow = FromHandle(tool);
    if (it == m_tools.end() || !toolWindow || !toolWindow->IsWindowVisible() || it->second.empty()) {
        Pop();
        return;
    }
    const Font& font = Font::Default();
    int width = font.MeasureWidth(it->second) + 2 * kPaddingX;
    int height = font.Height() + 2 * kPaddingY;
    Rect work = GetWorkArea();
    // Shifted left to fit: with a work area of 0 to 1920, pointer 1900 and width 60 give x = 1860.
    // The left limit is applied last, so a tip that is too wide keeps its start visible.
    int x = std::max(work.left, std::min(m_ptLast.x, work.right - width));
    int y = m_ptLast.y + kBelowPointer;
    // Without room below, the tip goes above the pointer: bottom 1080, pointer 1070 and height 18
    // give y = 1048.
    if (y + height > work.bottom)
        y = m_ptLast.y - height - 4;
    SetWindowText(it->second);
    MoveWindow(x, y, width, height, TRUE);
    m_pendingTool = 0;
    m_shownTool = tool;
    ShowWindow(SW_SHOWNA);
    Invalidate(FALSE);
    SetTimer(kPopTimer, m_autoPopMs);
}

LRESULT ToolTipCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        if (wParam == kShowTimer) {
            // Stopped at once, so the delay fires a single time.
            KillTimer(kShowTimer);
            if (m_pendingTool)
                ShowFor(m_pendingTool);
        } else if (wParam == kPopTimer) {
            Pop();
        }
        return 0;
    case WM_PAINT:
        if (Canvas* dc = GetPaintCanvas()) {
            Rect r = GetClientRect();
            dc->FillRect(r, kBackground);
            dc->FrameRect(r, kBorder);
            dc->TextOut(kPaddingX, kPaddingY, GetWindowText(), kText);
        }
        return 0;
    // Reports the background as done, since WM_PAINT fills the whole client area.
    case WM_ERASEBKGND:
        return 1;
    // Lets the mouse through to the window beneath, so the tip does not take the pointer from its
    // tool.
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    default:
        return Window::WindowProc(message, wParam, lParam);
    }
}

} // namespace mavora
