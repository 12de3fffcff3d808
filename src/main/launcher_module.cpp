#include "main/launcher_module.h"

#include <mutex>
#include <system_error>
#include <utility>

#include <dlfcn.h>

#include "common/logging/log.h"
#include "launcher/qt/launcher.h"

namespace Orvane::LauncherModule {
namespace {

std::mutex lock;
std::optional<std::filesystem::path> command_line_game;
const Launcher::Entries* entries = nullptr;
bool tried = false;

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
        return nullptr;
    }
    const std::filesystem::path library = exe.parent_path() / FileName;
    void* const handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* const why = dlerror();
        LOG_ERROR(Frontend, "The launcher cannot be opened: {}",
                  why != nullptr ? why : library.string());
        return nullptr;
    }
    using Lookup = const Launcher::Entries* (*)();
    const auto lookup = reinterpret_cast<Lookup>(dlsym(handle, "OrvaneLauncherEntries"));
    if (lookup == nullptr) {
        LOG_ERROR(Frontend, "{} has no OrvaneLauncherEntries", library.string());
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

bool Run() {
    const Launcher::Entries* const launcher = Open();
    return launcher != nullptr && launcher->run();
}

std::optional<std::filesystem::path> AskGameFolderDialog(const std::string& message) {
    const Launcher::Entries* const launcher = Open();
    if (launcher == nullptr) {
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
