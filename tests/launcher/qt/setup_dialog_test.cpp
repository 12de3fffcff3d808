/*
 * Drives the Setup dialog and the helpers that fill it, with language tables and a stored language
 * supplied by the test. SetUp installs these sources and the style, then lets BuildDialog fill a
 * record whose widget pointers the tests read and click through. The tests cover geometry, wheel
 * and focus handling, the fitting of long tab texts, language switches and the small widget
 * makers. Switching goes through Dialog::ApplyLanguage, which changes the process-wide current
 * language, so SetUp sets it anew for every test.
 */
#include "launcher/qt/setup_dialog.h"

#include <optional>
#include <string>

#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabBar>

#include "core/language/language.h"
#include "launcher/qt/qt_fixture.h"
#include "launcher/qt/style.h"

namespace SetupDialogFile {

namespace {

using namespace Orvane::Launcher;

// Language 2 has long tab names and its own words; language 3 is like English.
std::optional<std::string_view> Tables(const std::string& path) {
    // Static because the function hands out views, and the text has to outlive the call.
    static const std::string long_tabs = R"({"name": "Long", "strings": {
        "Display": "Displayyy",
        "Graphics": "Graphicsss",
        "Controller": "Controllerrr",
        "Online": "Onlineee",
        "Trophies": "Trophiesss",
        "Paths": "Pathsss",
        "Ok": "Fine",
        "Caption {0}": "Heading {0}",
        "First": "Erste", "Second": "Zweite", "Third": "Dritte"}})";
    static const std::string plain = R"({"name": "Plain", "strings": {}})";
    // The whole path is compared, so only ids 2 and 3 have a table; for other paths the answer is
    // empty, which makes their ids unknown.
    if (path == "src/resources/languages/2.json") {
        return long_tabs;
    }
    if (path == "src/resources/languages/3.json") {
        return plain;
    }
    return std::nullopt;
}

// The language that Cancel goes back to. It lives outside the fixture because a plain function has
// to read it, and so keeps its value between tests; a test that depends on it sets it first.
int stored_language = 3;
int StoredLanguage() {
    return stored_language;
}

class SetupDialogTest : public LauncherTest::QtTest {
protected:
    // The base comes first, since no widget may be made before the QApplication exists. The table
    // source is in place before Set asks for language 3, and the record has its art and window
    // before BuildDialog uses them.
    void SetUp() override {
        LauncherTest::QtTest::SetUp();
        Orvane::Language::SetTableSource(&Tables);
        Orvane::Language::Set(3);
        SetStoredLanguageSource(&StoredLanguage);
        // QApplication takes ownership of the style, so it is not deleted here.
        QApplication::setStyle(new Style);
        LoadArt(art);
        window = std::make_unique<QDialog>();
        dialog.art = &art;
        dialog.window = window.get();
        BuildDialog(dialog);
    }
    // The window goes while the QApplication still lives, as widgets must not outlast it; only
    // then are the sources taken back and the base run.
    void TearDown() override {
        window.reset();
        SetStoredLanguageSource(nullptr);
        Orvane::Language::SetTableSource(nullptr);
        LauncherTest::QtTest::TearDown();
    }

    Art art;
    std::unique_ptr<QDialog> window;
    // Holds plain pointers to `art` and to the window, so its widgets can be used only until
    // TearDown resets the window.
    Dialog dialog;
};

