/*
 * Runs the program as a systemd user service, as a debug console program, or as a one-shot install
 * or remove command, chosen by the first argument. As a service, ProgramEntry runs the body
 * between a start-pending and a stopped report. Stop signals read from the signalfd pass through
 * HandleStopSignal to StopPlayService, which stops the servers and then ends the body. The debug
 * flag, last error and both callbacks sit in one HostState without a lock. Install and remove
 * handle the unit file themselves and run systemctl as a child process for the rest.
 */
#include "service/ServiceHost.h"

#include "platform/ProgramFolder.h"
#include "platform/Settings.h"
#include "platform/Trace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <strings.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

extern char** environ;


namespace mavora::service {

namespace {

constexpr const char* kUnitName = "play-service.service";

struct HostState {
    // The last state reported, kept so that OnServiceControl can repeat it; debug mode leaves it
    // untouched.
    int currentState = kStopped;
    int checkPoint = 1;  // pending reports carry 1, 2, 3, ... over the process's life
    int lastError = 0;   // errno recorded by LogServiceError; the final report's exit code
    bool debug = false;
    EndBody endBody;
    std::function<void()> stopServers;
};

HostState& State()
{
    static HostState state;
    return state;
}

// sd_notify gives a negative errno on failure and 0 when NOTIFY_SOCKET is not set, so only a
// negative result is an error. Its first argument 0 keeps the variable in the environment for
// later reports.
int Notify(const std::string& text)
{
    return sd_notify(0, text.c_str());
}

std::string UserName()
{
    if (const char* user = std::getenv("USER"); user && user[0])
        return user;
    return std::to_string(getuid());
}

// What one systemctl call gave: its exit status (-1 when it could not run,
// errno then set), its standard output and error, trimmed.
struct SystemctlResult {
    int status = -1;
    std::string output;
    std::string errors;
};

// Reads to end of file, retrying after EINTR; any other read error ends it with what was gathered.
// Trailing newlines and spaces go, so "active\n" becomes "active" and callers can compare whole
// words.
std::string ReadAll(int fd)
{
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Runs `systemctl --user <args>`. Standard error goes to a temporary file
// (read after the exit), so neither stream can fill up and stall the other.
SystemctlResult RunSystemctl(const std::vector<std::string>& args)
{
    SystemctlResult result;
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers point into the strings of argv, which must not change until the spawn is
    // done.
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 below
    // do not carry the flag and stay open there.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    char errName[] = "/tmp/mavora-systemctl-XXXXXX";
    int errFd = mkostemp(errName, O_CLOEXEC);
    // The open descriptor keeps the file usable without its name, so every way out of this
    // function leaves nothing behind in /tmp.
    if (errFd >= 0)
        unlink(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "systemctl", &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or ReadAll would never see end of
    // file.
    close(pipeFds[1]);
    if (rc == 0)
        result.output = ReadAll(pipeFds[0]);
    close(pipeFds[0]);
    if (rc != 0) {
        if (errFd >= 0)
            close(errFd);
        // posix_spawnp returns its error instead of setting errno; it is stored last, because the
        // closes above could change errno.
        errno = rc;
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (errFd >= 0) {
        // The child wrote through a copy of this descriptor and so moved the shared offset to the
        // end; without the rewind nothing would be read.
        lseek(errFd, 0, SEEK_SET);
        result.errors = ReadAll(errFd);
        close(errFd);
    }
    // A child ended by a signal has no exit status and gives -1 too.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs `systemctl --user <args>`; returns its exit status, or -1 when it cannot run.
int Systemctl(std::initializer_list<std::string> args, std::string* output = nullptr)
{
    SystemctlResult r = RunSystemctl(args);
    if (output)
        *output = r.output;
    return r.status;
}

// Uses the printed word and not the exit status, which is nonzero for any unit that is not active.
std::string UnitState()
{
    std::string state;
    Systemctl({"is-active", kUnitName}, &state);
    return state;
}

// True when the call failed because the user's service manager could not be
// reached: systemctl missing, or no bus to the manager (a shell from su, sudo
// or ssh without a session of the user), which systemctl reports as
// "Failed to connect to bus: ..." (newer: "Failed to connect to user scope bus ...").
bool ManagerUnreachable(const SystemctlResult& r)
{
    if (r.status < 0)
        return true;
    // Both parts must match, which covers the two wordings. An inactive unit also makes is-active
    // exit nonzero, but without this text, and so does not count as unreachable.
    return r.status != 0 && r.errors.find("Failed to connect to") != std::string::npos &&
           r.errors.find("bus") != std::string::npos;
}

// The message for an unreachable manager, with the way out.
void PrintManagerUnreachable(const char* operation, const SystemctlResult& r)
{
    std::string why = r.status < 0 ? std::string("systemctl cannot be run (") + std::strerror(errno) + ")"
                                   : r.errors.substr(0, r.errors.find('\n'));
    std::printf("%s failed - the user's service manager cannot be reached: %s\n", operation, why.c_str());
    std::printf("Run this from a login session of the user (a desktop or ssh login, not su or sudo),\n"
                "or keep the user's manager running with `loginctl enable-linger %s` and run it with\n"
                "XDG_RUNTIME_DIR=/run/user/%u set.\n",
                UserName().c_str(), static_cast<unsigned>(getuid()));
}

// The desktop session's variables a player started by the service needs to
// reach the user's screen.
constexpr const char* kDesktopVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR"};

bool HasVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0];
}

// From a desktop session, hands its display variables to the user's manager
// (for the services it starts from now on: this one, and the player it starts).
void ImportDesktopEnvironment()
{
    if (!HasVariable("DISPLAY") && !HasVariable("WAYLAND_DISPLAY"))
        return; // no desktop here: nothing to pass on
    std::vector<std::string> args{"import-environment"};
    for (const char* name : kDesktopVariables)
        if (HasVariable(name))
            args.push_back(name);
    // The result is not checked: the unit is already installed by now, and a failed import does
    // not undo that.
    RunSystemctl(args);
}

// systemd's own quoting for one word of ExecStart.
std::string QuoteForUnit(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        // systemd expands % and $ even inside quotes, so both are doubled: /opt/50% $x/play
        // becomes "/opt/50%% $$x/play".
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '%': out += "%%"; break;
        case '$': out += "$$"; break;
        default: out += c; break;
        }
    }
    return out + "\"";
}

} // namespace

ServiceTexts& Texts()
{
    static ServiceTexts texts;
    return texts;
}

bool IsDebugMode()
{
    return State().debug;
}

// Describes the current errno, so call it before anything that may change it. For EEXIST (17) it
// gives "File exists (0x11)". The 14 extra characters are the longest suffix, " (0x" with eight
// digits and ")", plus the final zero; a text of 242 bytes just fits, and a longer or empty one
// gives an empty string.
std::string FormatSystemError()
{
    int code = errno;
    const char* text = std::strerror(code);
    // The buffer is 256 characters and must hold the text plus 14 more.
    if (!text || !text[0] || std::strlen(text) + 14 > 256)
        return {};
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s (0x%x)", text, code);
    return buf;
}

// The caller must have set errno. It is saved before the syslog calls, which may change it, and
// ProgramEntry later puts it in the final report. Debug mode neither logs nor records.
void LogServiceError(const std::string& text)
{
    if (State().debug)
        return;
    State().lastError = errno;
    // openlog keeps the pointer and not a copy, so the name must stay unchanged until closelog.
    openlog(Texts().serviceName.c_str(), LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s error: %d %s", Texts().serviceName.c_str(), State().lastError, text.c_str());
    closelog();
}

// In debug mode nothing is sent and the answer is true, so callers need no separate path. Only
// pending states use up a check point: in a plain run start pending carries 1 and stop pending 2.
bool ReportServiceState(int state, int exitCode, int waitHintMs)
{
    HostState& s = State();
    if (s.debug)
        return true;
    s.currentState = state;
    std::string message;
    int checkPoint = 0;
    if (state != kRunning && state != kStopped)
        checkPoint = s.checkPoint++;
    switch (state) {
    case kStartPending:
        message = "STATUS=start pending, check point " + std::to_string(checkPoint);
        break;
    case kRunning:
        message = "READY=1\nSTATUS=running";
        break;
    case kStopPending:
        message = "STOPPING=1\nSTATUS=stop pending, check point " + std::to_string(checkPoint);
        break;
    default:
        message = "STATUS=stopped, exit code " + std::to_string(exitCode);
        if (exitCode != 0)
            message += "\nERRNO=" + std::to_string(exitCode);
        break;
    }
    // Milliseconds become microseconds: 3000 gives 3000000. The cast comes before the
    // multiplication because an int would overflow above 2147483 ms.
    if (waitHintMs > 0)
        message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<long long>(waitHintMs) * 1000);
    int rc = Notify(message);
    // LogServiceError reads errno, while sd_notify hands its error back as a negative number.
    if (rc < 0) {
        errno = -rc;
        LogServiceError("SetServiceStatus");
        return false;
    }
    return true;
}

std::string UnitFilePath()
{
    return ConfigHome() + "/systemd/user/" + kUnitName;
}

// With Type=notify the manager treats the service as started only after READY=1, which
// ReportServiceState sends for kRunning. Restart=on-failure acts on a nonzero exit or a crash, not
// on an exit with 0.
std::string UnitFileText(const std::string& programPath)
{
    return "[Unit]\n"
           "Description=" + Texts().serviceName + "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + QuoteForUnit(programPath) + "\n"
           // The desktop session's display, for the player it starts (the
           // install switch imports them into the user's manager).
           "PassEnvironment=DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR\n"
           "Restart=on-failure\n"
           // The player it starts must outlive a stop of the service.
           "KillMode=process\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

// Works in the order write, reload, enable. Each failure after the file is created deletes it
// again, or the next attempt would stop at "installed already". Enabling does not start the
// service; that is left to the manager's default target.
bool InstallPlayService()
{
    const std::string& name = Texts().displayName;
    std::string program = GetProgramPath();
    if (program.empty()) {
        std::printf("Unable to install %s - %s\n", name.c_str(), FormatSystemError().c_str());
        return false;
    }
    std::string unit = UnitFilePath();
    std::string folder = unit.substr(0, unit.rfind('/'));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // An existing folder is no error for create_directories, so write access is tested separately.
    // access sets errno itself, while the library reports only through ec, which is copied for
    // FormatSystemError.
    if (ec || access(folder.c_str(), W_OK) != 0) {
        if (ec)
            errno = ec.value();
        std::printf("OpenSCManager failed - %s\n", FormatSystemError().c_str());
        return false;
    }
    struct stat st{};
    if (stat(unit.c_str(), &st) == 0) {
        errno = EEXIST; // installed already
        std::printf("CreateService failed - %s\n", FormatSystemError().c_str());
        return false;
    }
    {
        // The inner block destroys the stream, which flushes and closes the file before
        // daemon-reload makes the manager read it.
        std::ofstream out(unit, std::ios::binary | std::ios::trunc);
        out << UnitFileText(program);
        if (!out.good()) {
            // unlink may overwrite errno, and a stream failure need not set it at all; EIO then
            // stands in.
            int saved = errno;
            unlink(unit.c_str());
            errno = saved ? saved : EIO;
            std::printf("CreateService failed - %s\n", FormatSystemError().c_str());
            return false;
        }
    }
    SystemctlResult reload = RunSystemctl({"daemon-reload"});
    if (ManagerUnreachable(reload)) {
        unlink(unit.c_str()); // nothing was installed
        PrintManagerUnreachable("OpenSCManager", reload);
        return false;
    }
    SystemctlResult enable = RunSystemctl({"enable", kUnitName});
    if (enable.status != 0) {
        unlink(unit.c_str());
        // Makes the manager forget the unit whose file was just deleted.
        Systemctl({"daemon-reload"});
        if (ManagerUnreachable(enable)) {
            PrintManagerUnreachable("CreateService", enable);
        } else {
            std::printf("CreateService failed - systemctl --user enable %s: %s\n", kUnitName,
                        enable.errors.empty() ? ("exit code " + std::to_string(enable.status)).c_str()
                                              : enable.errors.substr(0, enable.errors.find('\n')).c_str());
        }
        return false;
    }
    ImportDesktopEnvironment();
    std::printf("%s installed.\n", name.c_str());
    return true;
}

// Stops, disables and then deletes the unit, in that order, so the manager still has the file
// while it acts on it. A service that fails to stop does not prevent the removal.
bool RemovePlayService()
{
    const std::string& name = Texts().displayName;
    std::string unit = UnitFilePath();
    struct stat st{};
    if (stat(unit.c_str(), &st) != 0) {
        std::printf("OpenService failed - %s\n", FormatSystemError().c_str());
        return false;
    }
    SystemctlResult active = RunSystemctl({"is-active", kUnitName});
    if (ManagerUnreachable(active)) {
        PrintManagerUnreachable("OpenSCManager", active);
        return false; // neither stopped nor disabled: the unit stays
    }
    std::string state = active.output;
    // With --no-block systemctl returns once the stop is queued, which leaves this loop free to
    // print a dot each second while the unit is deactivating.
    if ((state == "active" || state == "activating" || state == "reloading") &&
        Systemctl({"stop", "--no-block", kUnitName}) == 0) {
        std::printf("Stopping %s.", name.c_str());
        std::fflush(stdout);
        sleep(1);
        state = UnitState();
        while (state == "deactivating") {
            std::printf(".");
            std::fflush(stdout);
            sleep(1);
            state = UnitState();
        }
        if (state == "inactive" || state == "failed")
            std::printf("\n%s stopped.\n", name.c_str());
        else
            std::printf("\n%s failed to stop.\n", name.c_str());
    }
    // Only an unreachable manager ends the removal here; any other failure to disable is passed
    // over and the file is still deleted.
    SystemctlResult disable = RunSystemctl({"disable", kUnitName});
    if (ManagerUnreachable(disable)) {
        PrintManagerUnreachable("DeleteService", disable);
        return false;
    }
    if (unlink(unit.c_str()) == 0) {
        Systemctl({"daemon-reload"});
        std::printf("%s removed.\n", name.c_str());
        return true;
    }
    std::printf("DeleteService failed - %s\n", FormatSystemError().c_str());
    return false;
}

void SetStopServers(std::function<void()> stopServers)
{
    State().stopServers = std::move(stopServers);
}

// The servers stop before the body ends. An unset callback is skipped. Nothing guards against a
// second stop signal, so both callbacks must stand being called again.
void StopPlayService()
{
    if (State().stopServers)
        State().stopServers(); // the media listener (StopTcpSvr)
    if (State().endBody)
        State().endBody();
}

void OnServiceControl(int control)
{
    if (control == kControlStop) {
        // Reported before the work, so the manager knows of the stop while the servers are still
        // closing.
        ReportServiceState(kStopPending, 0, 0);
        StopPlayService();
    } else {
        // Repeats the last state: a running service sends READY=1 again, a pending one takes the
        // next check point.
        ReportServiceState(State().currentState, 0, 0);
    }
}

bool OnConsoleControl(int type)
{
    if (type == 0 || type == 1) {
        std::printf("Stopping %s.\n", Texts().displayName.c_str());
        std::fflush(stdout);
        StopPlayService();
        return true;
    }
    return false;
}

// Without the block a signal would take its default action and end the process instead of reaching
// the descriptor. SIGUSR1 and SIGUSR2 are caught as well, though HandleStopSignal declines them.
int BlockControlSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace mavora::service

namespace mavora::service {

// Takes one signal per call, so a caller drains the descriptor by repeating until 0. As the
// descriptor is non-blocking, an empty queue fails the read and gives 0, as does a descriptor of
// -1.
int ReadControlSignal(int signalFd)
{
    signalfd_siginfo info{};
    ssize_t n;
    while ((n = read(signalFd, &info, sizeof info)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

// In debug mode no state is reported: SIGINT and SIGQUIT print a message and stop, SIGTERM stops
// silently. As a service all three are the same stop control.
bool HandleStopSignal(int signo)
{
    if (State().debug) {
        if (signo == SIGINT)
            return OnConsoleControl(0);
        if (signo == SIGQUIT)
            return OnConsoleControl(1);
        if (signo == SIGTERM) {
            StopPlayService();
            return true;
        }
        return false;
    }
    if (signo == SIGTERM || signo == SIGINT || signo == SIGQUIT) {
        OnServiceControl(kControlStop);
        return true;
    }
    return false;
}

int ProgramEntry(int argc, char** argv, ServiceBody body, EndBody endBody)
{
    State().endBody = std::move(endBody);
    // Either prefix works and case is ignored, so -install and /INSTALL are equal. With --install
    // the word is "-install", which matches nothing and falls through to the service start, like
    // any unknown switch.
    if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
        const char* word = argv[1] + 1;
        // A failed install or remove ends with 1, so that scripts can tell.
        if (strcasecmp(word, "install") == 0)
            return InstallPlayService() ? 0 : 1;
        if (strcasecmp(word, "remove") == 0)
            return RemovePlayService() ? 0 : 1;
        if (strcasecmp(word, "debug") == 0) {
            // Must be set before the body runs, since the reports, the error log and the signal
            // handling all look at it.
            State().debug = true;
            std::printf("Debugging %s.\n", Texts().displayName.c_str());
            std::fflush(stdout);
            body(); // further arguments are ignored
            return 0;
        }
    }
    const char* app = Texts().appName.c_str();
    std::printf("%s -install          to install the service\n", app);
    std::printf("%s -remove           to remove the service\n", app);
    std::printf("%s -debug <params>   to run as a console app for debugging\n", app);
    std::printf("\nStartServiceCtrlDispatcher being called.\n");
    std::printf("This may take several seconds.  Please wait.\n");
    std::fflush(stdout);

    // The dispatcher exists only when the service manager started us.
    const char* notify = std::getenv("NOTIFY_SOCKET");
    if (!notify || !notify[0]) {
        errno = ENOTCONN;
        LogServiceError("StartServiceCtrlDispatcher failed.");
        return 1;
    }
    // If this first report fails, the body never runs, but the stopped report below is still
    // tried, carrying the errno just logged.
    if (ReportServiceState(kStartPending, 0, 3000))
        body(); // reports running once it listens
    ReportServiceState(kStopped, State().lastError, 0);
    return 0;
}

} // namespace mavora::service
