#include "main/launcher_module.h"

#include <mutex>
#include <system_error>
#include <utility>

#include <dlfcn.h>

#include "common/logging/log.h"
#include "core/game_check/game_check.h"
#include "launcher/qt/launcher.h"

namespace Orvane::LauncherModule {
namespace {

std::mutex lock;
std::optional<std::filesystem::path> command_line_game;
const Launcher::Entries* entries = nullptr;
bool tried = false;
// Why the library cannot be opened, as the loader said; set by a failed open.
std::string unavailable;

// What the player is told when the library cannot be opened.
std::string MissingText() {
    return GameCheck::TranslateFormat(
        "The launcher cannot be shown: {}. Orvane is two files that belong in one folder, {} and "
        "{}: copy both.",
        unavailable, GameCheck::ProgramName(), FileName);
}

// The library beside the executable itself (not beside whatever the environment names), open
// for the rest of the run once opened: Qt does not take being unloaded.
const Launcher::Entries* Open() {
    std::scoped_lock guard{lock};
    if (tried) {
        return entries;
    }
    tried = true;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        LOG_ERROR(Frontend, "The launcher cannot be found: /proc/self/exe: {}", ec.message());
        unavailable = "/proc/self/exe: " + ec.message();
        return nullptr;
    }
    const std::filesystem::path library = exe.parent_path() / FileName;
    void* const handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* const why = dlerror();
        unavailable = why != nullptr ? why : library.string();
        LOG_ERROR(Frontend, "The launcher cannot be opened: {}", unavailable);
        return nullptr;
    }
    using Lookup = const Launcher::Entries* (*)();
    const auto lookup = reinterpret_cast<Lookup>(dlsym(handle, "OrvaneLauncherEntries"));
    if (lookup == nullptr) {
        LOG_ERROR(Frontend, "{} has no OrvaneLauncherEntries", library.string());
        unavailable = library.string() + " has no OrvaneLauncherEntries";
        return nullptr;
    }
    entries = lookup();
    if (command_line_game) {
        entries->set_command_line_game(std::move(*command_line_game));
        command_line_game.reset();
    }
    return entries;
}

} // namespace

Outcome Run() {
    const Launcher::Entries* const launcher = Open();
    if (launcher == nullptr) {
        GameCheck::ShowError(MissingText());
        return Outcome::Unavailable;
    }
    return launcher->run() ? Outcome::Play : Outcome::Closed;
}

std::optional<std::filesystem::path> AskGameFolderDialog(const std::string& message) {
    const Launcher::Entries* const launcher = Open();
    if (launcher == nullptr) {
        // No folder can be asked for: the search's message and why, in one box.
        GameCheck::ShowError(message + "\n\n" + MissingText());
        return std::nullopt;
    }
    return launcher->ask_game_folder_dialog(message);
}

void SetCommandLineGame(std::filesystem::path game) {
    std::scoped_lock guard{lock};
    if (entries != nullptr) {
        entries->set_command_line_game(std::move(game));
        return;
    }
    command_line_game = std::move(game);
}

} // namespace Orvane::LauncherModule
