// The interface pass on the software driver: targets made at their first listing, the gain
// image, blend decoding and pipelines on both blend paths, and the runs of packets written by
// hand drawn into the targets: order, passes, photo mode, the picture copy, frame generation's
// HUD-less copy, the 16:9 fitting with its bars, the window picture, and damaged packets.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/fixes/marker_fit.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/interface/ui_gpu.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/textures/textures.h"

namespace UiPassFile {

namespace {

using namespace UiGpu;
using namespace Orvane;
using F = vk::BlendFactor;
using O = vk::BlendOp;

// Vertex colours as floats, then the same colours as bytes read back from an 8-bit target. Their
// channels are 0 or 1 and become exactly 0 or 255, so tests compare them with EXPECT_EQ and keep
// Near for blended or sampled values.
constexpr std::array<float, 4> Red{1, 0, 0, 1};
constexpr std::array<float, 4> Green{0, 1, 0, 1};
constexpr std::array<float, 4> Blue{0, 0, 1, 1};
constexpr std::array<int, 4> RedPixel{255, 0, 0, 255};
constexpr std::array<int, 4> GreenPixel{0, 255, 0, 255};
constexpr std::array<int, 4> BluePixel{0, 0, 255, 255};
// Opaque black is what a target holds when it is made, so it also stands for "nothing was drawn
// here".
constexpr std::array<int, 4> Black{0, 0, 0, 255};

// Counts matches by searching again one character after the last hit, so overlapping matches count
// too: "aa" is found twice in "aaa". An empty needle matches at each position and gives the text's
// size plus one.
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

TEST(UiBlend, TheGamesBlendWordsDecode) {
    // Source alpha, add, one minus source alpha, without separate alpha: the usual blend, the
    // same factors for alpha; under the world-alpha rule its alpha keeps the world's share.
    const std::uint32_t usual = 1u << 30 | 5u << 8 | 0u << 5 | 4u;
    // The word is 0x40000504: bit 30 turns blending on, bits 0 to 4 hold the source factor, bits 5
    // to 7 the combine function and bits 8 to 12 the destination factor. Bit 29 is clear, so alpha
    // takes the colour fields.
    const auto state = Ui::DecodeBlend(usual);
    EXPECT_TRUE(state.blendEnable);
    EXPECT_EQ(state.srcColorBlendFactor, F::eSrcAlpha);
    EXPECT_EQ(state.dstColorBlendFactor, F::eOneMinusSrcAlpha);
    EXPECT_EQ(state.colorBlendOp, O::eAdd);
    EXPECT_EQ(state.srcAlphaBlendFactor, F::eSrcAlpha);
    EXPECT_EQ(state.dstAlphaBlendFactor, F::eOneMinusSrcAlpha);
    EXPECT_EQ(state.colorWriteMask, vk::ColorComponentFlags{0xF});
    const auto world = Ui::WorldAlpha(state);
    EXPECT_EQ(world.srcAlphaBlendFactor, F::eZero);
    EXPECT_EQ(world.dstAlphaBlendFactor, F::eOneMinusSrcAlpha);
    EXPECT_EQ(world.alphaBlendOp, O::eAdd);
    EXPECT_EQ(world.srcColorBlendFactor, F::eSrcAlpha);

    // Blend word 0 under the rule replaces the pixel and marks it fully covered.
    const auto replace = Ui::WorldAlpha(Ui::DecodeBlend(0));
    // Blending has to be on here although word 0 has it off. Colour still replaces the pixel
    // through one and zero, but alpha must become 0 whatever the source alpha is, and only the
    // blend factors can do that.
    EXPECT_TRUE(replace.blendEnable);
    EXPECT_EQ(replace.srcColorBlendFactor, F::eOne);
    EXPECT_EQ(replace.dstColorBlendFactor, F::eZero);
    EXPECT_EQ(replace.srcAlphaBlendFactor, F::eZero);
    EXPECT_EQ(replace.dstAlphaBlendFactor, F::eZero);
    EXPECT_FALSE(Ui::DecodeBlend(0).blendEnable);

    // The interface's own words: separate alpha from the upper half.
    const auto mode1 = Ui::DecodeBlend(AlphaBlend);
    // AlphaBlend is 0x65000501. Bit 29 is set, so alpha has its own fields: bits 16 to 20 hold its
    // source factor (0, zero), bits 21 to 23 its function and bits 24 to 28 its destination factor
    // (5, one minus source alpha).
    EXPECT_EQ(mode1.srcColorBlendFactor, F::eOne);
    EXPECT_EQ(mode1.dstColorBlendFactor, F::eOneMinusSrcAlpha);
    EXPECT_EQ(mode1.srcAlphaBlendFactor, F::eZero);
    EXPECT_EQ(mode1.dstAlphaBlendFactor, F::eOneMinusSrcAlpha);
    // A destination colour source keeps the world's alpha as it is.
    const auto mode3 = Ui::WorldAlpha(Ui::DecodeBlend(0x61000508));
    // The low five bits of 0x61000508 are 8, destination colour. Such a source scales what is
    // already there instead of covering it, so the share of the world in the alpha must not
    // shrink.
    EXPECT_EQ(mode3.srcColorBlendFactor, F::eDstColor);
    EXPECT_EQ(mode3.dstAlphaBlendFactor, F::eOne);

    // Every factor code and combine function.
    const F factors[32] = {F::eZero,
                           F::eOne,
                           F::eSrcColor,
                           F::eOneMinusSrcColor,
                           F::eSrcAlpha,
                           F::eOneMinusSrcAlpha,
                           F::eDstAlpha,
                           F::eOneMinusDstAlpha,
                           F::eDstColor,
                           F::eOneMinusDstColor,
                           F::eSrcAlphaSaturate,
                           F::eZero,
                           F::eZero,
                           F::eConstantColor,
                           F::eOneMinusConstantColor,
                           F::eZero,
                           F::eZero,
                           F::eZero,
                           F::eZero,
                           F::eConstantAlpha,
                           F::eOneMinusConstantAlpha};
    // A factor field has five bits, so all 32 codes are tried, with the same code in all four
    // fields. Code 13 makes the word 0x6D0D0D0D and must give the constant colour. Codes past 20,
    // and the gaps at 11, 12 and 15 to 18, decode to zero. The two fields compared are the lowest
    // and the highest of the word.
    for (std::uint32_t code = 0; code < 32; ++code) {
        const auto decoded =
            Ui::DecodeBlend(1u << 30 | 1u << 29 | code << 24 | code << 16 | code << 8 | code);
        EXPECT_EQ(decoded.srcColorBlendFactor, code <= 20 ? factors[code] : F::eZero) << code;
        EXPECT_EQ(decoded.dstAlphaBlendFactor, code <= 20 ? factors[code] : F::eZero) << code;
    }
    const O ops[8] = {O::eAdd, O::eSubtract, O::eMin, O::eMax, O::eReverseSubtract,
                      O::eAdd, O::eAdd,      O::eAdd};
    // The function has three bits for colour and three for alpha. Code 4 makes 0x60800080, a
    // reverse subtract on both sides; codes 5 to 7 fall back to add.
    for (std::uint32_t op = 0; op < 8; ++op) {
        const auto decoded = Ui::DecodeBlend(1u << 30 | 1u << 29 | op << 21 | op << 5);
        EXPECT_EQ(decoded.colorBlendOp, ops[op]) << op;
        EXPECT_EQ(decoded.alphaBlendOp, ops[op]) << op;
    }
}

TEST(UiPrograms, UsablePairs) {
    std::uint32_t usable = 0;
    for (std::uint32_t v = 0; v < 9; ++v) {
        for (std::uint32_t f = 0; f < 16; ++f) {
            usable += Ui::Usable(v, f) ? 1 : 0;
        }
    }
    // Of 9 x 16 = 144 pairs, 110 can be drawn. This is also the number of pipelines made at start
    // when the device has dynamic blend, so a change to the usable pairs must change both tests.
    EXPECT_EQ(usable, 110u);
    EXPECT_TRUE(Ui::Usable(8, 14));
    EXPECT_FALSE(Ui::Usable(8, 0));
    EXPECT_FALSE(Ui::Usable(0, 14));
    EXPECT_FALSE(Ui::Usable(1, 1)) << "needs the coordinates vertex program 1 lacks";
    EXPECT_TRUE(Ui::Usable(1, 0));
    EXPECT_TRUE(Ui::Usable(1, 12));
    EXPECT_TRUE(Ui::Usable(1, 4)) << "the video decode reads its coordinates at location 0";
    EXPECT_TRUE(Ui::Usable(7, 11));
    // The first numbers past the nine vertex and sixteen pixel programs are refused, not looked
    // up. Runs with such numbers in a damaged packet rely on this.
    EXPECT_FALSE(Ui::Usable(9, 0));
    EXPECT_FALSE(Ui::Usable(0, 16));
}

// Helpers that write solid quads into a packet. They change the packet alone: nothing reaches a
// target until the test passes the packet to DrawFrame.
class UiPassTest : public UiTest {
protected:
    // A solid quad in clip space, drawn by vertex program 0 and pixel program 0.
    std::uint32_t SolidQuad(Packet& packet, float x0, float y0, float x1, float y1,
                            std::array<float, 4> colour, std::uint32_t flags = 0) {
        // The vertices go into the packet first because the draw record refers to them by the
        // address that Data returns. The result is the record's index, which a run takes as its
        // first draw.
        const std::uint64_t vertices = packet.Data(Quad(x0, y0, x1, y1, colour));
        UiDraw draw = ColourDraw(vertices);
        draw.flags = flags;
        return packet.Draw(draw, 4, 6);
    }
    // A run of one solid quad into the target.
    void Fill(Packet& packet, std::uint32_t target, std::array<float, 4> colour, float x0 = -1,
              float y0 = -1, float x1 = 1, float y1 = 1, std::uint32_t flags = 0) {
        // One record and one run around it. The run keeps the default blend word 0, so a later
        // Fill replaces the pixels it covers and the order of runs shows in the result.
        const std::uint32_t d = SolidQuad(packet, x0, y0, x1, y1, colour, flags);
        packet.AddRun(packet.WholeRun(target, 0, 0, d));
    }
};

TEST_F(UiPassTest, TheScreenShapeIsDecidedAtStart) {
    struct Case {
        const char* aspect;
        bool keeps;
        const char* line;
    };
    // The fit depends on the shape. 4:3 and 3:2 are narrower than 16:9 and only have their text
    // corrected, while 16:10 (1.600) and 21:9 (2.333) keep the whole drawing in a 16:9 area. The
    // change therefore lies somewhere between 1.5 and 1.6.
    const Case cases[] = {
        {"16:9", false, nullptr},
        {"4:3", false, "Orvane UI: text keeps its 16:9 shape on a 1.333 screen"},
        {"3:2", false, "Orvane UI: text keeps its 16:9 shape on a 1.500 screen"},
        {"21:9", true,
         "Orvane UI: the screen drawing keeps its 16:9 shape in the middle of a 2.333 screen"},
        {"16:10", true,
         "Orvane UI: the screen drawing keeps its 16:9 shape in the middle of a 1.600 screen"},
    };
    for (const Case& c : cases) {
        // The log grows over all restarts, so its length is noted first and only the part written
        // by this restart is searched. Otherwise the line of an earlier shape would count for a
        // later one.
        const std::size_t before = Logged().size();
        RestartUi(false, c.aspect);
        const std::string logged = Logged().substr(before);
        EXPECT_EQ(Ui::ScreenKeepsShape(), c.keeps) << c.aspect;
        if (c.line == nullptr) {
            EXPECT_EQ(logged.find("Orvane UI: text keeps"), std::string::npos) << logged;
            EXPECT_EQ(logged.find("Orvane UI: the screen drawing"), std::string::npos) << logged;
        } else {
            EXPECT_EQ(Count(logged, c.line), 1u) << c.aspect << ": " << logged;
        }
        EXPECT_NE(logged.find("Orvane UI: the device has no dynamic blend; pipelines are made on "
                              "first use"),
                  std::string::npos);
        // Without dynamic blend the blend state is part of a pipeline, and the words in use are
        // not known until runs arrive, so none can be made in advance.
        EXPECT_EQ(UiDetail::PipelinesMade(), 0u);
    }
    // With dynamic blend one pipeline serves all blend words of a program pair, so the full set of
    // usable pairs can be made at once.
    StartUi(true);
    EXPECT_TRUE(LoggedContains("Orvane UI: 110 pipelines made at start")) << Logged();
    EXPECT_EQ(UiDetail::PipelinesMade(), 110u);
}

TEST_F(UiPassTest, TargetsAreMadeAtTheirFirstListingAndKeepTheirSize) {
    StartUi(true);
    Packet first(memory());
    // Widths go 8, 9, 10, 11 and round again, so a target that got its neighbour's size would be
    // noticed.
    for (std::uint32_t i = 0; i < 40; ++i) {
        first.Target(8 + i % 4, 8);
    }
    DrawFrame(first);
    for (std::uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(Ui::ExtentOf(Ui::TargetExtent(i)), (vk::Extent2D{8 + i % 4, 8})) << i;
        EXPECT_TRUE(Ui::TargetImage(i)) << i;
    }
    EXPECT_EQ(Ui::TargetExtent(32), 0u) << "only 32 of the 40 listed";
    EXPECT_FALSE(Ui::TargetImage(32));
    // An index far outside the table gives the empty extent, the same answer as for a target that
    // was never made.
    EXPECT_EQ(Ui::TargetExtent(0xFFFFFFFF), 0u);
    // Made cleared to opaque black.
    const std::vector<std::uint8_t> cleared = ReadTarget(31);
    // Target 31 is 8 + 31 % 4 = 11 pixels wide and 8 high, with four bytes a pixel: 352 bytes.
    ASSERT_EQ(cleared.size(), 11u * 8 * 4);
    for (std::size_t i = 0; i < cleared.size(); ++i) {
        EXPECT_EQ(cleared[i], i % 4 == 3 ? 255 : 0) << i;
    }

    // Listed again at another size: the first size stays.
    Packet later(memory());
    // This is the first target of a new packet, so it means slot 0 again. Targets outlive the
    // packet that listed them, which is why the 8x8 image is still there.
    later.Target(16, 16);
    DrawFrame(later);
    EXPECT_EQ(Ui::ExtentOf(Ui::TargetExtent(0)), (vk::Extent2D{8, 8}));
}

TEST_F(UiPassTest, ATargetIsReadBackByteForByteAndSampledAtItsSlot) {
    StartUi(true);
    Packet packet(memory());
    const std::uint32_t t = packet.Target(8, 4);
    const std::uint32_t copy = packet.Target(8, 4);
    // Four columns of colours that 8 bits hold exactly.
    const std::array<std::array<float, 4>, 4> colours{{{1.0f, 0.0f, 0.0f, 1.0f},
                                                       {0.0f, 51.0f / 255, 1.0f, 1.0f},
                                                       {102.0f / 255, 1.0f, 0.0f, 1.0f},
                                                       {1.0f, 1.0f, 204.0f / 255, 1.0f}}};
    // Each quad is 0.5 wide in clip space, two of the eight pixels. They are the packet's first
    // four records, 0 to 3, and the single run below covers them by starting at 0 with a count of
    // 4.
    for (int c = 0; c < 4; ++c) {
        const float x0 = -1.0f + 0.5f * static_cast<float>(c);
        SolidQuad(packet, x0, -1, x0 + 0.5f, 1, colours[c]);
    }
    packet.AddRun(packet.WholeRun(t, 0, 0, 0, 4));
    // The second target copies the first through its slot with program 1, point sampled.
    const std::uint64_t vertices = packet.Data(Quad(-1, -1, 1, 1, Red));
    UiDraw sample = ColourDraw(vertices);
    // A target is sampled through a texture handle: the first target handle plus the target's
    // index. The run that fills it comes earlier in the packet, so its pixels are finished when
    // the copy reads them.
    sample.draw_textures[0] = UiCapture::FirstTargetHandle + t;
    sample.draw_samplers[0] = 3;
    packet.AddRun(packet.WholeRun(copy, 0, 1, packet.Draw(sample, 4, 6)));
    DrawFrame(packet);
    const std::vector<std::uint8_t> pixels = ReadTarget(t);
    ASSERT_EQ(pixels.size(), 8u * 4 * 4);
    const std::uint8_t expected[4][4] = {
        {255, 0, 0, 255}, {0, 51, 255, 255}, {102, 255, 0, 255}, {255, 255, 204, 255}};
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            for (std::uint32_t c = 0; c < 4; ++c) {
                // Two pixels share a column, so x / 2 picks the colour: x = 5 belongs to column 2,
                // {102, 255, 0, 255}.
                EXPECT_EQ(pixels[(y * 8 + x) * 4 + c], expected[x / 2][c]) << x << "," << y;
            }
        }
    }
    // Copied whole (upside down, which columns do not show).
    EXPECT_EQ(ReadTarget(copy), pixels);
}

