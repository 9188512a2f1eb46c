/*
 * Speaks the control protocol as plain text datagrams over UDP: finds endpoints, reads their lists
 * of shared files and asks them to play one. Discover, ListCatalogue and SendPlayRequest each open
 * a UdpClient of their own, so no state outlives a call. Listing and playing both start with a
 * discovery request and wait for its answer, because silence after the later messages would not
 * tell an absent endpoint from a present one. PlayRequestText builds and checks the request
 * separately, so a caller can have a bad name refused before SendPlayRequest uses the network.
 */
#include "device/ControlClient.h"

#include "control/UdpSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>

namespace mavora::device {

namespace {

constexpr const char* kDiscoveryRequest = "req:getsvrinfo mavora-device";
constexpr const char* kCatalogueRequest = "getsharefiles: mavora-device";
constexpr const char* kCatalogueReply = "result:getsharefiles ";
// The service drops play requests whose name does not fit its record.
constexpr size_t kMaxFileNameBytes = 1023;
constexpr size_t kMaxAddressBytes = 254;
// After the last catalogue entry: the service sends without pause, a player
// 5 ms apart.
constexpr double kCatalogueQuietSeconds = 0.4;

bool IsDiscoveryReply(const std::string& text)
{
    return GetCommandWord(text) == "result:getsvrinfo";
}

// "a.b.c.d:port" from "result:getsvrinfo  ip:%s port:%d ".
std::string SeenAs(const std::string& text)
{
    // The cuts below step over the 3 characters of "ip:" and the 6 of " port:". With "ip:" at
    // offset 19 and " port:" at 30, the address is the 8 characters from offset 22. A reply
    // without both parts gives an empty string, and Discover still lists its sender.
    size_t ip = text.find("ip:");
    size_t port = text.find(" port:");
    if (ip == std::string::npos || port == std::string::npos || port < ip)
        return {};
    std::string address = text.substr(ip + 3, port - ip - 3);
    std::string number = text.substr(port + 6);
    while (!number.empty() && number.back() == ' ')
        number.pop_back();
    return address + ":" + number;
}

// Waits for the discovery answer of a connected control endpoint; other
// datagrams that come first are handed to `other`.
template <class Other>
void AwaitDiscoveryReply(UdpClient& udp, const sockaddr_in& control, const Deadline& deadline, Other&& other)
{
    std::string text;
    sockaddr_in from{};
    // The deadline covers the whole wait: datagrams passed to `other` do not extend it.
    while (udp.Receive(text, from, deadline)) {
        if (IsDiscoveryReply(text))
            return;
        other(text);
    }
    throw DeviceError(kExitNoAnswer, "no answer from " + EndpointText(control) + " within the time-out");
}

} // namespace

std::vector<DiscoveryAnswer> Discover(const std::vector<in_addr>& targets, double seconds)
{
    UdpClient udp;
    udp.EnableBroadcast();
    for (const in_addr& target : targets) {
        for (uint16_t port : {SERVICE_CONTROL_PORT, PLAYER_CONTROL_PORT}) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr = target;
            to.sin_port = htons(port);
            udp.Send(kDiscoveryRequest, to);
        }
    }
    std::vector<DiscoveryAnswer> answers;
    // The clock starts once every request is sent. The loop below ends only when Receive gives up,
    // so a quick answer does not shorten the wait.
    Deadline deadline = Deadline::In(seconds);
    std::string text;
    sockaddr_in from{};
    while (udp.Receive(text, from, deadline)) {
        if (!IsDiscoveryReply(text))
            continue;
        // An endpoint may answer more than once, for example when two targets reach it. Address
        // and port are compared together, so a service and a player on one host stay two entries.
        bool seen = std::any_of(answers.begin(), answers.end(), [&](const DiscoveryAnswer& a) {
            return a.from.sin_addr.s_addr == from.sin_addr.s_addr && a.from.sin_port == from.sin_port;
        });
        if (seen)
            continue;
        uint16_t port = ntohs(from.sin_port);
        answers.push_back({from, port == SERVICE_CONTROL_PORT ? "service" : port == PLAYER_CONTROL_PORT ? "player" : "unknown",
                           SeenAs(text)});
    }
    return answers;
}

