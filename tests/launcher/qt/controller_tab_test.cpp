/*
 * Drives the launcher's controller page through its widgets and checks what reaches the settings
 * and the game's input file. A test fills settings, values or game_file and then calls Build, so
 * that the dialog starts from them; edits stay in the dialog until Ok stores them, and the test
 * reads the result back. The connected pad's layout and the gamepad source are shared state
 * outside the dialog, which tests set for themselves.
 */
#include "launcher/qt/controller_tab.h"

#include <QtTest/QTest>
#include <QtWidgets/QTabBar>

#include "input/controller.h"
#include "launcher/qt/input_files.h"
#include "launcher/qt/setup_pages_fixture.h"

namespace {

using namespace Orvane::Launcher;

class ControllerTabTest : public LauncherTest::SetupPagesTest {
protected:
    // Reads the sliders as four pairs of lower and upper end, in the order left stick, right
    // stick, L2, R2.
    std::array<int, 8> Deadzones() const {
        std::array<int, 8> shown{};
        for (std::size_t i = 0; i < shown.size(); ++i) {
            shown[i] = dialog->deadzones[i]->value();
        }
        return shown;
    }
    static QStringList Items(const QComboBox* combo) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
        }
        return items;
    }
};

TEST_F(ControllerTabTest, SwitchesFromTheStoreAndDeadzonesFromTheInputFile) {
    settings->input.motion_controls_enabled.value = false;
    settings->input.gyro_invert_x.value = true;
    settings->input.vibration_enabled.value = true;
    // The game's own value wins in the normal mode.
    settings->input.gyro_invert_roll.game_specific_value = true;
    settings->input.gyro_deadzone.value = 7;
    // Covers a plain pair, a pair outside the range, a trailing comment and a missing second
    // number. The widest range is 1 to 127, which is what 0 and 300 show as; the lone 5 for r2 is
    // not taken as a lower end, so that pair shows 1 and 127 too.
    ASSERT_TRUE(::Test::WriteFile(game_file, "analog_deadzone = leftjoystick, 30, 120\n"
                                             "analog_deadzone = rightjoystick, 0, 300\n"
                                             "analog_deadzone = l2, 10, 20 # triggers\n"
                                             "analog_deadzone = r2, 5\n"));
    Build();
    // Same order as keys below. gyro_invert_x drives index 3, labelled pitch; indexes 1 and 2 are
    // not set above and show unchecked.
    const bool wanted[] = {false, false, false, true, true, true};
    const char* keys[] = {"Enable Motion Controls", "Swap Gyro Yaw/Roll (Handheld)",
                          "Invert Gyro Yaw",        "Invert Gyro Pitch",
                          "Invert Gyro Roll",       "Enable Vibration"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(dialog->motion[i]->isChecked(), wanted[i]) << keys[i];
        EXPECT_EQ(dialog->motion[i]->text().toStdString(), keys[i]);
    }
    EXPECT_EQ(dialog->gyroDeadzone->value(), 7);
    EXPECT_EQ(dialog->gyroDeadzone->maximum(), 20);
    EXPECT_EQ(Deadzones(), (std::array<int, 8>{30, 120, 1, 127, 10, 20, 1, 127}));
}

TEST_F(ControllerTabTest, AFileWithoutDeadzoneLinesShowsOneAndOneHundredTwentySeven) {
    ASSERT_TRUE(::Test::WriteFile(game_file, "qln_jump = space\n"));
    Build();
    EXPECT_EQ(Deadzones(), (std::array<int, 8>{1, 127, 1, 127, 1, 127, 1, 127}));
}

TEST_F(ControllerTabTest, TriggerEndsKeepApartAndStickEndsDoNot) {
    Build();
    // The two ends of L2, where the lower must stay at least one below the upper. Setting the
    // upper to 40 pulls the lower from 60 to 39; asking the lower for 127 gives 126 and pushes the
    // upper from 40 to 127.
    QSlider* min = dialog->deadzones[4];
    QSlider* max = dialog->deadzones[5];
    min->setValue(60);
    max->setValue(40);
    EXPECT_EQ(min->value(), 39);
    EXPECT_EQ(max->value(), 40);
    min->setValue(127);
    EXPECT_EQ(min->value(), 126);
    EXPECT_EQ(max->value(), 127);
    EXPECT_EQ(dialog->deadzones[7]->minimum(), 2);
    // A stick's ends may cross: the lower keeps 100 although the upper is set to 50.
    dialog->deadzones[0]->setValue(100);
    dialog->deadzones[1]->setValue(50);
    EXPECT_EQ(dialog->deadzones[0]->value(), 100);
}

