/*
 * Converts a play request between two texts and the packed record that crosses from one program to
 * the other, and dispatches a received one. The filling side checks both lengths before copying,
 * so the zeros written beforehand end each text. The reading side bounds each text by its field.
 * The dispatcher filters on the message identifier, decodes through the reader and passes the
 * texts to a callback.
 */
#include "control/RemotePlayRecord.h"

#include "platform/Trace.h"

#include <cstring>
#include <endian.h>

namespace mavora {

namespace {

std::string FieldText(const char* field, size_t size)
{
    // A field without a zero byte yields its full size, so the text never runs on into the next
    // field.
    const void* zero = std::memchr(field, '\0', size);
    size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size;
    return std::string(field, length);
}

} // namespace

bool FillRemotePlayRecord(RemotePlayRecord& record, uint32_t senderWindow, const std::string& sourceAddress,
                          const std::string& fileName)
{
    std::memset(&record, 0, sizeof record);
    if (sourceAddress.size() > kMaxRemoteSourceAddressLength || fileName.size() > kMaxRemoteFileNameLength)
        return false;
    std::memcpy(record.sourceAddress, sourceAddress.data(), sourceAddress.size());
    std::memcpy(record.fileName, fileName.data(), fileName.size());
    record.senderWindow = htole32(senderWindow);
    return true;
}

bool ReadRemotePlayRecord(const void* data, size_t length, std::string& sourceAddress, std::string& fileName,
                          uint32_t* senderWindow)
{
    if (!data || length < sizeof(RemotePlayRecord))
        return false;
    RemotePlayRecord record;
    // Bytes after the first 1283 are ignored, so a longer message is still accepted.
    std::memcpy(&record, data, sizeof record);
    sourceAddress = FieldText(record.sourceAddress, sizeof record.sourceAddress);
    fileName = FieldText(record.fileName, sizeof record.fileName);
    if (senderWindow)
        *senderWindow = le32toh(record.senderWindow);
    return true;
}

bool HandleRemotePlayCopyData(const CopyDataMessage& message,
                              const std::function<void(const std::string&, const std::string&)>& play)
{
    if (message.id != REMOTE_PLAY_DATA_ID)
        return false;
    std::string sourceAddress, fileName;
    if (!ReadRemotePlayRecord(message.data, message.length, sourceAddress, fileName)) {
        MAVORA_TRACE("remote play record too short: %u bytes\n", message.length);
        return false;
    }
    MAVORA_TRACE("remote play from %s: %s\n", sourceAddress.c_str(), fileName.c_str());
    // An empty callback still counts as handled: true means a whole record arrived, not that
    // something played.
    if (play)
        play(sourceAddress, fileName);
    return true;
}

} // namespace mavora
