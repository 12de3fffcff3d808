// Frames of the game's interface through the installed hooks: the frame graph's entry opens the
// slot, the draw thread's redirected item call runs the items through their readers, and the
// screen drawing's hook writes the interface sections and publishes the slot.
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/interface/ui_game.h"
#include "graphics/orvane/menus/exit_rows.h"
#include "graphics/orvane/menus/loading_tip.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/menus/player_control.h"
#include "graphics/orvane/orvane.h"
#include "graphics/orvane/passes/shadow_distance.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"

namespace UiFrameFile {

namespace {

using namespace UiTest;
using OrvaneTest::CallSetup;
namespace H = UiCapture::HeaderField;

// FrameGraphEntry, ScreenDrawing and DrawLoop are addresses in the image as linked. CallSetup
// takes them as they stand, while a pointer stored in game memory has to go through Game() first.
constexpr std::uint64_t FrameGraphEntry = 0x142EC00;
constexpr std::uint64_t ScreenDrawing = 0x16147E0;
constexpr std::uint64_t DrawLoop = 0x84D1F0;
constexpr std::uint64_t FillKind = 0x1AEB4A8;
constexpr std::uint64_t QuadKind = 0x1AEDEE0;
constexpr std::uint64_t CopyKind = 0x1AEB4D0;
// These two differ from the GPU addresses UiGameTest gives its own targets, so a key in the target
// table names exactly one target.
constexpr std::uint64_t DisplayGpu = 0x20'0000'0000;
constexpr std::uint64_t WorldGpu = 0x21'0000'0000;
constexpr std::uint64_t VertexBuffer = 0x1D00000;

void NoRenderer() {}

// Plays one game frame per packet: FrameGraph, then DrawThread for the items in drawing order,
// then Screen, which takes the finished packet. The test has to release each packet it takes.
class UiFrameTest : public UiGameTest {
protected:
    UiFrameTest() : UiGameTest(true) {}

