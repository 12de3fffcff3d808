#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "graphics/orvane/interface/ui_game.h"

namespace {

using namespace UiTest;

constexpr std::uint64_t QuadKind = 0x1AEDEE0;  // DrawItemQuad, before the draw
constexpr std::uint64_t FillKind = 0x1AEB4A8;  // FillKindTarget, after the draw
constexpr std::uint64_t CopyKind = 0x1AEB4D0;  // CopyKindTarget
constexpr std::uint64_t PlainKind = 0x1AEB548; // known, nothing to read
constexpr std::uint64_t Unknown = 0x1B00000;   // no kind of the table

class UiItemsTest : public UiGameTest {};

TEST_F(UiItemsTest, TheKindTableIsSortedAndHoldsEveryKind) {
    const auto kinds = UiItems::Kinds();
    ASSERT_EQ(kinds.size(), 32u);
    EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end(),
                               [](const auto& a, const auto& b) { return a.table < b.table; }));
    std::set<std::uint64_t> tables;
    for (const auto& kind : kinds) {
        tables.insert(kind.table);
    }
    EXPECT_EQ(tables.size(), 32u) << "all different";
    const auto find = [&](std::uint64_t linked) {
        return *std::find_if(kinds.begin(), kinds.end(),
                             [&](const auto& k) { return k.table == Game(linked); });
    };
    EXPECT_EQ(find(0x1AEB458).before, &UiItems::ReadMaterialDraw);
    EXPECT_EQ(find(0x1AEB458).after, &UiItems::FlushHeldCopy);
    EXPECT_EQ(find(FillKind).before, nullptr);
    EXPECT_EQ(find(FillKind).after, &UiItems::FillKindTarget);
    EXPECT_EQ(find(0x1AE2BA0).before, &UiItems::DrawPalette);
    EXPECT_EQ(find(0x1AC2358).before, nullptr);
    EXPECT_EQ(find(0x1AC2358).after, nullptr);

    // Every kind is found by the search: a known kind is never reported.
    for (const auto& kind : kinds) {
        const std::uint64_t item = MakeItem(kind.table - game.Base() + Hooks::LinkBase, 0, 64);
        Run(item);
    }
    EXPECT_EQ(UiItems::UnreadKinds(), 0u);
    EXPECT_EQ(draw.calls, 32u) << "the game's draw operation ran for each";
    EXPECT_FALSE(LoggedContains("not read"));
}

TEST_F(UiItemsTest, AnUnknownKindIsDrawnAndReportedOnce) {
    Put<std::uint64_t>(Unknown + 16, Game(DrawOperation));
    const std::uint64_t item = MakeItem(Unknown);
    Run(item);
    Run(item);
    EXPECT_EQ(draw.calls, 2u);
    EXPECT_EQ(draw.registers[0], item) << "the item is the draw operation's argument";
    const std::string line = "Orvane UI: draw item of virtual table 0x1b00000 not read";
    EXPECT_TRUE(LoggedContains(line));
    EXPECT_EQ(Logged().find(line), Logged().rfind(line));
    // 64 kinds are reported in a run, the 65th is not.
    for (std::uint64_t k = 1; k < 65; ++k) {
        Put<std::uint64_t>(Unknown + 0x100 * k + 16, Game(DrawOperation));
        Run(MakeItem(Unknown + 0x100 * k, 0, 32));
    }
    EXPECT_EQ(UiItems::UnreadKinds(), 64u);
    EXPECT_TRUE(LoggedContains("0x1b03f00 not read"));
    EXPECT_FALSE(LoggedContains("0x1b04000 not read"));
    EXPECT_EQ(draw.calls, 66u) << "and all are drawn";
}

TEST_F(UiItemsTest, AnItemWithoutAVirtualTableOrDrawIsNotRun) {
    const std::uint64_t item = MakeItem(0);
    PutAt<std::uint64_t>(item, 0);
    Run(item);
    const std::uint64_t drawless = MakeItem(Unknown + 0x40); // slot 2 of it is 0
    Run(drawless);
    EXPECT_EQ(draw.calls, 0u);
    EXPECT_EQ(UiItems::ItemsNotRun(), 2u);
    EXPECT_TRUE(LoggedContains("has no draw operation; not drawn"));
}

