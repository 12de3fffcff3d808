// The guest mount table: guest paths ("/app0/...") resolved to host folders and ".zar"
// archives, with the game folder's update and mod siblings layered over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_file.h"
#include "core/file_sys/file.h"

namespace Core::FileSys {

// Leaves the "-UPDATE" and "-patch" layers (and the update folder) out of "/app0" and
// "/hostapp"; "-mods" stays.
extern std::atomic<bool> ignore_game_patch;

// When not empty, the update layer of "/app0" and "/hostapp" instead of the "-UPDATE" and
// "-patch" siblings. Set before mounting.
extern std::filesystem::path UpdateFolder;

// The lexical normal form of a guest path with single '/' separators, no "." or ".." and no
// trailing '/'; nothing for empty input, input of 256 bytes or more, or a result that long.
std::optional<std::string> NormalizeGuestPath(std::string_view path);

// A folder gives a host back end; a regular ".zar" file that opens gives an archive back end;
// otherwise the same with ".zar" appended; otherwise nothing. When an archive was there but
// refused, why goes to `error` when given, else to the log; `error` stays empty when nothing
// was there.
std::unique_ptr<IBackend> OpenZarBackend(const std::filesystem::path& host_path,
                                         bool read_only = true, std::string* error = nullptr);

struct MntPair {
    std::filesystem::path host_path;
    std::string mount; // guest point, no trailing '/'
    bool read_only = false;
    // Searched in order; the last is the mounted path itself.
    std::vector<std::shared_ptr<IBackend>> layers;
};

// A merged listing of one guest folder over every layer that has it.
class DirListing {
public:
    explicit DirListing(std::vector<DirEntry> entries);
    // Fills the next entry; false after the last.
    bool Next(DirEntry& entry);

private:
    std::vector<DirEntry> entries;
    std::size_t next = 0;
};

// What one look-up tells of a guest path.
struct PathInfo {
    bool exists = false;
    bool is_directory = false;
    // On a read-only mount ("/" counts as read-only).
    bool read_only = false;
    // The file's name on the host (LexicalHostPath of the layer holding it, else of the mounted
    // path); empty without a mount and for archives. A name to tell files apart by, not a way to
    // reach them.
    std::filesystem::path host_path;
    // Where it was found, for OpenFile: the mount, the path in it and the layer holding it (the
    // number of layers when none does).
    std::shared_ptr<const MntPair> mount;
    std::string relative;
    std::size_t layer = 0;
    // With Lookup's `open_as`: the regular file found, opened (and through the open hooks).
    std::unique_ptr<IFile> file;
};

class MntPoints {
public:
    // Applied, in order, to a file opened from the game's layers ("/app0", "/hostapp").
    using GameFileHook = std::function<std::unique_ptr<IFile>(std::string_view guest_path,
                                                              std::unique_ptr<IFile> file)>;
    // Applied, in order, to every open result, null included.
    using OpenOverlayHook = std::function<std::unique_ptr<IFile>(std::string_view guest_path,
                                                                 std::unique_ptr<IFile> file)>;
    // May change the record of a path that `StatPath` found.
    using StatOverlayHook = std::function<void(std::string_view guest_path, StatRecord& record)>;

    // The process-wide table, created on first use and never freed.
    static MntPoints* GetInstance();

    MntPoints() = default;
    MntPoints(const MntPoints&) = delete;
    MntPoints& operator=(const MntPoints&) = delete;

    // Same name as the free switch above.
    static std::atomic<bool>& ignore_game_patch;

    // Fatal when nothing can be mounted; for paths the program itself made.
    void Mount(const std::filesystem::path& host_path, std::string_view guest_point,
               bool read_only);
    // Mount for paths the player gave: false, with a sentence saying why in `error`, when the
    // path is neither a folder nor a usable archive or a layer of the game is a damaged
    // archive. Nothing is mounted then.
    bool TryMount(const std::filesystem::path& host_path, std::string_view guest_point,
                  bool read_only, std::string& error);
    void Unmount(std::string_view guest_point);
    void UnmountAll();
    // The mount owning a guest path at a component boundary; the longest point wins.
    std::shared_ptr<const MntPair> FindMount(std::string_view guest_path) const;

