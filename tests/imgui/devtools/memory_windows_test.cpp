/*
 * Opens the developer tools in the test overlay and compares the glyphs on the canvas with state
 * put into the memory manager, the linker and the GPU report. A test calls Show once, then reads
 * table rows through Row or looks for text with Shows. Memory areas and modules are set up before
 * Show; the GPU report is published after it, so that the window is first seen empty. Spaces leave
 * no glyphs, so expected rows have their cells run together.
 */
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/file_sys/fs.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/memory.h"
#include "imgui/devtools/devtools_layer.h"
#include "imgui/devtools/memory_windows.h"
#include "imgui/overlay_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Core::MemoryProt;
using Core::VirtualAreaType;

// The developer tools with their memory map, module list and GPU memory windows open, each
// over the whole canvas below the menu bar.
class MemoryWindowsTest : public Test::OverlayTest {
protected:
    // Opens the tools with one of the three windows, over the canvas below the menu bar.
    void Show(const char* key, const char* name) {
        // SetUp has made tmp the user directory, and the ini has to be there before the overlay's
        // first frame. A top of 24 plus a height of 696 reaches the canvas's 720.
        ASSERT_TRUE(::Test::WriteFile(
            tmp / "imgui.ini",
            fmt::format("[DevtoolsLayer][Data]\nshow_frame_graph=0\n{}=1\n\n"
                        "[Window][{}]\nPos=0,24\nSize=1280,696\n\n",
                        key, name)));
        Start();
        ImGui::Layer::AddLayer(&devtools);
        Frame();
        // Ctrl+F10 opens the tools; a frame runs between press and release so that the key is seen
        // held.
        Deliver(::Test::KeyEvent(SDL_KEYDOWN, SDLK_F10, window->GetWindowId(), KMOD_LCTRL));
        Frame();
        Deliver(::Test::KeyEvent(SDL_KEYUP, SDLK_F10, window->GetWindowId()));
        for (int n = 0; n < 3; ++n) {
            Frame();
        }
    }

    void TearDown() override {
        // The layer has to leave the overlay's list before the fixture that owns it is destroyed.
        // Its removal is queued and takes a frame, which must run before the base TearDown shuts
        // ImGui down.
        if (started) {
            ImGui::Layer::RemoveLayer(&devtools);
            Frame();
        }
        OverlayTest::TearDown();
    }

    // The table row that shows `first_cell`, read left to right.
    std::string Row(const std::string& first_cell) {
        // The first match in drawing order counts, so first_cell must not occur in text drawn
        // earlier. The y found is the top of the text line, which is what DrawnRowAt compares.
        const auto at = ::Test::FindDrawnText(first_cell);
        return at.has_value() ? ::Test::DrawnRowAt(at->y) : std::string{};
    }

    Core::Devtools::Layer devtools;
};

TEST_F(MemoryWindowsTest, TheMemoryMapShowsTheManagersAreas) {
    auto& memory = Core::MemoryManager::Instance();
    ASSERT_TRUE(memory.SetupMemoryRegions(Core::RetailDirectMemorySize,
                                          Core::DefaultFlexibleMemorySize));
    Core::VAddr code = 0;
    ASSERT_EQ(memory.MapMemory(&code, {.size = 0x8000,
                                       .prot = MemoryProt::CpuReadWrite | MemoryProt::CpuExec,
                                       .type = VirtualAreaType::Code,
                                       .name = "tools_code"}),
              0);
    Core::VAddr odd = 0;
    ASSERT_EQ(memory.MapMemory(&odd, {.size = 0x4000,
                                      .prot = MemoryProt::CpuReadWrite,
                                      .type = VirtualAreaType::Flexible,
                                      .name = "tools_odd"}),
              0);
    ASSERT_EQ(memory.Protect(odd, 0x4000, static_cast<MemoryProt>(0x13)), 0);
    Core::VAddr read = 0;
    ASSERT_EQ(memory.MapMemory(&read, {.size = 0x4000,
                                       .prot = MemoryProt::CpuRead,
                                       .type = VirtualAreaType::Flexible,
                                       .name = "tools_read"}),
              0);
    // The search starts at a multiple of 0x10000, so the range can begin exactly there and its row
    // has a known address. The last argument, 3, comes back as ORBIS_KERNEL_WC_GARLIC.
    const std::int64_t allocated = memory.Allocate(0x12340000, Core::RetailDirectMemorySize,
                                                   0x10000, 0x10000, 3);
    ASSERT_EQ(allocated, 0x12340000);
    const std::int64_t pooled =
        memory.PoolExpand(0x23450000, Core::RetailDirectMemorySize, 0x20000, 0x10000);
    ASSERT_EQ(pooled, 0x23450000);

    Show("show_memory_map", "Memory map");
    ASSERT_TRUE(Shows("VMem"));
    EXPECT_EQ(Row(fmt::format("{:X}", code)),
              fmt::format("{:X}8000CodeXtools_code", code))
        << "Code with execution shows its name and the X";
    EXPECT_EQ(Row(fmt::format("{:X}", odd)), fmt::format("{:X}4000Flexibletools_odd", odd))
        << "a protection without a name shows an empty cell and no X";
    EXPECT_EQ(Row(fmt::format("{:X}", read)),
              fmt::format("{:X}4000FlexibleCpuReadtools_read", read))
        << "a named protection shows its name";

    // Click runs no frames itself, and ImGui can spread a queued press and release over several.
    Click(*::Test::FindDrawnText("DMem"));
    for (int n = 0; n < 3; ++n) {
        Frame();
    }
    EXPECT_EQ(Row(fmt::format("{:X}", allocated)),
              fmt::format("{:X}10000ORBIS_KERNEL_WC_GARLIC0", allocated))
        << "allocated but not mapped: not pooled";
    EXPECT_EQ(Row(fmt::format("{:X}", pooled)), fmt::format("{:X}20000ORBIS_KERNEL_WB_ONION1", pooled))
        << "expanded into the pool";
}