TEST_F(UiPassTest, ATargetTheDeviceCannotMakeIsNamedAtMost64Times) {
    StartUi(true);
    // Both targets fail in each of the 70 frames, 140 failures in all. A failed target is tried
    // again when it is listed again, so without a limit the log would grow with every frame.
    for (int frame = 0; frame < 70; ++frame) {
        Packet packet(memory(), 4, 4, 1024);
        packet.Target(0, 16);
        packet.Target(100000, 16);
        DrawFrame(packet);
    }
    // One kind of message, whichever target it names.
    EXPECT_EQ(Count(Logged(), "Orvane UI: no image for target "), 64u);
    // The "0x16" is a size, width 0 by height 16, not a hexadecimal number. The two targets take
    // turns, so the shared limit of 64 is used up after 32 frames with 32 lines for each.
    EXPECT_EQ(Count(Logged(), "Orvane UI: no image for target 0, 0x16"), 32u);
    EXPECT_EQ(Count(Logged(), "Orvane UI: no image for target 1, 100000x16"), 32u);
    EXPECT_EQ(Ui::TargetExtent(0), 0u);
}

TEST_F(UiPassTest, TheGainImageIsOnlyForTheWorldShownWithHdr) {
    StartUi(true);
    Packet packet(memory());
    packet.Target(8, 8);
    packet.Target(8, 8);
    // Plays one frame's start for a choice of world and display target and returns the extent
    // GainImage gave together with the in-use flag. The flag is read before the commands end, and
    // EndPass closes the pass that GainImage may have begun.
    const auto gain = [&](std::uint32_t world, std::uint32_t display, bool want) {
        packet.Set(H::World, world);
        packet.Set(H::Display, display);
        Ui::Extent extent = 0;
        bool in_use = false;
        RunCommands([&](vk::CommandBuffer cmd) {
            Ui::Prepare(cmd, packet.Header(), packet.Bytes(), 1);
            extent = Ui::GainImage(cmd, packet.Header(), want);
            in_use = Ui::GainInUse();
            Ui::EndPass(cmd);
        });
        return std::pair{extent, in_use};
    };
    // Only targets 0 and 1 are listed, so 2 names no image and the extent is empty.
    EXPECT_EQ(gain(2, 2, true), (std::pair{Ui::Extent{0}, false})) << "no world target";
    EXPECT_EQ(gain(1, 0, true), (std::pair{Ui::MakeExtent({8, 8}), false}))
        << "the world is not shown";
    // The extent is still that of the world target when no gain image is wanted: the world can be
    // drawn, just without a gain. The flag and the extent must therefore be read separately.
    EXPECT_EQ(gain(0, 0, false), (std::pair{Ui::MakeExtent({8, 8}), false})) << "no HDR";
    EXPECT_EQ(gain(0, 0, true), (std::pair{Ui::MakeExtent({8, 8}), true}));
    // Prepare forgets it for the next frame.
    RunCommands(
        [&](vk::CommandBuffer cmd) { Ui::Prepare(cmd, packet.Header(), packet.Bytes(), 2); });
    EXPECT_FALSE(Ui::GainInUse());
}

