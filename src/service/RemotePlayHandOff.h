// The service's side of remote play: hands a "ridezido:" request to the
// player beside the service as a RemotePlayRecord.
//
// Threads: the service window's thread (it is blocked while the player is
// found or started and while the player's window handles the record).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mavora {

// The player executable beside the running service: its folder + "/mavora".
std::string PlayerPathBesideService();

// Fills a record from the two texts (local code page) and `senderWindow`,
// finds or starts the player at `playerPath` and sends it the record
// synchronously, returning after the player's window has handled it. Texts
// too long for the record (source address over 254 bytes, file name over
// 1023), a player that cannot be started, or no dialog window of the player:
// the request is dropped. Returns the window's result when the record was
// delivered (callers may ignore it).
std::optional<intptr_t> HandOffRemotePlay(const std::string& sourceAddress, const std::string& fileName,
                                          uint32_t senderWindow, const std::string& playerPath);

} // namespace mavora
