// The hand-off record: its byte layout, its length limits and how the
// player reads one it receives.
#include "control/RemotePlayRecord.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace mavora;

TEST(RemotePlayRecord, LayoutAndLimits)
{
    // The fields take 4 + 255 + 1024 = 1283 bytes, which holds only without padding; aligning the
    // 4-byte integer would round the size up to 1284.
    static_assert(sizeof(RemotePlayRecord) == 1283);
    RemotePlayRecord record;
    ASSERT_TRUE(FillRemotePlayRecord(record, 0x11223344, "10.0.0.7", "/srv/a.mp4"));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    // The low byte comes first, so this expectation holds on a little-endian host.
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 4)), "10.0.0.7");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 259)), "/srv/a.mp4");
    // The address fills bytes 4 to 11, and the rest of its field up to 258 must be zero. The
    // record was declared uninitialised, so those zeros can only come from the fill.
    for (size_t i = 4 + 8; i < 259; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    for (size_t i = 259 + 10; i < 1283; ++i)
        ASSERT_EQ(bytes[i], 0) << i;

    // Each field keeps one byte for its closing zero, so 254 of 255 and 1023 of 1024 are the
    // longest texts that fit.
    struct Case {
        size_t addressLength, fileLength;
        bool fits;
    } cases[] = {{254, 0, true}, {255, 0, false}, {0, 1023, true}, {0, 1024, false}, {254, 1023, true}};
    for (const Case& c : cases) {
        // A non-zero pattern makes any byte the call leaves untouched show up below.
        std::memset(&record, 0x5A, sizeof record);
        EXPECT_EQ(FillRemotePlayRecord(record, 1, std::string(c.addressLength, 'a'), std::string(c.fileLength, 'f')),
                  c.fits);
        if (c.fits) {
            EXPECT_EQ(record.sourceAddress[254], '\0');
            EXPECT_EQ(record.fileName[1023], '\0');
            EXPECT_EQ(std::strlen(record.sourceAddress), c.addressLength);
            EXPECT_EQ(std::strlen(record.fileName), c.fileLength);
        } else {
            // A refused fill must leave the whole record zeroed, with no half-written field or old
            // content.
            RemotePlayRecord zero{};
            EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
        }
    }
}

TEST(RemotePlayRecord, TheReceiverReadsEachFieldUpToItsZeroAndNeverBeyond)
{
    RemotePlayRecord record;
    std::memset(&record, 'x', sizeof record); // no zero byte anywhere
    record.senderWindow = 0;
    std::string source, file;
    // Starts at 1 so that reading back 0 proves the value was written.
    uint32_t sender = 1;
    ASSERT_TRUE(ReadRemotePlayRecord(&record, sizeof record, source, file, &sender));
    // Without a zero byte the read stops at the field's size, so the address does not run on into
    // the file name.
    EXPECT_EQ(source, std::string(255, 'x'));
    EXPECT_EQ(file, std::string(1024, 'x'));
    EXPECT_EQ(sender, 0u);

    // Twelve bytes cover the seven address characters, the zero and "junk"; what follows the zero
    // must not be read.
    std::memcpy(record.sourceAddress, "1.2.3.4\0junk", 12);
    record.fileName[3] = '\0';
    ASSERT_TRUE(ReadRemotePlayRecord(&record, sizeof record, source, file));
    EXPECT_EQ(source, "1.2.3.4");
    EXPECT_EQ(file, "xxx");
    EXPECT_FALSE(ReadRemotePlayRecord(&record, sizeof record - 1, source, file)); // cut short
}

TEST(RemotePlayRecord, OnlyIdentifier99WithAWholeRecordStartsPlay)
{
    RemotePlayRecord record;
    ASSERT_TRUE(FillRemotePlayRecord(record, 5, "192.168.0.9", "/媒体/b.mkv"));
    std::vector<std::pair<std::string, std::string>> plays;
    auto play = [&](const std::string& source, const std::string& file) { plays.push_back({source, file}); };

    EXPECT_TRUE(HandleRemotePlayCopyData({99, sizeof record, &record}, play));
    EXPECT_FALSE(HandleRemotePlayCopyData({98, sizeof record, &record}, play));
    EXPECT_FALSE(HandleRemotePlayCopyData({99, 100, &record}, play));
    EXPECT_FALSE(HandleRemotePlayCopyData({99, 0, nullptr}, play));
    // The three refused calls must not reach the callback.
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].first, "192.168.0.9");
    EXPECT_EQ(plays[0].second, "/媒体/b.mkv");
}
