/*
 * Keeps the program to one running copy per user folder, records the dump that passed its check
 * and puts messages to the player in boxes. StoreCheckedDump fills the record that the reader
 * functions consult, while the message functions all go through ShowBox, which uses an installed
 * shower or else the SDL boxes.
 */
#include "core/game_check/game_check.h"

#include <atomic>
#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/game_file.h"
#include "core/game_check/dump_reference.h"
#include "core/language/language.h"
#include "sdl_window/render_glue.h"

namespace Orvane::GameCheck {

namespace {

constexpr const char* BoxTitle = "Quillon";

std::atomic<BoxShower> g_box_shower{nullptr};

// Written before the launcher, the renderer or any guest thread starts and only read after:
// no lock.
struct CheckedDump {
    std::string title_id;
    bool archives_extracted = false;
    std::vector<std::filesystem::path> dump_folders;
};
CheckedDump g_checked;

// Modal, over `parent` when given; returns once the player closed it.
void ShowBox(BoxIcon icon, const std::string& text, SDL_Window* parent = nullptr) {
    // Loaded once, so the pointer tested is the one called even if it is changed meanwhile. The
    // shower is not given the parent window.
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
    // A second call must not lock again: flock treats another open of the folder as a separate
    // holder and would refuse it even within this process.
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
    // Saved at once, as close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // With LOCK_NB a lock held elsewhere gives EWOULDBLOCK instead of a wait; other errors do not
    // show a second copy, so the start goes on.
    if (error != EWOULDBLOCK) {
        return true;
    }
    LOG_WARNING(Loader, "Orvane: another copy of the game runs from {}; this one closes",
                Common::FS::PathToUtf8String(folder));
    ShowBox(BoxIcon::Warning, Language::Translate("Quillon is already running."));
    return false;
}

bool ArchivesExtracted() {
    return g_checked.archives_extracted;
}

std::string CheckedTitleId() {
    return g_checked.title_id;
}

std::unique_ptr<WholeRead> StartWholeRead() {
    if (g_checked.archives_extracted) {
        return nullptr;
    }
    return std::make_unique<WholeRead>(g_checked.title_id, g_checked.dump_folders);
}

std::vector<std::vector<std::uint8_t>> ReadFromDumpFolders(std::string_view relative) {
    std::vector<std::vector<std::uint8_t>> copies;
    for (const std::filesystem::path& folder : g_checked.dump_folders) {
        // A folder that gives no file leaves no gap: with two folders and the file only in the
        // second, copies[0] is the second's.
        if (auto bytes = Core::FileSys::ReadGameFile(folder, relative)) {
            copies.push_back(std::move(*bytes));
        }
    }
    return copies;
}

void StoreCheckedDump(std::string title_id, bool archives_extracted,
                      std::vector<std::filesystem::path> dump_folders,
                      std::filesystem::path update_folder) {
    // The whole record is replaced, so nothing of an earlier dump stays behind.
    g_checked = CheckedDump{std::move(title_id), archives_extracted, std::move(dump_folders)};
    Core::FileSys::UpdateFolder = std::move(update_folder);
}

void Tell(const std::string& text) {
    // Logged first, since the box holds the caller until it is closed.
    LOG_ERROR(Loader, "Orvane: {}", text);
    ShowBox(BoxIcon::Error, text);
}

void Warn(const std::string& text) {
    LOG_WARNING(Loader, "Orvane: {}", text);
    ShowBox(BoxIcon::Warning, text);
}

void ShowError(const std::string& text) {
    // An installed shower needs no video, so it is served before SDL is started.
    if (g_box_shower.load() != nullptr) {
        ShowBox(BoxIcon::Error, text);
        return;
    }
    // Without a display trying the box would only log the text again.
    if (!Frontend::RenderGlue::StartVideo()) {
        return;
    }
    // Video can start without a display; the box is then left out, but StopVideo below still pairs
    // with the start.
    if (Frontend::RenderGlue::VideoOnADisplay()) {
        ShowBox(BoxIcon::Error, text);
    }
    Frontend::RenderGlue::StopVideo();
}

void ShowBadFilesMessage(SDL_Window* window) {
    ShowBox(BoxIcon::Error,
            Language::Translate("Bad game files detected. Please re-dump your game."), window);
}

void SetBoxShower(BoxShower shower) {
    g_box_shower.store(shower);
}

} // namespace Orvane::GameCheck
