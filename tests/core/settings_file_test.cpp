/*
 * Drives Load, Save and SetGroupValues of EmulatorSettingsImpl against files under the fixture's
 * user root, and checks the values, the bytes on disk, the copies kept aside and the log. The
 * usual path is to write config.json, load it and compare the result with the default document. A
 * load completes and rewrites a file that lacks this build's config_version; a file it cannot take
 * whole is first copied to config.json.invalid or a numbered name after it. Where a test needs a
 * later start of the program, it makes a fresh settings object over the same folder. The last
 * tests cover the move from an old config.toml, which depends on how the question box is answered.
 */
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/build_info.h"
#include "core/json_file.h"
#include "core/settings_test_support.h"

namespace {

using nlohmann::json;
using Answer = ConfigMigrationQuestion::Answer;

class SettingsFile : public SettingsTest::UserRootTest {
protected:
    // Every group and the mirrored members as a file written by this build holds them.
    static json ExpectedDefaultDocument() {
        // Taken from a fresh object, so a changed default reaches the expected document without an
        // edit here.
        const EmulatorSettingsImpl defaults;
        json doc = {
            {"General", defaults.general}, {"Network", defaults.network}, {"Log", defaults.log},
            {"Debug", defaults.debug},     {"Input", defaults.input},     {"Audio", defaults.audio},
            {"GPU", defaults.gpu},         {"Vulkan", defaults.vulkan},
        };
        // The commit stamp is what tells a later load that the file is already complete for this
        // build.
        doc["Debug"]["config_version"] = std::string{Common::BuildInfo::CommitId};
        // The file holds the network members twice, in their own group and in "General". The
        // update overwrites members of the same name, so both groups must be filled before it.
        doc["General"].update(doc["Network"]);
        // These are second copies of gyro settings from "Input", under other names. They are
        // listed by hand because no group of the settings object produces this layout.
        doc["Tessaly"] = {{"gyroSwapYawRoll", false},
                          {"gyroInvertYaw", false},
                          {"gyroInvertX", false},
                          {"gyroInvertRoll", false}};
        return doc;
    }
};

TEST_F(SettingsFile, NoFileCreatesTheDefaults) {
    // Without an old config.toml there is nothing to migrate, so the question must stay unasked.
    const auto question = Answer(Answer::Update);
    EXPECT_TRUE(settings->Load(""));
    EXPECT_EQ(question->asked, 0);

    const std::string text = Read("config.json");
    EXPECT_EQ(json::parse(text), ExpectedDefaultDocument());
    // Sorted members, two spaces, whole doubles with a point, no final line break.
    EXPECT_EQ(text, ExpectedDefaultDocument().dump(2));
    // Compares with literal text, so a change of layout that altered the file and the expected
    // dump alike would still be noticed.
    EXPECT_EQ(text.substr(0, 15), "{\n  \"Audio\": {\n");
    EXPECT_NE(text.find("\"trophy_notification_duration\": 6.0,"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    // A save goes through this temporary name, and none may be left behind.
    EXPECT_FALSE(std::filesystem::exists(Path("config.json.new")));
}

TEST_F(SettingsFile, PartialFileIsCompletedOnce) {
    Write("config.json", R"({"General": {"volume_slider": 50}})");
    EXPECT_TRUE(settings->Load(""));
    EXPECT_EQ(settings->general.volume_slider.value, 50);
    EXPECT_EQ(settings->general.trophy_notification_side.value, "right");
    EXPECT_EQ(settings->debug.config_version.value, Common::BuildInfo::CommitId);

    // Only the member that was in the file differs from the defaults; the load must fill in the
    // rest.
    json expected = ExpectedDefaultDocument();
    expected["General"]["volume_slider"] = 50;
    EXPECT_EQ(ReadJson("config.json"), expected);

    // Written by this build: loading again leaves the bytes alone, even in another layout.
    const std::string compact = ReadJson("config.json").dump();
    // The compact layout differs from what a save writes, so unchanged bytes prove that the second
    // load did not write at all.
    Write("config.json", compact);
    auto again = std::make_shared<EmulatorSettingsImpl>();
    EXPECT_TRUE(again->Load(""));
    EXPECT_EQ(again->general.volume_slider.value, 50);
    EXPECT_EQ(Read("config.json"), compact);
}

TEST_F(SettingsFile, ForeignMembersSurviveAndMirrorsWin) {
    std::filesystem::copy_file(DataFile("config_foreign.json"), Path("config.json"));
    // Has to be read before the load, which rewrites the file.
    const json original = ReadJson("config.json");
    EXPECT_TRUE(settings->Load(""));

    EXPECT_EQ(settings->general.volume_slider.value, 70);
    EXPECT_EQ(settings->network.p2p_port.value, 4000); // only "General" had it
    EXPECT_TRUE(settings->network.connected_to_network.value);
    EXPECT_TRUE(settings->input.gyro_invert_yaw.value); // "Tessaly" wins over "Input"
    EXPECT_EQ(settings->audio.sdl_main_output_device.value, "Speakers");

    // The load rewrote the file (no config_version): everything foreign is still there.
    const json saved = ReadJson("config.json");
    EXPECT_EQ(saved.at("Orvane"), original.at("Orvane"));
    EXPECT_EQ(saved.at("Unowned"), original.at("Unowned"));
    EXPECT_EQ(saved.at("General").at("future_key"), "kept");
    EXPECT_EQ(saved.at("Tessaly").at("language"), "fr");
    EXPECT_EQ(saved.at("Tessaly").at("promptPack"), "xbox");
    // The winning value goes to both places on saving, so the two copies agree afterwards.
    EXPECT_EQ(saved.at("Tessaly").at("gyroInvertYaw"), true);
    EXPECT_EQ(saved.at("Input").at("gyro_invert_yaw"), true);
    EXPECT_EQ(saved.at("General").at("p2p_port"), 4000);
    EXPECT_EQ(saved.at("Network").at("p2p_port"), 4000);
    // The count would change if the rewrite dropped a member of the group or added one.
    EXPECT_EQ(saved.at("Input").size(), 21u);

    // A later save after a change keeps them too.
    settings->general.volume_slider.value = 20;
    EXPECT_TRUE(settings->Save());
    const json resaved = ReadJson("config.json");
    EXPECT_EQ(resaved.at("General").at("volume_slider"), 20);
    EXPECT_EQ(resaved.at("Orvane"), original.at("Orvane"));
    EXPECT_EQ(resaved.at("Tessaly").at("promptPack"), "xbox");
}

TEST_F(SettingsFile, NetworkGroupWinsOverItsCopyInGeneral) {
    // The copies disagree on purpose: 3000 from the group must win and then replace the 4000 in
    // "General".
    Write("config.json", R"({"General": {"p2p_port": 4000}, "Network": {"p2p_port": 3000}})");
    EXPECT_TRUE(settings->Load(""));
    EXPECT_EQ(settings->network.p2p_port.value, 3000);
    EXPECT_EQ(ReadJson("config.json").at("General").at("p2p_port"), 3000);
}

TEST_F(SettingsFile, RefusedValuesKeepTheRestAndACopy) {
    // One file text with the expected answer of Load, a check of the values taken from it, and the
    // log text to look for.
    struct Case {
        const char* text;
        bool loads_cleanly;
        std::function<void(const EmulatorSettingsImpl&)> check;
        const char* logged; // expected fragment of the log, or nullptr
    };
    // The first two cases are conversions and not refusals: 3658.9 is cut to 3658 and true becomes
    // 1, with no copy kept. In the last case the refused value in "Tessaly" leaves the one from
    // "Input" in force.
    const Case cases[] = {
        {R"({"Network": {"p2p_port": 3658.9}})", true,
         [](const auto& s) { EXPECT_EQ(s.network.p2p_port.value, 3658); }, nullptr},
        {R"({"Network": {"p2p_port": true}})", true,
         [](const auto& s) { EXPECT_EQ(s.network.p2p_port.value, 1); }, nullptr},
        {R"({"General": {"show_splash": 1, "volume_slider": 20}})", false,
         [](const auto& s) {
             // The refused member stays at its default while its neighbour in the same group is
             // still taken.
             EXPECT_FALSE(s.general.show_splash.value);
             EXPECT_EQ(s.general.volume_slider.value, 20);
         },
         "Error loading settings: General.show_splash: [json.exception.type_error.302] type "
         "must be boolean, but is number"},
        {R"({"General": {"trophy_notification_duration": true}})", false,
         [](const auto& s) { EXPECT_EQ(s.general.trophy_notification_duration.value, 6.0); },
         "General.trophy_notification_duration"},
        {R"({"General": [], "Log": {"sync": false}})", false,
         [](const auto& s) { EXPECT_FALSE(s.log.sync.value); },
         "Error loading settings: General: type must be object, but is array"},
        {R"({"GPU": {"vblank_frequency": -1, "internal_screen_width": 1920}})", false,
         [](const auto& s) {
             // A negative number is refused for an unsigned setting instead of wrapping to a huge
             // one, so the default of 60 stays.
             EXPECT_EQ(s.gpu.vblank_frequency.value, 60u);
             EXPECT_EQ(s.gpu.internal_screen_width.value, 1920u);
         },
         "GPU.vblank_frequency"},
        {R"({"General": {"install_dirs": [{"path": "/a"}]}})", false,
         [](const auto& s) { EXPECT_TRUE(s.general.install_dirs.value.empty()); },
         "key 'enabled' not found"},
        {R"({"Tessaly": {"gyroInvertX": "yes"}, "Input": {"gyro_invert_x": true}})", false,
         [](const auto& s) { EXPECT_TRUE(s.input.gyro_invert_x.value); },
         "Tessaly as Input.gyro_invert_x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A copy left by the case before would satisfy the check below and push the new copy to a
        // numbered name.
        std::filesystem::remove(Path("config.json.invalid"));
        Write("config.json", c.text);
        // A fresh object, so no value from the case before can pass for a default.
        auto store = std::make_shared<EmulatorSettingsImpl>();
        EXPECT_EQ(store->Load(""), c.loads_cleanly);
        c.check(*store);
        EXPECT_EQ(std::filesystem::exists(Path("config.json.invalid")), !c.loads_cleanly);
        if (!c.loads_cleanly) {
            // The copy must hold the text as it was before the load, since config.json itself is
            // rewritten.
            EXPECT_EQ(Read("config.json.invalid"), c.text);
        }
        if (c.logged) {
            EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
        }
        // The file is complete again either way.
        EXPECT_EQ(ReadJson("config.json").at("Debug").at("config_version"),
                  Common::BuildInfo::CommitId);
    }
}

// Each damaged file gets a copy of its own: a later one never replaces an earlier one.
TEST_F(SettingsFile, UnparsableFileIsKeptAsideNeverOverAnEarlierCopy) {
    (void)Core::JsonFile::TakeKeptFiles();
    // With the plain name taken, the copies of the loop go to .1, .2 and .3.
    Write("config.json.invalid", "older");
    // An object cut short, an empty file, and a comment, which JSON does not have.
    const std::string texts[] = {R"({"General": {"volume_slider": 5)", "", "// no\n{}"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(texts[i]);
        Write("config.json", texts[i]);
        auto store = std::make_shared<EmulatorSettingsImpl>();
        // Set away from the default to show that a file that cannot be parsed resets the value to
        // 100 and does not merely leave it.
        store->general.volume_slider.value = 33;
        EXPECT_FALSE(store->Load(""));
        EXPECT_EQ(store->general.volume_slider.value, 100);
        const std::string kept = "config.json.invalid." + std::to_string(i + 1);
        EXPECT_EQ(Read(kept.c_str()), texts[i]);
        EXPECT_EQ(ReadJson("config.json"), ExpectedDefaultDocument());
        // Handed to the launcher once.
        const auto told = Core::JsonFile::TakeKeptFiles();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].file, Path("config.json"));
        EXPECT_EQ(told[0].kept, Path(kept.c_str()));
        // Taking the list also empties it, so a second call has nothing to give.
        EXPECT_TRUE(Core::JsonFile::TakeKeptFiles().empty());
    }
    EXPECT_EQ(Read("config.json.invalid"), "older");
    const std::string log = LogText();
    EXPECT_NE(log.find("Error loading settings: [json.exception.parse_error"), std::string::npos);
    EXPECT_NE(log.find("as " + Path("config.json.invalid.3").string()), std::string::npos) << log;

    // With every name of the series taken, the file is neither kept nor replaced.
    for (int i = 4; i < Core::JsonFile::MaxKeptCopies; ++i) {
        // With the plain name and the three copies from above, this makes exactly MaxKeptCopies
        // files.
        Write(("config.json.invalid." + std::to_string(i)).c_str(), "older");
    }
    Write("config.json", "{ broken");
    auto store = std::make_shared<EmulatorSettingsImpl>();
    EXPECT_FALSE(store->Load(""));
    // Without a free name for a copy, rewriting would lose the user's text, so the load must leave
    // the file as it is.
    EXPECT_EQ(Read("config.json"), "{ broken");
    EXPECT_NE(LogText().find("100 kept copies are there already"), std::string::npos);
    EXPECT_TRUE(Core::JsonFile::TakeKeptFiles().empty());
}

// A file whose values were refused is kept once, not again at every start that refuses them.
TEST_F(SettingsFile, ACopyOfRefusedValuesIsKeptOnce) {
    // The current commit in the text means the file needs no completing, so the load does not
    // rewrite it and each of the three starts meets the same refused value.
    const std::string text = R"({"General": {"show_splash": 1}, "Debug": {"config_version": ")" +
                             std::string{Common::BuildInfo::CommitId} + R"("}})";
    Write("config.json", text);
    for (int start = 0; start < 3; ++start) {
        auto store = std::make_shared<EmulatorSettingsImpl>();
        EXPECT_FALSE(store->Load(""));
    }
    EXPECT_EQ(Read("config.json.invalid"), text);
    // The second and third start found a copy with the same content and made no other.
    EXPECT_FALSE(std::filesystem::exists(Path("config.json.invalid.1")));
    // Refused differently: a second copy, the first one kept.
    const std::string other = R"({"General": {"show_splash": 2}, "Debug": {"config_version": ")" +
                              std::string{Common::BuildInfo::CommitId} + R"("}})";
    Write("config.json", other);
    auto store = std::make_shared<EmulatorSettingsImpl>();
    EXPECT_FALSE(store->Load(""));
    EXPECT_EQ(Read("config.json.invalid"), text);
    EXPECT_EQ(Read("config.json.invalid.1"), other);
}

