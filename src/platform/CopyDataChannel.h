// The local copy-data channel: how one program hands a block of bytes to a
// window of another program and waits for the window's answer.
//
// Every top-level window that can receive copy-data publishes an endpoint: a
// Unix stream socket in CopyDataFolder() whose file name carries the owner's
// pid (with its start time, so a reused pid is never mistaken for it), the
// thread that serves it, a creation sequence number, the window id and the
// window class ("#32770" for dialogs). A message (identifier, length, bytes)
// sent to the endpoint is handed to the window's handler on the thread of the
// message loop that watches the endpoint; the sender blocks until the
// handler's result comes back. Only peers running as the same user are
// served: the folder is private (0700) and every connection's credentials
// are checked (SO_PEERCRED) on both ends.
//
// Threads: a CopyDataEndpoint is made, used and destroyed on its loop's
// thread; its handler runs there. SendCopyData and ListCopyDataEndpoints may
// be called from any thread.
#pragma once

#include "platform/MessageLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mavora {

// Class name of dialog windows.
inline constexpr const char* kDialogWindowClass = "#32770";

// Largest block one message may carry; a longer one is refused unread.
inline constexpr uint32_t kMaxCopyDataLength = 1u << 20;

// How long a sender waits for the handler's answer by default: long enough
// for a window that stops one playback and starts another, short enough that
// a hung receiver does not stall the sender for good.
inline constexpr int kCopyDataSendTimeoutMs = 30000;

// One copy-data message as its handler sees it; `data` lives until the
// handler returns.
struct CopyDataMessage {
    uintptr_t id = 0;
    uint32_t length = 0;
    const void* data = nullptr;
};

// A published endpoint, as the scan reports it: the address of a window.
struct CopyDataTarget {
    pid_t pid = 0;          // owning process
    pid_t tid = 0;          // thread whose message loop serves it
    uint64_t sequence = 0;  // creation order within the process
    uint32_t windowId = 0;
    std::string windowClass;
    std::string path;       // socket file; empty: no window

    bool IsEmpty() const { return path.empty(); }
};

class CopyDataEndpoint {
public:
    using Handler = std::function<intptr_t(const CopyDataMessage&)>;

    // Publishes the endpoint of window `windowId` of class `windowClass`,
    // watched by `loop`; call on the loop's thread. On failure (no usable
    // folder, path too long) the endpoint is not open and a trace says why.
    CopyDataEndpoint(MessageLoop& loop, uint32_t windowId, const std::string& windowClass, Handler handler);
    // Withdraws the endpoint and removes its socket file.
    ~CopyDataEndpoint();
    CopyDataEndpoint(const CopyDataEndpoint&) = delete;
    CopyDataEndpoint& operator=(const CopyDataEndpoint&) = delete;

    bool IsOpen() const;
    const CopyDataTarget& Target() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_pImpl; // loop thread only
};

// ${XDG_RUNTIME_DIR:-/tmp/mavora-<uid>}/mavora, made with mode 0700 when
// missing; empty when it cannot be made or is not a private folder of ours.
std::string CopyDataFolder();

// The endpoints of process `pid`, in creation order. Files left behind by
// processes that are gone are removed on the way.
std::vector<CopyDataTarget> ListCopyDataEndpoints(pid_t pid);

// Tells when an endpoint may have been published in CopyDataFolder(), so a
// caller waiting for one (the player launcher) scans again at once instead of
// on a fixed period. Make it before the first scan, so nothing published in
// between is missed. Any thread; one caller at a time.
class CopyDataFolderWatch {
public:
    CopyDataFolderWatch();
    ~CopyDataFolderWatch();
    CopyDataFolderWatch(const CopyDataFolderWatch&) = delete;
    CopyDataFolderWatch& operator=(const CopyDataFolderWatch&) = delete;

    // False when the folder cannot be watched (the caller then polls).
    bool IsOpen() const { return m_fd >= 0; }
    // Waits up to timeoutMs for an endpoint to appear in the folder (of any
    // process); true when one did since the last call.
    bool Wait(int timeoutMs);

private:
    int m_fd = -1; // inotify descriptor
};

// Sends one message to `target` and waits for the handler's result; nothing
// when there is no such endpoint, the peer is not the same user, the length
// exceeds kMaxCopyDataLength or no answer came within `timeoutMs`. To a
// window of the calling thread the handler is called directly.
std::optional<intptr_t> SendCopyData(const CopyDataTarget& target, uintptr_t id, const void* data, size_t length,
                                     int timeoutMs = kCopyDataSendTimeoutMs);

} // namespace mavora