TEST_F(UiPassTest, WithoutDynamicBlendPipelinesAreMadeOnFirstUse) {
    StartUi(false);
    Packet packet(memory());
    const std::uint32_t t = packet.Target(16, 16);
    packet.Set(H::Display, t);
    // Blend word 0 and AlphaBlend with the same two programs need two baked pipelines. Both
    // packets list one target of the same size, so t means the same image in both.
    Fill(packet, t, Red);
    Packet blended(memory());
    blended.Target(16, 16);
    const std::uint32_t d = SolidQuad(blended, -1, -1, 1, 1, {0, 0, 1, 0.5f});
    blended.AddRun(blended.WholeRun(t, 0, 0, d, 1, AlphaBlend));
    const std::uint32_t made = UiDetail::PipelinesMade();
    DrawFrame(packet);
    DrawFrame(blended);
    DrawFrame(packet);
    // Three frames were drawn, but the third repeats the first one's programs and blend word and
    // finds its pipeline already made.
    EXPECT_EQ(UiDetail::PipelinesMade(), made + 2);
    EXPECT_EQ(Count(Logged(), "Orvane UI: pipeline of programs 0 0, blend 0x0: made"), 1u)
        << Logged();
    EXPECT_EQ(Count(Logged(), "Orvane UI: pipeline of programs 0 0, blend 0x65000501: made"), 1u);
    // Over red, half of blue: premultiplied (0, 0, 0.5) plus half the red.
    EXPECT_TRUE(Near(At(ReadTarget(t), 16, 8, 8), {255, 0, 0, 255}));
    DrawFrame(blended);
    // Red is 255 x (1 - 0.5), about 128. Alpha ends at 128 as well: its source factor is zero and
    // its destination factor is one minus 0.5, so half of the former 255 stays. The tolerance
    // covers rounding on the two blend paths.
    EXPECT_TRUE(Near(At(ReadTarget(t), 16, 8, 8), {128, 0, 128, 128}, 3))
        << Show(At(ReadTarget(t), 16, 8, 8));
}

