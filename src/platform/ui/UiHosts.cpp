/*
 * Gives visible top-level windows a host, either an SDL2 window or an in-memory back buffer,
 * through the factory that the Install functions set. Outgoing, Paint draws the window tree into
 * the back buffer and Present copies the changed rectangles to the SDL window surface. Incoming, a
 * timer and, on X11, the display socket call PumpSdlEvents; HandleEvent then finds the host by SDL
 * window id and turns the event into a window message or a host notification. Both directions
 * share the one SdlState, used on the UI thread. The SDL window is made when its window is first
 * shown, so host calls that need it return early before that.
 */
#include "platform/ui/UiHosts.h"

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/Trace.h"
#include "platform/window/WindowHost.h"
#include "platform/ui/WindowPainter.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <map>
#include <poll.h>

namespace mavora {

namespace {

// Class name of tooltip windows (ToolTipCtrl): shown without decoration,
// focus or taskbar entry.
constexpr const char* kToolTipClass = "tooltips_class32";
// Period of the safety pump of SDL events: catches events the X connection
// already read into its queue, and drives drivers without a socket.
constexpr uint32_t kPumpPeriodWithSocketMs = 50;
// Used until WatchDisplaySocket finds a socket. Until then the timer is the regular source of
// events, hence the shorter wait.
constexpr uint32_t kPumpPeriodWithoutSocketMs = 10;

// Common base of both hosts, so that GetHostBackBuffer reaches either one's buffer with a single
// cast.
class PaintingHost : public WindowHost {
public:
    explicit PaintingHost(Window& window) : m_window(window) {}
    const Surface& BackBuffer() const { return m_painter.BackBuffer(); }

protected:
    Window& m_window;            // the hosted top-level window; the host dies with it
    BackBufferPainter m_painter; // window thread only
};

class HeadlessHost final : public PaintingHost {
public:
    using PaintingHost::PaintingHost;
    void OnShow(bool) override {}
    void OnBoundsChanged(const Rect&) override {}
    // The list of changed rectangles is dropped: there is no screen to present to, and readers
    // take the whole buffer.
    void Paint(const std::vector<Rect>& dirty) override { m_painter.Paint(m_window, dirty); }
};

std::unique_ptr<WindowHost> MakeHeadlessHost(Window& window)
{
    return std::make_unique<HeadlessHost>(window);
}

// ---- SDL ------------------------------------------------------------------------
class SdlHost;

struct SdlState {
    bool started = false;
    // Kept so that WatchDisplaySocket can kill the fast timer when it starts the slower one.
    int timerId = 0;
    // -1 until a socket is watched. Once set it stays set, so later windows do not register the
    // socket again.
    int watchedFd = -1;
    // Null until InstallSdlHosts has started SDL video; WatchDisplaySocket and Present check it.
    MessageLoop* loop = nullptr;
    // Holds handles, not pointers: an event still queued for a destroyed window then resolves to
    // null in HostOfSdlWindow.
    std::map<uint32_t, HWND> windows; // SDL window id -> window handle
};

SdlState& Sdl()
{
    static SdlState state; // UI thread only (SDL video lives on one thread)
    return state;
}

void PumpSdlEvents();

UINT KeyFlags()
{
    // This is the modifier state when the event is handled, not a value stored in the event. Held
    // mouse buttons are not part of the result.
    SDL_Keymod mod = SDL_GetModState();
    UINT flags = 0;
    if (mod & KMOD_SHIFT)
        flags |= MK_SHIFT;
    if (mod & KMOD_CTRL)
        flags |= MK_CONTROL;
    return flags;
}

// Answers 0 for a key without a mapping, and HandleEvent then sends no message for it.
UINT VirtualKey(SDL_Keycode key)
{
    // SDL names letter keys by lower-case ASCII, virtual keys are upper-case: 'a' is 97, and 97 -
    // 97 + 65 gives 65, 'A'.
    if (key >= 'a' && key <= 'z')
        return UINT(key - 'a' + 'A');
    if (key >= '0' && key <= '9')
        return UINT(key);
    switch (key) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    default:
        // Works because F1 to F12 are consecutive in both numberings: SDLK_F5 is SDLK_F1 + 4 and
        // becomes VK_F1 + 4, which is VK_F5.
        if (key >= SDLK_F1 && key <= SDLK_F12)
            return UINT(VK_F1 + (key - SDLK_F1));
        return 0;
    }
}

// Declared ahead because SdlHost::Make registers it, while its body needs the complete SdlHost.
SDL_HitTestResult SDLCALL HitTest(SDL_Window* sdlWindow, const SDL_Point* area, void* data);

// The first picture of the process on the screen, with its CLOCK_MONOTONIC
// time, so that start-up can be timed from outside.
void TraceFirstPaint()
{
    static bool traced = false; // UI thread only
    if (traced)
        return;
    traced = true;
    MAVORA_TRACE("mavora: first paint at %lld us\n", static_cast<long long>(GetMonotonicMicros()));
}

class SdlHost final : public PaintingHost {
public:
    // The window must already have its handle here, as m_hWnd is const and is what Make enters in
    // the id map.
    explicit SdlHost(Window& window) : PaintingHost(window), m_hWnd(window.GetSafeHwnd()) {}

