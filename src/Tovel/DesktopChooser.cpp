/*
 * Runs one chooser process at a time and turns its output into a single callback. Start looks up a
 * program, builds its arguments, spawns it with its standard output on a pipe and watches the read
 * end on the loop. OnReadable collects text until the pipe ends, then closes it and hands over to
 * PollExit, which a timer repeats until the child can be reaped. m_pid marks the busy state from a
 * successful spawn until that reaping, so IsRunning stays true after the output has ended. Finish
 * delivers the result last, when pipe, timer and process id are already released.
 */
#include "Tovel/DesktopChooser.h"

#include "platform/Trace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mavora {

namespace {

// How often the loop looks for the chooser's exit once its output has ended.
constexpr uint32_t kExitPollMs = 10;
// Longest answer kept: a path, with generous room.
constexpr size_t kMaxOutput = 64 * 1024;

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Walks the colon-separated list from left to right, so the earliest folder wins. A name
// containing a slash is refused, because it would be a path and not a name to look up.
std::string FindProgramInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos)
        return {};
    const std::string folders = path;
    size_t start = 0;
    // The comparison includes the size itself so that the last folder, which has no colon after
    // it, is handled too. With "/a:/b" (size 5) start takes the values 0 and 3, then 6 ends the
    // loop.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        // An empty entry, as in "/a::/b", is skipped; the current folder is not searched for it.
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            struct stat st {};
            // Folders usually pass the X_OK test as well, hence the additional test for a regular
            // file.
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Any base name other than "kdialog" gets the zenity form. The filter "Audio|*.mp3" becomes
// "*.mp3|Audio" for kdialog and "--file-filter=Audio | *.mp3" for zenity; a filter without a bar
// is passed on unchanged. For a folder the filter is ignored.
std::vector<std::string> ChooserArguments(const std::string& programPath, const ChooserRequest& request)
{
    std::vector<std::string> args{programPath};
    const bool folder = request.kind == ChooserKind::Folder;
    if (BaseName(programPath) == "kdialog") {
        args.push_back(folder ? "--getexistingdirectory" : "--getopenfilename");
        // The start folder is positional and comes before the filter; without it kdialog would
        // take the filter as the folder.
        args.push_back(".");
        if (!folder && !request.filter.empty()) {
            // kdialog: "pattern|name"
            const size_t bar = request.filter.find('|');
            args.push_back(bar == std::string::npos
                               ? request.filter
                               : request.filter.substr(bar + 1) + "|" + request.filter.substr(0, bar));
        }
        if (!request.title.empty()) {
            args.push_back("--title");
            args.push_back(request.title);
        }
        return args;
    }
    args.push_back("--file-selection");
    if (folder)
        args.push_back("--directory");
    if (!request.title.empty())
        args.push_back("--title=" + request.title);
    if (!folder && !request.filter.empty()) {
        // zenity: "name | pattern"
        const size_t bar = request.filter.find('|');
        args.push_back("--file-filter=" + (bar == std::string::npos
                                                ? request.filter
                                                : request.filter.substr(0, bar) + " | " + request.filter.substr(bar + 1)));
    }
    return args;
}

DesktopChooser::DesktopChooser(MessageLoop& loop) : m_loop(loop) {}

// The watch and the timer hold callbacks that capture this object, so both are removed before it
// goes. The loop must therefore outlive the chooser. The waitpid call blocks until the child has
// ended.
DesktopChooser::~DesktopChooser()
{
    CloseOutput();
    if (m_nExitTimer != 0)
        m_loop.KillTimer(m_nExitTimer);
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

bool DesktopChooser::Start(const ChooserRequest& request, Done done)
{
    if (IsRunning()) {
        MAVORA_TRACE("chooser: one is open already\n");
        return false;
    }
    std::string program;
    for (const std::string& name : kChooserPrograms)
        if (program.empty())
            program = FindProgramInPath(name);
    if (program.empty()) {
        MAVORA_TRACE("chooser: neither zenity nor kdialog is installed\n");
        return false;
    }
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the executed program; the copy that adddup2 makes
    // on standard output does not carry the flag and stays open there.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        MAVORA_TRACE("chooser: no pipe (errno %d)\n", errno);
        return false;
    }
    const std::vector<std::string> args = ChooserArguments(program, request);
    // These pointers refer to the strings in args, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The chooser starts with default signal handling and nothing blocked.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Ignored signals stay ignored across an exec, and main ignores SIGPIPE, so the child would
    // inherit that without this reset.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read end would never report the end of output
    // after the child has closed its own.
    close(fds[1]);
    // posix_spawn returns the error number itself, which is why err is traced and not errno.
    if (err != 0) {
        close(fds[0]);
        MAVORA_TRACE("chooser: %s could not be started (errno %d)\n", program.c_str(), err);
        return false;
    }
    m_pid = pid;
    m_nOutFd = fds[0];
    m_output.clear();
    m_done = std::move(done);
    // OnReadable reads until nothing is left, so a blocking descriptor would stall the message
    // loop there.
    fcntl(m_nOutFd, F_SETFL, fcntl(m_nOutFd, F_GETFL) | O_NONBLOCK);
    m_loop.WatchFd(m_nOutFd, POLLIN, [this](short) { OnReadable(); });
    return true;
}

void DesktopChooser::OnReadable()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_nOutFd, buffer, sizeof buffer);
        if (n > 0) {
            // Beyond the limit the output is still read but dropped, so the child can't get stuck
            // writing to a full pipe. The last block kept may exceed the limit by up to 4095
            // bytes.
            if (m_output.size() < kMaxOutput)
                m_output.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        break; // end of output (or an error): the chooser is ending
    }
    CloseOutput();
    PollExit();
    // The end of output can come before the exit. The timer is needed only when the PollExit call
    // above found the child still running.
    if (m_pid > 0 && m_nExitTimer == 0)
        m_nExitTimer = int(m_loop.AddTimer(kExitPollMs, [this] { PollExit(); }));
}

// Reaps the child without blocking. A path is reported only for a normal exit with code 0 and
// exactly one non-empty line: "/m/a.mp3\n" gives "/m/a.mp3", while "/m/a\n/m/b\n" gives nothing. A
// failing waitpid (r < 0) also counts as ended without a choice.
void DesktopChooser::PollExit()
{
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return; // still running
    if (m_nExitTimer != 0) {
        m_loop.KillTimer(m_nExitTimer);
        m_nExitTimer = 0;
    }
    m_pid = -1;
    std::string choice = m_output;
    while (!choice.empty() && (choice.back() == '\n' || choice.back() == '\r'))
        choice.pop_back();
    const bool ok = r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !choice.empty() &&
                    choice.find('\n') == std::string::npos;
    Finish(ok ? std::optional<std::string>(choice) : std::nullopt);
}

void DesktopChooser::Finish(std::optional<std::string> choice)
{
    // The callback is moved out first, so m_done is already empty while it runs and it can't be
    // called a second time for the same chooser.
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(std::move(choice));
}

void DesktopChooser::CloseOutput()
{
    if (m_nOutFd >= 0) {
        m_loop.UnwatchFd(m_nOutFd);
        close(m_nOutFd);
        m_nOutFd = -1;
    }
}

} // namespace mavora