    bool Exists(std::string_view guest_path) const;
    bool PathExists(std::string_view guest_path) const {
        return Exists(guest_path);
    }
    bool IsDirectory(std::string_view guest_path) const;
    std::unique_ptr<IFile> OpenFile(std::string_view guest_path,
                                    Common::FS::FileAccessMode mode) const;
    // Opens what Lookup found there without looking again (the open itself still refuses
    // anything that is not a regular file).
    std::unique_ptr<IFile> OpenFile(std::string_view guest_path, Common::FS::FileAccessMode mode,
                                    const PathInfo& found) const;
    // resolution 0: the layer that holds the path, else where it would be created in the
    // mounted path; 1: the mounted path only. Empty when unmounted or unmappable (archives).
    std::filesystem::path GetHostPath(std::string_view guest_path, bool* is_read_only = nullptr,
                                      int resolution = 0) const;
    bool StatPath(std::string_view guest_path, StatRecord& record) const;
    // Existence, kind, mount and host name with one status query per layer. With `open_as` (a
    // mode that creates nothing: Read, Write or ReadWrite) a regular file found is also opened,
    // in the same look.
    PathInfo Lookup(std::string_view guest_path,
                    std::optional<Common::FS::FileAccessMode> open_as = std::nullopt) const;
    // Creates a folder in the mounted path itself: 0, or an error number (ENOENT unmounted,
    // EROFS read-only, else the host's). Writable mounts create it beneath their root.
    int MakeDirectory(std::string_view guest_path) const;
    // Further changes, made the same way: 0, or ENOENT unmounted, EROFS read-only, EBUSY for a
    // mount point itself, else the host's error number.
    int CreateFile(std::string_view guest_path, bool exclusive) const;
    int RemoveDirectory(std::string_view guest_path) const;
    int RemoveFile(std::string_view guest_path) const;
    int Truncate(std::string_view guest_path, std::uint64_t length) const;
    int ChangeMode(std::string_view guest_path, std::uint32_t mode) const;
    int SetTimes(std::string_view guest_path, const FileTime* times) const;
    // Also between mounts: the host's rename, else a copy that keeps the source until the copy
    // is in place (MoveBeneath, which also says what `copied` means).
    int Rename(std::string_view old_guest_path, std::string_view new_guest_path,
               bool* copied = nullptr) const;
    // Nothing for a file of more than `max_size` bytes (logged).
    std::optional<std::vector<std::uint8_t>>
    ReadWholeFile(std::string_view guest_path, std::uint64_t max_size = MaxWholeFileBytes) const;
    std::optional<std::vector<std::uint8_t>> ReadAllBytes(std::string_view guest_path) const {
        return ReadWholeFile(guest_path);
    }
    // Null when no layer holds a folder there.
    std::unique_ptr<DirListing> OpenDirectory(std::string_view guest_path) const;

    static std::shared_ptr<IBackend> OpenBackend(const std::filesystem::path& host_path,
                                                 bool read_only, std::string* error = nullptr);

    void AddGameFileHook(GameFileHook hook);
    void AddOpenOverlayHook(OpenOverlayHook hook);
    void AddStatOverlayHook(StatOverlayHook hook);

private:
    struct Resolved {
        std::shared_ptr<const MntPair> mount;
        std::string relative;
    };
    std::optional<Resolved> Resolve(std::string_view guest_path) const;
    // Resolve of a path NormalizeGuestPath gave.
    std::optional<Resolved> ResolveNormal(const std::string& normalized) const;
    // The back end that takes changes of a guest path, or an error number.
    struct WritableTarget {
        std::shared_ptr<const MntPair> mount;
        std::shared_ptr<IBackend> layer;
        std::string relative;
        int error = 0;
    };
    WritableTarget ResolveWritable(std::string_view guest_path) const;
    // Asks the first layer that holds the path; the guest's "/" is a directory that is always
    // there.
    bool AskHolder(std::string_view guest_path,
                   bool (*ask)(IBackend& layer, const std::string& relative)) const;
    // Runs the open hooks over what a layer gave.
    std::unique_ptr<IFile> HookOpened(std::string_view guest_path, std::unique_ptr<IFile> file,
                                      bool from_game) const;
    std::shared_ptr<const MntPair> FindMountLocked(std::string_view normalized) const;

    mutable std::mutex lock;
    std::vector<std::shared_ptr<const MntPair>> mounts;
    std::vector<GameFileHook> game_file_hooks;
    std::vector<OpenOverlayHook> open_overlay_hooks;
    std::vector<StatOverlayHook> stat_overlay_hooks;
};

} // namespace Core::FileSys
