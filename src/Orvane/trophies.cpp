/*
 * Unpacks a game's trophy packages into the user's trophy folder and maps the packages' numbers to
 * their ids. Emulator::ExtractTrophies hands over to ExtractAll, which loads the ids from the
 * npbind file, walks the trophy directory through the guest mounts and takes the number in a file
 * name as the index into those ids. ExtractInto then unpacks a set that is not there yet, from the
 * host file or a temporary copy. A package that fails is skipped and the loop goes on; both id
 * lists are published in the shared ElfInfo.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "Orvane/emulator.h"
#include "common/elf_info.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/string_util.h"
#include "core/emulator_settings.h"
#include "core/file_format/npbind.h"
#include "core/file_format/trp.h"
#include "core/file_sys/fs.h"
#include "core/libraries/np/np_trophy/np_trophy.h"

namespace Core {

namespace TrophyDetail {

namespace fs = std::filesystem;

// "trophyNN.trp" in any case: the number after "trophy", read as strtol would.
std::optional<int> TrophySetIndex(std::string_view name) {
    // "TROPHY01.TRP" becomes "trophy01.trp", its stem "trophy01", the number text "01" and the
    // result 1.
    const std::string lower = Common::ToLower(name);
    constexpr std::string_view Extension = ".trp";
    constexpr std::string_view Prefix = "trophy";
    if (lower.size() < Extension.size() ||
        lower.compare(lower.size() - Extension.size(), Extension.size(), Extension) != 0) {
        return std::nullopt;
    }
    const std::string stem = fs::path(lower).stem().string();
    if (stem.compare(0, Prefix.size(), Prefix) != 0) {
        return std::nullopt;
    }
    const std::string number = stem.substr(Prefix.size());
    const char* begin = number.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // No digits at all ("trophy.trp") leaves end at begin. Text after the digits is ignored, so
    // "trophy02_x.trp" gives 2, and "trophy-1.trp" gives -1, which ExtractAll turns away by its
    // range check.
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// A fresh folder (mode 0700) inside `parent`; removed with everything in it on destruction.
class PrivateFolder {
public:
    PrivateFolder(const fs::path& parent, std::string_view prefix) {
        std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
        // mkdtemp overwrites the six X in `pattern` with the name it chose, hence the writable
        // buffer. On failure `path` stays empty, which is what Ok and the destructor test.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        } else {
            LOG_ERROR(Loader, "Cannot create a private folder in {}: {}", parent.string(),
                      std::strerror(errno));
        }
    }
    ~PrivateFolder() {
        if (!path.empty()) {
            std::error_code ec;
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            fs::remove_all(path, ec);
        }
    }
    // A copy would be a second owner deleting the same folder.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool Ok() const {
        return !path.empty();
    }
    const fs::path& Path() const {
        return path;
    }

private:
    fs::path path;
};

bool WriteWhole(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    Common::FS::IOFile out(path, Common::FS::FileAccessMode::Create);
    // Succeeds only if the file opened, took every byte and flushed; a short write counts as
    // failure.
    const bool ok =
        out.IsOpen() && out.WriteRaw(bytes.data(), bytes.size()) == bytes.size() && out.Flush();
    out.Close();
    return ok;
}

// Unpacks the package into a private folder beside the set's folder and moves the result into
// place in one rename, so a package that fails half-way leaves no set folder behind.
bool ExtractInto(const fs::path& package, std::string_view np_comm_id, const fs::path& set_dir,
                 const std::optional<TrophyKey>& key) {
    // Staging shares the set folder's parent because a rename cannot cross file systems.
    PrivateFolder staging(set_dir.parent_path(), ".trophy-");
    if (!staging.Ok()) {
        return false;
    }
    // The set is unpacked one level down, so the rename takes only this subfolder and the
    // destructor still finds the staging folder to remove.
    const fs::path staged = staging.Path() / std::string(np_comm_id);
    TRP trp;
    if (!trp.Extract(package, np_comm_id, staged, key)) {
        return false;
    }
    std::error_code ec;
    fs::rename(staged, set_dir, ec);
    if (ec) {
        LOG_ERROR(Loader, "Cannot move the trophy files of {} to {}: {}", np_comm_id,
                  set_dir.string(), ec.message());
        return false;
    }
    return true;
}

// The player's trophy key from the settings. It is a secret: a bad one is reported without
// its text.
std::optional<TrophyKey> TrophyKeySetting() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const std::string text = settings->general.trophy_key.Get(settings->config_mode);
    // An unset key is normal and passes without a warning; extraction still runs, just without a
    // key.
    if (text.empty()) {
        return std::nullopt;
    }
    auto key = TrophyKey::FromHex(text);
    if (!key) {
        LOG_WARNING(Loader, "The trophy key in the settings is not 32 or 64 hexadecimal digits; "
                            "enciphered trophy files are skipped");
    }
    return key;
}

std::map<int, std::string> ExtractAll(std::string_view npbind_path, std::string_view trophy_dir) {
    auto* mounts = FileSys::MntPoints::GetInstance();

    NpBindFile npbind;
    const auto npbind_bytes = mounts->ReadWholeFile(npbind_path);
    if (!npbind_bytes || !npbind.Load(*npbind_bytes)) {
        LOG_WARNING(Common_Filesystem, "Failed to load npbind.dat file");
        return {};
    }
    const std::vector<std::string> ids = npbind.GetNpCommIds();
    if (ids.empty()) {
        LOG_WARNING(Common_Filesystem, "No NPCommIDs in npbind.dat");
        return {};
    }
    // Published before the directory checks, so the ids are known even when the game has no trophy
    // directory.
    Common::ElfInfo::Instance().np_comm_ids = ids;

    if (!mounts->IsDirectory(trophy_dir)) {
        LOG_WARNING(Common_Filesystem, "Game does not contain a trophy directory");
        return {};
    }
    auto listing = mounts->OpenDirectory(trophy_dir);
    if (listing == nullptr) {
        return {};
    }

    const fs::path trophy_root = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
    std::error_code ec;
    fs::create_directories(trophy_root, ec);

    const std::optional<TrophyKey> key = TrophyKeySetting();
    std::map<int, std::string> result;
    FileSys::DirEntry entry;
    while (listing->Next(entry)) {
        if (entry.is_folder) {
            continue;
        }
        const auto index = TrophySetIndex(entry.name);
        if (!index) {
            continue;
        }
        // The sign is tested before the cast, which would turn -1 into a huge index. With two ids,
        // 0 and 1 pass and 2 is skipped.
        if (*index < 0 || static_cast<std::size_t>(*index) >= ids.size()) {
            LOG_WARNING(Common_Filesystem, "Trophy index {} does not have a corresponding NPCommId",
                        *index);
            continue;
        }
        const std::string& np_comm_id = ids[static_cast<std::size_t>(*index)];
        // The id names folders and files below the trophy root.
        if (!TRP::IsValidNpCommId(np_comm_id)) {
            LOG_ERROR(Loader, "Trophy index {} has the unusable NPCommID \"{}\"; skipped", *index,
                      np_comm_id);
            continue;
        }
        const fs::path set_dir = trophy_root / np_comm_id;
        // An existing folder counts as a finished set, since ExtractInto only moves complete ones
        // into place; later starts therefore skip the unpacking.
        if (!fs::exists(set_dir, ec)) {
            const std::string guest_path = std::string(trophy_dir) + "/" + entry.name;
            fs::path host_file;
            // A package inside an archive is copied out to a private folder first.
            std::optional<PrivateFolder> temp_folder;
            // Opened just to learn the host path; the handle is closed again before extraction.
            if (auto file = mounts->OpenFile(guest_path, Common::FS::FileAccessMode::Read)) {
                if (auto host = file->GetHostPath()) {
                    host_file = *host;
                }
            }
            if (host_file.empty()) {
                if (const auto bytes = mounts->ReadWholeFile(guest_path)) {
                    // `temp_folder` is declared outside this block so that the copy outlives it
                    // and can still be read by ExtractInto.
                    temp_folder.emplace(fs::temp_directory_path(ec), "orvane-trophy-");
                    if (temp_folder->Ok()) {
                        const fs::path copy = temp_folder->Path() / (np_comm_id + "_" + entry.name);
                        if (WriteWhole(copy, *bytes)) {
                            host_file = copy;
                        }
                    }
                }
            }
            if (host_file.empty()) {
                LOG_ERROR(Loader, "Couldn't read trophy file {}", entry.name);
                continue;
            }

            bool extracted = ExtractInto(host_file, np_comm_id, set_dir, key);
            if (!extracted) {
                const fs::path base = mounts->GetHostPath(guest_path, nullptr, 1);
                // A retry makes sense only with a different, regular file; the same one would fail
                // again.
                if (!base.empty() && base != host_file && fs::is_regular_file(base, ec)) {
                    LOG_WARNING(Loader, "Retrying trophy extraction with base game file {}",
                                base.string());
                    extracted = ExtractInto(base, np_comm_id, set_dir, key);
                }
            }
            // Deletes the temporary copy, if one was made, now that both attempts are over.
            temp_folder.reset();
            if (!extracted) {
                LOG_ERROR(Loader, "Couldn't extract trophy file {}", entry.name);
                continue;
            }
        }

        // Only a set whose unlocks can be recorded is the game's: for any other, registering
        // its context is refused, so the game is never told that an unlock was saved.
        const fs::path config_copy = trophy_root / (np_comm_id + ".xml");
        // Runs for sets unpacked earlier too, so the unlock state is checked at every start. On
        // failure the set folder stays, and the next start repeats only this step.
        std::string why;
        if (!Libraries::Np::NpTrophy::ReadyUnlockState(config_copy, set_dir / "Xml", why)) {
            LOG_ERROR(Loader, "Failed to copy {} to {}: {}",
                      (set_dir / "Xml" / "TROPCONF.XML").string(), config_copy.string(), why);
            continue;
        }
        // "trophy0.trp" and "trophy00.trp" share index 0 and so the same id; the second finds the
        // folder in place and writes the same entry.
        result[*index] = np_comm_id;
        LOG_DEBUG(Loader, "Mapped trophy index {} to NPCommID: {}", *index, np_comm_id);
    }

    if (result.empty()) {
        LOG_WARNING(Common_Filesystem, "No usable trophy files found in {}", trophy_dir);
    }
    return result;
}

} // namespace TrophyDetail

std::map<int, std::string> Emulator::ExtractTrophies(std::string_view npbind_path,
                                                     std::string_view trophy_dir) {
    // Every early return in ExtractAll yields an empty map, which is stored as well and replaces
    // whatever an earlier call left in ElfInfo.
    auto result = TrophyDetail::ExtractAll(npbind_path, trophy_dir);
    Common::ElfInfo::Instance().trophy_np_comm_ids = result;
    return result;
}

} // namespace Core
