// The copy-data endpoints of the player's top-level windows: once installed,
// every top-level window made on this process publishes an endpoint
// (CopyDataChannel.h) under its own class name ("#32770" for dialogs), and a
// message that arrives there is handed to the window as WM_COPYDATA on the
// window's thread, answered with the handler's result. The endpoint goes
// with its window.
//
// Threads: InstallTopLevelEndpoints on the main thread before windows are
// made; the endpoints live on their windows' threads.
#pragma once

namespace mavora {

class Window;
struct CopyDataTarget;

void InstallTopLevelEndpoints();
void UninstallTopLevelEndpoints();

// The target of a window's endpoint; false when it has none.
bool GetTopLevelEndpoint(const Window& window, CopyDataTarget* target);

} // namespace mavora
