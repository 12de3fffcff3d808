// A converted executable using the font library as a game does: it loads both modules through the
// system-module library and calls every export by NID with its own counting allocator. Beside
// it, the registration itself: every NID once, each the project's NID of its name.
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/emulator_settings.h"
#include "core/libraries/font/builtin_font.h"
#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/font_sets.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "support/logged_test.h"

namespace FontTest {
namespace {

using Libraries::Kernel::PthreadEntryFunc;
using Libraries::Kernel::PthreadT;

// Going through uint32 first makes the widening fill with zeros. A code of -1 becomes
// 0x00000000FFFFFFFF; a direct conversion would extend the sign to 0xFFFFFFFFFFFFFFFF and no
// longer match a 32-bit result in a 64-bit slot.
std::uint64_t Code(std::int32_t code) {
    return static_cast<std::uint32_t>(code);
}

TEST(FontRegistration, EveryExportIsRegisteredOnceUnderTheNidOfItsName) {
    struct Library {
        const char* name;
        void (*register_lib)(Core::Loader::SymbolsResolver*);
        std::vector<Libraries::Font::ExportName> rows;
    };
    const Library libraries[] = {
        {"libSceFont", Libraries::Font::RegisterLib, Libraries::Font::ExportNames()},
        {"libSceFontFt", Libraries::FontFt::RegisterLib, Libraries::Font::FtExportNames()},
    };
    // The counts are fixed, so adding or removing an export means changing them here as well.
    EXPECT_EQ(libraries[0].rows.size(), 229u);
    EXPECT_EQ(libraries[1].rows.size(), 21u);
    for (const Library& library : libraries) {
        // Each library gets a fresh resolver; with a shared one the size would also count the
        // other library's symbols.
        Core::Loader::SymbolsResolver sym;
        library.register_lib(&sym);
        EXPECT_EQ(sym.Size(), library.rows.size());
        std::set<std::string> seen;
        for (const auto& row : library.rows) {
            // The three checks complement one another: the size comparison catches a surplus
            // registration, the set catches a NID listed twice, and the lookup catches a listed
            // NID that was not registered.
            EXPECT_TRUE(seen.insert(row.nid).second) << row.nid;
            EXPECT_NE(sym.FindSymbol(row.nid, library.name, library.name), nullptr) << row.nid;
            EXPECT_EQ(Core::AeroLib::NidFromName(row.log_name), row.nid) << row.log_name;
        }
    }
}

class FontGuest : public ::Test::LoggedTest {
protected:
    // The guest program is loaded once for the whole suite, and its SDK version is put into the
    // shared ElfInfo record before the load.
    static void SetUpTestSuite() {
        const std::string path = std::string(ORVANE_GUEST_DIR) + "/font_exe.elf";
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(path);
        handle = KernelTest::LoadGuestModule(path);
    }

    void SetUp() override {
        LoggedTest::SetUp();
        // The levels are set anew for each test because one test below lowers Lib.Font to
        // Critical, which would silence the lines that the others look for.
        Common::Log::UpdateLogLevels("Lib.Font:Info Lib.FontFt:Info Loader:Info");
        EmulatorSettingsImpl::SetInstance(std::make_shared<EmulatorSettingsImpl>());
        // The sink captures this, so it must not outlive the fixture object; TearDown removes it.
        Libraries::Font::SetSystemFontNoticeSinkForTests(
            [this](const std::string&, int, int, float) { ++notices; });
        // The handle stays at -1 until a load stores its result, so a failed load stops each test
        // here instead of running guest code with a bad handle.
        ASSERT_GE(handle, 0);
    }

    void TearDown() override {
        Libraries::Font::SetSystemFontNoticeSinkForTests(nullptr);
        LoggedTest::TearDown();
    }

    static std::vector<std::uint64_t> Run(const char* name, void* arg) {
        return KernelTest::RunOnGuestThread(handle, name, arg);
    }

