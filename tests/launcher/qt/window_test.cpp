/*
 * Checks the launcher window's keys, mouse handling, geometry, painting and start notices, mostly
 * by running the whole launcher. The fixture's helpers fill its Services with a lookup that finds
 * nothing and a `shown` hook that queues the test's work on the event loop, then return what Run
 * gives: true for Play, false for Quit. Work handed to RunWith must itself end the run, by
 * choosing an item or closing the window. Two tests need no window and call ComposeBackground and
 * VersionText directly.
 */
#include "launcher/qt/window.h"

#include <clocale>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMessageBox>

#include "core/json_file.h"
#include "launcher/qt/launcher.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace Orvane::Launcher;

// The services live in the fixture, so a test can set further seams, such as move_result, before
// it calls one of the run helpers, which overwrite only the lookup and the shown hook.
class WindowTest : public ::Test::LoggedTest {
protected:
    // Runs the launcher with `drive` called on its shown window (from the event loop).
    bool RunWith(std::function<void(Window&)> drive) {
        services.release_lookup = &NoRelease;
        // The callback is copied into both lambdas because it runs later, from the event loop,
        // after the shown hook itself has returned.
        services.shown = [drive](Window& window) {
            QTimer::singleShot(0, &window, [&window, drive] { drive(window); });
        };
        return Orvane::Launcher::Run(services);
    }

    // Copies of what the box showed, as the box is gone by the time the test looks at them.
    struct Notice {
        QString text;
        QString title;
        bool window_visible = false;
    };
    // Runs the launcher until its window closes, which it does once the message box shown over
    // it at the start (if any) is recorded and accepted. False: Quit, as the close gives.
    bool RunTakingNotice(std::optional<Notice>& notice) {
        // A caller may pass the same optional to several runs; clearing it keeps an earlier notice
        // from passing for a new one.
        notice.reset();
        services.release_lookup = &NoRelease;
        services.shown = [&notice](Window& window) {
            // When a notice is open, this fires inside the box's own event loop, which is why the
            // box can be found as the active modal widget.
            QTimer::singleShot(0, &window, [&notice, w = &window] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    notice = Notice{box->text(), box->windowTitle(), w->isVisible()};
                    box->accept();
                }
                // Queued rather than called here, so that an accepted box can leave its loop
                // before the window under it closes.
                QTimer::singleShot(0, w, [w] { w->close(); });
            });
        };
        return Orvane::Launcher::Run(services);
    }

    static std::future<std::optional<Orvane::Launcher::Updater::Release>> NoRelease() {
        std::promise<std::optional<Orvane::Launcher::Updater::Release>> none;
        // The result is set before the future is handed out, so the launcher has nothing to wait
        // for and no offer to show.
        none.set_value(std::nullopt);
        return none.get_future();
    }

    // The white pixels of the grab inside the item's rectangle.
    static int WhiteIn(const QImage& grab, const QRectF& rect) {
        // Only pure white counts, so the blended edge pixels of smoothed text are left out.
        // Fractions are cut off and the far edges excluded: a rectangle from 65 to 83.5 covers
        // rows 65 to 82.
        int count = 0;
        for (int y = int(rect.top()); y < int(rect.bottom()); ++y) {
            for (int x = int(rect.left()); x < int(rect.right()); ++x) {
                count += grab.pixelColor(x, y) == QColor(Qt::white);
            }
        }
        return count;
    }

    Services services;
};

