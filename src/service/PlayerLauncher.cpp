#include "service/PlayerLauncher.h"

#include "platform/Clock.h"
#include "platform/ProcessTools.h"

#include <cstdio>

mavora::CopyDataTarget playerDialogWindow;

bool PlayerLauncher::FindRunningPlayer(const std::string& path)
{
    std::vector<pid_t> pids = mavora::ListProcessIds();
    // The first entry of the table is not a player (it is the init process).
    for (size_t i = 1; i < pids.size(); ++i) {
        std::optional<std::string> exe = mavora::ProcessExecutable(pids[i]);
        if (!exe || *exe != path)
            continue; // not ours to inspect, or another program
        m_dwProcessId = pids[i];
        m_strPlayerPath = path;
        WaitForPlayerWindow();
        return true;
    }
    return false;
}

bool PlayerLauncher::FindOrStartPlayer(const std::string& path)
{
    mavora::ReapSpawnedChildren();
    if (FindRunningPlayer(path))
        return true;
    pid_t pid = 0;
    int error = mavora::SpawnDetached(path, &pid);
    if (error != 0) {
        std::printf("CreateProcess failed (%d).\n", error);
        std::fflush(stdout);
        return false;
    }
    m_dwProcessId = pid;
    m_strPlayerPath = path;
    WaitForPlayerWindow();
    return true;
}

void PlayerLauncher::WaitForPlayerWindow()
{
    uint32_t start = mavora::GetTickCountMs();
    // A window shows itself by publishing its copy-data endpoint: the scan is
    // repeated as soon as one appears, and every 20 ms only where the folder
    // cannot be watched.
    mavora::CopyDataFolderWatch watch;
    while (m_foundWindow.IsEmpty()) {
        const uint32_t elapsed = mavora::GetTickCountMs() - start;
        if (elapsed >= kWaitLimitMs)
            break;
        if (ScanWindows())
            break;
        if (watch.IsOpen())
            watch.Wait(static_cast<int>(kWaitLimitMs - elapsed));
        else
            mavora::SleepMs(kScanPauseMs);
    }
}

bool PlayerLauncher::ScanWindows()
{
    std::vector<mavora::CopyDataTarget> windows = mavora::ListCopyDataEndpoints(m_dwProcessId);
    if (windows.empty())
        return false;
    // The windows of the thread that owns the player's first window; the last
    // dialog among them receives the hand-off.
    const mavora::CopyDataTarget& first = windows.front();
    for (const mavora::CopyDataTarget& window : windows)
        if (window.tid == first.tid && window.windowClass == mavora::kDialogWindowClass)
            playerDialogWindow = window;
    m_foundWindow = first;
    return true;
}
