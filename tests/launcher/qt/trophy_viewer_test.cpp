/*
 * Builds the trophy viewer over folders and XML files written to a temporary directory and reads
 * the result back from its table. A test puts its titles, icons and unlock files in place first,
 * then calls Open, which fills the viewer; later changes are made through the filter boxes. Each
 * listed trophy becomes one row, in title and then list order, and filtering hides rows without
 * removing them, so row numbers stay fixed for a test. The columns are icon, name, description,
 * unlock time and grade, 0 to 4.
 */
#include "launcher/qt/trophy_viewer.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include "common/path_util.h"
#include "core/language/language.h"
#include "launcher/qt/qt_fixture.h"
#include "support/test_support.h"

namespace {

using namespace Orvane::Launcher;
namespace fs = std::filesystem;

// One trophy as PutTitle writes it. The strings go into the XML unescaped, so they must not hold
// characters such as & or <.
struct ListedTrophy {
    const char* id;
    const char* type;
    bool hidden;
    const char* name;
    const char* detail;
    // 0 unlocked without a time; -1 locked.
    std::int64_t unlocked_at;
};

class TrophyViewerTest : public LauncherTest::QtTest {
protected:
    void SetUp() override {
        QtTest::SetUp();
        old_trophies = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
        Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, root.path());
        Orvane::Language::Set(1);
    }
    void TearDown() override {
        // Destroys the widgets `viewer` points to, so none of its pointers may be used from here
        // on.
        window.reset();
        Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, old_trophies);
        QtTest::TearDown();
    }

    // A title folder with its list and the unlock file beside it.
    void PutTitle(const std::string& id, std::initializer_list<ListedTrophy> trophies) {
        std::string list = "<?xml version=\"1.0\"?><trophyconf><title-name>T</title-name>";
        std::string unlocks = "<?xml version=\"1.0\"?><trophyconf>";
        for (const ListedTrophy& t : trophies) {
            list += std::string{"<trophy id=\""} + t.id + "\" hidden=\"" +
                    (t.hidden ? "yes" : "no") + "\" ttype=\"" + t.type + "\"><name>" + t.name +
                    "</name><detail>" + t.detail + "</detail></trophy>";
            // A locked trophy gets no entry at all, while time 0 writes an unlocked entry with
            // timestamp 0. The id is what ties an entry to its trophy in the list.
            if (t.unlocked_at >= 0) {
                unlocks += std::string{"<trophy id=\""} + t.id +
                           "\" unlockstate=\"true\" timestamp=\"" +
                           std::to_string(t.unlocked_at) + "\"/>";
            }
        }
        // For id NPWR00001_00 the list is NPWR00001_00/Xml/TROP.XML and the unlock file is
        // NPWR00001_00.xml, next to the folder.
        fs::create_directories(root / id / "Xml");
        ASSERT_TRUE(::Test::WriteFile(root / id / "Xml" / "TROP.XML", list + "</trophyconf>"));
        ASSERT_TRUE(::Test::WriteFile(root / (id + ".xml"), unlocks + "</trophyconf>"));
    }
    // `trophy` is the id used in the list: "000" gives Icons/TROP000.PNG.
    void PutIcon(const std::string& id, const char* trophy, const QImage& image) {
        fs::create_directories(root / id / "Icons");
        ASSERT_TRUE(image.save(QString::fromStdString(
                                   (root / id / "Icons" / (std::string{"TROP"} + trophy + ".PNG"))
                                       .string()),
                               "PNG"));
    }
    TrophyViewer& Open() {
        // Replacing the window destroys the earlier one with its widgets; BuildTrophyViewer then
        // points `viewer` at the new ones.
        window = std::make_unique<QDialog>();
        BuildTrophyViewer(*window, viewer);
        return viewer;
    }
    std::vector<int> ShownRows() const {
        std::vector<int> rows;
        for (int row = 0; row < viewer.table->rowCount(); ++row) {
            if (!viewer.table->isRowHidden(row)) {
                rows.push_back(row);
            }
        }
        return rows;
    }
    // Column 0 holds the icon and column 4 the grade. A cell without a picture gives a null
    // pixmap, but the cell's item has to exist.
    QPixmap Picture(int row, int column) const {
        return viewer.table->item(row, column)->data(Qt::DecorationRole).value<QPixmap>();
    }

    ::Test::TempDir root;
    fs::path old_trophies;
    std::unique_ptr<QDialog> window;
    TrophyViewer viewer;
};

