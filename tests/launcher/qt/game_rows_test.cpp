/*
 * Pushes game values into the dialog's rows with ShowGame and checks both the texts shown and what
 * ReadGame returns. A value without an item becomes the row's fallback on the way through. The
 * dialog's `settings` are shared state behind this: where a row has no selection, they decide what
 * is read.
 */
#include "launcher/qt/game_rows.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QListWidget>

#include "launcher/qt/setup_fixture.h"

namespace {

using namespace Orvane::Launcher;

class GameRowsTest : public LauncherTest::SetupTest {};

TEST_F(GameRowsTest, RowsShowTheirFallbacksAndReadBack) {
    Build();
    const GameRows& rows = dialog->game;
    // The counts are pinned, so an item added to or removed from a row has to be changed here too.
    ASSERT_EQ(rows.frame_rate->count(), 9);
    ASSERT_EQ(rows.aspect->count(), 13);
    ASSERT_EQ(rows.render_size->count(), 8);
    struct Case {
        std::uint32_t frame_rate;
        const char* aspect;
        const char* render_size;
        QString fps_text, aspect_text, size_text;
        std::uint32_t fps_read;
    };
    // The rows fall back independently of each other: 75, 5:4 and 2K become 30, 16:9 and 1080p.
    // Values with an item, such as 144 or 544p, must come back unchanged.
    const Case cases[] = {
        {75, "5:4", "2K", "30 FPS", "16:9", "1080p", 30},
        {144, "2.39:1", "8K", "144 FPS", "2.39:1", "8K", 144},
        {360, "32:9", "544p", "360 FPS", "32:9", "544p", 360},
        {30, "", "", "30 FPS", "16:9", "1080p", 30},
    };
    for (const Case& c : cases) {
        Orvane::Settings::GameValues game;
        game.frame_rate = c.frame_rate;
        game.aspect = c.aspect;
        game.render_size = c.render_size;
        // One dialog serves all cases, so each call must replace the selection the last one left.
        dialog->ShowGame(game);
        EXPECT_EQ(rows.frame_rate->currentText(), c.fps_text) << c.frame_rate;
        EXPECT_EQ(rows.aspect->currentText(), c.aspect_text) << c.aspect;
        EXPECT_EQ(rows.render_size->currentText(), c.size_text) << c.render_size;
        const Orvane::Settings::GameValues read = ReadGame(*dialog);
        EXPECT_EQ(read.frame_rate, c.fps_read);
        EXPECT_EQ(QString::fromStdString(read.aspect), c.aspect_text);
        EXPECT_EQ(QString::fromStdString(read.render_size), c.size_text);
    }
    // Rows without a choice keep what the values held.
    rows.frame_rate->setCurrentIndex(-1);
    rows.aspect->setCurrentIndex(-1);
    rows.render_size->setCurrentIndex(-1);
    // These values have no items. Getting 75 back, and not the fallback 30, shows that a row at
    // index -1 is passed over in reading.
    dialog->settings.frame_rate = 75;
    dialog->settings.aspect = "5:4";
    dialog->settings.render_size = "2K";
    const Orvane::Settings::GameValues kept = ReadGame(*dialog);
    EXPECT_EQ(kept.frame_rate, 75u);
    EXPECT_EQ(kept.aspect, "5:4");
    EXPECT_EQ(kept.render_size, "2K");
}

TEST_F(GameRowsTest, TheDlcAndExtrasRowsTravelWithTheGameValues) {
    values.extras = {{"B", true}, {"A", true}, {"Unknown", true}};
    values.qlnHalloweenItems = false;
    values.screenshot_popup = false;
    // The made-up patches fix the defaults: A is on and B is off.
    Build([](Dialog& d) { d.patches = {{"A", true}, {"B", false}}; });
    EXPECT_FALSE(dialog->halloweenItems->isChecked());
    EXPECT_TRUE(dialog->noScreenshotPopup->isChecked());
    // A back at its default and the unknown name are dropped; B stays.
    Orvane::Settings::GameValues read = ReadGame(*dialog);
    EXPECT_EQ(read.extras, (std::map<std::string, bool>{{"B", true}}));
    EXPECT_FALSE(read.qlnHalloweenItems);
    EXPECT_FALSE(read.screenshot_popup);
    // "Set To Default" shows the defaults through the same rows.
    dialog->ShowGame(Orvane::Settings::GameValues{});
    // Nothing of the old choices may remain: B is unchecked again and so loses its entry, and the
    // Halloween setting goes from false to its default, true.
    read = ReadGame(*dialog);
    EXPECT_TRUE(read.extras.empty());
    EXPECT_TRUE(read.qlnHalloweenItems);
    // A is checked through the patch's own default, as no entry is stored for it now.
    EXPECT_EQ(dialog->patchList->item(0)->checkState(), Qt::Checked);
}

} // namespace
