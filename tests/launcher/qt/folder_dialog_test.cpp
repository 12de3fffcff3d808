/*
 * Drives the modal dialog that asks for a game folder, and the folder chooser behind its link, and
 * checks which path comes back. The call blocks until the dialog closes, so Ask first stores the
 * test's two callbacks, and a timer started through the `application_up` service runs them from
 * inside the call. Each runs at most once per Ask, and between them they have to close what is
 * open, or the call would not return. The last test also runs the main window in the same process.
 */
#include <clocale>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "launcher/qt/launcher.h"
#include "launcher/qt/window.h"
#include "support/logged_test.h"

namespace {

namespace fs = std::filesystem;
using namespace Orvane::Launcher;

class FolderDialogTest : public ::Test::LoggedTest {
protected:
    // Runs the dialog; `answer` acts on it once it shows, `choose` on the folder chooser.
    std::optional<fs::path> Ask(const std::string& message, std::function<void(QDialog&)> answer,
                                std::function<void(QFileDialog&)> choose = {}) {
        // The application only exists inside the call: the first answer is scheduled from a
        // zero-delay timer armed through the dialog's own start.
        pending_answer = std::move(answer);
        // Assigned even when empty, which clears a callback left by an earlier Ask whose chooser
        // did not open.
        pending_choose = std::move(choose);
        return AskGameFolderDialog(message, DialogServices());
    }

    Services DialogServices() {
        // Polls for the modal dialog of the moment until the dialog and the chooser are done.
        struct Poller {
            // Each timer fires once and arms the next, 10 ms later, for as long as an application
            // exists. That way one chain serves both the dialog and a chooser that opens later.
            static void Arm(FolderDialogTest* test) {
                QTimer::singleShot(10, [test] {
                    QWidget* modal = QApplication::activeModalWidget();
                    // A QFileDialog is also a QDialog, so it has to be tested first; in the other
                    // order the chooser would be taken for the message dialog.
                    if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
                        if (test->pending_choose) {
                            auto choose = std::exchange(test->pending_choose, {});
                            choose(*chooser);
                        }
                    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                        if (test->pending_answer) {
                            // Copied while the dialog is up, because its labels are gone by the
                            // time Ask returns.
                            test->seen_message =
                                dialog->findChild<QLabel*>("message")->text().toStdString();
                            test->plain = dialog->findChild<QLabel*>("message")->textFormat() ==
                                          Qt::PlainText;
                            // Taken out of the member before it is called, so a later tick finds
                            // it empty and cannot answer twice.
                            auto answer = std::exchange(test->pending_answer, {});
                            answer(*dialog);
                        }
                    }
                    if (QCoreApplication::instance() != nullptr) {
                        Arm(test);
                    }
                });
            }
        };
        Services services;
        // The timer needs an application, and this callback is the first moment the test knows
        // there is one.
        services.application_up = [this] { Poller::Arm(this); };
        return services;
    }

    std::function<void(QDialog&)> pending_answer;
    std::function<void(QFileDialog&)> pending_choose;
    // What the last dialog showed, kept for the checks after it has closed.
    std::string seen_message;
    bool plain = false;
};

// Emits the label's signal directly, so no test has to know where in the text the link is drawn.
void ClickLink(QDialog& dialog) {
    emit dialog.findChild<QLabel*>("link")->linkActivated("#");
}

TEST_F(FolderDialogTest, OkEscapeOrCloseGiveNothing) {
    const std::function<void(QDialog&)> answers[] = {
        [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); },
        [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](QDialog& d) { d.close(); },
    };
    for (const auto& answer : answers) {
        bool chooser = false;
        EXPECT_EQ(Ask("No game here", answer,
                      [&chooser](QFileDialog& f) {
                          // A chooser opened by mistake is noted and closed at once, so the test
                          // fails instead of hanging.
                          chooser = true;
                          f.reject();
                      }),
                  std::nullopt);
        EXPECT_FALSE(chooser);
        EXPECT_EQ(seen_message, "No game here");
    }
}

TEST_F(FolderDialogTest, TheMessageIsPlainText) {
    const std::string message = "<b>not bold</b> & <a href='x'>no link</a>";
    Ask(message, [](QDialog& d) { d.accept(); });
    EXPECT_EQ(seen_message, message);
    // The label returns the raw string in either format, so it is the format that tells whether
    // the tags are shown or interpreted.
    EXPECT_TRUE(plain);
}

TEST_F(FolderDialogTest, TheLinkThenACancelledChooserGiveNothing) {
    bool chooser = false;
    EXPECT_EQ(Ask("m", ClickLink,
                  [&chooser](QFileDialog& f) {
                      chooser = true;
                      EXPECT_TRUE(f.testOption(QFileDialog::ShowDirsOnly));
                      f.reject();
                  }),
              std::nullopt);
    EXPECT_TRUE(chooser);
}

TEST_F(FolderDialogTest, AChosenNonAsciiFolderComesBackIntact) {
    ::Test::TempDir root;
    // The check mark has no place in Latin-1, so a conversion through an 8-bit western encoding
    // would damage the name.
    const fs::path folder = root / "Spiele für Ännchen ✓";
    fs::create_directories(folder);
    const QString name = QString::fromStdString(folder.string());
    const QString parent = QString::fromStdString(root.path().string());
    const auto chosen = Ask("m", ClickLink, [&name, &parent](QFileDialog& f) {
        // Typed into the chooser's name field, as a user would, so that the folder list
        // loading in the background cannot change the choice.
        f.setDirectory(parent);
        auto* edit = f.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        // The chooser's accept is protected, so it is invoked by name through the meta-object.
        QMetaObject::invokeMethod(&f, "accept");
    });
    ASSERT_TRUE(chosen);
    // Both sides are made canonical, since the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(fs::weakly_canonical(*chosen), fs::weakly_canonical(folder));
}

TEST_F(FolderDialogTest, BothWindowsOfOneProcessBringTheirOwnApplication) {
    // On Unix, creating a QApplication sets the process locale from the environment, which can
    // change the decimal separator. Starting from C shows that each window puts the number format
    // back.
    std::setlocale(LC_ALL, "C");
    Ask("m", [](QDialog& d) { d.accept(); });
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    Services services;
    services.shown = [](Window& window) {
        // The window is closed from the event loop, not inside the callback. As the timer's
        // context it also cancels the shot if it is destroyed first.
        QTimer::singleShot(0, &window, [&window] { window.close(); });
    };
    EXPECT_FALSE(Orvane::Launcher::Run(services));
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

} // namespace
