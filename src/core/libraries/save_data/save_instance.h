// Save folders on the host and one save as the save-data library sees it: where a save lives,
// what its "param.sfo" holds, how it is created or opened, checked for damage and mounted under
// "/savedata0" to "/savedata15", and how it is unmounted again.
//
// Host failures leave as std::filesystem::filesystem_error; the exports turn them into status
// codes. Files that a save keeps are replaced through "<name>.new", flushed to disk, so a crash
// leaves either the old or the new file, never a torn one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_format/psf.h"

namespace Libraries::SaveData {

constexpr std::uint64_t BlockSize = 32768;
constexpr std::int32_t MinBlocks = 96;
constexpr std::int32_t MaxBlocks = 32768;
constexpr std::size_t MountSlotCount = 16;
// Longest title id or directory name read from the game; the host's limit for one component.
constexpr std::size_t MaxNameLength = 255;

// Whether `name` can be one folder directly inside its parent: not empty, not "." or "..", no
// '/' and no NUL.
bool IsPlainComponent(std::string_view name);

// A host call's failure `error` (an errno) on `path`, as the save code throws it.
std::filesystem::filesystem_error FsError(const char* what, const std::filesystem::path& path,
                                          int error);
// Whether anything, a dangling link too, stands at `path`.
bool EntryExists(const std::filesystem::path& path);

// The user folder's "savedata"; created by the first save.
std::filesystem::path SaveDataRoot();
// The user id never enters a path: every user of a title shares its folder. Callers pass plain
// components only (IsPlainComponent).
std::filesystem::path TitleFolder(std::int32_t user_id, std::string_view title_id);
std::filesystem::path SaveFolder(std::int32_t user_id, std::string_view title_id,
                                 std::string_view dir_name);
std::filesystem::path ParamSfoPath(const std::filesystem::path& save_folder);

// "SAVEDATA_BLOCKS" as a little-endian number; 32768 when the key is missing.
std::uint64_t BlockLimitOf(const PSF& psf);
// Appends the eight entries of a new save in their order.
void WriteDefaultParams(PSF& psf, std::string_view dir_name, std::string_view title_id);
// "MAINTITLE" of a new save for a console language id; unknown ids take id 1's text.
std::string_view DefaultMainTitle(int language);

struct FileHead {
    std::vector<std::uint8_t> bytes; // at most the limit asked for
    std::uint64_t size = 0;          // the whole file's
    std::chrono::system_clock::time_point modified;
};
// The first `limit` bytes of a regular file. Pipes and devices are refused without waiting on
// them, and so is a file larger than `largest`, before anything is read. Nothing, with the reason
// in `error`, when the file cannot be read.
std::optional<FileHead> ReadFileHead(const std::filesystem::path& path, std::uint64_t limit,
                                     std::string& error, std::uint64_t largest = UINT64_MAX);

// Replaces `path` with `bytes` through "<name>.new", flushed before the rename. Throws
// filesystem_error with the host's error.
void WriteFileDurably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Writes the set as "param.sfo" the same way and records the moment as its last write. Throws
// filesystem_error "Failed to write param.sfo" with EACCES, after an Error line with the reason.
void WriteParamSfo(PSF& psf, const std::filesystem::path& path);
// Reads a "param.sfo" into `psf` with the file's last-write time. False for a missing, empty,
// oversized, unreadable or malformed file; `psf` is unchanged then.
bool ReadParamSfo(PSF& psf, const std::filesystem::path& path);

class SaveInstance {
public:
    // Touches no file; the block limit is clamped to 96..32768. Slots 0..15 only.
    SaveInstance(std::int32_t slot, std::int32_t user_id, std::string title_id,
                 std::string dir_name, std::int32_t block_limit);
    // Unmounts a save still mounted; a failure is logged.
    ~SaveInstance();

    SaveInstance(const SaveInstance&) = delete;
    SaveInstance& operator=(const SaveInstance&) = delete;
    // Only the destination keeps the mount.
    SaveInstance(SaveInstance&& other) noexcept;
    // Gives up the destination's contents without unmounting them: move into empty places.
    SaveInstance& operator=(SaveInstance&& other) noexcept;

    // Creates the save when its "param.sfo" is missing, else checks it (a damaged or unreadable
    // save is restored from its backup unless `no_restore`), then mounts it. Nothing is mounted
    // when it throws.
    void SetupAndMount(bool read_only, bool copy_icon, bool ignore_corrupt, bool no_restore);
    // Writes "param.sfo", removes the damage marker and unmounts. When "param.sfo" cannot be
    // written it throws and the save stays mounted with its parameters, so the unmount can be
    // tried again.
    void Umount();

    std::filesystem::path IconPath() const;

    std::int32_t SlotNumber() const {
        return slot_num;
    }
    std::int32_t UserId() const {
        return user_id;
    }
    const std::string& TitleId() const {
        return title_id;
    }
    const std::string& DirName() const {
        return dir_name;
    }
    const std::filesystem::path& SaveFolder() const {
        return save_folder;
    }
    const std::string& MountPoint() const {
        return mount_point;
    }
    PSF& Params() {
        return params;
    }
    const PSF& Params() const {
        return params;
    }
    std::int32_t BlockLimit() const {
        return block_limit;
    }
    bool Exists() const {
        return exists;
    }
    bool Mounted() const {
        return mounted;
    }
    bool ReadOnly() const {
        return read_only;
    }

private:
    void CreateFiles();

    std::int32_t slot_num = 0;
    std::int32_t user_id = 0;
    std::string title_id;
    std::string dir_name;
    std::filesystem::path save_folder;
    std::filesystem::path param_sfo_path;
    std::filesystem::path marker_path;
    PSF params;
    std::string mount_point;
    std::int32_t block_limit = 0;
    bool exists = false;
    bool mounted = false;
    bool read_only = false;
};

} // namespace Libraries::SaveData