std::optional<std::string> ParseCatalogueEntry(const std::string& datagram)
{
    if (datagram.rfind(kCatalogueReply, 0) != 0)
        return std::nullopt;
    size_t key = datagram.find("filename=\"", std::char_traits<char>::length(kCatalogueReply));
    if (key == std::string::npos)
        return std::nullopt;
    // 10 is the length of filename=" with its quote. If that quote is the only one, `last` is
    // first - 1 and the datagram is refused; two quotes side by side give an empty name.
    size_t first = key + 10;
    size_t last = datagram.rfind('"');
    if (last == std::string::npos || last < first)
        return std::nullopt;
    return datagram.substr(first, last - first);
}

std::vector<std::string> ListCatalogue(const sockaddr_in& control, double seconds)
{
    UdpClient udp;
    udp.Connect(control);
    udp.Send(kDiscoveryRequest, control);
    udp.Send(kCatalogueRequest, control);
    std::vector<std::string> entries;
    auto take = [&](const std::string& text) {
        if (auto entry = ParseCatalogueEntry(text))
            entries.push_back(std::move(*entry));
    };
    AwaitDiscoveryReply(udp, control, Deadline::In(seconds), take);
    // The folder walk runs before the first entry is sent. A host under load
    // drops catalogue requests without a word (a few a second per host), and
    // that looks like an empty catalogue: an empty answer is asked for once more.
    for (int attempt = 0; attempt < 2 && entries.empty(); ++attempt) {
        // The first pass waits on the request sent above, so only the second pass sends.
        if (attempt > 0)
            udp.Send(kCatalogueRequest, control);
        Deadline deadline = Deadline::In(seconds);
        std::string text;
        sockaddr_in from{};
        while (udp.Receive(text, from, deadline)) {
            take(text);
            // From the first entry on, each datagram restarts a pause of 0.4 s in place of the
            // full wait. At 5 ms between entries that is room for about 80 of them before the list
            // counts as finished.
            if (!entries.empty())
                deadline = Deadline::In(kCatalogueQuietSeconds);
        }
    }
    return entries;
}

std::string PlayRequestText(const std::string& file, const std::string& server, long time, int serial)
{
    if (file.empty())
        throw DeviceError(kExitUsage, "no file given");
    if (file.find('"') != std::string::npos)
        throw DeviceError(kExitUsage, "a file name with a double quote cannot be asked for: the play request "
                                      "carries it between double quotes");
    if (file.size() > kMaxFileNameBytes)
        throw DeviceError(kExitUsage, "the file name is longer than " + std::to_string(kMaxFileNameBytes) +
                                          " bytes; the service drops such requests");
    if (server.size() > kMaxAddressBytes)
        throw DeviceError(kExitUsage, "the server address is too long");
    // The longest result fits: 21 characters of fixed text, up to 20 for a 64-bit time, 11 for a
    // 32-bit serial, and the terminating null stay below 64.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\" time=\"%ld\" nSerial=\"%d\" ", time, serial);
    return "ridezido: strFileName=\"" + file + "\" strSrcIP=\"" + server + numbers;
}

void SendPlayRequest(const sockaddr_in& control, const std::string& request, double seconds)
{
    // Returning means that the request was sent, not that it was carried out. Whatever arrives
    // before the discovery answer is dropped.
    UdpClient udp;
    udp.Connect(control);
    udp.Send(kDiscoveryRequest, control);
    AwaitDiscoveryReply(udp, control, Deadline::In(seconds), [](const std::string&) {});
    udp.Send(request, control);
}

std::string JsonArray(const std::vector<std::string>& texts)
{
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        out += i ? ",\n  \"" : "\n  \"";
        // Unsigned, so that UTF-8 bytes from 0x80 up are not negative, which would pass the c <
        // 0x20 test below; they are copied unchanged.
        for (unsigned char c : texts[i]) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
        out += "\"";
    }
    out += texts.empty() ? "]\n" : "\n]\n";
    return out;
}

} // namespace mavora::device
