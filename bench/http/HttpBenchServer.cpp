// Runs the HTTP file server on a chosen port and folder until SIGINT or
// SIGTERM, for the benchmark script: http_bench_server <root> <port>
#include "net/HttpConnection.h"
#include "net/TcpServer.h"
#include "platform/ProcessTools.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <root> <port>\n", argv[0]);
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread starts, so only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    mavora::SetThreadStackSize(mavora::kServerThreadStackBytes); // as the service does

    TcpServer server(static_cast<uint16_t>(std::atoi(argv[2])), std::make_unique<HttpConnection>(argv[1]));
    // One client holds a thousand connections here: no caps, as for the peer server.
    server.SetConnectionLimits(0, 0);
    if (server.Start() != TcpServer::kStartOk) {
        std::fprintf(stderr, "cannot listen on port %s\n", argv[2]);
        return 1;
    }
    std::printf("ready %u\n", server.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.Stop();
    return 0;
}
