// The service's two listeners: the media listener on TCP 8888 (a VideoSender
// per player) and the HTTP listener on TCP 2888. Both are created on first
// use and live as long as the process.
//
// Threads: StartTcp and StopTcpSvr from the service's window thread.
#pragma once

#include "control/Ports.h"

class TcpServer;

namespace mavora {

// Exit codes when a listener cannot be set up.
inline constexpr int kExitNoListenSocket = 1;
inline constexpr int kExitBindFailed = 2;

// The listeners (null before the first StartTcp).
TcpServer* MediaListener();
TcpServer* HttpListener();

} // namespace mavora

// Creates the listeners when they do not exist yet, stops each running one,
// then starts the media listener and after it the HTTP listener. A listener
// that cannot be set up ends the process: exit code 1 when its socket cannot
// be created, 2 when its port cannot be bound.
void StartTcp();
// Stops the media listener when it runs. The HTTP listener and the
// established connections are left alone.
void StopTcpSvr();
