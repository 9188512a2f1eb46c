// The process-wide dump of decoded video packets, "f://playpkg.dat": opened
// (truncated) on first use, so only where a folder "f:" exists in the current
// folder; every write is skipped when it could not be opened.
#pragma once

#include <cstdint>

namespace mavora {

// Appends 00 00 00 01 and the payload without its first 4 bytes, flushed.
void DumpVideoPacket(const uint8_t* data, int size);

} // namespace mavora
