// The packet queue on its own: the stale-after-seek rule, the end of input
// handed out once per position, the audio restart count, the shared bound,
// the hold of a producer and the abort. Each case is a script of steps on a
// fresh queue of capacity 3; a step that must block is checked by letting it
// wait and then aborting the queue, so it ends each script.
#include "engine/PacketQueue.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
}

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

using mavora::PacketQueue;
using Got = PacketQueue::Got;

namespace {

enum class Op {
    kPut,        // Put(stream, packet with pts = value, serial) -> expect queued
    kPutEnd,     // PutEnd(serial) -> expect taken
    kFlush,      // Flush(serial)
    kGet,        // Get(stream, minCount) returns at once -> expect got, pts = value and serial
    kGetBlocks,  // Get(stream, minCount = value) waits until the abort
    kRoom,       // WaitForRoom(hold) returns true at once
    kRoomBlocks, // WaitForRoom(hold) waits until the abort
};

constexpr auto A = PacketQueue::kAudio;
constexpr auto V = PacketQueue::kVideo;

struct Step {
    Op op;
    PacketQueue::Stream stream = A;
    int64_t value = 0;     // pts of a put packet, expected pts of a got one, or minCount
    uint32_t serial = 0;   // serial handed in (Put, PutEnd, Flush) or expected (Get)
    bool expect = true;    // Put/PutEnd: queued; Get: kPacket (else kEnd)
    bool hold = false;     // Room: the hold predicate's answer
    size_t minCount = 1;   // Get
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t total; // packets left in the queue at the end (before an abort)
};

const Case kCases[] = {
    {"PacketsComeOutInOrderPerStream",
        {{Op::kPut, A, 1}, {Op::kPut, V, 2}, {Op::kPut, A, 3}, {Op::kGet, V, 2}, {Op::kGet, A, 1}, {Op::kGet, A, 3}},
        0},
    {"PacketReadBeforeASeekIsStale",
        {{Op::kPut, V, 1}, {Op::kFlush, A, 0, 1}, {Op::kPut, V, 2, 0, false}, {Op::kPut, V, 3, 1},
            {Op::kGet, V, 3, 1}},
        0},
    {"EndReadBeforeASeekIsIgnored",
        {{Op::kFlush, A, 0, 4}, {Op::kPutEnd, A, 0, 3, false}, {Op::kPut, A, 7, 4}, {Op::kGet, A, 7, 4},
            {Op::kGetBlocks, A, 1}},
        0},
    {"EndComesOncePerStreamThenWaits",
        {{Op::kPut, V, 5}, {Op::kPutEnd}, {Op::kGet, A, 0, 0, false}, {Op::kGet, V, 5}, {Op::kGet, V, 0, 0, false},
            {Op::kGetBlocks, V, 1}},
        0},
    {"FlushClearsTheEndAndThePackets",
        {{Op::kPut, A, 1}, {Op::kPutEnd}, {Op::kFlush, A, 0, 1}, {Op::kRoom}, {Op::kGetBlocks, A, 1}},
        0},
    {"RestartCountWaitsForEnoughPackets",
        {{Op::kPut, A, 1}, {Op::kPut, A, 2}, {Op::kGetBlocks, A, 3}},
        2},
    {"RestartCountGivesWayAtTheEnd",
        {{Op::kPut, A, 1}, {Op::kPutEnd}, {Op::kGet, A, 1, 0, true, false, 5}, {Op::kGet, A, 0, 0, false, false, 5}},
        0},
    {"BothStreamsShareTheBound",
        {{Op::kPut, A, 1}, {Op::kPut, V, 2}, {Op::kRoom}, {Op::kPut, V, 3}, {Op::kRoomBlocks}},
        3},
    {"ATakenPacketMakesRoom",
        {{Op::kPut, A, 1}, {Op::kPut, V, 2}, {Op::kPut, V, 3}, {Op::kGet, V, 2}, {Op::kRoom}},
        2},
    {"ProducerWaitsAtTheEndAndWhileHeld",
        {{Op::kRoom, A, 0, 0, true, false}, {Op::kPutEnd}, {Op::kRoomBlocks}},
        0},
    {"HeldProducerWaits", {{Op::kRoomBlocks, A, 0, 0, true, true}}, 0},
};

AVPacket* MakePacket(int64_t pts)
{
    AVPacket* packet = av_packet_alloc();
    packet->pts = pts;
    return packet;
}

class PacketQueueTable : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(PacketQueueTable, Script)
{
    PacketQueue queue(3);
    int index = 0;
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        AVPacket* packet = nullptr;
        uint32_t serial = 0;
        switch (s.op) {
        case Op::kPut:
            EXPECT_EQ(queue.Put(s.stream, MakePacket(s.value), s.serial), s.expect);
            break;
        case Op::kPutEnd:
            EXPECT_EQ(queue.PutEnd(s.serial), s.expect);
            break;
        case Op::kFlush:
            queue.Flush(s.serial);
            EXPECT_EQ(queue.Serial(), s.serial);
            EXPECT_FALSE(queue.Ended());
            break;
        case Op::kGet: {
            Got got = queue.Get(s.stream, s.minCount, packet, serial);
            if (s.expect) {
                ASSERT_EQ(got, Got::kPacket);
                EXPECT_EQ(packet->pts, s.value);
                EXPECT_EQ(serial, s.serial);
                av_packet_free(&packet);
            } else {
                EXPECT_EQ(got, Got::kEnd);
                EXPECT_EQ(packet, nullptr);
            }
            break;
        }
        case Op::kRoom:
            EXPECT_TRUE(queue.WaitForRoom([&] { return s.hold; }));
            break;
        case Op::kGetBlocks:
        case Op::kRoomBlocks: {
            EXPECT_EQ(queue.Total(), GetParam().total);
            auto waiter = std::async(std::launch::async, [&] {
                if (s.op == Op::kRoomBlocks)
                    return queue.WaitForRoom([&] { return s.hold; }) ? 1 : 0;
                AVPacket* p = nullptr;
                uint32_t n = 0;
                return queue.Get(s.stream, static_cast<size_t>(s.value), p, n) == Got::kAborted ? 0 : 1;
            });
            EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
            queue.Wake(); // a wake alone changes nothing
            EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
            queue.Abort();
            EXPECT_EQ(waiter.get(), 0);
            break;
        }
        }
    }
    EXPECT_EQ(queue.Total(), GetParam().total);
}