TEST_F(MemoryWindowsTest, TheModuleListShowsWhatTheLoaderRecorded) {
    Core::MemoryManager::Instance();
    const fs::path app = tmp / "app";
    fs::create_directories(app / "sce_module");
    fs::copy_file(DEVTOOLS_EXE, app / "eboot.bin");
    fs::copy_file(DEVTOOLS_LIB, app / "sce_module" / "libDevtoolsTest.sprx");
    Core::FileSys::MntPoints::GetInstance()->Mount(app, "/app0", true);
    auto& linker = Core::Linker::Instance();
    // The emulated libraries' symbols go in before RelocateAll, which needs them to resolve the
    // modules' imports.
    Libraries::InitHLELibs(&linker.GetHLESymbols());
    ASSERT_GE(linker.LoadModule("/app0/eboot.bin"), 0);
    ASSERT_GE(linker.LoadModule("/app0/sce_module/libDevtoolsTest.sprx"), 0);
    ASSERT_TRUE(linker.RelocateAll());

    const auto records = Core::Devtools::GetModuleRecords();
    ASSERT_EQ(records.size(), 2u) << "no record of eboot.bin; one of a library both import";

    Show("show_module_list", "Module List");
    EXPECT_TRUE(Shows("Modulname"));
    // LLE marks the module loaded from its file, HLE the one InitHLELibs supplies.
    EXPECT_EQ(Row("libDevtoolsTest.sprx"), "libDevtoolsTest.sprxGameModuleLLE");
    EXPECT_EQ(Row("libkernel.prx"), "libkernel.prxSystemModuleHLE");
    EXPECT_FALSE(Shows("eboot.bin"));
}

TEST_F(MemoryWindowsTest, GpuMemoryShowsThePublishedReport) {
    Show("show_gpu_memory", "GPU Memory Usage");
    EXPECT_TRUE(Shows("Nothing published yet"));
    EXPECT_FALSE(Shows("Total:"));
    Core::Devtools::PublishGpuMemoryReport(
        {{"Textures", {{"Device local", 3u << 20}, {"Host visible", 1u << 19}}},
         {"Buffers", {{"Device local", 1u << 20}}}});
    Frame();
    Frame();
    // Textures are 3 MiB plus 1 << 19 bytes (0.5 MiB), so 3.5; with 1 MiB of buffers the total is
    // 4.5.
    EXPECT_TRUE(Shows("Total: 4.5 MiB"));
    EXPECT_TRUE(Shows("Buffers  1.0 MiB"));
    EXPECT_TRUE(Shows("Textures  3.5 MiB"));
    // Device local is in both groups and Row takes the first match, so the entry that occurs once
    // is read.
    EXPECT_EQ(Row("Host visible"), "Hostvisible0.5");
    EXPECT_FALSE(Shows("Nothing published yet"));
}

} // namespace