TEST_F(TrophyViewerTest, ThreeOfSevenAcrossTwoTitlesIsFortyTwoPercentInListOrder) {
    PutTitle("NPWR00001_00", {{"000", "P", false, "Plat", "All of them", -1},
                              {"001", "G", false, "Gold", "g", 1700000000},
                              {"002", "S", true, "Silver", "s", -1},
                              {"003", "B", false, "Bronze", "b", 0}});
    PutTitle("NPWR00002_00", {{"000", "B", true, "Second A", "", 1600000000},
                              {"001", "X", false, "Second B", "", -1},
                              {"002", "", false, "Second C", "", -1}});
    Open();

    // Gold, Bronze and Second A are unlocked: 3 x 100 / 7 = 42.86, cut to 42 and not rounded to
    // 43. Bronze counts although its time is 0.
    EXPECT_EQ(viewer.progress->text().toStdString(), "Progress: 42% (3/7)");
    ASSERT_EQ(viewer.table->rowCount(), 7);
    const char* names[] = {"Plat",     "Gold",     "Silver",  "Bronze",
                           "Second A", "Second B", "Second C"};
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(viewer.table->item(row, 1)->text(), names[row]);
        for (int column = 0; column < 5; ++column) {
            EXPECT_FALSE(viewer.table->item(row, column)->flags() & Qt::ItemIsEditable);
        }
    }
    // Unlocked with a time, unlocked at time 0, locked.
    const QString expected = QLocale::system().toString(
        QDateTime::fromSecsSinceEpoch(1700000000).toLocalTime(), QLocale::ShortFormat);
    EXPECT_EQ(viewer.table->item(1, 3)->text(), expected);
    // Without this an empty text on both sides would pass.
    EXPECT_FALSE(expected.isEmpty());
    // Row 3 is unlocked and row 0 locked, yet both show no time: a timestamp of 0 isn't turned
    // into a date.
    EXPECT_EQ(viewer.table->item(3, 3)->text(), "");
    EXPECT_EQ(viewer.table->item(0, 3)->text(), "");
    // Every grade has its picture, an unknown letter and an empty type the bronze one.
    for (int row = 0; row < 7; ++row) {
        const QPixmap grade = Picture(row, 4);
        ASSERT_FALSE(grade.isNull()) << row;
        // The size is a limit, not an exact value, so a picture may be smaller or not square.
        EXPECT_LE(grade.width(), 32);
        EXPECT_LE(grade.height(), 32);
    }
    // Row 5 has type X, row 6 an empty type, and row 3 is the bronze they are compared with.
    EXPECT_EQ(Picture(5, 4).toImage(), Picture(3, 4).toImage());
    EXPECT_EQ(Picture(6, 4).toImage(), Picture(3, 4).toImage());
    EXPECT_NE(Picture(0, 4).toImage(), Picture(1, 4).toImage());
    EXPECT_NE(Picture(1, 4).toImage(), Picture(2, 4).toImage());
}

TEST_F(TrophyViewerTest, TheFiltersFollowEarnedNotEarnedAndHidden) {
    // One trophy for each pairing of earned and hidden, so a row number tells which kind was
    // shown.
    PutTitle("NPWR00001_00", {{"000", "B", false, "Earned", "", 5},
                              {"001", "B", true, "Earned hidden", "", 6},
                              {"002", "B", false, "Open", "", -1},
                              {"003", "B", true, "Open hidden", "", -1}});
    Open();
    QCheckBox* earned = viewer.filters[0];
    QCheckBox* not_earned = viewer.filters[1];
    QCheckBox* hidden = viewer.filters[2];
    EXPECT_EQ(earned->text(), "Show Earned Trophies");
    EXPECT_EQ(not_earned->text(), "Show Not Earned Trophies");
    EXPECT_EQ(hidden->text(), "Show Hidden Trophies");
    EXPECT_TRUE(earned->isChecked());
    EXPECT_TRUE(not_earned->isChecked());
    EXPECT_FALSE(hidden->isChecked());

    // An earned trophy shows when the first box is ticked. One not earned needs the second box,
    // and the third too if it is hidden; so the third box alone shows nothing, as in the last
    // case.
    struct Case {
        bool earned, not_earned, hidden;
        std::vector<int> shown;
    };
    // The first case equals the state after Open, so setChecked changes nothing there and the rows
    // hidden while building are what it checks.
    const Case cases[] = {
        {true, true, false, {0, 1, 2}},
        {true, true, true, {0, 1, 2, 3}},
        // A hidden trophy that was earned shows whatever the hidden box says.
        {true, false, false, {0, 1}},
        {false, true, true, {2, 3}},
        {false, true, false, {2}},
        {false, false, true, {}},
    };
    for (const Case& c : cases) {
        // The boxes' own signal refilters.
        earned->setChecked(c.earned);
        not_earned->setChecked(c.not_earned);
        hidden->setChecked(c.hidden);
        EXPECT_EQ(ShownRows(), c.shown) << c.earned << c.not_earned << c.hidden;
    }
}

