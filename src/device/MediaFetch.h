// A client of the media protocol (TCP 8888) besides the player: describes a
// file, then fetches its packets to the end, keeping a window of fetch
// requests under way, and counts what came.
#pragma once

#include "device/DeviceNet.h"
#include "net/DescribeRsp.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace mavora::device {

struct PacketFetchOptions {
    int window = 16;          // fetch requests under way at once (the player keeps up to 100 queued)
    std::FILE* out = nullptr; // the payloads, one after the other; null: counted only
    double timeout = 2;       // seconds without any package before giving up
};

struct PacketFetchResult {
    MediaDescription description;
    uint64_t packets = 0;
    uint64_t videoPackets = 0;
    uint64_t audioPackets = 0;
    uint64_t payloadBytes = 0;
    uint64_t wireBytes = 0;  // every package received, frames included
    uint64_t malformed = 0;  // media packages whose size field disagrees with their length
    double describeSeconds = 0; // connection and describe
    double seconds = 0;      // from the first fetch request to the end package
    double mediaSeconds = 0; // the latest packet end, from the stream time bases
};

// Describes `path` (UTF-8, as the server's catalogue names it) at the media
// server `server`. Throws kExitNotShared when the answer carries neither
// stream (not shared there, or not a media file), kExitNoAnswer when nothing
// answers in time.
MediaDescription DescribeFile(const sockaddr_in& server, const std::string& path, double timeout);

// Describes, then fetches every packet until the end package.
PacketFetchResult FetchPackets(const sockaddr_in& server, const std::string& path, const PacketFetchOptions& options);

// One line per present stream: codec, picture or sound format, duration.
std::string DescribeText(const MediaDescription& description);

} // namespace mavora::device
