/*
 * Checks how connected gamepads and the default pad are listed and shown, with a scripted source
 * in place of hardware. The source reads file-level variables, so a test plugs or unplugs pads by
 * assigning `connected` and listing again, either by ListGamepads or by selecting the Controller
 * tab. Picking a pad or making it the default acts on the row's current item, so a listing has to
 * come first.
 */
#include "launcher/qt/gamepad_list.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>

#include "input/controller.h"
#include "launcher/qt/setup_tab_fixture.h"

namespace {

using namespace Orvane::Launcher;

// What the source reports and how often it was started and stopped. It outlives a single test, so
// SetUp resets it.
std::vector<Gamepad> connected;
int starts = 0;
int stops = 0;
bool starts_work = true;

class GamepadListTest : public LauncherTest::SetupTabTest {
protected:
    void SetUp() override {
        SetupTabTest::SetUp();
        connected.clear();
        starts = stops = 0;
        starts_work = true;
        source = {[] {
                      ++starts;
                      return starts_work;
                  },
                  [] { ++stops; }, [] { return connected; }};
        SetGamepadSource(&source);
        // The selected id is process-wide; one left by another test would decide which row is
        // chosen.
        Input::SetSelectedGamepadId("");
        Build();
        // The Controller tab's widgets, standing in here.
        QWidget* page = dialog->pages[2];
        GamepadRows& rows = dialog->pads;
        // The page is the parent and deletes these widgets. They must exist before the first
        // listing writes into them.
        rows.active = new QComboBox(page);
        rows.active_id = new QLabel(page);
        rows.default_name = new QLabel(page);
        rows.default_id = new QLabel(page);
        rows.set_default = new QPushButton(page);
    }
    void TearDown() override {
        // Stopping comes first, while the source is still installed. The pointer is then cleared
        // because it leads to a member of this test.
        StopGamepads(*dialog);
        SetGamepadSource(nullptr);
        SetupTabTest::TearDown();
    }
    GamepadSource source;
};

TEST_F(GamepadListTest, NoPadsGiveTheEmptyEntryAndADisabledButton) {
    starts_work = false;
    // A pad is present, so the empty entry comes from the failed start and not from an empty list.
    connected = {{"Pad", "03000000"}};
    ListGamepads(*dialog);
    EXPECT_EQ(Entries(dialog->pads.active), QStringList{"No gamepads detected"});
    EXPECT_FALSE(dialog->pads.set_default->isEnabled());
    EXPECT_EQ(dialog->pads.active_id->text(), "n/a");
    EXPECT_EQ(dialog->pads.default_name->text(), "No default selected");
    EXPECT_EQ(dialog->pads.default_id->text(), "n/a");
    // A failed start is tried again; selecting the Controller tab lists the pads.
    starts_work = true;
    dialog->tabs->setCurrentIndex(2);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(Entries(dialog->pads.active), QStringList{"1: Pad"});
    EXPECT_TRUE(dialog->pads.set_default->isEnabled());
    dialog->tabs->setCurrentIndex(0);
    dialog->tabs->setCurrentIndex(2);
    // A start that worked is remembered: coming back to the tab lists again but leaves the count
    // at 2, the failed start and its retry.
    EXPECT_EQ(starts, 2);
    StopGamepads(*dialog);
    EXPECT_EQ(stops, 1);
}

TEST_F(GamepadListTest, PadsOfOneNameAreNumberedAndLongIdsShowTheirLast16) {
    // The two halves differ in case, so the label shows which 16 of the 32 characters were kept.
    const std::string long_id = "0123456789abcdef0123456789ABCDEF";
    connected = {{"Pad", long_id}, {"Pad", long_id}, {"", "short"}};
    ListGamepads(*dialog);
    // The number is the place in the list. It tells pads of one name apart and leaves a nameless
    // pad something to show.
    EXPECT_EQ(Entries(dialog->pads.active), (QStringList{"1: Pad", "2: Pad", "3: "}));
    // Both pads share the id: the first is chosen.
    EXPECT_EQ(dialog->pads.active->currentIndex(), 0);
    EXPECT_EQ(dialog->pads.active_id->text(), "ID: 0123456789ABCDEF");
    dialog->pads.active->setCurrentIndex(2);
    PickGamepad(*dialog);
    EXPECT_TRUE(dialog->pads.picked);
    EXPECT_EQ(dialog->pads.active_id->text(), "ID: short");
    // The chosen pad stays chosen on the next listing.
    ListGamepads(*dialog);
    EXPECT_EQ(dialog->pads.active->currentIndex(), 2);
    // Without a choice, the game's chosen pad is selected.
    Input::SetSelectedGamepadId("short");
    // With the row's own choice gone, the id set above decides: it belongs to the third pad, index
    // 2.
    dialog->pads.active->setCurrentIndex(-1);
    ListGamepads(*dialog);
    EXPECT_EQ(dialog->pads.active->currentIndex(), 2);
    Input::SetSelectedGamepadId("");
}

TEST_F(GamepadListTest, TheDefaultPadAfterAnUnplug) {
    connected = {{"First", "aaaa"}, {"Second", "bbbb"}};
    ListGamepads(*dialog);
    dialog->pads.active->setCurrentIndex(1);
    SetDefaultGamepad(*dialog);
    EXPECT_EQ(dialog->pads.default_gamepad, "bbbb");
    EXPECT_EQ(dialog->pads.default_name->text(), "Second");
    EXPECT_EQ(dialog->pads.default_id->text(), "ID: bbbb");
    // The default is remembered by id. With no pad of that id connected, the row says so and shows
    // n/a in place of the id.
    connected = {{"First", "aaaa"}};
    dialog->tabs->setCurrentIndex(2);
    EXPECT_EQ(dialog->pads.default_name->text(), "Default controller not connected");
    EXPECT_EQ(dialog->pads.default_id->text(), "n/a");
    RemoveDefaultGamepad(*dialog);
    EXPECT_EQ(dialog->pads.default_name->text(), "No default selected");
    // The stored default is what the dialog opens with.
    EmulatorSettingsImpl::GetInstance()->input.default_controller_id.value = "aaaa";
    // Loading takes the id from the store, and showing looks up its name among the connected pads,
    // so they go in this order: aaaa gives First.
    LoadDefaultGamepad(*dialog);
    ShowDefaultGamepad(*dialog);
    EXPECT_EQ(dialog->pads.default_name->text(), "First");
}

} // namespace
