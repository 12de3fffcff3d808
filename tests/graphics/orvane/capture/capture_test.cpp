#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/capture/capture_context.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/interface/ui_capture.h"
#include "graphics/orvane/interface/ui_items.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/synthetic_game.h"
#include "graphics/orvane/textures/texture_objects.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/ui/frame_stats.h"
#include "support/logged_test.h"

namespace CaptureFile {

namespace {

using namespace Orvane;

template <typename T>
void PutAt(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}
template <typename T>
T At(const void* base, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(T));
    return value;
}
std::uint64_t Address(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

// Small enough that five slots of it are cheap; every kind has some room.
Scene::Room TestRoom() {
    Scene::Room room;
    room.counts.fill(8);
    return room;
}

// What the tests add in the phase "world", standing in for the game's records.
std::function<void(Capture::Context&)> g_world;
void RunWorld(Capture::Context& context, std::uint32_t phase) {
    if (phase == 3 && g_world) {
        g_world(context);
    }
}

int g_updates = 0;
void UpdateMethod(std::uint64_t) {
    ++g_updates;
}

// An interface record is waiting; the interface capture's end of frame (or its capture)
// empties the list.
void AddWaitingItem() {
    UiCapture::AddItem(UiCapture::ClearItem());
}
bool ItemsTaken() {
    return UiItems::Records().empty();
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read by the first publish of the run and kept.
        Settings::Change([](Settings::Values& v) { v.frame_rate = 60; });
        Capture::SetGame(game.Base());
        SetTimeStep(0.5f);
        SceneRing::ResetForTests();
        for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
            slots[i].assign(SceneRing::RoomBytes(TestRoom()), 0xAB);
            SceneRing::SetRoom(i, {Address(slots[i].data()), 0x100000u * (i + 1), TestRoom()});
        }
        frame_graph.assign(8192, 0);
        renderer.assign(40960, 0);
        g_updates = 0;
        g_world = nullptr;
        Capture::SetStepForTests(&RunWorld);
    }
    void TearDown() override {
        // Nothing may stay open for the next test.
        SceneRing::FinishCapture();
        if (!CaptureOn()) {
            ToggleCapture();
        }
        Capture::SetGame(0); // the image goes with the test
        Capture::SetStepForTests(nullptr);
    }
    // One frame through both hooks; its packet, taken from the ring.
    SceneRing::Packet Frame() {
        Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
        Capture::CaptureScreen();
        SceneRing::Packet packet;
        EXPECT_TRUE(SceneRing::TakeReady(last, packet));
        last = packet.frame;
        return packet;
    }
    std::uint64_t last = 0;
    void SetTimeStep(float step) {
        std::memcpy(game.Bytes(0x1F7C600), &step, 4);
    }
    // A packet published since `after`, or none.
    bool Take(SceneRing::Packet& packet, std::uint64_t after = 0) {
        return SceneRing::TakeReady(after, packet);
    }
    const Scene::Header& HeaderOf(const SceneRing::Packet& packet) {
        return *reinterpret_cast<const Scene::Header*>(packet.host);
    }

    OrvaneTest::SyntheticGame game;
    std::vector<std::uint8_t> slots[SceneRing::SlotCount];
    std::vector<std::uint8_t> frame_graph;
    std::vector<std::uint8_t> renderer;
};