TEST_F(ControllerTabTest, SensitivitiesShowHalfAndOkStoresTwice) {
    struct Case {
        std::uint32_t stored;
        int shown;
        std::uint32_t saved;
    };
    // The slider shows half the stored number, rounded down and capped at 100, and Ok saves twice
    // that. So 151 shows 75 and becomes 150 without the slider being touched. The last value does
    // not fit a signed int, so it must be reduced before it is converted.
    const Case cases[] = {{150, 75, 150}, {151, 75, 150}, {0, 0, 0}, {200, 100, 200},
                          {201, 100, 200}, {202, 100, 200}, {4000000000u, 100, 200}};
    for (const Case& c : cases) {
        values.camera_sensitivity = c.stored;
        values.motion_sensitivity = c.stored;
        Build();
        EXPECT_EQ(dialog->sensitivities[1]->value(), c.shown) << c.stored;
        EXPECT_EQ(dialog->sensitivities[0]->value(), c.shown) << c.stored;
        Ok();
        EXPECT_EQ(Orvane::Settings::Get().camera_sensitivity, c.saved) << c.stored;
        EXPECT_EQ(Orvane::Settings::Get().motion_sensitivity, c.saved) << c.stored;
    }
}

TEST_F(ControllerTabTest, BothPromptRowsMoveTogetherAndAnUnknownValueShowsAutomatic) {
    values.prompts = "gamecube";
    Build();
    EXPECT_EQ(dialog->prompts[0]->currentIndex(), 0);
    EXPECT_EQ(dialog->prompts[1]->currentIndex(), 0);
    EXPECT_EQ(Items(dialog->prompts[0]),
              (QStringList{"Automatic", "PlayStation", "Xbox", "Nintendo Switch", "Steam Deck",
                           "Steam Controller", "Keyboard and Mouse"}));
    for (int from : {0, 1}) {
        QComboBox* row = dialog->prompts[static_cast<std::size_t>(from)];
        row->setCurrentIndex(4);
        // Qt emits activated for a user's choice but not for setCurrentIndex, so it is sent by
        // hand to make the other row follow.
        emit row->activated(4);
        EXPECT_EQ(dialog->prompts[static_cast<std::size_t>(1 - from)]->currentIndex(), 4);
        // Leaves 4, so that the second round needs a fresh change to pass; the last 2 is what Ok
        // stores as xbox.
        row->setCurrentIndex(2);
        emit row->activated(2);
    }
    Ok();
    EXPECT_EQ(Orvane::Settings::Get().prompts, "xbox");
}

TEST_F(ControllerTabTest, AutomaticNamesTheConnectedPadsFamilyOnBothPages) {
    struct Case {
        const char* layout;
        const char* shown;
    };
    // The names off, gamecube and auto fall back to PlayStation. Here keyboard keeps its own name,
    // though PromptLayoutName answers playstation for it.
    const Case cases[] = {{"xbox", "Automatic (Xbox)"},
                          {"steamdeck", "Automatic (Steam Deck)"},
                          {"keyboard", "Automatic (Keyboard and Mouse)"},
                          {"off", "Automatic (PlayStation)"},
                          {"gamecube", "Automatic (PlayStation)"},
                          {"auto", "Automatic (PlayStation)"}};
    Build();
    EXPECT_EQ(dialog->prompts[0]->itemText(0), "Automatic");
    for (const Case& c : cases) {
        LauncherTest::pad_layout = c.layout;
        // Selecting either page refreshes the item.
        dialog->tabs->setCurrentIndex(1);
        // Leaving through tab 1 makes each arrival a real change of tab. The xbox case arrives on
        // tab 3 and the others on tab 2, so both pages are seen to refresh.
        dialog->tabs->setCurrentIndex(std::string_view{c.layout} == "xbox" ? 3 : 2);
        EXPECT_EQ(dialog->prompts[0]->itemText(0).toStdString(), c.shown) << c.layout;
        EXPECT_EQ(dialog->prompts[1]->itemText(0).toStdString(), c.shown) << c.layout;
    }
    // A language change keeps the pad's family in the item.
    LauncherTest::pad_layout = "switch";
    dialog->tabs->setCurrentIndex(0);
    dialog->tabs->setCurrentIndex(2);
    // There and back again, so the item's text is redone without a change of tab; the expected
    // text is that of language 1.
    dialog->ApplyLanguage(2);
    dialog->ApplyLanguage(1);
    EXPECT_EQ(dialog->prompts[0]->itemText(0).toStdString(), "Automatic (Nintendo Switch)");
}

TEST_F(ControllerTabTest, PromptLayoutNameOfEachItem) {
    Build();
    LauncherTest::pad_layout = "switch";
    // One entry per item. Item 0, Automatic, takes the pad's switch; item 6, keyboard and mouse,
    // gives playstation.
    const char* layouts[] = {"switch",    "playstation",     "xbox",       "switch",
                             "steamdeck", "steamcontroller", "playstation"};
    for (int i = 0; i < 7; ++i) {
        dialog->prompts[0]->setCurrentIndex(i);
        EXPECT_EQ(PromptLayoutName(dialog->prompts[0]), layouts[i]) << i;
    }
    // No selection counts as Automatic. The index stays at -1 for the keyboard check below.
    dialog->prompts[0]->setCurrentIndex(-1);
    EXPECT_EQ(PromptLayoutName(dialog->prompts[0]), "switch");
    // Automatic without a pad: the keyboard family shows PlayStation buttons.
    LauncherTest::pad_layout = "keyboard";
    EXPECT_EQ(PromptLayoutName(dialog->prompts[0]), "playstation");
}

