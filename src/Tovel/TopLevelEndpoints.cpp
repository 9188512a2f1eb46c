/*
 * Keeps an open copy-data endpoint for top-level windows in a map keyed by window handle. The
 * installed hook adds an entry when a window is created and removes it when the window goes.
 */
#include "Tovel/TopLevelEndpoints.h"

#include "platform/CopyDataChannel.h"
#include "platform/window/Window.h"

#include <map>
#include <memory>
#include <mutex>

namespace mavora {

namespace {

std::mutex g_lock; // guards g_endpoints (windows of several threads may come and go)
std::map<HWND, std::unique_ptr<CopyDataEndpoint>> g_endpoints;

void OnTopLevel(Window& window, bool created)
{
    const HWND hWnd = window.GetSafeHwnd();
    // Declared before the lock and so destroyed after the mutex is released: an endpoint's
    // destructor does not run with g_lock held.
    std::unique_ptr<CopyDataEndpoint> gone;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!created) {
        auto it = g_endpoints.find(hWnd);
        if (it != g_endpoints.end()) {
            gone = std::move(it->second);
            g_endpoints.erase(it);
        }
        return;
    }
    MessageLoop* loop = window.GetLoop();
    if (loop == nullptr)
        return;
    // The handler captures the handle, not the window, and looks it up for each message; a handle
    // that no longer resolves is answered with 0.
    g_endpoints[hWnd] = std::make_unique<CopyDataEndpoint>(
        *loop, uint32_t(hWnd), window.GetClassName(), [hWnd](const CopyDataMessage& m) -> intptr_t {
            Window* target = Window::FromHandle(hWnd);
            return target ? target->DeliverCopyData(m.id, m.data, m.length) : 0;
        });
}

} // namespace

void InstallTopLevelEndpoints() { SetTopLevelHook(&OnTopLevel); }

void UninstallTopLevelEndpoints() { SetTopLevelHook(nullptr); }

bool GetTopLevelEndpoint(const Window& window, CopyDataTarget* target)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_endpoints.find(window.GetSafeHwnd());
    if (it == g_endpoints.end() || !it->second->IsOpen())
        return false;
    if (target != nullptr)
        *target = it->second->Target();
    return true;
}

} // namespace mavora