    ~SdlHost() override
    {
        if (m_sdl) {
            // The entry goes first, while the id can still be read from the live SDL window.
            // Events left in the queue for that id then find no host.
            Sdl().windows.erase(SDL_GetWindowID(m_sdl));
            SDL_DestroyWindow(m_sdl);
        }
    }

    void OnShow(bool visible) override
    {
        if (visible) {
            // The SDL window is made on the first show and kept through later hides. If making it
            // fails, the next show tries again.
            if (!m_sdl && !Make())
                return;
            SDL_ShowWindow(m_sdl);
        } else if (m_sdl) {
            SDL_HideWindow(m_sdl);
        }
    }

    void OnBoundsChanged(const Rect& r) override
    {
        if (!m_sdl)
            return;
        // Compares with the geometry SDL has now, so a rectangle SDL already holds causes no new
        // request.
        int x, y, w, h;
        SDL_GetWindowPosition(m_sdl, &x, &y);
        SDL_GetWindowSize(m_sdl, &w, &h);
        if (x != r.left || y != r.top)
            SDL_SetWindowPosition(m_sdl, r.left, r.top);
        // SDL takes only positive sizes, so an empty rectangle asks for 1 x 1.
        if (w != r.Width() || h != r.Height())
            SDL_SetWindowSize(m_sdl, std::max(1, r.Width()), std::max(1, r.Height()));
    }

    void OnTextChanged() override
    {
        if (m_sdl)
            SDL_SetWindowTitle(m_sdl, m_window.GetWindowText().c_str());
    }

    void OnMinimize() override
    {
        if (m_sdl)
            SDL_MinimizeWindow(m_sdl);
    }

    void OnRestore() override
    {
        if (m_sdl)
            SDL_RestoreWindow(m_sdl);
    }

    void Paint(const std::vector<Rect>& dirty) override
    {
        // The painter's answer is presented, not the dirty list: after a size change one small
        // dirty rectangle comes back as the whole window.
        std::vector<Rect> changed = m_painter.Paint(m_window, dirty);
        if (Window::FromHandle(m_hWnd))
            Present(changed);
    }

    // Starts a drag by noting where pointer and window are. HandleMoveEvent works out each later
    // position from these two points, so missed motion events add no drift.
    void BeginMove() override
    {
        if (!m_sdl || m_moving)
            return;
        int gx, gy;
        Uint32 buttons = SDL_GetGlobalMouseState(&gx, &gy);
        if (!(buttons & SDL_BUTTON_LMASK))
            return; // released already: nothing to drag
        m_moving = true;
        m_moveStartMouse = Point(gx, gy);
        m_moveStartWindow = m_window.GetWindowRect().TopLeft();
        // Keeps motion events coming when the pointer gets ahead of the window and leaves it;
        // HandleMoveEvent releases the capture.
        SDL_CaptureMouse(SDL_TRUE);
    }

    void SetMouseCapture(bool capture) override { SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE); }