TEST_F(SettingsFile, AHugeFileIsKeptAsideUnreadAndAPipeIsLeftAlone) {
    // 3 GiB of nothing: read whole, it would take that much memory before the start.
    ASSERT_TRUE(::Test::MakeSparseFile(Path("config.json"), 3ull << 30));
    auto store = std::make_shared<EmulatorSettingsImpl>();
    store->general.volume_slider.value = 33;
    EXPECT_FALSE(store->Load(""));
    EXPECT_EQ(store->general.volume_slider.value, 100);
    // Only the size is compared, because reading the copy back would itself take 3 GiB.
    EXPECT_EQ(std::filesystem::file_size(Path("config.json.invalid")), 3ull << 30);
    EXPECT_EQ(ReadJson("config.json"), ExpectedDefaultDocument());
    // 3ull << 30 is the 3221225472 in the message, far above the limit of 4194304 bytes, which is
    // 4 MiB.
    EXPECT_NE(LogText().find("too large for a settings file: 3221225472 bytes, more than 4194304"),
              std::string::npos);

    // A pipe would hold the start until something wrote to it; it is neither read nor replaced.
    std::filesystem::remove(Path("config.json"));
    ASSERT_TRUE(::Test::MakeFifo(Path("config.json")));
    // The file before left its own state in the old object; this one starts from the defaults,
    // which must still stand after the load.
    store = std::make_shared<EmulatorSettingsImpl>();
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({Path("config.json")}, [&] { store->Load(""); }));
    EXPECT_EQ(store->general.volume_slider.value, 100);
    EXPECT_TRUE(std::filesystem::is_fifo(Path("config.json")));
    EXPECT_NE(LogText().find("exists but cannot be read: not a regular file"), std::string::npos);
}

