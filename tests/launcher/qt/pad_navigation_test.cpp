/*
 * Checks what pad buttons do to focus, lists, tabs and the main window, using a virtual SDL pad.
 * Press sends a button down, lets OnPadTick act on it, takes in the release and runs the event
 * loop, so the outcome can be asserted right after it. Focus exists only in an active window, so
 * each test calls Show before its first Press. The tests walk through one long sequence each,
 * where a step starts from the focus, row or tab the step before it left.
 */
#include "launcher/qt/pad_navigation.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <SDL.h>

#include "input/virtual_pad.h"
#include "launcher/qt/window.h"
#include "sdl_window/launcher_pad.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane::Launcher;

// A dialog of each kind of control the navigation treats apart, in focus order.
struct TestDialog {
    TestDialog() {
        // The controls are made without a parent; adding them to this layout hands them to
        // `dialog`, which deletes them. The raw pointers are therefore good as long as the
        // TestDialog lives.
        auto* layout = new QVBoxLayout(&dialog);
        tabs = new QTabWidget;
        tabs->addTab(new QWidget, "One");
        tabs->addTab(new QWidget, "Two");
        tabs->addTab(new QWidget, "Three");
        layout->addWidget(tabs);
        check = new QCheckBox("Check");
        combo = new QComboBox;
        combo->addItems({"a", "b", "c"});
        list = new QListWidget;
        list->addItems({"x", "y"});
        // Starting on row 0 matters: Up on the list must leave it at once, and a single Down must
        // reach the last row.
        list->setCurrentRow(0);
        ok = new QPushButton("OK");
        for (QWidget* w : std::initializer_list<QWidget*>{check, combo, list, ok}) {
            layout->addWidget(w);
        }
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        // Confirm on a row is expected to arrive as a double click, which is counted here; the
        // check box above it shows its press by its own state.
        QObject::connect(list, &QListWidget::doubleClicked, [this] { ++activated; });
    }
    QDialog dialog;
    QTabWidget* tabs;
    QCheckBox* check;
    QComboBox* combo;
    QListWidget* list;
    QPushButton* ok;
    int activated = 0;
};

class PadNavigationTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        ::Test::LoggedTest::SetUp();
        // Qt needs its application object before any widget is made, so this comes before all test
        // dialogs; TearDown drops the pad first and the application last.
        application = std::make_unique<LauncherApplication>();
        pad = std::make_unique<InputTest::VirtualPad>();
        PollPadInput(false);
    }
    void TearDown() override {
        pad.reset();
        application.reset();
        ::Test::LoggedTest::TearDown();
    }

    // One press and release of `button`, acted on by one tick, then the posted work done.
    void Press(SDL_GameControllerButton button) {
        pad->Button(button, true);
        OnPadTick();
        pad->Button(button, false);
        // The release is polled here and not left for the next OnPadTick, so that tick starts with
        // the button up.
        PollPadInput(true);
        // Several passes, since handling one posted event can post another, such as a focus change
        // that moves the mark.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
    }

    static void Show(QWidget& widget) {
        widget.show();
        widget.activateWindow();
        // Without an active window QApplication::focusWidget() stays null and the focus checks
        // would fail for the wrong reason. A failed ASSERT returns from this helper only, not from
        // the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    }

    std::unique_ptr<LauncherApplication> application;
    std::unique_ptr<InputTest::VirtualPad> pad;
};