TEST_F(SetupDialogTest, FrameBannerTabsPanelAndPages) {
    EXPECT_EQ(window->size(), QSize(602, 461));
    // Equal limits mean that the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillon - Setup"));
    auto* banner = window->findChild<QLabel*>("banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->geometry(), QRect(0, 0, 602, 50));
    ASSERT_NE(dialog.tabs, nullptr);
    EXPECT_EQ(dialog.tabs->count(), 9);
    // A doubled ampersand is how Qt shows a single one; one alone would mark the next letter as a
    // shortcut.
    EXPECT_EQ(dialog.tabs->tabText(3), QStringLiteral("Mouse && Keyboard"));
    EXPECT_EQ(dialog.tabs->geometry().topLeft(), QPoint(9, 59));
    EXPECT_EQ(dialog.tabs->width(), 586);
    // The height of the tab bar depends on the font, so the page positions are worked out from it.
    // A page starts at 59 + h and is 374 - h high, so it ends at 433 whatever h is, just above the
    // buttons at 437.
    const int h = dialog.tabs->height();
    auto* panel = window->findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(panel, nullptr);
    // Four pages scroll, five do not; all sit one pixel inside the panel.
    for (std::size_t i = 0; i < 9; ++i) {
        const bool scrolls = i < 4;
        EXPECT_EQ(qobject_cast<QScrollArea*>(dialog.pages[i]) != nullptr, scrolls) << i;
        EXPECT_EQ(dialog.pages[i]->geometry(), QRect(10, 59 + h, 584, 374 - h)) << i;
    }
    // The content is measured from the top of the window: with h at 20 the page starts at 79 and
    // needs at least 727.
    EXPECT_EQ(qobject_cast<QScrollArea*>(dialog.pages[0])->widget()->minimumHeight(),
              806 - (59 + h));
    EXPECT_EQ(dialog.ok->geometry(), QRect(433, 437, 73, 22));
    EXPECT_EQ(dialog.defaults->geometry(), QRect(10, 437, 133, 22));
    EXPECT_TRUE(dialog.ok->isDefault());
    // A push button in a QDialog is autoDefault unless told otherwise, and with the focus it would
    // then take the Enter key from OK.
    EXPECT_FALSE(dialog.cancel->autoDefault());
    // Only the first page shows; picking a tab shows its page alone.
    window->show();
    // A child of a hidden window never counts as visible, so this says something only after show.
    EXPECT_TRUE(dialog.pages[0]->isVisible());
    EXPECT_FALSE(dialog.pages[5]->isVisible());
    dialog.tabs->setCurrentIndex(5);
    EXPECT_FALSE(dialog.pages[0]->isVisible());
    EXPECT_TRUE(dialog.pages[5]->isVisible());
    // The banner carries the art: not all black.
    const QImage picture = banner->pixmap().toImage();
    EXPECT_NE(picture.pixelColor(100, 25), QColor(Qt::black));
}

// Scrolling a long page must not change the slider or list that passes under the pointer.
TEST_F(SetupDialogTest, ASliderOrListTakesTheWheelOnlyWithTheFocus) {
    window->show();
    // A widget gets the focus only in the active window, and the checks below depend on hasFocus.
    QApplication::setActiveWindow(window.get());
    QSlider* volume = dialog.display.volume;
    QComboBox* fps = dialog.game.frame_rate;
    volume->setValue(100);
    fps->setCurrentIndex(0);
    // Sends one notch of the wheel, -120, towards the user straight to the widget, wherever the
    // real pointer is.
    const auto wheel = [](QWidget* widget) {
        QWheelEvent event(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    };
    // Parks the focus on a third widget, so that neither the slider nor the list has it.
    dialog.ok->setFocus();
    for (QWidget* widget : {static_cast<QWidget*>(volume), static_cast<QWidget*>(fps)}) {
        // StrongFocus takes the focus by click and Tab but not by wheel; with WheelFocus the first
        // notch would give the widget the focus.
        EXPECT_EQ(widget->focusPolicy(), Qt::StrongFocus);
        wheel(widget);
    }
    EXPECT_EQ(volume->value(), 100);
    EXPECT_EQ(fps->currentIndex(), 0);
    // The page the wheel then reaches hands it to its scroll bar, which scrolls it.
    QScrollBar* page = qobject_cast<QScrollArea*>(dialog.pages[0])->verticalScrollBar();
    // Starting from the top makes any value above zero proof of scrolling.
    ASSERT_EQ(page->value(), 0);
    wheel(page);
    EXPECT_GT(page->value(), 0);
    // An open list is a window of its own, which takes the wheel.
    QComboBox* language = dialog.display.language;
    language->setCurrentIndex(0);
    language->showPopup();
    QScrollBar* list = language->view()->verticalScrollBar();
    // A list that fits its popup has nothing to scroll, and the check after the wheel would then
    // prove nothing.
    ASSERT_GT(list->maximum(), 0);
    wheel(language->view()->viewport());
    EXPECT_GT(list->value(), 0);
    language->hidePopup();
    // Clicked or tabbed to, it takes the wheel.
    volume->setFocus();
    ASSERT_TRUE(volume->hasFocus());
    wheel(volume);
    EXPECT_NE(volume->value(), 100);
    fps->setFocus();
    wheel(fps);
    // One notch moves the selection by one entry, from 0 to 1.
    EXPECT_EQ(fps->currentIndex(), 1);
}

// `tabSpaceTaken` is the number of pixels taken from each tab so that the bar fits its width. The
// test compares it with a value worked out from the unshortened tabs.
TEST_F(SetupDialogTest, LongTabTextsShareTheOverflowAndShortOnesGiveItBack) {
    EXPECT_EQ(dialog.tabs->property("tabSpaceTaken").toInt(), 0);
    dialog.ApplyLanguage(2);
    // Kept aside, because the property is cleared below to measure the bar at its full width.
    const int taken = dialog.tabs->property("tabSpaceTaken").toInt();
    ASSERT_GT(taken, 0);
    EXPECT_EQ(dialog.tabs->tabText(0), QStringLiteral("Displayyy"));
    // Recomputed as FitTabs does: the overflow over nine, a remainder one more pixel.
    dialog.tabs->setProperty("tabSpaceTaken", 0);
    // Setting a property does not make the bar lay out its tabs again; the style change does, so
    // that the size hint is the one with nothing taken.
    QEvent change{QEvent::StyleChange};
    QCoreApplication::sendEvent(dialog.tabs, &change);
    const int overflow = dialog.tabs->sizeHint().width() - dialog.tabs->width();
    // Division rounded up over nine tabs: an overflow of 9 takes 1 pixel from each, and one of 10
    // takes 2, as 1 each would leave a pixel over.
    EXPECT_EQ(taken, (overflow + 8) / 9);
    // Puts the shortening back after the reset above, and the bar must then fit.
    FitTabs(*dialog.tabs);
    EXPECT_LE(dialog.tabs->sizeHint().width(), dialog.tabs->width());
    dialog.ApplyLanguage(3);
    EXPECT_EQ(dialog.tabs->property("tabSpaceTaken").toInt(), 0);
}

TEST_F(SetupDialogTest, ALanguageSwitchAppliesEveryTextAndKeepsComboIndexes) {
    QWidget* page = dialog.pages[4];
    // A text is a key with its arguments: the key is looked up first and `{0}` filled in after, so
    // this caption reads "Heading 7" in language 2.
    QComboBox* combo = MakeComboRow(dialog, page, {"Caption {0}", {"7"}}, 100);
    for (const char* key : {"First", "Second", "Third"}) {
        dialog.AddEntry(combo, {key, {}});
    }
    // Rebuilding the entries must not move the selection, so it is put on the last one, away from
    // a default of 0.
    combo->setCurrentIndex(2);
    QLabel* twice = MakeLabel(dialog, page, {"First", {}}, Qt::AlignLeft, QRect(20, 200, 50, 14));
    // A second text replaces the first one in the record. If both were kept, the switch could
    // bring back "Erste".
    SetText(dialog, twice, {"Second", {}});
    // A label made without a key has nothing to translate, so a text set by hand has to survive
    // the switch.
    QLabel* empty = MakeLabel(dialog, page, {}, Qt::AlignLeft, QRect(20, 220, 50, 14));
    empty->setText(QStringLiteral("kept"));
    dialog.ApplyLanguage(2);
    EXPECT_EQ(dialog.ok->text(), QStringLiteral("Fine"));
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Dritte"));
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(twice->text(), QStringLiteral("Zweite"));
    EXPECT_EQ(empty->text(), QStringLiteral("kept"));
    // The caption's pointer was not asked for, so the label is looked for by its text among those
    // of the page.
    bool found = false;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        found |= label->text() == QStringLiteral("Heading 7");
    }
    EXPECT_TRUE(found);
    // Unknown ids leave everything as it is.
    dialog.ApplyLanguage(99);
    dialog.ApplyLanguage(-5);
    // Tables has nothing for 99 or -5, so language 2 and its texts stay.
    EXPECT_EQ(Orvane::Language::Current(), 2);
    EXPECT_EQ(dialog.ok->text(), QStringLiteral("Fine"));
    // Cleared entries are no longer rebuilt.
    dialog.ClearEntries(combo);
    dialog.ApplyLanguage(3);
    // Entries that were still on record would be put back by the switch, and the count would be 3.
    EXPECT_EQ(combo->count(), 0);
}

TEST_F(SetupDialogTest, CancelRestoresTheStoredLanguage) {
    stored_language = 3;
    // The switch takes effect at once and without being stored, which is why Cancel has something
    // to undo.
    dialog.ApplyLanguage(2);
    EXPECT_EQ(Orvane::Language::Current(), 2);
    dialog.cancel->click();
    EXPECT_EQ(Orvane::Language::Current(), 3);
}

// The makers take coordinates of the window, while a child's geometry is relative to its page.
// Adding the page's origin brings the result back to the numbers that were passed in.
TEST_F(SetupDialogTest, MakersGeometry) {
    QWidget* page = dialog.pages[5]; // at (10, 59 + h)
    const QPoint origin = page->pos();
    QLabel* caption = nullptr;
    QComboBox* combo = MakeComboRow(dialog, page, {"Row", {}}, 100, &caption);
    ASSERT_NE(caption, nullptr);
    // QRect built from two points includes both corners: 18 to 187 and 100 to 121 are 170 by 22
    // pixels.
    EXPECT_EQ(caption->geometry().translated(origin), QRect(QPoint(18, 100), QPoint(187, 121)));
    EXPECT_EQ(combo->geometry().translated(origin), QRect(QPoint(198, 100), QPoint(422, 121)));
    EXPECT_EQ(combo->maxVisibleItems(), 14);
    QPushButton* button =
        MakeButton(dialog, page, {"Go", {}}, QRect(QPoint(30, 200), QPoint(99, 221)));
    EXPECT_EQ(button->geometry().translated(origin), QRect(QPoint(30, 200), QPoint(99, 221)));
    // Buttons on a page must not become the default one, which is OK.
    EXPECT_FALSE(button->isDefault());
    // The last argument is a factor for the shown number alone: value 21 times 2 with the unit
    // gives "42%", while the slider itself stays at 21.
    QSlider* slider = MakeSliderRow(dialog, page, {"Volume", {}}, 30, 300, 150, 0, 100, "%", 2);
    EXPECT_EQ(slider->geometry().translated(origin), QRect(QPoint(24, 166), QPoint(305, 191)));
    slider->setValue(21);
    bool shows = false;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        shows |= label->text() == QStringLiteral("42%");
    }
    EXPECT_TRUE(shows);
    QCheckBox* check =
        MakeCheckBox(dialog, page, {"Check", {}}, QRect(QPoint(20, 250), QPoint(200, 266)));
    EXPECT_EQ(check->text(), QStringLiteral("Check"));
    QGroupBox* group =
        MakeGroupBox(dialog, page, {"Group", {}}, QRect(QPoint(12, 270), QPoint(299, 329)));
    EXPECT_EQ(group->title(), QStringLiteral("Group"));
}