// `levels` nested arrays (the outer object counts as one more level) in a foreign member.
std::string NestedForeignMember(std::size_t levels) {
    // With two levels the member is [[]], and with the object around it the text is three levels
    // deep.
    return R"({"General": {"volume_slider": 7}, "Foreign": )" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
}

TEST_F(SettingsFile, NestingIsBounded) {
    // At the bound the file is an ordinary file whose foreign member survives the save.
    const std::size_t bound = Core::JsonFile::MaxNestingDepth;
    // One array fewer than the bound, because the outer object takes up a level: 63 arrays and the
    // object make 64.
    Write("config.json", NestedForeignMember(bound - 1));
    EXPECT_TRUE(settings->Load(""));
    EXPECT_EQ(settings->general.volume_slider.value, 7);
    EXPECT_TRUE(ReadJson("config.json").contains("Foreign"));
    EXPECT_FALSE(std::filesystem::exists(Path("config.json.invalid")));

    // One level more, or a file from a build that nests without end, is kept aside like any
    // broken file; neither crashes nor stalls the start.
    for (const std::size_t levels : {bound, std::size_t{200000}}) {
        SCOPED_TRACE(levels);
        // Frees the plain name, so that each round finds its own copy there.
        std::filesystem::remove(Path("config.json.invalid"));
        // The first round has as many arrays as the bound, which the object around them takes one
        // level past it.
        const std::string text = NestedForeignMember(levels);
        Write("config.json", text);
        auto store = std::make_shared<EmulatorSettingsImpl>();
        EXPECT_FALSE(store->Load(""));
        EXPECT_EQ(store->general.volume_slider.value, 100);
        EXPECT_EQ(Read("config.json.invalid"), text);
        EXPECT_EQ(ReadJson("config.json"), ExpectedDefaultDocument());
    }
    EXPECT_NE(LogText().find("nested deeper than 64 levels"), std::string::npos);
}

