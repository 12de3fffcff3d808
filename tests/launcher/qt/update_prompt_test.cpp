#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>

#include "launcher/qt/launcher.h"
#include "launcher/qt/window.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane::Launcher;
using Updater::Release;

// What the seams hand out and saw.
int g_lookups = 0;
bool g_lookup_throws = false;
std::promise<bool> g_install;
std::shared_ptr<Updater::Download> g_download;
Release g_installed;
int g_relaunches = 0;

std::future<std::optional<Release>> FoundRelease() {
    ++g_lookups;
    std::promise<std::optional<Release>> found;
    if (g_lookup_throws) {
        found.set_exception(std::make_exception_ptr(std::runtime_error("lookup broke")));
    } else {
        found.set_value(Release{"Orvane 2.0 <b>", "# Notes\n\nSome **bold** news", "https://x/y"});
    }
    return found.get_future();
}

std::future<bool> ScriptedInstall(Release release, std::shared_ptr<Updater::Download> download) {
    g_installed = std::move(release);
    g_download = std::move(download);
    return g_install.get_future();
}

bool CountedRelaunch() {
    ++g_relaunches;
    return false;
}

class UpdatePromptTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        ::Test::LoggedTest::SetUp();
        g_lookups = 0;
        g_lookup_throws = false;
        g_install = {};
        g_download.reset();
        g_relaunches = 0;
        SetReleaseLookup(&FoundRelease);
        SetInstall(&ScriptedInstall);
        SetRelaunch(&CountedRelaunch);
    }
    void TearDown() override {
        SetShownHook(nullptr);
        SetReleaseLookup(nullptr);
        SetInstall(nullptr);
        SetRelaunch(nullptr);
        ::Test::LoggedTest::TearDown();
    }

    // Runs the launcher with `step` called every 20 ms with the window and the modal widget of
    // the moment (null for none), until it closes the window.
    bool RunSteps(std::function<void(Window&, QWidget*)> step) {
        SetShownHook([step](Window& window) {
            auto* timer = new QTimer(&window);
            QObject::connect(timer, &QTimer::timeout, &window,
                             [&window, step] { step(window, QApplication::activeModalWidget()); });
            timer->start(20);
        });
        return Orvane::Launcher::Run();
    }

    static QPushButton* Button(QWidget* dialog, const char* text) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QString::fromUtf8(text)) {
                return button;
            }
        }
        return nullptr;
    }
};

TEST_F(UpdatePromptTest, OfferedOnceWithItsNotesAndNotNowForgetsIt) {
    int offers = 0;
    int ticks_after = 0;
    QString name;
    QString notes;
    RunSteps([&](Window& window, QWidget* modal) {
        if (auto* offer = qobject_cast<QDialog*>(modal)) {
            ++offers;
            EXPECT_EQ(offer->windowTitle(), QStringLiteral("Update Available"));
            EXPECT_EQ(offer->size(), QSize(480, 360));
            for (QLabel* label : offer->findChildren<QLabel*>()) {
                if (label->textFormat() == Qt::PlainText) {
                    name = label->text();
                }
            }
            notes = offer->findChild<QTextBrowser*>()->toPlainText();
            Button(offer, "Not Now")->click();
            return;
        }
        if (offers > 0 && ++ticks_after == 15) {
            window.close();
        }
    });
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(g_lookups, 1);
    EXPECT_EQ(name, QStringLiteral("Orvane 2.0 <b>"));
    // Markdown: the heading and the bold text without their marks.
    EXPECT_TRUE(notes.startsWith(QStringLiteral("Notes"))) << notes.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("Some bold news"))) << notes.toStdString();
    EXPECT_EQ(g_download, nullptr);
}

