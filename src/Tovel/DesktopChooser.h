// DesktopChooser: the desktop's own file and folder choosers (zenity, else
// kdialog), run as a child process while the window's message loop keeps
// running. The child's standard output is watched on the loop; when the
// child has ended, the callback gets the chosen path (or nothing after a
// cancel or a failure) on the loop's thread.
//
// Threads: made, used and destroyed on the loop's thread. Destroying it
// while a chooser is open ends that chooser (SIGTERM to the child we
// started) and reaps it; the callback is not called then.
#pragma once

#include "platform/MessageLoop.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mavora {

enum class ChooserKind {
    OpenFile, // one existing file
    Folder,   // one folder
};

// What the chooser shows besides its kind.
struct ChooserRequest {
    ChooserKind kind = ChooserKind::OpenFile;
    std::string title;  // window title; empty = the program's default
    std::string filter; // file filter, "name|pattern" (OpenFile only); empty = none
};

// Chooser programs, in the order they are tried.
inline const std::vector<std::string> kChooserPrograms = {"zenity", "kdialog"};

// The full path of `name` found in the folders of $PATH; empty when none.
std::string FindProgramInPath(const std::string& name);

// The argument vector that asks `program` (by its base name "zenity" or
// "kdialog") for `request`; argv[0] is programPath.
std::vector<std::string> ChooserArguments(const std::string& programPath, const ChooserRequest& request);

class DesktopChooser {
public:
    using Done = std::function<void(std::optional<std::string> choice)>;

    explicit DesktopChooser(MessageLoop& loop);
    ~DesktopChooser();
    DesktopChooser(const DesktopChooser&) = delete;
    DesktopChooser& operator=(const DesktopChooser&) = delete;

    // Starts the first installed chooser program. False, with a trace line
    // saying why, when one is open already, none is installed or it could
    // not be started; `done` is then never called.
    bool Start(const ChooserRequest& request, Done done);
    bool IsRunning() const { return m_pid > 0; }

private:
    void OnReadable();
    void PollExit();
    void Finish(std::optional<std::string> choice);
    void CloseOutput();

    MessageLoop& m_loop;   // immutable
    // Loop thread only:
    pid_t m_pid = -1;      // the chooser we started; -1 when none
    int m_nOutFd = -1;     // read end of its standard output
    int m_nExitTimer = 0;  // polls for the child's exit once its output ended
    std::string m_output;
    Done m_done;
};

} // namespace mavora