// The run drawing on both blend paths.
class UiRunsTest : public UiPassTest, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter says whether the device has dynamic blend. Each test of this fixture runs once
    // either way with the same expected pixels, and calls this before it builds a packet.
    void StartRuns(const std::string& aspect = "16:9") {
        StartUi(GetParam(), aspect);
    }
};

TEST_P(UiRunsTest, RunsDrawInOrderAndSharePassesPerTarget) {
    StartRuns();
    Packet packet(memory());
    const std::uint32_t a = packet.Target(32, 16);
    const std::uint32_t b = packet.Target(32, 16);
    Fill(packet, a, Red);
    Fill(packet, a, Green, -1, -1, 0, 1);
    Fill(packet, b, Blue);
    Fill(packet, a, Blue, 0.5f, -1, 1, 1);
    // The counter runs on through all frames, so the test looks at the difference.
    const std::uint64_t before = UiDetail::PassesBegun();
    DrawFrame(packet);
    // The first two runs go into the same target and share a pass; the run into b ends it. The
    // second pass into a has to keep what the first one drew, which the green and red pixels below
    // confirm.
    EXPECT_EQ(UiDetail::PassesBegun() - before, 3u) << "a, b, a";
    const auto pixels = ReadTarget(a);
    EXPECT_EQ(At(pixels, 32, 4, 8), GreenPixel);
    EXPECT_EQ(At(pixels, 32, 20, 8), RedPixel);
    EXPECT_EQ(At(pixels, 32, 28, 8), BluePixel);
    EXPECT_EQ(At(ReadTarget(b), 32, 4, 8), BluePixel);
}

TEST_P(UiRunsTest, HiddenPhotoInterfaceSkipsUnmarkedRunsIntoTheDisplay) {
    StartRuns();
    Packet packet(memory());
    const std::uint32_t display = packet.Target(16, 16);
    const std::uint32_t other = packet.Target(16, 16);
    packet.Set(H::Display, display);
    // Hiding applies to the display target alone. The other target gets an unmarked run as well
    // and must still receive it, as other drawing may use its image.
    packet.Set(H::PhotoHidden, 1);
    Fill(packet, display, Red);
    Fill(packet, other, Red);
    const std::uint32_t d = SolidQuad(packet, -1, -1, 0, 1, Green);
    UiCapture::Run marked = packet.WholeRun(display, 0, 0, d);
    // The marked run covers the left half only, so one picture shows both outcomes: green where
    // the mark let it through and the target's first black where the unmarked red was skipped.
    marked.photo_mark = 1;
    packet.AddRun(marked);
    DrawFrame(packet);
    const auto shown = ReadTarget(display);
    EXPECT_EQ(At(shown, 16, 12, 8), Black) << "the unmarked run is hidden";
    EXPECT_EQ(At(shown, 16, 4, 8), GreenPixel) << "the gesture window's run is drawn";
    EXPECT_EQ(At(ReadTarget(other), 16, 12, 8), RedPixel);
}