// Items are numbered from the top: 0 is Play, 1 Options, 2 Quit. Each case gets a run of its own
// and so starts with nothing highlighted; its last key makes the choice that ends the run.
TEST_F(WindowTest, KeysDecideTheOutcome) {
    struct Case {
        const char* name;
        std::vector<Qt::Key> keys;
        bool play;
    };
    const Case cases[] = {
        {"Return with nothing highlighted plays", {Qt::Key_Return}, true},
        {"Enter with nothing highlighted plays", {Qt::Key_Enter}, true},
        {"Escape quits", {Qt::Key_Escape}, false},
        {"Up highlights Quit", {Qt::Key_Up, Qt::Key_Return}, false},
        {"Down highlights Play", {Qt::Key_Down, Qt::Key_Return}, true},
        {"Down from Quit wraps to Play", {Qt::Key_Up, Qt::Key_Down, Qt::Key_Return}, true},
        {"Up from Play wraps to Quit", {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool play = RunWith([&c](Window& window) {
            for (const Qt::Key key : c.keys) {
                QTest::keyClick(&window, key);
            }
        });
        EXPECT_EQ(play, c.play);
    }
}

TEST_F(WindowTest, HighlightWalksTheItems) {
    std::vector<int> seen;
    RunWith([&seen](Window& window) {
        // Four times down passes the end once, 0, 1, 2 and back to 0; three times up then wraps
        // the other way, 2, 1, 0.
        for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down,
                                  Qt::Key_Up, Qt::Key_Up, Qt::Key_Up}) {
            QTest::keyClick(&window, key);
            seen.push_back(window.highlighted);
        }
        // Any other key goes to the base class and changes nothing.
        QTest::keyClick(&window, Qt::Key_A);
        seen.push_back(window.highlighted);
        window.close();
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0, 2, 1, 0, 0}));
}

TEST_F(WindowTest, OptionsOpensTheSetupDialogAndTheLauncherStays) {
    // A default QSize is invalid (-1 by -1), so the size check below also fails if the dialog
    // never opened.
    QSize setup_size;
    bool still_open = false;
    RunWith([&](Window& window) {
        // Has to be queued before Return is sent: that key press does not come back until the
        // dialog closes, and this timer, running in the dialog's loop, is what closes it.
        QTimer::singleShot(50, &window, [&] {
            if (auto* setup = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                setup_size = setup->size();
                setup->reject();
            }
        });
        QTest::keyClick(&window, Qt::Key_Down);
        QTest::keyClick(&window, Qt::Key_Down);
        QTest::keyClick(&window, Qt::Key_Return); // Options, modal until rejected
        // Reached only after the dialog was rejected, so it tells whether the window survived it.
        still_open = window.isVisible();
        window.close();
    });
    EXPECT_EQ(setup_size, QSize(602, 461));
    EXPECT_TRUE(still_open);
}

TEST_F(WindowTest, ClosingTheWindowQuits) {
    EXPECT_FALSE(RunWith([](Window& window) { window.close(); }));
}

TEST_F(WindowTest, FixedFramelessWindowWithRightAlignedItems) {
    RunWith([](Window& window) {
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Quillon"));
        EXPECT_EQ(window.size(), QSize(790, 445));
        // Equal minimum and maximum sizes are what make the window impossible to resize.
        EXPECT_EQ(window.minimumSize(), window.maximumSize());
        EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(window.hasMouseTracking());
        const int tops[] = {65, 88, 124};
        for (int i = 0; i < 3; ++i) {
            const QRectF rect = window.item_rects[static_cast<std::size_t>(i)];
            // The items share their right edge and differ in width, so the left edge has to be
            // read from each rectangle.
            EXPECT_DOUBLE_EQ(rect.right(), 751.0);
            EXPECT_EQ(rect.top(), tops[i]);
            EXPECT_GT(rect.width(), 10);
            // The hit margins: 4 px left and right, 1 px above and below.
            EXPECT_EQ(window.ItemAt(QPointF(rect.left() - 3.9, rect.center().y())), i);
            // With the edge at 751, x 754.9 still hits the item and 755.1 below no longer does.
            EXPECT_EQ(window.ItemAt(QPointF(rect.right() + 3.9, rect.center().y())), i);
            EXPECT_EQ(window.ItemAt(QPointF(rect.center().x(), rect.top() - 0.9)), i);
            EXPECT_EQ(window.ItemAt(QPointF(rect.left() - 4.1, rect.center().y())), -1);
            EXPECT_EQ(window.ItemAt(QPointF(rect.right() + 4.1, rect.center().y())), -1);
        }
        // -1 stands for no item, here as in `highlighted` and `pressed`.
        EXPECT_EQ(window.ItemAt(QPointF(100, 100)), -1);
        window.close();
    });
}

