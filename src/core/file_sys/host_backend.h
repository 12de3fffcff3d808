// Guest files served from a host folder.
#pragma once

#include <filesystem>
#include <memory>

#include "common/io_file.h"
#include "core/file_sys/file.h"

namespace Core::FileSys {

class HostFile final : public IFile {
public:
    HostFile(Common::FS::IOFile file, bool read_only);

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
    Common::FS::IOFile* GetIOFile() override;
    FileKind GetKind() const override;
    bool Map(void* buffer, std::uint64_t length, std::uint64_t offset, int protection,
             const MapHooks& hooks) override;
    bool IsReadOnly() const override;
    bool IsWritable() const override;
    bool IsWriteOnly() const override;

private:
    void SwitchDirection(bool writing);

    Common::FS::IOFile file;
    bool read_only;
    bool last_was_write = false;
};

// With `read_only` clear, every path is checked to resolve (links followed) inside the root,
// so a link placed in a writable folder cannot reach the rest of the host. Read-only folders
// (game dumps the user set up) may hold links that point elsewhere.
class HostFsBackend final : public IBackend {
public:
    HostFsBackend(std::filesystem::path root, bool read_only);

    std::unique_ptr<IFile> OpenFile(std::string_view path,
                                    Common::FS::FileAccessMode mode) override;
    bool Exists(std::string_view path) override;
    bool IsDirectory(std::string_view path) override;
    bool Stat(std::string_view path, StatRecord& record) override;
    std::optional<std::vector<DirEntry>> List(std::string_view path) override;
    std::optional<std::filesystem::path> GetHostPath(std::string_view path) override;
    const std::filesystem::path& GetRoot() const override {
        return root;
    }
    bool IsReadOnly() const override {
        return read_only;
    }

private:
    std::filesystem::path root;
    std::filesystem::path canonical_root;
    bool read_only;
};

// Fills `record` from a host status; false when the path cannot be read.
bool StatHostPath(const std::filesystem::path& path, StatRecord& record);

} // namespace Core::FileSys
