// Guest files served from a host folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

struct stat;

#include "common/io_file.h"
#include "core/file_sys/file.h"

namespace Core::FileSys {

class HostFile final : public IFile {
public:
    // Takes over `fd`, an open regular file at `path` whose flags fit `mode`; closes it when
    // destroyed.
    HostFile(int fd, std::filesystem::path path, Common::FS::FileAccessMode mode, bool read_only);
    ~HostFile() override;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    std::int64_t Read(void* buffer, std::uint64_t length) override;
    std::int64_t Write(const void* buffer, std::uint64_t length) override;
    bool Seek(std::int64_t offset, int whence) override;
    std::int64_t Tell() override;
    std::uint64_t GetSize() override;
    bool Commit() override;
    bool IsOpen() const override;
    std::optional<std::filesystem::path> GetHostPath() const override;
    std::optional<std::filesystem::path> GetBackingPath() const override;
    bool Stat(StatRecord& record) override;
    // Made on first use over the same descriptor: opening a stream costs host calls that only
    // the few users of the stream should pay.
    Common::FS::IOFile* GetIOFile() override;
    FileKind GetKind() const override;
    bool Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
             const MapHooks& hooks) override;
    bool IsReadOnly() const override;
    bool IsWritable() const override;
    bool IsWriteOnly() const override;

private:
    // Where the next read or write starts; after an appending write, wherever the host says.
    bool KnowPosition();

    // Short reads go through a buffer of this size, filled by one host read.
    static constexpr std::size_t ReadAheadSize = 8192;

    int fd;
    std::filesystem::path path;
    Common::FS::FileAccessMode mode;
    bool read_only;
    // Transfers name their offset, so the host's own position only moves on appending writes.
    std::int64_t position = 0;
    bool position_known = true;
    // Bytes of the file from ahead_start, read ahead of short reads; dropped by every write and
    // whenever the stream is handed out.
    std::unique_ptr<char[]> ahead;
    std::int64_t ahead_start = 0;
    std::size_t ahead_size = 0;
    std::optional<Common::FS::IOFile> stream;
};

// Read-only folders (game dumps the user set up) may hold links that point anywhere: players
// keep large files on other drives. A writable folder is served beneath a descriptor of its
// root opened once: every path is resolved and used in one step by the kernel, and neither a
// link nor ".." can lead out of the root, even when a folder is swapped for a link meanwhile.
class HostFsBackend final : public IBackend {
public:
    HostFsBackend(std::filesystem::path root, bool read_only);
    ~HostFsBackend() override;
    HostFsBackend(const HostFsBackend&) = delete;
    HostFsBackend& operator=(const HostFsBackend&) = delete;

    std::unique_ptr<IFile> OpenFile(std::string_view path,
                                    Common::FS::FileAccessMode mode) override;
    std::unique_ptr<IFile> OpenIfFile(std::string_view path, Common::FS::FileAccessMode mode,
                                      StatRecord& record) override;
    bool Exists(std::string_view path) override;
    bool IsDirectory(std::string_view path) override;
    bool Stat(std::string_view path, StatRecord& record) override;
    std::optional<std::vector<DirEntry>> List(std::string_view path) override;
    // For writable folders the path is checked to lead inside the root, but whoever uses it
    // later resolves it again: operations of the back end are the safe way to use a path.
    std::optional<std::filesystem::path> GetHostPath(std::string_view path) override;
    std::optional<std::filesystem::path> LexicalHostPath(std::string_view path) override;
    int MakeDirectory(std::string_view path) override;
    int CreateFile(std::string_view path, bool exclusive) override;
    int RemoveDirectory(std::string_view path) override;
    int RemoveFile(std::string_view path) override;
    int Truncate(std::string_view path, std::uint64_t length) override;
    int ChangeMode(std::string_view path, std::uint32_t mode) override;
    int SetTimes(std::string_view path, const FileTime* times) override;
    int OpenParent(std::string_view path, std::string& leaf) override;
    const std::filesystem::path& GetRoot() const override {
        return root;
    }
    bool IsReadOnly() const override {
        return read_only;
    }

private:
    // A descriptor of the path (flags as for open), or -errno.
    int OpenHere(std::string_view path, int flags) const;
    // The root joined with a path CleanRelativePath gave.
    std::filesystem::path HostPathOf(const std::string& rel) const;
    // OpenHere of a path CleanRelativePath gave, whose HostPathOf is `host` (read-only folders
    // open by it; writable ones need none).
    int OpenClean(const std::string& rel, int flags, const std::filesystem::path& host) const;
    // The status of what the path leads to, reached as OpenHere reaches it.
    bool StatHere(std::string_view path, struct stat& st) const;
    // OpenFile, leaving the status of what was opened in `st` and why nothing came back in
    // `error` (EISDIR for a folder).
    std::unique_ptr<IFile> OpenAndStat(std::string_view path, Common::FS::FileAccessMode mode,
                                       struct stat& st, int& error);

    std::filesystem::path root;
    std::filesystem::path canonical_root;
    bool read_only;
    int root_fd = -1; // writable folders only
};

// Opens `path` (relative, without ".." or empty parts) beneath the folder open at `root_fd`:
// neither ".." nor a link may lead out of it, absolute links are refused, and the check is
// the open itself. The descriptor, or -errno. Kernels without openat2 get a walk that refuses
// every link; `use_openat2` false takes that walk anyway.
int OpenBeneath(int root_fd, std::string_view path, int flags, unsigned mode,
                bool use_openat2 = true);

// Moves `old_leaf` of the folder open at `old_dir` to `new_leaf` of the folder open at
// `new_dir` (both from OpenParent), replacing what is there as a host rename would. The host's
// rename is tried first (`try_rename` false skips it); across devices the entry is copied
// beside the target under a temporary name, put in place with one rename, and only then is the
// source removed: a failure leaves the source as it was. A folder cannot move into itself
// (EINVAL). 0 or the host's error number; `copied`, when given, tells whether the entry was
// copied (what was open on the source still reads the old, now removed, file).
int MoveBeneath(int old_dir, const std::string& old_leaf, int new_dir, const std::string& new_leaf,
                bool try_rename = true, bool* copied = nullptr);

// Fills `record` from a host status; false when the path cannot be read.
bool StatHostPath(const std::filesystem::path& path, StatRecord& record);

} // namespace Core::FileSys