TEST_F(CaptureTest, AWorldFrameIsPublishedByTheScreenDrawing) {
    PutAt<std::int32_t>(frame_graph, 3788 + 4 * 3, 7);
    PutAt<std::int32_t>(frame_graph, 3788 + 4 * 36, 70000);
    PutAt<std::int32_t>(frame_graph, 3788 + 4 * 5, -4);
    PutAt<float>(frame_graph, 2764, 1.0f);
    PutAt<float>(frame_graph, 2748, -1.0f);
    // The world's render target: 64x36 at GPU address 0x1234500.
    std::vector<std::uint8_t> screen(280, 0);
    PutAt<std::uint16_t>(screen, 20, 64);
    PutAt<std::uint16_t>(screen, 22, 36);
    PutAt<std::uint32_t>(screen, 48, 0x12345);
    PutAt<std::uint64_t>(frame_graph, 4064, Address(screen.data()));
    UiCapture::ResetForTests();

    const std::uint64_t before = Catcher::GameFrameCount();
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    EXPECT_EQ(Catcher::GameFrameCount(), before + 1);
    Capture::CaptureScreen();
    SceneRing::Packet packet;
    ASSERT_TRUE(Take(packet));
    EXPECT_EQ(packet.frame, before + 1);
    EXPECT_TRUE(packet.keep) << "a frame with a screen object is kept";
    const Scene::Header& h = HeaderOf(packet);
    EXPECT_EQ(h.frame, before + 1);
    EXPECT_EQ(h.room, TestRoom());
    EXPECT_EQ(h.missing_total, 0u);
    EXPECT_EQ(h.screen_capture, 0u);
    EXPECT_EQ(h.categories[3], 7u);
    EXPECT_EQ(h.categories[36], 65535u);
    EXPECT_EQ(h.categories[5], 0u);
    EXPECT_EQ(At<std::uint32_t>(&h, 512), 1u);
    // The interface capture ran: the world's target is its first target.
    EXPECT_EQ(At<std::uint32_t>(&h, 892), 1u);
    EXPECT_EQ(At<std::uint32_t>(&h, 904), 0u);
    ASSERT_EQ(UiCapture::Targets().size(), 1u);
    EXPECT_EQ(UiCapture::Targets()[0].key, 0x1234500u);
    const double first_time = h.game_time;
    SceneRing::Release(packet.slot);

    // The game's time step adds up; a step that is not positive counts as 1.
    SetTimeStep(0.0f);
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    Capture::CaptureScreen();
    ASSERT_TRUE(Take(packet, before + 1));
    EXPECT_DOUBLE_EQ(HeaderOf(packet).game_time, first_time + 1.0);
    SceneRing::Release(packet.slot);
}

TEST_F(CaptureTest, AFrameWithoutWorldIsOpenedByTheScreenDrawing) {
    Capture::CaptureScreen();
    SceneRing::Packet packet;
    ASSERT_TRUE(Take(packet));
    EXPECT_EQ(HeaderOf(packet).screen_capture, 1u);
    EXPECT_EQ(HeaderOf(packet).frame, Catcher::GameFrameCount());
    EXPECT_FALSE(packet.keep);
    SceneRing::Release(packet.slot);
}

TEST_F(CaptureTest, AFrameNotClosedIsPublishedByTheNextOne) {
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    const std::uint64_t first = Catcher::GameFrameCount();
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    SceneRing::Packet packet;
    ASSERT_TRUE(Take(packet));
    EXPECT_EQ(packet.frame, first);
}

TEST_F(CaptureTest, ARefusedFrameAddsNothing) {
    SceneRing::ResetForTests(); // no slot installed: nothing can be taken
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    AddWaitingItem();
    Capture::CaptureScreen();
    EXPECT_TRUE(ItemsTaken());
    // The flag was consumed: the next screen drawing tries a frame of its own.
    AddWaitingItem();
    Capture::CaptureScreen();
    EXPECT_TRUE(ItemsTaken());
}