    bool SetFullscreen(bool on, Rect* screen) override
    {
        // The desktop variant of fullscreen takes the screen's size without switching the video
        // mode. False means no SDL window yet, or SDL refused.
        if (!m_sdl || SDL_SetWindowFullscreen(m_sdl, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
            return false;
        SDL_Rect r;
        const int display = SDL_GetWindowDisplayIndex(m_sdl);
        // *screen is written only when switching on and the bounds are known; otherwise it keeps
        // the caller's value although the answer is true. An unknown display falls back to display
        // 0.
        if (on && screen != nullptr && SDL_GetDisplayBounds(display < 0 ? 0 : display, &r) == 0)
            *screen = Rect(r.x, r.y, r.x + r.w, r.y + r.h);
        return true;
    }

    void OnMinTrackSizeChanged(const Size& size) override
    {
        // SDL wants positive minimums, so 0 becomes 1.
        if (m_sdl)
            SDL_SetWindowMinimumSize(m_sdl, std::max(1, int(size.cx)), std::max(1, int(size.cy)));
    }

    void Activate() override
    {
        // Only a window on the screen may take the focus (X refuses it
        // for an unmapped one).
        if (!m_sdl || (SDL_GetWindowFlags(m_sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)))
            return;
        SDL_RaiseWindow(m_sdl);
        SDL_SetWindowInputFocus(m_sdl);
    }

    void OnIconChanged() override
    {
        int w = 0, h = 0;
        const std::vector<uint32_t>& pixels = m_window.GetIconPixels(&w, &h);
        if (!m_sdl || pixels.empty())
            return;
        SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!icon)
            return;
        // The desktop wants straight alpha; ours is premultiplied.
        for (int y = 0; y < h; ++y) {
            // The pitch is in bytes and may exceed w * 4, so the row address is computed on a byte
            // pointer.
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(icon->pixels) + size_t(y) * icon->pitch);
            for (int x = 0; x < w; ++x) {
                const uint32_t p = pixels[size_t(y) * w + x];
                const uint32_t a = p >> 24;
                // Divides the alpha out with rounding: c = 64 at a = 128 gives (64 * 255 + 64) /
                // 128 = 128. Alpha 0 gives 0 instead of a division by zero, and the cap keeps a
                // channel larger than its alpha within 8 bits.
                auto un = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
                row[x] = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
            }
        }
        SDL_SetWindowIcon(m_sdl, icon);
        SDL_FreeSurface(icon);
    }

    // Answers true when the event belonged to a move in progress.
    bool HandleMoveEvent(const SDL_Event& e)
    {
        if (!m_moving)
            return false;
        int gx, gy;
        // The global pointer position is used because the event's own coordinates are relative to
        // the window, which is itself moving.
        Uint32 buttons = SDL_GetGlobalMouseState(&gx, &gy);
        if (e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONUP) {
            Rect r = m_window.GetWindowRect();
            // Start position plus pointer travel: a window from (100, 50), with the pointer gone
            // from (300, 200) to (320, 190), goes to (120, 40).
            Point to = m_moveStartWindow + Point(gx - m_moveStartMouse.x, gy - m_moveStartMouse.y);
            if (to != r.TopLeft()) {
                SDL_SetWindowPosition(m_sdl, to.x, to.y);
                // The window learns its new position at once, without waiting for SDL's moved
                // event.
                HostBoundsChanged(m_window, Rect(to, r.GetSize()));
            }
        }
        // The button state is checked on other events too, so a release that was not delivered
        // still ends the drag.
        if (e.type == SDL_MOUSEBUTTONUP || !(buttons & SDL_BUTTON_LMASK)) {
            m_moving = false;
            SDL_CaptureMouse(SDL_FALSE);
            CancelMouseHold();
        }
        // Mouse motion and buttons are used up, including the release that ends the drag. Window,
        // wheel and key events go on to their normal handling.
        return e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEBUTTONDOWN;
    }

    // The back buffer again, whole (the desktop lost what it showed).
    void PresentAll()
    {
        const Surface& back = m_painter.BackBuffer();
        // Nothing has been painted yet, so a paint is requested, and that paint presents its own
        // result.
        if (back.IsNull())
            m_window.Invalidate(FALSE);
        else
            Present({Rect(0, 0, back.Width(), back.Height())});
    }

