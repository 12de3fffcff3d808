// What the dump reference fuzz targets share: a back end that serves one archive's bytes under
// any name.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/file_sys/file.h"
#include "support/memory_file.h"

namespace Fuzz {

// Every name leads to the same bytes: Exists always agrees and OpenFile ignores both name and
// mode, so whatever archive name a list holds, the lookup succeeds. Stat, List and GetHostPath
// give nothing, which leaves an opened file as the only way to the content.
class ArchiveBackend final : public Core::FileSys::IBackend {
public:
    ArchiveBackend(const std::uint8_t* data, std::size_t size) : bytes(data), length(size) {}

    std::unique_ptr<Core::FileSys::IFile> OpenFile(std::string_view,
                                                   Common::FS::FileAccessMode) override {
        return std::make_unique<Test::MemoryFile>(bytes, length);
    }
    bool Exists(std::string_view) override {
        return true;
    }
    bool IsDirectory(std::string_view) override {
        return false;
    }
    // The record stays unwritten, so only the false result means anything.
    bool Stat(std::string_view, Core::FileSys::StatRecord&) override {
        return false;
    }
    std::optional<std::vector<Core::FileSys::DirEntry>> List(std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> GetHostPath(std::string_view) override {
        return std::nullopt;
    }
    const std::filesystem::path& GetRoot() const override {
        return root;
    }
    bool IsReadOnly() const override {
        return true;
    }

private:
    // Borrowed from the constructor's caller, whose buffer must outlive this object.
    const std::uint8_t* bytes;
    std::size_t length;
    // Stays empty; it exists because GetRoot returns a reference.
    std::filesystem::path root;
};

} // namespace Fuzz
