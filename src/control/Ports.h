// The fixed ports of the two programs, in one place: the UDP control
// endpoints of the player and the service, and the service's TCP listeners
// (media streaming and HTTP).
#pragma once

#include <cstdint>

inline constexpr uint16_t PLAYER_CONTROL_PORT = 2000;
inline constexpr uint16_t SERVICE_CONTROL_PORT = 1999;

namespace mavora {

inline constexpr int kMediaPort = 8888;
inline constexpr int kHttpPort = 2888;

} // namespace mavora
