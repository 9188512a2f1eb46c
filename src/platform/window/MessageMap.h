// Message maps: per-class tables of (message, notification code, control id,
// handler), searched from the most derived class to the base; the first
// matching row handles the message.
//
//   class CMyDlg : public mavora::Dialog {
//       ...
//       void OnPaint();
//       void OnBtnPlay();
//       DECLARE_MESSAGE_MAP()
//   };
//   BEGIN_MESSAGE_MAP(CMyDlg, mavora::Dialog)
//       ON_WM_PAINT()
//       ON_BN_CLICKED(1010, OnBtnPlay)
//       ON_MESSAGE(WM_SKIN_TRANSPARENT_BK, OnSkinTransparentBk) // LRESULT f(WPARAM, LPARAM)
//   END_MESSAGE_MAP()
//
// Rows for WM_COMMAND match the notification code (HIWORD of wParam) and the
// control id (LOWORD); rows for WM_NOTIFY match NMHDR::code and idFrom.
// Reflection: WM_COMMAND, WM_NOTIFY and WM_DRAWITEM from a child are first
// offered to the child's own reflected rows (ON_NOTIFY_REFLECT,
// ON_CONTROL_REFLECT), then to the parent's map; WM_HSCROLL and WM_VSCROLL
// reach the child's ON_WM_HSCROLL_REFLECT row only when the parent's map has
// no row for them.
//
// A row's handler returns its result through *pResult_; rows of void
// handlers leave 0 there.
#pragma once

#include "platform/window/WinDefs.h"

