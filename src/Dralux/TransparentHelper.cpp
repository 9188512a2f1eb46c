/*
 * Lets child windows show their parent's background by message and marks such children with a
 * window property. A child calls TransparentBk, which sends the parent its canvas and handle;
 * OnTranparentControl takes that same pair and copies the matching part of the parent's back
 * buffer. When the background changes, NotifyTransparentChild tells the visible children that
 * carry the tag.
 */
#include "Dralux/TransparentHelper.h"

#include "platform/window/Window.h"
#include "platform/ui/Canvas.h"

using mavora::Window;

CTransparentHelper::~CTransparentHelper() = default;

LRESULT CTransparentHelper::OnMsg(UINT, WPARAM, LPARAM) { return 0; }

BOOL CTransparentHelper::Install(HWND hWnd)
{
    // The tag's result is ignored, so installing on a window that is already tagged still reports
    // TRUE.
    m_hWnd = hWnd;
    SetTransparentTag(hWnd);
    return TRUE;
}

void CTransparentHelper::TransparentBk(HDC dc, HWND hWnd)
{
    if (dc == nullptr || hWnd == 0)
        return;
    Window* pWnd = Window::FromHandle(hWnd);
    Window* pParent = pWnd ? pWnd->GetParent() : nullptr;
    if (pParent == nullptr)
        return;
    // A zero reply means the parent did not supply the background, so it is asked for an ordinary
    // erase into the child's canvas instead.
    if (pParent->SendMessage(WM_SKIN_TRANSPARENT_BK, WPARAM(dc), LPARAM(hWnd)) == 0)
        pParent->SendMessage(WM_ERASEBKGND, WPARAM(dc), 0);
}

void CTransparentHelper::OnTranparentControl(HDC backBuffer, WPARAM wParam, LPARAM lParam)
{
    HDC childDc = reinterpret_cast<HDC>(wParam);
    Window* pChild = Window::FromHandle(HWND(lParam));
    if (backBuffer == nullptr || childDc == nullptr || pChild == nullptr || pChild->GetParent() == nullptr)
        return;
    CRect rc = pChild->GetWindowRect();
    // The back buffer is addressed in the parent's client coordinates, so the child's screen
    // rectangle has to be converted before it can select the pixels behind the child.
    pChild->GetParent()->ScreenToClient(&rc);
    childDc->Copy(CPoint(0, 0), *backBuffer, rc);
}

void CTransparentHelper::NotifyTransparentChild(HWND hParent)
{
    Window* pParent = Window::FromHandle(hParent);
    if (pParent == nullptr)
        return;
    // A child may add or remove siblings while it redraws: walk a copy, by handle.
    std::vector<HWND> children;
    for (Window* pChild : pParent->GetChildren())
        children.push_back(pChild->GetSafeHwnd());
    for (HWND hChild : children) {
        // Looked up again for each handle, because the redraw of an earlier sibling may have
        // destroyed this window.
        Window* pChild = Window::FromHandle(hChild);
        if (pChild == nullptr || !pChild->IsWindowVisible() || !IsWindowTransparent(hChild))
            continue;
        // A reply of 1 means the child took care of the change itself; any other reply gets it
        // invalidated with its background erased.
        if (pChild->SendMessage(WM_SKIN_BK_CHANGED, 0, 0) != 1)
            pChild->Invalidate(TRUE);
    }
}

BOOL CTransparentHelper::SetTransparentTag(HWND hWnd)
{
    Window* pWnd = Window::FromHandle(hWnd);
    if (pWnd == nullptr || pWnd->HasProp(kTagName))
        return FALSE;
    pWnd->SetProp(kTagName, hWnd);
    return TRUE;
}

BOOL CTransparentHelper::RemoveTransparentTag(HWND hWnd)
{
    Window* pWnd = Window::FromHandle(hWnd);
    if (pWnd == nullptr || !pWnd->HasProp(kTagName))
        return FALSE;
    pWnd->RemoveProp(kTagName);
    return TRUE;
}

BOOL CTransparentHelper::IsWindowTransparent(HWND hWnd)
{
    Window* pWnd = Window::FromHandle(hWnd);
    return pWnd != nullptr && pWnd->HasProp(kTagName);
}
