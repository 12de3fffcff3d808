/*
 * Locates another emulator's save folder and swaps its title folders in for the current saves.
 * FindSaveFolder searches around a starting folder and leaves the test of each candidate to
 * FindSavesIn and HasTitleSaves. ImportSaves first builds a complete copy in a staging folder
 * through CopySaveTree, then moves the old saves aside and renames the staging folder into place,
 * so a failed copy never touches the current saves. File system errors are received as error
 * codes, and no state is kept between calls.
 */
#include "launcher/qt/save_import.h"

#include <unistd.h>

#include <system_error>
#include <utility>

#include "common/logging/log.h"
#include "common/path_util.h"

namespace Orvane::Launcher {
namespace fs = std::filesystem;

namespace {

// Levels 0 to 5 below the chosen folder; the folders of the last level are not listed.
constexpr int DownLevels = 6;
// Counts parents only; the starting folder itself is already covered by level 0 of the downward
// search.
constexpr int UpLevels = 5;
// Far beyond any real count of backups; only stops a loop over a folder that cannot be read.
constexpr int MaxBackups = 100000;

// Appends to the last name instead of adding a component, so "savedata" becomes its sibling
// "savedata.old". The path must not end in a separator, or the result would lie inside the folder.
fs::path WithSuffix(const fs::path& path, const std::string& suffix) {
    fs::path named = path;
    named += suffix;
    return named;
}

// Taken by anything at that name, a dangling link included.
bool Taken(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Tries ".old", then ".old.2", ".old.3" and so on: with the first two taken, the third is
// returned. An empty path means the search gave up.
fs::path FreeBackupName(const fs::path& target) {
    fs::path name = WithSuffix(target, ".old");
    for (int n = 2; Taken(name); ++n) {
        if (n > MaxBackups) {
            return {};
        }
        name = WithSuffix(target, ".old." + std::to_string(n));
    }
    return name;
}

// The target, or a folder above it, is the source.
bool HoldsTarget(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    // Resolves links in the part of the path that exists, so the target itself may be missing.
    fs::path at = fs::weakly_canonical(target, ec);
    if (ec) {
        at = fs::absolute(target, ec).lexically_normal();
    }
    while (true) {
        std::error_code same_ec;
        // Compares the folders themselves, not their spelling. A level that cannot be compared,
        // such as a target not yet created, counts as different and the walk goes on upwards.
        if (fs::equivalent(at, source, same_ec) && !same_ec) {
            return true;
        }
        const fs::path up = at.parent_path();
        // The parent of the root is the root itself, and a relative path runs out into an empty
        // one; either ends the walk.
        if (up == at || up.empty()) {
            return false;
        }
        at = up;
    }
}

} // namespace

bool HasTitleSaves(const fs::path& folder, const std::string& title_id) {
    const fs::path saves = folder / title_id;
    std::error_code ec;
    // This follows links, so a link to a folder passes here; ImportSaves sorts such links out
    // itself.
    if (!fs::is_directory(saves, ec)) {
        return false;
    }
    fs::directory_iterator entries(saves, ec);
    // A folder whose emptiness cannot be read counts as holding saves.
    return ec || entries != fs::directory_iterator{};
}

fs::path FindSavesIn(const fs::path& base, const std::vector<std::string>& title_ids) {
    const fs::path saves = base / "home" / "1000" / "savedata";
    // One title with saves is enough, and the folder returned is the one holding the title
    // folders, not the title's own.
    for (const std::string& id : title_ids) {
        if (HasTitleSaves(saves, id)) {
            return saves;
        }
    }
    return {};
}

fs::path FindSaveFolder(const fs::path& chosen, const fs::path& default_data,
                        const std::vector<std::string>& title_ids) {
    std::error_code ec;
    fs::path start = fs::absolute(chosen, ec).lexically_normal();
    if (ec) {
        start = chosen.lexically_normal();
    }
    // A trailing separator leaves an empty last component: "/games/emu/" becomes "/games/emu". The
    // root has no relative part and stays as it is.
    if (!start.has_filename() && start.has_relative_path()) {
        start = start.parent_path();
    }

    std::vector<fs::path> level{start};
    // Goes level by level, so a match nearer the chosen folder wins over a deeper one. The loop
    // ends early when a level has no subfolders.
    for (int depth = 0; depth < DownLevels && !level.empty(); ++depth) {
        std::vector<fs::path> next;
        for (const fs::path& folder : level) {
            if (fs::path found = FindSavesIn(folder / "user", title_ids); !found.empty()) {
                return found;
            }
            if (depth + 1 == DownLevels) {
                continue;
            }
            std::error_code list_ec;
            // A folder that may not be read counts as empty, and another listing error ends only
            // this folder's listing, not the search.
            fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                      list_ec);
            for (; !list_ec && it != fs::directory_iterator{}; it.increment(list_ec)) {
                std::error_code kind_ec;
                // Links are never descended into, which also keeps a link loop from counting.
                if (it->is_symlink(kind_ec) || kind_ec) {
                    continue;
                }
                if (it->is_directory(kind_ec) && !kind_ec) {
                    next.push_back(it->path());
                }
            }
        }
        level = std::move(next);
    }

    fs::path at = start;
    // From /a/b/c this tries /a/b, /a and /, then stops because the root has no parent of its own.
    for (int i = 0; i < UpLevels; ++i) {
        const fs::path up = at.parent_path();
        if (up == at || up.empty()) {
            break;
        }
        at = up;
        if (fs::path found = FindSavesIn(at / "user", title_ids); !found.empty()) {
            return found;
        }
    }

