/*
 * Opens, creates, checks, mounts and unmounts one save folder, together with the path and
 * "param.sfo" helpers this needs. SetupAndMount finishes a restore that was cut short, then
 * creates the save or reads its parameters into `params`, and only then mounts the folder at the
 * slot's mount point. Umount goes the other way: it writes `params` back, removes the damage
 * marker and unmounts. A marker still there at the next mount therefore means that the last
 * writable session never got through Umount, and the save is restored from its backup. The
 * `mounted` flag says which instance owes the unmount, and moves hand it over.
 */
#include "core/libraries/save_data/save_instance.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/file_sys/fs.h"
#include "core/json_file.h"
#include "core/libraries/save_data/save_backup.h"

namespace Libraries::SaveData {

namespace {

constexpr std::string_view SysFolderName = "sce_sys";
constexpr std::string_view ParamFileName = "param.sfo";
constexpr std::string_view IconFileName = "icon0.png";
constexpr std::string_view MarkerFileName = "corrupted";
constexpr unsigned SaveFileMode = 0644;

struct MainTitle {
    int language;
    std::string_view text;
};
// Looked up by id, not by index: 11 and 18 have no entry, so id 12 sits at index 11 and id 19 at
// index 17. The text of id 1 must stay at index 1, where DefaultMainTitle takes its fallback.
constexpr std::array<MainTitle, 18> MainTitles{{
    {0, "セーブデータ"},
    {1, "Saved Data"},
    {2, "Données sauvegardées"},
    {3, "Datos guardados"},
    {4, "Gespeicherte Daten"},
    {5, "Dati salvati"},
    {6, "Opgeslagen data"},
    {7, "Dados guardados"},
    {8, "Сохраненные данные"},
    {9, "저장 데이터"},
    {10, "保存数据"},
    {12, "Tallennetut tiedot"},
    {13, "Sparade data"},
    {14, "Gemte data"},
    {15, "Lagrede data"},
    {16, "Zapisane dane"},
    {17, "Dados salvos"},
    {19, "Kayıtlı Veriler"},
}};

// The comparison accepts only a mount at exactly this path, so a mount found for the path under
// some other mount point does not count.
bool IsMountedNow(const std::string& mount_point) {
    const auto mount = Core::FileSys::MntPoints::GetInstance()->FindMount(mount_point);
    return mount != nullptr && mount->mount == mount_point;
}

} // namespace

// `error` is an errno, and the generic category keeps it as such: code().value() gives the same
// number back to whoever catches the exception.
std::filesystem::filesystem_error FsError(const char* what, const std::filesystem::path& path,
                                          int error) {
    return std::filesystem::filesystem_error(what, path,
                                             std::error_code(error, std::generic_category()));
}

// Uses symlink_status so that a link is not followed. It does not throw: a lookup that fails for
// another reason than a missing entry gives an unknown status, which counts as absent too.
bool EntryExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The explicit length 2 keeps the NUL in the search set; a view made from the bare literal would
// end before it and look for '/' alone.
bool IsPlainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::filesystem::path SaveDataRoot() {
    return Common::FS::GetUserPath(Common::FS::PathType::SaveDataDir);
}

// Appending an absolute path with operator/ replaces the left side, and ".." climbs out of it,
// which is why the names must be plain components.
std::filesystem::path TitleFolder(std::int32_t /*user_id*/, std::string_view title_id) {
    return SaveDataRoot() / title_id;
}

std::filesystem::path SaveFolder(std::int32_t user_id, std::string_view title_id,
                                 std::string_view dir_name) {
    return TitleFolder(user_id, title_id) / dir_name;
}

std::filesystem::path ParamSfoPath(const std::filesystem::path& save_folder) {
    return save_folder / SysFolderName / ParamFileName;
}

// Byte i lands at bit 8 * i, so the bytes 00 01 give 256 and 00 80 give 32768. Shorter values
// count as zero-extended, an empty one gives 0, and bytes past the eighth are ignored because a
// shift by 64 or more would be undefined. The result is not range-checked here; SetupAndMount
// clamps it.
std::uint64_t BlockLimitOf(const PSF& psf) {
    const auto bytes = psf.GetBinary("SAVEDATA_BLOCKS");
    if (!bytes) {
        return static_cast<std::uint64_t>(MaxBlocks);
    }
    std::uint64_t value = 0;
    const std::size_t count = std::min<std::size_t>(bytes->size(), sizeof(value));
    for (std::size_t i = 0; i < count; ++i) {
        value |= static_cast<std::uint64_t>((*bytes)[i]) << (8 * i);
    }
    return value;
}

std::string_view DefaultMainTitle(int language) {
    for (const MainTitle& title : MainTitles) {
        if (title.language == language) {
            return title.text;
        }
    }
    return MainTitles[1].text;
}

// The block count written here is only a placeholder that holds the key's place in the order;
// CreateFiles sets it again with the save's own limit.
void WriteDefaultParams(PSF& psf, std::string_view dir_name, std::string_view title_id) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const int language = settings->general.console_language.Get(settings->config_mode);
    psf.AddBinary("ACCOUNT_ID", std::uint64_t{0});
    psf.AddString("MAINTITLE", DefaultMainTitle(language));
    psf.AddString("SUBTITLE", "");
    psf.AddString("DETAIL", "");
    psf.AddString("SAVEDATA_DIRECTORY", dir_name);
    psf.AddInteger("SAVEDATA_LIST_PARAM", 0);
    psf.AddString("TITLE_ID", title_id);
    psf.AddBinary("SAVEDATA_BLOCKS", std::uint64_t{0});
}

