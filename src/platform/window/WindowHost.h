// The seam between window objects and the desktop: a host shows one visible
// top-level window, paints it and feeds its input back (DeliverMouse, ...).
// The SDL host (mavora_ui) is the real one; without a host factory, top-level
// windows stay hidden objects (the service's windows, most tests).
//
// Threads: everything on the window's thread.
#pragma once

#include "platform/window/Geometry.h"

#include <memory>
#include <vector>

namespace mavora {

class Window;

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // The window was shown or hidden, moved or resized by the program
    // (screen coordinates), or its text changed.
    virtual void OnShow(bool visible) = 0;
    virtual void OnBoundsChanged(const Rect& screenRect) = 0;
    virtual void OnTextChanged() {}
    virtual void OnMinimize() {}
    virtual void OnRestore() {}
    // Paints the dirty rectangles (window coordinates) into the back buffer
    // and presents them.
    virtual void Paint(const std::vector<Rect>& dirty) = 0;
    // A caption drag started by the program (WM_NCLBUTTONDOWN with HTCAPTION):
    // the window follows the pointer until the button is released.
    virtual void BeginMove() {}
    // The pointer should stay ours while a button is held outside the window.
    virtual void SetMouseCapture(bool /*capture*/) {}
    // Covers the whole screen without any frame (the desktop's panels too),
    // or gives that up; true with the screen's rectangle when the host did.
    virtual bool SetFullscreen(bool /*on*/, Rect* /*screen*/) { return false; }
    // The smallest size the user may resize the window to changed.
    virtual void OnMinTrackSizeChanged(const Size& /*size*/) {}
    // The window's icon changed (Window::GetIconPixels).
    virtual void OnIconChanged() {}
    // Brings the window to the front with the desktop's keyboard focus (the
    // owner of a modal dialog that has just ended).
    virtual void Activate() {}
};

// What the desktop did to a hosted window, reported by its host.
void HostBoundsChanged(Window& topLevel, const Rect& screenRect); // moved or resized by the user
void HostMinimizedChanged(Window& topLevel, bool minimized);
void HostCloseRequested(Window& topLevel); // the desktop asked to close: WM_SYSCOMMAND SC_CLOSE
// A file was dropped on the window: WM_DROPFILES with its path.
void HostFileDropped(Window& topLevel, const char* path);
// The smallest size the user may give the window (WM_GETMINMAXINFO's
// ptMinTrackSize); 0 x 0 when it sets none.
Size GetMinTrackSize(Window& topLevel);
// Ends the mouse hold of the calling thread without messages (after a move
// the host ran itself swallowed the button release).
void CancelMouseHold();

using WindowHostFactory = std::unique_ptr<WindowHost> (*)(Window& topLevel);
// The factory for hosts of visible top-level windows; null = no hosts.
void SetWindowHostFactory(WindowHostFactory factory);
WindowHostFactory GetWindowHostFactory();

// The desktop's usable area (without panels), where maximised windows go.
using WorkAreaSource = Rect (*)();
void SetWorkAreaSource(WorkAreaSource source);
// From the source, else (0, 0, 1920, 1080).
Rect GetWorkArea();

} // namespace mavora