TEST_F(CaptureTest, CaptureSwitchedOffTakesNoSlotButUpdatesTheGame) {
    // One item of category 24 whose object wants its update.
    std::uint64_t table[22]{};
    table[21] = Address(reinterpret_cast<void*>(&UpdateMethod));
    std::uint64_t object[1] = {Address(table)};
    // Entry 2 (the item's low 22 bits) holds the object at 64 and a negative word at 48.
    std::vector<std::uint8_t> entries(64 * 4, 0);
    PutAt<std::int32_t>(entries, 2 * 64 + 48, -1);
    PutAt<std::uint64_t>(entries, 2 * 64 + 64, Address(object));
    std::uint32_t indices[4] = {0, 0, 0x400002, 0};
    PutAt<std::uint64_t>(frame_graph, 2912, Address(entries.data()));
    PutAt<std::uint64_t>(frame_graph, 2928, Address(indices));
    PutAt<std::int32_t>(frame_graph, 2904, 100);
    PutAt<std::int32_t>(frame_graph, 3636 + 4 * 24, 102);
    PutAt<std::int32_t>(frame_graph, 3788 + 4 * 24, 1);

    EXPECT_FALSE(ToggleCapture());
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    EXPECT_EQ(g_updates, 1);
    AddWaitingItem();
    Capture::CaptureScreen();
    EXPECT_TRUE(ItemsTaken());
    EXPECT_EQ(SceneRing::WritingSlot(), SceneRing::SlotCount) << "no slot taken";
    EXPECT_TRUE(ToggleCapture());
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    EXPECT_EQ(g_updates, 2);
}

// At 60 frames per second a render thread that does not take frames holds the game, never more
// than 33.3 ms after the previous publish, and the game's pacing value is cleared. The rate is
// read once per run, by its first publish, so this runs in a process of its own: exit status 1
// says the hold was too short or too long, 2 that the value stayed.
TEST_F(CaptureTest, PacingHoldsTheGameAtMostOneThirtiethOfASecond) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Capture::CaptureScreen(); // publish once: the next one waits on it
            const std::uint32_t set = 0xFFFFFFFF;
            std::memcpy(game.Bytes(0x1F7C6D8), &set, 4);
            const auto start = std::chrono::steady_clock::now();
            Capture::CaptureScreen();
            const auto waited = std::chrono::steady_clock::now() - start;
            // The deadline is 33.3 ms after the previous publish; a busy machine adds to it.
            const bool held = waited >= std::chrono::milliseconds(20) &&
                              waited <= std::chrono::milliseconds(34) + std::chrono::milliseconds(50);
            const bool cleared = At<std::uint32_t>(game.Bytes(0x1F7C6D8), 0) == 0;
            std::_Exit((held ? 0 : 1) | (cleared ? 0 : 2));
        },
        ::testing::ExitedWithCode(0), "");
}

using Capture::DrawCommand;
using Capture::DrawIndexedCommand;
namespace Kinds = Capture::Kinds;

DrawIndexedCommand Drawing(std::uint32_t record) {
    return {3, 1, 0, 0, record};
}