TEST_P(UiRunsTest, ThePictureIsCopiedJustBeforeThePhotoFilterRun) {
    StartRuns();
    Packet packet(memory());
    const std::uint32_t display = packet.Target(16, 8);
    packet.Set(H::Display, display);
    Fill(packet, display, Red);
    Fill(packet, display, Green, -1, -1, 0, 1);
    // The photo filter's run (the third): it draws the copy mirrored, left and right swapped.
    const std::uint64_t vertices = packet.Data(Quad(-1, -1, 1, 1, Red, 1, 0, 0, 1));
    UiDraw mirrored = ColourDraw(vertices);
    // The filter reads the picture it is drawing over. An image cannot normally be sampled while
    // it is being drawn into, so the handle names a copy taken before this run.
    mirrored.draw_textures[0] = UiCapture::PictureCopyHandle;
    mirrored.draw_samplers[0] = 3;
    packet.AddRun(packet.WholeRun(display, 0, 1, packet.Draw(mirrored, 4, 6)));
    // The filter run is counted from one: 3 is the third run and 0 means there is none. The copy
    // then holds the two fills before it, green on the left and red on the right.
    packet.Set(H::FilterRuns, 3);
    DrawFrame(packet);
    EXPECT_EQ(UiDetail::PictureCopyExtent(), (vk::Extent2D{16, 8}));
    const auto pixels = ReadTarget(display);
    // Mirrored over 16 columns, column 2 shows what was at 13 (red) and column 13 what was at 2
    // (green). A copy taken too early or too late would not give this pair.
    EXPECT_EQ(At(pixels, 16, 2, 4), RedPixel);
    EXPECT_EQ(At(pixels, 16, 13, 4), GreenPixel);

    // Runs through the photo filter of 0: no copy is made. A target of another size than the
    // copy skips the filter run.
    UiDetail::ForgetImages();
    // The images were dropped above, so an extent found after this frame could not be left over
    // from the mirrored one.
    Packet none(memory());
    none.Target(16, 8);
    Fill(none, 0, Red);
    DrawFrame(none);
    EXPECT_EQ(UiDetail::PictureCopyExtent(), (vk::Extent2D{}));
    Packet other(memory());
    other.Target(16, 8);
    other.Target(8, 8);
    Fill(other, 0, Blue);
    Fill(other, 1, Blue);
    // This frame makes a copy of 16x8 again, which the next packet needs in order to have one of
    // the wrong size.
    other.Set(H::FilterRuns, 1);
    DrawFrame(other);
    Packet smaller(memory());
    smaller.Target(16, 8);
    smaller.Target(8, 8);
    Fill(smaller, 1, Red);
    Fill(smaller, 1, Green);
    // The second run is now the filter run, but it goes into the 8x8 target while the copy is
    // 16x8. It is skipped alone: the red run before it is still drawn and stays visible.
    smaller.Set(H::FilterRuns, 2);
    DrawFrame(smaller);
    EXPECT_EQ(At(ReadTarget(1), 8, 4, 4), RedPixel) << "the filter run is not drawn";
}

TEST_P(UiRunsTest, TheHudlessCopyGetsTheScenesRunsOnly) {
    StartRuns();
    Packet packet(memory());
    const std::uint32_t display = packet.Target(16, 8);
    const std::uint32_t menu = packet.Target(16, 8);
    packet.Set(H::Display, display);
    Fill(packet, display, Red, -1, -1, 0, 1);
    const std::uint32_t hud = SolidQuad(packet, 0, -1, 1, 1, Green);
    UiCapture::Run hud_run = packet.WholeRun(display, 0, 0, hud);
    // The mark is on the run, not on its draw record. It separates what belongs to the scene from
    // what must not get into the copy.
    hud_run.hud = 1;
    packet.AddRun(hud_run);
    Fill(packet, menu, Blue);
    // The viewport is flipped: clip y 0 to 1 is the upper half.
    Fill(packet, display, Blue, -1, 0, 1, 1);
    Orvane::Image hudless = Picture({16, 8}, vk::Format::eR8G8B8A8Unorm);
    const auto& header = packet.Header();
    // The result is the number of runs before the first HUD run into the display, the point at
    // which the picture and the copy start to differ.
    EXPECT_EQ(Ui::DrawCount(header, packet.Bytes()), 1u) << "the HUD run is the second";
    DrawFrame(packet, &hudless);
    const auto picture = ReadTarget(display);
    const auto copy = ReadImage(hudless, 4);
    EXPECT_EQ(At(picture, 16, 2, 6), RedPixel);
    EXPECT_EQ(At(picture, 16, 12, 6), GreenPixel);
    EXPECT_EQ(At(picture, 16, 12, 1), BluePixel);
    EXPECT_EQ(At(copy, 16, 2, 6), RedPixel);
    // The HUD run was the only one to touch this pixel, so the copy shows nothing at all there,
    // not even the opaque black of a new target.
    EXPECT_EQ(At(copy, 16, 12, 6), (std::array<int, 4>{0, 0, 0, 0})) << "no HUD in the copy";
    // The last run comes after the HUD and still reaches the copy. Leaving out the HUD therefore
    // means skipping its runs, not stopping at the first one.
    EXPECT_EQ(At(copy, 16, 12, 1), BluePixel);
    // Without a HUD run into the display the first call draws everything.
    Packet plain(memory());
    plain.Target(16, 8);
    Fill(plain, 0, Red);
    // This HUD run goes into target 1, not into the display, so it does not split the frame and
    // both runs are counted.
    UiCapture::Run other_hud = plain.WholeRun(1, 0, 0, 0);
    other_hud.hud = 1;
    plain.AddRun(other_hud);
    EXPECT_EQ(Ui::DrawCount(plain.Header(), plain.Bytes()), 2u);
}

