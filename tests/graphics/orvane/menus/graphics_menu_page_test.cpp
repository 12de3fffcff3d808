/*
 * Checks how the settings page moves its selection, steps values, decides on a save or a restart
 * notice, stores the result and turns pad words into steps. The value tests work on local copies
 * of the settings. The save tests write the process-wide settings, so they run in a fixture that
 * puts the old values back. A save first needs a number from NextSaveGeneration, and RunSave
 * writes only while that number is the newest.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "graphics/orvane/menus/graphics_menu.h"
#include "graphics/orvane/menus/graphics_rows.h"
#include "graphics/orvane/renderer.h"
#include "graphics/orvane/settings.h"

namespace {

using namespace Orvane;
using GraphicsMenu::Selection;

// An unknown name records a failure without stopping the test, and the caller goes on with row 0,
// which is a valid index.
int Row(const char* name) {
    const auto row = GraphicsMenu::FindRow(name);
    EXPECT_TRUE(row.has_value()) << name;
    return row.value_or(0);
}

TEST(GraphicsMenuPage, SelectionWrapsAndScrollsIntoView) {
    struct Case {
        Selection from;
        int d;
        Selection to;
    };
    // Selection holds the first shown row and the selected row. With 37 rows and five shown, the
    // first shown row runs from 0 to 32. The large step shows that the remainder counts: 12 + 112
    // = 124, and 124 - 3 * 37 = 13.
    const Case cases[] = {
        {{32, 36}, 1, {0, 0}},            // past the last row back to the top
        {{0, 0}, -1, {32, 36}},           // before the first row: the last five shown
        {{0, 4}, 1, {1, 5}},              // below the fifth shown row scrolls by one
        {{3, 3}, -1, {2, 2}},             // above the first shown row
        {{0, 2}, 1, {0, 3}},              // inside the shown rows: no scroll
        {{10, 12}, 37 * 3 + 1, {10, 13}}, // any step stays in range
    };
    for (const Case& c : cases) {
        // MoveSelection changes its argument in place, so it gets a copy and the failure message
        // can still print the start.
        Selection s = c.from;
        GraphicsMenu::MoveSelection(s, c.d);
        EXPECT_EQ(s.top, c.to.top) << c.from.top << "," << c.from.selected << " by " << c.d;
        EXPECT_EQ(s.selected, c.to.selected) << c.from.top << "," << c.from.selected;
    }
}

TEST(GraphicsMenuPage, HeldStepsStopAtTheEndsAndPressesWrap) {
    const int row = Row("Anisotropic Filtering");
    Settings::Values values;
    const int n = GraphicsMenu::RowChoiceCount(row, values);
    // With more than two choices the final step below, to n - 2, lands between the two ends and so
    // shows an ordinary step.
    ASSERT_GT(n, 2);
    GraphicsMenu::SetRowIndex(row, values, n - 1);

    // Held right: nothing past the last value.
    EXPECT_FALSE(GraphicsMenu::ChangeValue(values, row, 1, false));
    EXPECT_EQ(GraphicsMenu::RowIndex(row, values), n - 1);
    // A fresh press (or confirm) wraps to the first.
    EXPECT_TRUE(GraphicsMenu::ChangeValue(values, row, 1, true));
    EXPECT_EQ(GraphicsMenu::RowIndex(row, values), 0);
    // At index 0 a held step left is refused and a press wraps to n - 1. From there left is an
    // ordinary step, so holding is enough to reach n - 2.
    EXPECT_FALSE(GraphicsMenu::ChangeValue(values, row, -1, false));
    EXPECT_TRUE(GraphicsMenu::ChangeValue(values, row, -1, true));
    EXPECT_EQ(GraphicsMenu::RowIndex(row, values), n - 1);
    EXPECT_TRUE(GraphicsMenu::ChangeValue(values, row, -1, false));
    EXPECT_EQ(GraphicsMenu::RowIndex(row, values), n - 2);

    // Rows outside the table change nothing.
    EXPECT_FALSE(GraphicsMenu::ChangeValue(values, -1, 1, true));
    // The last row is 36, so 37 is the first number past the table.
    EXPECT_FALSE(GraphicsMenu::ChangeValue(values, 37, 1, true));
}

TEST(GraphicsMenuPage, CustomPresetMovesToAnEnd) {
    const int row = Row("Preset");
    Settings::Values values;
    // A value no preset has makes the preset "Custom", the unchoosable last label.
    values.shadow_distance = 37;
    const int n = GraphicsMenu::RowChoiceCount(row, values);
    // The row has seven labels of which six can be chosen, so "Custom" sits at index 6, equal to
    // the choice count.
    ASSERT_EQ(GraphicsMenu::RowIndex(row, values), n);

    Settings::Values up = values;
    // From "Custom" even a held step moves, although wrap is false: right goes to the first
    // preset, left to the last one that can be chosen.
    EXPECT_TRUE(GraphicsMenu::ChangeValue(up, row, 1, false));
    EXPECT_EQ(GraphicsMenu::RowIndex(row, up), 0);
    Settings::Values down = values;
    EXPECT_TRUE(GraphicsMenu::ChangeValue(down, row, -1, false));
    EXPECT_EQ(GraphicsMenu::RowIndex(row, down), n - 1);
}

TEST(GraphicsMenuPage, LeavingDecidesTheSaveAndTheNotice) {
    const Settings::Values start;
    const Settings::Values entry = start;
    // Builds what OfferSettings hands on for the working values. For a row that needs a restart
    // this differs from the working value, so NeedsRestart is given both, together with the values
    // on entry.
    auto offered = [&](const Settings::Values& working) {
        Settings::Values out;
        Renderer::OfferSettings(out, start, working);
        return out;
    };

    // No change: no save, no notice.
    EXPECT_FALSE(GraphicsMenu::AnyRowDiffers(entry, entry));
    EXPECT_FALSE(GraphicsMenu::NeedsRestart(entry, offered(entry), entry));

    // A live change only: saved, no notice.
    Settings::Values live = entry;
    ASSERT_TRUE(GraphicsMenu::ChangeValue(live, Row("Field of View"), 1, true));
    EXPECT_TRUE(GraphicsMenu::AnyRowDiffers(live, entry));
    EXPECT_FALSE(GraphicsMenu::NeedsRestart(live, offered(live), entry));

    // A restart change: the notice.
    const int restart = Row("Smoke and Dust");
    Settings::Values later = entry;
    ASSERT_TRUE(GraphicsMenu::ChangeValue(later, restart, 1, true));
    // Guards the test itself: if the offered row already showed the new value, the notice check
    // after it would prove nothing.
    ASSERT_NE(GraphicsMenu::RowIndex(restart, offered(later)),
              GraphicsMenu::RowIndex(restart, later));
    EXPECT_TRUE(GraphicsMenu::NeedsRestart(later, offered(later), entry));

    // Changed and changed back in the same visit: no notice and nothing to save.
    ASSERT_TRUE(GraphicsMenu::ChangeValue(later, restart, 1, true));
    EXPECT_FALSE(GraphicsMenu::AnyRowDiffers(later, entry));
    EXPECT_FALSE(GraphicsMenu::NeedsRestart(later, offered(later), entry));
}

class GraphicsMenuSave : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test here writes over the shared settings. TearDown also runs after a failed
        // assertion, so the kept copy is saved back in that case too.
        kept = Settings::Get();
    }
    void TearDown() override {
        Settings::Save(kept);
    }
    Settings::Values kept;
};

TEST_F(GraphicsMenuSave, StoresThePageFieldsAndKeepsTheOthers) {
    // These three fields have no row on the page. They are stored with one value and then changed
    // in the page's copy, so a save that took over the whole struct would fail the checks at the
    // end.
    Settings::Change([](Settings::Values& v) {
        v.refresh_rate = 75;
        v.pass_times = true;
        v.hdr = true;
    });
    Settings::Values page = Settings::Get();
    page.field_of_view = 120;
    page.vsync = Settings::VSync::Triple;
    page.shadow_distance = 37;
    page.refresh_rate = 0;
    page.pass_times = false;
    page.hdr = false;
    // The name passed in is not taken over. No preset has a shadow distance of 37, so the stored
    // name becomes "custom".
    page.graphics_preset = "ps4";

    EXPECT_TRUE(GraphicsMenu::RunSave(page, GraphicsMenu::NextSaveGeneration()));
    const Settings::Values stored = Settings::Get();
    EXPECT_EQ(stored.field_of_view, 120u);
    EXPECT_EQ(stored.vsync, Settings::VSync::Triple);
    EXPECT_EQ(stored.shadow_distance, 37u);
    EXPECT_EQ(stored.graphics_preset, "custom");
    EXPECT_EQ(stored.refresh_rate, 75u);
    EXPECT_TRUE(stored.pass_times);
    EXPECT_TRUE(stored.hdr);
}

TEST_F(GraphicsMenuSave, OnlyTheNewestSaveIsWritten) {
    Settings::Values older = Settings::Get();
    older.field_of_view = 70;

    // An older job already started while the settings are busy; a newer save comes before it
    // gets the lock.
    std::thread job;
    // Starts as true, so the check after the join passes only if the job ran and was refused.
    bool older_ran = true;
    Settings::Change([&](Settings::Values& v) {
        v.field_of_view = 130;
        const std::uint64_t generation = GraphicsMenu::NextSaveGeneration();
        // The generation is captured by value because it ends with the callback while the job
        // lives on. The join has to wait until Change returns: the job needs the lock held during
        // the callback, and joining here would leave both waiting.
        job =
            std::thread([&, generation] { older_ran = GraphicsMenu::RunSave(older, generation); });
        // Gives the job time to reach the lock before a newer number is drawn. A job that starts
        // later finds its number outdated as well, so the expected result is the same. If RunSave
        // compared numbers only before taking the lock, 70 would overwrite 130.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        GraphicsMenu::NextSaveGeneration();
    });
    job.join();
    EXPECT_FALSE(older_ran);
    EXPECT_EQ(Settings::Get().field_of_view, 130u);

    // A superseded job that starts late writes nothing either.
    const std::uint64_t stale = GraphicsMenu::NextSaveGeneration();
    GraphicsMenu::NextSaveGeneration();
    EXPECT_FALSE(GraphicsMenu::RunSave(older, stale));
    EXPECT_EQ(Settings::Get().field_of_view, 130u);
}

} // namespace

namespace {

TEST(GraphicsMenuPage, PadWordsPickTheFirstMatchingStep) {
    using GraphicsMenu::PadWords;
    using GraphicsMenu::PageInput;
    // The confirm and cancel masks travel inside PadWords, so the test can pick its own bits for
    // them.
    constexpr std::uint32_t Confirm = 0x10, Cancel = 0x20;
    constexpr std::uint32_t Up = GraphicsMenu::ButtonUp, Down = GraphicsMenu::ButtonDown;
    constexpr std::uint32_t Left = GraphicsMenu::ButtonLeft, Right = GraphicsMenu::ButtonRight;
    struct Case {
        const char* what;
        std::uint32_t pressed, held, repeat;
        PageInput::Kind kind;
        int d;
        bool wrap;
    };
    // Leaving comes first, then confirm, then the directions. A direction acts through the repeat
    // word, and the pressed word decides whether the change may wrap: right in repeat alone gives
    // wrap false, right in both gives true. Opposite directions cancel each other while the other
    // axis still works. Down cut to its low 16 bits must still count as down.
    const Case cases[] = {
        {"nothing", 0, 0, 0, PageInput::None, 0, false},
        {"close all before cancel", GraphicsMenu::ButtonCloseAll | Cancel, 0, 0,
         PageInput::LeaveAll, 0, false},
        {"cancel before confirm", Cancel | Confirm, 0, 0, PageInput::LeaveToList, 0, false},
        {"confirm always wraps", Confirm, 0, Down, PageInput::Change, 1, true},
        {"down repeats", 0, Down & 0xFFFF, Down & 0xFFFF, PageInput::Move, 1, false},
        {"up repeats", 0, Up, Up, PageInput::Move, -1, false},
        {"up and down held", 0, Up | Down, Up | Down, PageInput::None, 0, false},
        {"up and down held, right still steps", 0, Up | Down | Right, Up | Down | Right,
         PageInput::Change, 1, false},
        {"right held stops at the end", 0, Right, Right, PageInput::Change, 1, false},
        {"right pressed wraps", Right, Right, Right, PageInput::Change, 1, true},
        {"left pressed wraps", Left, Left, Left, PageInput::Change, -1, true},
        {"left and right held", Left, Left | Right, Left | Right, PageInput::None, 0, false},
        {"a direction pressed without repeat", Down, Down, 0, PageInput::None, 0, false},
    };
    for (const Case& c : cases) {
        const PageInput got =
            GraphicsMenu::ReadPageInput(PadWords{c.pressed, c.held, c.repeat, Confirm, Cancel});
        EXPECT_EQ(got.kind, c.kind) << c.what;
        EXPECT_EQ(got.d, c.d) << c.what;
        EXPECT_EQ(got.wrap, c.wrap) << c.what;
    }
}

} // namespace
