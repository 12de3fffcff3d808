// Options from the launcher window, a new game folder and Ok: the program starts again. The
// launcher runs in a child process, whose new copy reports how it was started.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <nlohmann/json.hpp>

#include "common/path_util.h"
#include "launcher/qt/launcher.h"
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

constexpr const char* SetupGameVariable = "ORVANE_TEST_SETUP_RELAUNCH_GAME";

class SetupRelaunchTest : public ::Test::LoggedTest {
protected:
    // In the child: the launcher window, Options, a new game folder and Ok, which starts the
    // program again. In the test: that child, started with `args` after the filter; true when
    // this is the child, which never comes back here.
    bool ChooseAFolderAndRelaunch(const std::string& name, const std::vector<std::string>& args,
                                  std::string& relaunched) {
        if (const char* probe = std::getenv(SetupProbeVariable)) {
            const fs::path user_root = std::getenv(SetupRootVariable);
            Common::FS::SetUserPath(Common::FS::PathType::UserDir, user_root);
            ::setenv(SetupRelaunchedVariable, probe, 1);
            if (const char* game = std::getenv(SetupGameVariable)) {
                Orvane::Launcher::SetCommandLineGame(game);
            }
            Orvane::Launcher::Services services;
            services.release_lookup = &NoReleaseFound;
            bool asked = false;
            LauncherTest::RunSteps(
                services, [&, user_root](Orvane::Launcher::Window& window, QWidget* modal) {
                    if (modal == nullptr && !asked) {
                        asked = true;
                        // Options runs the dialog modally: from a timer of its own, so that this
                        // one, which does not fire again while it runs, goes on driving the dialog.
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
                            line->setText(QString::fromStdString((user_root / "game").string()));
                        }
                    }
                    LauncherTest::Button(setup, "Ok")->click();
                });
            ADD_FAILURE() << "the relaunch returned\n" << Logged();
            return true;
        }
        fs::create_directories(root / "game");
        const fs::path probe = root / "relaunched.txt";
        const fs::path self = fs::read_symlink("/proc/self/exe");
        std::vector<std::string> child_args{"--gtest_filter=" + name};
        child_args.insert(child_args.end(), args.begin(), args.end());
        const bool given_game = std::find(args.begin(), args.end(), "--game") != args.end();
        ::Test::ChildProcess child(
            self, child_args,
            {{SetupProbeVariable, probe.string()},
             {SetupRootVariable, root.path().string()},
             {SetupGameVariable,
              given_game ? std::optional<std::string>{(root / "given").string()} : std::nullopt},
             {"ORVANE_USER_FOLDER", std::nullopt}});
        const int status = child.Wait();
        EXPECT_FALSE(child.Killed());
        EXPECT_EQ(::Test::ExitCodeOf(status), 0) << child.Stdout() << child.Stderr();
        relaunched = ::Test::ReadFile(probe);
        // The folder was stored before the program started again.
        const nlohmann::json config =
            nlohmann::json::parse(::Test::ReadFile(root / "config.json"), nullptr, false);
        EXPECT_TRUE(config.is_object());
        if (config.is_object()) {
            EXPECT_EQ(config["General"]["game_directory"], (root / "game").string());
        }
        return false;
    }

    static std::string CommandLine(const std::vector<std::string>& args) {
        std::string line = fs::read_symlink("/proc/self/exe").string() + '\0';
        for (const std::string& arg : args) {
            line += arg + '\0';
        }
        return line;
    }

    ::Test::TempDir root;
};

TEST_F(SetupRelaunchTest, OptionsWithANewGameFolderStartsTheProgramAgain) {
    const std::string name = "SetupRelaunchTest.OptionsWithANewGameFolderStartsTheProgramAgain";
    std::string relaunched;
    if (ChooseAFolderAndRelaunch(name, {}, relaunched)) {
        return;
    }
    EXPECT_EQ(relaunched, CommandLine({"--gtest_filter=" + name}));
}

// The command line's game would run again over the folder just chosen: the new copy goes
// without it, the rest of the line as it was.
TEST_F(SetupRelaunchTest, ANewGameFolderStartsTheProgramAgainWithoutTheCommandLinesGame) {
    const std::string name =
        "SetupRelaunchTest.ANewGameFolderStartsTheProgramAgainWithoutTheCommandLinesGame";
    const std::string given = (root / "given").string();
    std::string relaunched;
    if (ChooseAFolderAndRelaunch(
            name, {"--game", given, "--show-fps", "--game=" + given, "--", "--game", "x"},
            relaunched)) {
        return;
    }
    EXPECT_EQ(relaunched,
              CommandLine({"--gtest_filter=" + name, "--show-fps", "--", "--game", "x"}));
}

} // namespace
