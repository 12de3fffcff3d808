/*
 * Calls the interface's item readers on game objects built by hand and checks the draw records
 * they write: programs, target, blend word, streams, constants and textures. A test lays out an
 * item and the objects it points to in memory, hands it to a reader through Read, and compares the
 * records with values worked out from that memory. The readers also depend on shared state, namely
 * the current target, the game's globals and a count of dropped draws, so the order of calls
 * inside a test matters. One fixture holds the shared helpers; the mesh and material fixtures
 * derive from it and set up a complete drawable item, which the tests then change field by field.
 */
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/interface/ui_game.h"

namespace {

using namespace UiTest;
using OrvaneTest::GameCall;

// Copies constants out of plain process memory, so the address must be readable for the full size.
// The size is in bytes and has to be a multiple of 4, because the vector is sized by the quotient
// while the copy uses the byte count: 96 bytes give 24 floats.
std::vector<float> Floats(std::uint64_t address, std::uint32_t bytes) {
    std::vector<float> out(bytes / 4);
    std::memcpy(out.data(), reinterpret_cast<const void*>(address), bytes);
    return out;
}

// The same copy for constants that are integers; comparing them as floats would hide their bit
// patterns. The multiple-of-4 rule holds here too.
std::vector<std::uint32_t> Words(std::uint64_t address, std::uint32_t bytes) {
    std::vector<std::uint32_t> out(bytes / 4);
    std::memcpy(out.data(), reinterpret_cast<const void*>(address), bytes);
    return out;
}

// The readers called as the kind table calls them, with the frame's target chosen.
class UiReadersTest : public UiGameTest {
protected:
    // The base fixture has to be set up first, since the target chosen here comes from the game
    // state it builds. Tests that call UiItems directly, without Read, depend on this choice.
    void SetUp() override {
        UiGameTest::SetUp();
        SetDrawSlot(0);
        UiItems::ChooseTarget(0); // the back target
    }
    // Runs one reader from a fresh start and returns what it wrote. Earlier records are cleared
    // and the frame's target is chosen again, so a target selected by an earlier call does not
    // leak in; a test that needs another current target has to set it inside the reader or call
    // the reader directly. The count of dropped draws is not cleared, so ReaderDrops adds up over
    // several calls in one test.
    template <typename Reader>
    std::vector<Item> Read(Reader reader, std::uint64_t item) {
        UiItems::Reset();
        UiItems::ChooseTarget(0);
        UiItemsDetail::StartReading();
        reader(item);
        return Records();
    }
    // A whole-target quad of the programs into the target with the blend word.
    static void ExpectQuad(const Item& r, std::uint32_t vs, std::uint32_t ps, std::uint64_t target,
                           std::uint32_t blend) {
        // Primitive 6 with four vertices and no index address is a strip that covers the target.
        // The viewport is compared with the one derived from the record's own target, so a record
        // that takes its view from another target cannot be checked with this helper.
        EXPECT_EQ(r.vertex_program, vs);
        EXPECT_EQ(r.pixel_program, ps);
        EXPECT_EQ(r.target, target);
        EXPECT_EQ(r.blend, blend);
        EXPECT_EQ(r.primitive, 6u);
        EXPECT_EQ(r.count, 4u);
        EXPECT_EQ(r.indices, 0u);
        EXPECT_EQ(r.viewport, UiCapture::TargetViewport(target));
    }
    // The streams of a stream list of the fixture.
    void ExpectStreams(const Item& r, std::uint64_t list, std::uint32_t count) {
        // The fixture's lists sit 0x4000 bytes apart and their streams 0x1000 apart. Stream 2 of
        // the blur list has l = 1 and i = 2, so its address is 0xA0000000 + 0x1000 * 6 =
        // 0xA0006000, with stride 18 and word 3 0x77FAE. A list that is neither the quad nor the
        // blur one counts as the fill list.
        const std::uint32_t l = list == G::QuadStreams ? 0 : list == G::BlurStreams ? 1 : 2;
        for (std::uint32_t i = 0; i < UiCapture::StreamCount; ++i) {
            const UiCapture::Stream& s = r.streams[i];
            // Streams past the expected count must have address 0, so a reader that copies too
            // many is caught as well as one that copies too few.
            if (i >= count) {
                EXPECT_EQ(s.address, 0u) << i;
                continue;
            }
            EXPECT_EQ(s.address, 0xA000'0000u + 0x1000 * (4 * l + i)) << i;
            EXPECT_EQ(s.stride, 16 + i);
            EXPECT_EQ(s.word3, 0x77FACu + i);
            EXPECT_EQ(s.count, 4u);
        }
    }
    std::uint64_t Item0() {
        return MakeItem(0x1AEB548);
    }
    // The blend word that the fixture's blend state encodes to: 0x60000000 + 0x0524 + 0x060000 +
    // 0x400000 + 0x07000000 = 0x67460524. TheGamesBlendState checks the same sum piece by piece,
    // so a change to the fixture's state must be made in both places.
    static constexpr std::uint32_t GameBlend = 0x67460524;
};

TEST_F(UiReadersTest, TargetsByKind) {
    // Kinds 0 and 7 both give the frame's target, and kinds 2 and 4 share work target 2. Kinds 5
    // and 6 are the ping-pong pair: index 0 gives work targets 3 and 4, and index 1 swaps them.
    const std::uint64_t frame = UiItems::FrameTarget();
    EXPECT_EQ(frame, back);
    const std::uint64_t expected[] = {frame,   Work(0), Work(2), Work(1),
                                      Work(2), Work(3), Work(4), frame};
    for (std::uint32_t kind = 0; kind < 8; ++kind) {
        EXPECT_EQ(UiItems::TargetOfKind(kind), expected[kind]) << kind;
    }
    Put<std::uint32_t>(G::PingPong, 1);
    EXPECT_EQ(UiItems::TargetOfKind(5), Work(4));
    EXPECT_EQ(UiItems::TargetOfKind(6), Work(3));
    // A ping-pong index that names no work target.
    Put<std::uint32_t>(G::PingPong, 7);
    // With an index of 7 there is no work target to name, so kind 5 falls back to the frame's
    // target instead of indexing past the work targets. A kind outside the table, here the largest
    // 32-bit value, ends the same way.
    EXPECT_EQ(UiItems::TargetOfKind(5), frame);
    EXPECT_EQ(UiItems::TargetOfKind(0xFFFFFFFF), frame);
}

TEST_F(UiReadersTest, TheGamesBlendState) {
    // The low half 0x0524 and the three fields at bits 16, 21 and 24 are added separately so that
    // a wrong shift in the encoder shows. The state read is the second one, which is why the next
    // step clears a byte one BlendStateBytes past the table's start.
    EXPECT_EQ(UiItems::GameBlendWord(), 0x60000000u + 0x0524 + (6u << 16 | 2u << 21 | 7u << 24));
    PutAt<std::uint8_t>(Game(G::BlendStates + G::BlendStateBytes), 0);
    EXPECT_EQ(UiItems::GameBlendWord(), 0u) << "not enabled";
    // An index past the game's states: the draw that needs it is not written.
    Put<std::uint32_t>(G::BlendIndex, 0x10000);
    // The copy of an item's target needs the game's blend word, so a bad index has to lose the
    // draw as a whole: no record is written, one drop is counted and the index is logged. Writing
    // the copy with some other blend would put wrong pixels on the screen without a trace.
    const std::uint64_t item = Item0();
    PutAt<std::uint64_t>(item + 24, Work(1));
    EXPECT_TRUE(Read(&UiItems::CopyItemTarget, item).empty());
    EXPECT_EQ(UiItems::ReaderDrops(), 1u);
    EXPECT_TRUE(LoggedContains("Orvane UI: draw not read, blend state 0x10000"));
}

TEST_F(UiReadersTest, StreamListsGiveAtMostSixStreams) {
    // A stream list has a 16-bit count at its start and 16-byte descriptors from 0x48 on. The
    // count claims 0xFFFF entries while eight exist, so the copy has to stop at the six streams a
    // record holds, both to stay inside the record and to stay inside the list.
    const std::uint64_t list = objects.Make(0x48 + 16 * 8);
    PutAt<std::uint16_t>(list, 0xFFFF);
    for (std::uint32_t i = 0; i < 8; ++i) {
        // The upper bits are filled on purpose to show the masks. The first word keeps its low 44
        // bits as the address, so 0xFFFFF12345678900 becomes 0x012345678900, and bits 48 to 61 as
        // the stride, here 0x3FFF. The second word splits into the count in its low half and word
        // 3 in its high half.
        PutAt<std::uint64_t>(list + 0x48 + 16 * i, 0xFFFF'F123'4567'8900ull + i);
        PutAt<std::uint64_t>(list + 0x48 + 16 * i + 8, 0x0007'FFAC'0000'0009ull + i);
    }
    Item r = UiCapture::ClearItem();
    UiItems::CopyStreams(r, list);
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.streams[i].address, 0x0123'4567'8900ull + i) << i;
        EXPECT_EQ(r.streams[i].stride, 0x3FFFu);
        EXPECT_EQ(r.streams[i].word3, 0x7FFACu);
        EXPECT_EQ(r.streams[i].count, 9 + i);
    }
}

TEST_F(UiReadersTest, BlurWeightsAreNormalisedGaussians) {
    // With a deviation of 1 the weight at distance i is exp(-i * i / 2) of the first, so w[1] /
    // w[0] is about 0.607. The sixteen weights cover one side of the kernel, so they add up to one
    // half and the doubled sum is 1.
    const auto w = UiItems::BlurWeights(1.0f);
    double sum = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(w[i] / w[0], std::exp(-0.5 * i * i), 1e-6) << i;
        sum += w[i];
    }
    EXPECT_NEAR(2 * sum, 1.0, 1e-6);
    // A deviation of zero would divide by zero in the exponent. The result has to be a kernel that
    // leaves the picture as it is: 0.5 in the first weight, which counts for both sides, and
    // nothing elsewhere.
    const auto sharp = UiItems::BlurWeights(0.0f);
    EXPECT_FLOAT_EQ(sharp[0], 0.5f);
    EXPECT_EQ(sharp[1], 0.0f);
}

TEST_F(UiReadersTest, BlurPassesWithAndWithoutASecondTexture) {
    // The pass takes its arguments directly, so the item is passed as 0 and the lambda ignores it.
    // The second texture is 0 here, and the mix of 0.5 must then have no effect.
    auto records =
        Read([&](std::uint64_t) { UiItems::BlurPass(Work(1), Work(2), true, 0, 2.0f, 0.5f); }, 0);
    ASSERT_EQ(records.size(), 1u);
    Item r = records[0];
    ExpectQuad(r, 0, 8, Work(2), 0);
    ExpectStreams(r, G::BlurStreams, 3);
    EXPECT_EQ(UiCapture::CurrentTarget(), Work(2));
    // The 80 bytes are sixteen weights followed by four floats for the direction. The work targets
    // are 32 by 18, so a horizontal pass gets 16 / 32 as the reach of sixteen texels and 1 / 32 as
    // the step of one, with the vertical parts zero.
    ASSERT_EQ(r.pixel_constants_size, 80u);
    auto c = Floats(r.pixel_constants, 80);
    const auto w = UiItems::BlurWeights(2.0f);
    EXPECT_TRUE(std::equal(w.begin(), w.end(), c.begin()));
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the commas inside them.
    EXPECT_EQ((std::vector<float>{c.begin() + 16, c.end()}),
              (std::vector<float>{16.0f / 32, 0, 1.0f / 32, 0}));
    // A target object holds its texture descriptor at 48 and its sampler at 80. The offset of 48
    // comes back in the texture checks of the other tests.
    EXPECT_EQ(r.texture, Work(1) + 48);
    EXPECT_EQ(r.sampler, Work(1) + 80);
    EXPECT_EQ(r.texture2, 0u);

    // Mixing needs a second texture, a mix and the game's switch.
    Put<std::uint8_t>(G::BlurMix, 1);
    records = Read(
        [&](std::uint64_t) { UiItems::BlurPass(Work(1), Work(2), false, Work(4), 2.0f, 0.25f); },
        0);
    r = records.at(0);
    EXPECT_EQ(r.pixel_program, 9u);
    ASSERT_EQ(r.pixel_constants_size, 96u);
    c = Floats(r.pixel_constants, 96);
    // A vertical pass moves the reach and the step to the second component and divides by the
    // height, 18. Mixing adds 16 bytes: the share of the first texture, 1 - 0.25 = 0.75, the share
    // of the second, 0.25, then 1 / 255 and 0, which makes 96 bytes in total.
    EXPECT_EQ((std::vector<float>{c.begin() + 16, c.end()}),
              (std::vector<float>{0, 16.0f / 18, 0, 1.0f / 18, 0.75f, 0.25f, 1.0f / 255, 0}));
    EXPECT_EQ(r.texture2, Work(4) + 48);
    EXPECT_EQ(r.sampler2, Work(4) + 80);
    // The same arguments with the switch off must go back to program 8, which shows that the
    // second texture and the mix are not enough by themselves.
    Put<std::uint8_t>(G::BlurMix, 0);
    records = Read(
        [&](std::uint64_t) { UiItems::BlurPass(Work(1), Work(2), false, Work(4), 2.0f, 0.25f); },
        0);
    EXPECT_EQ(records.at(0).pixel_program, 8u);
}

TEST_F(UiReadersTest, ScreenCopiesAndBlurs) {
    const std::uint32_t b = GameBlend;
    // No blur: one copy into the back target.
    auto records = Read([&](std::uint64_t) { UiItems::ScreenCopy(Work(0), 1, 0.0f); }, 0);
    ASSERT_EQ(records.size(), 1u);
    // The copy uses the game's blend word, unlike the blur passes below, which write with blend 0
    // and so replace what the target held.
    ExpectQuad(records[0], 2, 1, back, b);
    ExpectStreams(records[0], G::QuadStreams, 2);
    EXPECT_EQ(Floats(records[0].vertex_constants, 16), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(records[0].texture, Work(0) + 48);

    // A blur of a source of work target 2's size: two passes and the copy back, no extra copy.
    records = Read([&](std::uint64_t) { UiItems::ScreenCopy(Work(0), 1, 1.5f); }, 0);
    // The chain runs from the source to work target 2, on to work target 1 and then to the back
    // target, and no pass samples the target it writes. The final copy after a blur has blend 0
    // where the copy without blur had the game's word.
    ASSERT_EQ(records.size(), 3u);
    ExpectQuad(records[0], 0, 8, Work(2), 0);
    EXPECT_EQ(records[0].texture, Work(0) + 48);
    ExpectQuad(records[1], 0, 8, Work(1), 0);
    EXPECT_EQ(records[1].texture, Work(2) + 48);
    ExpectQuad(records[2], 2, 1, back, 0);
    EXPECT_EQ(records[2].texture, Work(1) + 48);
    // Of another size: copied into work target 1 first.
    records = Read([&](std::uint64_t) { UiItems::ScreenCopy(Screen(), 1, 1.5f); }, 0);
    // The source is first brought into work target 1, and that copy carries the game's blend word.
    // The first blur pass must then sample work target 1, not the source, or the copy would have
    // been for nothing.
    ASSERT_EQ(records.size(), 4u);
    ExpectQuad(records[0], 2, 1, Work(1), b);
    EXPECT_EQ(records[0].texture, Screen() + 48);
    EXPECT_EQ(records[1].texture, Work(1) + 48);

    // Mode 2 from a 1920 x 1620 source: decoded into the game's copy target first.
    const std::uint64_t movie = objects.Target(1920, 1620, 0x13'0000'0000);
    records = Read([&](std::uint64_t) { UiItems::ScreenCopy(movie, 2, 0.0f); }, 0);
    ASSERT_EQ(records.size(), 2u);
    const std::uint64_t copy = Game(G::CopyTarget1620);
    ExpectQuad(records[0], 1, 4, copy, b);
    EXPECT_EQ(Floats(records[0].pixel_constants, 16), (std::vector<float>{1920, 1620, 0, 0}));
    EXPECT_EQ(records[0].texture, movie + 48);
    ExpectQuad(records[1], 2, 1, back, b);
    EXPECT_EQ(records[1].texture, copy + 48);
    // Another size: no decode, but the copy target is still the source.
    records = Read([&](std::uint64_t) { UiItems::ScreenCopy(Work(0), 2, 0.0f); }, 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].texture, copy + 48);
}

TEST_F(UiReadersTest, TheResolve) {
    // A rising ramp gives the 36 values different contents, so a block copied from the wrong
    // offset or in the wrong order is noticed. At 4 bytes each they make the 144 bytes the second
    // draw takes.
    std::vector<float> curves(36);
    for (std::size_t i = 0; i < curves.size(); ++i) {
        curves[i] = static_cast<float>(i) / 35;
    }
    std::memcpy(game.Bytes(G::ResolveCurves), curves.data(), 144);
    const auto records = Read([](std::uint64_t) { UiItems::Resolve(); }, 0);
    // The resolve reads and writes the back target, which one draw cannot do, so the first record
    // copies it aside and the second samples that copy while it writes back with program 10. The
    // current target is the back target again at the end, ready for later draws.
    ASSERT_EQ(records.size(), 2u);
    const std::uint64_t resolve = Game(G::ResolveTarget);
    ExpectQuad(records[0], 2, 1, resolve, GameBlend);
    EXPECT_EQ(records[0].texture, back + 48);
    ExpectQuad(records[1], 2, 10, back, GameBlend);
    ExpectStreams(records[1], G::QuadStreams, 2);
    EXPECT_EQ(Floats(records[1].vertex_constants, 16), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(Floats(records[1].pixel_constants, 144), curves);
    EXPECT_EQ(records[1].texture, resolve + 48);
    EXPECT_EQ(UiCapture::CurrentTarget(), back);
}

TEST_F(UiReadersTest, TargetKinds) {
    // One item serves several readers, which give the same offsets different meanings. Offset 20
    // is the destination kind for the fill, the copy and the blur but the source kind for the
    // blend, and offset 28 is a float for the copy, the second kind for the blur and a signed mode
    // for the blend. The order of the writes below therefore matters.
    const std::uint64_t item = Item0();
    PutAt<std::uint32_t>(item + 20, 3);
    PutAt<std::uint32_t>(item + 24, 4);
    PutAt<float>(item + 28, 0.25f);
    PutAt<float>(item + 32, 0.75f);
    PutAt<float>(item + 36, 1.0f);
    PutAt<std::uint32_t>(item + 40, 1);
    // Using at(0) makes a reader that wrote nothing fail the test with an exception, where
    // operator[] would read past the end of an empty vector.
    auto r = Read(&UiItems::FillKindTarget, item).at(0);
    ExpectQuad(r, 0, 0, Work(1), 0x60010001);
    ExpectStreams(r, G::FillStreams, 1);
    EXPECT_EQ(UiCapture::CurrentTarget(), Work(1));

    // Kind 4 is the source, work target 2, and kind 3 the destination, work target 1. The two
    // floats at offsets 28 and 32 go unchanged into the pixel constants and are padded with zeros.
    r = Read(&UiItems::CopyKindTarget, item).at(0);
    ExpectQuad(r, 0, 3, Work(1), 0);
    ExpectStreams(r, G::BlurStreams, 3);
    EXPECT_EQ(Floats(r.pixel_constants, 16), (std::vector<float>{0.25f, 0.75f, 0, 0}));
    EXPECT_EQ(r.texture, Work(2) + 48);

    // From kind 4 (work target 2) into kind 3 (work target 1), horizontal, mixing kind 0.25's...
    PutAt<std::uint32_t>(item + 28, 7);
    Put<std::uint8_t>(G::BlurMix, 1);
    r = Read(&UiItems::BlurKindTarget, item).at(0);
    EXPECT_EQ(r.pixel_program, 8u) << "a second kind above 6 mixes nothing";
    // Kind 1 is work target 0, so it becomes the second texture. The mix is the 0.75 at offset 32,
    // and its complement 0.25 comes first in the constants.
    PutAt<std::uint32_t>(item + 28, 1);
    r = Read(&UiItems::BlurKindTarget, item).at(0);
    ExpectQuad(r, 0, 9, Work(1), 0);
    EXPECT_EQ(r.texture, Work(2) + 48);
    EXPECT_EQ(r.texture2, Work(0) + 48);
    auto c = Floats(r.pixel_constants, 96);
    EXPECT_EQ((std::vector<float>{c.begin() + 16, c.end()}),
              (std::vector<float>{16.0f / 32, 0, 1.0f / 32, 0, 0.25f, 0.75f, 1.0f / 255, 0}));

    // Selecting a target draws nothing; its effect is the change of the current target, which
    // later draws of the frame go to.
    EXPECT_TRUE(Read(&UiItems::SelectKindTarget, item).empty());
    EXPECT_EQ(UiCapture::CurrentTarget(), Work(1));

    // A blend of a target: into the current target, with the item's alpha.
    PutAt<std::int32_t>(item + 28, 2);
    // Offset 24 held the source kind 4 until now and is a float from here on. The draw goes to the
    // back target although work target 1 was selected above, because Read chooses the frame's
    // target again before the reader runs.
    PutAt<float>(item + 24, 0.5f);
    r = Read(&UiItems::BlendKindTarget, item).at(0);
    ExpectQuad(r, 0, 5, back, 0x61000101);
    EXPECT_EQ(Floats(r.pixel_constants, 16), (std::vector<float>{0.5f, 0, 0, 0}));
    EXPECT_EQ(r.texture, Work(1) + 48);
    PutAt<std::int32_t>(item + 28, -1);
    // The reader is called without Read here. Read would choose the back target itself, and the
    // check would then pass even if the reader did nothing.
    UiCapture::SetCurrentTarget(Work(3));
    UiItemsDetail::StartReading();
    UiItems::BlendKindTarget(item);
    EXPECT_EQ(UiCapture::CurrentTarget(), back) << "a negative mode goes back to the frame's";
}

TEST_F(UiReadersTest, QuadsAndItemTargetCopies) {
    const std::uint64_t item = Item0();
    const float quad[] = {0.5f, 0.25f, 0.125f, 1.0f};
    std::memcpy(reinterpret_cast<void*>(item + 32), quad, 16);
    auto r = Read(&UiItems::DrawItemQuad, item).at(0);
    ExpectQuad(r, 2, 2, back, 0x65000501);
    ExpectStreams(r, G::QuadStreams, 2);
    // The constants' address is the item's own, so the reader must not copy them; comparing
    // addresses proves that, while comparing values would not.
    EXPECT_EQ(r.vertex_constants, item + 32) << "in place";
    EXPECT_EQ(r.vertex_constants_size, 16u);

    // A 1920 x 1620 target goes through the game's copy target of that size.
    const std::uint64_t large = objects.Target(1920, 1620, 0x13'1000'0000);
    PutAt<std::uint64_t>(item + 24, large);
    auto records = Read(&UiItems::CopyItemTarget, item);
    ASSERT_EQ(records.size(), 2u);
    ExpectQuad(records[0], 1, 4, Game(G::CopyTarget1620), GameBlend);
    EXPECT_EQ(Floats(records[0].pixel_constants, 16), (std::vector<float>{1920, 1620, 0, 0}));
    EXPECT_EQ(records[0].texture, large + 48);
    ExpectQuad(records[1], 2, 1, back, GameBlend);
    EXPECT_EQ(records[1].texture, Game(G::CopyTarget1620) + 48);
    // Another size through the other copy target; without memory it takes the source's view.
    PutAt<std::uint64_t>(item + 24, Work(3));
    PutAt<std::uint64_t>(Game(G::OtherCopyTarget) + L::TargetMemory, 0);
    records = Read(&UiItems::CopyItemTarget, item);
    ASSERT_EQ(records.size(), 2u);
    // The fields are checked one by one because the viewport is the source's here, which
    // ExpectQuad would reject. With no memory the copy target has no usable descriptor either, so
    // the second record must have texture 0 instead of the address 48 bytes into the target.
    EXPECT_EQ(records[0].target, Game(G::OtherCopyTarget));
    EXPECT_EQ(records[0].viewport, UiCapture::TargetViewport(Work(3)));
    EXPECT_EQ(records[1].texture, 0u) << "a target without memory gives no texture";
    // 1 x 1: a plain copy into the current target.
    const std::uint64_t dot = objects.Target(1, 1, 0x13'2000'0000);
    PutAt<std::uint64_t>(item + 24, dot);
    records = Read(&UiItems::CopyItemTarget, item);
    ASSERT_EQ(records.size(), 1u);
    ExpectQuad(records[0], 2, 1, back, GameBlend);
    EXPECT_EQ(records[0].texture, dot + 48);
}

TEST_F(UiReadersTest, PaletteDraws) {
    // The photo object has a target embedded at 1408, which is why the object is made 280 bytes
    // larger than that. The count at 1140 and the descriptor at 1212 are 0x48 apart, the same
    // layout as a stream list.
    const std::uint64_t photo = objects.Make(1408 + 280);
    Put<std::uint64_t>(G::PhotoObject, photo);
    PutAt<std::uint16_t>(photo + 1140, 1);
    PutDescriptor(photo + 1212, 0xB000'0000, 44, 0x6F3AC, 4);
    MakeTarget(photo + 1408, 64, 36, 0x14'0000'0000);
    const std::uint64_t filter = objects.Make(280);
    MakeTarget(filter + 176, 88, 88, 0x14'1000'0000);
    Put<std::uint64_t>(G::PhotoFilter, filter);
    const std::uint64_t frame = objects.Target(64, 36, 0x14'2000'0000);
    Put<std::uint64_t>(G::PaletteTarget, frame);
    const std::uint64_t item = Item0();
    PutAt<std::uint32_t>(item + 32, 3);

    auto r = Read(&UiItems::DrawPalette, item).at(0);
    // The draw goes to the photo's embedded target with blend 0, yet the current target must still
    // be the back target afterwards, or the items that follow would draw into the photo.
    ExpectQuad(r, 7, 11, photo + 1408, 0);
    EXPECT_EQ(r.streams[0].address, 0xB000'0000u);
    EXPECT_EQ(r.streams[0].stride, 44u);
    EXPECT_EQ(r.streams[1].address, 0u);
    EXPECT_EQ(Floats(r.vertex_constants, 16), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(r.pixel_constants, Game(G::Palettes + 3 * G::PaletteStride)) << "in place";
    EXPECT_EQ(r.pixel_constants_size, 8192u);
    EXPECT_EQ(r.texture, Screen() + 48) << "the screen target while the switch is off";
    // The filter's target starts at 176, so its texture is at 176 + 48 = 224 and its sampler at
    // 176 + 80 = 256.
    EXPECT_EQ(r.texture2, filter + 224);
    EXPECT_EQ(r.sampler2, filter + 256);
    EXPECT_EQ(UiCapture::CurrentTarget(), back);
    Put<std::uint32_t>(G::PaletteTargetOn, 1);
    EXPECT_EQ(Read(&UiItems::DrawPalette, item).at(0).texture, frame + 48);

    // A palette index whose palette would lie past the game's image draws nothing.
    PutAt<std::uint32_t>(item + 32, 0x20000);
    // The address made from the index is checked before it goes into a record, since the constants
    // are used in place and nothing is copied that could fail earlier.
    EXPECT_TRUE(Read(&UiItems::DrawPalette, item).empty());
    EXPECT_EQ(UiItems::ReaderDrops(), 1u);
    EXPECT_TRUE(LoggedContains("draw not read, palette 0x20000"));
}

// Texture bindings by their virtual tables.
TEST_F(UiReadersTest, TexturesOfBindings) {
    const std::uint64_t object = objects.Make(0x200);
    // The word at 0x20 of an object decides whether its texture can be used: with 4 the texture is
    // at 0xB0, with 3 or 0 this rule gives none. The test flips the word to go through both
    // outcomes.
    PutAt<std::uint32_t>(object + 0x20, 4);
    // A binding is recognised by its first word, the address of its virtual table in the game's
    // image, so writing that word alone is enough to choose the rule.
    const auto binding = [&](std::uint64_t linked) {
        const std::uint64_t b = objects.Make(0x60);
        PutAt<std::uint64_t>(b, Game(linked));
        return b;
    };
    const std::uint64_t first = binding(0x1AEB3D0);
    PutAt<std::uint64_t>(first + 8, object);
    EXPECT_EQ(UiItems::TextureOf(first), object + 0xB0);
    PutAt<std::uint32_t>(object + 0x20, 3);
    EXPECT_EQ(UiItems::TextureOf(first), 0u);
    const std::uint64_t pair = binding(0x1AEB400);
    const std::uint64_t other = objects.Make(0x200);
    PutAt<std::uint32_t>(other + 0x20, 4);
    PutAt<std::uint64_t>(pair + 0x10, other);
    PutAt<std::uint64_t>(pair + 8, object);
    // The pair prefers the object at 0x10 over the one at 8. Both are usable or not by their word
    // at 0x20, so the second object has to be made unusable before the first can be seen.
    EXPECT_EQ(UiItems::TextureOf(pair), other + 0xB0);
    PutAt<std::uint32_t>(other + 0x20, 0);
    PutAt<std::uint32_t>(object + 0x20, 4);
    EXPECT_EQ(UiItems::TextureOf(pair), object + 0xB0) << "falling back to the first rule";
    const std::uint64_t pointer = binding(0x1AEB380);
    PutAt<std::uint64_t>(pointer + 0x50, 0x1234560);
    EXPECT_EQ(UiItems::TextureOf(pointer), 0x1234560u);
    const std::uint64_t fallback = binding(0x1AEB3A8);
    // Nothing was stored at offset 8 yet, which selects the game's default texture. Once an object
    // is linked there, its texture is taken from 0xA8, not from the 0xB0 of the rules above.
    EXPECT_EQ(UiItems::TextureOf(fallback), Game(G::DefaultTexture));
    PutAt<std::uint64_t>(fallback + 8, object);
    EXPECT_EQ(UiItems::TextureOf(fallback), object + 0xA8);
    EXPECT_EQ(UiItems::TextureOf(0), 0u);
    // An unknown virtual table gives no texture and one log line. The second call must add no
    // line, which is checked by finding the first and the last occurrence at the same place.
    const std::uint64_t strange = binding(0x1AEB3F0);
    EXPECT_EQ(UiItems::TextureOf(strange), 0u);
    EXPECT_EQ(UiItems::TextureOf(strange), 0u);
    const std::string line = "Orvane UI: element texture binding 0x1aeb3f0 not read";
    EXPECT_TRUE(LoggedContains(line));
    EXPECT_EQ(Logged().find(line), Logged().rfind(line));
    // A value reported under one subject is not reported again under another.
    UiItems::LogOnce("material type", 0x1AEB3F0);
    EXPECT_FALSE(LoggedContains("material type 0x1aeb3f0"));
    for (std::uint64_t v = 1; v < 70; ++v) {
        UiItems::LogOnce("material type", v);
    }
    // There is room for 64 values. The binding above took one place, so 1 to 63 fill the rest:
    // 0x3F is the last value logged and 0x40 is turned away, although the loop goes on to 69.
    EXPECT_EQ(UiItems::LoggedOnce(), 64u);
    EXPECT_TRUE(LoggedContains("material type 0x3f not read"));
    EXPECT_FALSE(LoggedContains("material type 0x40 not read"));
}

// The game-shader meshes: their shader set and technique choose the programs, their buffer
// table and the technique's inputs the streams.
class MeshReadersTest : public UiReadersTest {
protected:
    void SetUp() override {
        UiReadersTest::SetUp();
        mesh = objects.Make(256);
        table = objects.Make(0x200);
        indices = objects.Make(32);
        texture = objects.Target(128, 64, 0x15'0000'0000);
        PutAt<std::uint64_t>(mesh + L::MeshShaderSet, sets[1]);
        PutAt<std::uint64_t>(mesh + L::MeshTechnique, techniques[3]);
        PutAt<std::uint32_t>(mesh + L::MeshQuads, 5);
        PutAt<std::uint64_t>(mesh + L::MeshBufferTable, table);
        PutAt<std::uint64_t>(mesh + L::MeshIndices, indices);
        PutAt<std::uint64_t>(mesh + L::MeshTexture, texture);
        PutAt<std::uint64_t>(indices, 0xC000'0000);
        PutAt<std::uint32_t>(indices + L::IndexWide, 1);
        // The table's descriptors in slots 7 and 2; the technique reads slot 2 into stream 0
        // and slot 7 into stream 1, and an input of stream 6, which no record holds.
        PutAt<std::uint16_t>(table + L::TableCount, 2);
        PutAt<std::uint8_t>(table + L::TableSlots, 7);
        PutAt<std::uint8_t>(table + L::TableSlots + 4, 2);
        PutDescriptor(table + L::TableDescriptors, 0xD100'0000, 12, 0x5F22C, 40);
        PutDescriptor(table + L::TableDescriptors + 16, 0xD200'0000, 24, 0x6F3AC, 40);
        // The technique links the mesh's buffers to the streams: input i looks up slot
        // InputSlots[i] in the table and puts the descriptor found into the stream named by byte 3
        // of its 16-byte input entry. Slot order and stream order differ on purpose, so a reader
        // that took the descriptors in table order would fail.
        const std::uint64_t technique = techniques[3];
        const std::uint64_t inputs = objects.Make(64);
        PutAt<std::uint8_t>(technique + L::InputCount, 3);
        PutAt<std::uint64_t>(technique + L::InputList, inputs);
        const std::uint8_t slots[] = {2, 7, 2};
        std::memcpy(reinterpret_cast<void*>(technique + L::InputSlots), slots, 3);
        PutAt<std::uint8_t>(inputs + 3, 0);
        PutAt<std::uint8_t>(inputs + 16 + 3, 1);
        PutAt<std::uint8_t>(inputs + 32 + 3, 6);
        PutAt<std::uint32_t>(technique + L::TechniqueBlend, 2);
        // The prepared readers call into the game before they read the mesh. The call is replaced
        // by one that returns 0, so a test can count the calls and look at the registers.
        prepare.answer = [](GameCall&) { return std::uint64_t{0}; };
        game.GameFunction(G::PrepareMesh, &prepare);
        item = Item0();
        PutAt<std::uint64_t>(item + L::MeshItemMesh, mesh);
        // The sixteen values are all different, so a transposed or shifted matrix shows up in the
        // constants.
        for (std::uint32_t i = 0; i < 16; ++i) {
            PutAt<float>(item + L::MeshItemTransform + 4 * i, static_cast<float>(i + 1));
        }
        const float colour[] = {0.1f, 0.2f, 0.3f, 0.4f};
        std::memcpy(reinterpret_cast<void*>(item + L::MeshItemColour), colour, 16);
        const float outline[] = {0.5f, 0.6f, 0.7f, 0.8f};
        std::memcpy(reinterpret_cast<void*>(item + L::MeshItemOutline), outline, 16);
        PutAt<float>(item + L::MeshItemOutlineWidth, 2.0f);
    }
    void ExpectMeshRecord(const Item& r) {
        EXPECT_EQ(r.vertex_program, 3u) << "the second shader set";
        EXPECT_EQ(r.pixel_program, 6u) << "the fourth technique";
        EXPECT_EQ(r.target, back);
        EXPECT_EQ(r.primitive, 4u);
        // Five quads as a triangle list, two triangles each, make 5 * 6 = 30 indices.
        EXPECT_EQ(r.count, 30u) << "six indices a quad";
        EXPECT_EQ(r.indices, 0xC000'0000u);
        EXPECT_EQ(r.index_bits, 32u);
        EXPECT_EQ(r.flags, 3u);
        EXPECT_EQ(r.streams[0].address, 0xD200'0000u);
        EXPECT_EQ(r.streams[0].stride, 24u);
        EXPECT_EQ(r.streams[1].address, 0xD100'0000u);
        EXPECT_EQ(r.streams[1].word3, 0x5F22Cu);
        for (std::uint32_t k = 2; k < 6; ++k) {
            EXPECT_EQ(r.streams[k].address, 0u);
        }
        // The layout is the 16 floats of the transform, the item's colour in 16 to 19, then the
        // fixed values 1, 0, 0.5 and 0.5, so 24 floats or 96 bytes.
        std::vector<float> vc(24);
        for (std::uint32_t i = 0; i < 16; ++i) {
            vc[i] = static_cast<float>(i + 1);
        }
        const float tail[] = {0.1f, 0.2f, 0.3f, 0.4f, 1.0f, 0.0f, 0.5f, 0.5f};
        std::copy(std::begin(tail), std::end(tail), vc.begin() + 16);
        // A fatal failure here leaves this helper but not the test that called it. It stops the
        // comparison below from reading a block of the wrong size.
        ASSERT_EQ(r.vertex_constants_size, 96u);
        EXPECT_EQ(Floats(r.vertex_constants, 96), vc);
    }
    std::uint64_t mesh = 0, table = 0, indices = 0, texture = 0, item = 0;
    // This is a member because the game function registered in SetUp is given its address and is
    // called later, from the test's body.
    GameCall prepare;
};

TEST_F(MeshReadersTest, FlaggedMeshesWithTheirOutline) {
    auto records = Read(&UiItems::ReadFlaggedMesh, item);
    ASSERT_EQ(records.size(), 1u);
    const Item& r = records[0];
    ExpectMeshRecord(r);
    EXPECT_EQ(prepare.calls, 1u);
    EXPECT_EQ(prepare.registers[0], mesh);
    EXPECT_EQ(r.blend, 0x61000501u);
    EXPECT_EQ(r.texture, texture + 48);
    ASSERT_EQ(r.pixel_constants_size, 32u);
    EXPECT_EQ(Floats(r.pixel_constants, 32),
              (std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f, 0, 0, 0, 0}))
        << "no scale outside an item";

    // Run as the draw thread runs it: the scale is the draw's first float argument.
    const std::uint64_t flagged = MakeItem(0x1AEDF58);
    // The copy starts after the first 8 bytes, so the new item keeps the word that names its kind
    // and takes over the rest of the prepared item.
    std::memcpy(reinterpret_cast<void*>(flagged + 8), reinterpret_cast<const void*>(item + 8), 248);
    UiItems::Reset();
    UiItems::FloatArguments floats{};
    floats[0][0] = 1.5f;
    UiItems::RunItemWith(flagged, 0, floats);
    ASSERT_EQ(Records().size(), 1u);
    // The outline's width of 2 times the scale of 1.5 is 3, divided by the target's size of 64 by
    // 36. In the first part of the test no item is running, so the scale is 0 and both values are
    // zero.
    EXPECT_EQ(Floats(Records()[0].pixel_constants, 32),
              (std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f, 3.0f / 64, 3.0f / 36, 0, 0}));
    EXPECT_EQ(draw.Float(0), 1.5f) << "and the game's draw got it too";

    // The slot's four words follow when its byte asks for them, and the technique's program
    // gives way to the general one.
    Put<std::uint8_t>(G::SlotFlags, 1);
    for (std::uint32_t w = 0; w < 4; ++w) {
        Put<std::uint32_t>(G::SlotWords[w], 100 + w);
    }
    // The four words are added after the 32 bytes of the outline, which gives 48 bytes. They are
    // integers, which is why they are read back with Words.
    records = Read(&UiItems::ReadFlaggedMesh, item);
    ASSERT_EQ(records.at(0).pixel_constants_size, 48u);
    EXPECT_EQ(Words(records[0].pixel_constants + 32, 16),
              (std::vector<std::uint32_t>{100, 101, 102, 103}));
    EXPECT_EQ(records[0].pixel_program, 16u);
    // Bit 0 of the item's flags skips it.
    PutAt<std::uint32_t>(item + L::MeshItemFlags, 1);
    EXPECT_TRUE(Read(&UiItems::ReadFlaggedMesh, item).empty());
}

TEST_F(MeshReadersTest, PreparedTintedAndTableMeshes) {
    // A shading code of 1: a black outline of full strength, then the alpha window.
    PutAt<std::int32_t>(item + L::MeshItemShading, 1);
    PutAt<float>(item + L::MeshItemAlphaReference, 127.5f);
    auto r = Read(&UiItems::ReadPreparedMesh, item).at(0);
    ExpectMeshRecord(r);
    EXPECT_EQ(r.blend, 0x61000101u) << "the technique's blend mode";
    // The outline takes the first four floats. A reference of 127.5 gives a window centred on 1
    // that reaches 1 / 255 to either side.
    EXPECT_EQ(Floats(r.pixel_constants, 32),
              (std::vector<float>{0, 0, 0, 1, 1.0f - 1.0f / 255, 1.0f + 1.0f / 255, 0, 0}));
    // A code the game looks up.
    GameCall lookup;
    lookup.answer = [](GameCall&) { return std::uint64_t{39}; };
    game.GameFunction(G::ShadingCode, &lookup);
    // This code makes the reader ask the game for the real one. The answer of 39 gives a white
    // outline of full strength, and the call count shows that the earlier code of 1 needed no
    // lookup.
    PutAt<std::int32_t>(item + L::MeshItemShading, -65536);
    r = Read(&UiItems::ReadPreparedMesh, item).at(0);
    EXPECT_EQ(lookup.calls, 1u);
    EXPECT_EQ(Floats(r.pixel_constants, 16), (std::vector<float>{1, 1, 1, 1}));
    // Any other code takes the item's own pair.
    PutAt<std::int32_t>(item + L::MeshItemShading, 5);
    PutAt<float>(item + L::MeshItemPair, 0.25f);
    PutAt<float>(item + L::MeshItemPair + 4, 0.5f);
    r = Read(&UiItems::ReadPreparedMesh, item).at(0);
    EXPECT_EQ(Floats(r.pixel_constants, 16), (std::vector<float>{0.25f, 0.5f, 0, 0}));

    // Tinted: the mesh's own texture or the game's default one, and a blend word of the item's.
    PutAt<std::uint64_t>(mesh + L::MeshTintTexture, texture);
    PutAt<std::uint64_t>(item + L::MeshItemTint, 0x0000'0001'0500'0004ull);
    PutAt<std::uint64_t>(item + L::MeshItemTint + 8, 0x0000'0000'2200'0003ull);
    PutAt<float>(item + L::MeshItemTintScale, 32.0f);
    r = Read(&UiItems::ReadTintedMesh, item).at(0);
    ExpectMeshRecord(r);
    // The low 32 bits of the item's two 8-byte values make the word. Here c shifted left by 16
    // leaves 0x00030000, and the two masked terms are zero, so the result is 0x60000000 |
    // 0x00030000 | 0x05000004 = 0x65030004.
    const std::uint32_t b = 0x05000004, c = 0x22000003;
    EXPECT_EQ(r.blend,
              0x60000000u | c << 16 | b | ((b >> 24) & 0x9FFFFF00) | ((c >> 8) & 0x9F000000));
    EXPECT_EQ(r.texture, texture + 48);
    // The outline scale is divided by the texture's size, 128 by 64, and not by the target's as
    // for flagged meshes, so 32 becomes 0.25 and 0.5.
    EXPECT_EQ(Floats(r.pixel_constants, 32),
              (std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f, 32.0f / 128, 32.0f / 64, 0, 0}));
    PutAt<std::uint64_t>(mesh + L::MeshTintTexture, 0);
    // The default texture needs a real target behind it; without memory it would give texture 0
    // and the fallback could not be told from a failure.
    MakeTarget(Game(G::DefaultTexture), 16, 16, 0x15'1000'0000);
    EXPECT_EQ(Read(&UiItems::ReadTintedMesh, item).at(0).texture, Game(G::DefaultTexture) + 48);

    // From the game's tables, by the item's index; an index past them reads nothing.
    PutAt<std::uint32_t>(item + L::MeshItemIndex, 4);
    // The mesh, its technique and its texture come from three tables of 8-byte pointers that share
    // one index, so entry 4 has to be filled in all three.
    Put<std::uint64_t>(L::TableMeshes + 8 * 4, mesh);
    Put<std::uint64_t>(L::TableTechniques + 8 * 4, techniques[3]);
    Put<std::uint64_t>(L::TableTextures + 8 * 4, texture);
    r = Read(&UiItems::ReadTableMesh, item).at(0);
    ExpectMeshRecord(r);
    EXPECT_EQ(r.texture, texture + 48);
    PutAt<std::uint32_t>(item + L::MeshItemIndex, 15);
    EXPECT_TRUE(Read(&UiItems::ReadTableMesh, item).empty());
}

// Meshes with a material: the element's type, shader set, technique and alpha choose the
// programs; the item's constants, colours and pairs make the constants.
class MaterialReaderTest : public UiReadersTest {
protected:
    void SetUp() override {
        UiReadersTest::SetUp();
        element = objects.Make(0x80);
        // The element's constants are reached by a pointer 24 bytes into a block, and the pointer
        // to the buffer table is stored at the block's start, so the reader finds it at constants
        // - 24. The 64 bytes after it hold the sixteen floats.
        constants_block = objects.Make(24 + 64);
        constants = constants_block + 24;
        shader = objects.Make(0x300);
        table = objects.Make(0x200);
        indices = objects.Make(32);
        PutAt<std::uint32_t>(element + L::ElementType, 2);
        PutAt<std::uint64_t>(element + L::ElementShaderSet, sets[1]);
        PutAt<std::uint64_t>(element + L::ElementTechnique, techniques[0]);
        PutAt<std::uint32_t>(element + L::ElementBlend, 0x10002); // its high half: mode 1
        PutAt<std::uint64_t>(element + L::ElementShader, shader);
        PutAt<std::uint64_t>(element + L::ElementIndices, indices);
        PutAt<std::uint64_t>(indices, 0xC100'0000);
        PutAt<std::uint64_t>(constants - 24, table);
        PutAt<std::uint16_t>(table + L::TableCount, 1);
        PutAt<std::uint8_t>(table + L::TableSlots, 0);
        PutDescriptor(table + L::TableDescriptors, 0xD300'0000, 20, 0x77FAC, 8);
        const std::uint64_t inputs = objects.Make(32);
        PutAt<std::uint8_t>(shader + L::InputCount, 1);
        PutAt<std::uint64_t>(shader + L::InputList, inputs);
        // The single input sends slot 0 of the table to stream 2, so streams 0 and 1 must stay
        // empty in the record.
        PutAt<std::uint8_t>(inputs + 3, 2);
        for (std::uint32_t i = 0; i < 16; ++i) {
            PutAt<float>(constants + 4 * i, static_cast<float>(i + 1));
        }
        texture_object = objects.Target(64, 32, 0x16'0000'0000);
        binding = objects.Make(0x60);
        PutAt<std::uint64_t>(binding, Game(0x1AEB380));
        PutAt<std::uint64_t>(binding + 0x50, texture_object);
        PutAt<std::uint64_t>(element + L::ElementBindings, binding);
        item = MakeItem(0x1AEB458);
        PutAt<std::uint64_t>(item + L::MaterialElement, element);
        PutAt<std::uint64_t>(item + L::MaterialConstants, constants);
        PutAt<std::uint32_t>(item + L::MaterialFirstIndex, 12);
        PutAt<std::uint32_t>(item + L::MaterialCount, 18);
        // Twenty different values, 0.00 to 0.19, let a test tell from the number alone which of
        // the item's floats reached a constant.
        for (std::uint32_t i = 0; i < 20; ++i) {
            PutAt<float>(item + L::MaterialColours + 4 * i, 0.01f * static_cast<float>(i));
        }
        PutAt<float>(item + L::MaterialMix, 0.25f);
    }
    std::vector<float> ItemConstants() {
        std::vector<float> c(16);
        for (std::uint32_t i = 0; i < 16; ++i) {
            c[i] = static_cast<float>(i + 1);
        }
        return c;
    }
    std::uint64_t element = 0, constants_block = 0, constants = 0, shader = 0, table = 0;
    std::uint64_t indices = 0, texture_object = 0, binding = 0, item = 0;
};

TEST_F(MaterialReaderTest, ATexturedMaterial) {
    auto r = Read(&UiItems::ReadMaterialDraw, item).at(0);
    EXPECT_EQ(r.vertex_program, 3u);
    EXPECT_EQ(r.pixel_program, 5u) << "technique 0 without alpha reference";
    EXPECT_EQ(r.target, back);
    EXPECT_EQ(r.viewport, UiCapture::TargetViewport(back));
    EXPECT_EQ(r.blend, 0x65000501u);
    EXPECT_EQ(r.primitive, 4u);
    EXPECT_EQ(r.streams[2].address, 0xD300'0000u);
    EXPECT_EQ(r.streams[2].stride, 20u);
    EXPECT_EQ(r.streams[0].address, 0u);
    EXPECT_EQ(r.indices, 0xC100'0000u);
    EXPECT_EQ(r.index_bits, 16u);
    EXPECT_EQ(r.first_index, 12u);
    EXPECT_EQ(r.count, 18u);
    auto vc = ItemConstants();
    // Type 2 ignores the item's colours and texture transform: white, then the neutral transform
    // 1, 0, 0.5, 0.5 follow the sixteen constants.
    const float tail[] = {1, 1, 1, 1, 1, 0, 0.5f, 0.5f};
    vc.insert(vc.end(), std::begin(tail), std::end(tail));
    EXPECT_EQ(Floats(r.vertex_constants, 96), vc);
    EXPECT_EQ(r.palette, 0u);
    EXPECT_EQ(r.texture, texture_object + 48);
    EXPECT_EQ(r.texture2, 0u);
    // The technique's texture transform, unless its function says there is none.
    const float transform[] = {0.5f, 0.0f, 2.0f, 0.0f};
    // The transform is read from the technique when the item is read, so the change takes effect
    // at the next Read. Once the technique's function is the game's skipping one, the neutral 1,
    // 0, 0, 0 must replace these values, though they are still stored.
    std::memcpy(reinterpret_cast<void*>(techniques[0] + L::TechniqueTransform), transform, 16);
    r = Read(&UiItems::ReadMaterialDraw, item).at(0);
    EXPECT_EQ(Floats(r.pixel_constants, 16), (std::vector<float>{0.5f, 0, 2, 0}));
    PutAt<std::uint64_t>(techniques[0] + L::TechniqueFunction, Game(G::SkipTechniqueTransform));
    r = Read(&UiItems::ReadMaterialDraw, item).at(0);
    EXPECT_EQ(Floats(r.pixel_constants, 16), (std::vector<float>{1, 0, 0, 0}));

    // Type 5 takes the item's colour, types 3 and 4 its texture transform.
    PutAt<std::uint32_t>(element + L::ElementType, 5);
    r = Read(&UiItems::ReadMaterialDraw, item).at(0);
    // Type 5 puts the item's floats 0 to 3 at constants 16 to 19. Type 4 puts its floats 16 to 19
    // at constants 20 to 23, hence 0.16 and 0.19 at the two ends.
    EXPECT_EQ((Floats(r.vertex_constants, 96)[16]), 0.0f);
    EXPECT_FLOAT_EQ((Floats(r.vertex_constants, 96)[17]), 0.01f);
    PutAt<std::uint32_t>(element + L::ElementType, 4);
    r = Read(&UiItems::ReadMaterialDraw, item).at(0);
    const auto v = Floats(r.vertex_constants, 96);
    EXPECT_FLOAT_EQ(v[20], 0.16f);
    EXPECT_FLOAT_EQ(v[23], 0.19f);
}

TEST_F(MaterialReaderTest, ProgramsByShaderSetTechniqueAndAlpha) {
    // The first six fields are inputs and the last three the expected result. The shader set and
    // the skin choose the vertex program: set 1 gives 3 without a skin and 6 with one. The
    // technique, alpha reference, mode and flag choose the pixel program and with it the size of
    // its constants.
    struct Case {
        std::uint32_t set;
        std::uint32_t technique;
        float reference;
        std::uint8_t mode;
        std::uint32_t flag;
        bool skinned;
        std::uint32_t vertex;
        std::uint32_t pixel;
        std::uint32_t pixel_bytes;
    };
    // Program 16 with its 128 bytes is the general one, used where no special program fits.
    // Technique 0 with a reference of 10 gets program 13 in mode 0 but 16 in mode 1, and the
    // flag's program 15 also gives way to 16 once there is a reference.
    const Case cases[] = {
        {0, 0, 0, 0, 0, false, 4, 5, 16},   {0, 0, 0, 0, 0, true, 5, 5, 16},
        {1, 0, 10, 0, 0, true, 6, 13, 48},  {1, 0, 10, 1, 0, false, 3, 16, 128},
        {2, 1, 0, 0, 0, false, 9, 0, 0},    {2, 1, 10, 1, 0, false, 9, 12, 32},
        {1, 3, 0, 0, 0, false, 3, 6, 80},   {1, 3, 10, 0, 0, false, 3, 16, 128},
        {1, 4, 0, 0, 0, false, 3, 7, 32},   {1, 2, 0, 0, 0, false, 3, 16, 128},
        {1, 0, 0, 0, 1, false, 3, 15, 88},  {1, 0, 10, 0, 1, false, 3, 16, 128},
        {1, 9, 0, 0, 0, false, 3, 16, 128},
    };
    const std::uint64_t skin = objects.Make(16);
    PutAt<std::uint64_t>(skin + L::SkinMatrices, 0xE000'0000);
    PutAt<std::uint32_t>(skin + L::SkinCount, 3);
    for (const Case& c : cases) {
        // Each input is written for each case, zeros included, so nothing carries over from the
        // row before.
        PutAt<std::uint64_t>(element + L::ElementShaderSet, sets[c.set]);
        PutAt<std::uint64_t>(element + L::ElementTechnique, techniques[c.technique]);
        PutAt<float>(item + L::MaterialAlphaReference, c.reference);
        PutAt<std::uint8_t>(item + L::MaterialAlphaMode, c.mode);
        PutAt<std::uint32_t>(element + L::ElementFlag, c.flag);
        PutAt<std::uint64_t>(item + L::MaterialSkin, c.skinned ? skin : 0);
        const auto records = Read(&UiItems::ReadMaterialDraw, item);
        ASSERT_EQ(records.size(), 1u) << c.vertex << " " << c.pixel;
        const Item& r = records[0];
        EXPECT_EQ(r.vertex_program, c.vertex) << c.set << " " << c.technique;
        EXPECT_EQ(r.pixel_program, c.pixel) << c.set << " " << c.technique << " " << c.reference;
        EXPECT_EQ(r.pixel_constants_size, c.pixel_bytes) << c.pixel;
        EXPECT_EQ(r.palette, c.skinned ? 0xE000'0000u : 0u);
        // Three matrices of 64 bytes each make 192. Without a skin both the address and the size
        // must be zero.
        EXPECT_EQ(r.palette_size, c.skinned ? 192u : 0u);
    }
    // Program 15's constants: the item's colours, then the mix and its complement.
    PutAt<std::uint64_t>(element + L::ElementTechnique, techniques[0]);
    PutAt<float>(item + L::MaterialAlphaReference, 0.0f);
    PutAt<std::uint32_t>(element + L::ElementFlag, 1);
    // The 88 bytes are 22 floats: the item's twenty colour values, then the mix of 0.25 and 1 -
    // 0.25 = 0.75.
    const auto c = Floats(Read(&UiItems::ReadMaterialDraw, item).at(0).pixel_constants, 88);
    EXPECT_FLOAT_EQ(c[19], 0.19f);
    EXPECT_FLOAT_EQ(c[20], 0.25f);
    EXPECT_FLOAT_EQ(c[21], 0.75f);
}

TEST_F(MaterialReaderTest, DepthStyleMaterials) {
    PutAt<std::uint32_t>(element + L::ElementType, 6);
    const std::uint64_t depth = objects.Target(64, 36, 0x16'1000'0000);
    PutAt<std::uint64_t>(element + L::ElementDepthTexture, depth);
    PutAt<std::uint64_t>(element + L::ElementShaderSet, sets[5]);
    PutAt<std::uint64_t>(element + L::ElementTechnique, techniques[14]);
    Put<float>(G::FogPair, 0.125f);
    Put<float>(G::FogPair + 4, 0.5f);
    PutAt<float>(item + L::MaterialDepthPair, 3.0f);
    PutAt<float>(item + L::MaterialDepthPair + 4, 1.0f);
    auto r = Read(&UiItems::ReadMaterialDraw, item).at(0);
    EXPECT_EQ(r.vertex_program, 8u);
    EXPECT_EQ(r.pixel_program, 14u);
    EXPECT_EQ(r.texture, depth + 48);
    // The fog pair comes first. The alpha window follows, centred on a reference of 0, so it runs
    // from -1 / 255 to 1 / 255. The depth values 3 and 1 then give 0.5, which is 1 / (3 - 1), and
    // -0.5.
    EXPECT_EQ(Floats(r.pixel_constants, 24),
              (std::vector<float>{0.125f, 0.5f, -1.0f / 255, 1.0f / 255, 0.5f, -0.5f}));
    auto vc = ItemConstants();
    const float tail[] = {1, 1, 1, 1, 1, 0, 0.5f, 0.5f};
    vc.insert(vc.end(), std::begin(tail), std::end(tail));
    EXPECT_EQ(Floats(r.vertex_constants, 96), vc);
    // Alpha mode byte 1: vertex program 4 and 16 bytes of vertex constants; the alpha test
    // picks program 12.
    PutAt<std::uint8_t>(item + L::MaterialAlphaMode, 1);
    PutAt<float>(item + L::MaterialAlphaReference, 20.0f);
    r = Read(&UiItems::ReadMaterialDraw, item).at(0);
    EXPECT_EQ(r.vertex_program, 4u);
    EXPECT_EQ(r.pixel_program, 12u);
    EXPECT_EQ(r.vertex_constants_size, 16u);
    // The other shader set and technique, with the alpha mode and reference still set, show that
    // the choice in this mode depends on them: 9 and 16 in place of 4 and 12.
    PutAt<std::uint64_t>(element + L::ElementShaderSet, sets[2]);
    PutAt<std::uint64_t>(element + L::ElementTechnique, techniques[1]);
    r = Read(&UiItems::ReadMaterialDraw, item).at(0);
    EXPECT_EQ(r.vertex_program, 9u);
    EXPECT_EQ(r.pixel_program, 16u);
    // Equal depth values give {0, b}.
    PutAt<float>(item + L::MaterialDepthPair, 1.0f);
    r = Read(&UiItems::ReadMaterialDraw, item).at(0);
    EXPECT_EQ((Floats(r.pixel_constants, 24)[4]), 0.0f);
    EXPECT_EQ((Floats(r.pixel_constants, 24)[5]), 1.0f);
}

// A material of type 1 that samples a target holds its draw back until the item ran: the copy
// of the target comes first, then the draw samples the copy.
TEST_F(MaterialReaderTest, TheHeldCopy) {
    PutAt<std::uint32_t>(element + L::ElementType, 1);
    const std::uint64_t held_target = objects.Target(64, 36, 0x17'0000'0000);
    Put<std::uint64_t>(G::HeldTarget, held_target);
    UiCapture::SetCurrentTarget(Work(0));
    auto records = Read(
        [&](std::uint64_t i) {
            // The target is set inside the reader because Read chooses the back target just before
            // it. The held draw has to remember this target, as the current one is moved back to
            // the frame's before the draw is written.
            UiCapture::SetCurrentTarget(Work(0));
            UiItems::ReadMaterialDraw(i);
        },
        item);
    EXPECT_TRUE(records.empty()) << "held";
    EXPECT_EQ(UiCapture::CurrentTarget(), back);
    // The flush writes the copy before the draw, since the draw samples its result. The copy takes
    // the source's size, 64 by 32, as constants, and the draw's texture is changed from the
    // binding's target to the held one.
    UiItems::FlushHeldCopy(item);
    records = Records();
    ASSERT_EQ(records.size(), 2u);
    ExpectQuad(records[0], 1, 4, held_target, 0);
    EXPECT_EQ(Floats(records[0].pixel_constants, 16), (std::vector<float>{64, 32, 0, 0}));
    EXPECT_EQ(records[0].texture, texture_object + 48);
    EXPECT_EQ(records[1].vertex_program, 3u);
    EXPECT_EQ(records[1].target, Work(0)) << "the draw keeps its target";
    EXPECT_EQ(records[1].texture, held_target + 48);
    // A flush gives up what was held, so a second one adds nothing; otherwise the draw would be
    // blended twice.
    UiItems::FlushHeldCopy(item);
    EXPECT_EQ(Records().size(), 2u) << "once";

    // Through the kind table: both records are written while the item runs.
    UiItems::Reset();
    // No flush is called here: running the item through the kind table has to do it. The reset
    // before it clears the two records above, so the count of two comes from this run alone.
    Run(item);
    EXPECT_EQ(Records().size(), 2u);
    // A source of 1920 x 1620 is copied into the game's copy target of that size.
    PutAt<std::uint16_t>(texture_object + 20, 1920);
    PutAt<std::uint16_t>(texture_object + 22, 1620);
    records = Read(
        [&](std::uint64_t i) {
            UiItems::ReadMaterialDraw(i);
            UiItems::FlushHeldCopy(i);
        },
        item);
    EXPECT_EQ(records.at(0).target, Game(G::CopyTarget1620));
    // A target one texel wide is drawn at once.
    PutAt<std::uint16_t>(texture_object + 20, 1);
    // The record is there straight after the reader, with no flush, so neither a copy nor a hold
    // took place.
    EXPECT_EQ(Read(&UiItems::ReadMaterialDraw, item).size(), 1u);
}

TEST_F(MaterialReaderTest, MaterialsThatCannotBeRead) {
    // Types 0 and 9 lie outside the known materials. They are logged with their number but not
    // counted as drops, which is why the count further down is 1 and not 3.
    PutAt<std::uint32_t>(element + L::ElementType, 0);
    EXPECT_TRUE(Read(&UiItems::ReadMaterialDraw, item).empty());
    EXPECT_TRUE(LoggedContains("Orvane UI: element material type 0x0 not read"));
    PutAt<std::uint32_t>(element + L::ElementType, 9);
    EXPECT_TRUE(Read(&UiItems::ReadMaterialDraw, item).empty());
    EXPECT_TRUE(LoggedContains("material type 0x9 not read"));
    // An element the guest cannot read: the draw is left out and counted.
    PutAt<std::uint64_t>(item + L::MaterialElement, 0x10);
    EXPECT_TRUE(Read(&UiItems::ReadMaterialDraw, item).empty());
    EXPECT_EQ(UiItems::ReaderDrops(), 1u);
    // Without element or constants nothing is read.
    PutAt<std::uint64_t>(item + L::MaterialElement, 0);
    EXPECT_TRUE(Read(&UiItems::ReadMaterialDraw, item).empty());
    EXPECT_EQ(UiItems::ReaderDrops(), 1u);
}

} // namespace
