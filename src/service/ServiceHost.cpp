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

int Notify(const std::string& text)
{
    return sd_notify(0, text.c_str());
}

// Runs `systemctl --user <args>`, output to /dev/null; returns its exit status, or -1 when it cannot run.
int Systemctl(std::initializer_list<std::string> args, std::string* output = nullptr)
{
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "systemctl", &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string out;
    if (rc == 0) {
        char buf[256];
        ssize_t n;
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                out.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) {
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        *output = out;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UnitState()
{
    std::string state;
    Systemctl({"is-active", kUnitName}, &state);
    return state;
}

// systemd's own quoting for one word of ExecStart.
std::string QuoteForUnit(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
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

void LogServiceError(const std::string& text)
{
    if (State().debug)
        return;
    State().lastError = errno;
    openlog(Texts().serviceName.c_str(), LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s error: %d %s", Texts().serviceName.c_str(), State().lastError, text.c_str());
    closelog();
}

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
    if (waitHintMs > 0)
        message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<long long>(waitHintMs) * 1000);
    int rc = Notify(message);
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

std::string UnitFileText(const std::string& programPath)
{
    return "[Unit]\n"
           "Description=" + Texts().serviceName + "\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" + QuoteForUnit(programPath) + "\n"
           "Restart=on-failure\n"
           // The player it starts must outlive a stop of the service.
           "KillMode=process\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

void InstallPlayService()
{
    const std::string& name = Texts().displayName;
    std::string program = GetProgramPath();
    if (program.empty()) {
        std::printf("Unable to install %s - %s\n", name.c_str(), FormatSystemError().c_str());
        return;
    }
    std::string unit = UnitFilePath();
    std::string folder = unit.substr(0, unit.rfind('/'));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || access(folder.c_str(), W_OK) != 0) {
        if (ec)
            errno = ec.value();
        std::printf("OpenSCManager failed - %s\n", FormatSystemError().c_str());
        return;
    }
    struct stat st{};
    if (stat(unit.c_str(), &st) == 0) {
        errno = EEXIST; // installed already
        std::printf("CreateService failed - %s\n", FormatSystemError().c_str());
        return;
    }
    {
        std::ofstream out(unit, std::ios::binary | std::ios::trunc);
        out << UnitFileText(program);
        if (!out.good()) {
            int saved = errno;
            unlink(unit.c_str());
            errno = saved ? saved : EIO;
            std::printf("CreateService failed - %s\n", FormatSystemError().c_str());
            return;
        }
    }
    Systemctl({"daemon-reload"});
    int rc = Systemctl({"enable", kUnitName});
    if (rc != 0) {
        unlink(unit.c_str());
        Systemctl({"daemon-reload"});
        errno = rc < 0 ? errno : ECHILD;
        std::printf("CreateService failed - %s\n", FormatSystemError().c_str());
        return;
    }
    std::printf("%s installed.\n", name.c_str());
}

void RemovePlayService()
{
    const std::string& name = Texts().displayName;
    std::string unit = UnitFilePath();
    struct stat st{};
    if (stat(unit.c_str(), &st) != 0) {
        std::printf("OpenService failed - %s\n", FormatSystemError().c_str());
        return;
    }
    std::string state = UnitState();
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
    Systemctl({"disable", kUnitName});
    if (unlink(unit.c_str()) == 0) {
        Systemctl({"daemon-reload"});
        std::printf("%s removed.\n", name.c_str());
    } else {
        std::printf("DeleteService failed - %s\n", FormatSystemError().c_str());
    }
}

void SetStopServers(std::function<void()> stopServers)
{
    State().stopServers = std::move(stopServers);
}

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
        ReportServiceState(kStopPending, 0, 0);
        StopPlayService();
    } else {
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

int ReadControlSignal(int signalFd)
{
    signalfd_siginfo info{};
    ssize_t n;
    while ((n = read(signalFd, &info, sizeof info)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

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
    if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
        const char* word = argv[1] + 1;
        if (strcasecmp(word, "install") == 0) {
            InstallPlayService();
            return 0;
        }
        if (strcasecmp(word, "remove") == 0) {
            RemovePlayService();
            return 0;
        }
        if (strcasecmp(word, "debug") == 0) {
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
    if (ReportServiceState(kStartPending, 0, 3000))
        body(); // reports running once it listens
    ReportServiceState(kStopped, State().lastError, 0);
    return 0;
}

} // namespace mavora::service
