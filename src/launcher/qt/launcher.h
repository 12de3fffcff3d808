// The launcher's entry points as the program's start-up sees them; no Qt types, so that main
// and the game checks can include it freely.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Orvane::Launcher {

// Shows the launcher window and runs it until it closes. True when the player chose Play; false
// for Quit, a closed window or a failed relaunch. A relaunch that works does not return.
bool Run();

// Tells the player `message` (plain text) and offers to pick the folder of the game; the folder
// chosen, or nothing for OK, Escape, a closed dialog or a cancelled chooser. Brings up a Qt
// application of its own for the question.
std::optional<std::filesystem::path> AskGameFolderDialog(const std::string& message);

// The game the command line named (--game), which runs this time whatever the settings say: the
// Paths tab shows it, Ok stores a game folder only when the player changed that line, and the
// fresh start for a changed folder goes without the option. Empty: none was named.
void SetCommandLineGame(std::filesystem::path game);

} // namespace Orvane::Launcher

namespace Orvane::Launcher {

// The entry points above, as the launcher's own shared library hands them to the program, which
// opens it only when the launcher is shown (main/launcher_module.h).
struct Entries {
    bool (*run)();
    std::optional<std::filesystem::path> (*ask_game_folder_dialog)(const std::string& message);
    void (*set_command_line_game)(std::filesystem::path game);
};

} // namespace Orvane::Launcher

// The one symbol the program looks up in the launcher's shared library.
extern "C" const Orvane::Launcher::Entries* OrvaneLauncherEntries();