TEST_F(ControllerTabTest, TheGamepadRowsAreThePagesOwnAndTheLayoutIsInPlace) {
    Build();
    QWidget* page = dialog->pages[2];
    ASSERT_NE(dialog->pads.active, nullptr);
    EXPECT_TRUE(page->isAncestorOf(dialog->pads.active));
    EXPECT_TRUE(page->isAncestorOf(dialog->buttonBindingsButton));
    EXPECT_EQ(dialog->graphics.swap_gyro, dialog->motion[1]);
    EXPECT_EQ(dialog->graphics.invert_gyro, dialog->motion[2]);
    // Page coordinates are the dialog's less the page's origin, which the scroll area moved.
    const QPoint origin = dialog->motion[0]->geometry().topLeft() - QPoint(30, 108);
    EXPECT_EQ(dialog->motion[5]->geometry().topLeft() - origin, QPoint(30, 213));
    EXPECT_EQ(dialog->pads.active->geometry().translated(-origin), QRect(312, 108, 253, 22));
    EXPECT_EQ(dialog->buttonBindingsButton->geometry().translated(-origin),
              QRect(433, 712, 144, 22));
    EXPECT_EQ(dialog->buttonBindingsButton->text(), "Button Bindings...");
}

TEST_F(ControllerTabTest, TheButtonEditorStartsFromThePendingCopyAndOkWritesIt) {
    PadMaps changed = DefaultPadMaps();
    changed.buttons["cross"] = "circle";
    Build();
    // Compared again after both editor visits, to show that the editor's OK leaves the file alone
    // until the dialog's own Ok.
    const std::string before = ::Test::ReadFile(game_file);
    LauncherTest::ModalSteps steps;
    // The editor opens over the file's maps; its OK keeps them pending.
    Close(steps, "Button Bindings", true);
    dialog->buttonBindingsButton->click();
    ASSERT_TRUE(RunSteps(steps));
    ASSERT_TRUE(dialog->input.buttons.has_value());
    EXPECT_EQ(*dialog->input.buttons, ReadPadMaps(game_file));
    // A second opening sees the pending copy, not the file.
    dialog->input.buttons = changed;
    LauncherTest::ModalSteps again;
    Close(again, "Button Bindings", true);
    dialog->buttonBindingsButton->click();
    ASSERT_TRUE(RunSteps(again));
    EXPECT_EQ(dialog->input.buttons->buttons.at("cross"), "circle");
    EXPECT_EQ(::Test::ReadFile(game_file), before);
    Ok();
    EXPECT_EQ(ReadPadMaps(game_file).buttons.at("cross"), "circle");
    ExpectEngineParses();
}

TEST_F(ControllerTabTest, ACancelledButtonEditorKeepsNothingPending) {
    Build();
    LauncherTest::ModalSteps steps;
    Close(steps, "Button Bindings", false);
    dialog->buttonBindingsButton->click();
    ASSERT_TRUE(RunSteps(steps));
    // An empty optional means no maps are waiting at all, unlike an accepted editor, which leaves
    // a copy even if nothing was changed.
    EXPECT_FALSE(dialog->input.buttons.has_value());
}

TEST_F(ControllerTabTest, TheDefaultGamepadButtonsSetAndRemoveTheDialogsChoice) {
    // Two pads, each with a name and an id. The source is registered by address, so it has to
    // outlive the dialog's use of it.
    GamepadSource pads{[] { return true; }, [] {},
                       [] { return std::vector<Gamepad>{{"One", "id-one"}, {"Two", "id-two"}}; }};
    SetGamepadSource(&pads);
    Build();
    dialog->tabs->setCurrentIndex(2);
    dialog->pads.active->setCurrentIndex(1);
    emit dialog->pads.active->activated(1);
    EXPECT_TRUE(dialog->pads.picked);
    dialog->pads.set_default->click();
    EXPECT_EQ(dialog->pads.default_gamepad, "id-two");
    EXPECT_EQ(Shown(dialog->pads.default_name), "Two");
    Ok();
    EXPECT_EQ(settings->input.default_controller_id.value, "id-two");
    // The second dialog starts from the saved id-two, so the removal acts on a stored default and
    // not on a pending one.
    Build();
    dialog->tabs->setCurrentIndex(2);
    QPushButton* remove = nullptr;
    for (QPushButton* button : dialog->pages[2]->findChildren<QPushButton*>()) {
        remove = button->text() == "Remove Default Gamepad" ? button : remove;
    }
    ASSERT_NE(remove, nullptr);
    remove->click();
    EXPECT_EQ(Shown(dialog->pads.default_name), "No default selected");
    Ok();
    EXPECT_EQ(settings->input.default_controller_id.value, "");
    // The registered pointer refers to a local of this test, and the selected id lives outside the
    // dialog; both are reset so that later tests do not inherit them.
    SetGamepadSource(&no_pads);
    Input::SetSelectedGamepadId("");
}

} // namespace
