/*
 * Checks the launcher's style by calling its draw functions on small images with hand-filled
 * options, then reading single pixels; no window is shown. The background is filled with a colour
 * the expected drawing doesn't use, so a pixel left alone can be told from a painted one. The
 * later tests ask for sizes, hints, the font and a text directly, and the last waits for the
 * result of a background lookup.
 */
#include "launcher/qt/style.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QTabBar>

#include "core/language/language.h"
#include "launcher/qt/qt_fixture.h"

namespace {

using namespace Orvane::Launcher;

class StyleTest : public LauncherTest::QtTest {
protected:
    // The indicator of `state` drawn in a 13 x 13 box on grey.
    QImage Indicator(QStyle::State state) {
        QImage image(13, 13, QImage::Format_ARGB32);
        image.fill(Qt::gray);
        QStyleOptionButton option;
        option.rect = QRect(0, 0, 13, 13);
        option.state = state;
        QPainter painter(&image);
        style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
        return image;
    }

    Style style;
};

TEST_F(StyleTest, IndicatorColoursTickAndPressedFill) {
    struct Case {
        const char* name;
        QStyle::State state;
        QColor border, inside;
        bool tick;
    };
    const QStyle::State on = QStyle::State_Enabled;
    // Without State_Enabled the press has no effect on the fill: the border turns light grey and
    // the inside stays white, yet the tick is still drawn.
    const Case cases[] = {
        {"enabled", on, QColor(0x33, 0x33, 0x33), Qt::white, false},
        {"under the pointer", on | QStyle::State_MouseOver, QColor(0x00, 0x78, 0xd7), Qt::white,
         false},
        {"pressed", on | QStyle::State_Sunken, QColor(0x33, 0x33, 0x33), QColor(0xcc, 0xe4, 0xf7),
         false},
        {"disabled pressed", QStyle::State_Sunken | QStyle::State_On, QColor(0xcc, 0xcc, 0xcc),
         Qt::white, true},
        {"checked", on | QStyle::State_On, QColor(0x33, 0x33, 0x33), Qt::white, true},
        {"partly checked", on | QStyle::State_NoChange, QColor(0x33, 0x33, 0x33), Qt::white, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = Indicator(c.state);
        // In a 13 pixel box the last column is 12, so these are a corner and the right edge; (2,
        // 2) lies inside the border and clear of the tick.
        EXPECT_EQ(image.pixelColor(0, 0), c.border);
        EXPECT_EQ(image.pixelColor(12, 6), c.border);
        EXPECT_EQ(image.pixelColor(2, 2), c.inside);
        // On the tick's middle corner (0.42 w, 0.72 h) the pen's colour shows.
        const QColor corner = image.pixelColor(5, 9);
        // 0.42 x 13 = 5.46 and 0.72 x 13 = 9.36, hence pixel (5, 9). It only has to differ from
        // the fill; the exact shade isn't tested.
        if (c.tick) {
            EXPECT_NE(corner, c.inside);
        } else {
            EXPECT_EQ(corner, c.inside);
        }
    }
    // Checked and partly checked look the same.
    EXPECT_EQ(Indicator(on | QStyle::State_On), Indicator(on | QStyle::State_NoChange));
}

TEST_F(StyleTest, GroupBoxDrawsFourGreyLinesAndItsTitle) {
    for (const QString& title : {QString(), QStringLiteral("Title")}) {
        SCOPED_TRACE(title.toStdString());
        QImage image(100, 60, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QStyleOptionGroupBox option;
        option.rect = QRect(0, 0, 100, 60);
        option.state = QStyle::State_Enabled;
        option.text = title;
        // A palette made from white has a white window colour, so the title's background stands
        // out from the red image.
        option.palette = QPalette(Qt::white);
        // The top line runs through the middle of the title text, so its row follows the font: a
        // height of 14 puts it at row 7.
        const int mid = option.fontMetrics.height() / 2;
        QPainter painter(&image);
        style.drawComplexControl(QStyle::CC_GroupBox, &option, &painter);
        painter.end();
        const QColor line(0xdc, 0xdc, 0xdc);
        EXPECT_EQ(image.pixelColor(99, mid), line);
        EXPECT_EQ(image.pixelColor(50, 59), line);
        EXPECT_EQ(image.pixelColor(0, 40), line);
        EXPECT_EQ(image.pixelColor(99, 40), line);
        // Red just above the line and in the middle shows that the box doesn't fill its
        // background.
        EXPECT_EQ(image.pixelColor(50, mid - 1), QColor(Qt::red));
        EXPECT_EQ(image.pixelColor(50, 30), QColor(Qt::red));
        // The title box covers the top line from x 7 on.
        EXPECT_EQ(image.pixelColor(8, mid), title.isEmpty() ? line : QColor(Qt::white));
    }
}

TEST_F(StyleTest, MetricsAndHints) {
    EXPECT_EQ(style.pixelMetric(QStyle::PM_IndicatorWidth), 13);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_IndicatorHeight), 13);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_TabBarTabHSpace), 14);
    QTabBar bar;
    EXPECT_EQ(style.pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, &bar), 14);
    bar.setProperty("tabSpaceTaken", 3);
    // A tab bar's tabSpaceTaken property comes off the space: 14 - 3 = 11. Without the property,
    // or without a widget, the full 14 applies.
    EXPECT_EQ(style.pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, &bar), 11);
    EXPECT_EQ(style.styleHint(QStyle::SH_ComboBox_Popup), 0);
}

TEST_F(StyleTest, FontAndTextLookup) {
    const QFont font = MakeFont();
    EXPECT_EQ(font.families(), (QStringList{"Tahoma", "Noto Sans"}));
    EXPECT_EQ(font.pixelSize(), 11);
    // No table has this key: it comes back with its arguments filled in.
    EXPECT_EQ(LookUpText("Nothing translates {0} or {1}", {"é", "2"}),
              QString::fromUtf8("Nothing translates é or 2"));
}

TEST_F(StyleTest, ReleaseLookupReturnsAtOnce) {
    // Outside an application image the lookup finds nothing, on its own thread.
    auto future = StartReleaseLookup();
    ASSERT_TRUE(future.valid());
    // get() blocks until the lookup is done and may be called once; on an invalid future it is
    // undefined, hence the ASSERT before it.
    EXPECT_EQ(future.get(), std::nullopt);
}

} // namespace
