#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/game_check/trophy_list.h"
#include "imgui/overlay_fixture.h"
#include "imgui/trophy_list.h"

namespace {

namespace fs = std::filesystem;

struct Trophy {
    std::string name;
    char grade = 'B';
    bool unlocked = false;
    bool hidden = false;
    std::uint64_t when = 0;
};

Trophy Make(const std::string& name, char grade, bool unlocked, bool hidden = false,
            std::uint64_t when = 0) {
    return Trophy{name, grade, unlocked, hidden, when};
}

class TrophyListTest : public Test::OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        Start();
    }

    // A title in the trophy folder as the game's trophy library keeps it: its trophies in the
    // default language file, the unlocked ones in its unlock file.
    void WriteTitle(const std::string& np_comm_id, const std::vector<Trophy>& trophies,
                    const std::string& language_file = "TROP.XML") {
        std::string list =
            "<?xml version=\"1.0\"?><trophyconf><title-name>" + np_comm_id + "</title-name>";
        std::string unlocks = "<trophyconf>";
        for (std::size_t id = 0; id < trophies.size(); ++id) {
            const Trophy& trophy = trophies[id];
            list += fmt::format("<trophy id=\"{:03d}\" hidden=\"{}\" ttype=\"{}\"><name>{}</name>"
                                "<detail>About {}</detail></trophy>",
                                id, trophy.hidden ? "yes" : "no", trophy.grade, trophy.name,
                                trophy.name);
            unlocks += fmt::format("<trophy id=\"{:03d}\" unlockstate=\"{}\" timestamp=\"{}\"/>",
                                   id, trophy.unlocked, trophy.when);
        }
        const fs::path folder = TrophyDir() / np_comm_id;
        fs::create_directories(folder / "Xml");
        ASSERT_TRUE(::Test::WriteFile(folder / "Xml" / language_file, list + "</trophyconf>"));
        ASSERT_TRUE(
            ::Test::WriteFile(TrophyDir() / (np_comm_id + ".xml"), unlocks + "</trophyconf>"));
    }

    void Open() {
        Orvane::TrophyList::Toggle();
        Frame();
        Frame();
    }

    void Close() {
        Orvane::TrophyList::Toggle();
        Frame();
        ASSERT_FALSE(Orvane::TrophyList::IsOpen());
    }

    // Flips one of the three filters with a click on its label.
    void Flip(const char* label) {
        const auto at = ::Test::FindDrawnText(label);
        ASSERT_TRUE(at.has_value()) << label;
        Click(ImVec2(at->x + 4.0f, at->y + 4.0f));
        Frame();
        Frame();
    }

    void Press(SDL_Keycode key, bool down) {
        Deliver(::Test::KeyEvent(down ? SDL_KEYDOWN : SDL_KEYUP, key, window->GetWindowId()));
    }
};

