// A converted executable showing an error through the exports it imports by NID, registered at
// start-up from the table of served libraries; the player's OK comes through the overlay.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "imgui/overlay_fixture.h"

namespace {

std::string GuestExecutable() {
    return std::string(ORVANE_GUEST_DIR) + "/error_dialog_exe.elf";
}

class GuestErrorDialog : public ::Test::OverlayTest {
protected:
    // Runs once for the suite. The test library and the served libraries enter the linker's symbol
    // table before the executable is loaded and relocated, so that its imports find them.
    static void SetUpTestSuite() {
        Common::ElfInfo::Instance().compiled_sdk_version =
            Common::ElfInfo::ReadCompiledSdkVersion(GuestExecutable());
        EmulatorSettingsImpl::GetInstance();
        Core::Linker& linker = Core::Linker::Instance();
        Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
        LoaderTest::RegisterTestLib(sym);
        Libraries::InitHLELibs(sym);
        handle = linker.LoadHostModule(GuestExecutable());
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
    }

    void SetUp() override {
        // The handle stays -1 until a module has loaded, so without one the test stops here,
        // before a window is started.
        ASSERT_GE(handle, 0);
        OverlayTest::SetUp();
        Start();
        LoaderTest::ResetTestLib();
    }

    // Fn must match the signature the executable gave the function, because the cast checks
    // nothing. EXPECT is used since gtest's ASSERT macros need a void function.
    template <typename Fn>
    static Fn* Guest(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<Fn*>(address);
    }

    static inline std::int32_t handle = -1;
};

// Widens an error code as a signed 32-bit value, the way the guest's negative results are
// reported: 0x80B80004 becomes 0xFFFFFFFF80B80004.
std::uint64_t Code(std::uint32_t code) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(code)));
}

TEST_F(GuestErrorDialog, TheGameShowsACodeAndWaitsForThePlayersOk) {
    Guest<void(std::uint32_t)>("show_error")(0x80020003);
    EXPECT_EQ(LoaderTest::Reported(),
              (std::vector<std::uint64_t>{0, Code(0x80B80004), Code(0x80B8000D), 0,
                                          Code(0x80B80006), 2}));
    Frame();
    Frame();
    EXPECT_TRUE(Shows("Code:0X80020003"));
    const auto at = ::Test::FindDrawnText("OK");
    ASSERT_TRUE(at.has_value()) << ::Test::DrawnText();
    Click(ImVec2(at->x + 4.0f, at->y + 4.0f));
    Frame();
    Frame();
    Frame();
    // The reports add up in one list, so the six compared above are cleared before the next two
    // calls are checked.
    LoaderTest::ResetTestLib();
    Guest<void()>("report_status")();
    Guest<void()>("close_and_terminate")();
    EXPECT_EQ(LoaderTest::Reported(),
              (std::vector<std::uint64_t>{3, Code(0x80B8000B), 0, Code(0x80B80003), 0}));
    EXPECT_EQ(FrameText(), "");
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
}

} // namespace