TEST_F(UpdatePromptTest, NotOfferedWhileAModalDialogIsOpen) {
    bool offered_over_other = false;
    bool offered = false;
    SetShownHook([&](Window& window) {
        QTimer::singleShot(0, &window, [&, w = &window] {
            QDialog other(w);
            QTimer::singleShot(400, &other, [&other] { other.reject(); });
            auto* watch = new QTimer(&other);
            QObject::connect(watch, &QTimer::timeout, &other, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                offered_over_other |= modal != nullptr && modal != &other;
            });
            watch->start(20);
            other.exec();
            auto* after = new QTimer(w);
            QObject::connect(after, &QTimer::timeout, w, [&offered, w] {
                if (auto* offer = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    offered = true;
                    offer->reject();
                    w->close();
                }
            });
            after->start(20);
        });
    });
    EXPECT_FALSE(Orvane::Launcher::Run());
    EXPECT_FALSE(offered_over_other);
    EXPECT_TRUE(offered);
}

TEST_F(UpdatePromptTest, BusyThenKibBarThenCancelReturnsAtOnce) {
    int stage = 0;
    int max_busy = -1;
    int max_bar = -1;
    int value_bar = -1;
    bool visible_after = false;
    RunSteps([&](Window& window, QWidget* modal) {
        if (stage == 0 && qobject_cast<QDialog*>(modal) && !qobject_cast<QProgressDialog*>(modal)) {
            Button(modal, "Update")->click();
            stage = 1;
            return;
        }
        auto* progress = window.findChild<QProgressDialog*>();
        if (stage == 1 && progress != nullptr && g_download) {
            max_busy = progress->maximum();
            g_download->total = 10 * 1024 + 5;
            g_download->received = 2 * 1024 + 1000;
            stage = 2;
        } else if (stage == 2 && progress != nullptr && progress->maximum() != 0) {
            max_bar = progress->maximum();
            value_bar = progress->value();
            QTest::mouseClick(Button(progress, "Cancel"), Qt::LeftButton);
            stage = 3;
        } else if (stage == 3 && window.findChild<QProgressDialog*>() == nullptr) {
            visible_after = window.isVisible();
            window.close();
            stage = 4;
        }
    });
    EXPECT_EQ(stage, 4);
    EXPECT_EQ(max_busy, 0);
    EXPECT_EQ(max_bar, 10);
    EXPECT_EQ(value_bar, 2);
    EXPECT_TRUE(visible_after);
    ASSERT_NE(g_download, nullptr);
    EXPECT_TRUE(g_download->cancel.load());
    EXPECT_EQ(g_installed.url, "https://x/y");
    EXPECT_EQ(g_relaunches, 0);
}

TEST_F(UpdatePromptTest, AFailedOrThrowingInstallShowsTheBoxAndTheLauncherGoesOn) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "exception" : "false");
        g_install = {};
        bool accepted = false;
        QString box_text;
        const bool play = RunSteps([&](Window& window, QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                box_text = box->text();
                box->accept();
                QTimer::singleShot(0, &window,
                                   [&window] { QTest::keyClick(&window, Qt::Key_Return); });
                return;
            }
            if (!accepted && qobject_cast<QDialog*>(modal)) {
                accepted = true;
                Button(modal, "Update")->click();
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
    EXPECT_EQ(LoggedCount("The update install failed: install broke"), 1u);
}

TEST_F(UpdatePromptTest, ASuccessfulInstallClosesTheLauncherForTheRelaunch) {
    bool accepted = false;
    const bool play = RunSteps([&](Window&, QWidget* modal) {
        if (!accepted && qobject_cast<QDialog*>(modal)) {
            accepted = true;
            Button(modal, "Update")->click();
            QTimer::singleShot(50, [] { g_install.set_value(true); });
        }
    });
    EXPECT_FALSE(play);
    EXPECT_EQ(g_relaunches, 1);
    EXPECT_EQ(LoggedCount("The program could not be started again"), 1u);
}

TEST_F(UpdatePromptTest, ALookupThatThrowsOffersNothing) {
    g_lookup_throws = true;
    int ticks = 0;
    bool offered = false;
    RunSteps([&](Window& window, QWidget* modal) {
        offered |= modal != nullptr;
        if (++ticks == 15) {
            window.close();
        }
    });
    EXPECT_FALSE(offered);
    EXPECT_EQ(LoggedCount("The release lookup failed: lookup broke"), 1u);
}

} // namespace