TEST_P(UiRunsTest, TheWidePictureKeepsTheLayoutIn16By9WithBars) {
    StartRuns("21:9");
    // The fitting code keeps its last request and a count of calls across tests, so the count
    // before the frame is needed to see what this frame added.
    const MarkerFitDetail::Asked before = MarkerFitDetail::LastAsked();
    Packet packet(memory());
    const std::uint32_t display = packet.Target(2520, 1080);
    const std::uint32_t square = packet.Target(512, 512);
    packet.Set(H::Display, display);
    // A background over the whole width, then one whose draw asks for bars.
    Fill(packet, display, Green);
    Fill(packet, display, Red, -1, -1, 1, 1, UiCapture::FlagVideoCopy);
    Fill(packet, square, Red, -1, -1, 1, 1, UiCapture::FlagVideoCopy);
    DrawFrame(packet);
    const MarkerFitDetail::Asked asked = MarkerFitDetail::LastAsked();
    EXPECT_EQ(asked.calls, before.calls + 1);
    // The width is scaled by (16/9) / (21/9) = 16/21 = 0.7619048 and the height stays. Of 2520
    // columns 1920 remain, leaving a bar of 300 on either side: the layout covers columns 300 to
    // 2219.
    EXPECT_NEAR(asked.x, 0.7619048f, 1e-6f);
    EXPECT_EQ(asked.y, 1.0f);
    const auto pixels = ReadTarget(display);
    // The checks sit on both sides of each edge, at the top, middle and bottom row. The bars are
    // black and not green, so nothing of the first background shows through beside the second.
    for (const std::uint32_t y : {0u, 540u, 1079u}) {
        EXPECT_EQ(At(pixels, 2520, 0, y), Black) << y;
        EXPECT_EQ(At(pixels, 2520, 299, y), Black) << y;
        EXPECT_EQ(At(pixels, 2520, 300, y), RedPixel) << y;
        EXPECT_EQ(At(pixels, 2520, 2219, y), RedPixel) << y;
        EXPECT_EQ(At(pixels, 2520, 2220, y), Black) << y;
        EXPECT_EQ(At(pixels, 2520, 2519, y), Black) << y;
    }
    // A target of another shape than the picture is not fitted.
    const auto square_pixels = ReadTarget(square);
    EXPECT_EQ(At(square_pixels, 512, 0, 256), RedPixel);
    EXPECT_EQ(At(square_pixels, 512, 511, 256), RedPixel);
}

TEST_P(UiRunsTest, OnAFourByThreePictureTextKeepsItsShape) {
    StartRuns("4:3");
    const MarkerFitDetail::Asked before = MarkerFitDetail::LastAsked();
    Packet packet(memory());
    const std::uint32_t display = packet.Target(144, 108);
    packet.Set(H::Display, display);
    // The background fills the target, so green marks all places that the later elements do not
    // reach.
    Fill(packet, display, Green);
    // An element that keeps its shape about its centre: three quarters as tall.
    Fill(packet, display, Red, -0.5f, -0.5f, 0.5f, 0.5f, 1);
    Fill(packet, display, Blue, -1, 0.9f, 1, 1, UiCapture::FlagVideoCopy);
    DrawFrame(packet);
    // On this shape single elements are corrected and the screen drawing is not, so no new fit is
    // requested.
    EXPECT_EQ(MarkerFitDetail::LastAsked().calls, before.calls) << "the screen is not kept";
    const auto pixels = ReadTarget(display);
    // Rows (1 - 0.375) / 2 x 108 = 33.75 to 74.25; columns 36 to 108 as drawn.
    EXPECT_EQ(At(pixels, 144, 72, 30), GreenPixel);
    // Without the correction the quad would cover rows 27 to 81, and rows 30 and 77 would be red.
    // The factor is (4/3) / (16/9) = 0.75, which turns the half height 0.5 into 0.375.
    EXPECT_EQ(At(pixels, 144, 72, 35), RedPixel);
    EXPECT_EQ(At(pixels, 144, 72, 73), RedPixel);
    EXPECT_EQ(At(pixels, 144, 72, 77), GreenPixel);
    EXPECT_EQ(At(pixels, 144, 37, 50), RedPixel);
    EXPECT_EQ(At(pixels, 144, 34, 50), GreenPixel);
    // No bars: the fit is whole.
    EXPECT_EQ(At(pixels, 144, 0, 50), GreenPixel);
    // The blue strip lies between clip y 0.9 and 1, the top 5.4 rows, and its draw carries the
    // flag that brings bars on a wide screen. Here it reaches column 0, and green below it is left
    // alone.
    EXPECT_EQ(At(pixels, 144, 0, 2), BluePixel);
}

TEST_P(UiRunsTest, RunsPastTheDrawRecordsAreLeftOut) {
    StartRuns();
    Packet packet(memory(), 4, 8);
    const std::uint32_t t = packet.Target(16, 16);
    packet.Set(H::Display, t);
    Fill(packet, t, Green);
    // A second record that the header does not count: a run reaching it is not drawn.
    const std::uint32_t d = SolidQuad(packet, -1, -1, 1, 1, Red);
    // The green quad is record 0, so d is 1 and the header now counts a single record although two
    // were written. Any red pixel would come from a record outside that count.
    packet.Set(H::Draws, d);
    packet.AddRun(packet.WholeRun(t, 0, 0, 0, 2));
    // One starting past the room's last record, reaching into the next list.
    packet.AddRun(packet.WholeRun(t, 0, 0, 3, 2));
    // First record plus count wraps round to 1 in 32 bits, which looks like a range inside the one
    // counted record. The run has to be left out all the same.
    packet.AddRun(packet.WholeRun(t, 0, 0, 0xFFFFFFFF, 2));
    DrawFrame(packet);
    EXPECT_EQ(At(ReadTarget(t), 16, 8, 8), GreenPixel);
}