TEST_F(SettingsFile, TextAfterTheFirstValueIsNotRead) {
    // Only the first JSON value is parsed, so the stray brace behind it does not count as damage.
    Write("config.json", R"({"General": {"volume_slider": 9}} trailing {)");
    EXPECT_TRUE(settings->Load(""));
    EXPECT_EQ(settings->general.volume_slider.value, 9);
}

TEST_F(SettingsFile, TopLevelThatIsNoObject) {
    Write("config.json", "[1, 2]");
    // Unlike a file that cannot be parsed, valid JSON of the wrong kind leaves the values in
    // memory alone: 33 stays, Load answers true, and the new file is written with it. The old text
    // is still kept aside.
    settings->general.volume_slider.value = 33;
    EXPECT_TRUE(settings->Load(""));
    EXPECT_EQ(settings->general.volume_slider.value, 33);
    json expected = ExpectedDefaultDocument();
    expected["General"]["volume_slider"] = 33;
    EXPECT_EQ(ReadJson("config.json"), expected);
    EXPECT_EQ(Read("config.json.invalid"), "[1, 2]");
}

TEST_F(SettingsFile, TessalyThatIsNoObjectBlocksSaving) {
    // The mirrored gyro settings need an object to go into, and here there is a number.
    const std::string text = R"({"General": {"volume_slider": 40}, "Tessaly": 5})";
    Write("config.json", text);
    // The value from "General" is taken even so; the answer is false because the load could not
    // complete the file.
    EXPECT_FALSE(settings->Load(""));
    EXPECT_EQ(settings->general.volume_slider.value, 40);
    EXPECT_FALSE(settings->Save());
    // Neither the load nor the save may put an object in place of the foreign value.
    EXPECT_EQ(Read("config.json"), text);
    EXPECT_NE(LogText().find("Error saving settings: "), std::string::npos);
}

