// A converted executable running the text-input dialog through the exports it imports by NID,
// registered at start-up from the table of served libraries: the player types on the overlay,
// the game's text filter runs inside the game's own calls, and Ok or cancel reach its buffer.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/ime/ime_dialog_fixture.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/test_library.h"

namespace ImeDialogE2eFile {

namespace {

std::string GuestExecutable() {
    return std::string(ORVANE_GUEST_DIR) + "/ime_dialog_exe.elf";
}

std::uint64_t Code(std::uint32_t code) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(code)));
}

std::vector<std::uint64_t> Units(const char16_t* text) {
    std::vector<std::uint64_t> units;
    for (; *text != 0; ++text) {
        units.push_back(*text);
    }
    units.push_back(static_cast<std::uint64_t>(-1));
    return units;
}

class GuestImeDialog : public ::Test::ImeDialogOverlayTest {
protected:
    GuestImeDialog() : ImeDialogOverlayTest(u"") {}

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
        ASSERT_GE(handle, 0);
        ImeDialogOverlayTest::SetUp();
        LoaderTest::ResetTestLib();
    }

    static void Call(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        ASSERT_NE(address, 0u) << name;
        reinterpret_cast<void (*)()>(address)();
    }

    // Opens the dialog from the game, types `key` on the overlay and polls once.
    void OpenAndType(std::string_view key) {
        Call("open_dialog");
        EXPECT_EQ(LoaderTest::Reported(),
                  (std::vector<std::uint64_t>{0, 793, 528, 0, Code(0x80BC0001)}));
        Frame();
        Frame();
        EXPECT_TRUE(Shows("Name"));
        Press(key);
        LoaderTest::ResetTestLib();
        Call("poll");
        EXPECT_EQ(LoaderTest::Reported(), (std::vector<std::uint64_t>{1}));
        LoaderTest::ResetTestLib();
    }

    static inline std::int32_t handle = -1;
};

TEST_F(GuestImeDialog, OkAndCancelReachTheGamesBuffer) {
    struct Case {
        const char* key;
        const char* finish;
        std::uint64_t end_status;
        const char16_t* text;
    };
    // Ok gives the game its text through its own filter; cancel gives back the original.
    const Case cases[] = {{"q", "Done", 0, u"HIQ"}, {"w", "\u2715", 1, u"hi"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finish);
        OpenAndType(c.key);
        Press(c.finish);
        Call("poll");
        Call("finish");
        // Finished; GetResult, the end status and Term; the text; the filter ran only inside
        // the game's calls.
        std::vector<std::uint64_t> expected{2, 0, c.end_status, 0};
        const std::vector<std::uint64_t> text = Units(c.text);
        expected.insert(expected.end(), text.begin(), text.end());
        expected.insert(expected.end(), {1, 0});
        EXPECT_EQ(LoaderTest::Reported(), expected);
        LoaderTest::ResetTestLib();
        Frame();
        EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    }
}

} // namespace

} // namespace ImeDialogE2eFile
