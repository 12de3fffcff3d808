/*
 * Drives the modal key and button binding editors with queued steps and compares the table, the
 * status line and the returned bindings. A test first queues its steps and then calls RunKeys or
 * RunButtons, which blocks in the dialog while a timer feeds it the steps. Steps for the editor
 * and steps for the nested capture share one queue, so they run strictly in the order written. A
 * test's steps have to end by closing the editor, or the run does not return. Rows are addressed
 * by number: 0 to 31 are game functions and, in the key editor, 32 to 39 are hotkeys.
 */
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTableWidget>
#include <gtest/gtest.h>

#include "launcher/qt/binding_dialogs.h"
#include "launcher/qt/capture.h"
#include "launcher/qt/qt_fixture.h"

namespace {

using namespace Orvane::Launcher;

// Acts on the editor and on the press-to-bind dialogs it opens, one step at a time. A step is
// taken off the list before it runs, and the buttons that open a nested dialog are clicked from
// the event loop, so a step never waits inside another.
class EditorSteps {
public:
    EditorSteps() {
        // Runs at most one step per tick. Between two ticks the event loop can deliver the queued
        // clicks and open or close dialogs.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || steps.empty()) {
                return;
            }
            auto* capture = dynamic_cast<Capture*>(modal);
            const bool wants_capture = steps.front().first;
            // The front step waits until its kind of dialog is the active one. An editor step
            // queued after a capture step therefore runs only once the capture has closed, and
            // later steps never overtake it.
            if (wants_capture != (capture != nullptr)) {
                return;
            }
            auto step = std::move(steps.front().second);
            steps.pop_front();
            step(modal);
        });
    }

    void OnEditor(std::function<void(QDialog&)> step) {
        Arm();
        // Whatever modal window is not a Capture is taken to be the editor, hence the unchecked
        // cast.
        steps.emplace_back(false, [step](QWidget* modal) { step(*static_cast<QDialog*>(modal)); });
    }
    void OnCapture(std::function<void(Capture&)> step) {
        Arm();
        steps.emplace_back(true, [step](QWidget* modal) { step(*dynamic_cast<Capture*>(modal)); });
    }

    static QTableWidget& Table(QDialog& dialog) {
        return *dialog.findChild<QTableWidget*>();
    }
    static std::string Status(QDialog& dialog) {
        return dialog.findChild<QLabel*>("bindingStatus")->text().toStdString();
    }
    static std::string Cell(QDialog& dialog, int row, int column) {
        return Table(dialog).item(row, column)->text().toStdString();
    }
    static void Click(QDialog& dialog, const char* text) {
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == text) {
                // The button is the context object, so the click is dropped if the button is
                // destroyed first. The click happens after the calling step has returned; its
                // effect can only be checked in a later step or a later zero timer.
                QTimer::singleShot(0, button, &QPushButton::click);
                return;
            }
        }
        // Reported as a failure without stopping, so the steps behind it still get their turn.
        ADD_FAILURE() << "no button " << text;
    }
    // Selects `row` and opens its capture.
    void Change(int row, const char* button, std::function<void(Capture&)> capture) {
        OnEditor([row, button](QDialog& dialog) {
            // The selection changes at once and the click comes later, so the editor already sees
            // this row when the button acts.
            Table(dialog).selectRow(row);
            Click(dialog, button);
        });
        OnCapture(std::move(capture));
    }
    void ExpectStatus(std::string text) {
        // As an editor step it runs after any capture queued before it has closed, when the status
        // text has been updated.
        OnEditor([text](QDialog& dialog) { EXPECT_EQ(Status(dialog), text); });
    }

    // False after a run means that the editor closed before all queued steps had their turn.
    bool Done() const {
        return steps.empty();
    }

private:
    // Started with the first step: the fixture makes the application after its members.
    void Arm() {
        if (!timer.isActive()) {
            // The timer is never stopped. Ticks without a modal window or without steps return
            // early, so one fixture can run several dialogs in a row.
            timer.start(5);
        }
    }

    QTimer timer;
    // The flag is true for a step that needs a Capture and false for one that needs the editor.
    std::deque<std::pair<bool, std::function<void(QWidget*)>>> steps;
};

// Presses all names before releasing the first, so the capture sees them held together. An empty
// list does nothing and leaves the capture open.
void Combination(Capture& capture, std::vector<std::string> names) {
    for (const std::string& name : names) {
        capture.Press(name);
    }
    for (const std::string& name : names) {
        capture.Release(name);
    }
}