TEST_F(SettingsFile, LoadForAGameOnlyClearsGameValues) {
    // A load without a game would keep this text aside and replace it. With a game id the file
    // must stay untouched, with no copy made.
    Write("config.json", "not json");
    settings->general.volume_slider.game_specific_value = 10;
    settings->input.camera_id.game_specific_value = 1;
    EXPECT_FALSE(settings->Load("CUSA00001"));
    // Game values belong to one game, so those of an earlier one must not survive into the next
    // load.
    EXPECT_FALSE(settings->general.volume_slider.game_specific_value.has_value());
    EXPECT_FALSE(settings->input.camera_id.game_specific_value.has_value());
    EXPECT_EQ(Read("config.json"), "not json");
    EXPECT_FALSE(std::filesystem::exists(Path("config.json.invalid")));
}

TEST_F(SettingsFile, RunOnlyOptionsNeverReachTheFile) {
    ASSERT_TRUE(settings->Load(""));
    settings->general.volume_slider.value = 55;
    // The game value is in force during the run, but the file must get the user's own 55 and not
    // this 90.
    settings->general.volume_slider.game_specific_value = 90;
    settings->config_mode = ConfigMode::Clean;
    // A separate member from the saved show_fps_counter, which has to stay false in the file.
    settings->show_fps_this_run = true;
    EXPECT_TRUE(settings->Save());
    const json saved = ReadJson("config.json");
    EXPECT_EQ(saved.at("General").at("volume_slider"), 55);
    EXPECT_EQ(saved.at("General").at("show_fps_counter"), false);
}