// The frame's target is chosen once, by the slot whose arena holds the first item, and again
// only after the frame's reset.
TEST_F(UiItemsTest, TheTargetIsChosenOncePerFrameByTheItemsSlot) {
    Put<std::uint8_t>(G::ScreenSlots + 1, 1);
    SetDrawSlot(0);
    Run(MakeItem(QuadKind, 1));
    Run(MakeItem(QuadKind, 0));
    auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(UiItems::FrameTarget(), Screen());
    for (const Item& record : records) {
        // The record names a copy of the target, taken after the item ran.
        EXPECT_NE(record.target, Screen());
        EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(record.target),
                                 reinterpret_cast<const void*>(Screen()), 80));
    }
    UiItems::Reset();
    Run(MakeItem(QuadKind, 0));
    EXPECT_EQ(UiItems::FrameTarget(), back) << "slot 0 draws into the back target";
    UiItems::Reset();
    // An item in no arena: the draw slot (1) says screen target.
    SetDrawSlot(1);
    std::vector<std::uint8_t> outside(256, 0);
    PutAt<std::uint64_t>(Address(outside.data()), Game(QuadKind));
    Run(Address(outside.data()));
    EXPECT_EQ(UiItems::FrameTarget(), Screen());
}

TEST_F(UiItemsTest, RecordsMadeInsideTheItemKeepCopiesOfTheirObjects) {
    SetDrawSlot(0);
    const std::uint64_t item = MakeItem(CopyKind);
    PutAt<std::uint32_t>(item + 20, 1); // into work target 0
    PutAt<std::uint32_t>(item + 24, 3); // from work target 1
    Run(item);
    // The game changes its objects after the item ran; the records keep what they were.
    const std::uint64_t source = Work(1);
    std::uint8_t before[96];
    std::memcpy(before, reinterpret_cast<const void*>(source), 96);
    PutAt<std::uint16_t>(Work(0) + 20, 999);
    PutAt<std::uint32_t>(source + 48, 0x77777);
    PutAt<std::uint8_t>(source + 80, 0x44);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    const Item& r = records[0];
    EXPECT_EQ(At<std::uint16_t>(r.target + 20), 32u);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(r.texture), before + 48, 32));
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(r.sampler), before + 80, 16));
    EXPECT_EQ(r.texture2, 0u);
    const auto& list = UiRecords::List();
    for (const std::uint64_t p : {r.target, r.texture, r.sampler}) {
        EXPECT_GE(p, Address(list.block.data()));
        EXPECT_LT(p, Address(list.block.data()) + UiCapture::BlockBytes);
    }
    EXPECT_EQ(r.game_item_table, Game(CopyKind));

    // Records of the screen copy's hook are the game's own objects.
    UiItems::Reset();
    OrvaneTest::CallSetup s{};
    s.target = 0x150ABA0;
    s.arguments[0] = Work(2);
    s.arguments[1] = 1;
    game.Call(s);
    const auto copies = Records();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].texture, Work(2) + 48);
    EXPECT_EQ(copies[0].target, back);
    EXPECT_EQ(copies[0].game_item_table, 0u);
    EXPECT_EQ(hooked.calls, 1u) << "the game's copy still ran";
}

TEST_F(UiItemsTest, AFullStoreLeavesTheCopiesNull) {
    SetDrawSlot(0);
    UiRecords::List().offset = UiCapture::BlockBytes - 16;
    const std::uint64_t item = MakeItem(CopyKind);
    PutAt<std::uint32_t>(item + 24, 3);
    Run(item);
    // The pixel constants took the last 16 bytes; target, texture and sampler found no room.
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].pixel_constants, 0u);
    EXPECT_EQ(records[0].target, 0u);
    EXPECT_EQ(records[0].texture, 0u);
    EXPECT_EQ(records[0].sampler, 0u);
    Run(MakeItem(QuadKind));
    EXPECT_EQ(Records()[1].target, 0u) << "later blocks stay null";
    UiItems::Reset();
    Run(MakeItem(QuadKind));
    EXPECT_NE(Records()[0].target, 0u) << "until the frame's reset";
}

// The targets' resolve writes its records only when called from its one call in the draw loop.
TEST_F(UiItemsTest, TheResolveHookActsOnlyForItsCall) {
    // A caller whose call of the resolve returns to 0x84D6CB.
    const std::uint64_t at = 0x84D6C6;
    std::uint8_t* code = game.Bytes(at);
    code[0] = 0xE8;
    const auto rel = static_cast<std::int32_t>(0x161B3E0 - (at + 5));
    std::memcpy(code + 1, &rel, 4);
    code[5] = 0xC3;
    SetDrawSlot(0);
    OrvaneTest::CallSetup s{};
    s.target = 0x161B3E0;
    game.Call(s);
    EXPECT_TRUE(Records().empty());
    s.target = at;
    game.Call(s);
    EXPECT_EQ(hooked.calls, 2u);
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].target, Game(G::ResolveTarget));
    EXPECT_EQ(records[1].pixel_program, 10u);
}

} // namespace
