#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/memory_patcher.h"
#include "core/game_check/arrival_hang.h"
#include "core/linker.h"
#include "core/module.h"
#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/capture/capture_context.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/orvane.h"
#include "graphics/orvane/scene_ring.h"
#include "support/logged_test.h"

namespace {

int g_starts = 0;

// Two draws collected deeper first.
void AddDraws(Orvane::Capture::Context& c, std::uint32_t phase) {
    // One phase alone adds draws, so the frame's total stays at two however many phases the step
    // is called for.
    if (phase != 3) {
        return;
    }
    for (std::uint32_t i = 0; i < 2; ++i) {
        Orvane::Capture::Add(c, Orvane::Capture::Kinds::Draws);
        // Draw 0 gets depth class 9 and draw 1 gets 8, while the last command field carries i, so
        // the sorted order can be read back from first_instance.
        c.lists->depth_classes[0][i] = static_cast<std::uint16_t>(9 - i);
        Orvane::Capture::Append(c.lists->draws[0], c.header, 336,
                                Orvane::Capture::DrawIndexedCommand{3, 1, 0, 0, i});
    }
}

class InstallerThroughTheLoader : public Test::LoggedTest {};

// The stand-in executable, mapped by the real loader, whose post-map step runs the installer.
TEST_F(InstallerThroughTheLoader, HooksTheMappedExecutableAndStartsTheRenderer) {
    auto& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.game_serial = "CUSA00002";
    // Cleared so that the "game" address described below can only come from this install.
    Orvane::Catcher::SetImageEnd(0);
    // Must be set before LoadHostModule, which runs the hook while it maps the image.
    Core::SetPostMapHooks(
        {.install_hooks = [](Core::VAddr base) { Orvane::InstallWith(base, [] { ++g_starts; }); }});
    auto& linker = Core::Linker::Instance();
    const std::int32_t handle =
        linker.LoadHostModule(std::filesystem::path{ORVANE_GUEST_DIR} / "game_exe.elf");
    // Undone before the first ASSERT, so a failed load cannot leave the hook or the serial to
    // later tests.
    Core::SetPostMapHooks({});
    info.game_serial.clear();
    ASSERT_GE(handle, 0);
    const Core::Module* module = linker.GetModule(handle);
    const std::uint64_t base = module->base_virtual_addr;
    EXPECT_EQ(MemoryPatcher::g_image_base, base);
    EXPECT_GE(module->GetImageSize(), 0x1B7C6E0u);

    EXPECT_EQ(g_starts, 1);
    EXPECT_TRUE(LoggedContains("Orvane: renderer started"));
    EXPECT_EQ(Orvane::Catcher::DescribeCodeAddress(base + 0x10), "game 0x400010");
    EXPECT_FALSE(LoggedContains("not the expected code")) << Logged();
    const auto at = [&](std::uint64_t address) {
        return reinterpret_cast<const std::uint8_t*>(Orvane::Hooks::Running(base, address));
    };
    // 0xE9 is a near jump, so the place leads to a hook; 0xC3 is a return, so the function ends at
    // once.
    EXPECT_EQ(at(0x142EC00)[0], 0xE9);
    EXPECT_EQ(at(0x14214E0)[0], 0xC3);
    EXPECT_EQ(at(0x766BD7)[0], 0xE9);
    for (const std::uint64_t texture_place : {0x1618CA0, 0x16182A0, 0x17C8BE0}) {
        EXPECT_EQ(at(texture_place)[0], 0xE9) << std::hex << texture_place;
    }
    for (const std::uint64_t shadow_place : {0x1422033, 0x14DE151, 0x14DE166}) {
        EXPECT_EQ(at(shadow_place)[0], 0xE9) << std::hex << shadow_place;
    }
    // The interface: a GPU command writer off, the screen copy, the item routing and the
    // photo mode's frame hooked; the HUD parts shown.
    EXPECT_EQ(at(0x412C50)[0], 0xC3);
    for (const std::uint64_t ui_place : {0x150ABA0, 0x161B3E0, 0x84D1FC, 0x11AA4A0}) {
        EXPECT_EQ(at(ui_place)[0], 0xE9) << std::hex << ui_place;
    }
    // 0x55 is push rbp, the untouched start of the function.
    EXPECT_EQ(at(0x16F92F0)[0], 0x55);

    // The game's frame graph, called natively, runs through both of its hooks; its frame is the
    // sixtieth that a running arrival watch waits for.
    static const char movie_player = 0;
    // No player object lies behind this pointer: it serves as an identity, must be the same in
    // both calls and must not be dereferenced.
    const auto* player = reinterpret_cast<const Libraries::AvPlayer::AvPlayerState*>(&movie_player);
    Orvane::ArrivalHang::OnAddSource(player, "mp4/eps05_00100m.mp4");
    Orvane::ArrivalHang::OnPlayerGone(player);
    // Runs 59 frames, leaving the sixtieth to the native call below.
    for (int frame = 1; frame < 60; ++frame) {
        Orvane::ArrivalHang::OnWorldFrame();
    }
    ASSERT_TRUE(Orvane::ArrivalHang::WatchingForTests());
    using FrameGraph = std::uint64_t (*)(std::uint64_t, std::uint64_t);
    const auto frame_graph = reinterpret_cast<FrameGraph>(Orvane::Hooks::Running(base, 0x142EC00));
    EXPECT_EQ(frame_graph(21, 0), 21u); // a frame without a frame graph object
    EXPECT_FALSE(Orvane::ArrivalHang::WatchingForTests()) << "the frame reached the arrival watch";
    Orvane::ArrivalHang::ResetForTests();

    // With a frame graph object the frame is captured into a slot of the ring and published.
    using namespace Orvane;
    Scene::Room room;
    room.counts.fill(8);
    SceneRing::ResetForTests();
    // These vectors own the slot memory and the ring gets bare addresses, so they must not be
    // resized after SetRoom and must outlive the ring's use of them.
    std::vector<std::uint8_t> slots[SceneRing::SlotCount];
    for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
        slots[i].assign(SceneRing::RoomBytes(room), 0);
        SceneRing::SetRoom(i, {reinterpret_cast<std::uint64_t>(slots[i].data()), 0, room});
    }
    std::vector<std::uint8_t> graph(8192, 0), renderer(40960, 0);
    const std::int32_t items = 7;
    // Category 3's count is read at byte 3788 + 4 * 3 = 3800, and the 7 comes back in
    // header.categories[3].
    std::memcpy(graph.data() + 3788 + 4 * 3, &items, 4);
    Capture::SetStepForTests(&AddDraws);
    frame_graph(reinterpret_cast<std::uint64_t>(renderer.data()),
                reinterpret_cast<std::uint64_t>(graph.data()));
    Capture::SetStepForTests(nullptr);
    SceneRing::FinishCapture();
    SceneRing::Packet packet;
    ASSERT_TRUE(SceneRing::TakeReady(0, packet));
    const auto& header = *reinterpret_cast<const Scene::Header*>(packet.host);
    EXPECT_EQ(header.frame, packet.frame);
    // The array offsets below are computed from this room, so they fit the packet only if its
    // header holds the same one.
    EXPECT_EQ(header.room, room);
    EXPECT_EQ(header.categories[3], 7u);
    EXPECT_EQ(header.world_draws, 2u);
    EXPECT_EQ(header.world_list_lengths[0], 2u);
    const Scene::Arrays arrays = Scene::ArraysOf(room);
    Capture::DrawIndexedCommand first{};
    std::memcpy(&first, reinterpret_cast<const std::uint8_t*>(packet.host) + arrays.draw_commands,
                sizeof(first));
    // Class 8 sorts before class 9, so instance 1 leads; in the order of adding it would be 0.
    EXPECT_EQ(first.first_instance, 1u) << "the nearer draw first";
    SceneRing::Release(packet.slot);
    SceneRing::ResetForTests();
    // The installer gave the capture this image's base, which later tests must not find.
    Capture::SetGame(0);
}

} // namespace