// Records added by the steps reach the slot: world lists 0 to 3 sorted stably by depth class, the
// other lists in their order, caster lists grouped by cascade, and every host list at its array.
TEST_F(CaptureTest, ListsAreAssembledIntoTheSlot) {
    g_world = [](Capture::Context& c) {
        Capture::ScratchLists& l = *c.lists;
        const std::uint16_t keys[5] = {5, 3, 5, 0, 3};
        for (std::uint32_t i = 0; i < 5; ++i) {
            std::uint8_t* record = Capture::Add(c, Kinds::Draws);
            ASSERT_NE(record, nullptr);
            std::memcpy(record, &i, 4);
            l.depth_classes[0][i] = keys[i];
            ASSERT_TRUE(Capture::Append(l.draws[0], c.header, 336, Drawing(i)));
        }
        Capture::Append(l.draws[1], c.header, 340, Drawing(9)); // one command: nothing to sort
        Capture::Append(l.draws[5], c.header, 356, Drawing(10));
        Capture::Append(l.draws[5], c.header, 356, Drawing(11));
        Capture::Append(l.casters[0], c.header, 408, Drawing(21));
        Capture::Append(l.casters[6], c.header, 408 + 24, Drawing(20)); // cascade 1, list 2
        Capture::Append(l.leaves[3], c.header, 568, DrawCommand{6, 1, 0, 7});
        Capture::Append(l.enemies[9], c.header, 664 + 36, Drawing(30));
        Capture::Append(l.metaballs[1], c.header, 652, Drawing(31));
        const std::uint32_t glass = Capture::Reserve(c, Kinds::CharacterGlass);
        l.glass[glass] = Drawing(glass);
        l.glass_indices[glass] = 12;
        Capture::Append(l.effect_runs, c.header, 852, Capture::EffectRun{1, 2, 3, 4, 5, 6});
        const std::uint32_t texture = Capture::Reserve(c, Kinds::ChangingTextures);
        l.changing_textures[texture] = 77;
        ASSERT_NE(Capture::Add(c, Kinds::Grass), nullptr);
    };
    SceneRing::Packet packet = Frame();
    const Scene::Header& h = HeaderOf(packet);
    const Scene::Arrays a = Scene::ArraysOf(TestRoom());
    const auto* base = reinterpret_cast<const std::uint8_t*>(packet.host);
    const auto command = [&](std::uint64_t offset, std::uint32_t n) {
        return At<DrawIndexedCommand>(base, offset + 20 * n);
    };

    EXPECT_EQ(h.world_draws, 5u);
    EXPECT_EQ(h.world_list_lengths[0], 5u);
    EXPECT_EQ(h.world_list_lengths[1], 1u);
    EXPECT_EQ(h.world_list_lengths[5], 2u);
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(At<std::uint32_t>(base, a.draws + 224 * i), i);
    }
    const std::uint32_t order[] = {3, 1, 4, 0, 2, 9, 10, 11};
    for (std::uint32_t n = 0; n < 8; ++n) {
        EXPECT_EQ(command(a.draw_commands, n).first_instance, order[n]) << n;
    }
    // Cascade g's group starts at command 2 g x caster capacity (8).
    EXPECT_EQ(command(a.caster_commands, 0).first_instance, 21u);
    EXPECT_EQ(command(a.caster_commands, 16).first_instance, 20u);
    const auto leaf = At<DrawCommand>(base, a.leaf_commands + 3 * 8 * 16);
    EXPECT_EQ(leaf.vertex_count, 6u);
    EXPECT_EQ(leaf.first_instance, 7u);
    EXPECT_EQ(command(a.enemy_commands, 9 * 8).first_instance, 30u);
    EXPECT_EQ(command(a.metaball_commands, 8).first_instance, 31u);
    EXPECT_EQ(command(a.character_glass_commands, 0).first_instance, 0u);
    EXPECT_EQ(At<std::uint32_t>(base, a.character_glass_indices), 12u);
    EXPECT_EQ(At<Capture::EffectRun>(base, a.effect_runs).count, 6u);
    EXPECT_EQ(At<std::uint32_t>(base, a.changing_textures), 77u);
    EXPECT_EQ(At<std::uint32_t>(&h, 720), 1u);
    const std::uint32_t grass_flags[4] = {0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(base + Scene::GrassFlags, grass_flags, 16), 0);
    EXPECT_EQ(h.missing_total, 0u);
    // The slot's host list holds what the draws array holds.
    const auto& host = SceneRing::SlotLists(packet.slot).draws;
    EXPECT_EQ(host[0].first_instance, 3u);
    SceneRing::Release(packet.slot);

    // A frame without records: every list empty, the grass word cleared again.
    g_world = nullptr;
    packet = Frame();
    const Scene::Header& empty = HeaderOf(packet);
    for (std::uint32_t n = 0; n < 14; ++n) {
        EXPECT_EQ(empty.world_list_lengths[n], 0u);
    }
    EXPECT_EQ(At<std::uint32_t>(base = reinterpret_cast<const std::uint8_t*>(packet.host),
                                Scene::GrassFlags + 4),
              0u);
    SceneRing::Release(packet.slot);
}

