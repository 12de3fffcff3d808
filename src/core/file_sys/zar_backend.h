// Guest files served, read-only, from a ".zar" archive (zstd-compressed blocks).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/file_sys/file.h"

class ZArchiveReader;

namespace Core::FileSys {

class ZArchiveBackend final : public IBackend {
public:
    // The one way an archive is opened: nothing when it cannot be read, its index is damaged
    // or its bytes do not match the checksum in its footer (see zar_check.h). The reason, a
    // sentence naming the archive, goes to `error` when given, else to the log.
    static std::unique_ptr<ZArchiveBackend> Open(const std::filesystem::path& archive,
                                                 std::string* error = nullptr);
    ~ZArchiveBackend() override;

    std::unique_ptr<IFile> OpenFile(std::string_view path,
                                    Common::FS::FileAccessMode mode) override;
    bool Exists(std::string_view path) override;
    bool IsDirectory(std::string_view path) override;
    bool Stat(std::string_view path, StatRecord& record) override;
    std::optional<std::vector<DirEntry>> List(std::string_view path) override;
    std::optional<std::filesystem::path> GetHostPath(std::string_view path) override;
    const std::filesystem::path& GetRoot() const override {
        return archive_path;
    }
    bool IsReadOnly() const override {
        return true;
    }

private:
    ZArchiveBackend(std::filesystem::path archive_path, std::shared_ptr<ZArchiveReader> reader);

    std::filesystem::path archive_path;
    std::shared_ptr<ZArchiveReader> reader;
    StatRecord archive_stat;
};

} // namespace Core::FileSys
