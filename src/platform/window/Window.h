// Window objects: numbered windows with a parent, children in z-order, a
// control id, a rectangle, a style, a text and properties, driven by
// messages through message maps (MessageMap.h). Hidden windows need nothing
// else; a visible top-level window gets a host (WindowHost.h) that shows it
// on the desktop and paints it (the SDL host of mavora_ui).
//
// Threads: a window belongs to the thread that created it, whose message
// loop (made on demand) runs everything the window does. Only that thread may
// touch the object. From any thread: mavora::SendMessage / PostMessage with a
// handle (a send to another thread's window waits for the answer through that
// thread's loop), InvalidateWindow, and the handle registry lookups that
// answer yes/no (IsWindowHandle).
//
// Coordinates: a top-level window's rectangle is in screen coordinates, a
// child's in its parent's client coordinates; client coordinates start at the
// client area's top-left corner. Top-level windows have no system frame: the
// client area is the whole window unless WM_NCCALCSIZE says otherwise.
#pragma once

#include "platform/window/MessageMap.h"
#include "platform/window/WinDefs.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavora {

class MessageLoop;
class WindowHost;

class Window {
public:
    Window();
    // Destroys the window if it still exists; the handlers of derived classes
    // no longer run then, so owners destroy windows before deleting them.
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // ---- creation and identity ---------------------------------------------
    // Makes the window: top-level when pParent is null (rect in screen
    // coordinates), else a child of pParent (rect in its client coordinates),
    // on top of its siblings. Runs PreSubclassWindow, then WM_CREATE (a
    // handler answering -1 fails the creation), WM_SIZE and, when the style
    // holds WS_VISIBLE, shows it. False when it already exists, the parent
    // does not exist or WM_CREATE refused.
    bool Create(DWORD dwStyle, const Rect& rect, Window* pParent, UINT nID = 0, std::string_view text = {},
                std::string_view className = {});
    BOOL DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }
    bool IsWindow() const { return m_hWnd != 0; }
    // The window of a handle, for the calling thread's windows only; null
    // for 0, a destroyed window or a window of another thread.
    static Window* FromHandle(HWND hWnd);
    const std::string& GetClassName() const { return m_strClass; }
    MessageLoop* GetLoop() const { return m_pLoop; }

    // ---- family ------------------------------------------------------------
    Window* GetParent() const { return m_pParent; }
    Window* GetTopLevel();
    bool IsChild(const Window* pWnd) const; // a descendant of this window
    // Children from the top of the z-order to the bottom.
    const std::vector<Window*>& GetChildren() const { return m_children; }
    Window* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const { return m_nID; }
    void SetDlgCtrlID(int nID) { m_nID = nID; }

    // ---- style, text, properties --------------------------------------------
    DWORD GetStyle() const { return m_dwStyle; }
    // Changes the style bits; WS_VISIBLE and WS_DISABLED go through
    // ShowWindow / EnableWindow instead and are ignored here.
    void ModifyStyle(DWORD dwRemove, DWORD dwAdd);
    UINT GetClassStyle() const { return m_nClassStyle; }
    void SetClassStyle(UINT nClassStyle) { m_nClassStyle = nClassStyle; }
    void SetWindowText(std::string_view text);
    const std::string& GetWindowText() const { return m_strText; }

    // Named values kept with the window (SetProp replaces; RemoveProp answers
    // the value it removed, 0 when there was none).
    BOOL SetProp(const std::string& name, uintptr_t value);
    uintptr_t GetProp(const std::string& name) const;
    bool HasProp(const std::string& name) const;
    uintptr_t RemoveProp(const std::string& name);

    // ---- geometry and visibility --------------------------------------------
    BOOL ShowWindow(int nCmdShow);
    // Visible on the screen's terms: this window and all its ancestors visible.
    bool IsWindowVisible() const;
    bool IsIconic() const { return m_showState == SIZE_MINIMIZED; }
    bool IsZoomed() const { return m_showState == SIZE_MAXIMIZED; }
    void MoveWindow(int x, int y, int cx, int cy, BOOL bRepaint = TRUE);
    void MoveWindow(const Rect& rect, BOOL bRepaint = TRUE);
    // insertAfter: HWND_TOP, HWND_BOTTOM or a sibling's handle (goes just below it).
    BOOL SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT nFlags);
    void GetWindowRect(Rect* pRect) const; // screen coordinates
    void GetClientRect(Rect* pRect) const; // (0, 0, client width, client height)
    Rect GetWindowRect() const;
    Rect GetClientRect() const;
    // The window's own rectangle in its parent's client coordinates (screen for a top-level).
    const Rect& GetRectInParent() const { return m_rect; }
    // The client area within the window (non-zero corner only when WM_NCCALCSIZE made a frame).
    const Rect& GetClientRectInWindow() const { return m_rcClient; }
    void ClientToScreen(Point* pPoint) const;
    void ClientToScreen(Rect* pRect) const;
    void ScreenToClient(Point* pPoint) const;
    void ScreenToClient(Rect* pRect) const;
    void CenterWindow();
    BOOL EnableWindow(BOOL bEnable = TRUE);
    bool IsWindowEnabled() const { return (m_dwStyle & WS_DISABLED) == 0; }

    // ---- painting -----------------------------------------------------------
    // Marks the area for the next paint of the top-level window (one paint
    // per loop turn). Every window in a repainted area gets WM_ERASEBKGND and
    // WM_PAINT, parents before children, so the erase flag has no effect.
    void Invalidate(BOOL bErase = TRUE);
    void InvalidateRect(const Rect* pRect, BOOL bErase = TRUE); // client coordinates; null = all
    // Paints what is pending now instead of at the end of the loop turn.
    void UpdateWindow();
    BOOL RedrawWindow(const Rect* pRect = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    // The canvas of the paint in progress (during WM_PAINT and WM_NCPAINT),
    // translated to the client (window, for WM_NCPAINT) origin and clipped to
    // what is being repainted; null outside a paint.
    HDC GetPaintCanvas() const { return m_hPaintDC; }
    // For painters (WindowPainter): the canvas of the paint about to be sent.
    void SetPaintCanvas(HDC dc) { m_hPaintDC = dc; }
    // An opaque window paints every pixel of its client area, so what lies
    // under it is not painted (the video surface).
    void SetOpaque(bool bOpaque) { m_bOpaque = bOpaque; }
    bool IsOpaque() const { return m_bOpaque; }
    // Colour of the default WM_ERASEBKGND; none = the default erase does
    // nothing. Dialogs start with RGB(240, 240, 240), other windows with none.
    void SetBackgroundColor(std::optional<COLORREF> color) { m_bgColor = color; }
    std::optional<COLORREF> GetBackgroundColor() const { return m_bgColor; }

    // ---- messages -------------------------------------------------------------
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Runs the message through the message maps, then DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Sees every input message (mouse, keys, WM_MOUSELEAVE) before it is
    // dispatched, first for the target window, then for each ancestor; TRUE
    // swallows the message.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Hands a copy-data block to the window as WM_COPYDATA (from = the
    // sending window, 0 for another program) and answers the handler's result.
    LRESULT DeliverCopyData(uintptr_t id, const void* data, size_t length, HWND from = 0);

    // ---- timers ---------------------------------------------------------------
    // WM_TIMER(nIDEvent) every nElapse ms on the window's loop; the same id again replaces the timer.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse);
    BOOL KillTimer(UINT_PTR nIDEvent);

    // ---- input ----------------------------------------------------------------
    // Mouse capture: all mouse messages of the window's top-level go to the
    // capture window. A window also holds the mouse implicitly from a button
    // press until the last button is released.
    Window* SetCapture();
    static Window* GetCapture();
    static BOOL ReleaseCapture();
    // Keyboard focus (per thread): key messages go to the focused window.
    Window* SetFocus();
    static Window* GetFocus();
    // One WM_MOUSELEAVE when the pointer next leaves this window (or its
    // top-level window); false when the pointer is not over it.
    bool TrackMouseLeave();

    // ---- top-level windows ----------------------------------------------------
    WindowHost* GetHost() const { return m_pHost.get(); }
    // Region with round corners (ellipse w x h), as the skinned frame asks
    // for; kept for the host, which may cut the corners. Empty = none.
    void SetWindowRgnRound(const Rect& rect, int ellipseWidth, int ellipseHeight);
    // The whole screen without a frame (the host's true fullscreen, else the
    // work area), and back to the rectangle it had before; WM_SIZE follows.
    void SetFullscreen(bool bFullscreen);
    bool IsFullscreen() const { return m_bFullscreen; }
    // The window's icon for the desktop: premultiplied 0xAARRGGBB pixels,
    // width * height of them (empty = none).
    void SetIconPixels(std::vector<uint32_t> pixels, int width, int height);
    const std::vector<uint32_t>& GetIconPixels(int* pWidth, int* pHeight) const;
    // The minimum track size may have changed (the host asks again).
    void MinTrackSizeChanged();
    const Rect& GetRoundRegion(int* pEllipse) const;

protected:
    // Called once the handle exists, before WM_CREATE (the place where a
    // control attaches its helpers).
    virtual void PreSubclassWindow() {}
    // Called after the window is gone (handle 0, out of the registry).
    virtual void PostNcDestroy() {}
    // A notification from a child reaches the child first when the parent's
    // map has no row for it (reflection); TRUE = handled, *pResult = answer.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // Looks the message up in the maps; true when a row handled it.
    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const;

private:
    friend struct WindowInternals;

    // Loop thread only, all of them.
    HWND m_hWnd = 0;
    MessageLoop* m_pLoop = nullptr;
    Window* m_pParent = nullptr;
    std::vector<Window*> m_children; // top of the z-order first
    Rect m_rect;                      // in the parent's client coordinates (screen for a top-level)
    Rect m_rcClient;                  // client area in window coordinates
    DWORD m_dwStyle = 0;
    UINT m_nClassStyle = CS_DBLCLKS;
    int m_nID = 0;
    std::string m_strText;
    std::string m_strClass;
    std::map<std::string, uintptr_t> m_props;
    std::map<UINT_PTR, int> m_timers; // window timer id -> loop timer id
    bool m_bOpaque = false;
    std::optional<COLORREF> m_bgColor;
    HDC m_hPaintDC = nullptr;
    bool m_bDestroying = false;

    // Top-level windows only:
    std::vector<Rect> m_dirty; // window coordinates
    bool m_bPaintPosted = false;
    UINT m_showState = SIZE_RESTORED;
    Rect m_rcRestore; // rectangle to come back to from maximised
    bool m_bFullscreen = false;
    Rect m_rcBeforeFullscreen;
    std::vector<uint32_t> m_icon;
    int m_nIconWidth = 0, m_nIconHeight = 0;
    Rect m_rcRegion;
    int m_nRegionEllipse = 0;
    std::unique_ptr<WindowHost> m_pHost;
};

