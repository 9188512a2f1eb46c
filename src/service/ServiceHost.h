// The service host: program entry, the install/remove/debug switches, the
// status reports to the service manager (systemd, through sd_notify), the
// error log (syslog) and the stop controls (SIGTERM as a service; SIGINT and
// SIGQUIT, control-C and control-break, in the debug console).
//
// Threads: everything runs on the main thread. Signals are blocked in every
// thread and read through a signalfd that the service window's loop watches,
// so a stop control runs on the loop's thread like any other message.
#pragma once

#include <functional>
#include <string>

namespace mavora::service {

// Service states (the service manager's values) and the stop control.
enum ServiceState { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };
inline constexpr int kControlStop = 1;

// The five texts of the application object.
struct ServiceTexts {
    std::string appName = "Mavora";
    std::string serviceName = "play service";
    std::string displayName = "play service";
    std::string dependencies;
    std::string sharePath;
};

ServiceTexts& Texts();

// The body that runs while the service is at work: makes and runs the service
// window modally; returns when it has ended. Set by the program before Main.
using ServiceBody = std::function<void()>;
// Ends the body's modal run (the service window's EndDialog(0)).
using EndBody = std::function<void()>;

// The program entry: handles the switches, or prints the usage lines and
// starts the dispatcher. Returns the process's exit code.
int ProgramEntry(int argc, char** argv, ServiceBody body, EndBody endBody);

bool ReportServiceState(int state, int exitCode, int waitHintMs);
void LogServiceError(const std::string& text);
// The switch actions; false (after the message) when nothing or not all was done.
// Install writes the unit, enables it and, from a desktop session, imports the
// session's DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and XDG_RUNTIME_DIR into the
// user's manager, so a player the service starts opens on the user's screen.
bool InstallPlayService();
bool RemovePlayService();
// What StopPlayService stops first: the media listener.
void SetStopServers(std::function<void()> stopServers);
void StopPlayService();
std::string FormatSystemError();
// Called on the window loop's thread when a stop control or console control arrives.
void OnServiceControl(int control);
bool OnConsoleControl(int type);
bool IsDebugMode();

// The file the install switch writes:
// ${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/play-service.service
std::string UnitFilePath();
// Its content for the program at `programPath`.
std::string UnitFileText(const std::string& programPath);

// The signals the host handles, blocked at start so that every later thread
// inherits the mask; returns a signalfd to watch, or -1.
int BlockControlSignals();
// Reads one pending signal from the signalfd; 0 when none.
int ReadControlSignal(int signalFd);
// Turns SIGTERM (the stop control), SIGINT (control-C) and SIGQUIT
// (control-break) into their controls; returns false for other signals.
bool HandleStopSignal(int signo);

} // namespace mavora::service