TEST_F(SettingsFile, FailedSavesLeaveTheFileAlone) {
    ASSERT_TRUE(settings->Load(""));
    const std::string before = Read("config.json");

    // The temporary file cannot be created.
    std::filesystem::create_directories(Path("config.json.new") / "busy");
    settings->general.volume_slider.value = 1;
    // A directory that is not empty can neither be opened as a file nor removed by a plain remove,
    // so the save has to stop before it touches config.json.
    EXPECT_FALSE(settings->Save());
    EXPECT_EQ(Read("config.json"), before);
    EXPECT_NE(LogText().find("Failed to open config for writing: " + Path("config.json").string()),
              std::string::npos);
    // Clears the way, so that the next failure can only come from the text.
    std::filesystem::remove_all(Path("config.json.new"));

    // Text that is not UTF-8 cannot be written as JSON.
    settings->general.trophy_notification_side.value = "\xff\xfe";
    // The bytes 0xff and 0xfe never occur in UTF-8, and the JSON library throws when it has to
    // write them. Save must turn that into a false answer.
    EXPECT_FALSE(settings->Save());
    EXPECT_EQ(Read("config.json"), before);
    EXPECT_NE(LogText().find("Error saving settings: "), std::string::npos);
    // Restored so that the last part does not fail for this reason again.
    settings->general.trophy_notification_side.value = "right";

    // Something that cannot be read is not replaced.
    std::filesystem::remove(Path("config.json"));
    // A directory under the file's name exists but cannot be read as a file. Treating it as
    // missing would make the save try to replace it.
    std::filesystem::create_directory(Path("config.json"));
    EXPECT_FALSE(settings->Save());
    EXPECT_TRUE(std::filesystem::is_directory(Path("config.json")));
    EXPECT_FALSE(std::filesystem::exists(Path("config.json.new")));
    EXPECT_NE(LogText().find("Error saving settings: " + Path("config.json").string() +
                             " exists but cannot be read: "),
              std::string::npos);
}

TEST_F(SettingsFile, ALinkIsWrittenThrough) {
    namespace fs = std::filesystem;
    const ::Test::TempDir elsewhere;
    const fs::path target = elsewhere / "kept" / "config.json";
    // Only the folder is made. The link below points at a file that does not exist yet.
    fs::create_directories(target.parent_path());

    // A link to a file not made yet: the first start makes it there.
    fs::create_symlink(target, Path("config.json"));
    EXPECT_TRUE(settings->Load(""));
    // symlink_status looks at the link itself, where a plain status would follow it and report the
    // target. It shows that the save did not put a regular file in place of the link.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("config.json"))));
    EXPECT_EQ(json::parse(::Test::ReadFile(target)), ExpectedDefaultDocument());

    // A relative link through a second one: every save replaces the final file only.
    fs::remove(Path("config.json"));
    fs::create_symlink(target, Path("real.json"));
    // A relative target is resolved from the folder of the link and not from the working
    // directory, so this leads to real.json beside it and from there to the final file.
    fs::create_symlink("real.json", Path("config.json"));
    settings->general.volume_slider.value = 12;
    EXPECT_TRUE(settings->Save());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("config.json"))));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("real.json"))));
    EXPECT_EQ(json::parse(::Test::ReadFile(target)).at("General").at("volume_slider"), 12);
    // No temporary file may stay behind, neither beside the link nor beside the target.
    EXPECT_FALSE(fs::exists(Path("config.json.new")));
    EXPECT_FALSE(fs::exists(target.string() + ".new"));

    // A broken file behind the link is kept aside beside itself, and the link stays.
    ::Test::WriteFile(target, "{ broken");
    auto store = std::make_shared<EmulatorSettingsImpl>();
    EXPECT_FALSE(store->Load(""));
    // The copy takes its name from the resolved target and not from the link.
    EXPECT_EQ(::Test::ReadFile(target.string() + ".invalid"), "{ broken");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("config.json"))));
    EXPECT_EQ(json::parse(::Test::ReadFile(target)), ExpectedDefaultDocument());
}

TEST_F(SettingsFile, LeftoverTemporaryFileIsReplaced) {
    Write("config.json.new", "junk");
    // Opened to everybody, so the check below can tell whether the save made a new file or reused
    // this one with its permissions.
    std::filesystem::permissions(Path("config.json.new"), std::filesystem::perms::all);
    EXPECT_TRUE(settings->Save());
    EXPECT_FALSE(std::filesystem::exists(Path("config.json.new")));
    const auto perms = std::filesystem::status(Path("config.json")).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::others_write, std::filesystem::perms::none);
}

