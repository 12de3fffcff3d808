#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/game_check/trophy_list.h"
#include "imgui/overlay_fixture.h"
#include "imgui/trophy_list.h"

namespace {

using Orvane::TrophyList::Entry;
using Orvane::TrophyList::Group;

Entry Trophy(const std::string& name, char grade, bool unlocked, bool hidden = false,
             std::int64_t when = 0) {
    Entry entry;
    entry.name = name;
    entry.description = "About " + name;
    entry.grade = grade;
    entry.unlocked = unlocked;
    entry.hidden = hidden;
    entry.unlock_time = when;
    return entry;
}

class TrophyListTest : public Test::OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        Start();
    }
    void TearDown() override {
        Orvane::TrophyList::SetGroups({});
        OverlayTest::TearDown();
    }

    void Open(std::vector<Group> groups) {
        Orvane::TrophyList::SetGroups(std::move(groups));
        Orvane::TrophyList::Toggle();
        Frame();
        Frame();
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
        std::vector<Entry> rows;
        const char* progress;
        std::vector<const char*> tallies;
    };
    const Case cases[] = {
        {{Trophy("a", 'B', true), Trophy("b", 'B', true), Trophy("c", 'B', true),
          Trophy("d", 'S', true), Trophy("e", 'S', true), Trophy("f", 'G', true),
          Trophy("g", 'P', true), Trophy("h", 'B', false), Trophy("i", 'S', false),
          Trophy("j", 'X', false)},
         "Progress: 70% (7/10)",
         {"3/4", "2/3", "1/1", "1/1"}},
        {{Trophy("a", 'G', true), Trophy("b", 'G', true), Trophy("c", 'G', false)},
         "Progress: 66% (2/3)",
         {"0/0", "0/0", "2/3", "0/0"}},
    };
    for (const Case& c : cases) {
        Open({Group{"Game", c.rows}});
        EXPECT_TRUE(Shows("Trophies"));
        EXPECT_TRUE(Shows(c.progress)) << ::Test::DrawnText();
        std::string tallies;
        for (const char* tally : c.tallies) {
            tallies += tally;
        }
        EXPECT_TRUE(Shows(tallies)) << ::Test::DrawnText();
        Orvane::TrophyList::Toggle();
        Frame();
        ASSERT_FALSE(Orvane::TrophyList::IsOpen());
    }
}

TEST_F(TrophyListTest, FiltersPickTheRows) {
    Open({Group{"Base", {Trophy("Earned", 'B', true), Trophy("Open", 'B', false)}},
          Group{"Secret",
                {Trophy("HiddenEarned", 'S', true, true), Trophy("HiddenOpen", 'S', false, true)}}});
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
    Open({Group{"Game", {Trophy("Only", 'P', false)}}});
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
    Orvane::TrophyList::SetGroups({});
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
    Open({Group{"Game",
                {Trophy("Dated", 'B', true, false, 1614834360),
                 Trophy("Undated", 'B', true, false, 0),
                 Trophy("Far", 'B', true, false, std::numeric_limits<std::int64_t>::max()),
                 Trophy("Locked", 'B', false, false, 1614834360)}}});
    const std::string text = ::Test::DrawnText();
    EXPECT_TRUE(Shows("2021-03-04 05:06")) << text;
    std::size_t dates = 0;
    for (auto at = text.find("2021-"); at != std::string::npos; at = text.find("2021-", at + 1)) {
        ++dates;
    }
    EXPECT_EQ(dates, 1u) << "no date without a time, beyond local time, or when locked";
    EXPECT_TRUE(Shows("Far"));
}

} // namespace
