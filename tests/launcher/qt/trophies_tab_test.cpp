/*
 * Drives the trophy page of the Setup dialog, dialog->pages[6], through its buttons and checks
 * what ends up in the dialog and on disk. A test first writes settings or the global file, then
 * calls Build, since the page takes its values from them at that point. Key changes collect in
 * dialog->trophyKeys, entry 0 for the keyboard and 1 for the controller, with trophyKeyBoxes
 * showing them in readable form; Ok writes them out and Cancel drops them. Modal dialogs are
 * answered by steps queued before the click that opens them.
 */
#include "launcher/qt/trophies_tab.h"

#include <QtWidgets/QTableWidget>

#include "launcher/qt/input_files.h"
#include "launcher/qt/setup_pages_fixture.h"
#include "launcher/qt/trophy_viewer.h"

namespace {

using namespace Orvane::Launcher;

class TrophiesTabTest : public LauncherTest::SetupPagesTest {
protected:
    void SetUp() override {
        SetupPagesTest::SetUp();
        // The path is global to the process, so the old one is kept to be put back.
        old_trophies = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
        std::filesystem::create_directories(tmp / "root" / "trophy");
        Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, tmp / "root" / "trophy");
    }
    void TearDown() override {
        SetupPagesTest::TearDown();
        // Put back last, so the base's TearDown still runs with the test folder in place.
        Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, old_trophies);
    }
    // Matches the whole label on the trophy page and gives null when there is none; callers click
    // the result directly, so the text has to be exact.
    QPushButton* Button(const char* text) const {
        for (QPushButton* button : dialog->pages[6]->findChildren<QPushButton*>()) {
            if (button->text() == text) {
                return button;
            }
        }
        return nullptr;
    }
    // Clicks `button`, catching what the press-to-bind dialog is given and, when a warning
    // comes, its text.
    void Capture(const char* button, std::vector<std::string> names, std::string* warning) {
        // Steps are queued in the order the dialogs appear: the key press first, then the warning.
        // With a null `warning` no answer is queued, which is how a test says that the keys should
        // be accepted.
        LauncherTest::ModalSteps steps;
        Press(steps, std::move(names));
        if (warning != nullptr) {
            steps.Answer(QMessageBox::Ok, nullptr, warning);
        }
        Button(button)->click();
        // A failed ASSERT returns from this helper alone, not from the calling test.
        ASSERT_TRUE(RunSteps(steps));
    }

    std::filesystem::path old_trophies;
};

TEST_F(TrophiesTabTest, ThePopUpBoxShowsTheInverseOfTheStoredSwitch) {
    for (const bool disabled : {true, false}) {
        settings->general.trophy_popup_disabled.value = disabled;
        Build();
        // With the stored switch true the box starts clear; ticking it and pressing Ok stores
        // false. The second pass runs the other way.
        EXPECT_EQ(dialog->trophyPopups->isChecked(), !disabled);
        dialog->trophyPopups->setChecked(disabled);
        Ok();
        EXPECT_EQ(settings->general.trophy_popup_disabled.value, !disabled);
    }
}

