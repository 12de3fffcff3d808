/*
 * Exercises a ring of slots shared by one writer and one reader, along with the size arithmetic
 * for the packets they hold. A slot goes from installed to taken for writing, published under a
 * frame number, taken by the reader and released, and the tests follow that path by watching slot
 * indexes and return values. The ring is driven through free functions over shared state, so it is
 * reset before a test and slots are installed before one can be taken. Counts recorded as too
 * small feed the choice of slot and the size a free slot is replaced with.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "graphics/orvane/scene_ring.h"

namespace SceneRingFile {

namespace {

using namespace Orvane::SceneRing;
using Orvane::Scene::Room;

// Turns a relative wait into an absolute steady clock time in nanoseconds, the deadline that
// WaitForFreeSlot takes. A wait of 0 gives a deadline that has passed by the time it is checked,
// so that call polls.
std::int64_t InNs(std::chrono::milliseconds wait) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               (std::chrono::steady_clock::now() + wait).time_since_epoch())
        .count();
}

class SceneRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The ring's state outlives a test, so slots, wanted counts and the refusal counter left
        // by the one before are cleared here.
        ResetForTests();
    }
    // Five slots at host addresses 0x1000 * (slot + 1), device addresses 0x100000 higher.
    void Install(const std::array<Room, SlotCount>& rooms) {
        for (std::uint32_t i = 0; i < SlotCount; ++i) {
            SetRoom(i, SlotMemory{0x1000u * (i + 1), 0x101000u + 0x1000u * i, rooms[i]});
        }
    }
    // Five equal rooms leave the choice of slot to the tie rules, which makes the slot indexes in
    // the tests predictable.
    void InstallStart() {
        const Room start = Orvane::Scene::StartRoom();
        Install({start, start, start, start, start});
    }
    // Inverts the addresses of Install: 0x3000 gives 2. The host must not be 0, since the
    // subtraction would wrap and give 4294967295.
    static std::uint32_t SlotOf(std::uint64_t host) {
        return static_cast<std::uint32_t>(host / 0x1000 - 1);
    }
    // Takes a slot and publishes it as `frame`; the slot index.
    std::uint32_t Write(std::uint64_t frame, bool keep = false) {
        // Passing true lets this take the last free slot as well, so five calls in a row can
        // succeed without a reader.
        const std::uint64_t host = TakeSlotForWriting(true);
        EXPECT_NE(host, 0u);
        Publish(frame, keep);
        return SlotOf(host);
    }
};

// Arrays start at the next multiple of 64 unless packed behind the one before.
TEST(ScenePacketTest, ArrayOffsets) {
    constexpr std::uint64_t F = Orvane::Scene::FixedBytes;
    Room one;
    one.counts.fill(1);
    const Orvane::Scene::Arrays a = Orvane::Scene::ArraysOf(one);
    EXPECT_EQ(a.draws, F);
    EXPECT_EQ(a.draw_commands, F + 256);
    EXPECT_EQ(a.casters, F + 320);
    EXPECT_EQ(a.caster_commands, F + 448) << "packed";
    EXPECT_EQ(a.materials, F + 576);
    EXPECT_EQ(a.skin_jobs, F + 2176);
    EXPECT_EQ(a.blend_jobs, F + 2240) << "packed";
    EXPECT_EQ(a.cloth_jobs, F + 2304);
    EXPECT_EQ(a.outlines, F + 2688) << "packed";
    EXPECT_EQ(a.outline_commands, F + 3008);
    EXPECT_EQ(a.packet_end, PacketBytes(one));
    EXPECT_EQ(a.end, RoomBytes(one));
    // The screen runs come before the screen draws.
    EXPECT_LT(a.screen_runs, a.screen_draws);

    // Two packed metaball lists, padded once behind the second.
    Room balls;
    // Three metaballs take 1536 bytes, 512 apiece. Their commands follow directly, and the padding
    // up to the enemies makes that second list 128 bytes long.
    balls[20] = 3;
    const Orvane::Scene::Arrays b = Orvane::Scene::ArraysOf(balls);
    EXPECT_EQ(b.metaball_commands, b.metaballs + 1536);
    EXPECT_EQ(b.enemies, b.metaballs + 1536 + 128);
    const Orvane::Scene::Arrays s = Orvane::Scene::ArraysOf(Orvane::Scene::StartRoom());
    EXPECT_EQ(s.packet_end, 8'815'424u);
    EXPECT_EQ(s.end, 15'818'688u);
}

TEST(ScenePacketTest, TheStartRoomsSizes) {
    const Room start = Orvane::Scene::StartRoom();
    EXPECT_EQ(PacketBytes(start), 8'815'424u);
    EXPECT_EQ(RoomBytes(start), 15'818'688u);
    // With zero counts the arrays take no bytes, so both sizes fall back to the fixed part.
    EXPECT_EQ(PacketBytes(Room{}), Orvane::Scene::FixedBytes);
    EXPECT_EQ(RoomBytes(Room{}), Orvane::Scene::FixedBytes);
    // One screen data byte past an aligned end is not padded.
    Room last;
    last[29] = 1;
    EXPECT_EQ(RoomBytes(last), Orvane::Scene::FixedBytes + 1);
    // The largest counts stay within 64 bits.
    Room full;
    full.counts.fill(4294967295u);
    EXPECT_GT(RoomBytes(full), PacketBytes(full));
}

TEST_F(SceneRingTest, NothingIsHandedOutBeforeTheLastSlotIsInstalled) {
    const Room start = Orvane::Scene::StartRoom();
    for (std::uint32_t i = 0; i < 4; ++i) {
        SetRoom(i, SlotMemory{0x1000u * (i + 1), 0, start});
    }
    // With four of five slots set the take returns 0, but this does not count as a refusal. The
    // counter is for a complete ring that has run short.
    EXPECT_EQ(TakeSlotForWriting(true), 0u);
    EXPECT_EQ(RefusedTakes(), 0u);
    SetRoom(4, SlotMemory{0x5000, 0, start});
    // The five rooms are equal and nothing more is wanted, so the lowest index wins.
    EXPECT_EQ(TakeSlotForWriting(false), 0x1000u);
    EXPECT_EQ(WritingSlot(), 0u);
}

TEST_F(SceneRingTest, OneFreeSlotStaysInReserveUnlessOneIsEnough) {
    InstallStart();
    for (std::uint64_t frame = 1; frame <= 4; ++frame) {
        Write(frame);
    }
    // Four frames are published and none is taken by a reader, so one slot is free. A take with
    // false needs a second free slot and is refused; with true the same slot is handed out and the
    // counter stays at 1.
    EXPECT_EQ(TakeSlotForWriting(false), 0u);
    EXPECT_EQ(RefusedTakes(), 1u);
    EXPECT_EQ(TakeSlotForWriting(true), 0x5000u);
    EXPECT_EQ(RefusedTakes(), 1u);
}

TEST_F(SceneRingTest, WithoutACoveringSlotTheLargestIsTakenTheLaterOnATie) {
    Room small, big;
    small[0] = 1;
    big[0] = 100;
    Install({small, small, big, small, big});
    // A need of 1000 records a wanted count above 1000, which neither 1 nor 100 covers. The choice
    // then falls to the largest room, slot 4 before slot 2.
    WantMore(Room{}, Room{}, [] {
        Room r;
        r[0] = 1000;
        return r;
    }());
    EXPECT_EQ(SlotOf(TakeSlotForWriting(false)), 4u) << "equal largest: the higher index";
    Publish(1, false);
    EXPECT_EQ(SlotOf(TakeSlotForWriting(false)), 2u);
}

TEST_F(SceneRingTest, WantMoreGrowsByDoublingPastFourThirdsOfTheNeed) {
    // The need is written plus missed, and the room doubles until it passes four thirds of that. A
    // wanted value of 0 means that nothing was recorded for the count.
    struct Case {
        std::uint32_t count, room, written, missed, wanted;
    };
    const Case cases[]{
        {5, 8, 8, 2, 16},             // need 10, target 13
        {5, 16, 8, 2, 0},             // already above the target: unchanged
        {0, 65536, 100000, 100000, 0},  // counts 0 and 1 stop at 65536: nothing to record
        {7, 0, 0, 0, 1},              // a room of 0 always grows
        {3, 4000000000u, 4000000000u, 1, 4294967295u},
    };
    for (const Case& c : cases) {
        ResetForTests();
        Room room, written, missed;
        // The other counts get ample room, because a room of 0 would grow by itself. Counts 0 and
        // 1 are set to their limit of 65536.
        room.counts.fill(1u << 20);
        room[0] = room[1] = 65536;
        room[c.count] = c.room;
        written[c.count] = c.written;
        missed[c.count] = c.missed;
        EXPECT_EQ(WantMore(room, written, missed), c.missed);
        EXPECT_EQ(WantedRoom()[c.count], c.wanted) << "count " << c.count;
    }
    // The wanted room never shrinks.
    ResetForTests();
    Room room, written;
    room[5] = 8;
    written[5] = 30;
    // Nothing was missed, yet 30 written against a room of 8 has a target of 40, so the doubling
    // runs 16, 32, 64.
    WantMore(room, written, Room{});
    room[5] = 64;
    WantMore(room, Room{}, Room{});
    EXPECT_EQ(WantedRoom()[5], 64u);
}

TEST_F(SceneRingTest, KeptFramesAreDrawnInOrderOthersOnlyWhenNewest) {
    InstallStart();
    Write(10);
    Write(11);
    const std::uint32_t c = Write(12);
    Packet packet;
    // The first argument is the last frame drawn; a later one is returned. Of three frames not
    // kept, the newest wins and the older two give their slots back.
    ASSERT_TRUE(TakeReady(0, packet));
    EXPECT_EQ(packet.frame, 12u);
    EXPECT_EQ(packet.slot, c);
    EXPECT_EQ(packet.host, 0x1000u * (c + 1));
    EXPECT_EQ(packet.device, 0x101000u + 0x1000u * c);
    EXPECT_FALSE(packet.keep);
    // 10 and 11 were skipped: with the drawn one released, all five slots are free.
    Release(c);
    // Four takes that respect the reserve need five free slots at the start. Had 10 or 11 held on
    // to its slot, the fourth take would return 0.
    for (std::uint64_t frame = 13; frame < 17; ++frame) {
        ASSERT_NE(TakeSlotForWriting(false), 0u);
        Publish(frame, false);
    }
    EXPECT_NE(TakeSlotForWriting(true), 0u);

    ResetForTests();
    InstallStart();
    Write(10);
    Write(11, true);
    Write(12);
    // Frame 10 is skipped, but the kept 11 stops the skipping, so 12 has to wait for the next
    // call.
    ASSERT_TRUE(TakeReady(0, packet));
    EXPECT_EQ(packet.frame, 11u);
    EXPECT_TRUE(packet.keep);
    Release(packet.slot);
    ASSERT_TRUE(TakeReady(11, packet));
    EXPECT_EQ(packet.frame, 12u);
    Release(packet.slot);
    // The last published frame has been taken, so there is nothing to wait for and the result is
    // false.
    EXPECT_FALSE(WaitForFreeSlot(InNs(std::chrono::milliseconds{0})));
}

TEST_F(SceneRingTest, TakeReadyWaitsForTheNextPublish) {
    InstallStart();
    Write(1);
    Packet packet;
    ASSERT_TRUE(TakeReady(0, packet));
    // Frame 1 is already drawn, so this call blocks on the second thread until a later frame is
    // published. A failed take is reported as 0, which is not a frame number used here.
    auto next = std::async(std::launch::async, [] {
        Packet p;
        return TakeReady(1, p) ? p.frame : 0;
    });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds{100}), std::future_status::timeout);
    Write(2);
    EXPECT_EQ(next.get(), 2u);
}

TEST_F(SceneRingTest, WaitForFreeSlotWaitsUntilTheRenderThreadCatchesUp) {
    InstallStart();
    EXPECT_FALSE(WaitForFreeSlot(InNs(std::chrono::milliseconds{0})));
    for (std::uint64_t frame = 1; frame <= 4; ++frame) {
        Write(frame, true);
    }
    // Published and not taken: it waits, at most to the deadline.
    EXPECT_TRUE(WaitForFreeSlot(InNs(std::chrono::milliseconds{20})));
    auto waiting = std::async(std::launch::async, [] {
        return WaitForFreeSlot(InNs(std::chrono::seconds{30}));
    });
    Packet packet;
    // Releasing slots is not enough to end the wait. After frames 1 to 3 several slots are free,
    // yet the waiter stays until frame 4, the last published, is taken.
    for (std::uint64_t frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(TakeReady(frame - 1, packet));
        Release(packet.slot);
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds{30}), std::future_status::timeout)
            << "frame " << frame << " is not the last published";
    }
    ASSERT_TRUE(TakeReady(3, packet));
    EXPECT_TRUE(waiting.get());
}

TEST_F(SceneRingTest, SlotsGrowOnlyWhileFree) {
    InstallStart();
    Room missed;
    missed[2] = 10000;
    // A need of 10000 has a target of 13333, which doubling meets at 16384.
    WantMore(Orvane::Scene::StartRoom(), Room{}, missed);
    const std::uint64_t host = TakeSlotForWriting(false);
    ASSERT_EQ(SlotOf(host), 4u) << "none has room: the largest, the last on a tie";
    Room grown;
    const std::uint32_t slot = SlotToGrow(grown);
    EXPECT_EQ(slot, 0u) << "the smallest free slot short of room, lowest index";
    EXPECT_EQ(grown[2], 16384u);
    // Nothing was needed of count 0, so the grown room carries over the 4096 the slot already had;
    // replacing a slot does not cost it room elsewhere.
    EXPECT_EQ(grown[0], 4096u);
    EXPECT_FALSE(ReplaceSlot(4, SlotMemory{0x9000, 0x9000, grown})) << "being written";
    EXPECT_EQ(SlotRoom(4), Orvane::Scene::StartRoom());
    EXPECT_EQ(WritingGeneration(), 0u);
    EXPECT_TRUE(ReplaceSlot(slot, SlotMemory{0x1000, 0x101000, grown}));
    EXPECT_EQ(SlotRoom(slot), grown);
    EXPECT_FALSE(AllHaveRoom());

    // Capped at the smallest slot until every slot has room.
    Shrink();
    Room limit;
    WritingRoom(limit);
    EXPECT_EQ(limit, Orvane::Scene::StartRoom());
    // Slot 4 has to pass through publish, take and release before it is free, otherwise the loop
    // below could not replace it.
    Publish(1, false);
    Packet packet;
    ASSERT_TRUE(TakeReady(0, packet));
    Release(packet.slot);
    for (std::uint32_t i = 0; i < SlotCount; ++i) {
        ReplaceSlot(i, SlotMemory{0x1000u * (i + 1), 0x101000u + 0x1000u * i, grown});
    }
    EXPECT_TRUE(AllHaveRoom());
    // Now that the five slots cover the wanted room, the lowest index is chosen again, slot 0.
    ASSERT_NE(TakeSlotForWriting(false), 0u);
    WritingRoom(limit);
    EXPECT_EQ(limit, grown);
    EXPECT_EQ(WritingGeneration(), 2u) << "slot 0, replaced twice";
    // Offset maps a host address in the slot being written to its device address: 0x10 past host
    // 0x1000 is 0x10 past device 0x101000.
    EXPECT_EQ(Offset(0x1010), 0x101010u);
}

// One writer and one reader as the game and the render thread run them, for the thread
// sanitizer: every published frame is either drawn or skipped, in rising order.
TEST_F(SceneRingTest, OneWriterAndOneReaderHandSlotsOver) {
    constexpr std::uint64_t Frames = 3000;
    std::atomic<bool> done{false};
    std::thread reader{[&] {
        std::uint64_t last = 0;
        Packet packet;
        while (last < Frames) {
            if (!TakeReady(last, packet)) {
                // A take may come back without a packet, so the reader asks again with the same
                // last frame.
                continue;
            }
            EXPECT_GT(packet.frame, last);
            const auto* bytes = reinterpret_cast<const std::uint64_t*>(packet.host);
            // The writer stored the frame number at the start of the slot, so a slot reused while
            // still being read would show a different number.
            EXPECT_EQ(*bytes, packet.frame);
            last = packet.frame;
            Release(packet.slot);
        }
        done = true;
    }};
    std::array<std::array<std::uint64_t, 8>, SlotCount> memory{};
    const Room start = Orvane::Scene::StartRoom();
    for (std::uint32_t i = 0; i < SlotCount; ++i) {
        const auto host = reinterpret_cast<std::uint64_t>(memory[i].data());
        SetRoom(i, SlotMemory{host, host, start});
    }
    for (std::uint64_t frame = 1; frame <= Frames;) {
        const std::uint64_t host = TakeSlotForWriting(false);
        if (host == 0) {
            // A refused take leaves the frame number as it is, so the same frame is tried again
            // and the numbers published have no gaps.
            WaitForFreeSlot(InNs(std::chrono::milliseconds{5}));
            continue;
        }
        *reinterpret_cast<std::uint64_t*>(host) = frame;
        // The frame number is written into the slot before this call, because the reader may read
        // the memory as soon as it is published. One frame in seven is kept, which mixes frames
        // that must be drawn with ones that may be skipped.
        Publish(frame, frame % 7 == 0);
        ++frame;
    }
    // The reader ends once it has drawn frame 3000, which is the newest and so cannot be skipped.
    // Joining here also keeps the slot memory alive for as long as the reader uses it.
    reader.join();
    EXPECT_TRUE(done);
}

} // namespace

} // namespace SceneRingFile
