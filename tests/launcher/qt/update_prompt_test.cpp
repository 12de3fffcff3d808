/*
 * Checks when the launcher offers an update and what follows each outcome, without a network or a
 * real install. The fixture puts three scripted functions into Services: a lookup whose result is
 * ready at once, an install that waits on g_install, and a relaunch that only counts. The tests
 * drive the dialogs from the event loop and settle g_install themselves when an install is to end.
 * The scripted functions share their state through globals, which SetUp resets before each test.
 */
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>

#include "launcher/qt/launcher.h"
#include "launcher/qt/launcher_steps.h"
#include "launcher/qt/window.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane::Launcher;
using LauncherTest::Button;
using LauncherTest::RunSteps;
using Updater::Release;

// What the seams hand out and saw.
bool g_lookup_throws = false;
// A promise gives out its future once and takes one result, so each launcher run that installs
// needs a fresh one.
std::promise<bool> g_install;
int g_relaunches = 0;

std::future<std::optional<Release>> FoundRelease() {
    std::promise<std::optional<Release>> found;
    // The failure travels inside the future: this function returns normally, and the exception
    // comes out where the result is read.
    if (g_lookup_throws) {
        found.set_exception(std::make_exception_ptr(std::runtime_error("lookup broke")));
    } else {
        found.set_value(Release{"Orvane 2.0 <b>", "# Notes\n\nSome **bold** news", "https://x/y"});
    }
    return found.get_future();
}

std::future<bool> ScriptedInstall(Release, std::shared_ptr<Updater::Download>) {
    return g_install.get_future();
}

bool CountedRelaunch() {
    ++g_relaunches;
    // A relaunch that works replaces the process, so coming back with false stands for a program
    // that could not be started.
    return false;
}

class UpdatePromptTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        ::Test::LoggedTest::SetUp();
        g_lookup_throws = false;
        g_install = {};
        g_relaunches = 0;
        services.release_lookup = &FoundRelease;
        services.install = &ScriptedInstall;
        services.relaunch = &CountedRelaunch;
    }

    Services services;
};

TEST_F(UpdatePromptTest, NotOfferedWhileAModalDialogIsOpen) {
    bool offered_over_other = false;
    bool offered = false;
    services.shown = [&](Window& window) {
        QTimer::singleShot(0, &window, [&, w = &window] {
            QDialog other(w);
            QTimer::singleShot(400, &other, [&other] { other.reject(); });
            // A child of the other dialog, so it dies with it and never ticks with a dangling
            // reference to `other`.
            auto* watch = new QTimer(&other);
            QObject::connect(watch, &QTimer::timeout, &other, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                offered_over_other |= modal != nullptr && modal != &other;
            });
            watch->start(20);
            // Armed before the other dialog's loop returns: once that dialog is hidden, the
            // offer may open while its loop is still winding down.
            auto* after = new QTimer(w);
            // This timer belongs to the window and outlives the dialog on the stack; the pointer
            // turns null when the dialog is destroyed, so any later modal dialog counts as the
            // offer.
            const QPointer<QDialog> first{&other};
            QObject::connect(after, &QTimer::timeout, w, [&offered, &offered_over_other, w, first] {
                auto* offer = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (offer == nullptr || offer == first) {
                    return;
                }
                offered_over_other |= first != nullptr && first->isVisible();
                offered = true;
                offer->reject();
                w->close();
            });
            after->start(20);
            other.exec();
        });
    };
    EXPECT_FALSE(Orvane::Launcher::Run(services));
    EXPECT_FALSE(offered_over_other);
    EXPECT_TRUE(offered);
}

TEST_F(UpdatePromptTest, AFailedOrThrowingInstallShowsTheBoxAndTheLauncherGoesOn) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "exception" : "false");
        g_install = {};
        bool accepted = false;
        QString box_text;
        const bool play = RunSteps(services, [&](Window& window, QWidget* modal) {
            // A message box is a QDialog too, so it has to be recognised before the check for the
            // offer below.
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box_text = box->text();
                box->accept();
                // Return with nothing highlighted plays. It is queued so that the key reaches the
                // window after this step, with the box already hidden.
                QTimer::singleShot(0, &window,
                                   [&window] { QTest::keyClick(&window, Qt::Key_Return); });
                return;
            }
            if (!accepted && qobject_cast<QDialog*>(modal)) {
                accepted = true;
                Button(modal, "Update")->click();
                // Settled later from the event loop, so the launcher first gets to wait on an
                // unfinished install.
                QTimer::singleShot(50, [throws] {
                    if (throws) {
                        g_install.set_exception(
                            std::make_exception_ptr(std::runtime_error("install broke")));
                    } else {
                        g_install.set_value(false);
                    }
                });
            }
        });
        EXPECT_EQ(box_text, QStringLiteral("The update could not be installed."));
        // Play still starts the old program.
        EXPECT_TRUE(play);
        EXPECT_EQ(g_relaunches, 0);
    }
    // One entry over both rounds: the install that merely gives false does not log this line.
    EXPECT_EQ(LoggedCount("The update install failed: install broke"), 1u);
}

TEST_F(UpdatePromptTest, ASuccessfulInstallClosesTheLauncherForTheRelaunch) {
    bool accepted = false;
    const bool play = RunSteps(services, [&](Window&, QWidget* modal) {
        if (!accepted && qobject_cast<QDialog*>(modal)) {
            accepted = true;
            Button(modal, "Update")->click();
            QTimer::singleShot(50, [] { g_install.set_value(true); });
        }
    });
    EXPECT_FALSE(play);
    EXPECT_EQ(g_relaunches, 1);
    // CountedRelaunch gave false, so the launcher reports the failed start, yet it still ends
    // without playing.
    EXPECT_EQ(LoggedCount("The program could not be started again"), 1u);
}

TEST_F(UpdatePromptTest, ALookupThatThrowsOffersNothing) {
    g_lookup_throws = true;
    int ticks = 0;
    bool offered = false;
    RunSteps(services, [&](Window& window, QWidget* modal) {
        offered |= modal != nullptr;
        // Nothing else ends this run; the fifteen steps leave time for an offer to show up
        // wrongly.
        if (++ticks == 15) {
            window.close();
        }
    });
    EXPECT_FALSE(offered);
    EXPECT_EQ(LoggedCount("The release lookup failed: lookup broke"), 1u);
}

} // namespace
