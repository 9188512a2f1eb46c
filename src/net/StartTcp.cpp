/*
 * Keeps two process-wide listeners in function-local statics and drives their creation, stop and
 * restart. StartTcp fills the empty slots, stops what runs and then starts both in a fixed order;
 * a failed start ends the process.
 */
#include "net/StartTcp.h"

#include "control/ListSharedMedia.h"
#include "net/HttpConnection.h"
#include "net/TcpServer.h"
#include "net/VideoSender.h"

#include <cstdlib>
#include <memory>

namespace {

// Returns the slot by reference so that StartTcp can fill it; it is null until then.
std::unique_ptr<TcpServer>& MediaListenerSlot()
{
    static std::unique_ptr<TcpServer> listener;
    return listener;
}

std::unique_ptr<TcpServer>& HttpListenerSlot()
{
    static std::unique_ptr<TcpServer> listener;
    return listener;
}

// The HTTP listener's prototype connection, serving the fixed media folder
// ($HOME/DOZudevuve, the player's catalogue folder too).
std::unique_ptr<TcpConnection> MakeHttpPrototype()
{
    return std::make_unique<HttpConnection>(mavora::PlayerCatalogueFolder());
}

void StartOrExit(TcpServer& listener)
{
    if (listener.IsRunning())
        listener.Stop();
    int result = listener.Start();
    // A missing socket has its own exit code; every other failure shares the bind code.
    if (result == TcpServer::kStartNoSocket)
        std::exit(mavora::kExitNoListenSocket);
    if (result != TcpServer::kStartOk)
        std::exit(mavora::kExitBindFailed);
}

} // namespace

namespace mavora {

TcpServer* MediaListener()
{
    return MediaListenerSlot().get();
}

TcpServer* HttpListener()
{
    return HttpListenerSlot().get();
}

} // namespace mavora

void StartTcp()
{
    auto& media = MediaListenerSlot();
    auto& http = HttpListenerSlot();
    // A filled slot is kept, so a restart reuses the same listener object and its prototype
    // connection.
    if (!media)
        media = std::make_unique<TcpServer>(mavora::kMediaPort, std::make_unique<VideoSender>());
    if (!http) {
        if (auto prototype = MakeHttpPrototype())
            http = std::make_unique<TcpServer>(mavora::kHttpPort, std::move(prototype));
    }
    // Both listeners are stopped before either one starts again.
    if (media->IsRunning())
        media->Stop();
    if (http && http->IsRunning())
        http->Stop();
    StartOrExit(*media);
    if (http)
        StartOrExit(*http);
}

void StopTcpSvr()
{
    TcpServer* media = mavora::MediaListener();
    if (media && media->IsRunning())
        media->Stop();
}