// The rule is lower < upper. The slider that is moved keeps its value and pushes the other: lower
// to 20 puts upper at 21, and upper to 15 puts lower at 14.
TEST_F(SetupDialogTest, OrderedSliderPairs) {
    QSlider lower(Qt::Horizontal);
    QSlider upper(Qt::Horizontal);
    lower.setRange(1, 127);
    upper.setRange(1, 127);
    lower.setValue(10);
    upper.setValue(20);
    OrderSliders(&lower, &upper);
    lower.setValue(20);
    EXPECT_EQ(upper.value(), 21);
    upper.setValue(15);
    EXPECT_EQ(lower.value(), 14);
    // The ranges stop the chain at their ends.
    upper.setValue(1);
    // Upper at 1 asks lower for 0, which its range turns into 1. The two are then equal, so the
    // change of lower pushes upper to 2.
    EXPECT_EQ(lower.value(), 1);
    EXPECT_EQ(upper.value(), 2);
}

TEST_F(SetupDialogTest, ClickLabelRunsOnALeftReleaseInsideOnly) {
    ClickLabel label;
    label.resize(50, 20);
    int clicks = 0;
    label.on_click = [&clicks] { ++clicks; };
    // mouseClick is a press and a release at the same point, here inside the 50 by 20 label.
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(&label, Qt::RightButton, {}, QPoint(10, 10));
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(10, 10));
    // Released at x 60, past the width of 50: the press inside alone does not make a click.
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(60, 10));
    EXPECT_EQ(clicks, 1);
}

TEST_F(SetupDialogTest, BannerPicture) {
    // The last argument scales the pixels: 602 by 50 at 2 gives an image of 1204 by 100.
    const QImage banner = ComposeBanner(art, 602, 50, 2).toImage();
    ASSERT_EQ(banner.size(), QSize(1204, 100));
    // The shade darkens the right part; without art only black is left.
    const QImage bare = ComposeBanner(Art{}, 602, 50, 1).toImage();
    EXPECT_EQ(bare.pixelColor(300, 25), QColor(Qt::black));
    // At scale 2 this pixel is the point (100, 25) of the banner, the same spot the frame test
    // looks at.
    EXPECT_NE(banner.pixelColor(200, 50), QColor(Qt::black));
}

} // namespace

} // namespace SetupDialogFile
