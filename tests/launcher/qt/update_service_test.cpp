// The update offer against the release service on 127.0.0.1: the launcher's own lookup and
// install. Only the in-process tests replace the relaunch; the real one runs in a child process,
// whose new copy reports how it was started.

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>

#include "launcher/qt/launcher.h"
#include "launcher/qt/launcher_steps.h"
#include "launcher/qt/window.h"
#include "launcher/release_service.h"
#include "support/child_process.h"

namespace UpdateServiceFile {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace Orvane::Launcher;
using LauncherTest::Button;
using LauncherTest::RunSteps;

constexpr const char* ProbeVariable = "ORVANE_TEST_LAUNCHER_RELAUNCH_PROBE";
constexpr const char* RelaunchedVariable = "ORVANE_TEST_LAUNCHER_RELAUNCHED";
constexpr const char* LeftVariable = "ORVANE_TEST_LAUNCHER_LEFT_FOLDERS";

// The copy of this program that the launcher started again writes the program file the update
// left and its own command line, removes the folders its first copy could not, and ends.
const bool relaunched_probe_done = [] {
    const char* probe = std::getenv(RelaunchedVariable);
    if (probe == nullptr) {
        return false;
    }
    // The first folder named is the test's own.
    std::vector<fs::path> left;
    for (std::string names = std::getenv(LeftVariable) ? std::getenv(LeftVariable) : "";
         !names.empty();) {
        const std::size_t colon = std::min(names.find(':'), names.size());
        left.emplace_back(names.substr(0, colon));
        names.erase(0, colon + 1);
    }
    if (!left.empty()) {
        ::Test::WriteFile(probe, ::Test::ReadFile(left[0] / "apps" / "Orvane.AppImage") + '\n' +
                                     ::Test::ReadFile("/proc/self/cmdline"));
    }
    std::error_code ec;
    for (const fs::path& folder : left) {
        fs::remove_all(folder, ec);
    }
    std::_Exit(0);
}();

int g_relaunches = 0;
bool CountedRelaunch() {
    ++g_relaunches;
    return false;
}

const std::vector<::Test::ZipItem> NewProgram{{"Orvane.AppImage", "new program"}};

class UpdateServiceTest : public ::Test::ReleaseServiceTest {
protected:
    void SetUp() override {
        ReleaseServiceTest::SetUp();
        g_relaunches = 0;
        services.relaunch = &CountedRelaunch;
    }

    Services services;

    // The latest release, ahead of this build, with its asset at Publish's address.
    void ServeRelease(const std::string& notes, const std::string& name = "Version 2") {
        json latest{{"name", name}, {"body", notes}, {"tag_name", "v2"}};
        latest["assets"] = json::array(
            {{{"name", "Orvane-v2-Linux.zip"},
              {"browser_download_url", server->Base() + "/download/v2/Orvane-Linux.zip"}}});
        server->Serve("/repos/own/rep/releases/latest", latest.dump());
        server->Serve(ComparePath(), json{{"status", "ahead"}}.dump());
    }

    // Clicks Update on the offer, once; true when it did now.
    static bool AcceptOffer(QWidget* modal, bool& accepted) {
        if (accepted || qobject_cast<QDialog*>(modal) == nullptr ||
            qobject_cast<QProgressDialog*>(modal) != nullptr ||
            qobject_cast<QMessageBox*>(modal) != nullptr) {
            return false;
        }
        accepted = true;
        Button(modal, "Update")->click();
        return true;
    }
};

TEST_F(UpdateServiceTest, OfferedOnceWithItsNameAsPlainTextAndNotNowDownloadsNothing) {
    ServeRelease("Notes", "Version 2 <b>");
    int offers = 0;
    int ticks_after = 0;
    QString name;
    RunSteps(services, [&](Window& window, QWidget* modal) {
        if (auto* offer = qobject_cast<QDialog*>(modal)) {
            ++offers;
            EXPECT_EQ(offer->windowTitle(), QStringLiteral("Update Available"));
            EXPECT_EQ(offer->size(), QSize(480, 360));
            for (QLabel* label : offer->findChildren<QLabel*>()) {
                if (label->textFormat() == Qt::PlainText) {
                    name = label->text();
                }
            }
            Button(offer, "Not Now")->click();
            return;
        }
        if (offers > 0 && ++ticks_after == 15) {
            window.close();
        }
    });
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(name, QStringLiteral("Version 2 <b>"));
    EXPECT_EQ(server->Asked(),
              (std::vector<std::string>{"/repos/own/rep/releases/latest", ComparePath()}));
}

TEST_F(UpdateServiceTest, TheServicesReleaseIsOfferedAndAnUnsignedOneShowsTheFailureBox) {
    ServeRelease("# Version 2\n\nNow with **bold** news");
    Publish(Zip(NewProgram), std::nullopt);
    bool accepted = false;
    QString notes;
    QString box_text;
    const bool play = RunSteps(services, [&](Window& window, QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box_text = box->text();
            box->accept();
            QTimer::singleShot(0, &window, [&window] { QTest::keyClick(&window, Qt::Key_Return); });
            return;
        }
        if (!accepted && modal != nullptr && modal->findChild<QTextBrowser*>() != nullptr) {
            notes = modal->findChild<QTextBrowser*>()->toPlainText();
        }
        AcceptOffer(modal, accepted);
    });
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(notes.startsWith(QStringLiteral("Version 2"))) << notes.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("Now with bold news"))) << notes.toStdString();
    EXPECT_EQ(box_text, QStringLiteral("The update could not be installed."));
    EXPECT_TRUE(play);
    EXPECT_EQ(g_relaunches, 0);
    EXPECT_EQ(::Test::ReadFile(program), "old program");
    EXPECT_TRUE(LoggedContains("Orvane: the update's signature could not be fetched: 404"))
        << Logged();
}

