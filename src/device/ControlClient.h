// The control messages as a device speaks them: discovery, the catalogue and
// the play request, over UDP to a service (1999) or a player (2000). Texts
// here are UTF-8, as on the wire.
#pragma once

#include "device/DeviceNet.h"

#include <optional>
#include <string>
#include <vector>

namespace mavora::device {

// A service or player that answered a discovery request.
struct DiscoveryAnswer {
    sockaddr_in from{};  // where the answer came from
    std::string kind;    // "service" (port 1999), "player" (port 2000), else "unknown"
    std::string seenAs;  // our address and port as it saw them ("a.b.c.d:port")
};

// Sends the discovery request to UDP 1999 and 2000 of every target and
// collects the answers until `seconds` have passed (one per endpoint, in
// arrival order).
std::vector<DiscoveryAnswer> Discover(const std::vector<in_addr>& targets, double seconds);

// The file of one catalogue datagram ("result:getsharefiles filename="..."),
// the text between the first quote after filename= and the datagram's last
// quote, so a name with quotes in it comes back whole. None for any other datagram.
std::optional<std::string> ParseCatalogueEntry(const std::string& datagram);

// Asks the control endpoint `control` whether it answers (discovery), then
// for its catalogue. Throws kExitNoAnswer when it does not answer within
// `seconds`. An empty catalogue is an empty list: the endpoint sends nothing
// for it (nor for a request it dropped under load), so when no entry came
// for `seconds` after the discovery answer the request is sent once more;
// otherwise the list ends a short pause after the last entry.
std::vector<std::string> ListCatalogue(const sockaddr_in& control, double seconds);

// The canonical play request for `file` (UTF-8) served by `server` (dotted
// IPv4). Throws kExitUsage for what the request cannot carry: a double quote
// in the name (it ends the value), an empty name, a name longer than the
// service takes (1023 bytes).
std::string PlayRequestText(const std::string& file, const std::string& server, long time, int serial);

// Checks that `control` answers (discovery), then sends it the request.
void SendPlayRequest(const sockaddr_in& control, const std::string& request, double seconds);

// A JSON array of the texts, one per line.
std::string JsonArray(const std::vector<std::string>& texts);

} // namespace mavora::device
