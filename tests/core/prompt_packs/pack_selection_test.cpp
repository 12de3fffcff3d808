/*
 * Checks which prompt packs are installed and chosen for a game, using packs written to a
 * temporary user directory. The choice depends on process-wide state: the game serial, the prompts
 * setting, the Halloween switch, the motion setting and, for one game, config.json. A loaded set
 * is kept until ResetForTest, so a test changes that state, resets, and then calls LoadPacks.
 * LoadLayoutPacks is given its game and layout directly. Several tests also read the log, because
 * a refused value or a failed write is reported there.
 */
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/prompt_packs/pack_maker.h"
#include "core/prompt_packs/prompt_packs.h"
#include "graphics/orvane/settings.h"
#include "resources/embedded_fs.h"
#include "support/logged_test.h"

namespace {

using namespace Test;
using nlohmann::json;

// A member entry described by sizes and checksums alone; the delta it names is not written by
// these tests, because selection is judged from pack.json. The original checksum can be set
// because the gyro test pairs members of two packs by it.
json Member(const std::string& archive, const std::string& path, std::uint64_t orig,
            std::uint64_t size, const std::string& crc = "00000001") {
    return {{"archive", archive}, {"path", path},      {"orig_size", orig},
            {"orig_crc32", crc},  {"new_size", size},  {"new_crc32", "00000002"},
            {"delta", "deltas/0001.gpd"}};
}

class PackSelectionTest : public LoggedTest {
protected:
    // The user directory has to point at the temporary folder before a test writes or loads packs.
    // The reset then drops a set that an earlier test may have loaded from another folder.
    void SetUp() override {
        LoggedTest::SetUp();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
        PromptPacks::ResetForTest();
        SetSerial("CUSA00001");
        SetPrompts("auto");
    }
    // The serial, the setting and the loaded set outlive the fixture, so they are put back here;
    // otherwise the next test in this process would start with them.
    void TearDown() override {
        PromptPacks::ResetForTest();
        SetSerial("");
        SetPrompts("auto");
        LoggedTest::TearDown();
    }

    static void SetSerial(const std::string& serial) {
        auto& info = Common::ElfInfo::Instance();
        info.game_serial = serial;
        // An empty serial also marks the game information as not initialized, which is the state
        // before a game is known.
        info.initialized = !serial.empty();
    }
    static void SetPrompts(const std::string& value) {
        Orvane::Settings::Change([&](Orvane::Settings::Values& v) { v.prompts = value; });
    }

    // One pack per layout; "xbox" also grows a text member.
    void WriteLayoutPacks(const std::string& game = "QLN") {
        // The order matters to the tests of automatic mode, which expect the layouts back in this
        // order, with the keyboard at index 5.
        for (const char* name : {"playstation", "xbox", "switch", "steamdeck", "steamcontroller",
                                 "keyboard"}) {
            json members = json::array(
                {Member("Quillarc_Chunk0.psarc", std::string{"gui/"} + name + ".gnf", 10, 10)});
            if (std::string_view{name} == "xbox") {
                // This member goes from 10 to 12 bytes, while the keyboard's member of the same
                // path below stays at 10. The pair shows whether one layout's size change affects
                // the same member in another layout.
                members.push_back(Member("Quillarc_Chunk1.psarc", "text/english.txb", 10, 12));
            }
            if (std::string_view{name} == "keyboard") {
                members.push_back(Member("Quillarc_Chunk1.psarc", "text/english.txb", 10, 10));
            }
            WritePack(user.path(), game, name, LayoutPack(game, name, members));
        }
    }

