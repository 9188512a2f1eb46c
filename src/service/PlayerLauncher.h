// PlayerLauncher: finds the running player whose executable is a given path,
// or starts it, and waits until it shows a window. On the way it remembers the
// player's dialog window in playerDialogWindow, where the remote-play hand-off
// is sent.
//
// A launcher is made for one hand-off and then destroyed. A player it started
// is not tied to it: the player keeps running after the launcher and after
// the service are gone.
//
// Threads: everything runs on the caller's thread (the service window's), which
// is blocked for the search, the start and up to 10 s of waiting.
#pragma once

#include "platform/CopyDataChannel.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

// The player's dialog window as last seen by a launcher; empty until one has
// been seen, never cleared. Service window thread only.
extern mavora::CopyDataTarget playerDialogWindow;

class PlayerLauncher {
public:
    // How long WaitForPlayerWindow waits at most, and its pause between scans
    // when it cannot watch the endpoint folder.
    static constexpr uint32_t kWaitLimitMs = 10000;
    static constexpr int64_t kScanPauseMs = 20;

    PlayerLauncher() = default;
    PlayerLauncher(const PlayerLauncher&) = delete;
    PlayerLauncher& operator=(const PlayerLauncher&) = delete;

    // True when a player was found or started (whether or not its window
    // appeared in time); false when none runs and the start failed, after
    // printing "CreateProcess failed (<errno>).\n" to standard output.
    bool FindOrStartPlayer(const std::string& path);

    // True when a process whose executable is exactly `path` runs; then its
    // window has been waited for.
    bool FindRunningPlayer(const std::string& path);

    // Scans the player's windows until one is found or 10 s have passed: again
    // whenever a copy-data endpoint is published, or every 20 ms where the
    // endpoint folder cannot be watched.
    void WaitForPlayerWindow();

    pid_t ProcessId() const { return m_dwProcessId; }
    const mavora::CopyDataTarget& FoundWindow() const { return m_foundWindow; }

private:
    // One scan of the player's windows; true when the player has one.
    bool ScanWindows();

    pid_t m_dwProcessId = 0;               // the player process; 0 until found or started
    mavora::CopyDataTarget m_foundWindow;  // first window of the player met by the scan
    std::string m_strPlayerPath;           // full path of the player executable
};