    Window& GetWindow() { return m_window; }
    SDL_Window* GetSdlWindow() const { return m_sdl; }

private:
    bool Make()
    {
        Rect r = m_window.GetWindowRect();
        bool tooltip = m_window.GetClassName() == kToolTipClass;
        // Created hidden; OnShow shows it once it is set up.
        Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
        if (tooltip)
            flags |= SDL_WINDOW_TOOLTIP | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR;
        else if (m_window.GetStyle() & WS_THICKFRAME)
            flags |= SDL_WINDOW_RESIZABLE;
        m_sdl = SDL_CreateWindow(m_window.GetWindowText().c_str(), r.left, r.top, std::max(1, r.Width()),
                                 std::max(1, r.Height()), flags);
        if (!m_sdl) {
            MAVORA_TRACE("SDL window not made: %s\n", SDL_GetError());
            return false;
        }
        // From here on events can reach this host; HandleEvent drops those whose id is not in the
        // map.
        Sdl().windows[SDL_GetWindowID(m_sdl)] = m_hWnd;
        if (!tooltip) {
            // SDL hands this pointer back to HitTest. It stays valid because the destructor
            // destroys the SDL window together with the host.
            SDL_SetWindowHitTest(m_sdl, &HitTest, this);
            // Minimum size and icon may have been set before the SDL window existed, when their
            // handlers had nothing to apply them to, so both are applied now.
            OnMinTrackSizeChanged(GetMinTrackSize(m_window));
            OnIconChanged();
        }
        // Done here because the display connection is obtained through an existing SDL window.
        WatchDisplaySocket();
        return true;
    }

    void WatchDisplaySocket()
    {
        SdlState& state = Sdl();
        if (state.watchedFd >= 0 || !state.loop)
            return;
        SDL_SysWMinfo info;
        // SDL needs the caller's version filled in, and the query fails without it.
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(m_sdl, &info))
            return;
#if defined(SDL_VIDEO_DRIVER_X11)
        if (info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) {
            state.watchedFd = ConnectionNumber(info.info.x11.display);
            state.loop->WatchFd(state.watchedFd, POLLIN, [](short) { PumpSdlEvents(); });
            // The old timer must be killed before its id is overwritten; otherwise it would keep
            // running beside the slower one.
            state.loop->KillTimer(state.timerId);
            state.timerId = state.loop->AddTimer(kPumpPeriodWithSocketMs, [] { PumpSdlEvents(); });
        }
#endif
    }

    void Present(const std::vector<Rect>& rects)
    {
        // A window not on the screen is skipped. Its back buffer stays current, and an exposed
        // event presents it whole through PresentAll.
        if (!m_sdl || rects.empty() || !(SDL_GetWindowFlags(m_sdl) & SDL_WINDOW_SHOWN))
            return;
        // Fetched on each call, since SDL invalidates the window surface when the window is
        // resized.
        SDL_Surface* target = SDL_GetWindowSurface(m_sdl);
        // SDL's surface constructor takes a non-const pixel pointer; the blit only reads from it.
        Surface& back = const_cast<Surface&>(m_painter.BackBuffer());
        if (!target || back.IsNull())
            return;
        // The back buffer is opaque: on a window surface of 32-bit X, R, G, B
        // pixels it is taken as that format, so the blit is a plain copy.
        const Uint32 format = target->format->format == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888
                                                                                : SDL_PIXELFORMAT_ARGB8888;
        // Wraps the back buffer's pixels without copying them, at 4 bytes a pixel: a 300-pixel row
        // has a pitch of 1200. Freeing the surface later leaves the pixels alone, but they must
        // outlive it.
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(back.Pixels(), back.Width(), back.Height(), 32,
                                                                 back.Width() * 4, format);
        if (!source)
            return;
        // A surface with an alpha channel blends by default; this makes the blit a copy.
        SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
        std::vector<SDL_Rect> updated;
        for (const Rect& r : rects) {
            // During a resize the two sizes can differ, so each rectangle is cut to the smaller:
            // with an 800 x 600 buffer and a 780 x 600 surface, a full rectangle becomes 780 x
            // 600.
            Rect c = r.Intersect(Rect(0, 0, std::min(back.Width(), target->w), std::min(back.Height(), target->h)));
            if (c.IsRectEmpty())
                continue;
            SDL_Rect sr{c.left, c.top, c.Width(), c.Height()};
            // A separate copy, because SDL_BlitSurface writes the clipped result into the
            // destination rectangle while sr is still needed for the update list.
            SDL_Rect dr = sr;
            SDL_BlitSurface(source, &sr, target, &dr);
            updated.push_back(sr);
        }
        SDL_FreeSurface(source);
        if (!updated.empty()) {
            SDL_UpdateWindowSurfaceRects(m_sdl, updated.data(), int(updated.size()));
            TraceFirstPaint();
        }
        // The X connection may have queued events while we talked to it.
        if (Sdl().loop)
            Sdl().loop->Post([] { PumpSdlEvents(); });
    }

    const HWND m_hWnd;      // immutable
    SDL_Window* m_sdl = nullptr; // window thread only, as everything below
    bool m_moving = false;
    // Screen coordinates, like the window position below; both mean something only while m_moving
    // is set.
    Point m_moveStartMouse;
    Point m_moveStartWindow;
};