    // UiGameTest::SetUp calls this last, when the targets, arenas and virtual tables exist. It
    // replaces the base version, which installs the item hooks alone. The order matters: code goes
    // into the places, the ring gets its slots, and the install comes at the end, when everything
    // it looks at is there.
    void InstallPlaces() override {
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00003";
        Settings::Change([](Settings::Values& v) {
            v.frame_rate = 30;
            v.frame_generation = false;
        });
        // The exit rows go in, so that the photo rows do.
        for (const Hooks::Place& place : ExitRows::kPlaces) {
            // The bytes come from the place's own record, so the image holds just what that hook
            // expects to find.
            std::memcpy(game.Bytes(place.address), place.expected.data(), place.length);
        }
        for (const Hooks::Place& place :
             {LoadingTip::IconDraw, PlayerControl::Controls, PlayerControl::KeepValues}) {
            std::memcpy(game.Bytes(place.address), place.expected.data(), place.length);
        }
        for (const std::uint64_t place :
             {FrameGraphEntry, ScreenDrawing, std::uint64_t{0x150ABA0}, std::uint64_t{0x161B3E0},
              std::uint64_t{0x11AA4A0}, std::uint64_t{0x11BA250}, std::uint64_t{0x171AA10}}) {
            // These functions share the one record `hooked`, which therefore can't tell which of
            // them ran.
            game.RecordingFunction(Hooks::Prologue(place), &hooked);
        }
        for (const std::uint64_t place : {0x413C90, 0x413D50, 0x412520, 0x413B90, 0x11BAD80}) {
            const std::uint8_t r14[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x56};
            std::memcpy(game.Bytes(place), r14, 6);
        }
        for (const std::uint64_t place :
             {0x413DB0, 0x413E90, 0x413F00, 0x414EC0, 0x414FE0, 0x411610, 0x411D60, 0x415120,
              0x4152C0, 0x413B10, 0x412820, 0x412C50}) {
            game.RecordingFunction(Hooks::Prologue(place), &hooked);
        }
        // This code really runs: DrawThread calls it with an item as first argument, and the
        // item's own draw operation has to be reached through it, hooked or not.
        const std::uint8_t loop[] = {0x53, 0x48, 0x89, 0xFB, 0x48, 0x8B, 0x07, 0x90, 0x90, 0x90,
                                     0x90, 0x90, 0x48, 0x89, 0xDF, 0xFF, 0x50, 0x10, 0x5B, 0xC3};
        std::memcpy(game.Bytes(DrawLoop), loop, sizeof(loop));
        // The three stream lists name real vertices: three streams of one vertex buffer in the
        // game's memory, where the buffer descriptors' 44 address bits reach.
        vertices.resize(4 * 36);
        // The 144 bytes hold the values 0 to 143, no two alike, so the memcmp in the first test
        // fails if the capture copies from a wrong offset.
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            vertices[i] = static_cast<std::uint8_t>(i);
        }
        std::memcpy(game.Bytes(VertexBuffer), vertices.data(), vertices.size());
        // These replace the lists from SetUp, whose addresses are plain numbers with no vertices
        // of the test behind them. The capture reads through the descriptors, so here they must
        // lead to real bytes.
        for (const std::uint64_t list : {G::QuadStreams, G::BlurStreams, G::FillStreams}) {
            const std::uint64_t at = Game(list);
            PutAt<std::uint16_t>(at, 3);
            const std::uint32_t formats[] = {0x6F3AC, 0x5F22C, 0x77FAC};
            const std::uint32_t offsets[] = {0, 12, 20};
            for (std::uint32_t i = 0; i < 3; ++i) {
                // Each stream starts further into the same 36-byte vertex: 12 bytes belong to the
                // first, 8 to the second and 16 to the third. Since they interleave, one copy of
                // the buffer can serve all three.
                PutDescriptor(at + 0x48 + 16 * i, Game(VertexBuffer) + offsets[i], 36, formats[i],
                              4);
            }
        }
        Put<std::uint32_t>(0x1F585F4, 0);
        MakeTarget(Game(0x1F31260), 64, 36, DisplayGpu);
        // With slot 0's byte set, an item that asks for the frame's target draws into the screen
        // target.
        Put<std::uint8_t>(G::ScreenSlots, 1);
        // Draw slot 0 is stored as current slot (0 + 1) % 3 = 1. It matches the arena that
        // MakeItem uses by default.
        SetDrawSlot(0);