namespace mavora {

class Window;

struct MessageEntry {
    UINT message;
    UINT code;    // notification code for WM_COMMAND / WM_NOTIFY rows, else 0
    UINT idFirst; // control id range for WM_COMMAND / WM_NOTIFY rows
    UINT idLast;
    // Runs the handler; false when the row declines the message.
    bool (*call)(Window* self, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
};

struct MessageMap {
    const MessageMap* (*base)(); // null for the root
    const MessageEntry* entries; // ends with a row whose call is null
};

} // namespace mavora

#define DECLARE_MESSAGE_MAP()                                  \
protected:                                                     \
    static const ::mavora::MessageMap* GetThisMessageMap();    \
    const ::mavora::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                             \
    const ::mavora::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::mavora::MessageMap* theClass::GetThisMessageMap()                              \
    {                                                                                      \
        using ThisClass [[maybe_unused]] = theClass;                                       \
        using TheBaseClass = baseClass;                                                    \
        static const ::mavora::MessageEntry s_entries[] = {

#define END_MESSAGE_MAP()                                                                   \
            {0, 0, 0, 0, nullptr}                                                           \
        };                                                                                  \
        static const ::mavora::MessageMap s_map = {&TheBaseClass::GetThisMessageMap, s_entries}; \
        return &s_map;                                                                      \
    }

// One row; the body sees self_ (ThisClass*), wParam_, lParam_ and pResult_.
#define MAVORA_MAP_ROW(msg, code, id1, id2, ...)                                              \
    {UINT(msg), UINT(code), UINT(id1), UINT(id2),                                             \
     [](::mavora::Window* pWnd_, WPARAM wParam_, LPARAM lParam_, LRESULT* pResult_) -> bool { \
         [[maybe_unused]] ThisClass* self_ = static_cast<ThisClass*>(pWnd_);                  \
         (void)wParam_;                                                                       \
         (void)lParam_;                                                                       \
         (void)pResult_;                                                                      \
         __VA_ARGS__;                                                                         \
         return true;                                                                         \
     }},

#define MAVORA_LPARAM_POINT CPoint(GET_X_LPARAM(lParam_), GET_Y_LPARAM(lParam_))

// ---- generic rows ----------------------------------------------------------
// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(msg, memberFxn) MAVORA_MAP_ROW(msg, 0, 0, 0, *pResult_ = self_->memberFxn(wParam_, lParam_))
// void memberFxn() for WM_COMMAND with notification `code` from control `id`
#define ON_CONTROL(code, id, memberFxn) MAVORA_MAP_ROW(WM_COMMAND, code, id, id, self_->memberFxn())
#define ON_CONTROL_RANGE(code, idFirst, idLast, memberFxn) \
    MAVORA_MAP_ROW(WM_COMMAND, code, idFirst, idLast, self_->memberFxn(LOWORD(wParam_)))
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_STN_DBLCLK(id, memberFxn) ON_CONTROL(STN_DBLCLK, id, memberFxn)
// void memberFxn(NMHDR*, LRESULT*)
#define ON_NOTIFY(code, id, memberFxn) \
    MAVORA_MAP_ROW(WM_NOTIFY, code, id, id, self_->memberFxn(reinterpret_cast<NMHDR*>(lParam_), pResult_))
// Reflected rows, in the child's own map. void memberFxn(NMHDR*, LRESULT*) / void memberFxn()
#define ON_NOTIFY_REFLECT(code, memberFxn) \
    MAVORA_MAP_ROW(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0xFFFF, self_->memberFxn(reinterpret_cast<NMHDR*>(lParam_), pResult_))
#define ON_CONTROL_REFLECT(code, memberFxn) MAVORA_MAP_ROW(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0xFFFF, self_->memberFxn())
// void HScroll(UINT code, UINT pos)
#define ON_WM_HSCROLL_REFLECT() \
    MAVORA_MAP_ROW(WM_REFLECT_BASE + WM_HSCROLL, 0, 0, 0, self_->HScroll(LOWORD(wParam_), HIWORD(wParam_)))

// ---- cracked rows (handler names and signatures are fixed) -----------------
#define ON_WM_CREATE() MAVORA_MAP_ROW(WM_CREATE, 0, 0, 0, *pResult_ = self_->OnCreate())          // int OnCreate(); -1 fails
#define ON_WM_DESTROY() MAVORA_MAP_ROW(WM_DESTROY, 0, 0, 0, self_->OnDestroy())                   // void OnDestroy()
#define ON_WM_CLOSE() MAVORA_MAP_ROW(WM_CLOSE, 0, 0, 0, self_->OnClose())                         // void OnClose()
#define ON_WM_PAINT() MAVORA_MAP_ROW(WM_PAINT, 0, 0, 0, self_->OnPaint())                         // void OnPaint(); canvas: GetPaintCanvas()
#define ON_WM_NCPAINT() MAVORA_MAP_ROW(WM_NCPAINT, 0, 0, 0, self_->OnNcPaint())                   // void OnNcPaint(); canvas: GetPaintCanvas()
#define ON_WM_SYNCPAINT() MAVORA_MAP_ROW(WM_SYNCPAINT, 0, 0, 0, self_->OnSyncPaint())             // void OnSyncPaint()
#define ON_WM_ERASEBKGND() \
    MAVORA_MAP_ROW(WM_ERASEBKGND, 0, 0, 0, *pResult_ = self_->OnEraseBkgnd(reinterpret_cast<HDC>(wParam_))) // BOOL OnEraseBkgnd(HDC)
#define ON_WM_SIZE() \
    MAVORA_MAP_ROW(WM_SIZE, 0, 0, 0, self_->OnSize(UINT(wParam_), GET_X_LPARAM(lParam_), GET_Y_LPARAM(lParam_))) // void OnSize(UINT, int, int)
#define ON_WM_MOVE() MAVORA_MAP_ROW(WM_MOVE, 0, 0, 0, self_->OnMove(GET_X_LPARAM(lParam_), GET_Y_LPARAM(lParam_)))
#define ON_WM_TIMER() MAVORA_MAP_ROW(WM_TIMER, 0, 0, 0, self_->OnTimer(UINT_PTR(wParam_)))       // void OnTimer(UINT_PTR)
#define ON_WM_MOUSEMOVE() MAVORA_MAP_ROW(WM_MOUSEMOVE, 0, 0, 0, self_->OnMouseMove(UINT(wParam_), MAVORA_LPARAM_POINT))
#define ON_WM_LBUTTONDOWN() MAVORA_MAP_ROW(WM_LBUTTONDOWN, 0, 0, 0, self_->OnLButtonDown(UINT(wParam_), MAVORA_LPARAM_POINT))
#define ON_WM_LBUTTONUP() MAVORA_MAP_ROW(WM_LBUTTONUP, 0, 0, 0, self_->OnLButtonUp(UINT(wParam_), MAVORA_LPARAM_POINT))
#define ON_WM_LBUTTONDBLCLK() \
    MAVORA_MAP_ROW(WM_LBUTTONDBLCLK, 0, 0, 0, self_->OnLButtonDblClk(UINT(wParam_), MAVORA_LPARAM_POINT))
#define ON_WM_RBUTTONDOWN() MAVORA_MAP_ROW(WM_RBUTTONDOWN, 0, 0, 0, self_->OnRButtonDown(UINT(wParam_), MAVORA_LPARAM_POINT))
#define ON_WM_RBUTTONUP() MAVORA_MAP_ROW(WM_RBUTTONUP, 0, 0, 0, self_->OnRButtonUp(UINT(wParam_), MAVORA_LPARAM_POINT))
// BOOL OnMouseWheel(UINT flags, short delta, CPoint screenPoint)
#define ON_WM_MOUSEWHEEL()                                                                               \
    MAVORA_MAP_ROW(WM_MOUSEWHEEL, 0, 0, 0,                                                               \
                   *pResult_ = self_->OnMouseWheel(LOWORD(wParam_), short(HIWORD(wParam_)), MAVORA_LPARAM_POINT))
#define ON_WM_MOUSELEAVE() MAVORA_MAP_ROW(WM_MOUSELEAVE, 0, 0, 0, self_->OnMouseLeave())          // void OnMouseLeave()
// void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags), likewise OnKeyUp, OnChar
#define ON_WM_KEYDOWN() \
    MAVORA_MAP_ROW(WM_KEYDOWN, 0, 0, 0, self_->OnKeyDown(UINT(wParam_), LOWORD(uintptr_t(lParam_)), HIWORD(uintptr_t(lParam_))))
#define ON_WM_KEYUP() \
    MAVORA_MAP_ROW(WM_KEYUP, 0, 0, 0, self_->OnKeyUp(UINT(wParam_), LOWORD(uintptr_t(lParam_)), HIWORD(uintptr_t(lParam_))))
#define ON_WM_CHAR() \
    MAVORA_MAP_ROW(WM_CHAR, 0, 0, 0, self_->OnChar(UINT(wParam_), LOWORD(uintptr_t(lParam_)), HIWORD(uintptr_t(lParam_))))
// void OnSetFocus(Window* pOld) / void OnKillFocus(Window* pNew)
#define ON_WM_SETFOCUS() MAVORA_MAP_ROW(WM_SETFOCUS, 0, 0, 0, self_->OnSetFocus(::mavora::Window::FromHandle(HWND(wParam_))))
#define ON_WM_KILLFOCUS() MAVORA_MAP_ROW(WM_KILLFOCUS, 0, 0, 0, self_->OnKillFocus(::mavora::Window::FromHandle(HWND(wParam_))))
// void OnHScroll(UINT nSBCode, UINT nPos, Window* pScrollBar), likewise OnVScroll
#define ON_WM_HSCROLL()                                                                            \
    MAVORA_MAP_ROW(WM_HSCROLL, 0, 0, 0,                                                            \
                   self_->OnHScroll(LOWORD(wParam_), HIWORD(wParam_), ::mavora::Window::FromHandle(HWND(lParam_))))
#define ON_WM_VSCROLL()                                                                            \
    MAVORA_MAP_ROW(WM_VSCROLL, 0, 0, 0,                                                            \
                   self_->OnVScroll(LOWORD(wParam_), HIWORD(wParam_), ::mavora::Window::FromHandle(HWND(lParam_))))
// BOOL OnCopyData(Window* pFrom (may be null), COPYDATASTRUCT*)
#define ON_WM_COPYDATA()                                                                           \
    MAVORA_MAP_ROW(WM_COPYDATA, 0, 0, 0,                                                           \
                   *pResult_ = self_->OnCopyData(::mavora::Window::FromHandle(HWND(wParam_)),      \
                                                 reinterpret_cast<COPYDATASTRUCT*>(lParam_)))
// void OnGetMinMaxInfo(MINMAXINFO*)
#define ON_WM_GETMINMAXINFO() \
    MAVORA_MAP_ROW(WM_GETMINMAXINFO, 0, 0, 0, self_->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam_)))
