/*
 * Checks how interface draws are recorded: the block store that holds copied bytes, the blend word
 * and viewport helpers, the stamping and bounding of the item list, and the placing of the
 * interface sections in a room. The fixture's tests work on shared state behind UiRecords::List(),
 * which they set by hand to reach an edge, so the fixture resets it before and after a test. The
 * section test is plain arithmetic on a room's words and does without that state.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/interface/ui_items.h"
#include "graphics/orvane/interface/ui_records.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane;
using namespace Orvane::UiCapture;

class UiRecordsTest : public Test::LoggedTest {
protected:
    // The store is sized last, after the reset, so that whatever the reset does to the list cannot
    // undo it.
    void SetUp() override {
        LoggedTest::SetUp();
        UiItems::ResetForTests();
        // The store the item machinery's install makes.
        UiRecords::List().block.assign(BlockBytes, 0);
    }
    void TearDown() override {
        UiItems::ResetForTests();
        LoggedTest::TearDown();
    }
};

TEST_F(UiRecordsTest, BlocksAreSixteenByteAlignedUntilTheStoreIsFull) {
    // As large as the whole store, so none of the copies below reads past its source.
    const std::vector<std::uint8_t> bytes(0x200000, 0x5A);
    EXPECT_EQ(CopyToBlock(bytes.data(), 0), 0u) << "nothing to copy";
    const std::uint64_t first = CopyToBlock(bytes.data(), 3);
    ASSERT_NE(first, 0u);
    // Three bytes take a whole 16-byte slot, so the next block starts aligned.
    EXPECT_EQ(UiRecords::List().offset, 16u);
    EXPECT_EQ(CopyToBlock(bytes.data(), 0), 0u);
    EXPECT_EQ(UiRecords::List().offset, 16u) << "an empty copy leaves the offset";
    // Jumps to the last slot, 0x200000 - 0x10, instead of filling 2 MiB by copying. Exactly 16
    // bytes still fit there.
    UiRecords::List().offset = 0x1FFFF0;
    const std::uint64_t last = CopyToBlock(bytes.data(), 16);
    // The result is an address inside the store. The first block lay at offset 0, so the two
    // addresses differ by the offset itself.
    EXPECT_EQ(last, first + 0x1FFFF0);
    EXPECT_EQ(UiRecords::List().offset, 0x200000u);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(last), bytes.data(), 16));
    EXPECT_EQ(CopyToBlock(bytes.data(), 1), 0u) << "the store is full";
    // Back to the last slot, so that the refusal below comes from the length: 0x1FFFF0 + 17 is
    // 0x200001, one more than the store holds.
    UiRecords::List().offset = 0x1FFFF0;
    EXPECT_EQ(CopyToBlock(bytes.data(), 17), 0u) << "one byte past the store";
    EXPECT_EQ(UiRecords::List().offset, 0x1FFFF0u);
}

TEST_F(UiRecordsTest, BlendWordsOfTheInterfaceModes) {
    // Indexed by mode. Modes 0 and 7 have no blend word and give zero.
    const std::uint32_t words[] = {0,          0x65000501, 0x61000101, 0x61000508,
                                   0x61000509, 0x61000109, 0x61000309, 0};
    for (std::uint32_t mode = 0; mode < 8; ++mode) {
        EXPECT_EQ(BlendWord(mode), words[mode]) << mode;
        if (words[mode] != 0) {
            // Enabled, separate alpha, both combine functions add.
            EXPECT_EQ(words[mode] & 0x60E000E0, 0x60000000u);
        }
    }
    // A mode far outside the table gives zero too, so the mode needs no check before the call.
    EXPECT_EQ(BlendWord(0xFFFFFFFF), 0u);
}

TEST_F(UiRecordsTest, TargetViewportCoversTheWholeTarget) {
    std::uint8_t target[80]{};
    const std::uint16_t size[2] = {1920, 1080};
    // Width and height are two 16-bit values side by side, 20 bytes into the target.
    std::memcpy(target + 20, size, 4);
    const auto v = TargetViewport(reinterpret_cast<std::uint64_t>(target));
    // Half the width twice, 1920 / 2 = 960, then half the height, 1080 / 2 = 540, negated the
    // first time.
    EXPECT_EQ(v, (std::array<float, 4>{960.0f, 960.0f, -540.0f, 540.0f}));
    // A null target gives zeros instead of being read. Since -0.0f equals 0.0f, the sign of the
    // third value is not tested.
    EXPECT_EQ(TargetViewport(0), (std::array<float, 4>{0.0f, 0.0f, -0.0f, 0.0f}));
}

TEST_F(UiRecordsTest, AddedItemsCarryTheCurrentItemsStamp) {
    UiRecords::List().current = {1, 1, 0xABCDEF};
    Item item = ClearItem();
    // Values that differ from the stamp, to show that AddItem overwrites them while the count
    // passes through.
    item.photo_mark = 7;
    item.hud = 7;
    item.game_item_table = 9;
    item.count = 6;
    AddItem(item);
    // An empty stamp is written as well: the second record must not keep the 7 and 9 set on the
    // item.
    UiRecords::List().current = {};
    AddItem(item);
    const auto records = UiItems::Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].photo_mark, 1);
    EXPECT_EQ(records[0].hud, 1);
    EXPECT_EQ(records[0].game_item_table, 0xABCDEFu);
    EXPECT_EQ(records[0].index_bits, 16u);
    EXPECT_EQ(records[0].count, 6u);
    EXPECT_EQ(records[1].photo_mark, 0);
    EXPECT_EQ(records[1].game_item_table, 0u);
}

// Without a capture emptying it (a screen drawing that was not hooked) the list stops growing.
TEST_F(UiRecordsTest, TheListStopsAtItsBound) {
    const Item item = ClearItem();
    for (std::uint32_t i = 0; i < MaxRecords + 10; ++i) {
        AddItem(item);
    }
    EXPECT_EQ(UiItems::Records().size(), MaxRecords);
    EXPECT_EQ(UiRecords::List().left_out, 10u);
    const std::string line = "more than 65536 interface draws in a frame";
    // The first and the last match are the same place, so ten items left out do not log ten lines.
    EXPECT_EQ(Logged().find(line), Logged().rfind(line));
    UiItems::Reset();
    EXPECT_TRUE(UiItems::Records().empty());
}

TEST(UiSections, FollowTheParticlePaletteInTheirOrder) {
    Scene::Room room = Scene::StartRoom();
    const Scene::Arrays arrays = Scene::ArraysOf(room);
    const Sections s = SectionsOf(room);
    // Rounds up to a multiple of 64: 1 gives 64, and 64 stays 64.
    const auto up = [](std::uint64_t v) { return (v + 63) & ~std::uint64_t{63}; };
    EXPECT_EQ(s.targets, 1474400u);
    EXPECT_EQ(s.runs, up(arrays.particle_palette + room[25]));
    // The next section starts after the records of this one: 52 bytes a run, 160 a draw, 16 an
    // entry in both lists and 4 a refresh entry.
    EXPECT_EQ(s.draws, up(s.runs + 52ull * room[27]));
    EXPECT_EQ(s.list_a, up(s.draws + 160ull * room[26]));
    EXPECT_EQ(s.list_b, up(s.list_a + 16ull * room[26]));
    EXPECT_EQ(s.refresh, up(s.list_b + 16ull * room[26]));
    EXPECT_EQ(s.data, up(s.refresh + 4ull * room[28]));
    // The end is not rounded up. It has to equal the ring's own size for the room, or the last
    // section would run past it.
    EXPECT_EQ(s.end, s.data + room[29]);
    EXPECT_EQ(s.end, SceneRing::RoomBytes(room));

    // Without room for the interface every section starts at one 64-byte boundary.
    for (std::size_t word = 26; word < 30; ++word) {
        // Word 25 keeps its value, so the sections still start after the palette; words 26 to 29
        // size the interface alone.
        room[word] = 0;
    }
    const Sections none = SectionsOf(room);
    EXPECT_EQ(none.runs % 64, 0u);
    for (const std::uint64_t at :
         {none.draws, none.list_a, none.list_b, none.refresh, none.data, none.end}) {
        EXPECT_EQ(at, none.runs);
    }
}

} // namespace