class BindingEditorTest : public LauncherTest::QtTest {
protected:
    std::optional<std::vector<std::string>> RunKeys(int type = 0) {
        // The game function keys come back as the result, while the hotkeys are changed in place
        // in the member. "lctrl,t" is the trophy list combination, which belongs to neither list
        // but still takes part in the check for used keys.
        auto result = RunKeyBindings(nullptr, keys, type, DefaultPadMaps(), hotkeys, "lctrl,t");
        // Left-over steps would otherwise go unnoticed or leak into the next dialog of the same
        // test.
        EXPECT_TRUE(steps.Done());
        return result;
    }
    std::optional<PadMaps> RunButtons(int type, const std::string& layout = "playstation") {
        auto result = RunButtonBindings(nullptr, maps, type, layout);
        EXPECT_TRUE(steps.Done());
        return result;
    }

    // The first 32 table rows show these by index, and the hotkeys follow: row 33 is hotkeys[1]
    // and row 39 is hotkeys[7].
    std::vector<std::string> keys = DefaultKeyBindings();
    std::vector<std::string> hotkeys = DefaultHotkeyBindings();
    PadMaps maps = DefaultPadMaps();
    EditorSteps steps;
};

TEST_F(BindingEditorTest, LeftShiftTakenFromBothFunctions) {
    // By default rows 10 and 11 share Left Shift, so a single new binding has to empty both.
    steps.Change(4, "Change Key...", [](Capture& c) { c.Finish("lshift"); });
    steps.ExpectStatus("Left Shift now does Jump. Vell Slide (Hold) has no key now. Evade has no "
                       "key now.");
    steps.OnEditor([](QDialog& d) {
        EXPECT_EQ(EditorSteps::Cell(d, 4, 2), "Left Shift");
        EXPECT_EQ(EditorSteps::Cell(d, 10, 2), "None");
        EXPECT_EQ(EditorSteps::Cell(d, 11, 2), "None");
        EditorSteps::Click(d, "OK");
    });
    const auto result = RunKeys();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)[4], "lshift");
    EXPECT_EQ((*result)[10], "");
    EXPECT_EQ((*result)[11], "");
    // Emptied functions keep their place in the list, since the index is what ties a key to its
    // function.
    EXPECT_EQ(result->size(), 32u);
}

TEST_F(BindingEditorTest, KeyRefusalsAndEmptyCaptures) {
    steps.Change(4, "Change Key...", [](Capture& c) { c.Finish("f9"); });
    steps.ExpectStatus("F9 is already used by Pause Game; Jump keeps its key.");
    // T alone is not the same as Left Ctrl + T, so the trophy combination does not block it and
    // only the photo function loses its key.
    steps.Change(4, "Change Key...", [](Capture& c) { c.Finish("t"); });
    steps.ExpectStatus("T now does Jump. Rotate Camera (Photo Mode) has no key now.");
    steps.Change(4, "Change Key...", [](Capture& c) { c.Finish(""); });
    steps.ExpectStatus("No key was pressed; Jump keeps its key.");
    // Combinations compare as sets of names.
    steps.Change(33, "Change Key...",
                 [](Capture& c) { Combination(c, {"end", "lshift", "lctrl"}); });
    steps.ExpectStatus(
        "End + Left Shift + Left Ctrl is already used by Quit Game; FPS Counter keeps its key.");
    steps.Change(33, "Change Key...", [](Capture& c) { Combination(c, {"t", "lctrl"}); });
    steps.ExpectStatus("T + Left Ctrl is already used by Trophy List in Game; FPS Counter keeps "
                       "its key.");
    // A hotkey may not take a game function's key, and takes nothing away.
    steps.Change(33, "Change Key...", [](Capture& c) { Combination(c, {"w"}); });
    steps.ExpectStatus("W is already used by Move Forward; FPS Counter keeps its key.");
    steps.Change(33, "Change Key...", [](Capture& c) { Combination(c, {"lalt", "f1"}); });
    steps.ExpectStatus("Left Alt + F1 now does FPS Counter.");
    // The capture ends empty after a successful change, so what has to survive is the new
    // combination and not the default.
    steps.Change(33, "Change Key...", [](Capture& c) { c.Finish(""); });
    steps.ExpectStatus("No key was pressed; FPS Counter keeps its key.");
    steps.OnEditor([](QDialog& d) {
        EXPECT_EQ(EditorSteps::Cell(d, 33, 2), "Left Alt + F1");
        // A hotkey has no controller counterpart, so the middle column stays empty.
        EXPECT_EQ(EditorSteps::Cell(d, 33, 1), "");
        EditorSteps::Click(d, "OK");
    });
    const auto result = RunKeys();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)[4], "t");
    // A combination is stored in press order, joined with a comma and a space.
    EXPECT_EQ(hotkeys[1], "lalt, f1");
    EXPECT_EQ(hotkeys.size(), 8u);
}

