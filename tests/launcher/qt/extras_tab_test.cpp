/*
 * Checks the patch list and the check boxes for a game's extra options: what they show for stored
 * values, and what ReadExtras takes back. A test sets `values` before Build, which fills the
 * widgets, and Read then collects their state. Patches are stored by name, and only where they
 * differ from their own default.
 */
#include "launcher/qt/extras_tab.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QListWidget>

#include "launcher/qt/setup_fixture.h"

namespace {

using namespace Orvane::Launcher;
using Orvane::GamePatches::PatchEntry;

class ExtrasTabTest : public LauncherTest::SetupTest {
protected:
    std::vector<bool> Checked() const {
        std::vector<bool> checked;
        for (int i = 0; i < dialog->patchList->count(); ++i) {
            checked.push_back(dialog->patchList->item(i)->checkState() == Qt::Checked);
        }
        return checked;
    }
    // ReadExtras writes into the game it is given, so it gets a copy and the dialog's own settings
    // stay as they were between reads.
    Orvane::Settings::GameValues Read() const {
        Orvane::Settings::GameValues game = dialog->settings;
        ReadExtras(*dialog, game);
        return game;
    }
};

TEST_F(ExtrasTabTest, TheBuiltInPatchesAreListedCheckableWithTheirDefaults) {
    Build();
    const std::vector<PatchEntry> patches = Orvane::GamePatches::ListPatches();
    // With an empty list the loop below would pass without checking a thing.
    ASSERT_FALSE(patches.empty());
    ASSERT_EQ(dialog->patchList->count(), static_cast<int>(patches.size()));
    EXPECT_EQ(dialog->patchList->parentWidget(), dialog->pages[7]);
    EXPECT_EQ(dialog->halloweenItems->parentWidget(), dialog->pages[4]);
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const QListWidgetItem* item = dialog->patchList->item(static_cast<int>(i));
        EXPECT_EQ(item->text().toStdString(), patches[i].name);
        EXPECT_TRUE(item->flags() & Qt::ItemIsUserCheckable);
        EXPECT_EQ(item->checkState() == Qt::Checked, patches[i].enabled) << patches[i].name;
    }
    // Nothing chosen: nothing stored.
    EXPECT_TRUE(Read().extras.empty());
}

TEST_F(ExtrasTabTest, ExtrasKeepOnlyWhatDiffersFromAPatchsDefault) {
    values.extras = {{"B", true}, {"C", false}, {"D", false}, {"Unknown", true}};
    // Four made-up patches replace the built-in ones, so the defaults are known: A and C on, B and
    // D off.
    Build([](Dialog& d) { d.patches = {{"A", true}, {"B", false}, {"C", true}, {"D", false}}; });
    // A by its default, B and C by their entries, D's entry equal to its default.
    EXPECT_EQ(Checked(), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(dialog->patchList->count(), 4);
    // Of the four stored entries two remain: D's says the same as its default, and Unknown names
    // no patch in the list.
    EXPECT_EQ(Read().extras, (std::map<std::string, bool>{{"B", true}, {"C", false}}));

    struct Case {
        int item;
        bool on;
        std::map<std::string, bool> extras;
    };
    // Each case starts from the boxes the one before left. A off adds an entry, B off and C on
    // return to their defaults and lose theirs, and A on again leaves none.
    const Case cases[] = {
        {0, false, {{"A", false}, {"B", true}, {"C", false}}},
        {1, false, {{"A", false}, {"C", false}}},
        {2, true, {{"A", false}}},
        {0, true, {}},
    };
    for (const Case& c : cases) {
        dialog->patchList->item(c.item)->setCheckState(c.on ? Qt::Checked : Qt::Unchecked);
        EXPECT_EQ(Read().extras, c.extras) << "item " << c.item;
    }
}

TEST_F(ExtrasTabTest, TheCheckBoxesShowAndReadTheirSettings) {
    for (const bool halloween : {false, true}) {
        for (const bool popup : {false, true}) {
            values.qlnHalloweenItems = halloween;
            values.screenshot_popup = popup;
            Build();
            EXPECT_EQ(dialog->halloweenItems->isChecked(), halloween);
            // This box is worded as a negative, so it is inverted both ways: a popup setting of
            // true shows it unchecked, and checking it reads as false.
            EXPECT_EQ(dialog->noScreenshotPopup->isChecked(), !popup);
            EXPECT_EQ(dialog->noScreenshotPopup->text(),
                      QStringLiteral("Disable F12 Screenshot Popup"));
            // Both boxes are flipped, so a read that merely returned the stored values would fail.
            dialog->halloweenItems->setChecked(!halloween);
            dialog->noScreenshotPopup->setChecked(popup);
            const auto game = Read();
            EXPECT_EQ(game.qlnHalloweenItems, !halloween);
            EXPECT_EQ(game.screenshot_popup, !popup);
        }
    }
}

} // namespace