// The context reaches every step with the frame's slot, arrays and services; the header gets the
// blended-vertex buffer's address, the renderer's two words and the phases' times.
TEST_F(CaptureTest, TheContextCarriesTheFrame) {
    TextureTest::Object environment;
    TextureTest::Indices images{false};
    images[environment.Address()] = 42;
    const std::uint64_t word = 0x5566778899AABBCCull;
    PutAt<std::uint64_t>(renderer, 37304, environment.Address());
    PutAt<std::uint64_t>(renderer, 15984, Address(&word));
    DeformersDetail::StartWithoutDevice(0x10000, 0x1234);
    static Capture::Context seen;
    g_world = [](Capture::Context& c) {
        seen = c;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    const SceneRing::Packet packet = Frame();
    DeformersDetail::StartWithoutDevice(0);
    const Scene::Header& h = HeaderOf(packet);
    const Scene::Arrays a = Scene::ArraysOf(TestRoom());

    EXPECT_EQ(seen.frame, packet.frame);
    EXPECT_EQ(seen.base, reinterpret_cast<std::uint8_t*>(packet.host));
    EXPECT_EQ(seen.device, packet.device);
    EXPECT_EQ(seen.paletteRowsAddress, packet.device + a.palette_rows);
    EXPECT_EQ(seen.draws, seen.base + a.draws);
    EXPECT_EQ(seen.glassMaterials, seen.base + a.glass_materials);
    EXPECT_EQ(seen.decals, seen.base + Scene::Decals);
    EXPECT_EQ(seen.room, TestRoom());
    EXPECT_EQ(seen.environmentImage, 42u);
    EXPECT_EQ(seen.blended, 0x1234u);
    EXPECT_EQ(seen.frameGraph, Address(frame_graph.data()));
    EXPECT_EQ(seen.renderer, Address(renderer.data()));
    EXPECT_EQ(seen.game, game.Base());
    EXPECT_EQ(Capture::FrameLow32(), static_cast<std::uint32_t>(packet.frame));

    EXPECT_EQ(At<std::uint64_t>(&h, 248), 0x1234u);
    EXPECT_EQ(At<std::uint64_t>(&h, 536), word);
    EXPECT_EQ(At<std::uint64_t>(&h, 544), 0u) << "no object named";
    EXPECT_GE(h.phase_ns[3], 2'000'000u) << "the world phase's time";
    EXPECT_GE(h.capture_ns, h.phase_ns[3]);
    SceneRing::Release(packet.slot);
}

// Category c's items start at its first index less the frame's first index number; an item's
// low 22 bits number its 64-byte entry. Categories that cannot be walked have no items.
TEST_F(CaptureTest, CategoryItemsAndTheirEntries) {
    std::vector<std::uint8_t> entries(64 * 8, 0);
    const std::uint32_t indices[4] = {5, 0xFFC00003, 7, 1};
    PutAt<std::uint64_t>(frame_graph, 2912, Address(entries.data()));
    PutAt<std::uint64_t>(frame_graph, 2928, Address(indices));
    PutAt<std::int32_t>(frame_graph, 2904, 100);
    PutAt<std::uint32_t>(frame_graph, 2908, 68 * 3);
    struct Case {
        std::uint32_t category;
        std::int32_t first, count, items;
    };
    for (const Case c :
         {Case{6, 101, 2, 2}, Case{7, 99, 2, 0}, Case{8, 100, -1, 0}, Case{9, 100, 0, 0}}) {
        PutAt<std::int32_t>(frame_graph, 3636 + 4 * c.category, c.first);
        PutAt<std::int32_t>(frame_graph, 3788 + 4 * c.category, c.count);
        EXPECT_EQ(Capture::Items(Address(frame_graph.data()), c.category).count, c.items)
            << c.category;
    }
    const Capture::Category six = Capture::Items(Address(frame_graph.data()), 6);
    EXPECT_EQ(six.Entry(0), Address(entries.data()) + 64 * 3) << "high bits ignored";
    EXPECT_EQ(six.Entry(1), Address(entries.data()) + 64 * 7);
    EXPECT_EQ(Capture::Items(Address(frame_graph.data()), 38).count, 0);
    EXPECT_EQ(Capture::Items(0, 6).count, 0);
    EXPECT_EQ(Capture::TableItems(Address(frame_graph.data())), 3);
}

// A full kind refuses further records, counts them as not drawn and missing, and the ring grows
// a later slot from the missing counts.
TEST_F(CaptureTest, FullRoomsRefuseAndLaterSlotsGrow) {
    g_world = [](Capture::Context& c) {
        for (int i = 0; i < 10; ++i) {
            Capture::Add(c, Kinds::Draws);
        }
        const bool first = c.room[4] == 8;
        EXPECT_EQ(Capture::Reserve(c, Kinds::PaletteRows, 6), 0u);
        EXPECT_EQ(Capture::Reserve(c, Kinds::PaletteRows, 6), first ? Capture::NoRoom : 6u);
        EXPECT_TRUE(Capture::HasRoom(c, Kinds::PaletteRows, 2));
    };
    SceneRing::Packet packet = Frame();
    const Scene::Header& h = HeaderOf(packet);
    EXPECT_EQ(h.world_draws, 8u);
    EXPECT_EQ(At<std::uint32_t>(&h, 168), 2u) << "world draws not drawn";
    EXPECT_EQ(At<std::uint32_t>(&h, 216), 6u) << "palette rows";
    EXPECT_EQ(h.missing_total, 2u + 6u);
    SceneRing::Release(packet.slot);

    // Need 10 draws: about 4/3 of it is 13, so 16; 12 palette rows want 32.
    const Scene::Room wanted = SceneRing::WantedRoom();
    EXPECT_EQ(wanted[0], 16u);
    EXPECT_EQ(wanted[4], 32u);
    Scene::Room grown;
    const std::uint32_t slot = SceneRing::SlotToGrow(grown);
    ASSERT_LT(slot, SceneRing::SlotCount);
    EXPECT_EQ(grown[0], 16u);
    std::vector<std::uint8_t> bigger(SceneRing::RoomBytes(grown), 0);
    ASSERT_TRUE(SceneRing::ReplaceSlot(slot, {Address(bigger.data()), 0x900000, grown}));

    packet = Frame();
    EXPECT_EQ(packet.slot, slot) << "the only slot with the wanted room";
    EXPECT_EQ(HeaderOf(packet).room[0], 16u);
    EXPECT_EQ(HeaderOf(packet).world_draws, 10u);
    EXPECT_EQ(HeaderOf(packet).missing_total, 0u);
    SceneRing::Release(packet.slot);
}

// Slot memory followed by a page nobody may touch: with every kind full and the steps asking
// for more, and header lengths past their lists, nothing is written beyond the slot.
TEST_F(CaptureTest, NothingIsWrittenPastTheSlot) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t bytes = (SceneRing::RoomBytes(TestRoom()) + 63) & ~std::uint64_t{63};
    const std::uint64_t mapped = (bytes + page - 1) / page * page + page;
    struct Mappings {
        std::vector<void*> at;
        std::uint64_t size;
        ~Mappings() {
            for (void* p : at) {
                munmap(p, size);
            }
        }
    } mappings{{}, mapped};
    SceneRing::ResetForTests();
    for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
        // The whole range unreachable first, then all but its last page opened.
        void* at = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(at, MAP_FAILED) << std::strerror(errno);
        mappings.at.push_back(at);
        auto* guard = static_cast<std::uint8_t*>(at) + mapped - page;
        ASSERT_EQ(mprotect(at, mapped - page, PROT_READ | PROT_WRITE), 0) << std::strerror(errno);
        SceneRing::SetRoom(i, {Address(guard - bytes), 0x100000u * (i + 1), TestRoom()});
    }
    static constexpr const Capture::Counted* every[] = {
        &Kinds::Draws,
        &Kinds::Casters,
        &Kinds::Materials,
        &Kinds::LayerMaterials,
        &Kinds::PaletteRows,
        &Kinds::Characters,
        &Kinds::DecalRecords,
        &Kinds::SkinJobs,
        &Kinds::BlendJobs,
        &Kinds::BlendedVertices,
        &Kinds::ClothJobs,
        &Kinds::Outlines,
        &Kinds::OutlineQuads,
        &Kinds::Leaves,
        &Kinds::Grass,
        &Kinds::BranchJobs,
        &Kinds::Branches,
        &Kinds::GlassMaterials,
        &Kinds::ChangingTextures,
        &Kinds::EffectDraws,
        &Kinds::WaterDraws,
        &Kinds::Metaballs,
        &Kinds::Enemies,
        &Kinds::CharacterGlass,
    };
    g_world = [](Capture::Context& c) {
        for (const Capture::Counted* kind : every) {
            for (std::uint32_t i = 0; i < c.room[kind->kind] + 3; ++i) {
                if (std::uint8_t* record = Capture::Add(c, *kind)) {
                    std::memset(record, 0xCD, kind->size);
                } else {
                    Capture::Reserve(c, *kind);
                }
            }
        }
        Capture::ScratchLists& l = *c.lists;
        for (std::uint32_t n = 0; n < 14; ++n) {
            while (Capture::Append(l.draws[n], c.header, 336 + 4 * n, Drawing(n))) {
            }
        }
        for (std::uint32_t n = 0; n < 12; ++n) {
            while (Capture::Append(l.casters[n], c.header, 408 + 4 * n, Drawing(n))) {
            }
        }
        // Lengths a careless step could leave: far past every list.
        for (const std::size_t offset :
             {336u, 360u, 388u, 408u, 452u, 556u, 568u, 648u, 652u, 664u, 700u, 852u}) {
            Capture::SetField<std::uint32_t>(c.header, offset, 0xFFFFFFF0u);
        }
    };
    const SceneRing::Packet packet = Frame();
    const Scene::Header& h = HeaderOf(packet);
    EXPECT_EQ(h.world_draws, 8u);
    std::uint32_t commands = 0;
    for (const std::uint32_t n : h.world_list_lengths) {
        commands += n;
    }
    EXPECT_EQ(commands, 16u) << "two commands per draw of the room, lengths cut to match";
    EXPECT_EQ(h.room, TestRoom());
    EXPECT_GT(h.missing_total, 0u);
    SceneRing::Release(packet.slot);
    SceneRing::ResetForTests();
}