TEST_F(BindingEditorTest, ClearDefaultsAndNoSelection) {
    steps.OnEditor([](QDialog& d) {
        // With no row selected the editor answers with a status text and opens no capture, so no
        // capture step is queued for this click.
        EditorSteps::Click(d, "Change Key...");
    });
    steps.ExpectStatus("Pick a game function first.");
    steps.OnEditor([](QDialog& d) {
        const std::string before = EditorSteps::Status(d);
        EditorSteps::Click(d, "Clear Key");
        // Queued behind the click from the line above, so the checks see the table after Clear Key
        // has been handled.
        QTimer::singleShot(0, [&d, before] {
            EXPECT_EQ(EditorSteps::Cell(d, 0, 2), "W");
            EXPECT_EQ(EditorSteps::Status(d), before);
        });
    });
    steps.OnEditor([](QDialog& d) {
        EditorSteps::Table(d).selectRow(0);
        EditorSteps::Click(d, "Clear Key");
    });
    steps.OnEditor([](QDialog& d) {
        EXPECT_EQ(EditorSteps::Cell(d, 0, 2), "None");
        // The last row belongs to the hotkeys, so clearing has to reach both lists.
        EditorSteps::Table(d).selectRow(39);
        EditorSteps::Click(d, "Clear Key");
    });
    steps.OnEditor([](QDialog& d) { EXPECT_EQ(EditorSteps::Cell(d, 39, 2), "None"); });
    steps.OnEditor([](QDialog& d) { EditorSteps::Click(d, "OK"); });
    auto result = RunKeys();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)[0], "");
    EXPECT_EQ(hotkeys[7], "");

    // The second run starts from the emptied keys and hotkeys; otherwise restoring the defaults
    // would have nothing to change.
    keys = *result;
    steps.OnEditor([](QDialog& d) { EditorSteps::Click(d, "Defaults"); });
    steps.ExpectStatus("Every function has its default key again.");
    steps.OnEditor([](QDialog& d) { EditorSteps::Click(d, "OK"); });
    result = RunKeys();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, DefaultKeyBindings());
    EXPECT_EQ(hotkeys, DefaultHotkeyBindings());
}

TEST_F(BindingEditorTest, CancelAndEscapeReturnNothing) {
    // A value set by the test before the dialog runs. Row 32 edits this entry to F7, and
    // cancelling must leave F5 here, which shows that the hotkeys are written back only on OK.
    hotkeys[0] = "f5";
    steps.Change(32, "Change Key...", [](Capture& c) { Combination(c, {"f7"}); });
    steps.OnEditor([](QDialog& d) { EditorSteps::Click(d, "Cancel"); });
    EXPECT_FALSE(RunKeys());
    EXPECT_EQ(hotkeys[0], "f5");

    steps.OnEditor([](QDialog& d) {
        // Sent to the editor itself, where Escape cancels; in a key capture the same key would be
        // a bindable name.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&d, &escape);
    });
    EXPECT_FALSE(RunButtons(0));
}