TEST_P(UiRunsTest, DamagedPacketsDrawWhatIsSoundAndNothingElse) {
    StartRuns();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        Packet packet(memory(), 8, 16);
        const std::uint32_t t = packet.Target(16, 16);
        packet.Set(H::Display, t);
        Fill(packet, t, Green);
        const std::uint32_t d = SolidQuad(packet, -1, -1, 1, 1, Red);
        // A sound run that serves as the pattern. The helper below changes a copy of it, so in the
        // cases that follow the changed fields are the reason a run is refused.
        const UiCapture::Run good = packet.WholeRun(t, 0, 0, d);
        const auto add = [&](auto change) {
            UiCapture::Run run = good;
            change(run);
            packet.AddRun(run);
        };
        add([](UiCapture::Run& r) { r.target = 32; });
        add([](UiCapture::Run& r) { r.target = 0xFFFFFFFF; });
        add([](UiCapture::Run& r) { r.target = 5; }); // listed nowhere
        // Vertex program 9 and pixel program 16 are the first numbers past the tables. The pair 1,
        // 1 and vertex program 8 with pixel program 0 exist one by one but cannot be combined.
        add([](UiCapture::Run& r) { r.vertex_program = 9; });
        add([](UiCapture::Run& r) { r.pixel_program = 16; });
        add([](UiCapture::Run& r) {
            r.vertex_program = 1;
            r.pixel_program = 1;
        });
        add([](UiCapture::Run& r) { r.vertex_program = 8; });
        // Comparisons with NaN are false, so a check that only looks for a width of zero or less
        // would let this one through.
        add([&](UiCapture::Run& r) { r.width = nan; });
        add([](UiCapture::Run& r) { r.width = 0; });
        add([](UiCapture::Run& r) { r.height = 0; });
        add([](UiCapture::Run& r) { r.x = 1e30f; });
        add([](UiCapture::Run& r) { r.draw_count = 0; });
        // Blend words with every bit set: factors past the table read as zero.
        add([](UiCapture::Run& r) {
            r.blend = 0xFFFFFFFF;
            r.first_draw = 0;
        });
        // The header counts more runs, targets and records than the room holds.
        packet.Set(H::Runs, 0xFFFFFFF0);
        packet.Set(H::Targets, 40);
        packet.Set(H::Draws, 0xFFFFFFFF);
        packet.Set(H::FilterRuns, 0xFFFFFFFF);
        DrawFrame(packet);
        // Only the last run was sound: its blend multiplies both sides by zero.
        EXPECT_EQ(At(ReadTarget(t), 16, 8, 8), (std::array<int, 4>{0, 0, 0, 0}));
    }
    // A texture handle past the texture set, and records without constants or streams.
    {
        Packet packet(memory());
        const std::uint32_t t = packet.Target(16, 16);
        UiDraw draw{};
        // Both handles are as large as 32 bits allow. No pixel is checked for this packet; the
        // frame has to finish and leave the device able to draw the next one.
        draw.draw_textures[0] = 0xFFFFFFFF;
        draw.draw_samplers[0] = 0xFFFFFFFF;
        packet.AddRun(packet.WholeRun(t, 0, 1, packet.Draw(draw, 4, 6)));
        // An empty record has zero for its constants and its streams. The pairs 3, 5 and 8, 14 go
        // through other programs than the quad above.
        packet.AddRun(packet.WholeRun(t, 3, 5, packet.Draw(UiDraw{}, 4, 6)));
        packet.AddRun(packet.WholeRun(t, 8, 14, packet.Draw(UiDraw{}, 4, 24)));
        DrawFrame(packet);
    }
    // The next sound frame draws as it should.
    Packet packet(memory());
    const std::uint32_t t = packet.Target(16, 16);
    Fill(packet, t, Blue);
    DrawFrame(packet);
    // Target 0 was last used by the damaged frames. Blue here shows that neither its image nor the
    // renderer's state was left unusable.
    EXPECT_EQ(At(ReadTarget(t), 16, 8, 8), BluePixel);
}