        SceneRing::ResetForTests();
        // Eight of each kind is ample for the three draws of the first test and too few for the
        // twelve of the second.
        room.counts.fill(8);
        room[UiCapture::RoomWord::Data] = 4096;
        for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
            // The filler is not zero, so a field that the capture forgets to write can't pass for
            // one it wrote as 0.
            slots[i].assign(SceneRing::RoomBytes(room), 0xAB);
            // The device addresses are invented: slot 0 gets 0x1'0000'0000, slot 1 gets
            // 0x2'0000'0000. Nothing may read through them; the tests turn them back into host
            // addresses.
            SceneRing::SetRoom(i, {Address(slots[i].data()), SlotGpu * (i + 1), room});
        }
        frame_graph.assign(8192, 0);
        renderer.assign(40960, 0);
        world = objects.Target(64, 36, WorldGpu);
        // The frame graph's hook finds the world target through this pointer, which is why
        // FrameGraph passes this block as the second argument.
        PutAt<std::uint64_t>(Address(frame_graph.data()) + 4064, world);
        InstallWith(game.Base(), &NoRenderer);
    }
    // The units reset here keep their state outside the fixture. The ring in particular holds
    // addresses into `slots`, so it has to let go of them before the fixture's vectors are freed.
    void TearDown() override {
        SceneRing::FinishCapture();
        SceneRing::ResetForTests();
        Capture::SetGame(0);
        MenuText::SetGame(nullptr);
        ExitRows::ResetForTests();
        ShadowDistanceDetail::Forget();
        Common::ElfInfo::Instance().game_serial.clear();
        UiGameTest::TearDown();
    }
    void FrameGraph() {
        CallSetup s{};
        s.target = FrameGraphEntry;
        s.arguments[0] = Address(renderer.data());
        s.arguments[1] = Address(frame_graph.data());
        game.Call(s);
    }
    // `xmm0` is the raw bit pattern of a float argument. It lets a test see that the redirected
    // call hands the register on to the game's draw operation.
    void DrawThread(std::uint64_t item, std::uint64_t xmm0 = 0) {
        CallSetup s{};
        s.target = DrawLoop;
        s.arguments[0] = item;
        s.xmm0 = xmm0;
        game.Call(s);
    }
    // `last` goes to TakeReady and then moves on to the frame just taken, so a second call asks
    // for a later packet. The check is an EXPECT because an ASSERT can't be used in a function
    // that returns a value.
    SceneRing::Packet Screen() {
        CallSetup s{};
        s.target = ScreenDrawing;
        game.Call(s);
        SceneRing::Packet packet{};
        EXPECT_TRUE(SceneRing::TakeReady(last, packet));
        last = packet.frame;
        return packet;
    }
    // Copies the bytes out, since an offset into the slot need not suit the alignment of T.
    template <typename T>
    static T In(const SceneRing::Packet& p, std::uint64_t offset) {
        T value;
        std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(p.host) + offset, sizeof(T));
        return value;
    }
    static std::uint32_t Field(const SceneRing::Packet& p, std::size_t offset) {
        return In<std::uint32_t>(p, offset);
    }

    static constexpr std::uint64_t SlotGpu = 0x1'0000'0000;
    Scene::Room room;
    std::vector<std::uint8_t> slots[SceneRing::SlotCount];
    std::vector<std::uint8_t> frame_graph, renderer, vertices;
    std::uint64_t world = 0;
    std::uint64_t last = 0;
};

