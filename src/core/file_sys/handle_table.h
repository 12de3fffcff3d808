// The guest descriptor table: one record per open descriptor (a file, directory, device,
// socket or event queue), handed out at the lowest free index.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/devices/base_device.h"
#include "core/file_sys/directories/base_directory.h"
#include "core/file_sys/file.h"

namespace Core::FileSys {

enum class FileType : std::uint32_t {
    Regular = 0,
    Directory = 1,
    Device = 2,
    Socket = 3,
    Equeue = 4,
};

// "Regular", "Directory", ...; "Unknown" for other values.
std::string_view FileTypeName(FileType type);

struct File {
    std::atomic_bool is_opened{false};
    std::atomic<FileType> type{FileType::Regular};
    std::filesystem::path host_path;
    std::string guest_name;
    std::unique_ptr<IFile> file;
    std::mutex mutex;
    std::shared_ptr<Core::Directories::BaseDirectory> directory;
    std::shared_ptr<Core::Devices::BaseDevice> device;
};

class HandleTable {
public:
    // The process-wide table, created on first use and never destroyed.
    static HandleTable* GetInstance();

    HandleTable() = default;
    // Frees only the slot vector: records still in it stay alive.
    ~HandleTable() = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // A fresh closed record in the lowest free slot (or a new one); its descriptor.
    std::int32_t CreateHandle();
    // Destroys the record and frees the slot; a descriptor past the end throws
    // std::out_of_range.
    void DeleteHandle(std::int32_t d);
    // The record, or null for a negative, out-of-range or free descriptor.
    File* GetFile(std::int32_t d);
    // The first occupied record with that host path, or null.
    File* GetFileByHostPath(const std::filesystem::path& host_path);
    // Flushes every opened device and regular file; 0.
    int FlushAll();
    // Descriptors 0-2 as opened "/dev/stdin", "/dev/stdout" and "/dev/stderr" log devices.
    void CreateStdHandles();

private:
    std::vector<File*> files;
    std::mutex mutex;
};

} // namespace Core::FileSys

template <>
struct fmt::formatter<Core::FileSys::FileType> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Core::FileSys::FileType type, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Core::FileSys::FileTypeName(type), ctx);
    }
};