TEST_F(BindingEditorTest, TheTableInBothModes) {
    steps.OnEditor([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Key Bindings");
        auto* tabs = d.findChild<QTabBar*>();
        EXPECT_EQ(tabs->count(), 5);
        EXPECT_EQ(tabs->tabText(4).toStdString(), "Type E (in use)");
        EXPECT_EQ(tabs->tabText(0).toStdString(), "Type A");
        EXPECT_EQ(tabs->currentIndex(), 4);
        QTableWidget& table = EditorSteps::Table(d);
        // 32 game functions and 8 hotkeys.
        EXPECT_EQ(table.rowCount(), 40);
        EXPECT_EQ(table.horizontalHeaderItem(1)->text().toStdString(), "Controller (Type E)");
        EXPECT_EQ(table.horizontalHeaderItem(2)->text().toStdString(), "Key");
        EXPECT_EQ(EditorSteps::Cell(d, 13, 1), "R2 + triangle");
        EXPECT_EQ(EditorSteps::Cell(d, 24, 1), "L3 + R2");
        EXPECT_EQ(EditorSteps::Cell(d, 39, 0), "Quit Game");
        EXPECT_EQ(EditorSteps::Cell(d, 39, 2), "Left Ctrl + Left Shift + End");
        EXPECT_EQ(EditorSteps::Cell(d, 5, 2), "Left Mouse Button");
        // Changing the tab rewrites the controller column and its heading in place: row 13 goes
        // from a combination to another description.
        tabs->setCurrentIndex(1);
        EXPECT_EQ(EditorSteps::Cell(d, 13, 1), "R2 until Lunar");
        EXPECT_EQ(table.horizontalHeaderItem(1)->text().toStdString(), "Controller (Type B)");
        EditorSteps::Click(d, "OK");
    });
    // Type 7 is past the last tab, so the editor falls back to index 4, which is why Type E is the
    // one marked as in use above.
    EXPECT_TRUE(RunKeys(7));

    // With the paddle on cross, Jump is reached by two controls: A by its button and P3 by the
    // paddle, as the Xbox layout names them.
    maps.paddles["lpaddle_high"] = "cross";
    maps.buttons["square"] = "";
    steps.OnEditor([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "Button Bindings");
        // Hotkeys are left out when buttons are edited, so only the 32 game functions remain.
        EXPECT_EQ(EditorSteps::Table(d).rowCount(), 32);
        EXPECT_EQ(EditorSteps::Table(d).horizontalHeaderItem(2)->text().toStdString(), "Button");
        EXPECT_EQ(EditorSteps::Cell(d, 4, 2), "A, P3");
        // A dash marks a function whose button has been taken away; the empty cell of row 0 marks
        // one that has no single button to begin with.
        EXPECT_EQ(EditorSteps::Cell(d, 5, 2), "\u2014");
        EXPECT_EQ(EditorSteps::Cell(d, 0, 2), "");
        EXPECT_EQ(EditorSteps::Cell(d, 24, 2), "LS + RT");
        // The middle column keeps the console's names whatever the layout, while the last column
        // uses those of the chosen controller.
        EXPECT_EQ(EditorSteps::Cell(d, 24, 1), "L3 + R2");
        EXPECT_EQ(EditorSteps::Cell(d, 11, 2), "RT");
        EditorSteps::Click(d, "OK");
    });
    // OK without a change returns the maps as they went in, including the emptied square and the
    // paddle.
    EXPECT_EQ(RunButtons(0, "xbox"), maps);
}

TEST_F(BindingEditorTest, ButtonRulesOfTheTypes) {
    steps.Change(4, "Change Button...", [](Capture& c) { c.Finish(""); });
    steps.ExpectStatus("No button was pressed; Jump keeps its button.");
    steps.OnEditor([](QDialog& d) {
        EditorSteps::Table(d).selectRow(11);
        // In Type B this function has no single console button to map, so the editor refuses at
        // once and no capture step is queued.
        EditorSteps::Click(d, "Change Button...");
    });
    steps.ExpectStatus("Evade is not on one button in Type B.");
    steps.OnEditor([](QDialog& d) {
        EditorSteps::Table(d).selectRow(15);
        EditorSteps::Click(d, "Change Button...");
    });
    steps.ExpectStatus("Normal Style is not on one button in Type B.");
    // Button changes follow the tab being shown and not the type in use: in Type A both refused
    // functions sit on one button.
    steps.OnEditor([](QDialog& d) { d.findChild<QTabBar*>()->setCurrentIndex(0); });
    steps.Change(11, "Change Button...", [](Capture& c) { c.Finish("circle"); });
    steps.ExpectStatus("Circle now does Evade. Stasis Field (Grab) has no button now.");
    steps.Change(15, "Change Button...", [](Capture& c) { c.Finish("options"); });
    steps.ExpectStatus("OPTIONS now does Normal Style. Pause has no button now.");
    steps.OnEditor([](QDialog& d) { EditorSteps::Click(d, "OK"); });
    const auto result = RunButtons(1);
    ASSERT_TRUE(result);
    // The map goes from the console button of the function to the controller button that triggers
    // it. Evade is on r2 in Type A, so pressing circle stores circle under r2 and empties the
    // entry of circle itself.
    EXPECT_EQ(result->buttons.at("r2"), "circle");
    EXPECT_EQ(result->buttons.at("circle"), "");
    // Normal Style is on the touchpad in Type A, so the pressed OPTIONS button is stored there and
    // Pause loses it.
    EXPECT_EQ(result->buttons.at("touchpad_center"), "options");
    EXPECT_EQ(result->buttons.at("options"), "");
}