// The suffix names the path, so a failure that ends in Baked but not in Dynamic points at the
// blend state built into the pipelines.
INSTANTIATE_TEST_SUITE_P(BlendPaths, UiRunsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dynamic" : "Baked"; });

class UiWindowTest : public UiPassTest {};

TEST_F(UiWindowTest, TheDisplayTargetIsShownFittedAndCentred) {
    StartUi(true);
    Packet packet(memory());
    const std::uint32_t display = packet.Target(1920, 1080);
    packet.Set(H::Display, display);
    Fill(packet, display, Red);
    DrawFrame(packet);
    struct Case {
        vk::Extent2D window;
        std::array<std::uint32_t, 4> shown; // x, y, w, h
    };
    // 2560x1080 is too wide: the picture keeps 1920x1080 and starts at (2560 - 1920) / 2 = 320.
    // 1280x1024 is too tall: the picture is 1280 x 9 / 16 = 720 high and starts at (1024 - 720) /
    // 2 = 152.
    const Case cases[] = {
        {{2560, 1080}, {320, 0, 1920, 1080}},
        {{1280, 1024}, {0, 152, 1280, 720}},
    };
    for (const Case& c : cases) {
        Orvane::Image window = Picture(c.window, vk::Format::eR8G8B8A8Unorm);
        // The window is cleared to opaque black first, so the area around the picture has a known
        // colour.
        Render(window, {0, 0, 0, 1}, [&](vk::CommandBuffer cmd) {
            Ui::ShowTarget(cmd, packet.Header(), c.window, false);
        });
        const auto pixels = ReadImage(window, 4);
        const auto [x, y, w, h] = c.shown;
        const std::uint32_t mid_x = x + w / 2;
        const std::uint32_t mid_y = y + h / 2;
        EXPECT_EQ(At(pixels, c.window.width, x, mid_y), RedPixel) << c.window.width;
        EXPECT_EQ(At(pixels, c.window.width, x + w - 1, mid_y), RedPixel) << c.window.width;
        EXPECT_EQ(At(pixels, c.window.width, mid_x, y), RedPixel) << c.window.width;
        EXPECT_EQ(At(pixels, c.window.width, mid_x, y + h - 1), RedPixel) << c.window.width;
        // The pixels just outside are checked only where there is a border. With x = 0 the
        // unsigned x - 1 would wrap round to a huge column.
        if (x > 0) {
            EXPECT_EQ(At(pixels, c.window.width, x - 1, mid_y), Black);
            EXPECT_EQ(At(pixels, c.window.width, x + w, mid_y), Black);
        }
        if (y > 0) {
            EXPECT_EQ(At(pixels, c.window.width, mid_x, y - 1), Black);
            EXPECT_EQ(At(pixels, c.window.width, mid_x, y + h), Black);
        }
    }

    // A generated frame shows frame generation's picture; a window of width 0 draws nothing.
    Texture(Ui::GeneratedPictureSlot, 2, 2, std::vector<std::uint8_t>(16, 0x80));
    Orvane::Image window = Picture({64, 36}, vk::Format::eR8G8B8A8Unorm);
    Render(window, {0, 0, 1, 1}, [&](vk::CommandBuffer cmd) {
        Ui::ShowTarget(cmd, packet.Header(), {64, 36}, true);
        // This call comes second on purpose: if a width of 0 drew anything, the red display target
        // would cover the grey of the generated picture.
        Ui::ShowTarget(cmd, packet.Header(), {0, 36}, false);
    });
    EXPECT_TRUE(Near(At(ReadImage(window, 4), 64, 32, 18), {128, 128, 128, 255}));
    // The clear colour is now blue, which is in neither picture, so blue afterwards means that
    // neither the zero width nor the zero height drew.
    Render(window, {0, 0, 1, 1}, [&](vk::CommandBuffer cmd) {
        Ui::ShowTarget(cmd, packet.Header(), {0, 36}, false);
        Ui::ShowTarget(cmd, packet.Header(), {64, 0}, false);
    });
    EXPECT_EQ(At(ReadImage(window, 4), 64, 32, 18), BluePixel);
    // Without a display target nothing is shown either.
    packet.Set(H::Display, 7);
    Render(window, {0, 0, 1, 1}, [&](vk::CommandBuffer cmd) {
        Ui::ShowTarget(cmd, packet.Header(), {64, 36}, false);
    });
    EXPECT_EQ(At(ReadImage(window, 4), 64, 32, 18), BluePixel);
}

// The sRGB curve from stored value to linear light: a straight piece up to 0.04045 and a power
// above it. 0.5 becomes about 0.214.
float Linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The expected HDR signal, computed apart from the shader: linear Rec. 709 colour to Rec. 2020
// primaries, then the PQ curve. "white" is the brightness of 1.0 as a share of 10000 nits, so with
// 0.02 pure white comes out at about 0.58.
std::array<float, 3> Pq(std::array<float, 3> linear, float white) {
    const float m[3][3] = {{0.627404f, 0.329282f, 0.043314f},
                           {0.069097f, 0.919540f, 0.011361f},
                           {0.016392f, 0.088013f, 0.895595f}};
    std::array<float, 3> out{};
    for (int i = 0; i < 3; ++i) {
        float y = 0;
        for (int j = 0; j < 3; ++j) {
            y += m[i][j] * linear[j];
        }
        // The clamp comes before the power because a negative base would give NaN, and PQ is not
        // defined above 10000 nits.
        y = std::clamp(y * white, 0.0f, 1.0f);
        const float p = std::pow(y, 0.1593017578125f);
        out[i] = std::pow((0.8359375f + 18.8515625f * p) / (1.0f + 18.6875f * p), 78.84375f);
    }
    return out;
}

// Turns the bits of a finite 16-bit float into a float. With exponent 0 the mantissa counts in
// steps of 2^-24 and has no hidden bit; otherwise the hidden bit 0x400 is added. 0x3C00 has
// exponent 15 and gives 1024 x 2^-10 = 1.
float Half(std::uint16_t bits) {
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    const float value = exponent == 0
                            ? std::ldexp(static_cast<float>(mantissa), -24)
                            : std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
    return (bits & 0x8000) != 0 ? -value : value;
}

TEST_F(UiWindowTest, AnHdrWindowBrightensTheWorldByItsGain) {
    StartUi(true);
    const float white = 200.0f / 10000.0f;
    // The window pass is built for one output format and one white level, so it must be rebuilt
    // before anything is drawn into a floating-point window.
    ASSERT_TRUE(Ui::Build(vk::Format::eR16G16B16A16Sfloat, white));
    Packet packet(memory());
    const std::uint32_t t = packet.Target(4, 4);
    packet.Set(H::Display, t);
    // The world target has to be the display target, and HDR has to be wanted, or no gain image
    // would be in use.
    packet.Set(H::World, t);
    // The picture with its alpha as the share of the world still shown, and the world's colour
    // and gain in the gain image.
    const std::array<float, 4> picture{0.6f, 0.4f, 0.2f, 0.5f};
    const std::array<float, 4> world{0.5f, 0.25f, 0.125f, 3.0f};
    Orvane::Image window = Picture({4, 4}, vk::Format::eR16G16B16A16Sfloat);
    RunCommands([&](vk::CommandBuffer cmd) {
        Ui::Prepare(cmd, packet.Header(), packet.Bytes(), 1);
        // A clear of attachments is valid only inside a render pass, which this call begins with
        // the target as attachment 0 and the gain image as attachment 1. If it fails, the lambda
        // ends before the clears.
        ASSERT_NE(Ui::GainImage(cmd, packet.Header(), true), 0u);
        const std::array<vk::ClearAttachment, 2> clears{
            vk::ClearAttachment{vk::ImageAspectFlagBits::eColor, 0, vk::ClearColorValue{picture}},
            vk::ClearAttachment{vk::ImageAspectFlagBits::eColor, 1, vk::ClearColorValue{world}}};
        const vk::ClearRect rect{vk::Rect2D{{0, 0}, {4, 4}}, 0, 1};
        cmd.clearAttachments(clears, rect, device().dispatch);
        Ui::EndPass(cmd);
    });
    ASSERT_TRUE(Ui::GainInUse());
    Render(window, {0, 0, 0, 1}, [&](vk::CommandBuffer cmd) {
        Ui::ShowTarget(cmd, packet.Header(), {4, 4}, false);
    });
    const auto pixels = ReadImage(window, 8);
    std::uint16_t half[4];
    // The pixel at column 2, row 2: (4 x 2 + 2) x 8 = byte 80, with four half floats of two bytes
    // each.
    std::memcpy(half, pixels.data() + (4 * 2 + 2) * 8, 8);
    // The target keeps 8 bits a channel, so the expected value must start from the rounded colour.
    // The share 0.5 is stored as 128 / 255, about 0.502.
    const auto unorm = [](float c) { return std::round(c * 255.0f) / 255.0f; };
    std::array<float, 3> linear{};
    for (int c = 0; c < 3; ++c) {
        const float p = unorm(picture[c]);
        // The part of the pixel that still comes from the world, never more than the pixel itself.
        // For red it is 0.5 x 0.502 = 0.251, below the 0.6 of the picture.
        const float still = std::clamp(world[c] * unorm(picture[3]), 0.0f, p);
        // The world's part is already in the picture once, so only gain minus one is added, in
        // linear light. Red gives 0.319 + 0.051 x 2, about 0.421; a gain of 1 would change
        // nothing.
        linear[c] = Linear(p) + Linear(still) * (world[3] - 1.0f);
    }
    const auto expected = Pq(linear, white);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(Half(half[c]), expected[c], 2e-3f) << c;
    }
    EXPECT_EQ(Half(half[3]), 1.0f);
    // The 8-bit window format is put back, as the build is shared state and the other window test
    // draws into 8-bit images.
    ASSERT_TRUE(Ui::Build(vk::Format::eR8G8B8A8Unorm, 0.0f));
}

} // namespace

} // namespace UiPassFile