TEST_F(UiFrameTest, AFrameOfItemsReachesThePublishedSlot) {
    EXPECT_FALSE(LoggedContains("Orvane: the function at")) << Logged();
    EXPECT_FALSE(LoggedContains("draw thread's item call is not")) << Logged();
    const std::uint64_t fill = MakeItem(FillKind);
    // The word at +20 counts work targets from one: 1 is work target 0, while 0 is left for the
    // frame's own target.
    PutAt<std::uint32_t>(fill + 20, 1); // work target 0
    // The quad names no target. It draws into the one the item before it left, here the fill's
    // work target 0.
    const std::uint64_t quad = MakeItem(QuadKind);
    const float colour[] = {0.5f, 0.25f, 1.0f, 1.0f};
    std::memcpy(reinterpret_cast<void*>(quad + 32), colour, 16);
    const std::uint64_t copy = MakeItem(CopyKind);
    PutAt<std::uint32_t>(copy + 20, 0); // the frame's target: the screen target, slot 0's byte
    PutAt<std::uint32_t>(copy + 24, 1); // sampling work target 0
    PutAt<float>(copy + 28, 0.125f);
    PutAt<float>(copy + 32, 0.875f);

    FrameGraph();
    // The order is part of the test: with the quad first, it would not land in the fill's target.
    for (const std::uint64_t item : {fill, quad, copy}) {
        DrawThread(item, 0x3F800000);
    }
    EXPECT_EQ(draw.calls, 3u) << "the game's own draw ran for each";
    // 0x3F800000 is 1.0f, so the float argument came through the hook unharmed.
    EXPECT_EQ(draw.Float(0), 1.0f);
    const SceneRing::Packet p = Screen();
    const UiCapture::Sections s = UiCapture::SectionsOf(room);

    EXPECT_EQ(Field(p, H::UiOnly), 0u);
    EXPECT_EQ(Field(p, H::Display), 0u);
    EXPECT_EQ(Field(p, H::World), 1u);
    ASSERT_EQ(Field(p, H::Targets), 4u);
    ASSERT_EQ(Field(p, H::Draws), 3u);
    ASSERT_EQ(Field(p, H::Runs), 3u);
    EXPECT_EQ(Field(p, H::Refresh), 0u);
    EXPECT_EQ(Field(p, H::Dropped), 0u);
    // Bit t stands for target t: bits 1 to 3 are the world, work and screen targets, and bit 0 is
    // the display.
    EXPECT_EQ(Field(p, H::Clear), 0b1110u) << "every target but the display, drawn anew";
    // The display and world targets come first, then the others in the order the items first used
    // them: the fill's work target, then the copy's screen target.
    const std::uint64_t keys[] = {DisplayGpu, WorldGpu, 0x12'2000'0000, 0x12'0000'0000};
    for (std::uint32_t t = 0; t < 4; ++t) {
        EXPECT_EQ(In<std::uint64_t>(p, s.targets + 16 * t), keys[t]) << t;
    }
    EXPECT_EQ(In<std::uint32_t>(p, s.targets + 16 * 2 + 8), 32u);

    // The runs: the fill and the quad into work target 0, the copy into the screen target.
    const std::uint32_t expected[3][13] = {
        {2, 0, 0, 0x60010001, 6, 0, 0, 0, 0, 0, 1, 0, 0},
        {2, 2, 2, 0x65000501, 6, 0, 0, 0, 0, 1, 1, 0, 0},
        {3, 0, 3, 0, 6, 0, 0, 0, 0, 2, 1, 0, 0},
    };
    // The viewport starts at the bottom edge and has a negative height, which turns y upwards: a
    // 32 by 18 target gives {0, 18, 32, -18}.
    const float views[3][4] = {{0, 18, 32, -18}, {0, 18, 32, -18}, {0, 36, 64, -36}};
    for (std::uint32_t r = 0; r < 3; ++r) {
        const auto run = In<UiCapture::Run>(p, s.runs + 52 * r);
        // The four zeros hold the places of the run's x, y, width and height, which are compared
        // as floats below.
        const std::uint32_t got[13] = {run.target,
                                       run.vertex_program,
                                       run.pixel_program,
                                       run.blend,
                                       run.primitive,
                                       0,
                                       0,
                                       0,
                                       0,
                                       run.first_draw,
                                       run.draw_count,
                                       run.photo_mark,
                                       run.hud};
        EXPECT_EQ(std::vector<std::uint32_t>(got, got + 13),
                  std::vector<std::uint32_t>(expected[r], expected[r] + 13))
            << r;
        EXPECT_EQ((std::vector<float>{run.x, run.y, run.width, run.height}),
                  std::vector<float>(views[r], views[r] + 4))
            << r;
        // Both lists hold a command for each draw, with 4 vertices in one and 6 in the other.
        // first_instance carries the number of the draw's record.
        const auto a = In<UiCapture::IndirectCommand>(p, s.list_a + 16 * r);
        const auto b = In<UiCapture::IndirectCommand>(p, s.list_b + 16 * r);
        EXPECT_EQ(a.vertex_count, 4u);
        EXPECT_EQ(a.first_instance, r);
        EXPECT_EQ(b.vertex_count, 6u);
        EXPECT_EQ(b.first_instance, r);
    }

    // The records: the one copy of the three streams, the quad's colour, the copy's window and
    // work target 0 sampled as interface target 2.
    const auto gpu = [&](std::uint64_t offset) { return p.device + offset; };
    const auto host = [&](std::uint64_t address) {
        return reinterpret_cast<const std::uint8_t*>(p.host) + (address - p.device);
    };
    const auto d0 = In<UiCapture::UiDraw>(p, s.draws);
    EXPECT_EQ(d0.attributes[0].address, gpu(s.data));
    EXPECT_EQ(d0.attributes[1].address, gpu(s.data) + 12);
    EXPECT_EQ(d0.attributes[2].address, gpu(s.data) + 20);
    EXPECT_EQ(d0.attributes[1].stride, 4u << 16 | 36);
    EXPECT_EQ(d0.attributes[1].format, 0x5F22Cu);
    EXPECT_EQ(0, std::memcmp(host(d0.attributes[0].address), vertices.data(), 144));
    // Records are 160 bytes apart. The quad reuses the fill's vertices, so its colour is the next
    // thing in the data section, at 144, and the copy's constants follow 16 bytes later, at 160.
    const auto d1 = In<UiCapture::UiDraw>(p, s.draws + 160);
    EXPECT_EQ(d1.attributes[0].address, d0.attributes[0].address) << "shared";
    EXPECT_EQ(d1.vertex_constants, gpu(s.data) + 144);
    EXPECT_EQ(0, std::memcmp(host(d1.vertex_constants), colour, 16));
    const auto d2 = In<UiCapture::UiDraw>(p, s.draws + 320);
    EXPECT_EQ(d2.draw_textures[0], UiCapture::FirstTargetHandle + 2);
    EXPECT_EQ(d2.draw_samplers[0], 1u);
    EXPECT_EQ(d2.pixel_constants, gpu(s.data) + 160);
    // The item gives two floats; the other two of the 16 bytes have to be written as zero, not
    // left as filler.
    const float window[] = {0.125f, 0.875f, 0, 0};
    EXPECT_EQ(0, std::memcmp(host(d2.pixel_constants), window, 16));
    EXPECT_EQ(d2.vertex_constants, 0u);
    // Publishing also empties the list of records, so the next frame starts from nothing.
    EXPECT_TRUE(UiItems::Records().empty());
    SceneRing::Release(p.slot);

    // A screen drawing without the frame graph: a slot of the interface only.
    const std::uint64_t again = MakeItem(QuadKind);
    DrawThread(again);
    const SceneRing::Packet q = Screen();
    EXPECT_EQ(Field(q, H::UiOnly), 1u);
    EXPECT_EQ(Field(q, H::Draws), 1u);
    EXPECT_EQ(Field(q, H::World), 0u);
    EXPECT_EQ(Field(q, H::Clear), 0u) << "drawn into the screen target a frame ago";
    SceneRing::Release(q.slot);
}