TEST_F(BindingEditorTest, PaddlesAndPhotoCombinations) {
    maps.combos["qln_collection_pad"] = "lpaddle_high";
    maps.paddles["rpaddle_low"] = "cross";
    // A paddle is added beside the button and does not replace it, hence "also" in the status. It
    // can serve one function only, so the photo combination that used it is emptied.
    steps.Change(4, "Change Button...", [](Capture& c) { c.Finish("lpaddle_high"); });
    steps.ExpectStatus(
        "LB now also does Jump. Open Collection (Photo Mode) has no button now.");
    // One ordinary button is too few for this function, although a single back paddle would do.
    steps.Change(24, "Change Button...", [](Capture& c) { Combination(c, {"cross"}); });
    steps.ExpectStatus("Hide UI (Photo Mode) takes two buttons held together or a back paddle.");
    // The reverse rule: this photo function takes one button, so the pair is refused for its size,
    // whoever else may use it.
    steps.Change(27, "Change Button...", [](Capture& c) { Combination(c, {"l3", "r2"}); });
    steps.ExpectStatus("Rotate Camera (Photo Mode) takes one button.");
    steps.Change(25, "Change Button...", [](Capture& c) { Combination(c, {"l3", "r1"}); });
    steps.ExpectStatus("L3 + R1 now does Open Collection (Photo Mode). Open Picture Roll (Photo "
                       "Mode) has no button now.");
    steps.Change(24, "Change Button...", [](Capture& c) { Combination(c, {"rpaddle_low"}); });
    steps.ExpectStatus("R Fn now does Hide UI (Photo Mode). R Fn no longer does Jump.");
    // Nothing is pressed by the empty combination, so the empty Finish is what closes the capture,
    // as when the time runs out.
    steps.Change(26, "Change Button...", [](Capture& c) { Combination(c, {}); c.Finish(""); });
    steps.ExpectStatus("No button was pressed; Open Picture Roll (Photo Mode) keeps its button.");
    steps.OnEditor([](QDialog& d) { EditorSteps::Click(d, "OK"); });
    const auto result = RunButtons(0);
    ASSERT_TRUE(result);
    // rpaddle_low was bound to cross at the start and is gone, because it now stands in the Hide
    // UI combination.
    EXPECT_EQ(result->paddles, (std::map<std::string, std::string>{{"lpaddle_high", "cross"}}));
    // Pad combinations are stored without a space after the comma, unlike the hotkeys.
    EXPECT_EQ(result->combos.at("qln_collection_pad"), "l3,r1");
    EXPECT_EQ(result->combos.at("qln_picture_roll_pad"), "");
    EXPECT_EQ(result->combos.at("qln_hide_ui_pad"), "rpaddle_low");
    EXPECT_EQ(result->combos.at("qln_rotate_camera_pad"), "l3");
}

TEST_F(BindingEditorTest, ButtonClearAndDefaults) {
    // Jump is now on a button and on a paddle, and clearing its row has to remove both.
    maps.paddles["lpaddle_low"] = "cross";
    steps.OnEditor([](QDialog& d) {
        EditorSteps::Table(d).selectRow(4);
        EditorSteps::Click(d, "Clear Button");
    });
    steps.OnEditor([](QDialog& d) {
        EXPECT_EQ(EditorSteps::Cell(d, 4, 2), "\u2014");
        EditorSteps::Table(d).selectRow(27);
        EditorSteps::Click(d, "Clear Button");
    });
    steps.OnEditor([](QDialog& d) { EditorSteps::Click(d, "OK"); });
    auto result = RunButtons(0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->buttons.at("cross"), "");
    // The paddle entry is removed, whereas the button and the combination stay in their maps with
    // an empty value.
    EXPECT_TRUE(result->paddles.empty());
    EXPECT_EQ(result->combos.at("qln_rotate_camera_pad"), "");

    maps = *result;
    // A paddle binding on top of the cleared ones, so Defaults has to remove entries as well as
    // refill them.
    maps.paddles["rpaddle_high"] = "circle";
    steps.OnEditor([](QDialog& d) { EditorSteps::Click(d, "Defaults"); });
    steps.ExpectStatus("Every function has its default button again.");
    steps.OnEditor([](QDialog& d) { EditorSteps::Click(d, "OK"); });
    EXPECT_EQ(RunButtons(0), DefaultPadMaps());
}

} // namespace
