#include "platform/window/Dialog.h"

#include "platform/MessageLoop.h"
#include "platform/window/WindowHost.h"

namespace mavora {

namespace {
// Class name of dialog windows (the name the copy-data endpoints publish).
constexpr const char* kDialogClass = "#32770";
// Face colour of a dialog that paints nothing itself.
constexpr COLORREF kDialogFace = RGB(240, 240, 240);
} // namespace

Dialog::Dialog(UINT nIDTemplate, Window* pParent)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParent)
{
    SetBackgroundColor(kDialogFace);
}

Dialog::~Dialog()
{
    // Runs before ~Window: destroy while the dialog's own handlers still exist.
    DestroyWindow();
}

void Dialog::SetTemplate(Size size, DWORD dwStyle)
{
    m_templateSize = size;
    m_dwTemplateStyle = dwStyle;
}

bool Dialog::MakeWindow(Window* pParent)
{
    m_pParentWnd = pParent;
    Rect area = pParent && pParent->IsWindow() ? pParent->GetWindowRect() : GetWorkArea();
    int x = area.left + (area.Width() - m_templateSize.cx) / 2;
    int y = area.top + (area.Height() - m_templateSize.cy) / 2;
    if (!Create(m_dwTemplateStyle & ~(WS_VISIBLE | WS_CHILD), Rect(x, y, x + m_templateSize.cx, y + m_templateSize.cy),
                nullptr, 0, {}, kDialogClass))
        return false;
    HWND self = GetSafeHwnd();
    SendMessage(WM_INITDIALOG, 0, 0);
    if (!FromHandle(self))
        return false;
    if ((m_dwTemplateStyle & WS_VISIBLE) && !(GetStyle() & WS_VISIBLE) && !m_bEndRequested)
        ShowWindow(SW_SHOW);
    return FromHandle(self) != nullptr;
}

intptr_t Dialog::DoModal()
{
    if (m_bModalRunning)
        return -1;
    m_bEndRequested = false;
    m_nModalResult = -1;
    m_bModalRunning = true; // EndDialog inside OnInitDialog ends the run before it starts
    if (!IsWindow() && !MakeWindow(m_pParentWnd)) {
        m_bModalRunning = false;
        DestroyWindow();
        return -1;
    }
    Window* owner = m_pParentWnd && m_pParentWnd->IsWindow() ? m_pParentWnd : nullptr;
    HWND ownerHandle = owner ? owner->GetSafeHwnd() : 0;
    bool disabledOwner = owner && owner->IsWindowEnabled();
    if (disabledOwner)
        owner->EnableWindow(FALSE);
    MessageLoop* loop = GetLoop();
    // Pump until EndDialog: every post, timer and watch keeps running, and an
    // EndDialog from any depth of nested runs is seen once control returns here.
    while (!m_bEndRequested && IsWindow())
        loop->RunOnce(-1);
    m_bModalRunning = false;
    Window* stillOwner = ownerHandle ? FromHandle(ownerHandle) : nullptr;
    if (disabledOwner && stillOwner)
        owner->EnableWindow(TRUE);
    ShowWindow(SW_HIDE);
    DestroyWindow();
    // The keyboard goes back to the owner, which a desktop without a window
    // manager would otherwise leave without any focus at all.
    if (stillOwner)
        if (Window* top = owner->GetTopLevel(); top && top->GetHost())
            top->GetHost()->Activate();
    return m_nModalResult;
}

bool Dialog::CreateModeless(Window* pParent)
{
    if (IsWindow())
        return false;
    m_bEndRequested = false;
    return MakeWindow(pParent);
}

void Dialog::EndDialog(int nResult)
{
    m_nModalResult = nResult;
    if (m_bModalRunning) {
        m_bEndRequested = true;
        if (GetLoop())
            GetLoop()->Post([] {}); // make sure the modal pump wakes up
        return;
    }
    ShowWindow(SW_HIDE);
}

BOOL Dialog::OnInitDialog()
{
    return TRUE;
}

void Dialog::OnOK()
{
    EndDialog(IDOK);
}

void Dialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL Dialog::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_ESCAPE || pMsg->wParam == VK_RETURN)) {
        int id = pMsg->wParam == VK_ESCAPE ? IDCANCEL : IDOK;
        SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        return TRUE;
    }
    return Window::PreTranslateMessage(pMsg);
}

LRESULT Dialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY && m_bModalRunning && !m_bEndRequested) {
        m_bEndRequested = true; // destroyed under its own run: the run ends with -1
        m_nModalResult = -1;
    }
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result))
        return result;
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) {
            OnOK();
            return 0;
        }
        if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == BN_CLICKED) {
            OnCancel();
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT Dialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    return Window::DefWindowProc(message, wParam, lParam);
}

} // namespace mavora
