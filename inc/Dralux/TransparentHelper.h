// The child-background protocol: a control marked transparent asks its
// parent for the parent's rendered pixels under it (WM_SKIN_TRANSPARENT_BK,
// wParam = the control's canvas, lParam = the control's window) and draws
// its images over them; a parent that re-rendered tells every visible marked
// child (WM_SKIN_BK_CHANGED), and a child that does not answer 1 is
// invalidated instead. The mark is the window property
// "###tranparentctrl_tag###", whose value is the window's own handle.
//
// Threads: the thread that owns the windows; the messages are sent, not posted.
#pragma once

#include "Dralux/DraluxExport.h"
#include "platform/window/WinDefs.h"

class DRALUX_API CTransparentHelper {
public:
    CTransparentHelper() = default;
    virtual ~CTransparentHelper();

    // Does nothing and answers 0; a hook for derived helpers.
    virtual LRESULT OnMsg(UINT message, WPARAM wParam, LPARAM lParam);

    // Keeps the window and marks it transparent; TRUE.
    BOOL Install(HWND hWnd);
    bool IsValid() const { return m_hWnd != 0; }
    HWND GetHwnd() const { return m_hWnd; }

    // Paints the parent's background under hWnd into dc: asks the parent
    // with WM_SKIN_TRANSPARENT_BK and, when it answers 0, lets the parent
    // erase into dc (WM_ERASEBKGND). Nothing when either is null.
    void TransparentBk(HDC dc, HWND hWnd);

    // The parent's side: copies the part of its back buffer that lies under
    // the child (lParam) to (0, 0) of the child's canvas (wParam).
    static void OnTranparentControl(HDC backBuffer, WPARAM wParam, LPARAM lParam);
    // Sends WM_SKIN_BK_CHANGED to every visible marked child of hParent, top
    // of the z-order first; one that does not answer 1 is invalidated whole.
    static void NotifyTransparentChild(HWND hParent);

    // TRUE when the mark was added (absent before) / removed (present before).
    static BOOL SetTransparentTag(HWND hWnd);
    static BOOL RemoveTransparentTag(HWND hWnd);
    static BOOL IsWindowTransparent(HWND hWnd);

    static constexpr const char* kTagName = "###tranparentctrl_tag###";

private:
    HWND m_hWnd = 0; // window thread
};
