// The real control ports: the player tells the service on this machine
// which folder to share, and a second program cannot take a port in use.
#include "control/UdpSocket.h"
#include "platform/Clock.h"
#include "platform/MessageLoop.h"

#include <gtest/gtest.h>

TEST(ControlPorts, ThePlayersSharedFolderReachesTheServiceAndASecondPlayerGetsNoPort)
{
    mavora::MessageLoop loop;
    std::vector<std::string> folders;
    UdpSocketOptions serviceOptions;
    serviceOptions.isService = true;
    serviceOptions.setSharePath = [&](const std::string& folder) { folders.push_back(folder); };
    UdpSocket service(loop, serviceOptions);
    UdpSocket player(loop, UdpSocketOptions{});
    if (!service.Create(SERVICE_CONTROL_PORT) || !player.Create(PLAYER_CONTROL_PORT))
        GTEST_SKIP() << "the control ports are taken by a program outside this test";

    UdpSocket secondPlayer(loop, UdpSocketOptions{});
    EXPECT_FALSE(secondPlayer.Create(PLAYER_CONTROL_PORT));
    EXPECT_FALSE(secondPlayer.IsOpen());
    EXPECT_EQ(secondPlayer.SendText("setShareFile:/nowhere", "127.0.0.1", SERVICE_CONTROL_PORT), 0);

    player.SendText("setShareFile:/home/me/Média partagée", "127.0.0.1", SERVICE_CONTROL_PORT);
    int64_t deadline = mavora::GetMonotonicMicros() + 10'000'000;
    while (folders.empty() && mavora::GetMonotonicMicros() < deadline)
        loop.RunOnce(10);
    EXPECT_EQ(folders, std::vector<std::string>{"/home/me/Média partagée"});
}
