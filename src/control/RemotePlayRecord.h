// The record by which the service hands a play request to the player's main
// window: one copy-data message with identifier REMOTE_PLAY_DATA_ID whose
// bytes are a RemotePlayRecord. The byte layout is a contract between the two
// programs and must not change.
#pragma once

#include "platform/CopyDataChannel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

inline constexpr uintptr_t REMOTE_PLAY_DATA_ID = 99;

#pragma pack(push, 1)
struct RemotePlayRecord {
    uint32_t senderWindow;   // id of the sending service window, little-endian
    char sourceAddress[255]; // dotted IPv4 address of the serving machine, zero-ended, rest zero
    char fileName[1024];     // path of the file on that machine, zero-ended, rest zero
};
#pragma pack(pop)

static_assert(sizeof(RemotePlayRecord) == 1283);
static_assert(offsetof(RemotePlayRecord, senderWindow) == 0);
static_assert(offsetof(RemotePlayRecord, sourceAddress) == 4);
static_assert(offsetof(RemotePlayRecord, fileName) == 259);

namespace mavora {

// Longest texts that still leave the terminating zero byte in their field.
inline constexpr size_t kMaxRemoteSourceAddressLength = sizeof(RemotePlayRecord::sourceAddress) - 1; // 254
inline constexpr size_t kMaxRemoteFileNameLength = sizeof(RemotePlayRecord::fileName) - 1;           // 1023

// Fills `record` with zero bytes and then the given values. Returns false, and
// leaves the record all zero, when a text does not fit its field.
bool FillRemotePlayRecord(RemotePlayRecord& record, uint32_t senderWindow, const std::string& sourceAddress,
                          const std::string& fileName);

// Reads a received record: each text up to its first zero byte and never
// beyond its field. Returns false when `length` is shorter than a record (the
// bytes that would be read are not there).
bool ReadRemotePlayRecord(const void* data, size_t length, std::string& sourceAddress, std::string& fileName,
                          uint32_t* senderWindow = nullptr);

// The player window's copy-data step for remote play: for a message with
// identifier REMOTE_PLAY_DATA_ID that holds a whole record, writes both texts
// to the trace and calls play(sourceAddress, fileName), then returns true.
// Any other message is left alone (false). Runs on the window's thread; the
// texts are copies, so `play` may keep them.
bool HandleRemotePlayCopyData(const CopyDataMessage& message,
                              const std::function<void(const std::string& sourceAddress,
                                                       const std::string& fileName)>& play);

} // namespace mavora