TEST_F(SettingsFile, TheTrophyKeyIsKeptForTheUserAloneAndNeverLogged) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    Write("config.json", R"({"General": {"trophy_key": ")" + key + R"("}})");
    // Starts wide open, so the check further down shows that the file was narrowed and did not
    // merely begin that way.
    std::filesystem::permissions(Path("config.json"), std::filesystem::perms::all);
    EXPECT_TRUE(settings->Load(""));
    EXPECT_EQ(settings->general.trophy_key.value, key);
    EXPECT_TRUE(settings->Save());
    EXPECT_EQ(ReadJson("config.json")["General"]["trophy_key"], key);
    const auto perms = std::filesystem::status(Path("config.json")).permissions();
    // Not a single bit for group or others may remain, since the file holds the key in plain text.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    EXPECT_EQ(LogText().find(key), std::string::npos);
}

TEST_F(SettingsFile, WritersOfConfigJsonDoNotLoseEachOthersMembers) {
    // Makes the file exist before the thread starts, as its first read expects the status Ok.
    ASSERT_TRUE(settings->Save());
    constexpr int rounds = 150;
    // Stands in for the port settings: its own read-merge-write under the shared lock.
    std::thread port_settings([&] {
        for (int i = 0; i < rounds; ++i) {
            // The lock must cover the read and the write together. If a save came in between, this
            // thread would write back a document without the save's latest volume.
            std::lock_guard lock{Core::JsonFile::ConfigJsonMutex()};
            auto file = Core::JsonFile::Read(Path("config.json"));
            ASSERT_EQ(file.status, Core::JsonFile::ReadStatus::Ok);
            // Changes one foreign member and keeps the rest of the document as read, including the
            // volume from the other thread.
            file.document["Orvane"]["round"] = i;
            ASSERT_FALSE(
                Core::JsonFile::WriteDurably(Path("config.json"), file.document.dump(2), 0644)
                    .Failed());
        }
    });
    for (int i = 0; i < rounds; ++i) {
        settings->general.volume_slider.value = i;
        ASSERT_TRUE(settings->Save());
    }
    // Both writers must be done before the file is judged.
    port_settings.join();
    const json saved = ReadJson("config.json");
    // Each side wrote 0 to 149, so both members must end at 149. A smaller number would mean that
    // one writer put back an older state of the other's member.
    EXPECT_EQ(saved.at("Orvane").at("round"), rounds - 1);
    EXPECT_EQ(saved.at("General").at("volume_slider"), rounds - 1);
}

TEST_F(SettingsFile, SetGroupValues) {
    // The fraction is cut off for an integer setting, so 120.5 becomes 120. The last argument
    // chooses between the user's value, with false, and the game's value, with true.
    EXPECT_TRUE(settings->SetGroupValues("GPU", json{{"vblank_frequency", 120.5}}, false));
    EXPECT_EQ(settings->gpu.vblank_frequency.value, 120u);

    // One value of the wrong type refuses the whole call. JSON objects are sorted by key, so
    // vblank_frequency comes first, and its staying at 120 shows that the types are checked before
    // anything is set.
    EXPECT_FALSE(settings->SetGroupValues(
        "GPU", json{{"vk_record_thread", "yes"}, {"vblank_frequency", 30}}, false));
    EXPECT_NE(LogText().find("GPU.vk_record_thread takes a boolean, not a string"),
              std::string::npos);
    EXPECT_EQ(settings->gpu.vblank_frequency.value, 120u);

    // An unknown key makes the answer false, yet vk_record_thread is expected to hold the value
    // given beside it.
    EXPECT_FALSE(
        settings->SetGroupValues("GPU", json{{"vk_record_thread", false}, {"nope", 1}}, false));
    EXPECT_FALSE(settings->gpu.vk_record_thread.value);

    // Group names are matched by exact case, so "gpu" finds nothing to set.
    EXPECT_FALSE(settings->SetGroupValues("gpu", json{{"vk_record_thread", true}}, false));
    EXPECT_FALSE(settings->gpu.vk_record_thread.value);

    // A number is the right type, so this gets past the type check and fails only when -1 is
    // converted to an unsigned setting. The log line is a different one for that reason.
    EXPECT_FALSE(settings->SetGroupValues("GPU", json{{"vblank_frequency", -1}}, false));
    EXPECT_NE(LogText().find("Error setting GPU values: "), std::string::npos);
    EXPECT_EQ(settings->gpu.vblank_frequency.value, 120u);

    // Null and an empty array hold nothing to set and count as success. An array with an element
    // or a string is refused.
    EXPECT_TRUE(settings->SetGroupValues("GPU", nullptr, false));
    EXPECT_TRUE(settings->SetGroupValues("GPU", json::array(), false));
    EXPECT_FALSE(settings->SetGroupValues("GPU", json::array({1}), false));
    EXPECT_FALSE(settings->SetGroupValues("GPU", "x", false));

    // With the game flag only overridable keys are taken, as game values.
    settings->gpu.internal_screen_width.value = 1280;
    // The answer is false because internal_screen_width cannot be set for a game, but
    // vblank_frequency is still taken: 144 becomes its game value and the user's 120 stays.
    EXPECT_FALSE(settings->SetGroupValues(
        "GPU", json{{"internal_screen_width", 800}, {"vblank_frequency", 144}}, true));
    EXPECT_EQ(settings->gpu.internal_screen_width.value, 1280u);
    EXPECT_FALSE(settings->gpu.internal_screen_width.game_specific_value.has_value());
    EXPECT_EQ(*settings->gpu.vblank_frequency.game_specific_value, 144u);
    EXPECT_EQ(settings->gpu.vblank_frequency.value, 120u);

    // Setting the user values keeps the game values.
    EXPECT_TRUE(settings->SetGroupValues("GPU", json{{"vblank_frequency", 75}}, false));
    EXPECT_EQ(*settings->gpu.vblank_frequency.game_specific_value, 144u);
}