// void OnSysCommand(UINT nID, LPARAM)
#define ON_WM_SYSCOMMAND() MAVORA_MAP_ROW(WM_SYSCOMMAND, 0, 0, 0, self_->OnSysCommand(UINT(wParam_), lParam_))
// LRESULT OnNcHitTest(CPoint screenPoint)
#define ON_WM_NCHITTEST() MAVORA_MAP_ROW(WM_NCHITTEST, 0, 0, 0, *pResult_ = self_->OnNcHitTest(MAVORA_LPARAM_POINT))
// void OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*)
#define ON_WM_NCCALCSIZE() \
    MAVORA_MAP_ROW(WM_NCCALCSIZE, 0, 0, 0, self_->OnNcCalcSize(BOOL(wParam_), reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam_)))
// BOOL OnNcActivate(BOOL bActive) / void OnActivate(UINT nState, Window* pOther, BOOL bMinimized)
#define ON_WM_NCACTIVATE() MAVORA_MAP_ROW(WM_NCACTIVATE, 0, 0, 0, *pResult_ = self_->OnNcActivate(BOOL(wParam_)))
#define ON_WM_ACTIVATE()                                                                         \
    MAVORA_MAP_ROW(WM_ACTIVATE, 0, 0, 0,                                                         \
                   self_->OnActivate(LOWORD(wParam_), ::mavora::Window::FromHandle(HWND(lParam_)), BOOL(HIWORD(wParam_))))
// void OnShowWindow(BOOL bShow, UINT nStatus) / void OnEnable(BOOL)
#define ON_WM_SHOWWINDOW() MAVORA_MAP_ROW(WM_SHOWWINDOW, 0, 0, 0, self_->OnShowWindow(BOOL(wParam_), UINT(lParam_)))
#define ON_WM_ENABLE() MAVORA_MAP_ROW(WM_ENABLE, 0, 0, 0, self_->OnEnable(BOOL(wParam_)))
// void OnCaptureChanged(Window* pNew)
#define ON_WM_CAPTURECHANGED() \
    MAVORA_MAP_ROW(WM_CAPTURECHANGED, 0, 0, 0, self_->OnCaptureChanged(::mavora::Window::FromHandle(HWND(lParam_))))
// void OnDrawItem(int nIDCtl, DRAWITEMSTRUCT*)
#define ON_WM_DRAWITEM() \
    MAVORA_MAP_ROW(WM_DRAWITEM, 0, 0, 0, self_->OnDrawItem(int(wParam_), reinterpret_cast<DRAWITEMSTRUCT*>(lParam_)))