    TempDir user;
};

TEST_F(PackSelectionTest, InstallsTheBuiltInPacksOnce) {
    PromptPacks::InstallBundled();
    const auto target = user / "prompt_mods/QLN";
    const auto tree = Resources::PromptModsFilesystem();
    for (const auto& item : tree.ListFolder("src/resources/prompt_mods/QLN")) {
        const auto bundled = tree.Open("src/resources/prompt_mods/QLN/" + item.name + "/pack.json");
        // Compares the installed file with the embedded one byte by byte, so a cut or converted
        // copy fails.
        EXPECT_EQ(ReadFile(target / item.name / "pack.json"),
                  std::string(reinterpret_cast<const char*>(bundled.begin), bundled.size()));
        EXPECT_TRUE(LoggedContains("installed the built-in QLN " + item.name + " pack"));
    }
    EXPECT_TRUE(std::filesystem::exists(target / "keyboard/slots.json"));
    // The .new name is used during writing and must be gone once the install has finished.
    EXPECT_FALSE(std::filesystem::exists(target / "keyboard/pack.json.new"));

    // Identical packs are left alone; one changed byte rewrites that pack only.
    std::string xbox = ReadFile(target / "xbox/pack.json");
    // Swaps the last byte for another blank and keeps the file's length, so the difference can be
    // found by content but not by size.
    xbox.back() = xbox.back() == ' ' ? '\t' : ' ';
    WriteFile(target / "xbox/pack.json", xbox);
    WriteFile(target / "xbox/mine.txt", "kept");
    // The first install has already logged these messages, so the second one is judged by the text
    // added after this point.
    const std::size_t before = Logged().size();
    PromptPacks::InstallBundled();
    const std::string later = Logged().substr(before);
    EXPECT_NE(later.find("installed the built-in QLN xbox pack"), std::string::npos);
    EXPECT_EQ(later.find("installed the built-in QLN switch pack"), std::string::npos);
    // Rewriting a pack must not clear its folder: a file the user put there stays.
    EXPECT_TRUE(std::filesystem::exists(target / "xbox/mine.txt"));
}

TEST_F(PackSelectionTest, AnInterruptedInstallIsRedone) {
    // slots.json cannot be written, as if the program had stopped before it.
    const auto folder = user / "prompt_mods/QLN/keyboard";
    // A directory with something in it occupies the temporary name, so no file can be created
    // there and the write of slots.json fails.
    std::filesystem::create_directories(folder / "slots.json.new/blocker");
    PromptPacks::InstallBundled();
    EXPECT_TRUE(LoggedContains("the built-in QLN keyboard pack could not be written to"));
    EXPECT_FALSE(std::filesystem::exists(folder / "pack.json"))
        << "a matching pack.json would keep the half-written pack for good";
    std::filesystem::remove_all(folder / "slots.json.new");
    PromptPacks::InstallBundled();
    EXPECT_TRUE(std::filesystem::exists(folder / "slots.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "pack.json"));
}

TEST_F(PackSelectionTest, ThePromptsSettingChoosesTheLayout) {
    WriteLayoutPacks();
    struct Case {
        std::string prompts;
        std::string pack;
        std::size_t layouts;
    };
    // No pad is connected here, so automatic mode picks the keyboard.
    const std::vector<Case> cases{{"playstation", "playstation", 0}, {"xbox", "xbox", 0},
                                  {"steamdeck", "steamdeck", 0},     {"keyboard", "keyboard", 0},
                                  {"auto", "keyboard", 6},           {"Xbox", "keyboard", 6},
                                  {"nonsense", "keyboard", 6}};
    for (const auto& c : cases) {
        // Without the reset LoadPacks would hand back the set of the previous case, as the address
        // comparison at the end of this loop shows.
        PromptPacks::ResetForTest();
        SetPrompts(c.prompts);
        const auto& set = PromptPacks::LoadPacks();
        ASSERT_EQ(set.packs.size(), 1u) << c.prompts;
        EXPECT_EQ(set.packs[0].name, c.pack) << c.prompts;
        EXPECT_EQ(set.active, 0u) << c.prompts;
        // A fixed layout loads its one pack and lists no layouts, while automatic mode also lists
        // the six it can switch between. "Xbox" counts as unknown because the setting is matched
        // with its case, and unknown values behave like "auto".
        EXPECT_EQ(set.layouts.size(), c.layouts) << c.prompts;
        EXPECT_EQ(&PromptPacks::LoadPacks(), &set);
    }
}

TEST_F(PackSelectionTest, AutomaticModeDropsMembersThatChangeSize) {
    WriteLayoutPacks();
    const auto& set = PromptPacks::LoadPacks();
    ASSERT_EQ(set.layouts.size(), 6u);
    // Index 5 is the keyboard in the list of names below.
    EXPECT_EQ(set.current_layout, 5);
    const std::vector<std::string> names{"playstation", "xbox", "switch", "steamdeck",
                                         "steamcontroller", "keyboard"};
    for (std::size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(set.layouts[i].packs.size(), 1u);
        EXPECT_EQ(set.layouts[i].packs[0].name, names[i]);
        // The text member must be missing from the xbox layout, where it grows from 10 to 12
        // bytes, and from the keyboard layout too, although it keeps its 10 bytes there.
        for (const auto& member : set.layouts[i].packs[0].members) {
            EXPECT_NE(member.path, "text/english.txb") << names[i];
        }
    }
    // The set's own keyboard pack keeps the member that only the xbox pack grows.
    EXPECT_EQ(set.packs[0].members.size(), 2u);
    // The second archive is known through the keyboard pack's text member, and names are compared
    // without regard to case.
    EXPECT_TRUE(set.HasArchive("QUILLARC_CHUNK1.PSARC"));
    EXPECT_FALSE(set.HasArchive("quillarc_chunk9.psarc"));
}

// "Halloween Photo Items" adds the mod pack beside the layout's, in every mode, and never as the
// active pack; its members stay even where they change size.
TEST_F(PackSelectionTest, TheHalloweenSwitchAddsTheModPack) {
    WriteLayoutPacks();
    json mod = LayoutPack("QLN", "halloween",
                          json::array({Member("Quillarc_Chunk1.psarc",
                                              "props/halloween/pumpkin.mdl", 3937, 4065)}));
    // A mod pack is told apart by a "mod" key in place of "layout", so the key that LayoutPack
    // wrote has to go.
    mod.erase("layout");
    mod["mod"] = "halloween";
    WritePack(user.path(), "QLN", "halloween", mod);
    struct Case {
        bool on;
        std::string prompts;
        std::vector<std::string> packs;
    };
    const std::vector<Case> cases{{true, "xbox", {"xbox", "halloween"}},
                                  {false, "xbox", {"xbox"}},
                                  {true, "auto", {"keyboard", "halloween"}},
                                  {false, "auto", {"keyboard"}}};
    for (const auto& c : cases) {
        PromptPacks::ResetForTest();
        SetPrompts(c.prompts);
        // Both settings must be in place before LoadPacks, which reads them when it builds the
        // set.
        Orvane::Settings::Change([&](Orvane::Settings::Values& v) { v.qlnHalloweenItems = c.on; });
        const auto& set = PromptPacks::LoadPacks();
        std::vector<std::string> names;
        for (const auto& pack : set.packs) {
            names.push_back(pack.name);
        }
        EXPECT_EQ(names, c.packs) << c.prompts << " " << c.on;
        EXPECT_EQ(set.active, 0u) << c.prompts << " " << c.on;
        if (c.on) {
            // The member grows from 3937 to 4065 bytes and still has to be there in automatic
            // mode, where a layout's member would be dropped for that.
            ASSERT_EQ(set.packs.back().members.size(), 1u);
            EXPECT_EQ(set.packs.back().members[0].path, "props/halloween/pumpkin.mdl");
        }
        for (const auto& layout : set.layouts) {
            for (const auto& pack : layout.packs) {
                EXPECT_NE(pack.name, "halloween");
            }
        }
    }
    // TearDown does not touch this switch, so the test turns it back on itself.
    Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.qlnHalloweenItems = true; });
}

TEST_F(PackSelectionTest, AnEmptySerialIsTriedAgain) {
    WriteLayoutPacks();
    SetSerial("");
    // There is deliberately no reset before the next load: an empty result for an unknown serial
    // must not be kept, or the game would stay without packs once its serial arrives.
    EXPECT_TRUE(PromptPacks::LoadPacks().packs.empty());
    SetSerial("CUSA00002");
    EXPECT_EQ(PromptPacks::LoadPacks().packs.size(), 1u);
    // The set loaded for CUSA00002 is kept, so it must be dropped before a third serial can have
    // an effect.
    PromptPacks::ResetForTest();
    SetSerial("CUSA99999");
    EXPECT_TRUE(PromptPacks::LoadPacks().packs.empty()) << "neither game";
}

TEST_F(PackSelectionTest, TheOtherGameReadsItsOwnSetting) {
    WriteLayoutPacks("VRQ");
    SetSerial("CUSA20003");
    const auto config = user / "config.json";
    struct Case {
        std::string config;
        std::optional<std::string> pack;
    };
    // The layout comes from config.json here, and "XBOX" finds the pack "xbox", unlike the prompts
    // setting, which is matched with its case. A number, a missing key and a document that is not
    // an object all give no pack.
    const std::vector<Case> cases{
        {R"({"Tessaly": {"vrqPromptLayout": "XBOX"}})", "xbox"},
        {R"({"Tessaly": {"vrqPromptLayout": 3}})", std::nullopt},
        {R"({"Tessaly": {}})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) {
        PromptPacks::ResetForTest();
        WriteFile(config, c.config);
        const auto& set = PromptPacks::LoadPacks();
        EXPECT_EQ(set.packs.empty(), !c.pack) << c.config;
        if (c.pack && !set.packs.empty()) {
            EXPECT_EQ(set.packs[0].name, *c.pack);
        }
        // This game gets no list of layouts to switch between, even though the prompts setting is
        // "auto" and six packs were written.
        EXPECT_TRUE(set.layouts.empty());
        EXPECT_FALSE(set.glyph_pack);
        EXPECT_TRUE(set.remap_layout.empty());
    }
    EXPECT_TRUE(LoggedContains("Prompt packs: ignoring vrqPromptLayout = 3 in"));
}

TEST_F(PackSelectionTest, AGyroPadKeepsTheMotionWording) {
    // The English texts of both packs start from the same original checksum, 0000000a, so one can
    // stand in for the other. The French ones differ, 0000000b against 000000ff, and must not be
    // exchanged.
    json xbox = json::array({Member("Quillarc_Chunk1.psarc", "text/english.txb", 10, 12, "0000000a"),
                             Member("Quillarc_Chunk1.psarc", "text/french.txb", 10, 12, "0000000b"),
                             Member("Quillarc_Chunk0.psarc", "gui/a.gnf", 10, 10)});
    json sw = json::array({Member("Quillarc_Chunk1.psarc", "text/english.txb", 10, 14, "0000000a"),
                           Member("Quillarc_Chunk1.psarc", "text/french.txb", 10, 14, "000000ff")});
    WritePack(user.path(), "QLN", "xbox", LayoutPack("QLN", "xbox", xbox));
    WritePack(user.path(), "QLN", "switch", LayoutPack("QLN", "switch", sw));
    auto settings = EmulatorSettingsImpl::GetInstance();
    const auto sizes = [](const PromptPacks::PackSet& set) {
        std::vector<std::uint64_t> out;
        // at(0) throws when no pack was loaded, which fails the test instead of reading past the
        // end.
        for (const auto& m : set.packs.at(0).members) {
            out.push_back(m.new_size);
        }
        return out;
    };
    // English takes the switch pack's 14 bytes, French keeps the xbox pack's 12 and the picture
    // stays at 10. With the last argument false, or with motion controls turned off in the
    // settings, English goes back to 12.
    EXPECT_EQ(sizes(PromptPacks::LoadLayoutPacks("QLN", "xbox", true)),
              (std::vector<std::uint64_t>{14, 12, 10}));
    EXPECT_TRUE(LoggedContains("so 1 text members of the xbox pack keep"));
    EXPECT_EQ(sizes(PromptPacks::LoadLayoutPacks("QLN", "xbox", false)),
              (std::vector<std::uint64_t>{12, 12, 10}));
    settings->input.motion_controls_enabled.value = false;
    EXPECT_EQ(sizes(PromptPacks::LoadLayoutPacks("QLN", "xbox", true)),
              (std::vector<std::uint64_t>{12, 12, 10}));
    // The settings object is shared by the whole process, so the value is restored for later
    // tests.
    settings->input.motion_controls_enabled.value = true;
}

TEST_F(PackSelectionTest, UnknownLayoutsLoadNothing) {
    WriteLayoutPacks();
    EXPECT_TRUE(PromptPacks::LoadLayoutPacks("QLN", "dreamcast", false).packs.empty());
    EXPECT_TRUE(LoggedContains("unknown layout \"dreamcast\", the game keeps its prompts"));
    // "off" depends on the game: this one loads nothing, while QLN falls back to its playstation
    // pack.
    EXPECT_TRUE(PromptPacks::LoadLayoutPacks("VRQ", "off", false).packs.empty());
    EXPECT_EQ(PromptPacks::LoadLayoutPacks("QLN", "off", false).packs.at(0).name, "playstation");
}

TEST_F(PackSelectionTest, TheActivePackAnswersTheInputHandler) {
    EXPECT_TRUE(PromptPacks::ActiveInputIni().empty());
    EXPECT_TRUE(PromptPacks::ActiveTakesMotionText()) << "no active pack";
    // Drops whatever set the two questions above have loaded, so that the pack written next is
    // seen.
    PromptPacks::ResetForTest();
    json doc = LayoutPack("QLN", "xbox");
    doc["motion_controls"] = false;
    const auto folder = WritePack(user.path(), "QLN", "xbox", doc);
    WriteFile(folder / "input.ini", "touchpad_swipe_combo_enabled = true\n");
    SetPrompts("xbox");
    // The answer is the path of the file inside the active pack's folder, not its text.
    EXPECT_EQ(PromptPacks::ActiveInputIni(), folder / "input.ini");
    EXPECT_FALSE(PromptPacks::ActiveTakesMotionText());
}

} // namespace
