// The launcher as the program calls it: the launcher's Qt windows live in a shared library of
// their own beside the executable, opened the first time one of them is shown, so that a run
// without the launcher never maps Qt. Each call does what its namesake in launcher/qt/launcher.h
// does; a library that cannot be opened is logged, and told in an error box (which needs no Qt)
// that says what is missing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Orvane::LauncherModule {

// The library's file name, looked for in the running executable's folder.
inline constexpr const char* FileName = "liborvane_launcher.so";

enum class Outcome {
    Play,        // the player chose to play
    Closed,      // the player closed the launcher
    Unavailable, // the library cannot be opened (told)
};
Outcome Run();

// Nothing as well when the library cannot be opened; the box then tells `message` too.
std::optional<std::filesystem::path> AskGameFolderDialog(const std::string& message);

// Kept here, and handed to the launcher when it is opened.
void SetCommandLineGame(std::filesystem::path game);

} // namespace Orvane::LauncherModule
