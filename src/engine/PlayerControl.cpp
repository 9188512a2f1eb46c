/*
 * Forwards plain function calls to a single static VideoPlayer, which the first call of any player
 * function constructs. The shutdown hook is kept apart from the player in an atomic, so it can be
 * set without constructing it.
 */
#include "engine/PlayerControl.h"

#include "control/Ports.h"

#include "engine/VideoPlayer.h"

#include <atomic>

namespace mavora {

namespace {
std::atomic<void (*)()> g_shutdownHook{nullptr};
} // namespace

VideoPlayer& GlobalPlayer()
{
    static VideoPlayer player;
    return player;
}

void SetPlayerShutdownHook(void (*hook)())
{
    g_shutdownHook = hook;
}

} // namespace mavora

void PlayerOpenLocal(const char* path)
{
    mavora::GlobalPlayer().OpenLocal(path);
    mavora::GlobalPlayer().Play();
}

void PlayerOpenRemote(const char* host, const char* path)
{
    VideoPlayer& player = mavora::GlobalPlayer();
    // Ends the previous media and its threads before the new connection is attempted.
    player.Close();
    player.OpenRemote(host, mavora::kMediaPort, path);
    player.Play();
}

void PlayerPlay()
{
    mavora::GlobalPlayer().Play();
}

void PlayerPause()
{
    mavora::GlobalPlayer().Pause();
}

int PlayerSeek(int seconds)
{
    return mavora::GlobalPlayer().Seek(seconds);
}

int PlayerStop()
{
    return mavora::GlobalPlayer().Close();
}

void PlayerShutdown()
{
    mavora::GlobalPlayer().Close();
    // Loaded once, so the pointer tested is the pointer called even if another thread replaces the
    // hook. It is not cleared, so a second shutdown calls it again.
    if (void (*hook)() = mavora::g_shutdownHook.load())
        hook();
}

int PlayerGetPlayTime()
{
    return mavora::GlobalPlayer().GetPlayTime();
}

int PlayerGetDuration()
{
    return mavora::GlobalPlayer().GetDuration();
}