// The exception's code is io_error whatever went wrong; the actual reason is only in its text.
void WriteFileDurably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const Common::FS::WriteError written = Core::JsonFile::WriteDurably(path, text, SaveFileMode);
    if (written.Failed()) {
        const std::string what = "Failed to replace the file: " + written.Text();
        throw std::filesystem::filesystem_error(what, path,
                                                std::make_error_code(std::errc::io_error));
    }
}

// An empty encoding means that the set does not fit the format. Nothing is written in that case,
// so the previous file stays. An empty `why` is the success case, and only then does the set get a
// new last-write time.
void WriteParamSfo(PSF& psf, const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = psf.Encode();
    const std::string why =
        bytes.empty()
            ? "the parameters do not fit the file format"
            : Core::JsonFile::WriteDurably(
                  path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  SaveFileMode)
                  .Text();
    if (!why.empty()) {
        LOG_ERROR(Lib_SaveData, "Failed to write {}: {}", path.string(), why);
        throw FsError("Failed to write param.sfo", path, EACCES);
    }
    psf.SetLastWrite(std::chrono::system_clock::now());
}

std::optional<FileHead> ReadFileHead(const std::filesystem::path& path, std::uint64_t limit,
                                     std::string& error, std::uint64_t largest) {
    // O_NONBLOCK keeps the open of a pipe without a writer from hanging; it has no effect on reads
    // of a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::generic_category().message(errno);
        return std::nullopt;
    }
    struct stat info {};
    // Checks the opened descriptor, not the path, so the file that was checked is the one read
    // below even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    FileHead head;
    head.size = static_cast<std::uint64_t>(info.st_size);
    if (head.size > largest) {
        error = "larger than " + std::to_string(largest) + " bytes";
        ::close(fd);
        return std::nullopt;
    }
    const auto since_epoch = std::chrono::seconds{info.st_mtim.tv_sec} +
                             std::chrono::nanoseconds{info.st_mtim.tv_nsec};
    head.modified = std::chrono::system_clock::time_point{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)};
    // `limit` bounds the allocation, while `size` keeps the whole length: a 10000-byte file with a
    // limit of 4096 gives 4096 bytes and a size of 10000, which tells the caller that the head was
    // cut.
    head.bytes.resize(static_cast<std::size_t>(std::min(head.size, limit)));
    std::size_t done = 0;
    // A read may return less than asked, so the loop goes on from `done`: with 4096 bytes wanted
    // and 1000 read, the next call asks for 3096 at offset 1000. An end of file before that is an
    // error, since the size came from fstat and the buffer's rest would be zeros.
    while (done < head.bytes.size()) {
        const ssize_t got = ::read(fd, head.bytes.data() + done, head.bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = got < 0 ? std::generic_category().message(errno) : "the file got shorter";
            ::close(fd);
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return head;
}

// Parses into a local set and moves it over only on success, which keeps `psf` unchanged on every
// failure. A file of exactly PSF::MaxFileBytes is accepted and read in full; a larger one is
// refused by its size, with no more than one byte over the maximum read.
bool ReadParamSfo(PSF& psf, const std::filesystem::path& path) {
    std::string error;
    auto head = ReadFileHead(path, PSF::MaxFileBytes + 1, error);
    if (!head || head->size == 0 || head->size > PSF::MaxFileBytes) {
        return false;
    }
    PSF read;
    if (!read.Open(head->bytes)) {
        return false;
    }
    read.SetLastWrite(head->modified);
    psf = std::move(read);
    return true;
}

SaveInstance::SaveInstance(std::int32_t slot, std::int32_t user_id_, std::string title_id_,
                           std::string dir_name_, std::int32_t block_limit_)
    : slot_num{slot}, user_id{user_id_}, title_id{std::move(title_id_)},
      dir_name{std::move(dir_name_)} {
    block_limit = std::clamp(block_limit_, MinBlocks, MaxBlocks);
    ASSERT_MSG(slot >= 0 && static_cast<std::size_t>(slot) < MountSlotCount,
               "Invalid save slot {}", slot);
    // Qualified because the member function SaveFolder() hides the free one. The name arguments
    // were moved into the members, so from here on only the members hold them.
    save_folder = Libraries::SaveData::SaveFolder(user_id, title_id, dir_name);
    param_sfo_path = ParamSfoPath(save_folder);
    marker_path = save_folder / SysFolderName / MarkerFileName;
    mount_point = "/savedata" + std::to_string(slot);
    // A restore that a crash cut short still counts as the save: the mount finishes it.
    exists = EntryExists(param_sfo_path) || Backup::IsRestorePending(save_folder);
    mounted = IsMountedNow(mount_point);
    read_only = false;
}

SaveInstance::~SaveInstance() {
    if (!mounted) {
        return;
    }
    // An exception leaving a destructor would end the process, so a failed Umount stops here. If
    // "param.sfo" could not be written, a marker made by this mount stays behind and the next
    // mount treats the save as damaged.
    try {
        Umount();
    } catch (const std::exception& e) {
        LOG_ERROR(Lib_SaveData, "Failed to unmount {} from {}: {}", save_folder.string(),
                  mount_point, e.what());
        // The instance is going away: its mount point must not outlive it.
        mounted = false;
        Core::FileSys::MntPoints::GetInstance()->Unmount(mount_point);
    }
}

// Clearing the source's `mounted` keeps its destructor from unmounting the slot that this instance
// now answers for.
SaveInstance::SaveInstance(SaveInstance&& other) noexcept
    : slot_num{other.slot_num}, user_id{other.user_id}, title_id{std::move(other.title_id)},
      dir_name{std::move(other.dir_name)}, save_folder{std::move(other.save_folder)},
      param_sfo_path{std::move(other.param_sfo_path)}, marker_path{std::move(other.marker_path)},
      params{std::move(other.params)}, mount_point{std::move(other.mount_point)},
      block_limit{other.block_limit}, exists{other.exists},
      mounted{std::exchange(other.mounted, false)}, read_only{other.read_only} {}

SaveInstance& SaveInstance::operator=(SaveInstance&& other) noexcept {
    if (this != &other) {
        slot_num = other.slot_num;
        user_id = other.user_id;
        title_id = std::move(other.title_id);
        dir_name = std::move(other.dir_name);
        save_folder = std::move(other.save_folder);
        param_sfo_path = std::move(other.param_sfo_path);
        marker_path = std::move(other.marker_path);
        params = std::move(other.params);
        mount_point = std::move(other.mount_point);
        block_limit = other.block_limit;
        exists = other.exists;
        mounted = std::exchange(other.mounted, false);
        read_only = other.read_only;
    }
    return *this;
}

std::filesystem::path SaveInstance::IconPath() const {
    return save_folder / SysFolderName / IconFileName;
}

// "param.sfo" comes last because its presence is what makes the folder a save: a crash before it
// leaves a folder that the next mount sets up again. The set is emptied first since
// WriteDefaultParams appends.
void SaveInstance::CreateFiles() {
    std::filesystem::create_directories(save_folder / SysFolderName);
    params = PSF{};
    WriteDefaultParams(params, dir_name, title_id);
    params.AddBinary("SAVEDATA_BLOCKS", static_cast<std::uint64_t>(block_limit), true);
    WriteParamSfo(params, param_sfo_path);
}

void SaveInstance::SetupAndMount(bool read_only_, bool copy_icon, bool ignore_corrupt,
                                 bool no_restore) {
    if (mounted) {
        UNREACHABLE_MSG("Save instance is already mounted");
    }
    // Must come before the look at "param.sfo": a half-restored folder may lack it and would be
    // taken for a new save. `no_restore` does not hold this step back.
    if (Backup::IsRestorePending(save_folder) && !Backup::Restore(save_folder)) {
        throw FsError("Corrupted save data", save_folder, EILSEQ);
    }
    // Looked up again because the constructor's answer may be outdated, and a pending restore
    // counted as existing there.
    exists = EntryExists(param_sfo_path);
    if (!exists) {
        CreateFiles();
        if (copy_icon) {
            const auto icon =
                Core::FileSys::MntPoints::GetInstance()->ReadWholeFile("/app0/sce_sys/save_data.png");
            // A missing icon is no error; the save is then mounted without one.
            if (icon) {
                WriteFileDurably(IconPath(), *icon);
            }
        }
        exists = true;
    } else {
        std::optional<std::filesystem::filesystem_error> error;
        // `ignore_corrupt` skips only the marker test; a "param.sfo" that does not read is still
        // an error.
        if (!ignore_corrupt && EntryExists(marker_path)) {
            error = FsError("Corrupted save data", marker_path, EILSEQ);
        } else if (!ReadParamSfo(params, param_sfo_path)) {
            error = FsError("Failed to read param.sfo", param_sfo_path, EILSEQ);
        }
        if (error) {
            if (no_restore) {
                throw *error;
            }
            if (!Backup::Restore(save_folder)) {
                throw *error;
            }
            // The second pass runs with `no_restore` set, so a save that is still damaged after
            // its restore throws instead of restoring again without end. The inner call has done
            // the mounting, hence the return.
            SetupAndMount(read_only_, copy_icon, ignore_corrupt, true);
            return;
        }
    }
    // The marker has to exist before the mount, so that no write by the game can go uncovered. It
    // stays until Umount; a crash in between leaves it for the next mount to find. Read-only
    // mounts and those that ignore damage make none.
    if (!read_only_ && !ignore_corrupt) {
        Common::FS::IOFile marker;
        if (const int error = marker.Open(marker_path, Common::FS::FileAccessMode::Create);
            error != 0) {
            throw FsError("Failed to create the damage marker", marker_path, error);
        }
    }
    // A hand-edited file may hold anything; the save keeps to the console's range.
    block_limit = static_cast<std::int32_t>(
        std::clamp<std::uint64_t>(BlockLimitOf(params), MinBlocks, MaxBlocks));
    Core::FileSys::MntPoints::GetInstance()->Mount(save_folder, mount_point, read_only_);
    mounted = true;
    read_only = read_only_;
}

void SaveInstance::Umount() {
    if (!mounted) {
        UNREACHABLE_MSG("Save instance is not mounted");
    }
    // Until both steps worked the save stays mounted, so nothing that the game set is dropped.
    WriteParamSfo(params, param_sfo_path);
    // Only after the parameters are on disk: a crash between the two steps leaves the marker,
    // never an unmarked save with old parameters. A marker that was never made is fine, as remove
    // only returns false for a missing file.
    std::filesystem::remove(marker_path);
    mounted = false;
    params = PSF{};
    Core::FileSys::MntPoints::GetInstance()->Unmount(mount_point);
}

} // namespace Libraries::SaveData
