// The engine's control surface: free functions over the one global
// VideoPlayer. Called from the window's thread (and the control-protocol
// handler, which runs there too). PlayerOpenLocal, PlayerOpenRemote,
// PlayerStop and PlayerShutdown block until the engine's threads have been
// joined; PlayerOpenRemote also waits for its connection to be made or refused.
#pragma once

class VideoPlayer;

void PlayerOpenLocal(const char* path); // OpenLocal, then Play
// Close, then OpenRemote(host, 8888 (the media listener's port), path), then
// Play. host is dotted IPv4 text; path names the file on that machine.
void PlayerOpenRemote(const char* host, const char* path);
void PlayerPlay();
void PlayerPause();
int PlayerSeek(int seconds);            // 0
int PlayerStop();                       // the result of Close
void PlayerShutdown();                  // Close, then the shutdown hook
int PlayerGetPlayTime();                // whole seconds of the audio clock
int PlayerGetDuration();                // whole seconds; 0 when unknown and after PlayerStop

namespace mavora {

// The global player (constructed on first use, destroyed at exit).
VideoPlayer& GlobalPlayer();

// A function PlayerShutdown calls after Close (the program sets the stop of
// its media listener here); null for none.
void SetPlayerShutdownHook(void (*hook)());

} // namespace mavora
