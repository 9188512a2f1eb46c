// Hosts for visible top-level windows.
//
// InstallSdlHosts: every visible top-level window becomes a borderless,
// resizable SDL2 window (tooltips: borderless, always on top, no taskbar
// entry, not resizable). Drawing happens in our back buffer; only the dirty
// rectangles are copied to the window surface and presented
// (SDL_UpdateWindowSurfaceRects). SDL's hit test gives edge resizing (and
// caption dragging where WM_NCHITTEST answers HTCAPTION); a caption drag the
// program starts (WM_NCLBUTTONDOWN with HTCAPTION) moves the window by
// following the pointer, which works with or without a window manager.
// Mouse, wheel, keys, leave and focus events become window messages
// (DeliverMouse, ...). Maximising uses the display's usable bounds.
// SDL events are pumped from the thread's message loop (the X connection's
// socket when there is one, and a short timer). Call on the UI thread, which
// must be the process's main thread for SDL; false when SDL video could not
// start (no display).
//
// InstallHeadlessHosts: visible top-level windows paint into an in-memory
// back buffer on each loop turn and nothing is shown; for tests.
#pragma once

#include "platform/window/Window.h"
#include "platform/ui/Canvas.h"

namespace mavora {

bool InstallSdlHosts();
void InstallHeadlessHosts();
// Stops making hosts; existing ones stay until their windows are hidden or destroyed.
void UninstallHosts();

// The back buffer of a hosted top-level window as last painted; null when the
// window has no host.
const Surface* GetHostBackBuffer(const Window& topLevel);
// The SDL window id of a top-level window's SDL host, 0 for none.
uint32_t GetSdlWindowId(const Window& topLevel);

} // namespace mavora