    // GoogleTest builds a new fixture object for each test, so this count starts at 0 every time,
    // while the static handle below is shared by all of them.
    int notices = 0;
    static inline std::int32_t handle = -1;
};

// The guest program reads this record through a pointer, so the order and width of the fields are
// a contract with it. It only refers to the font's bytes, which must stay alive until the run
// returns.
struct FontArg {
    const std::uint8_t* bytes;
    std::uint32_t size;
};

TEST_F(FontGuest, AGameLoadsTheModulesAndUsesTheLibraryThroughItsOwnAllocator) {
    const auto noto =
        Libraries::Font::GetBuiltinFontBytes("@builtin/NotoSans-Regular.ttf", nullptr);
    ASSERT_NE(noto, nullptr);
    FontArg arg{noto->data(), static_cast<std::uint32_t>(noto->size())};
    const std::vector<std::uint64_t> r = Run("run_font", &arg);
    // The guest returns one value per step, in order, and the whole vector is compared, so its
    // length counts too. Positions matter elsewhere: the test with logging turned down reads
    // entries 20 and 24, the two stub calls, by index.
    const std::vector<std::uint64_t> expected{
        0,
        0, // both modules load
        1,
        1, // one library table for 0, none for 1
        360,
        0, // the renderer's size; a stub answers 0
        0,
        0,
        0,
        0, // memory, library, both font tables
        0,
        0x0F02,
        1000, // the memory font
        0,
        0, // an instance, a font set
        0,
        0,
        Code(Libraries::Font::ORBIS_FONT_ERROR_ALREADY_BOUND),
        0,
        0,
        0, // a stub closes the font
        0,
        0,
        1, // and leaves it open: closed again, then laid out
        0, // another stub
        0,
        1,
        0, // the library goes with its three handle blocks: all given back
        Code(Libraries::Font::ORBIS_FONT_ERROR_ALLOCATION_FAILED),
        1,
        0,
    };
    EXPECT_EQ(r, expected);
    EXPECT_TRUE(LoggedContains("Registering the HLE library of libSceFont.sprx"));
    EXPECT_TRUE(LoggedContains("Registering the HLE library of libSceFontFt.sprx"));
    EXPECT_TRUE(LoggedContains("sceFontCloseFont: (STUBBED) called"));
    EXPECT_TRUE(LoggedContains("Func_00F4D778F1C88CB3: (STUBBED) called"));
    EXPECT_TRUE(LoggedContains("sceFontFtSupportOpenType: (STUBBED) called"));
    // The whole run may raise the system font notice once only, however many calls use the system
    // font.
    EXPECT_EQ(notices, 1);
}

TEST_F(FontGuest, AGameMeasuresKernsAndRendersTextIntoItsOwnPixels) {
    const auto noto =
        Libraries::Font::GetBuiltinFontBytes("@builtin/NotoSans-Regular.ttf", nullptr);
    ASSERT_NE(noto, nullptr);
    FontArg arg{noto->data(), static_cast<std::uint32_t>(noto->size())};
    const std::vector<std::uint64_t> r = Run("run_text", &arg);
    // The size is asserted first because the checks below index up to entry 35.
    ASSERT_EQ(r.size(), 36u);
    // The low 32 bits are reread as a signed number, which the negative kerning needs: 0xFFFFFFCD
    // becomes -51.
    const auto fixed = [](std::uint64_t value) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    };
    // These entries are expected to be 0. The ten indexes left out, 5, 10, 12, 14, 16, 21, 22, 24,
    // 29 and 30, carry values and are checked one by one below.
    for (const std::size_t i : {0,  1,  2,  3,  4,  6,  7,  8,  9,  11, 13, 15, 17,
                                18, 19, 20, 23, 25, 26, 27, 28, 31, 32, 33, 34, 35}) {
        EXPECT_EQ(r[i], 0u) << i;
    }
    EXPECT_EQ(r[5], 64u) << "the FreeType selection's pixel resolution";
    // Noto Sans: 'A' advances 639 of 1000 units, "AV" kerns by -40 (its GPOS table), 'H' 741.
    EXPECT_NEAR(fixed(r[10]), 639 * 20 * 64 / 1000.0, 1);
    // Lengths are in 64ths of a pixel, so at size 20 the line must be taller than 1280. On the
    // same scale the advance of 'A' is 639 * 20 * 64 / 1000 = 817.92, and a tolerance of 1 accepts
    // 817 or 818.
    EXPECT_GT(fixed(r[12]), 20 * 64) << "the line height";
    // The product is -51.2, so -51 and -52 both pass.
    EXPECT_NEAR(fixed(r[14]), -40 * 20 * 64 / 1000.0, 1);
    EXPECT_GT(fixed(r[16]), 3) << "the outline's points";
    EXPECT_EQ(r[21], 1u) << "the first written pixel's address";
    EXPECT_EQ(r[22], 1u) << "coverage landed";
    EXPECT_EQ(r[24], 1u) << "clipped, below the line's top";
    // The factor is 24 here instead of 20, giving 1138.18; at size 20 the same glyph would give
    // about 948 and fail.
    EXPECT_NEAR(fixed(r[29]), 741 * 24 * 64 / 1000.0, 1) << "sized by the style frame";
    EXPECT_EQ(r[30], 1u) << "full coverage in all four bytes";
}

TEST_F(FontGuest, StubsAreSilentWithErrorOffAndStillAnswerZero) {
    // Critical lies above the error level at which stubs report. The change needs no undoing here,
    // as SetUp sets the levels again for the next test.
    Common::Log::UpdateLogLevels("Lib.Font:Critical");
    const auto noto =
        Libraries::Font::GetBuiltinFontBytes("@builtin/NotoSans-Regular.ttf", nullptr);
    ASSERT_NE(noto, nullptr);
    FontArg arg{noto->data(), static_cast<std::uint32_t>(noto->size())};
    const std::vector<std::uint64_t> r = Run("run_font", &arg);
    // Entry 24 is the highest one read below, so at least 25 are needed.
    ASSERT_GE(r.size(), 25u);
    EXPECT_EQ(r[20], 0u);
    EXPECT_EQ(r[21], 0u);
    EXPECT_EQ(r[24], 0u);
    // The bare names are searched for, without the STUBBED suffix, so a line of any wording that
    // mentions them fails the test.
    EXPECT_FALSE(LoggedContains("Func_00F4D778F1C88CB3"));
    EXPECT_FALSE(LoggedContains("sceFontCloseFont"));
}

} // namespace
} // namespace FontTest
