#include "core/game_check/game_check.h"

#include <atomic>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/language/language.h"
#include "sdl_window/render_glue.h"

namespace Orvane::GameCheck {

namespace {

constexpr const char* BoxTitle = "Quillon";

std::atomic<BoxShower> g_box_shower{nullptr};

// Modal, over `parent` when given; returns once the player closed it.
void ShowBox(BoxIcon icon, const std::string& text, SDL_Window* parent = nullptr) {
    if (const BoxShower shower = g_box_shower.load()) {
        shower(icon, BoxTitle, text);
        return;
    }
    if (icon == BoxIcon::Warning) {
        Frontend::RenderGlue::ShowWarningBox(BoxTitle, text.c_str(), parent);
    } else {
        Frontend::RenderGlue::ShowErrorBox(BoxTitle, text.c_str(), parent);
    }
}

} // namespace

bool HoldUserFolder() {
    const std::filesystem::path& folder = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
    // Kept open for the process's life: closing it would drop the lock. Close-on-exec, so that
    // a restarted image takes the lock itself once the old process is gone.
    static int held = -1;
    if (held >= 0) {
        return true;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held = fd;
        return true;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
        return true;
    }
    LOG_WARNING(Loader, "Orvane: another copy of the game runs from {}; this one closes",
                Common::FS::PathToUtf8String(folder));
    ShowBox(BoxIcon::Warning, Language::Translate("Quillon is already running."));
    return false;
}

void ShowBadFilesMessage(SDL_Window* window) {
    ShowBox(BoxIcon::Error,
            Language::Translate("Bad game files detected. Please re-dump your game."), window);
}

void SetBoxShower(BoxShower shower) {
    g_box_shower.store(shower);
}

} // namespace Orvane::GameCheck
