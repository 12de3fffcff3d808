// Options from the launcher window, a new game folder and Ok: the program starts again. The
// launcher runs in a child process, whose new copy reports how it was started.

#include <cstdlib>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <nlohmann/json.hpp>

#include "common/path_util.h"
#include "launcher/qt/launcher_steps.h"
#include "support/child_process.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* SetupProbeVariable = "ORVANE_TEST_SETUP_RELAUNCH_PROBE";
constexpr const char* SetupRootVariable = "ORVANE_TEST_SETUP_RELAUNCH_ROOT";
constexpr const char* SetupRelaunchedVariable = "ORVANE_TEST_SETUP_RELAUNCHED";

// The copy the launcher started again writes its command line and ends.
const bool setup_relaunch_probe_done = [] {
    const char* probe = std::getenv(SetupRelaunchedVariable);
    if (probe == nullptr) {
        return false;
    }
    ::Test::WriteFile(probe, ::Test::ReadFile("/proc/self/cmdline"));
    std::_Exit(0);
}();

std::future<std::optional<Orvane::Launcher::Updater::Release>> NoReleaseFound() {
    std::promise<std::optional<Orvane::Launcher::Updater::Release>> none;
    none.set_value(std::nullopt);
    return none.get_future();
}

using SetupRelaunchTest = ::Test::LoggedTest;

TEST_F(SetupRelaunchTest, OptionsWithANewGameFolderStartsTheProgramAgain) {
    const std::string name = "SetupRelaunchTest.OptionsWithANewGameFolderStartsTheProgramAgain";
    if (const char* probe = std::getenv(SetupProbeVariable)) {
        const fs::path root = std::getenv(SetupRootVariable);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, root);
        ::setenv(SetupRelaunchedVariable, probe, 1);
        Orvane::Launcher::SetReleaseLookup(&NoReleaseFound);
        bool asked = false;
        LauncherTest::RunSteps([&](Orvane::Launcher::Window& window, QWidget* modal) {
            if (modal == nullptr && !asked) {
                asked = true;
                // Options runs the dialog modally: from a timer of its own, so that this one,
                // which does not fire again while it runs, goes on driving the dialog.
                QTimer::singleShot(0, &window, [&window] {
                    QTest::keyClick(&window, Qt::Key_Down);
                    QTest::keyClick(&window, Qt::Key_Down);
                    QTest::keyClick(&window, Qt::Key_Return);
                });
                return;
            }
            auto* setup = qobject_cast<QDialog*>(modal);
            if (setup == nullptr || setup->windowTitle() != "Quillon - Setup") {
                return;
            }
            for (QLineEdit* line : setup->findChildren<QLineEdit*>()) {
                if (line->isReadOnly()) {
                    line->setText(QString::fromStdString((root / "game").string()));
                }
            }
            LauncherTest::Button(setup, "Ok")->click();
        });
        ADD_FAILURE() << "the relaunch returned\n" << Logged();
        return;
    }
    ::Test::TempDir root;
    fs::create_directories(root / "game");
    const fs::path probe = root / "relaunched.txt";
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string filter = "--gtest_filter=" + name;
    ::Test::ChildProcess child(self, {filter},
                               {{SetupProbeVariable, probe.string()},
                                {SetupRootVariable, root.path().string()},
                                {"ORVANE_USER_FOLDER", std::nullopt}});
    const int status = child.Wait();
    ASSERT_FALSE(child.Killed());
    EXPECT_EQ(::Test::ExitCodeOf(status), 0) << child.Stdout() << child.Stderr();
    EXPECT_EQ(::Test::ReadFile(probe), self.string() + '\0' + filter + '\0')
        << child.Stdout() << child.Stderr();
    // The folder was stored before the program started again.
    const nlohmann::json config =
        nlohmann::json::parse(::Test::ReadFile(root / "config.json"), nullptr, false);
    ASSERT_TRUE(config.is_object());
    EXPECT_EQ(config["General"]["game_directory"], (root / "game").string());
}

} // namespace
