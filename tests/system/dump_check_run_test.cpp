// The dump check and the start as a player meets them: a copy of the synthetic release with a
// damaged archive or parameter file, without its update, or with an executable that is not the
// 1.11 one, a game folder that holds no dump or is not there, and the program copied without its
// launcher library each show their message box on the screen, whole (before any launcher), and
// the program ends with status 1 once the box is answered, having written nothing into the dump
// and shown no game. An update named "-UPDATE" is the game's update as "-patch" is.

#include <csignal>
#include <functional>
#include <thread>

#include "system/system_test.h"

namespace SystemRun {
namespace {

class DumpCheckRun : public SystemTest {};

// The program and its arguments.
struct Start {
    std::vector<std::string> args;
    fs::path program = ORVANE_PROGRAM;
};

struct BadDump {
    const char* name;
    // Spoils the copy of the release, or readies the start otherwise, in `temp`.
    std::function<Start(const fs::path& release, const fs::path& temp)> prepare;
    std::function<std::string(const fs::path& release, const fs::path& temp)> message;
};

Start Checked(const fs::path& game) {
    return {{"--game", game.string(), "-nolauncher"}};
}

std::function<std::string(const fs::path&, const fs::path&)> Text(std::string text) {
    return [text](const fs::path&, const fs::path&) { return text; };
}

TEST_F(DumpCheckRun, ABadDumpIsToldAndNothingStarts) {
    const std::string base = TheRelease().description["base"];
    const std::string update = TheRelease().description["update"];
    const std::string no_dump = "Orvane: No CUSAXXXXX and/or CUSAXXXXX-patch folder found in\n";
    const std::vector<BadDump> cases{
        {"damaged_archive",
         [&](const fs::path& release, const fs::path&) {
             // A copy that stopped short: its table of contents is whole, its size is not.
             const fs::path archive = release / base / "Quillarc_Chunk1.psarc";
             fs::resize_file(archive, fs::file_size(archive) - 1000);
             return Checked(release);
         },
         Text("Orvane: Bad dump: these game files differ from a good dump of Quillon with its "
              "1.11 update. Please dump the game and the update again.\n\n"
              "Quillarc_Chunk1.psarc")},
        {"without_update",
         [&](const fs::path& release, const fs::path&) {
             fs::remove_all(release / update);
             return Checked(release);
         },
         Text("Orvane: No CUSA00001-patch folder found. CUSA00001 holds version 01.00 of the "
              "game")},
        {"older_executable",
         [&](const fs::path& release, const fs::path&) {
             // The base game's own executable in the update: not the one the patches fit.
             fs::copy_file(release / base / "eboot.bin", release / update / "eboot.bin",
                           fs::copy_options::overwrite_existing);
             return Checked(release);
         },
         Text("Orvane: Your game files are corrupted: eboot.bin in CUSA00001-patch is not the "
              "Quillon v1.11 eboot.bin that Orvane's patches fit.")},
        {"damaged_parameter_file",
         [&](const fs::path& release, const fs::path&) {
             // Wild table offsets and 2^32-1 entries.
             const fs::path param = release / base / "sce_sys" / "param.sfo";
             std::string bytes = ::Test::ReadFile(param);
             for (std::size_t i = 0x08; i < 0x14; ++i) {
                 bytes[i] = static_cast<char>(0xFF);
             }
             ::Test::WriteFile(param, bytes);
             return Checked(release);
         },
         Text("Orvane: The sce_sys\\param.sfo of CUSA00001 is damaged (PSF: the index of "
              "4294967295 entries does not fit the file), so Orvane cannot use it.")},
        {"no_dump_in_the_folder",
         [](const fs::path&, const fs::path& temp) {
             fs::create_directories(temp / "empty");
             // The launcher would come next: the box comes first.
             return Start{{"--game", (temp / "empty").string()}};
         },
         [&](const fs::path&, const fs::path& temp) {
             return no_dump + (temp / "empty").string() + "\n\nPut Quillon";
         }},
        {"folder_not_there",
         [](const fs::path&, const fs::path& temp) { return Checked(temp / "gone"); },
         [&](const fs::path&, const fs::path& temp) {
             return no_dump + (temp / "gone").string() + " (does not exist)\n\nPut Quillon";
         }},
        {"program_without_its_launcher",
         [](const fs::path& release, const fs::path& temp) {
             fs::create_directories(temp / "alone");
             std::error_code error;
             fs::create_hard_link(ORVANE_PROGRAM, temp / "alone" / "orvane", error);
             if (error) {
                 fs::copy_file(ORVANE_PROGRAM, temp / "alone" / "orvane");
             }
             return Start{{"--game", release.string()}, temp / "alone" / "orvane"};
         },
         [](const fs::path&, const fs::path& temp) {
             return "The launcher cannot be opened: " +
                    (temp / "alone" / "liborvane_launcher.so").string();
         }},
    };
    for (const BadDump& bad : cases) {
        SCOPED_TRACE(bad.name);
        ::Test::TempDir temp;
        const fs::path release = CopyRelease(temp.path());
        const Start start = bad.prepare(release, temp.path());
        const auto before = Snapshot(release);

        Screen screen(1280, 800, TestName() + "." + bad.name);
        ASSERT_TRUE(screen.Up());
        UserFolder user;
        Program check(screen, user, start.args, {}, start.program);
        const auto box = screen.FindWindow(BoxOrLauncher);
        ASSERT_TRUE(box) << check.Stderr() << check.Log();
        // The whole box on the screen, its text drawn; not the launcher, at 790 x 445.
        EXPECT_GE(box->rect.x, 0);
        EXPECT_GE(box->rect.y, 0);
        EXPECT_LE(box->rect.x + box->rect.width, screen.Width());
        EXPECT_LE(box->rect.y + box->rect.height, screen.Height());
        EXPECT_NE(box->rect.width, 790);
        const auto shot = screen.Shot("message_box");
        ASSERT_TRUE(shot);
        EXPECT_GT(shot->BrightShare(box->rect, 180), 0.01) << "an empty box";
        const std::string message = bad.message(release, temp.path());
        EXPECT_NE(check.Log().find(message), std::string::npos) << message << "\n" << check.Log();
        EXPECT_TRUE(check.Running()) << "gone before the box was answered";

        ASSERT_TRUE(screen.Focus(*box));
        ASSERT_TRUE(screen.Key("Return"));
        EXPECT_EQ(check.Wait(30s), 1) << check.Stderr();
        EXPECT_FALSE(check.Killed());
        EXPECT_FALSE(screen.AnyWindow(GameWindow));
        EXPECT_FALSE(screen.AnyWindow(BoxOrLauncher)) << "a launcher or a second box came";
        EXPECT_EQ(check.Log().find("Orvane: renderer started"), std::string::npos);
        EXPECT_EQ(Snapshot(release), before) << "the check wrote into the dump";
    }
}

// The update named "<game>-UPDATE" beside the game passes the check as "<game>-patch" does,
// the game or the update named.
TEST_F(DumpCheckRun, AnUpdateNamedDashUpdateIsTheGamesUpdate) {
    ::Test::TempDir temp;
    const fs::path release = CopyRelease(temp.path());
    const fs::path game = release / std::string{TheRelease().description["base"]};
    const fs::path update = release / (game.filename().string() + "-UPDATE");
    fs::rename(release / std::string{TheRelease().description["update"]}, update);
    const std::string passed = "Orvane: Quillon v1.11 " + TheRelease().TitleId() + " in " +
                               game.string() + ", archives; update in " + update.string();
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    for (const fs::path& given : {game, update}) {
        SCOPED_TRACE(given.string());
        UserFolder user;
        Program start(screen, user, Checked(given).args);
        // Told on the console before the log is opened again for the game.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (start.Stdout().find(passed) == std::string::npos && start.Running() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_NE(start.Stdout().find(passed), std::string::npos) << start.Stdout();
        EXPECT_EQ(start.Log().find("Bad dump"), std::string::npos) << start.Log();
        start.Signal(SIGTERM);
        start.Wait(60s);
    }
}

// On an X server without the core fonts SDL's own box draws with (and without a box program),
// no box can be shown: the program still ends with status 1, and the log says why besides the
// check's text.
TEST_F(DumpCheckRun, WithoutABoxTheReasonIsLogged) {
    ::Test::TempDir temp;
    const fs::path release = CopyRelease(temp.path());
    fs::remove_all(release / std::string{TheRelease().description["update"]});
    Screen screen(1280, 800, TestName(), false);
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    Program check(screen, user, {"--game", release.string(), "-nolauncher"});
    EXPECT_EQ(check.Wait(60s), 1) << check.Stderr();
    const std::string log = check.Log();
    EXPECT_NE(log.find("No message box could be shown ("), std::string::npos) << log;
    EXPECT_NE(log.find("Quillon: No CUSA00001-patch folder found."), std::string::npos) << log;
}

} // namespace
} // namespace SystemRun