SDL_HitTestResult SDLCALL HitTest(SDL_Window*, const SDL_Point* area, void* data)
{
    SdlHost* host = static_cast<SdlHost*>(data);
    Window& w = host->GetWindow();
    Rect r = w.GetWindowRect();
    // SDL gives a point relative to the window, WM_NCHITTEST takes screen coordinates: with the
    // window's left edge at 100, x = 5 is sent as 105.
    LRESULT hit = w.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(r.left + area->x, r.top + area->y));
    switch (hit) {
    case HTCAPTION: return SDL_HITTEST_DRAGGABLE;
    case HTTOPLEFT: return SDL_HITTEST_RESIZE_TOPLEFT;
    case HTTOP: return SDL_HITTEST_RESIZE_TOP;
    case HTTOPRIGHT: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case HTRIGHT: return SDL_HITTEST_RESIZE_RIGHT;
    case HTBOTTOMRIGHT: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case HTBOTTOM: return SDL_HITTEST_RESIZE_BOTTOM;
    case HTBOTTOMLEFT: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case HTLEFT: return SDL_HITTEST_RESIZE_LEFT;
    // Any other answer, such as HTCLIENT, leaves the point to ordinary mouse events.
    default: return SDL_HITTEST_NORMAL;
    }
}

// Null when the id is unknown, the window is gone, or its host is not an SDL one. Callers must
// check.
SdlHost* HostOfSdlWindow(uint32_t id)
{
    auto it = Sdl().windows.find(id);
    if (it == Sdl().windows.end())
        return nullptr;
    Window* w = Window::FromHandle(it->second);
    return w ? dynamic_cast<SdlHost*>(w->GetHost()) : nullptr;
}

void HandleWindowEvent(SdlHost& host, const SDL_WindowEvent& e)
{
    Window& w = host.GetWindow();
    SDL_Window* sdl = host.GetSdlWindow();
    switch (e.event) {
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        // A moved or resized event carries only one pair of numbers, so position and size are both
        // read from SDL to form the full rectangle.
        int x, y, cw, ch;
        SDL_GetWindowPosition(sdl, &x, &y);
        SDL_GetWindowSize(sdl, &cw, &ch);
        HostBoundsChanged(w, Rect(x, y, x + cw, y + ch));
        break;
    }
    case SDL_WINDOWEVENT_EXPOSED:
        host.PresentAll();
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        HostMinimizedChanged(w, true);
        break;
    case SDL_WINDOWEVENT_RESTORED:
        HostMinimizedChanged(w, false);
        break;
    case SDL_WINDOWEVENT_LEAVE:
        DeliverMouseExit(w);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        DeliverActivate(w, true);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        DeliverActivate(w, false);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        HostCloseRequested(w);
        break;
    default:
        break;
    }
}

