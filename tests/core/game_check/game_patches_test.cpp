/*
 * Checks how the player's settings, the player's own choices and the checked dump decide which
 * entries of a patch document apply, and how chosen entries reach a game image in memory. Most
 * tests call the decision functions directly with settings built in place, or run them over the
 * built-in list. The others go through process-wide state: the stored settings, the checked dump,
 * the parameter set, the ELF info and the patcher's image globals and hooks. Tests that change the
 * settings, the dump, the ELF info or the patcher put them back before they end, because later
 * tests in the same process read them again.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sys/mman.h>

#include "common/elf_info.h"
#include "common/memory_patcher.h"
#include "core/emulator_state.h"
#include "core/file_format/psf.h"
#include "core/game_check/game_check.h"
#include "core/game_check/game_patches.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/memory.h"
#include "graphics/orvane/named_tables.h"
#include "graphics/orvane/settings.h"

namespace {

using namespace Orvane::GamePatches;

TEST(GamePatches, BuiltInListIsAPatchDocument) {
    const std::string_view xml = BuiltInPatchXml();
    ASSERT_FALSE(xml.empty());
    EXPECT_EQ(xml.data(), BuiltInPatchXml().data()); // the same bytes on every call
    // The 23 characters are the 21 of the declaration plus a carriage return and a line feed, so
    // the Windows line ending of the list is pinned too.
    EXPECT_EQ(xml.substr(0, 23), "<?xml version=\"1.0\"?>\r\n");

    pugi::xml_document document;
    ASSERT_TRUE(document.load_buffer(xml.data(), xml.size()));
    const pugi::xml_node root = document.child("Patch");
    ASSERT_TRUE(root);
    EXPECT_EQ(std::string_view{root.first_child().name()}, "TitleID");
    int ids = 0;
    for (const auto& id : root.child("TitleID").children("ID")) {
        EXPECT_EQ(std::string_view{id.text().get()}.size(), 9u);
        ++ids;
    }
    EXPECT_EQ(ids, 5);

    int patches = 0;
    std::vector<std::string> enabled;
    for (const auto& entry : root.children("Metadata")) {
        ++patches;
        EXPECT_STREQ(entry.attribute("AppVer").value(), "01.11");
        EXPECT_STREQ(entry.attribute("AppElf").value(), "eboot.bin");
        EXPECT_TRUE(entry.child("PatchList"));
        // Only the exact text "true" counts in this test, while ListPatches also takes "yes", "1"
        // and "True" as on.
        if (std::string_view{entry.attribute("isEnabled").value()} == "true") {
            enabled.emplace_back(entry.attribute("Name").value());
        }
    }
    EXPECT_EQ(patches, 393);
    // The one entry that is on by default is a frame-rate patch, so the settings must be able to
    // turn it off. Later tests count on all other entries being off by default.
    EXPECT_EQ(enabled, std::vector<std::string>{"144fps v6.0 test (READ NOTES)"});
}

// Builds settings with just the three values under test. `extras` keeps its default, so the player
// has made no choices unless a test adds them.
Orvane::Settings::GameValues Game(std::uint32_t frame_rate, const char* aspect,
                                  const char* render_size) {
    Orvane::Settings::GameValues game;
    game.frame_rate = frame_rate;
    game.aspect = aspect;
    game.render_size = render_size;
    return game;
}

// One row of the table below: the first three fields are the settings, the next three describe a
// patch entry with its own default, and `wanted` is the expected answer.
struct WantedCase {
    std::uint32_t frame_rate;
    const char* aspect;
    const char* render_size;
    const char* name;
    const char* category;
    bool enabled;
    bool wanted;
};

TEST(GamePatches, SettingsChooseTheFrameRateAndResolutionPatches) {
    // Resolution rows are tied to an aspect by their category, so a name that fits the size is
    // still refused under another aspect's category.
    constexpr const char* Wide = "Resolution/No upscaling/Ultrawide 21:9";
    constexpr const char* Even = "Resolution/No upscaling/16:9";
    constexpr const char* Tall = "Resolution/No upscaling/16:10";
    // Many rows pass a default that is the opposite of the expected answer, which shows that the
    // settings and not the default decided. For example, 16:10 at 544p looks for the width 968:
    // "968x604" matches, "1968x604" does not. For 21:9 at 1440p the height counts, so "3360x1440"
    // matches and "3360x14400" does not.
    const std::vector<WantedCase> cases{
        // Patches the settings do not choose follow their own default.
        {60, "21:9", "1440p", "Skip Intro", "Essentials", true, true},
        {60, "21:9", "1440p", "Skip Intro", "Essentials", false, false},
        {30, "16:9", "1080p", "Episode Select (All Complete)", "Debug and hidden levels", false,
         false},
        // One frame-rate patch per rate, whatever its default; none at 30 or an unknown rate.
        {60, "16:9", "1080p", "60fps v6.0 test (READ NOTES)", "", false, true},
        {60, "16:9", "1080p", "144fps v6.0 test (READ NOTES)", "", true, false},
        {144, "16:9", "1080p", "144fps v6.0 test (READ NOTES)", "", true, true},
        {360, "16:9", "1080p", "360fps v6.0 test (READ NOTES)", "", false, true},
        {30, "16:9", "1080p", "144fps v6.0 test (READ NOTES)", "", true, false},
        {50, "16:9", "1080p", "60fps v6.0 test (READ NOTES)", "", true, false},
        {60, "16:9", "1080p", "60fps v5.0 (READ NOTES)", "", true, false},
        // The aspect's own rows by the render size: widths for narrower aspects, heights for
        // wider ones, never inside a longer number.
        {30, "16:10", "1080p", "16:10 1920x1200", Tall, false, true},
        {30, "16:10", "1080p", "16:10 1280x800", Tall, true, false},
        {30, "16:10", "544p", "16:10 968x604", Tall, false, true},
        {30, "16:10", "544p", "16:10 1968x604", Tall, false, false},
        {30, "4:3", "720p", "4:3 1280x960", "Resolution/No upscaling/4:3", false, true},
        {30, "21:9", "1440p", "Ultrawide 21:9 (7:3) 3360x1440", Wide, false, true},
        {30, "21:9", "1440p", "Ultrawide 21:9 (7:3) 3360x14400", Wide, false, false},
        {30, "21:9", "1440p", "Ultrawide 21:9 (7:3) 2520x1080", Wide, true, false},
        {30, "21:9", "8K", "Ultrawide 21:9 (7:3) 10080x4320 (8K) (READ NOTES)", Wide, false, true},
        {30, "16:9", "720p", "Resolution 1280x720 (720p, 16:9)", Even, false, true},
        {30, "16:9", "2160p", "Resolution 1280x720 (720p, 16:9)", Even, true, false},
        {30, "16:9", "4K", "Resolution 3840x2160 (2160p, 16:9) (READ NOTES)", Even, false, true},
        // Another aspect's rows, the upscaling and display-stretch rows are never chosen.
        {30, "16:9", "720p", "21:9 1680x720", Wide, true, false},
        {30, "21:9", "1080p", "1080p Quality (21:9) (READ NOTES)",
         "Resolution/Upscaling/Ultrawide 21:9", true, false},
        {30, "21:9", "1080p", "Aspect 21:9 anamorphic (display stretch)",
         "Resolution/No upscaling/Display stretch", true, false},
        // An aspect not in the table is 16:9.
        {30, "5:4", "720p", "Resolution 1280x720 (720p, 16:9)", Even, false, true},
        {30, "4:3", "544p", "4:3 968x728", "Resolution/No upscaling/4:3", false, true},
        {30, "4:3", "8K", "4:3 7680x5760 (8K) (READ NOTES)", "Resolution/No upscaling/4:3", false,
         true},
        // A render size not in the table is 1080p.
        {30, "16:10", "9K", "16:10 1920x1200", Tall, false, true},
        {30, "16:9", "9K", "Resolution 1280x720 (720p, 16:9)", Even, false, false},
        {75, "16:9", "1080p", "60fps v6.0 test (READ NOTES)", "", true, false},
    };
    for (const WantedCase& c : cases) {
        EXPECT_EQ(Orvane::GamePatchesDetail::IsPatchWanted(
                      Game(c.frame_rate, c.aspect, c.render_size), c.name, c.category, c.enabled),
                  c.wanted)
            << c.frame_rate << " " << c.aspect << " " << c.render_size << ": " << c.name;
    }
}

// The player's choices in `extras` decide the patches the settings do not choose otherwise; the
// frame-rate and resolution rows and the GNF crash fix ignore them.
TEST(GamePatches, ThePlayersChoicesAndTheFixedAnswers) {
    using Orvane::GamePatchesDetail::IsPatchWanted;
    // At 30 fps, 16:9 and 1080p the settings choose no frame-rate or resolution patch, so each
    // answer below comes from the choices, the defaults or a fixed rule.
    Orvane::Settings::GameValues game = Game(30, "16:9", "1080p");
    EXPECT_TRUE(IsPatchWanted(game, "30 fps Crash fix (GNF readiness check)", "Essentials", false));
    EXPECT_FALSE(IsPatchWanted(game, "Skip Intro", "Essentials", false));
    EXPECT_FALSE(IsPatchWanted(game, "Print+DebugPrint Fixes", "Debug and hidden levels", false));

    // The last three choices are there to be ignored: the crash fix stays on although it is
    // refused, and the two others stay off although they are chosen, because 30 fps and 16:9 at
    // 1080p call for neither.
    game.extras = {{"Skip Intro", true},
                   {"Episode Select (All Complete)", true},
                   {"30 fps Crash fix (GNF readiness check)", false},
                   {"144fps v6.0 test (READ NOTES)", true},
                   {"Resolution 1280x720 (720p, 16:9)", true}};
    EXPECT_TRUE(IsPatchWanted(game, "Skip Intro", "Essentials", false));
    // The empty category shows that a player's choice is looked up by name alone.
    EXPECT_TRUE(IsPatchWanted(game, "Episode Select (All Complete)", "", false));
    // Chosen with the episode select, whatever its own entry says.
    EXPECT_TRUE(IsPatchWanted(game, "Print+DebugPrint Fixes", "Debug and hidden levels", false));
    EXPECT_TRUE(IsPatchWanted(game, "30 fps Crash fix (GNF readiness check)", "Essentials", false));
    // Both the player's choice and the entry's default say on here, and the answer is still no.
    EXPECT_FALSE(IsPatchWanted(game, "144fps v6.0 test (READ NOTES)", "", true));
    EXPECT_FALSE(IsPatchWanted(game, "Resolution 1280x720 (720p, 16:9)",
                               "Resolution/No upscaling/16:9", true));

    // A choice of false differs from no choice at all: without an entry the patch follows its
    // default, with this one it stays off although its default is on.
    game.extras = {{"Skip Intro", false}};
    EXPECT_FALSE(IsPatchWanted(game, "Skip Intro", "Essentials", true));
}

// The loose-file boot follows the checked dump alone: on for extracted archives, off for packed
// ones, whatever the player's choices and its own default say.
TEST(GamePatches, TheLooseFileBootFollowsTheCheckedDump) {
    using Orvane::GamePatchesDetail::IsPatchWanted;
    constexpr const char* Name = "Boot with loose files exclusively (READ NOTES)";
    constexpr const char* Category = "Debug and hidden levels";
    Orvane::Settings::GameValues game = Game(30, "16:9", "1080p");
    // The checked dump is process-wide, so this first answer needs every earlier test to have left
    // none stored.
    EXPECT_FALSE(IsPatchWanted(game, Name, Category, true)); // no dump checked yet
    for (const bool extracted : {true, false}) {
        Orvane::GameCheck::StoreCheckedDump("CUSA00001", extracted, {}, {});
        for (const bool chosen : {true, false}) {
            game.extras = {{Name, chosen}};
            // The default passed in is the opposite of the expected answer and the player's choice
            // takes both values, so only the stored dump can give the right result.
            EXPECT_EQ(IsPatchWanted(game, Name, Category, !extracted), extracted);
            EXPECT_EQ(IsPatchWanted(game, Name, "", false), extracted);
        }
    }
    // Goes back to having no checked dump. Otherwise the loose-file boot could count as a chosen
    // patch in the tests over the built-in list.
    Orvane::GameCheck::StoreCheckedDump("", false, {}, {});
}

// Over the built-in list: every aspect and render size choose one row of the aspect's own
// category (16:9 at 1080p none, the game's own size), and every rate its one patch.
TEST(GamePatches, EverySettingChoosesOnePatchOfTheBuiltInList) {
    pugi::xml_document document;
    const std::string_view xml = BuiltInPatchXml();
    ASSERT_TRUE(document.load_buffer(xml.data(), xml.size()));
    // Collects the name and category of each entry that is wanted for the given settings. Because
    // the other defaults in the list are off and no choices are set, whatever is left was chosen
    // by the settings.
    const auto wanted = [&](const Orvane::Settings::GameValues& game) {
        std::vector<std::pair<std::string, std::string>> chosen;
        for (const auto& entry : document.child("Patch").children("Metadata")) {
            const std::string_view enabled = entry.attribute("isEnabled").value();
            // The GNF crash fix is always on: it is not one the settings choose.
            const std::string_view name = entry.attribute("Name").value();
            if (name != "30 fps Crash fix (GNF readiness check)" &&
                Orvane::GamePatchesDetail::IsPatchWanted(game, name,
                                                         entry.attribute("Category").value(),
                                                         enabled == "true")) {
                chosen.emplace_back(entry.attribute("Name").value(),
                                    entry.attribute("Category").value());
            }
        }
        return chosen;
    };
    for (const auto& aspect : Orvane::GamePatches::kAspects) {
        for (const auto& size : Orvane::GamePatches::kRenderSizes) {
            const auto chosen =
                wanted(Game(30, std::string{aspect.name}.c_str(), std::string{size.name}.c_str()));
            if (aspect.name == "16:9" && size.name == "1080p") {
                EXPECT_TRUE(chosen.empty());
                continue;
            }
            // Stops the test on a wrong count, since the next line reads the first element and an
            // empty result has none.
            ASSERT_EQ(chosen.size(), 1u) << aspect.name << " " << size.name;
            // For an aspect, `patch_name` holds the category of its rows and is compared with
            // `second`. For a frame rate further down, it holds the full patch name and is
            // compared with `first`.
            EXPECT_EQ(chosen[0].second, aspect.patch_name);
        }
    }
    for (const auto& rate : Orvane::GamePatches::kFrameRates) {
        const auto chosen = wanted(Game(rate.frame_rate, "16:9", "1080p"));
        // A rate without a patch name must leave everything off, including the 144fps entry that
        // is on by default.
        if (rate.patch_name.empty()) {
            EXPECT_TRUE(chosen.empty()) << rate.frame_rate;
        } else {
            ASSERT_EQ(chosen.size(), 1u) << rate.frame_rate;
            EXPECT_EQ(chosen[0].first, rate.patch_name);
        }
    }
}

TEST(GamePatches, TheAspectRowOfAName) {
    using Orvane::GamePatchesDetail::AspectRowOf;
    // The ratios can be compared exactly because both sides are the same single-precision
    // quotient. The flag does not follow from the ratio: 16:10 (1.6) has it, while 3:2 (1.5) and
    // 16:9 (about 1.78) do not, so it has to be read from the row.
    EXPECT_EQ(AspectRowOf("16:9").ratio, 16.0f / 9.0f);
    EXPECT_EQ(AspectRowOf("16:9").flag, 0);
    EXPECT_EQ(AspectRowOf("3:2").flag, 0);
    EXPECT_EQ(AspectRowOf("21:9").ratio, 7.0f / 3.0f);
    EXPECT_EQ(AspectRowOf("21:9").flag, 1);
    EXPECT_EQ(AspectRowOf("16:10").flag, 1);
    // Comparing addresses shows that the result refers to the table itself. Names must match
    // exactly, so a trailing space already falls back to the first row, which therefore has to
    // stay 16:9.
    EXPECT_EQ(&AspectRowOf("21:9 "), &Orvane::GamePatches::kAspects[0]);
    EXPECT_EQ(&AspectRowOf(""), &Orvane::GamePatches::kAspects[0]);
}

// The answers without arguments read the stored settings.
TEST(GamePatches, AnswersFollowTheStoredSettings) {
    // Keeps a full copy to put back at the end. The test uses only EXPECT checks, which do not
    // leave the function, so the restore is reached even after a failed one.
    const Orvane::Settings::Values before = Orvane::Settings::Get();
    Orvane::Settings::Change([](Orvane::Settings::Values& v) {
        v.aspect = "32:10";
        v.render_size = "900p";
        v.frame_rate = 120;
    });
    // 32:10 is 32 / 10 = 3.2, the same shape as the 2880x900 patch expected below (2880 / 900 =
    // 3.2).
    EXPECT_EQ(AspectRatio(), 3.2f);
    EXPECT_EQ(RenderSizeScale(), 3.2f);
    EXPECT_TRUE(AspectFlag());
    EXPECT_TRUE(IsPatchWanted("Super ultrawide 32:10 2880x900",
                              "Resolution/No upscaling/Super ultrawide 32:10", false));
    EXPECT_TRUE(IsPatchWanted("120fps v6.0 test (READ NOTES)", "", false));
    EXPECT_FALSE(IsPatchWanted("144fps v6.0 test (READ NOTES)", "", true));
    // Changes the aspect alone; render size and frame rate keep the values set above.
    Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.aspect = "4:3"; });
    EXPECT_EQ(AspectRatio(), 4.0f / 3.0f);
    EXPECT_FALSE(AspectFlag());
    Orvane::Settings::Change([&](Orvane::Settings::Values& v) { v = before; });
}

// The patcher, once connected, takes the game's version from the process-wide parameter set and
// asks the wanted-test about each patch.
TEST(GamePatches, ConnectsThePatcher) {
    // The image must reach past offset 0x1001, the highest byte the document names. Anonymous
    // memory starts zeroed, so a byte that is still 0 has not been patched.
    constexpr std::size_t Size = 0x2000;
    void* mapped = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* image = static_cast<std::uint8_t*>(mapped);
    MemoryPatcher::g_image_base = reinterpret_cast<std::uintptr_t>(image);
    MemoryPatcher::g_image_size = Size;
    MemoryPatcher::g_executable_name = "eboot.bin";
    // Installs the hooks that supply the version and the wanted-test, so it has to come before the
    // patches are applied.
    ConnectMemoryPatcher();

    // The addresses count from 0x400000: 0x401000 - 0x400000 = 0x1000, the byte checked below. The
    // two entries touch neighbouring bytes and differ in their default, so each can be checked
    // separately.
    const std::string document =
        R"(<Patch><Metadata Name="On" AppVer="01.11" AppElf="eboot.bin" isEnabled="true"><PatchList>)"
        R"(<Line Type="bytes" Address="0x401000" Value="aa"/></PatchList></Metadata>)"
        R"(<Metadata Name="Off" AppVer="01.11" AppElf="eboot.bin" isEnabled="false"><PatchList>)"
        R"(<Line Type="bytes" Address="0x401001" Value="bb"/></PatchList></Metadata></Patch>)";

    // No parameter file loaded: the version is unknown, so no fixed-address line is written.
    MemoryPatcher::ApplyPatchesFromXML({}, document);
    // Holds only while no parameter set has been opened earlier in this process.
    EXPECT_EQ(image[0x1000], 0);

    // param.sfo with APP_VER 01.11: header, one index entry, key table, data table.
    std::vector<std::uint8_t> sfo(0x14 + 0x10 + 8 + 8, 0);
    const std::uint8_t magic[] = {0, 'P', 'S',  'F', 0x01, 0x01, 0, 0, 0x24, 0,
                                  0, 0,   0x2C, 0,   0,    0,    1, 0, 0,    0};
    // The parts follow each other without gaps: 0x14 + 0x10 = 0x24 for the key table, 0x24 + 8 =
    // 0x2C for the data table, and 0x34 bytes in total. The copies below must land on these
    // offsets.
    std::memcpy(sfo.data(), magic, sizeof(magic));
    const std::uint8_t index[] = {0, 0, 0x04, 0x02, 6, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(sfo.data() + 0x14, index, sizeof(index));
    // Seven letters and the terminator fill the 8-byte key table. The version takes 6 bytes with
    // its terminator, so the last two bytes of the data table stay zero.
    std::memcpy(sfo.data() + 0x24, "APP_VER", 8);
    std::memcpy(sfo.data() + 0x2C, "01.11", 6);
    ASSERT_TRUE(PSF::Instance().Open(sfo));

    // The same document is applied a second time. Only the version has become known in between, so
    // that alone makes the difference.
    MemoryPatcher::ApplyPatchesFromXML({}, document);
    EXPECT_EQ(image[0x1000], 0xaa);
    EXPECT_EQ(image[0x1001], 0x00);

    EXPECT_TRUE(EmulatorState::GetInstance()->IsAutoPatchEnabled());
    // The hooks and the image globals are cleared before the memory is unmapped, so no later patch
    // can be written through a stale base address.
    MemoryPatcher::SetHooks({});
    MemoryPatcher::g_image_base = 0;
    MemoryPatcher::g_image_size = 0;
    munmap(mapped, Size);
}

// Writes take the process-wide memory manager's lock, so they wait for the game's memory calls.
TEST(GamePatches, WritesWaitForTheMemoryManager) {
    constexpr std::size_t Size = 0x2000;
    // The pages are mapped read-only, so the final check also shows that the patcher can write to
    // memory the game itself may not write to.
    void* mapped = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* image = static_cast<std::uint8_t*>(mapped);
    MemoryPatcher::g_image_base = reinterpret_cast<std::uintptr_t>(image);
    MemoryPatcher::g_image_size = Size;
    ConnectMemoryPatcher();
    MemoryPatcher::PatchRecord record;
    record.name = "waits";
    record.address = "0x10";
    record.value = "c3";
    // With `is_offset` set, the address counts from the image base: "0x10" is byte 0x10, with no
    // 0x400000 taken off as for the fixed addresses above.
    record.is_offset = true;

    Common::SharedMutex& lock = Core::MemoryManager::Instance().GetMutex();
    // A shared hold keeps the writer out only if it asks for the lock exclusively, so this checks
    // the kind of lock as well.
    lock.lock_shared();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        // The flag is set only after PatchMemory returns, so a false value means the write has not
        // finished. It is atomic because the other thread reads it meanwhile.
        MemoryPatcher::PatchMemory(record);
        written = true;
    });
    // Gives the writer time to start and reach the lock. A slow start cannot make the check below
    // fail, because the flag is then still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(written.load()) << "the write did not wait for the lock";
    // Must come before the join: the writer needs this lock to finish, and joining first would
    // wait forever.
    lock.unlock_shared();
    writer.join();
    EXPECT_EQ(image[0x10], 0xc3);

    MemoryPatcher::SetHooks({});
    MemoryPatcher::g_image_base = 0;
    MemoryPatcher::g_image_size = 0;
    munmap(mapped, Size);
}

} // namespace

namespace {

TEST(GamePatches, SizeInAPatchName) {
    using Orvane::GamePatchesDetail::SizeInName;
    // The first usable pair of numbers joined directly by an "x" wins, and unusable ones are
    // passed over. In "12x0 and 7x8" the height of the first pair is zero, so the search goes on
    // and returns 7x8. Spaces around the "x" or a missing number on either side leave no size.
    const struct {
        const char* name;
        std::optional<PictureSize> size;
    } cases[] = {
        {"Resolution 1280x720 (720p, 16:9)", PictureSize{1280, 720}},
        {"Ultrawide 21:9 (7:3) 3360x1440", PictureSize{3360, 1440}},
        {"0x5 then 1x1", PictureSize{1, 1}},
        {"12x0 and 7x8", PictureSize{7, 8}},
        {"99999999999x10 5x6", PictureSize{5, 6}}, // a width beyond 32 bits is no size
        {"5x99999999999", std::nullopt},
        {"a12x", std::nullopt},
        {"x1080", std::nullopt},
        {"1920 x 1080", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SizeInName(c.name), c.size) << c.name;
    }
}

TEST(GamePatches, ThePictureSizeOfTheChosenResolutionPatch) {
    using Orvane::GamePatchesDetail::PatchesForRenderer;
    const std::string_view xml = BuiltInPatchXml();
    // No resolution patch is chosen for this combination, so the answer is the game's own
    // 1920x1080 and not a size read from a name.
    EXPECT_EQ(PatchesForRenderer(Game(30, "16:9", "1080p"), xml), (PictureSize{1920, 1080}));
    EXPECT_EQ(PatchesForRenderer(Game(30, "16:10", "1080p"), xml), (PictureSize{1920, 1200}));
    EXPECT_EQ(PatchesForRenderer(Game(30, "21:9", "1440p"), xml), (PictureSize{3360, 1440}));
    EXPECT_EQ(PatchesForRenderer(Game(30, "16:9", "720p"), xml), (PictureSize{1280, 720}));
    // A list that cannot be parsed has no patch to apply, so the size stays 1920x1080 even though
    // 720p is set.
    EXPECT_EQ(PatchesForRenderer(Game(30, "16:9", "720p"), "not a patch list"),
              (PictureSize{1920, 1080}));
    // Every chosen row's size is what the renderer gets.
    for (const auto& aspect : kAspects) {
        for (const auto& size : kRenderSizes) {
            // The temporary strings are gone once this statement ends, while `game` is used after
            // it, so its fields have to own their text.
            const auto game = Game(30, std::string{aspect.name}.c_str(),
                                   std::string{size.name}.c_str());
            const PictureSize picture = PatchesForRenderer(game, xml);
            EXPECT_NE(picture.width, 0u) << aspect.name << " " << size.name;
            // Aspects narrower than 16:9 keep the width of the render size and grow in height, as
            // 4:3 at 720p gives 1280x960. The others, 16:9 included, keep the height, as 21:9 at
            // 1440p gives 3360x1440.
            if (aspect.ratio < 16.0f / 9.0f) {
                EXPECT_EQ(picture.width, size.width) << aspect.name << " " << size.name;
            } else {
                EXPECT_EQ(picture.height, size.height) << aspect.name << " " << size.name;
            }
        }
    }
}

// The list's release ids are the ones the online layer takes for the game.
TEST(GamePatches, TheTitleIdsAreTheOnlineLayersReleases) {
    const std::vector<std::string> ids = SupportedTitleIds();
    ASSERT_EQ(ids.size(), 5u);
    Common::ElfInfo& info = Common::ElfInfo::Instance();
    // The ELF info is shared by the whole process, so a copy is taken before the changes and
    // assigned back once the title checks are done.
    const Common::ElfInfo before = info;
    // No game is loaded here, so the test marks the info as initialized itself before it sets a
    // serial.
    info.initialized = true;
    for (const std::string& id : ids) {
        info.game_serial = id;
        EXPECT_TRUE(Libraries::QlnOnline::IsGameTitle()) << id;
    }
    // A serial outside the list has to be refused, or the loop above would also pass for a check
    // that accepts everything.
    info.game_serial = "CUSA99999";
    EXPECT_FALSE(Libraries::QlnOnline::IsGameTitle());
    info = before;

    using Orvane::GamePatchesDetail::SupportedTitleIds;
    // The using-declaration just above hides the form without arguments called at the start of the
    // test; from here the name means the one that reads a given text.
    EXPECT_EQ(SupportedTitleIds("<Patch><TitleID><ID>A</ID><ID>B</ID></TitleID></Patch>"),
              (std::vector<std::string>{"A", "B"}));
    // A document that breaks off gives an empty list, not the part read so far.
    EXPECT_TRUE(SupportedTitleIds("<Patch><TitleID>").empty());
}

TEST(GamePatches, TheLaunchersListLeavesOutWhatTheSettingsDecide) {
    using Orvane::GamePatchesDetail::ListPatches;
    // The raw strings need the delimiter x because names ending in "(READ NOTES)" put a
    // parenthesis right before a quote, which would end a plain raw string.
    const std::string document =
        R"x(<Patch><TitleID><ID>CUSA00001</ID></TitleID>)x"
        R"x(<Metadata Name="Skip Intro" Category="Essentials" isEnabled="false"/>)x"
        R"x(<Metadata Name="60fps v6.0 test (READ NOTES)" isEnabled="true"/>)x"
        R"x(<Metadata Name="40fps v5.0 (READ NOTES)" isEnabled="false"/>)x"
        R"x(<Metadata Name="Boot with loose files exclusively (READ NOTES)" isEnabled="true"/>)x"
        R"x(<Metadata Name="Infinite Precious Gems" Category="Cheats and unlocks" isEnabled="yes"/>)x"
        R"x(<Metadata Name="30 fps Crash fix (GNF readiness check)" isEnabled="true"/>)x"
        R"x(<Metadata Name="Resolution 1280x720 (720p, 16:9)" isEnabled="true")x"
        R"x( Category="Resolution/No upscaling/16:9"/>)x"
        R"x(<Metadata Name="Resolution note" Category="Resolution" isEnabled="1"/>)x"
        R"x(<Metadata Name="Force Region (Japan)" isEnabled="True"/>)x"
        R"x(<Metadata Name="Unlock All Gestures" isEnabled="no"/>)x"
        R"x(<Metadata Name="No default"/>)x"
        R"x(</Patch>)x";
    // "yes", "1" and "True" count as on, while "no" and a missing attribute count as off.
    // "Resolution note" stays because its category is plain "Resolution", unlike the dropped row
    // under "Resolution/No upscaling/16:9". The remaining entries keep the order of the document.
    const std::vector<PatchEntry> expected{
        {"Skip Intro", false},          {"Infinite Precious Gems", true}, {"Resolution note", true},
        {"Force Region (Japan)", true}, {"Unlock All Gestures", false},   {"No default", false},
    };
    EXPECT_EQ(ListPatches(document), expected);
    EXPECT_TRUE(ListPatches("<Patch><Metadata").empty());

    // The built-in list: every row but the ones the settings and the dump decide, in order.
    const std::vector<PatchEntry> listed = Orvane::GamePatches::ListPatches();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), (PatchEntry{"Skip Intro", false}));
    for (const PatchEntry& entry : listed) {
        EXPECT_FALSE(IsFrameRatePatch(entry.name)) << entry.name;
        EXPECT_EQ(entry.name.find("Resolution"), std::string::npos) << entry.name;
        EXPECT_NE(entry.name, "Boot with loose files exclusively (READ NOTES)");
        EXPECT_NE(entry.name, "30 fps Crash fix (GNF readiness check)");
        // The only entry that is on by default is a frame-rate patch, which the list leaves out,
        // so everything offered to the player starts off.
        EXPECT_FALSE(entry.enabled) << entry.name;
    }
    // The episode select must stay on offer, since choosing it is also what turns on the
    // "Print+DebugPrint Fixes" entry.
    EXPECT_NE(
        std::find(listed.begin(), listed.end(), PatchEntry{"Episode Select (All Complete)", false}),
        listed.end());
}

TEST(GamePatches, FrameRatePatchNames) {
    // The number has to be followed directly by "fps", so "30 fps Crash fix" with its space is not
    // one. The v5.0 names count as well, which keeps them off the launcher's list, although the
    // settings do not choose "60fps v5.0 (READ NOTES)" even at 60.
    EXPECT_TRUE(IsFrameRatePatch("60fps v6.0 test (READ NOTES)"));
    EXPECT_TRUE(IsFrameRatePatch("144fps v5.0 (READ NOTES)"));
    EXPECT_FALSE(IsFrameRatePatch("60fps v4.0"));
    EXPECT_FALSE(IsFrameRatePatch("30 fps Crash fix (GNF readiness check)"));
}

} // namespace
