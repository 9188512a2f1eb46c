// Fuzz target: the control endpoint's message handler, fed as a datagram is
// (text up to its first zero byte, decoded from UTF-8). The first byte picks
// the side (player or service) and the sender (this machine or another).
// The endpoint has no socket, so nothing is ever sent. Invariants: play
// requests pass on values without a double quote; the command word and the
// quoted values are parts of the text.
#include "control/UdpSocket.h"
#include "platform/MessageLoop.h"
#include "platform/TextConv.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Endpoints {
    mavora::MessageLoop loop;
    std::unique_ptr<UdpSocket> sides[2];
    Endpoints()
    {
        for (int service = 0; service < 2; ++service) {
            UdpSocketOptions options;
            options.isService = service == 1;
            options.catalogueFolder = [] { return std::string(); }; // shares nothing
            options.setSharePath = [](const std::string&) {};
            options.remotePlay = [](const std::string& source, const std::string& file) {
                Check(source.find('"') == std::string::npos && file.find('"') == std::string::npos);
            };
            sides[service] = std::make_unique<UdpSocket>(loop, options);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Endpoints endpoints;
    if (size == 0)
        return 0;
    uint8_t pick = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    if (length > 1024)
        return 0; // longer datagrams are not read at all
    const void* zero = std::memchr(bytes, '\0', length);
    if (zero)
        length = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
    std::string text = mavora::Utf8ToLocal(std::string_view(bytes, length));

    std::string word = GetCommandWord(text);
    Check(word.find(' ') == std::string::npos);
    Check(text.find(word) != std::string::npos);
    for (const char* key : {"strFileName", "strSrcIP", "time"}) {
        std::string value = GetQuotedValue(text, key);
        Check(value.find('"') == std::string::npos);
        Check(value.empty() || text.find(value) != std::string::npos);
    }
    const char* from = (pick & 2) ? "127.0.0.1" : "192.0.2.7";
    endpoints.sides[pick & 1]->HandleMessage(text, from, static_cast<uint16_t>(pick * 97 + 1024));
    // The table readers behind "setShareFile:" take any text.
    mavora::LoopbackUdpPortOwners(text, static_cast<uint16_t>(pick));
    return 0;
}
