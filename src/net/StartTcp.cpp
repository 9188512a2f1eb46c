#include "net/StartTcp.h"

#include "net/TcpServer.h"
#include "net/VideoSender.h"

#include <cstdlib>
#include <memory>

namespace {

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

// The HTTP listener's prototype connection, serving the fixed media folder.
// Null leaves port 2888 closed.
std::unique_ptr<TcpConnection> MakeHttpPrototype()
{
    return nullptr; // HTTP listener: the HTTP connection is created here
}

void StartOrExit(TcpServer& listener)
{
    if (listener.IsRunning())
        listener.Stop();
    int result = listener.Start();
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
    if (!media)
        media = std::make_unique<TcpServer>(mavora::kMediaPort, std::make_unique<VideoSender>());
    if (!http) {
        if (auto prototype = MakeHttpPrototype())
            http = std::make_unique<TcpServer>(mavora::kHttpPort, std::move(prototype));
    }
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
