#include "launcher/qt/extras_tab.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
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
    Orvane::Settings::GameValues Read() const {
        Orvane::Settings::GameValues game = dialog->settings;
        ReadExtras(*dialog, game);
        return game;
    }
};

TEST_F(ExtrasTabTest, TheBuiltInPatchesAreListedCheckableWithTheirDefaults) {
    Build();
    const std::vector<PatchEntry> patches = Orvane::GamePatches::ListPatches();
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
    Build([](Dialog& d) { d.patches = {{"A", true}, {"B", false}, {"C", true}, {"D", false}}; });
    // A by its default, B and C by their entries, D's entry equal to its default.
    EXPECT_EQ(Checked(), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(dialog->patchList->count(), 4);
    EXPECT_EQ(Read().extras, (std::map<std::string, bool>{{"B", true}, {"C", false}}));

    struct Case {
        int item;
        bool on;
        std::map<std::string, bool> extras;
    };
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
            EXPECT_EQ(dialog->noScreenshotPopup->isChecked(), !popup);
            EXPECT_EQ(dialog->noScreenshotPopup->text(),
                      QStringLiteral("Disable F12 Screenshot Popup"));
            dialog->halloweenItems->setChecked(!halloween);
            dialog->noScreenshotPopup->setChecked(popup);
            const auto game = Read();
            EXPECT_EQ(game.qlnHalloweenItems, !halloween);
            EXPECT_EQ(game.screenshot_popup, !popup);
        }
    }
}

TEST_F(ExtrasTabTest, GameRowsShowTheirFallbacksAndReadBack) {
    Build();
    QComboBox fps;
    QComboBox aspect;
    QComboBox size;
    const GameRows rows{&fps, &aspect, &size};
    FillGameRows(*dialog, rows);
    ASSERT_EQ(fps.count(), 9);
    ASSERT_EQ(aspect.count(), 13);
    ASSERT_EQ(size.count(), 8);
    struct Case {
        std::uint32_t frame_rate;
        const char* aspect;
        const char* render_size;
        QString fps_text, aspect_text, size_text;
    };
    const Case cases[] = {
        {75, "5:4", "2K", "30", "16:9", "1080p"},
        {144, "2.39:1", "8K", "144", "2.39:1", "8K"},
        {360, "32:9", "544p", "360", "32:9", "544p"},
        {30, "", "", "30", "16:9", "1080p"},
    };
    for (const Case& c : cases) {
        Orvane::Settings::GameValues game;
        game.frame_rate = c.frame_rate;
        game.aspect = c.aspect;
        game.render_size = c.render_size;
        ShowGameRows(rows, game);
        EXPECT_EQ(fps.currentText(), c.fps_text) << c.frame_rate;
        EXPECT_EQ(aspect.currentText(), c.aspect_text) << c.aspect;
        EXPECT_EQ(size.currentText(), c.size_text) << c.render_size;
        Orvane::Settings::GameValues read = game;
        ReadGameRows(rows, read);
        EXPECT_EQ(QString::number(read.frame_rate), c.fps_text);
        EXPECT_EQ(QString::fromStdString(read.aspect), c.aspect_text);
        EXPECT_EQ(QString::fromStdString(read.render_size), c.size_text);
    }
    // Rows without a choice keep what the values held.
    fps.setCurrentIndex(-1);
    aspect.setCurrentIndex(-1);
    size.setCurrentIndex(-1);
    Orvane::Settings::GameValues kept;
    kept.frame_rate = 75;
    kept.aspect = "5:4";
    kept.render_size = "2K";
    ReadGameRows(rows, kept);
    EXPECT_EQ(kept.frame_rate, 75u);
    EXPECT_EQ(kept.aspect, "5:4");
    EXPECT_EQ(kept.render_size, "2K");
}

} // namespace