TEST_F(UpdateServiceTest, BusyUntilTheSizeArrivesThenAKibBarAndCancelReturnsAtOnce) {
    ServeRelease("Notes");
    // Incompressible, so that the archive spans several KiB.
    std::mt19937 random{59};
    std::string noise(12 * 1024, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random());
    }
    const std::string zip = Zip({{"Orvane.AppImage", noise}});
    ASSERT_GT(zip.size(), 8u * 1024);
    Publish(zip, key->Sign(zip));
    // The storage host holds its answer until the test saw the busy indicator, then sends half
    // the archive and holds the rest until the end of the test.
    ::Test::HeldDownload held{*server, "/storage/blob", zip, true};

    bool accepted = false;
    int stage = 0;
    int max_busy = -1;
    int max_bar = -1;
    int value_bar = -1;
    bool visible_after = false;
    RunSteps(services, [&](Window& window, QWidget* modal) {
        if (AcceptOffer(modal, accepted)) {
            return;
        }
        auto* progress = window.findChild<QProgressDialog*>();
        if (stage == 0 && progress != nullptr) {
            max_busy = progress->maximum();
            held.Allow(1);
            stage = 1;
        } else if (stage == 1 && progress != nullptr && progress->maximum() != 0 &&
                   progress->value() > 0) {
            max_bar = progress->maximum();
            value_bar = progress->value();
            QTest::mouseClick(Button(progress, "Cancel"), Qt::LeftButton);
            stage = 2;
        } else if (stage == 2 && window.findChild<QProgressDialog*>() == nullptr) {
            visible_after = window.isVisible();
            window.close();
            stage = 3;
        }
    });
    // The download is still held by the server when the launcher has gone on.
    held.Allow(2);
    EXPECT_EQ(stage, 3);
    EXPECT_EQ(max_busy, 0);
    EXPECT_EQ(max_bar, static_cast<int>(zip.size() >> 10));
    EXPECT_EQ(value_bar, static_cast<int>((zip.size() / 2) >> 10));
    EXPECT_TRUE(visible_after);
    EXPECT_TRUE(::Test::WaitUntil([&] {
        return LoggedContains("Orvane: the update's download ended: " +
                              httplib::to_string(httplib::Error::Canceled));
    })) << Logged();
    EXPECT_EQ(::Test::ReadFile(program), "old program");
    EXPECT_EQ(g_relaunches, 0);
    // Its handler uses what this test holds.
    server.reset();
}

// The test starts itself again in a child process, with the probe named, where the relaunch
// replaces that process.
TEST_F(UpdateServiceTest, ASuccessfulUpdateStartsTheProgramAgainWithItsArguments) {
    const std::string name =
        "UpdateServiceTest.ASuccessfulUpdateStartsTheProgramAgainWithItsArguments";
    if (const char* probe = std::getenv(ProbeVariable)) {
        ::setenv(RelaunchedVariable, probe, 1);
        ::setenv(
            LeftVariable,
            (tmp.path().string() + ':' + logs.path().string() + ':' + certificates->path().string())
                .c_str(),
            1);
        services.relaunch = {};
        ServeRelease("Notes");
        PublishSigned(NewProgram);
        bool accepted = false;
        EXPECT_FALSE(
            RunSteps(services, [&](Window&, QWidget* modal) { AcceptOffer(modal, accepted); }));
        ADD_FAILURE() << "the relaunch returned\n" << Logged();
        return;
    }
    const fs::path probe = tmp / "relaunched.txt";
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string filter = "--gtest_filter=" + name;
    ::Test::ChildProcess child(self, {filter}, {{ProbeVariable, probe.string()}});
    const int status = child.Wait();
    ASSERT_FALSE(child.Killed());
    EXPECT_EQ(::Test::ExitCodeOf(status), 0) << child.Stdout() << child.Stderr();
    EXPECT_EQ(::Test::ReadFile(probe), "new program\n" + self.string() + '\0' + filter + '\0')
        << child.Stdout() << child.Stderr();
    // Nothing was installed here.
    EXPECT_EQ(::Test::ReadFile(program), "old program");
}

} // namespace

} // namespace UpdateServiceFile