    if (!default_data.empty()) {
        // The default is a data folder already, so no "user" is put in between as in the searches
        // above.
        return FindSavesIn(default_data, title_ids);
    }
    return {};
}

fs::path EmulatorDataFolder() {
    const fs::path global = Common::FS::GetGlobalDataDir();
    if (global.empty()) {
        return {};
    }
    return global.parent_path() / "Vostek";
}

bool CopySaveTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // create_directory returns false without an error when the folder exists, so an existing `to`
    // is refused too.
    if (!fs::create_directory(to, ec) || ec) {
        LOG_ERROR(Frontend, "Orvane: the save import cannot create {}: {}",
                  Common::FS::PathToUtf8String(to), ec.message());
        return false;
    }
    // Folders still to copy, as (source, copy); no recursion, whatever the tree's depth.
    std::vector<std::pair<fs::path, fs::path>> pending{{from, to}};
    while (!pending.empty()) {
        // The pair is moved out into its own object before pop_back destroys the element; the
        // names stay valid while new folders are queued.
        const auto [source, copy] = std::move(pending.back());
        pending.pop_back();
        fs::directory_iterator it(source, ec);
        for (; !ec && it != fs::directory_iterator{}; it.increment(ec)) {
            const fs::path& entry = it->path();
            const fs::path into = copy / entry.filename();
            // Looks at the entry itself without following it; a plain status call would report a
            // link as whatever it points to.
            const fs::file_status status = it->symlink_status(ec);
            if (ec) {
                break;
            }
            if (fs::is_symlink(status)) {
                LOG_WARNING(Frontend, "Orvane: the save import leaves out the link {}",
                            Common::FS::PathToUtf8String(entry));
            } else if (fs::is_directory(status)) {
                if (!fs::create_directory(into, ec) || ec) {
                    break;
                }
                // Queued only after its copy was created, so each pending pair has an existing
                // destination.
                pending.emplace_back(entry, into);
            } else if (fs::is_regular_file(status)) {
                if (!fs::copy_file(entry, into, fs::copy_options::none, ec) || ec) {
                    break;
                }
            } else {
                LOG_WARNING(Frontend,
                            "Orvane: the save import leaves out {}, which is neither a folder "
                            "nor a file",
                            Common::FS::PathToUtf8String(entry));
            }
        }
        // Failures in the listing or in an entry end up here through `ec`. The partial copy is
        // left for the caller to remove.
        if (ec) {
            LOG_ERROR(Frontend, "Orvane: the save import cannot copy {}: {}",
                      Common::FS::PathToUtf8String(source), ec.message());
            return false;
        }
    }
    return true;
}

std::optional<fs::path> ImportSaves(const fs::path& source, const fs::path& given_target,
                                    const std::vector<std::string>& title_ids) {
    fs::path target = given_target;
    // With a trailing separator the staging and backup names would fall inside the target, which
    // is about to be moved.
    if (!target.has_filename() && target.has_relative_path()) {
        target = target.parent_path();
    }
    if (HoldsTarget(source, target)) {
        LOG_ERROR(Frontend, "Orvane: the save import does not import {} into itself",
                  Common::FS::PathToUtf8String(source));
        return std::nullopt;
    }

    // Beside the target, so the final rename normally stays within one file system; rename cannot
    // move a folder across two.
    const fs::path staging = WithSuffix(target, ".importing");
    std::error_code ec;
    // Leftovers of an interrupted import would mix with the new files, and CopySaveTree refuses a
    // title folder that already exists.
    fs::remove_all(staging, ec);
    ec.clear();
    fs::create_directories(staging, ec);
    if (ec) {
        LOG_ERROR(Frontend, "Orvane: the save import cannot create {}: {}",
                  Common::FS::PathToUtf8String(staging), ec.message());
        fs::remove_all(staging, ec);
        return std::nullopt;
    }

    bool copied = false;
    bool failed = false;
    for (const std::string& id : title_ids) {
        if (!HasTitleSaves(source, id)) {
            continue;
        }
        const fs::path title = source / id;
        if (fs::is_symlink(fs::symlink_status(title, ec))) {
            LOG_WARNING(Frontend, "Orvane: the save import leaves out the link {}",
                        Common::FS::PathToUtf8String(title));
            continue;
        }
        if (!CopySaveTree(title, staging / id)) {
            failed = true;
            break;
        }
        copied = true;
    }
    // One failed title abandons the whole import, and so does finding nothing to copy, as when
    // each title folder is a link.
    if (failed || !copied) {
        fs::remove_all(staging, ec);
        return std::nullopt;
    }

    // Only an empty folder goes; anything else is kept as the backup.
    ::rmdir(target.c_str());
    fs::path backup;
    // The old folder moves aside as a whole. Titles absent from the source are therefore only in
    // the backup afterwards; nothing is merged.
    if (Taken(target)) {
        backup = FreeBackupName(target);
        ec.clear();
        if (!backup.empty()) {
            fs::rename(target, backup, ec);
        }
        if (backup.empty() || ec) {
            LOG_ERROR(Frontend, "Orvane: the save import cannot move {} aside: {}",
                      Common::FS::PathToUtf8String(target), ec.message());
            fs::remove_all(staging, ec);
            return std::nullopt;
        }
    }
    fs::rename(staging, target, ec);
    if (ec) {
        LOG_ERROR(Frontend, "Orvane: the save import cannot move {} into place: {}",
                  Common::FS::PathToUtf8String(staging), ec.message());
        std::error_code undo_ec;
        // Puts the old saves back, or recreates the empty folder that rmdir may have removed.
        if (!backup.empty()) {
            fs::rename(backup, target, undo_ec);
        } else {
            fs::create_directory(target, undo_ec);
        }
        fs::remove_all(staging, undo_ec);
        return std::nullopt;
    }
    LOG_INFO(Frontend, "Orvane: saves imported from {}", Common::FS::PathToUtf8String(source));
    return backup;
}

} // namespace Orvane::Launcher
