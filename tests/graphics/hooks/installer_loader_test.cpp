#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/memory_patcher.h"
#include "core/linker.h"
#include "core/module.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/install_units.h"
#include "graphics/orvane/orvane.h"
#include "support/logged_test.h"

namespace {

int g_starts = 0;

class InstallerThroughTheLoader : public Test::LoggedTest {};

// The stand-in executable, mapped by the real loader, whose post-map step runs the installer.
TEST_F(InstallerThroughTheLoader, HooksTheMappedExecutableAndStartsTheRenderer) {
    auto& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.game_serial = "CUSA00002";
    Orvane::InstallUnits::ClearCalls();
    Core::SetPostMapHooks({.install_hooks = [](Core::VAddr base) {
        Orvane::InstallWith(base, [] { ++g_starts; });
    }});
    auto& linker = Core::Linker::Instance();
    const std::int32_t handle =
        linker.LoadHostModule(std::filesystem::path{ORVANE_GUEST_DIR} / "game_exe.elf");
    Core::SetPostMapHooks({});
    info.game_serial.clear();
    ASSERT_GE(handle, 0);
    const Core::Module* module = linker.GetModule(handle);
    const std::uint64_t base = module->base_virtual_addr;
    EXPECT_EQ(MemoryPatcher::g_image_base, base);
    EXPECT_GE(module->GetImageSize(), 0x1B7C6E0u);

    EXPECT_EQ(g_starts, 1);
    EXPECT_TRUE(LoggedContains("Orvane: renderer started"));
    EXPECT_FALSE(LoggedContains("not the expected code")) << Logged();
    const auto at = [&](std::uint64_t address) {
        return reinterpret_cast<const std::uint8_t*>(Orvane::Hooks::Running(base, address));
    };
    EXPECT_EQ(at(0x142EC00)[0], 0xE9);
    EXPECT_EQ(at(0x14214E0)[0], 0xC3);
    EXPECT_EQ(at(0x766BD7)[0], 0xE9);

    // The game's frame graph, called natively, runs through both of its hooks.
    Orvane::InstallUnits::ClearCalls();
    using FrameGraph = std::uint64_t (*)(std::uint64_t, std::uint64_t);
    const auto frame_graph = reinterpret_cast<FrameGraph>(Orvane::Hooks::Running(base, 0x142EC00));
    EXPECT_EQ(frame_graph(21, 0), 21u); // a frame without a frame graph object
    // The frame-rate window may close on this frame and report; that is not the hooks' order.
    auto calls = Orvane::InstallUnits::Calls();
    std::erase(calls, "EffectEmitter::Report");
    EXPECT_EQ(calls, (std::vector<std::string>{"ArrivalHang::OnWorldFrame", "ScriptTimers::OnFrame",
                                               "UiCapture::BeginFrame"}));
}

} // namespace