TEST_F(SettingsFile, MigrationDeclinedGivesDefaultsOnce) {
    // The value 20 differs from the default, so it would show in the file if the old settings were
    // taken against the answer.
    Write("config.toml", "[General]\nvolumeSlider = 20\n");
    const auto question = Answer(Answer::Defaults);
    EXPECT_TRUE(settings->Load(""));
    EXPECT_EQ(question->asked, 1);
    EXPECT_EQ(ReadJson("config.json"), ExpectedDefaultDocument());

    // config.toml is still there at the second start. It is the config.json written by the first
    // that keeps the question from coming up again.
    auto next = std::make_shared<EmulatorSettingsImpl>();
    EXPECT_TRUE(next->Load(""));
    EXPECT_EQ(question->asked, 1);
}

TEST_F(SettingsFile, MigrationNotShownAsksAgainNextTime) {
    Write("config.toml", "[General]\nvolumeSlider = 20\n");
    EXPECT_FALSE(settings->Load("")); // no question box installed
    // Writing defaults here would settle the matter without an answer, and the old settings would
    // never be offered again.
    EXPECT_FALSE(std::filesystem::exists(Path("config.json")));
    EXPECT_EQ(settings->general.volume_slider.value, 100);

    Answer(Answer::NotShown);
    EXPECT_FALSE(settings->Load(""));
    EXPECT_FALSE(std::filesystem::exists(Path("config.json")));

    // The earlier starts left no config.json, so this one asks and brings over the 20.
    const auto question = Answer(Answer::Update);
    auto next = std::make_shared<EmulatorSettingsImpl>();
    EXPECT_TRUE(next->Load(""));
    EXPECT_EQ(question->asked, 1);
    EXPECT_EQ(next->general.volume_slider.value, 20);
}

TEST_F(SettingsFile, MigrationTakesTheOldFile) {
    std::filesystem::copy_file(DataFile("legacy_config.toml"), Path("config.toml"));
    // Kept to show at the end that the migration only reads the old file.
    const std::string toml = Read("config.toml");
    Answer(Answer::Update);
    EXPECT_TRUE(settings->Load(""));
    const json saved = ReadJson("config.json");
    EXPECT_EQ(saved.at("General").at("volume_slider"), 80);
    EXPECT_EQ(saved.at("Log").at("filter"), "*:Warning");
    EXPECT_EQ(saved.at("Debug").at("config_version"), Common::BuildInfo::CommitId);
    EXPECT_EQ(Read("config.toml"), toml);
}

TEST_F(SettingsFile, FailedMigrationEndsTheProgram) {
    // In this style the child starts the test program again and runs this test from its beginning,
    // so the lines before the exit check run there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Write("config.toml", "[General\nbroken = ");
    Answer(Answer::Update);
    // An old file that cannot be parsed ends the program with code 1 instead of falling back to
    // defaults. As no config.json is written, the old settings can still be migrated at a later
    // start.
    EXPECT_EXIT(settings->Load(""), ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(std::filesystem::exists(Path("config.json")));
}

} // namespace