// ---- by handle, from any thread ---------------------------------------------
// Sends to the window's own thread and waits for the answer (0 when there is
// no such window). A caller with a loop keeps pumping it while it waits.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Queues the message for the window's thread; false when there is no such window.
bool PostMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Whether the handle names a live window (of any thread).
bool IsWindowHandle(HWND hWnd);
// Invalidates the whole window on its own thread (from a render thread, say).
void InvalidateWindow(HWND hWnd, const Rect* pRect = nullptr);

// The message loop of the calling thread, made when the thread has none.
MessageLoop& ThreadLoop();

// Desktop metrics: SM_CXFRAME/SM_CYFRAME 4, SM_CXDOUBLECLK/SM_CYDOUBLECLK 4,
// icons 32 and 16, the screen size from the work-area source.
int GetSystemMetrics(int index);
// Milliseconds within which a second click is a double-click.
constexpr uint32_t kDoubleClickTimeMs = 500;
// The pointer's last known position, screen coordinates.
Point GetCursorPos();

// Called after a top-level window is created and before it is destroyed, so
// that the program can publish a copy-data endpoint for it (CopyDataChannel).
using TopLevelHook = void (*)(Window& window, bool created);
void SetTopLevelHook(TopLevelHook hook);

// ---- input, as a host (or a test) feeds it ----------------------------------
// Points are in the top-level window's window coordinates; timeMs is the event
// time (GetTickCountMs scale) used for double-clicks. A mouse message goes to
// the capture window, else to the deepest visible, enabled child under the
// point; WM_LBUTTONDOWN becomes WM_LBUTTONDBLCLK when it follows a press on
// the same window within kDoubleClickTimeMs and SM_CXDOUBLECLK pixels (for
// windows with CS_DBLCLKS); windows that asked TrackMouseLeave get
// WM_MOUSELEAVE when the pointer is no longer over them.
// message: WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP.
void DeliverMouse(Window& topLevel, UINT message, Point ptWindow, UINT keyFlags, uint32_t timeMs);
void DeliverMouseWheel(Window& topLevel, Point ptWindow, int delta, UINT keyFlags);
// The pointer left the top-level window.
void DeliverMouseExit(Window& topLevel);
// WM_KEYDOWN / WM_KEYUP / WM_CHAR to the focused window of the top-level (the
// top-level itself when none), through PreTranslateMessage.
void DeliverKey(Window& topLevel, UINT message, UINT key, LPARAM flags = 1);
// The top-level window became active or inactive (WM_ACTIVATE, WM_NCACTIVATE).
void DeliverActivate(Window& topLevel, bool active);
// The window under a point of the top-level (window coordinates), as mouse
// messages are routed; never null.
Window* ChildWindowFromPoint(Window& topLevel, Point ptWindow);

// The fill behind the default WM_ERASEBKGND (set by the canvas library; a
// window layer without it erases nothing).
using EraseFill = void (*)(HDC dc, const Rect& rect, COLORREF color);
void SetDefaultEraseFill(EraseFill fill);

} // namespace mavora