TEST_F(PadNavigationTest, DialogTable) {
    TestDialog t;
    Show(t.dialog);
    // A dialog being open is not enough for a mark; it appears with the first pad command.
    EXPECT_EQ(CurrentFocusMark(), nullptr);
    // The first direction focuses the first control, the tab bar being skipped.
    Press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(QApplication::focusWidget(), t.check);
    ASSERT_NE(CurrentFocusMark(), nullptr);
    // Confirm toggles a check box once.
    Press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_TRUE(t.check->isChecked());
    Press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(QApplication::focusWidget(), t.combo);
    // Left and right step through the combo's entries, up and down leave it.
    Press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    EXPECT_EQ(t.combo->currentIndex(), 1);
    Press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_EQ(t.combo->currentIndex(), 0);
    Press(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(QApplication::focusWidget(), t.check);
    Press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    Press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(QApplication::focusWidget(), t.list);
    // The list walks its rows and leaves at its ends.
    Press(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(QApplication::focusWidget(), t.combo);
    // The first Down enters the list, which keeps row 0; the second moves to row 1. After the
    // confirm, one more Down is at the lower end and leaves for the OK button.
    Press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    Press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(t.list->currentRow(), 1);
    Press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(t.activated, 1);
    Press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(QApplication::focusWidget(), t.ok);
    // Tabs wrap both ways.
    Press(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_EQ(t.tabs->currentIndex(), 2);
    Press(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    EXPECT_EQ(t.tabs->currentIndex(), 0);
    // The mark follows the focus 3 px around it.
    t.ok->setFocus();
    QApplication::processEvents();
    FocusMark* mark = CurrentFocusMark();
    ASSERT_NE(mark, nullptr);
    const QPoint origin = t.ok->mapTo(&t.dialog, QPoint(0, 0));
    // A button at (10, 200) of 80 by 24 would give a mark at (7, 197) of 86 by 30. The origin is
    // mapped into the dialog's coordinates because the mark's geometry is compared in them.
    EXPECT_EQ(mark->geometry(),
              QRect(origin.x() - 3, origin.y() - 3, t.ok->width() + 6, t.ok->height() + 6));
    const QImage drawn = mark->grab().toImage();
    // Row 1 lies in the 3 px border above the button, so the pixel is the mark's own colour.
    EXPECT_EQ(drawn.pixelColor(mark->width() / 2, 1), QColor(0, 120, 215));
    // Back is Escape: the dialog is rejected.
    Press(SDL_CONTROLLER_BUTTON_B);
    EXPECT_FALSE(t.dialog.isVisible());
    // The result is checked too, as a dialog closed by accept() would be just as invisible.
    EXPECT_EQ(t.dialog.result(), QDialog::Rejected);
}

TEST_F(PadNavigationTest, ComboListOpensAndTakesItsKeys) {
    TestDialog t;
    Show(t.dialog);
    t.combo->setFocus();
    Press(SDL_CONTROLLER_BUTTON_A); // first command of the dialog, not a direction: acts
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    // The list opens on entry 0, so one Down and a confirm must give index 1.
    Press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    Press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(t.combo->currentIndex(), 1);
    // Back in an open list closes the list only.
    Press(SDL_CONTROLLER_BUTTON_A);
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    Press(SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // The same button rejects the dialog when no list is open, so it must not reach past the
    // popup.
    EXPECT_TRUE(t.dialog.isVisible());
}

TEST_F(PadNavigationTest, MainWindowTakesUpDownAndConfirmOnly) {
    Art art;
    std::promise<std::optional<Updater::Release>> none;
    // The lookup's answer is ready before the window is shown: no release, so no update offer gets
    // in the way of the buttons.
    none.set_value(std::nullopt);
    Window window{&art};
    window.release_lookup = none.get_future();
    Show(window);
    window.setFocus();
    // These buttons act in a dialog but must do nothing here: Back must not close the window, and
    // the rest must not start a highlight, which stays at -1.
    for (const auto button : {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                              SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                              SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}) {
        Press(button);
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.highlighted, -1);
    Press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(window.highlighted, 0);
    // Up from entry 0 wraps to 2, the entry whose confirm gives Quit below.
    Press(SDL_CONTROLLER_BUTTON_DPAD_UP);
    EXPECT_EQ(window.highlighted, 2);
    // No dialog saw a command: no mark.
    EXPECT_EQ(CurrentFocusMark(), nullptr);
    Press(SDL_CONTROLLER_BUTTON_A);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.outcome, Quit);
}

TEST_F(PadNavigationTest, AChainWithoutAcceptableWidgetsKeepsTheFocus) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* only = new QPushButton("Only");
    auto* disabled = new QPushButton("Off");
    disabled->setEnabled(false);
    layout->addWidget(only);
    layout->addWidget(disabled);
    Show(dialog);
    only->setFocus();
    // `only` is the sole control that can take the focus, so the search comes round to its start
    // in both directions. It has to end there, neither running on nor landing on the disabled
    // button.
    MoveFocus(only, FocusDirection::Forward);
    EXPECT_EQ(QApplication::focusWidget(), only);
    MoveFocus(only, FocusDirection::Backward);
    EXPECT_EQ(QApplication::focusWidget(), only);
}

} // namespace
