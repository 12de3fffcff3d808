/*
 * Checks the mouse page's sliders, swipe box and key editor button in both directions. Each test
 * puts its input in place first, as stored values, lines of `game_file` or pending lists in the
 * dialog, and Build makes the dialog show what is stored. The controls are then read or moved, and
 * Ok writes them out. Results after Ok are read back from the settings or the files, so a value
 * that only looked right on screen would not pass.
 */
#include "launcher/qt/mouse_tab.h"

#include <QtTest/QTest>
#include <QtWidgets/QTableWidget>

#include "launcher/qt/input_files.h"
#include "launcher/qt/setup_pages_fixture.h"

namespace {

using namespace Orvane::Launcher;

using MouseTabTest = LauncherTest::SetupPagesTest;

TEST_F(MouseTabTest, CameraSpeedsAndDpiAreHeldToTheirSliders) {
    struct Case {
        std::uint32_t stored;
        int camera;
        int dpi;
    };
    // The cameras are held to 10..300 and the DPI to 25..400, so 5 shows as 10 and 25, while 150
    // passes unchanged. 4000000000 does not fit an int: turned into one before the limits are
    // applied it would be negative and land on the minimum, where the maximum is expected.
    const Case cases[] = {{5, 10, 25}, {1000, 300, 400}, {0, 10, 25}, {400, 300, 400},
                          {150, 150, 150}, {4000000000u, 300, 400}};
    for (const Case& c : cases) {
        // Two of the four camera values are fed here, shown by sliders 0 and 3. The last case
        // leaves both sliders at 300, which the saved values below count on, while sliders 1 and 2
        // are set by hand.
        values.mouse_foot_horizontal = c.stored;
        values.mouse_shift_vertical = c.stored;
        values.mouse_dpi = c.stored;
        Build();
        EXPECT_EQ(dialog->mouseSpeeds[0]->value(), c.camera) << c.stored;
        EXPECT_EQ(dialog->mouseSpeeds[3]->value(), c.camera) << c.stored;
        EXPECT_EQ(dialog->mouseDpi->value(), c.dpi) << c.stored;
    }
    // Ok stores the sliders as they stand.
    dialog->mouseSpeeds[1]->setValue(42);
    dialog->mouseSpeeds[2]->setValue(250);
    dialog->mouseDpi->setValue(30);
    Ok();
    const Orvane::Settings::Values saved = Orvane::Settings::Get();
    EXPECT_EQ(saved.mouse_foot_horizontal, 300u);
    EXPECT_EQ(saved.mouse_foot_vertical, 42u);
    EXPECT_EQ(saved.mouse_shift_horizontal, 250u);
    EXPECT_EQ(saved.mouse_shift_vertical, 300u);
    EXPECT_EQ(saved.mouse_dpi, 30u);
}

TEST_F(MouseTabTest, PageKeysStepTenOnTheCamerasAndTwentyFiveOnDpi) {
    Build();
    window->show();
    for (QSlider* slider : {dialog->mouseSpeeds[0], dialog->mouseSpeeds[3], dialog->mouseDpi}) {
        const int step = slider == dialog->mouseDpi ? 25 : 10;
        // 200 leaves room for 25 both ways inside either range, so no limit can shorten the step.
        // Just the size of the step is compared, not which key raises the value.
        slider->setValue(200);
        QTest::keyClick(slider, Qt::Key_PageDown);
        EXPECT_EQ(std::abs(slider->value() - 200), step);
        slider->setValue(200);
        QTest::keyClick(slider, Qt::Key_PageUp);
        EXPECT_EQ(std::abs(slider->value() - 200), step);
    }
}

TEST_F(MouseTabTest, TheSwipeBoxReadsTheLastSwipeLine) {
    struct Case {
        const char* file;
        bool checked;
    };
    // The value 1 and lowercase true switch the box on, with blanks and a trailing comment
    // ignored; yes and True do not. With two lines the later one decides, and a commented line
    // counts as none.
    const Case cases[] = {
        {"touchpad_swipe_enabled \t=  1 # swipes\n", true},
        {"touchpad_swipe_enabled = yes\n", false},
        {"touchpad_swipe_enabled = True\n", false},
        {"touchpad_swipe_enabled = true\ntouchpad_swipe_enabled = false\n", false},
        {"touchpad_swipe_enabled = false\ntouchpad_swipe_enabled = true\n", true},
        {"# touchpad_swipe_enabled = true\n", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(::Test::WriteFile(game_file, c.file));
        Build();
        EXPECT_EQ(dialog->swipe->isChecked(), c.checked) << c.file;
    }
}

TEST_F(MouseTabTest, OkWritesTheSwipeLineOnlyWhenTheBoxChanged) {
    const std::string stock = ::Test::ReadFile(game_file);
    // The line is spelled unlike the one Ok writes, so a needless rewrite would show by the lost
    // "1 # on".
    ASSERT_TRUE(::Test::WriteFile(game_file, stock + "touchpad_swipe_enabled = 1 # on\n"));
    Build();
    Ok();
    EXPECT_EQ(::Test::ReadFile(game_file), stock + "touchpad_swipe_enabled = 1 # on\n");
    // This Build finds the box checked from the untouched line, so clearing it is a real change.
    // The line is then replaced whole, its comment included.
    Build();
    dialog->swipe->setChecked(false);
    Ok();
    EXPECT_EQ(::Test::ReadFile(game_file), stock + "touchpad_swipe_enabled = false\n");
    ExpectEngineParses();
}

TEST_F(MouseTabTest, TheKeyEditorGetsThePendingKeysTheTrophyKeyAndTheHotkeys) {
    Build();
    ASSERT_TRUE(dialog->pages[3]->isAncestorOf(dialog->keyBindingsButton));
    dialog->trophyKeys[0] = "g";
    // The editor's Defaults brings the stock keys back; OK keeps its lists pending.
    std::vector<std::string> pending = DefaultKeyBindings();
    pending[0] = "i";
    dialog->input.keys = pending;
    dialog->input.hotkeys[0] = "f5";
    LauncherTest::ModalSteps steps;
    bool saw_pending = false;
    steps.Add([&saw_pending](QWidget* modal) {
        auto* editor = qobject_cast<QDialog*>(modal);
        if (editor == nullptr || editor->windowTitle() != "Key Bindings") {
            return false;
        }
        // Row 0 is Move Forward with its pending key; the first hotkey row shows F5.
        auto* table = editor->findChild<QTableWidget*>();
        // The result goes into a flag that is checked after the editor has closed, so a wrong
        // table still lets accept() run and does not leave the editor open. The keys are stored as
        // "i" and "f5" but shown as "I" and "F5".
        saw_pending = table != nullptr && table->item(0, 2)->text() == "I" &&
                      table->item(32, 2)->text() == "F5";
        editor->accept();
        return true;
    });
    dialog->keyBindingsButton->click();
    ASSERT_TRUE(RunSteps(steps));
    EXPECT_TRUE(saw_pending);
    EXPECT_EQ(*dialog->input.keys, pending);
    EXPECT_EQ(dialog->input.hotkeys[0], "f5");
    // Until here the lists are pending in the dialog alone; Ok sends the keys to `game_file` and
    // the hotkeys to `global_file`.
    Ok();
    EXPECT_EQ(ReadKeyBindings(game_file), pending);
    EXPECT_EQ(ReadHotkeyBindings(global_file)[0], "f5");
    ExpectEngineParses();
}

} // namespace
