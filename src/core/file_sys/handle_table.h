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

// One descriptor's record. It is shared: a caller that got it from the table keeps it alive
// (with its file, directory and device) while it works, even when another thread closes the
// descriptor meanwhile. Fill a record before CreateHandle publishes it; afterwards the host
// path, the guest name and the file change only under its mutex, the rest never.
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
    // Frees only the slot vector: records that callers still hold stay alive.
    ~HandleTable() = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // A fresh closed record in the lowest free slot (or a new one); its descriptor.
    std::int32_t CreateHandle();
    // Publishes a record that is already filled in the lowest free slot; its descriptor. No
    // other thread can see the record half-made.
    std::int32_t CreateHandle(std::shared_ptr<File> record);
    // Frees the slot and returns the record it held (null when it was free); the record itself
    // lives on while anyone holds it. A descriptor past the end throws std::out_of_range.
    std::shared_ptr<File> DeleteHandle(std::int32_t d);
    // Frees the slot only while it still holds `expected` (two closes of one descriptor must
    // not free the record a later open put there); the removed record, else null.
    std::shared_ptr<File> DeleteHandle(std::int32_t d, const File* expected);
    // Puts `record` in the slot while it still holds `expected`; false otherwise.
    bool ReplaceHandle(std::int32_t d, const File* expected, std::shared_ptr<File> record);
    // The record, or null for a negative, out-of-range or free descriptor.
    std::shared_ptr<File> GetFile(std::int32_t d);
    // The first occupied record with that host path, or null. Takes each record's mutex.
    std::shared_ptr<File> GetFileByHostPath(const std::filesystem::path& host_path);
    // Flushes every opened device and regular file; 0.
    int FlushAll();
    // Descriptors 0-2 as opened "/dev/stdin", "/dev/stdout" and "/dev/stderr" log devices.
    void CreateStdHandles();

private:
    // Takes the lowest free slot, or a new one at the end.
    std::size_t TakeLowestFree();
    // Empties an occupied slot and remembers it as free; the record it held.
    std::shared_ptr<File> Release(std::size_t slot);

    std::vector<std::shared_ptr<File>> files;
    // The free slots below the end, smallest on top: the lowest one is found without a scan
    // however many descriptors are open.
    std::vector<std::int32_t> free_slots;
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