INSTANTIATE_TEST_SUITE_P(Engine, PacketQueueTable, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PacketQueue, AbortEndsEveryWaitAndRefusesPackets)
{
    PacketQueue queue(1);
    ASSERT_TRUE(queue.Put(PacketQueue::kVideo, MakePacket(1), 0));
    std::atomic<bool> held{true};
    auto producer = std::async(std::launch::async, [&] { return queue.WaitForRoom([&] { return held.load(); }); });
    auto consumer = std::async(std::launch::async, [&] {
        AVPacket* p = nullptr;
        uint32_t n = 0;
        return queue.Get(PacketQueue::kAudio, 1, p, n);
    });
    queue.Abort();
    EXPECT_FALSE(producer.get());
    EXPECT_EQ(consumer.get(), Got::kAborted);
    EXPECT_FALSE(queue.Put(PacketQueue::kAudio, MakePacket(2), 0)); // released, not queued
    EXPECT_EQ(queue.Total(), 1u);
    // A new media starts from an empty, live queue.
    queue.Restart(7);
    EXPECT_EQ(queue.Total(), 0u);
    EXPECT_TRUE(queue.Put(PacketQueue::kAudio, MakePacket(3), 7));
    EXPECT_EQ(queue.Total(), 1u);
}

TEST(PacketQueue, HeldProducerGoesOnAfterTheHoldIsLiftedAndWoken)
{
    PacketQueue queue(2);
    std::atomic<bool> held{true};
    auto producer = std::async(std::launch::async, [&] { return queue.WaitForRoom([&] { return held.load(); }); });
    EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    held = false;
    queue.Wake();
    EXPECT_TRUE(producer.get());
}