TEST_F(WindowTest, PressReleaseAndMoveRules) {
    const bool play = RunWith([](Window& window) {
        const QPoint play = window.item_rects[0].center().toPoint();
        const QPoint quit = window.item_rects[2].center().toPoint();
        // Pressed on one item, released on another: nothing, and the press is forgotten.
        QTest::mousePress(&window, Qt::LeftButton, {}, play);
        EXPECT_EQ(window.pressed, 0);
        // A press on an item must not start a window move as well, or the click would be lost to
        // dragging.
        EXPECT_EQ(window.system_moves, 0);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, quit);
        EXPECT_EQ(window.pressed, -1);
        EXPECT_TRUE(window.isVisible());
        // Outside the items a press moves the window instead.
        QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(100, 100));
        EXPECT_EQ(window.system_moves, 1);
        // The press began outside the items, so letting go over Play chooses nothing.
        QTest::mouseRelease(&window, Qt::LeftButton, {}, play);
        EXPECT_TRUE(window.isVisible());
        // Other buttons are ignored.
        QTest::mousePress(&window, Qt::RightButton, {}, play);
        QTest::mouseRelease(&window, Qt::RightButton, {}, play);
        EXPECT_TRUE(window.isVisible());
        // Moving highlights what is under the pointer, with the hand cursor.
        QTest::mouseMove(&window, quit);
        EXPECT_EQ(window.highlighted, 2);
        EXPECT_EQ(window.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(&window, QPoint(100, 100));
        EXPECT_EQ(window.highlighted, -1);
        EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
        // Press and release on the same item choose it, which ends the run; no close is needed.
        QTest::mouseClick(&window, Qt::LeftButton, {}, play);
    });
    EXPECT_TRUE(play);
}

TEST_F(WindowTest, GrabShowsBorderShadeAndTheHighlightedItemInBlack) {
    RunWith([](Window& window) {
        const QImage plain = window.grab().toImage();
        ASSERT_EQ(plain.size(), QSize(790, 445));
        // Two opposite corners and a point on each side, on the outermost pixels: 789 and 444 are
        // the last column and row of a 790 by 445 grab.
        for (const QPoint at : {QPoint(0, 0), QPoint(789, 444), QPoint(400, 0), QPoint(0, 200),
                                QPoint(789, 200), QPoint(400, 444)}) {
            EXPECT_EQ(plain.pixelColor(at), QColor(100, 100, 100)) << at.x() << "," << at.y();
        }
        const QRectF play = window.item_rects[0];
        // A loose lower bound, since the exact number of white pixels depends on how the font is
        // drawn.
        EXPECT_GT(WhiteIn(plain, play), 20);
        // White text ends at x 751: nothing white right of it on the item rows.
        EXPECT_EQ(WhiteIn(plain, QRectF(753, play.top(), 30, play.height())), 0);
        QTest::keyClick(&window, Qt::Key_Down);
        const QImage lit = window.grab().toImage();
        EXPECT_EQ(WhiteIn(lit, play), 0);
        // Down highlighted only item 0, so the next one must still be drawn in white.
        EXPECT_GT(WhiteIn(lit, window.item_rects[1]), 20);
        window.close();
    });
}

TEST_F(WindowTest, BackgroundAtRatioTwo) {
    int argc = 1;
    char name[] = "Quillon";
    char* argv[] = {name, nullptr};
    // Pixmaps need a living application, and no launcher run provides one here. It keeps
    // references to argc and argv, so those are declared first and outlive it; the pixmaps come
    // after it and go before it.
    QApplication application(argc, argv);
    Art art;
    LoadArt(art);
    const QPixmap one = ComposeBackground(art, 1);
    const QPixmap two = ComposeBackground(art, 2);
    // Twice the window's 790 by 445, in device pixels.
    EXPECT_EQ(two.size(), QSize(1580, 890));
    EXPECT_EQ(two.devicePixelRatio(), 2);
    const QImage image = two.toImage();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(100, 100, 100));
    // The border is one window pixel wide, thus two device pixels at ratio 2: (1, 1) still belongs
    // to it, (2, 2) does not.
    EXPECT_EQ(image.pixelColor(1, 1), QColor(100, 100, 100));
    EXPECT_EQ(image.pixelColor(1579, 889), QColor(100, 100, 100));
    EXPECT_NE(image.pixelColor(2, 2), QColor(100, 100, 100));
    // The shade darkens the right side against the same place of the splash at ratio 1: both
    // show the same picture, so a point on the left matches closely.
    const QColor left1 = one.toImage().pixelColor(200, 100);
    // Device pixel (400, 200) at ratio 2 is the same place as (200, 100) at ratio 1. The tolerance
    // below allows for the picture being scaled differently.
    const QColor left2 = image.pixelColor(400, 200);
    EXPECT_NEAR(left1.red(), left2.red(), 24);
    // Without art only the black and the border are left.
    const QImage bare = ComposeBackground(Art{}, 2).toImage();
    EXPECT_EQ(bare.pixelColor(400, 400), QColor(Qt::black));
    EXPECT_EQ(bare.pixelColor(0, 0), QColor(100, 100, 100));
}