TEST_F(TrophyViewerTest, DescriptionsBecomeOneLineAndIconsThatDoNotLoadLeaveAnEmptyCell) {
    PutTitle("NPWR00001_00", {{"000", "B", false, "Two lines", "First\nSecond", -1},
                              {"001", "B", false, "Windows lines", "One\r\nTwo", -1},
                              {"002", "B", false, "Broken icon", "", -1},
                              {"003", "B", false, "No icon", "", -1}});
    // Fits the 48 x 48 icon area by halving both sides: 96 x 48 becomes 48 x 24, keeping its
    // shape.
    QImage wide(96, 48, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    PutIcon("NPWR00001_00", "000", wide);
    ASSERT_TRUE(::Test::WriteFile(root / "NPWR00001_00" / "Icons" / "TROP002.PNG", "not a png"));
    // A folder in place of a file is no picture either.
    fs::create_directories(root / "NPWR00001_00" / "Icons" / "TROP001.PNG");
    Open();

    EXPECT_EQ(viewer.table->item(0, 2)->text(), "First Second");
    // A Windows line end gives one space, not two.
    EXPECT_EQ(viewer.table->item(1, 2)->text(), "One Two");
    const QPixmap icon = Picture(0, 0);
    EXPECT_EQ(icon.size(), QSize(48, 24));
    // Row 1 has a folder, row 2 a file that isn't an image and row 3 nothing. Each still keeps its
    // row and name.
    for (int row : {1, 2, 3}) {
        EXPECT_TRUE(Picture(row, 0).isNull()) << row;
        EXPECT_EQ(viewer.table->item(row, 1)->text().isEmpty(), false);
    }
}

TEST_F(TrophyViewerTest, MissingOrBrokenListsGiveNoTrophiesFoundAndTheBoxesStillWork) {
    // A broken list, and a title folder without any list.
    fs::create_directories(root / "NPWR00001_00" / "Xml");
    // Cut off inside a tag, so it can't be parsed as a whole document.
    ASSERT_TRUE(::Test::WriteFile(root / "NPWR00001_00" / "Xml" / "TROP.XML", "<trophyconf><tro"));
    fs::create_directories(root / "NPWR00002_00" / "Xml");
    Open();
    // With no trophies there is no total to divide by, so a sentence takes the place of the
    // percentage.
    EXPECT_EQ(viewer.progress->text().toStdString(), "No trophies found.");
    EXPECT_EQ(viewer.table->rowCount(), 0);
    viewer.filters[0]->setChecked(false);
    viewer.filters[2]->setChecked(true);
    EXPECT_TRUE(ShownRows().empty());
}

TEST_F(TrophyViewerTest, TheWindowsLayoutAndTable) {
    PutTitle("NPWR00001_00", {{"000", "B", false, "A", "", -1}});
    Open();
    EXPECT_EQ(window->size(), QSize(640, 470));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->windowTitle(), "Trophies");
    // Both corners belong to the rectangle, so x 10 to 629 is 620 pixels wide, 629 - 10 + 1.
    EXPECT_EQ(viewer.progress->geometry(), QRect(QPoint(10, 10), QPoint(629, 24)));
    EXPECT_EQ(viewer.filters[1]->geometry(), QRect(QPoint(216, 32), QPoint(425, 48)));
    QTableWidget* table = viewer.table;
    EXPECT_EQ(table->geometry(), QRect(QPoint(10, 58), QPoint(629, 428)));
    const char* headers[] = {"Trophy", "Name", "Description", "Time Unlocked", "Type"};
    // Together 598, which leaves 22 of the table's 620 pixels for the frame and a vertical scroll
    // bar, so the columns fit without the horizontal bar that is switched off.
    const int widths[] = {68, 140, 228, 110, 52};
    for (int column = 0; column < 5; ++column) {
        EXPECT_EQ(table->horizontalHeaderItem(column)->text(), headers[column]);
        EXPECT_EQ(table->columnWidth(column), widths[column]);
    }
    EXPECT_EQ(table->rowHeight(0), 54);
    EXPECT_EQ(table->iconSize(), QSize(48, 48));
    EXPECT_FALSE(table->verticalHeader()->isVisible());
    EXPECT_FALSE(table->horizontalHeader()->sectionsClickable());
    EXPECT_FALSE(table->showGrid());
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QPushButton* ok = nullptr;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        ok = button->text() == "OK" ? button : ok;
    }
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    // The button ends at x 629 like the table, and starts 10 below the table's last row of pixels,
    // 428.
    EXPECT_EQ(ok->geometry(), QRect(QPoint(557, 438), QPoint(629, 459)));
    window->show();
    ok->click();
    EXPECT_EQ(window->result(), QDialog::Accepted);
}

} // namespace
