// A converted executable opening the on-screen IME through the exports it imports by NID,
// registered at start-up from the table of served libraries: the player types on the panel's
// key grid with the pad (written into its slot), and the game's own handler receives the events
// inside sceImeUpdate while its buffer holds the text.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/ime/ime.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "imgui/overlay_fixture.h"

namespace ImeE2eFile {

namespace {

std::string GuestExecutable() {
    return std::string(ORVANE_GUEST_DIR) + "/ime_exe.elf";
}

std::uint64_t Code(std::uint32_t code) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(code)));
}

class GuestIme : public ::Test::OverlayTest {
protected:
    static void SetUpTestSuite() {
        Common::ElfInfo::Instance().compiled_sdk_version =
            Common::ElfInfo::ReadCompiledSdkVersion(GuestExecutable());
        EmulatorSettingsImpl::GetInstance();
        handle = KernelTest::LoadGuestModule(GuestExecutable());
        ASSERT_GE(handle, 0);
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        OverlayTest::SetUp();
        Start();
        LoaderTest::ResetTestLib();
        Pad()->SetGamepad(nullptr);
    }
    void TearDown() override {
        Libraries::Ime::ResetForTests();
        Pad()->Disconnect();
        Frame();
        Frame();
        EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
        EXPECT_EQ(FrameText(), "");
        OverlayTest::TearDown();
    }

    static void Call(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        ASSERT_NE(address, 0u) << name;
        reinterpret_cast<void (*)()>(address)();
    }
    // What the guest reports while `name` runs.
    static std::vector<std::uint64_t> Run(const char* name) {
        LoaderTest::ResetTestLib();
        Call(name);
        return LoaderTest::Reported();
    }
    // A press and release of pad buttons, one overlay frame each.
    void Press(std::uint32_t buttons) {
        Pad()->Button(buttons, true);
        Frame();
        Pad()->Button(buttons, false);
        Frame();
    }

    // The process's slot 0, which the panel reads.
    static Input::GameController* Pad() {
        return (*Input::GameControllers::GetInstance())[0];
    }

    static inline std::int32_t handle = -1;
};

constexpr std::uint32_t Cross = 0x4000;
constexpr std::uint32_t Circle = 0x2000;
constexpr std::uint32_t Right = 0x20;
constexpr std::uint32_t R2 = 0x200;

TEST_F(GuestIme, TheGameReceivesWhatThePlayerTypesInItsHandler) {
    EXPECT_EQ(Run("open_ime"), (std::vector<std::uint64_t>{0, Code(0x80BC0001)}));
    Frame();
    Frame();
    EXPECT_NE(FrameText().find("qwertyuiop"), std::string::npos) << ::Test::DrawnText();
    EXPECT_TRUE(ImGui::Core::HasGamepadInputCapture());
    EXPECT_EQ(Run("update"), (std::vector<std::uint64_t>{1000, 100, 200, 793, 408, 0}));
    EXPECT_EQ(Run("update"), (std::vector<std::uint64_t>{0})) << "nothing queued";

    // The focus starts on "g"; cross types it, right and cross then type "h".
    Press(Cross);
    Press(Right);
    Press(Cross);
    EXPECT_EQ(Run("update"), (std::vector<std::uint64_t>{1001, 1, 0, 1, 1001, 2, 1, 1, 0}));
    EXPECT_EQ(Run("report_text"), (std::vector<std::uint64_t>{'g', 'h'}));

    Press(R2);
    Press(Circle);
    EXPECT_EQ(Run("update"), (std::vector<std::uint64_t>{1005, 2, 1, 1004, 2, 1, 0}));

    EXPECT_EQ(Run("set_text_and_caret"), (std::vector<std::uint64_t>{0, 0, 0, Code(0x80BC0030)}));
    Press(R2);
    EXPECT_EQ(Run("update"), (std::vector<std::uint64_t>{1005, 1, 1, 0}));
    EXPECT_EQ(Run("report_text"), (std::vector<std::uint64_t>{'h', 'e', 'l', 'l', 'o'}));

    EXPECT_EQ(Run("keyboard"), (std::vector<std::uint64_t>{0, Code(0x80BC0004), 1, 0, 0}));
    EXPECT_EQ(Run("close_ime"),
              (std::vector<std::uint64_t>{0, Code(0x80BC0002), Code(0x80BC0002)}));
    Frame();
    Frame();
    EXPECT_EQ(FrameText(), "");
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
}

} // namespace

} // namespace ImeE2eFile