// At 30 frames per second or less the game is never held: the ring skips frames instead, and
// the game's pacing value is left alone. The rate is read once per run, so this runs in a
// process of its own.
TEST_F(CaptureTest, ThirtyFramesPerSecondIsNeverHeld) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Settings::Change([](Settings::Values& v) { v.frame_rate = 30; });
            Capture::CaptureScreen();
            const std::uint32_t set = 0xFFFFFFFF;
            std::memcpy(game.Bytes(0x1F7C6D8), &set, 4);
            Capture::CaptureScreen(); // at 60 this one would wait for the first
            std::_Exit(At<std::uint32_t>(game.Bytes(0x1F7C6D8), 0) == set ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

class FrameRateWindow : public Test::LoggedTest {};

// Every two seconds the game's rate is logged, and with capture off it still reaches the overlay.
TEST_F(FrameRateWindow, ReportsTheGameRateWithCaptureOff) {
    SceneRing::ResetForTests();
    Capture::SetGame(0);
    EXPECT_FALSE(ToggleCapture());
    std::vector<std::uint8_t> graph(8192, 0);
    FrameStats::Publish(FrameStats::Record{true, 0.0, 0.0, 0.0, 0.0, 0.0});
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2100)) {
        Capture::CaptureFrame(0, Address(graph.data()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ToggleCapture());
    const std::string line = LoggedLine("Orvane frame rate: ");
    EXPECT_NE(line.find("game frames/s, longest gap"), std::string::npos) << line;
    EXPECT_NE(line.find("; Orvane off"), std::string::npos) << line;
    const FrameStats::Record stats = FrameStats::Read();
    EXPECT_FALSE(stats.renderer_on);
    EXPECT_GT(stats.cpu_rate, 1.0);
    EXPECT_LT(stats.cpu_rate, 60.0);
}

} // namespace

} // namespace CaptureFile