TEST_F(WindowTest, VersionText) {
    // Without a commit only the name is left; with one, its first eight characters follow.
    EXPECT_EQ(VersionText(""), QStringLiteral("Orvane"));
    EXPECT_EQ(VersionText("0123456789abcdef0123456789abcdef01234567"),
              QStringLiteral("Orvane build 01234567"));
}

TEST_F(WindowTest, UserFolderNotices) {
    struct Case {
        // Lambdas without captures convert to this plain function pointer, so each row carries its
        // own scripted result.
        Common::FS::UserFolderMoveResult (*result)();
        const char* text; // empty: no notice
    };
    const Case cases[] = {
        {[] { return Common::FS::UserFolderMoveResult::None; }, ""},
        {[] { return Common::FS::UserFolderMoveResult::TargetExisted; },
         "A folder was already at\n"},
        {[] { return Common::FS::UserFolderMoveResult::Failed; },
         "The folder could not be moved to\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        services.move_result = c.result;
        std::optional<Notice> notice;
        EXPECT_FALSE(RunTakingNotice(notice));
        if (c.text[0] == '\0') {
            EXPECT_FALSE(notice) << notice->text.toStdString();
        } else {
            ASSERT_TRUE(notice);
            // Only the start is compared, because a folder's path follows the line break.
            EXPECT_TRUE(notice->text.startsWith(QString::fromUtf8(c.text)))
                << notice->text.toStdString();
            EXPECT_EQ(notice->title, QStringLiteral("User Data Folder"));
            EXPECT_TRUE(notice->window_visible);
        }
    }
}

// Files kept by earlier tests in this process would add to the notice, so the list is emptied
// first by taking it.
TEST_F(WindowTest, SettingsThatWereResetAreToldOnceInTheWindow) {
    (void)Core::JsonFile::TakeKeptFiles();
    const ::Test::TempDir folder;
    const std::filesystem::path config = folder / "config.json";
    const std::filesystem::path users = folder / "users.json";
    for (const std::filesystem::path& file : {config, users}) {
        ASSERT_TRUE(::Test::WriteFile(file, "{ broken"));
        // Besides setting the broken file aside, this records it for the launcher's next start,
        // which is where the notice comes from.
        ASSERT_TRUE(Core::JsonFile::KeepInvalid(file, "not valid JSON", false, 0600));
    }
    std::optional<Notice> notice;
    EXPECT_FALSE(RunTakingNotice(notice));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, QStringLiteral("Settings"));
    EXPECT_TRUE(notice->window_visible);
    const auto told = [&](const std::filesystem::path& file) {
        return QString::fromStdString(file.string() +
                                      "\ncould not be read, so its settings were reset. The old "
                                      "file is kept as\n" +
                                      file.string() + ".invalid");
    };
    // Both files share one box, in the order they were kept, with a blank line between their
    // paragraphs.
    EXPECT_EQ(notice->text, told(config) + "\n\n" + told(users)) << notice->text.toStdString();
    // Said once: the next run shows nothing.
    EXPECT_FALSE(RunTakingNotice(notice));
    EXPECT_FALSE(notice) << notice->text.toStdString();
}

TEST_F(WindowTest, EveryRunBringsItsOwnApplicationAndLeavesNumbersC) {
    // A known starting point: on Unix, creating a QApplication takes the locale from the
    // environment, which could bring in a decimal comma for C number functions.
    std::setlocale(LC_ALL, "C");
    // The second round shows that the first left nothing behind that would stop a new application
    // from being made.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        RunWith([](Window& window) {
            EXPECT_NE(QCoreApplication::instance(), nullptr);
            // A null locale only asks for the current setting and changes nothing.
            EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
            window.close();
        });
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    }
}

} // namespace
