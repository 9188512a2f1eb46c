/*
 * Maps window handles to a window, its message loop and the thread that registered it, and routes
 * messages by that map. A call from another thread finds the loop by handle, drops the lock, then
 * queues a closure that looks the window up again on its own thread. The second lookup turns a
 * message for a window unregistered meanwhile into nothing, instead of a call through a stale
 * pointer.
 */
#include "platform/MessageLoop.h"
#include "platform/window/Window.h"
#include "platform/window/WindowInternals.h"

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

// The process-wide handle registry (any thread, under its lock) and the calls
// that reach a window by handle from any thread.

namespace mavora {

namespace {

// Neither pointer is owned, so UnregisterWindow must run before the window or its loop is
// destroyed.
struct RegistryEntry {
    Window* window;
    MessageLoop* loop;
    std::thread::id thread;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<HWND, RegistryEntry> windows;
    HWND next = 0x10000; // small numbers look like control ids; keep away from them
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

namespace window_internal {

HWND RegisterWindow(Window* window, MessageLoop* loop)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    HWND h;
    // With next at 0xFFFFFFFF, h takes that value, next wraps to 0 and is set back to 0x10000;
    // from then on count(h) skips handles still in use.
    do {
        h = reg.next++;
        if (reg.next < 0x10000) // wrapped after four billion windows
            reg.next = 0x10000;
    } while (h < 0x10000 || reg.windows.count(h));
    reg.windows[h] = RegistryEntry{window, loop, std::this_thread::get_id()};
    return h;
}

void UnregisterWindow(HWND h)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    reg.windows.erase(h);
}

MessageLoop* LoopOfHandle(HWND h)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    auto it = reg.windows.find(h);
    return it == reg.windows.end() ? nullptr : it->second.loop;
}

} // namespace window_internal

using namespace window_internal;

MessageLoop& ThreadLoop()
{
    if (MessageLoop* loop = MessageLoop::Current())
        return *loop;
    thread_local std::unique_ptr<MessageLoop> own;
    own = std::make_unique<MessageLoop>();
    return *own;
}

Window* Window::FromHandle(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.lock);
    auto it = reg.windows.find(hWnd);
    // The pointer is used after the lock is released, so it goes only to the thread that
    // registered the window; another thread gets null even for a live handle.
    if (it == reg.windows.end() || it->second.thread != std::this_thread::get_id())
        return nullptr;
    return it->second.window;
}

bool IsWindowHandle(HWND hWnd)
{
    return LoopOfHandle(hWnd) != nullptr;
}

LRESULT Window::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_hWnd)
        return 0;
    if (m_pLoop->IsLoopThread())
        return WindowProc(message, wParam, lParam);
    return ::mavora::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL Window::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::mavora::PostMessage(m_hWnd, message, wParam, lParam) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MessageLoop* loop = LoopOfHandle(hWnd);
    if (!loop)
        return 0;
    // WindowProc runs without the registry lock, so it may itself register, unregister or send.
    auto deliver = [hWnd, message, wParam, lParam]() -> intptr_t {
        Window* w = Window::FromHandle(hWnd);
        return w ? w->WindowProc(message, wParam, lParam) : 0;
    };
    if (loop->IsLoopThread())
        return deliver();
    return loop->Send(deliver);
}

// True means queued, not handled: the window may be gone when the loop runs the closure.
bool PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MessageLoop* loop = LoopOfHandle(hWnd);
    if (!loop)
        return false;
    loop->Post([hWnd, message, wParam, lParam] {
        if (Window* w = Window::FromHandle(hWnd))
            w->WindowProc(message, wParam, lParam);
    });
    return true;
}

void InvalidateWindow(HWND hWnd, const Rect* pRect)
{
    MessageLoop* loop = LoopOfHandle(hWnd);
    if (!loop)
        return;
    if (loop->IsLoopThread()) {
        if (Window* w = Window::FromHandle(hWnd))
            w->InvalidateRect(pRect, TRUE);
        return;
    }
    // The caller's rectangle may not outlive the call, so it is copied; the flag keeps null, the
    // whole window, apart from an empty rectangle.
    bool whole = pRect == nullptr;
    Rect rect = pRect ? *pRect : Rect();
    loop->Post([hWnd, whole, rect] {
        if (Window* w = Window::FromHandle(hWnd))
            w->InvalidateRect(whole ? nullptr : &rect, TRUE);
    });
}

} // namespace mavora