// A capture that runs out of room refuses what did not fit; the next slot the ring makes has
// more room for it.
TEST_F(UiFrameTest, RefusalsGrowTheNextSlot) {
    FrameGraph();
    for (int i = 0; i < 12; ++i) {
        // An item of 48 bytes just holds the colour at +32 to +47.
        const std::uint64_t item = MakeItem(QuadKind, 0, 48);
        PutAt<float>(item + 32, static_cast<float>(i)); // every draw its own colour
        DrawThread(item);
    }
    const SceneRing::Packet p = Screen();
    // Draws run out first: eight fit and four are refused. The data is no limit, as 144 bytes of
    // vertices and 16 bytes per colour stay far below 4096.
    EXPECT_EQ(Field(p, H::Draws), 8u);
    EXPECT_EQ(Field(p, H::Dropped), 4u);
    EXPECT_EQ(In<Scene::Header>(p, 0).missing_total, 4u);
    SceneRing::Release(p.slot);
    Scene::Room grown;
    // A result of SlotCount or more would mean that no slot is due to grow.
    const std::uint32_t slot = SceneRing::SlotToGrow(grown);
    ASSERT_LT(slot, SceneRing::SlotCount);
    // Twelve draws were wanted and eight fitted, so the new room has to be at least twice the old
    // one.
    EXPECT_GE(grown[UiCapture::RoomWord::Draws], 16u);
    EXPECT_EQ(grown[UiCapture::RoomWord::Runs], 8u) << "one run held them all";
}

} // namespace

} // namespace UiFrameFile