TEST_F(TrophyListTest, CountsProgressAndGrades) {
    struct Case {
        std::vector<Trophy> trophies;
        const char* progress;
        std::vector<const char*> tallies;
    };
    const Case cases[] = {
        {{Make("a", 'B', true), Make("b", 'B', true), Make("c", 'B', true), Make("d", 'S', true),
          Make("e", 'S', true), Make("f", 'G', true), Make("g", 'P', true), Make("h", 'B', false),
          Make("i", 'S', false), Make("j", 'X', false)},
         "Progress: 70% (7/10)",
         {"3/4", "2/3", "1/1", "1/1"}},
        {{Make("a", 'G', true), Make("b", 'G', true), Make("c", 'G', false)},
         "Progress: 66% (2/3)",
         {"0/0", "0/0", "2/3", "0/0"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(TrophyDir() / "NPWR00001_00");
        WriteTitle("NPWR00001_00", c.trophies);
        Open();
        EXPECT_TRUE(Shows("Trophies"));
        EXPECT_TRUE(Shows(c.progress)) << ::Test::DrawnText();
        std::string tallies;
        for (const char* tally : c.tallies) {
            tallies += tally;
        }
        EXPECT_TRUE(Shows(tallies)) << ::Test::DrawnText();
        Close();
    }
}

TEST_F(TrophyListTest, FiltersPickTheRows) {
    WriteTitle("NPWR00001_00", {Make("Earned", 'B', true), Make("Open", 'B', false)});
    WriteTitle("NPWR00002_00",
               {Make("HiddenEarned", 'S', true, true), Make("HiddenOpen", 'S', false, true)});
    Open();
    EXPECT_TRUE(Shows("Earned"));
    EXPECT_TRUE(Shows("Open"));
    EXPECT_TRUE(Shows("HiddenEarned")) << "an earned hidden trophy is listed";
    EXPECT_FALSE(Shows("HiddenOpen"));

    Flip("Show Hidden Trophies");
    EXPECT_TRUE(Shows("HiddenOpen"));
    Flip("Show Earned Trophies");
    EXPECT_FALSE(Shows("AboutEarned"));
    EXPECT_TRUE(Shows("AboutOpen"));
    Flip("Show Not Earned Trophies");
    EXPECT_FALSE(Shows("AboutOpen"));
    EXPECT_FALSE(Shows("AboutHidden"));
    EXPECT_TRUE(Shows("Progress: 50% (2/4)")) << "the counts still take every trophy";
}

TEST_F(TrophyListTest, EscapeClosesOnceEveryKeyIsUp) {
    WriteTitle("NPWR00001_00", {Make("Only", 'P', false)});
    Open();
    EXPECT_TRUE(Orvane::TrophyList::IsOpen());
    EXPECT_TRUE(ImGui::Core::HasGamepadInputCapture());

    Press(SDLK_ESCAPE, true);
    Frame();
    Press(SDLK_a, true);
    Press(SDLK_ESCAPE, false);
    Frame();
    EXPECT_TRUE(Orvane::TrophyList::IsOpen()) << "a key is still held";
    EXPECT_TRUE(ImGui::Core::HasGamepadInputCapture());
    Press(SDLK_a, false);
    Frame();
    EXPECT_FALSE(Orvane::TrophyList::IsOpen());
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    Frame();
    EXPECT_FALSE(Shows("Only"));
}

TEST_F(TrophyListTest, ToggledTwiceClosesAtTheNextFrame) {
    Orvane::TrophyList::Toggle();
    EXPECT_TRUE(Orvane::TrophyList::IsOpen());
    Orvane::TrophyList::Toggle();
    EXPECT_TRUE(Orvane::TrophyList::IsOpen());
    Frame();
    EXPECT_FALSE(Orvane::TrophyList::IsOpen());
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());

    // Opened again at once, in the same place.
    Orvane::TrophyList::Toggle();
    Frame();
    Frame();
    EXPECT_TRUE(Shows("No trophies found."));
    Orvane::TrophyList::Toggle();
    Frame();
    EXPECT_FALSE(Orvane::TrophyList::IsOpen());
}

TEST_F(TrophyListTest, UnlockDatesInLocalTime) {
    WriteTitle("NPWR00001_00",
               {Make("Dated", 'B', true, false, 1614834360), Make("Undated", 'B', true, false, 0),
                Make("Last", 'B', true, false, 9'999'999'999),
                Make("Beyond", 'B', true, false, 10'000'000'000),
                Make("Locked", 'B', false, false, 1614834360)});
    Open();
    const std::string text = ::Test::DrawnText();
    EXPECT_TRUE(Shows("2021-03-04 05:06")) << text;
    EXPECT_TRUE(Shows("2286-11-20 17:46")) << text;
    std::size_t dates = 0;
    for (auto at = text.find(":"); at != std::string::npos; at = text.find(":", at + 1)) {
        ++dates;
    }
    // "Progress:" is the one colon that is no time.
    EXPECT_EQ(dates, 3u) << "no date without a time, past the year 2286, or when locked";
    EXPECT_TRUE(Shows("Beyond"));
    EXPECT_TRUE(Shows("Progress: 80% (4/5)")) << "a trophy without a believable time is earned";
}

TEST_F(TrophyListTest, TitlesAreReadInTheInterfaceLanguageInPathOrder) {
    WriteTitle("NPWR00002_00", {Make("SecondTitle", 'B', false)});
    WriteTitle("NPWR00001_00", {Make("FirstDefault", 'G', false)});
    WriteTitle("NPWR00001_00", {Make("FirstLocalised", 'G', true)}, "TROP_02.XML");
    {
        ::Test::InterfaceLanguage language(2);
        Open();
        EXPECT_TRUE(Shows("FirstLocalised"));
        EXPECT_FALSE(Shows("FirstDefault"));
        const auto first = ::Test::FindDrawnText("FirstLocalised");
        const auto second = ::Test::FindDrawnText("SecondTitle");
        ASSERT_TRUE(first && second);
        EXPECT_LT(first->y, second->y);
        Close();
    }
    ::Test::InterfaceLanguage language(5);
    Open();
    EXPECT_TRUE(Shows("FirstDefault")) << "no file for the language: the default one";
    EXPECT_FALSE(Shows("FirstLocalised"));
}

TEST_F(TrophyListTest, TheListIsReadWhenItOpens) {
    WriteTitle("NPWR00001_00", {Make("Before", 'B', false)});
    Open();
    EXPECT_TRUE(Shows("Before"));

    WriteTitle("NPWR00001_00", {Make("After", 'B', true)});
    Frame();
    Frame();
    EXPECT_TRUE(Shows("Before")) << "the open list is not read again per frame";
    EXPECT_FALSE(Shows("After"));

    Close();
    Open();
    EXPECT_TRUE(Shows("After"));
    EXPECT_TRUE(Shows("Progress: 100% (1/1)"));
}

} // namespace
