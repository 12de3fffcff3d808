/*
 * Runs the stored settings against a real config.json in a test folder and checks what Get
 * returns, what lands on disk and what is logged. A typical test puts a file in place, calls Get
 * or Change, then compares the JSON, the folder's entries and the log lines. Loaded values and the
 * first speedups answer outlive a single call, so the fixture forgets both around each test, and a
 * test that swaps the file must forget the loaded values itself. Some tests also save through
 * `settings`, a second writer of the same file, to show that neither writer drops the other's
 * part.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_file.h"
#include "core/settings_test_support.h"
#include "graphics/orvane/settings.h"
#include "support/test_support.h"

namespace SettingsStorageFile {

namespace {

using nlohmann::json;
namespace Settings = Orvane::Settings;
namespace fs = std::filesystem;

// Fixture that starts and ends each test with nothing loaded. The two Forget calls are separate
// because the loaded values and the latched speedups answer are dropped independently: a test can
// clear one and keep the other.
class SettingsStorage : public SettingsTest::UserRootTest {
protected:
    void SetUp() override {
        // The base is set up first here and torn down last below, so both Forget calls run while
        // the base's set-up still stands.
        UserRootTest::SetUp();
        Orvane::SettingsDetail::ForgetLoadedSettings();
        Orvane::SettingsDetail::ForgetExperimentalSpeedups();
    }
    void TearDown() override {
        Orvane::SettingsDetail::ForgetLoadedSettings();
        Orvane::SettingsDetail::ForgetExperimentalSpeedups();
        UserRootTest::TearDown();
    }

    // Splits the log into lines and keeps those containing the text, in log order. A line counts
    // once however often the text occurs in it. The log grows during a test, so a loop over cases
    // has to compare counts from before and after.
    std::vector<std::string> LogLinesWith(const std::string& text) {
        std::istringstream in(LogText());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Lists the names directly inside the root folder, without descending. A leftover such as
    // config.json.new or config.json.invalid therefore shows up in any test that expects just
    // config.json.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root.path())) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives no particular order, so the names are sorted to make comparison
        // with a fixed vector dependable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The "Orvane" object that saving default values must give. The qlnHalloweenItems flag is not part
// of it, because that one is stored under "Tessaly".
json DefaultObject() {
    return Settings::ToJson(Settings::Values{});
}

TEST_F(SettingsStorage, NoFileGivesTheDefaultsAndWritesNothing) {
    EXPECT_EQ(Settings::Get(), Settings::Values{});
    EXPECT_FALSE(Settings::Describe().empty());
    EXPECT_FALSE(Settings::ExperimentalSpeedups());
    // Checked after Get, Describe and ExperimentalSpeedups have all run, so none of the three may
    // create the file as a side effect of reading.
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(Settings::Path(), root / "config.json");
}

TEST_F(SettingsStorage, TheFirstChangeWritesBothObjectsThroughANewFileForTheUserAlone) {
    // Change hands the current values to the callback, then saves them; true means the file was
    // written. The default frame rate is 30, so 60 is a real difference.
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.frame_rate = 60; }));
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});
    struct stat st{};
    ASSERT_EQ(::stat(Path("config.json").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: 0600 is read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string text = Read("config.json");
    // Pins the layout of the text, which parsing would hide: four spaces of indentation per level,
    // with the first member of "Orvane" on a line of its own.
    EXPECT_NE(text.find("\n    \"Orvane\": {\n        \""), std::string::npos) << text;
    const json saved = json::parse(text);
    Settings::Values expected;
    expected.frame_rate = 60;
    // Compares the whole document, so an extra group would fail too. The Tessaly flag is written
    // with its default although the callback touched only frame_rate.
    EXPECT_EQ(saved, (json{{"Orvane", Settings::ToJson(expected)},
                           {"Tessaly", {{"qlnHalloweenItems", true}}}}));
    EXPECT_EQ(Settings::Get(), expected);

    // The old file is replaced, not written over: a second name for it keeps the old text.
    ASSERT_EQ(::link(Path("config.json").c_str(), (logs / "old.json").c_str()), 0);
    // Both names point to one inode after the link. Writing in place would change old.json as
    // well, while putting a new file under the name config.json leaves the old inode and its text
    // alone.
    ASSERT_TRUE(Settings::Save(Settings::Values{}));
    EXPECT_EQ(::Test::ReadFile(logs / "old.json"), text);
    EXPECT_EQ(ReadJson("config.json")["Orvane"], DefaultObject());
}

TEST_F(SettingsStorage, WritingMergesIntoWhatTheFileHolds) {
    // One starting document and the "Tessaly" object expected after a single Change. The other
    // groups need no expected value, since the check below starts from a copy of the starting
    // document.
    struct Case {
        const char* name;
        json file;
        json expected_tessaly;
    };
    const json general = {{"volume_slider", 40}, {"name", "kept"}};
    // The first case has a usable Tessaly object: its false flag and its unrelated member both
    // stay. In the other two Tessaly is not an object, so it is replaced by one that holds just
    // the default flag.
    const Case cases[] = {
        {"other groups and a Tessaly object",
         {{"General", general},
          {"GPU", {{"fsr_enabled", false}}},
          {"Tessaly", {{"gyroInvertX", true}, {"qlnHalloweenItems", false}}},
          {"Orvane", {{"frame_rate", 60}, {"no_such_member", 1}}}},
         {{"gyroInvertX", true}, {"qlnHalloweenItems", false}}},
        {"Tessaly a number",
         {{"General", general}, {"Tessaly", 7}, {"Orvane", 5}},
         {{"qlnHalloweenItems", true}}},
        {"Tessaly an array",
         {{"General", general}, {"Tessaly", json::array({1})}},
         {{"qlnHalloweenItems", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, Get would answer with the previous case's values and not look at the file
        // written next.
        Orvane::SettingsDetail::ForgetLoadedSettings();
        Write("config.json", c.file.dump());
        // Taken before the change, so the expected object includes what the file supplied. In the
        // first case that is frame_rate 60, to which width 1920 is added; in the others it is the
        // defaults.
        const Settings::Values loaded = Settings::Get();
        ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.width = 1920; }));
        json expected = c.file;
        Settings::Values values = loaded;
        values.width = 1920;
        expected["Orvane"] = Settings::ToJson(values);
        expected["Tessaly"] = c.expected_tessaly;
        EXPECT_EQ(ReadJson("config.json"), expected);
        // Unknown members last only in groups the port does not own. The "Orvane" object is
        // rebuilt from the values, so a name without a setting has nothing to carry it over.
        EXPECT_FALSE(ReadJson("config.json")["Orvane"].contains("no_such_member"));
    }
}

TEST_F(SettingsStorage, AReadOnlyFolderKeepsTheChangeInEffectAndSaysWhichFileFailed) {
    // Permission bits do not stop the superuser from creating files, so the write would succeed
    // and the expectations below would not apply.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    // Read and execute still allow listing the folder and looking up names, but creating a file in
    // it fails.
    fs::permissions(root.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const bool written = Settings::Change([](Settings::Values& v) { v.hdr = true; });
    // Access is restored before the first expectation, so that a failing check cannot leave the
    // folder locked.
    fs::permissions(root.path(), fs::perms::owner_all);
    EXPECT_FALSE(written);
    // A failed write changes the return value, not the outcome for the running program: the new
    // value is already in effect.
    EXPECT_TRUE(Settings::Get().hdr);
    EXPECT_TRUE(Entries().empty());
    const auto lines = LogLinesWith("Orvane: could not write ");
    ASSERT_EQ(lines.size(), 1u) << LogText();
    // The path named is the new file next to config.json, because creating that one is the step
    // that fails in a folder without write permission.
    EXPECT_NE(lines[0].find("Orvane: could not write " + (root / "config.json.new").string()),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("<Error>"), std::string::npos) << lines[0];
}

TEST_F(SettingsStorage, DescribeIsOneLineOfEveryMember) {
    const std::string line = Settings::Describe();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const json described = json::parse(line);
    // The 68 members that ToJson writes plus qlnHalloweenItems, which Describe adds to the same
    // flat object. A new setting changes this number.
    EXPECT_EQ(described.size(), 69u);
    EXPECT_EQ(described.at("qlnHalloweenItems"), true);
    EXPECT_EQ(described.at("frame_rate"), 30);

    // A text that is not UTF-8 is replaced in the line and in the file instead of failing.
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.prompts = "pad\xff"; }));
    // The byte 0xFF cannot occur in UTF-8. It becomes U+FFFD, encoded as EF BF BD, so the four
    // bytes of "pad\xff" come back as six.
    EXPECT_EQ(json::parse(Settings::Describe()).at("prompts"), "pad\xef\xbf\xbd");
    EXPECT_EQ(ReadJson("config.json")["Orvane"]["prompts"], "pad\xef\xbf\xbd");
}

TEST_F(SettingsStorage, ExperimentalSpeedupsKeepsItsFirstValue) {
    Write("config.json", R"({"Orvane": {"experimental_speedups": true}})");
    EXPECT_TRUE(Settings::ExperimentalSpeedups());
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.experimental_speedups = false; }));
    EXPECT_FALSE(Settings::Get().experimental_speedups);
    // The first answer is latched: Get already reports false, yet this call still says true until
    // ForgetExperimentalSpeedups is called.
    EXPECT_TRUE(Settings::ExperimentalSpeedups());

    // Concurrent first calls all answer what was stored first.
    Orvane::SettingsDetail::ForgetExperimentalSpeedups();
    std::vector<std::future<bool>> answers;
    // The async policy gives each call its own thread, so eight callers may compete to store the
    // first answer. The loaded value is false by now, so each must return false.
    for (int i = 0; i < 8; ++i) {
        answers.push_back(std::async(std::launch::async, [] {
            return Settings::ExperimentalSpeedups();
        }));
    }
    for (auto& answer : answers) {
        EXPECT_FALSE(answer.get());
    }
}

TEST_F(SettingsStorage, AnEmptyChangeThrowsAndReleasesTheLock) {
    // Calling an empty std::function throws bad_function_call, here from inside Change.
    EXPECT_THROW(Settings::Change({}), std::bad_function_call);
    // Get runs on a second thread, where a lock still held by the failed Change would keep it
    // waiting. It has to be ready within ten seconds, with the defaults untouched.
    auto get = std::async(std::launch::async, [] { return Settings::Get(); });
    ASSERT_EQ(get.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(get.get(), Settings::Values{});
    EXPECT_TRUE(Entries().empty());
}

TEST_F(SettingsStorage, BadFilesGiveDefaultsAndLoseNothingElse) {
    // How the case's file is made: from the case's own text, as 10,000 nested arrays, as a large
    // sparse file, or as a named pipe.
    enum class Content { Text, Deep, Huge, Fifo };
    struct Case {
        const char* name;
        Content content;
        std::string text;
        bool kept_aside;  // moved to config.json.invalid before the first write
        bool replaceable; // the next Change writes the file
    };
    // Valid JSON whose settings all have an unusable type or value, next to a healthy "General"
    // group that must survive the next write.
    const std::string wrong_types =
        R"({"General": {"volume_slider": 40}, "Tessaly": {"qlnHalloweenItems": 1},
            "Orvane": {"frame_rate": "60", "width": -1, "height": 1e30, "fullscreen": 1,
                       "vsync": true, "upscaler": 3, "extras": [1], "monitor": {"x": 1},
                       "prompts": 5, "shadow_quality": ["max"], "aspect": null}})";
    const Case cases[] = {
        {"empty", Content::Text, "", true, true},
        {"not JSON", Content::Text, "{\"Orvane\": ", true, true},
        {"an array", Content::Text, "[{\"Orvane\": {}}]", true, true},
        {"a string", Content::Text, "\"Orvane\"", true, true},
        {"10,000 levels deep", Content::Deep, "", true, true},
        {"50 MB", Content::Huge, "", true, true},
        {"a named pipe", Content::Fifo, "", false, false},
        {"wrong types everywhere", Content::Text, wrong_types, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Orvane::SettingsDetail::ForgetLoadedSettings();
        // Removing a name that does not exist is no error, so this also works for the first case.
        // A kept copy from an earlier case would otherwise be mistaken for this one's.
        fs::remove(Path("config.json"));
        fs::remove(Path("config.json.invalid"));
        std::string original;
        switch (c.content) {
        case Content::Text:
            original = c.text;
            Write("config.json", original);
            break;
        case Content::Deep:
            original = std::string(10000, '[') + std::string(10000, ']');
            Write("config.json", original);
            break;
        case Content::Huge:
            ASSERT_TRUE(::Test::MakeSparseFile(Path("config.json"), 50ull << 20));
            break;
        case Content::Fifo:
            ASSERT_TRUE(::Test::MakeFifo(Path("config.json")));
            break;
        }
        // The log still holds the earlier cases' lines, so only the growth from here on is
        // counted.
        const std::size_t lines_before = LogLinesWith("config.json").size();

        Settings::Values got;
        // Opening a pipe for reading normally waits until something opens it for writing. Get has
        // to return without such a wait.
        EXPECT_TRUE(::Test::RunsWithoutWaitingOn({Path("config.json")}, [&] {
            got = Settings::Get();
        }));
        EXPECT_EQ(got, Settings::Values{});
        EXPECT_EQ(fs::exists(Path("config.json.invalid")), c.kept_aside);
        // The sparse file is left out because `original` stays empty for it, so there is no text
        // to compare with.
        if (c.kept_aside && c.content != Content::Huge) {
            EXPECT_EQ(Read("config.json.invalid"), original);
        }
        // One line for a file kept aside or left alone; one per value for a file read whole:
        // each of its values is lost at the next write.
        EXPECT_EQ(LogLinesWith("config.json").size() - lines_before,
                  c.content == Content::Text && !c.kept_aside ? 12u : 1u)
            << LogText();

        bool written = false;
        EXPECT_TRUE(::Test::RunsWithoutWaitingOn({Path("config.json")}, [&] {
            written = Settings::Change([](Settings::Values& v) { v.frame_rate = 60; });
        }));
        // For the pipe Change returns false, but the next line still expects 60: the value holds
        // in memory even when nothing can be written.
        EXPECT_EQ(written, c.replaceable);
        EXPECT_EQ(Settings::Get().frame_rate, 60u);
        if (c.content == Content::Fifo) {
            // symlink_status looks at the entry without opening it. The pipe must still be there,
            // and the case ends here because there is no JSON to read back.
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Path("config.json"))));
            continue;
        }
        const json saved = ReadJson("config.json");
        EXPECT_EQ(saved.at("Orvane").at("frame_rate"), 60);
        EXPECT_EQ(saved.at("Tessaly").at("qlnHalloweenItems"), true);
        if (c.kept_aside) {
            // Just "Orvane" and "Tessaly": nothing is carried over from a file that was moved
            // aside, whereas a file read whole keeps its other groups.
            EXPECT_EQ(saved.size(), 2u);
        } else {
            EXPECT_EQ(saved.at("General").at("volume_slider"), 40);
        }
    }
}

TEST_F(SettingsStorage, AFileThatCannotBeKeptAsideIsNotReplaced) {
    // Cut off after the colon, so it does not parse and would have to be moved aside before a
    // write.
    Write("config.json", "{\"General\": ");
    // Every name a kept copy may take is taken: none is ever replaced.
    fs::create_directories(Path("config.json.invalid") / "taken");
    // The plain .invalid name is the first choice and the numbered ones follow, so counting from 1
    // up to MaxKeptCopies - 1 fills MaxKeptCopies names in total.
    for (int i = 1; i < Core::JsonFile::MaxKeptCopies; ++i) {
        Write(("config.json.invalid." + std::to_string(i)).c_str(), "kept");
    }
    EXPECT_FALSE(Settings::Change([](Settings::Values& v) { v.frame_rate = 60; }));
    EXPECT_EQ(Settings::Get().frame_rate, 60u);
    // With no free name for a copy, the unreadable text stays where it is, byte for byte, and the
    // change lives in memory only.
    EXPECT_EQ(Read("config.json"), "{\"General\": ");
    EXPECT_EQ(LogLinesWith("Could not keep").size(), 2u) << LogText();
    EXPECT_EQ(LogLinesWith("Orvane: could not replace").size(), 1u) << LogText();
    EXPECT_EQ(LogLinesWith("Orvane: cannot read").size(), 0u) << LogText();
}

TEST_F(SettingsStorage, TheSettingsStoreAndThePortSettingsKeepEachOthersChanges) {
    ASSERT_TRUE(settings->Save());
    constexpr int rounds = 200;
    // Each writer's own last value must be in the file whenever it looks: only it changes its
    // member, so a missing value is a change the other writer dropped.
    const auto file_member = [&](const char* group, const char* member) {
        const auto read = Core::JsonFile::Read(Path("config.json"));
        // A failed read or a root that is no object gives null. Null equals neither writer's
        // expected value, so it counts as a loss and is not skipped.
        if (read.status != Core::JsonFile::ReadStatus::Ok || !read.document.is_object()) {
            return json{};
        }
        return read.document.value(group, json::object()).value(member, json{});
    };
    int port_lost = 0;
    // This thread changes on_screen_layout while the main thread changes volume_slider. Each
    // compares the file with its own previous round first: in round 5 the port looks for "4".
    // Round 0 has nothing to look for.
    std::thread port([&] {
        for (int i = 0; i < rounds; ++i) {
            if (i > 0 && file_member("Orvane", "on_screen_layout") != std::to_string(i - 1)) {
                ++port_lost;
            }
            if (!Settings::Change(
                    [i](Settings::Values& v) { v.on_screen_layout = std::to_string(i); })) {
                ++port_lost;
            }
        }
    });
    int store_lost = 0;
    for (int i = 0; i < rounds; ++i) {
        if (i > 0 && file_member("General", "volume_slider") != i - 1) {
            ++store_lost;
        }
        settings->general.volume_slider.value = i;
        if (!settings->Save()) {
            ++store_lost;
        }
    }
    // Joining comes before port_lost is read. Only the other thread writes that counter, so after
    // the join a plain int is enough.
    port.join();
    EXPECT_EQ(port_lost, 0);
    EXPECT_EQ(store_lost, 0);
    const json saved = ReadJson("config.json");
    EXPECT_EQ(saved.at("Orvane").at("on_screen_layout"), std::to_string(rounds - 1));
    EXPECT_EQ(saved.at("General").at("volume_slider"), rounds - 1);
}

// A player who made config.json read-only keeps it as it is, from both of its writers; the
// changes last for the run.
TEST_F(SettingsStorage, AReadOnlyFileIsLeftAsItIs) {
    ASSERT_TRUE(settings->Save());
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.frame_rate = 60; }));
    const std::string before = Read("config.json");
    // Mode 0444 on the file, with the folder still writable. Renaming a new file over the old one
    // needs only the folder's permission, so the refusal has to come from looking at the file's
    // own mode.
    fs::permissions(Path("config.json"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(Settings::Change([](Settings::Values& v) { v.frame_rate = 120; }));
    EXPECT_EQ(Settings::Get().frame_rate, 120u) << "in effect all the same";
    settings->general.volume_slider.value = 7;
    EXPECT_FALSE(settings->Save());
    EXPECT_EQ(Read("config.json"), before);
    struct stat st {};
    ASSERT_EQ(::stat(Path("config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    // Two lines, one for each writer: the failed Change and the failed Save.
    EXPECT_EQ(LogLinesWith(Path("config.json").string() +
                           " is read-only: it is left as it is, changes last until the program "
                           "ends")
                  .size(),
              2u)
        << LogText();
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});

    // Once the player allows it again, the next change is written.
    fs::permissions(Path("config.json"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(Settings::Change([](Settings::Values& v) { v.frame_rate = 144; }));
    EXPECT_EQ(ReadJson("config.json")["Orvane"]["frame_rate"], 144);
}

// What the port settings do not take from the file is said once, with the key and the value;
// older forms of a value and values taken as they are are not.
TEST_F(SettingsStorage, ValuesTheFileLosesAreLoggedOnce) {
    const json file = {
        {"Tessaly", {{"qlnHalloweenItems", "yes"}}},
        {"Orvane",
         {{"no_such_member", 1},
          {"field_of_view", 300},
          {"mouse_dpi", 1000},
          {"vsync", "quadruple"},
          {"frame_rate", "60"},
          {"extras", {{"kept", true}, {"number", 1}}},
          {"monitor", json::array({1, 2, 3})},
          // Taken as they are, or in an older form of the same value.
          {"width", 1920},
          {"ambient_occlusion", true},
          {"gpu_crash_catcher", false},
          {"world_detail", 150},
          {"aspect", "21:9"}}},
    };
    Write("config.json", file.dump());
    // Read twice on purpose: the second Get and the Change after it must not repeat the lines
    // logged by the first load.
    static_cast<void>(Settings::Get());
    static_cast<void>(Settings::Get());
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.height = 1080; }));
    // The value used instead is the default or the nearest limit: field_of_view 300 falls back to
    // 100, while mouse_dpi 1000 is held at 400. For extras only the bad entry is named, not
    // "kept".
    const std::vector<std::string> lost = {
        "config.json's qlnHalloweenItems = \"yes\" is not taken, true is used instead",
        "config.json's no_such_member = 1 is dropped: no setting has that name",
        "config.json's field_of_view = 300 is not taken, 100 is used instead",
        "config.json's mouse_dpi = 1000 is not taken, 400 is used instead",
        "config.json's vsync = \"quadruple\" is not taken, \"off\" is used instead",
        "config.json's frame_rate = \"60\" is not taken, 30 is used instead",
        "config.json's extras: number = 1 is not taken, null is used instead",
        "config.json's monitor = [1,2,3] is not taken, null is used instead",
    };
    for (const std::string& line : lost) {
        EXPECT_EQ(LogLinesWith(line).size(), 1u) << line << "\n" << LogText();
    }
    // The total equals the list above, so the last five members of the file, which are accepted,
    // must not have logged anything.
    EXPECT_EQ(LogLinesWith("Orvane: config.json's ").size(), lost.size()) << LogText();
}

} // namespace

} // namespace SettingsStorageFile
