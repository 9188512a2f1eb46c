#pragma once
// Shared by the files of the window layer only (not a public header): the
// handle registry, the input state of a user-interface thread, the
// process-wide hooks, and the friend that reaches into Window.

#include "platform/window/Window.h"

#include <cstdint>
#include <vector>

namespace mavora {

class MessageLoop;

namespace window_internal {

// The handle registry (any thread, under its lock).
HWND RegisterWindow(Window* window, MessageLoop* loop);
void UnregisterWindow(HWND h);
// The loop of the thread that owns the window; null when there is no such window.
MessageLoop* LoopOfHandle(HWND h);

// Input state of one user-interface thread.
struct InputState {
    HWND capture = 0;
    bool implicitCapture = false; // held since a button press, ends with the last release
    UINT buttons = 0;             // MK_LBUTTON | MK_RBUTTON held
    HWND focus = 0;
    std::vector<HWND> leaveTracked;
    HWND lastClickWnd = 0;
    UINT lastClickMsg = 0;
    uint32_t lastClickTime = 0;
    Point lastClickPt; // screen
    Point cursor;      // screen
};

// The calling thread's input state.
InputState& Input();

// The hooks set through SetTopLevelHook and SetDefaultEraseFill (any thread).
TopLevelHook CurrentTopLevelHook();
EraseFill CurrentEraseFill();

} // namespace window_internal

// Access to Window internals for the free functions of the window layer.
struct WindowInternals {
    static void SetBounds(Window& w, const Rect& rect, bool fromHost, bool repaint);
    // SetBounds, or WM_SIZE again when the rectangle stays the same.
    static void ResizeOrResend(Window& w, const Rect& target);
    static void AddDirty(Window& top, const Rect& rect);
    static void PaintPending(Window& top);
    static void Minimize(Window& w);
    static void Maximize(Window& w);
    static void Restore(Window& w);
    static void RecalcClient(Window& w);
    static void InvalidateInParent(Window& w);
    static void EnsureHost(Window& w);
    static bool FindRow(const Window& w, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    static void ForgetInput(HWND h);
    static void DispatchInput(HWND h, UINT message, WPARAM wParam, LPARAM lParam, uint32_t timeMs, Point screen);
    static void FireLeaves(Window* under);
};

} // namespace mavora
