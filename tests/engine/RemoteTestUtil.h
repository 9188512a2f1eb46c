// Helpers of the remote playback tests: a media listener on an ephemeral
// loopback port serving a fresh temporary shared folder.
#pragma once

#include "TestSupport.h"
#include "net/SharedFolder.h"
#include "net/TcpServer.h"
#include "net/VideoSender.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace enginetest {

class ShareServer {
public:
    // port 0: the system picks one (Port() tells it).
    explicit ShareServer(uint16_t port = 0, std::unique_ptr<TcpConnection> prototype = std::make_unique<VideoSender>())
        : m_server(port, std::move(prototype))
    {
        mavora::SetSharedFolder(m_share.Path());
        m_nStart = m_server.Start();
    }
    ~ShareServer()
    {
        m_server.Stop();
        mavora::SetSharedFolder("");
    }
    bool Started() const { return m_nStart == 0; }
    int Port() const { return m_server.Port(); }
    const std::string& Folder() const { return m_share.Path(); }

    // Copies a clip into the shared folder; its path there.
    std::string Share(const std::string& clip, const std::string& name) const
    {
        std::string path = m_share.Path() + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(clip, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

private:
    mavora::test::TempDir m_share;
    TcpServer m_server;
    int m_nStart = -1;
};

} // namespace enginetest