TEST_F(TrophiesTabTest, TheKeysComeFromTheGlobalFileAndFollowThePromptStyle) {
    ASSERT_TRUE(::Test::WriteFile(global_file, "hotkey_trophy_list = lctrl, t\n"
                                               "hotkey_trophy_list_pad = l3, r2\n"));
    Build();
    // Reading drops the space after the comma. trophyKeys keeps the names used in the file, and
    // the boxes show the names a player knows.
    EXPECT_EQ(dialog->trophyKeys[0], "lctrl,t");
    EXPECT_EQ(dialog->trophyKeys[1], "l3,r2");
    EXPECT_EQ(Shown(dialog->trophyKeyBoxes[0]), "Left Ctrl + T");
    EXPECT_EQ(Shown(dialog->trophyKeyBoxes[1]), "L3 + R2");
    EXPECT_EQ(dialog->trophyKeyBoxes[0]->frameShape(), QFrame::Panel);
    EXPECT_EQ(dialog->trophyKeyBoxes[0]->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(dialog->trophyKeyBoxes[0]->alignment(), Qt::AlignCenter);
    // Xbox on the Controller page renames the button at once, the binding stays.
    dialog->prompts[0]->setCurrentIndex(2);
    emit dialog->prompts[0]->activated(2);
    EXPECT_EQ(Shown(dialog->trophyKeyBoxes[1]), "LS + RT");
    // Automatic follows the connected pad; the Mouse && Keyboard row does the same.
    LauncherTest::pad_layout = "switch";
    dialog->prompts[1]->setCurrentIndex(0);
    emit dialog->prompts[1]->activated(0);
    // The same l3,r2 is now shown a third way; the layout changes the label and not the binding,
    // which is why trophyKeys is checked next.
    EXPECT_EQ(Shown(dialog->trophyKeyBoxes[1]), "LS + ZR");
    EXPECT_EQ(dialog->trophyKeys[1], "l3,r2");
    // "unmapped" is no key.
    ASSERT_TRUE(::Test::WriteFile(global_file, "hotkey_trophy_list = unmapped\n"));
    Build();
    EXPECT_EQ(dialog->trophyKeys[0], "");
    EXPECT_EQ(Shown(dialog->trophyKeyBoxes[0]), "None");
}

TEST_F(TrophiesTabTest, AKeyOfAMovementBindingIsRefusedAndTheOldKeyStays) {
    Build();
    const std::string before = dialog->trophyKeys[0];
    std::string warning;
    Capture("Change Key...", {"w"}, &warning);
    EXPECT_EQ(warning, "W is already used by Move Forward; Trophy List in Game keeps its key.");
    EXPECT_EQ(dialog->trophyKeys[0], before);
    // A hotkey's combination is the same set in any order.
    Capture("Change Key...", {"lshift", "lctrl", "end"}, &warning);
    // The text names the keys in the order pressed, though the clash is found whatever the order.
    EXPECT_EQ(warning, "Left Shift + Left Ctrl + End is already used by Quit Game; Trophy List "
                       "in Game keeps its key.");
    EXPECT_EQ(dialog->trophyKeys[0], before);
    // The editor's pending keys are what counts once there are some.
    std::vector<std::string> keys = DefaultKeyBindings();
    // Entry 0 is Move Forward. Moving it from w to i frees w and takes i, so w is accepted next
    // and i refused.
    keys[0] = "i";
    dialog->input.keys = keys;
    Capture("Change Key...", {"w"}, nullptr);
    EXPECT_EQ(dialog->trophyKeys[0], "w");
    Capture("Change Key...", {"i"}, &warning);
    EXPECT_EQ(warning, "I is already used by Move Forward; Trophy List in Game keeps its key.");
    // The refused i leaves the w accepted before it, not the key the dialog opened with.
    EXPECT_EQ(dialog->trophyKeys[0], "w");
    // So are the hotkeys as edited in this dialog.
    dialog->input.hotkeys[0] = "o";
    Capture("Change Key...", {"o"}, &warning);
    EXPECT_EQ(warning, "O is already used by Pause Game; Trophy List in Game keeps its key.");
    EXPECT_EQ(dialog->trophyKeys[0], "w");
}

TEST_F(TrophiesTabTest, ItsOwnKeyAndAnyPadButtonAreAccepted) {
    ASSERT_TRUE(::Test::WriteFile(global_file, "hotkey_trophy_list = f1\n"
                                               "hotkey_trophy_list_pad = l3, r3\n"));
    Build();
    // The key's own current combination must not count as a clash with itself.
    Capture("Change Key...", {"f1"}, nullptr);
    EXPECT_EQ(dialog->trophyKeys[0], "f1");
    // Cross is Jump's button: controller buttons are never refused.
    Capture("Change Button...", {"cross"}, nullptr);
    EXPECT_EQ(dialog->trophyKeys[1], "cross");
    EXPECT_EQ(Shown(dialog->trophyKeyBoxes[1]), "Cross");
    Capture("Change Key...", {"k", "lalt"}, nullptr);
    EXPECT_EQ(dialog->trophyKeys[0], "k, lalt");
    EXPECT_EQ(Shown(dialog->trophyKeyBoxes[0]), "K + Left Alt");
    Ok();
    // The captured text has a space, "k, lalt", and reads back from the file without it.
    EXPECT_EQ(ReadTrophyListHotkeys(global_file), (TrophyListHotkeys{"k,lalt", "cross"}));
    ExpectEngineParses();
}

TEST_F(TrophiesTabTest, ACancelledCaptureChangesNothing) {
    Build();
    const auto before = dialog->trophyKeys;
    LauncherTest::ModalSteps steps;
    steps.Add([](QWidget* modal) {
        // The type is written in full because the fixture's own method Capture hides it here.
        // Other modals get false, so only the capture dialog is rejected.
        if (dynamic_cast<Orvane::Launcher::Capture*>(modal) == nullptr) {
            return false;
        }
        qobject_cast<QDialog*>(modal)->reject();
        return true;
    });
    Button("Change Key...")->click();
    ASSERT_TRUE(RunSteps(steps));
    EXPECT_EQ(dialog->trophyKeys, before);
}

TEST_F(TrophiesTabTest, ClearingShowsNoneAndCancelLeavesTheGlobalFileAlone) {
    Build();
    // Read after Build, so the comparison covers just what clearing and Cancel do.
    const std::string global = ::Test::ReadFile(global_file);
    Button("Clear Key")->click();
    Button("Clear Button")->click();
    EXPECT_EQ(dialog->trophyKeys[0], "");
    EXPECT_EQ(dialog->trophyKeys[1], "");
    EXPECT_EQ(Shown(dialog->trophyKeyBoxes[0]), "None");
    EXPECT_EQ(Shown(dialog->trophyKeyBoxes[1]), "None");
    dialog->cancel->click();
    EXPECT_EQ(::Test::ReadFile(global_file), global);
    // Ok writes the cleared pair as unmapped.
    Build();
    Button("Clear Key")->click();
    Ok();
    EXPECT_EQ(ReadTrophyListHotkeys(global_file).keyboard, "");
    // The pad's line can't match this text, as its name goes on with _pad before the equals sign.
    EXPECT_NE(::Test::ReadFile(global_file).find("hotkey_trophy_list = unmapped"),
              std::string::npos);
}

TEST_F(TrophiesTabTest, ViewTrophiesOpensTheViewerOverTheDialog) {
    std::filesystem::create_directories(tmp / "root" / "trophy" / "NPWR00001_00" / "Xml");
    ASSERT_TRUE(::Test::WriteFile(tmp / "root" / "trophy" / "NPWR00001_00" / "Xml" / "TROP.XML",
                                  "<trophyconf><trophy id=\"000\" ttype=\"G\"><name>One</name>"
                                  "</trophy></trophyconf>"));
    Build();
    LauncherTest::ModalSteps steps;
    std::string progress;
    steps.Add([&](QWidget* modal) {
        auto* viewer = qobject_cast<QDialog*>(modal);
        // Title and parent both have to match, which shows the viewer was opened over this
        // dialog's window.
        if (viewer == nullptr || viewer->windowTitle() != "Trophies" ||
            viewer->parentWidget() != window.get()) {
            return false;
        }
        progress = viewer->findChildren<QLabel*>().front()->text().toStdString();
        viewer->accept();
        return true;
    });
    Button("View Trophies...")->click();
    ASSERT_TRUE(RunSteps(steps));
    // One trophy is listed and there is no unlock file beside its folder: 0 of 1.
    EXPECT_EQ(progress, "Progress: 0% (0/1)");
    // The viewer only reads, and without a checked dump nothing is extracted.
    EXPECT_FALSE(std::filesystem::exists(tmp / "root" / "trophy" / "NPWR00001_00.xml"));
}

TEST_F(TrophiesTabTest, TheSignInLineNeedsAConfiguredAddress) {
    Build();
    for (QLabel* label : dialog->pages[6]->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains("vosNet Trophies"));
    }
    settings->network.vosnet_trophies_page.value = "https://trophies.example/#/trophies";
    Build();
    QLabel* link = nullptr;
    for (QLabel* label : dialog->pages[6]->findChildren<QLabel*>()) {
        link = label->text().contains("vosNet Trophies") ? label : link;
    }
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text().toStdString(),
              "Sign in to <a href=\"https://trophies.example/#/trophies\">vosNet Trophies</a> to "
              "view your trophies.");
    // With this set Qt opens the address itself instead of just emitting linkActivated.
    EXPECT_TRUE(link->openExternalLinks());
}

} // namespace