void HandleEvent(const SDL_Event& e)
{
    // Each kind of event keeps its window id in its own structure, so the id is picked out first
    // and the host lookup is shared. Kinds not listed end here.
    uint32_t id = 0;
    switch (e.type) {
    case SDL_WINDOWEVENT: id = e.window.windowID; break;
    case SDL_MOUSEMOTION: id = e.motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
    case SDL_MOUSEWHEEL: id = e.wheel.windowID; break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: id = e.key.windowID; break;
    case SDL_DROPFILE: {
        // The path is ours to free, whoever takes it.
        SdlHost* target = HostOfSdlWindow(e.drop.windowID);
        if (target && e.drop.file)
            HostFileDropped(target->GetWindow(), e.drop.file);
        SDL_free(e.drop.file);
        return;
    }
    default: return;
    }
    SdlHost* host = HostOfSdlWindow(id);
    if (!host)
        return;
    // A drag in progress comes first, so its mouse events do not also become messages to the
    // window.
    if (host->HandleMoveEvent(e))
        return;
    Window& w = host->GetWindow();
    switch (e.type) {
    case SDL_WINDOWEVENT:
        HandleWindowEvent(*host, e.window);
        break;
    case SDL_MOUSEMOTION:
        DeliverMouse(w, WM_MOUSEMOVE, Point(e.motion.x, e.motion.y), KeyFlags(), e.motion.timestamp);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // Set only for the left and right buttons; another button leaves the switch before it is
        // used.
        UINT message;
        if (e.button.button == SDL_BUTTON_LEFT)
            message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        else if (e.button.button == SDL_BUTTON_RIGHT)
            message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        else
            break;
        DeliverMouse(w, message, Point(e.button.x, e.button.y), KeyFlags(), e.button.timestamp);
        break;
    }
    case SDL_MOUSEWHEEL: {
        int mx, my;
        // The position is read from SDL's current mouse state, relative to the window with mouse
        // focus.
        SDL_GetMouseState(&mx, &my);
        // Two notches down, y = -2, give -240; a flipped wheel direction turns that into 240.
        int delta = e.wheel.y * 120; // one notch = WHEEL_DELTA
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            delta = -delta;
        if (delta)
            DeliverMouseWheel(w, Point(mx, my), delta, KeyFlags());
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        UINT vk = VirtualKey(e.key.keysym.sym);
        if (!vk)
            break;
        // Laid out as in a key message's lParam: repeat count 1 in the low bits, and bit 30 set
        // when the key was already down, so an auto-repeated press carries 0x40000001.
        LPARAM flags = 1 | (e.key.repeat ? LPARAM(1) << 30 : 0);
        DeliverKey(w, e.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, vk, flags);
        break;
    }
    default:
        break;
    }
}

void PumpSdlEvents()
{
    if (!Sdl().started)
        return;
    // Events beyond the limit stay in SDL's own queue, where the socket does not signal them; the
    // pump timer picks them up.
    SDL_Event e;
    // Bounded per call so that a flood of motion events cannot starve the loop.
    for (int i = 0; i < 256 && SDL_PollEvent(&e); ++i)
        HandleEvent(e);
}

Rect SdlWorkArea()
{
    SDL_Rect r;
    // The usable bounds leave out desktop panels; the full bounds of display 0 are the fallback.
    // If both queries fail the answer is an empty rectangle.
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 && SDL_GetDisplayBounds(0, &r) != 0)
        return Rect();
    return Rect(r.x, r.y, r.x + r.w, r.y + r.h);
}

std::unique_ptr<WindowHost> MakeSdlHost(Window& window)
{
    return std::make_unique<SdlHost>(window);
}

} // namespace

bool InstallSdlHosts()
{
    SdlState& state = Sdl();
    // A repeated call skips the start-up and only sets the two functions again, for instance after
    // UninstallHosts.
    if (!state.started) {
        // Our windows present through SDL's plain software framebuffer: an
        // accelerated one re-creates the SDL window on first use (back at its
        // first position, undoing an early move or maximise) and draws through
        // a GPU or, without one, its software rasteriser.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // On failure started stays false and the current factory stays in place, so a later call
        // can try again.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            MAVORA_TRACE("SDL video not started: %s\n", SDL_GetError());
            return false;
        }
        state.started = true;
        // The loop of the calling thread carries the timer, the socket watch and the posted pumps.
        state.loop = &ThreadLoop();
        state.timerId = state.loop->AddTimer(kPumpPeriodWithoutSocketMs, [] { PumpSdlEvents(); });
    }
    SetWorkAreaSource(&SdlWorkArea);
    SetWindowHostFactory(&MakeSdlHost);
    return true;
}

void InstallHeadlessHosts()
{
    SetWindowHostFactory(&MakeHeadlessHost);
}

void UninstallHosts()
{
    // SDL video, its timer and the socket watch keep running, because windows that already have a
    // host still need their events.
    SetWindowHostFactory(nullptr);
}

const Surface* GetHostBackBuffer(const Window& topLevel)
{
    // The pointer is valid only as long as the host, and a later paint changes the pixels behind
    // it.
    auto* host = dynamic_cast<PaintingHost*>(topLevel.GetHost());
    return host ? &host->BackBuffer() : nullptr;
}

uint32_t GetSdlWindowId(const Window& topLevel)
{
    auto* host = dynamic_cast<SdlHost*>(topLevel.GetHost());
    // Also 0 for a window whose SDL window has not been made yet or could not be made.
    return host && host->GetSdlWindow() ? SDL_GetWindowID(host->GetSdlWindow()) : 0;
}

} // namespace mavora
