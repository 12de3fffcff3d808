/*
 * Hands out descriptors as indices into a vector of shared records, reusing the lowest freed index
 * first. A closed slot stays in the vector as null and its index goes into a min-heap, and both
 * change together under the table mutex. Where a record's own mutex is needed as well, it is taken
 * after the table's.
 */
#include "core/file_sys/handle_table.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

#include "common/assert.h"
#include "core/devices/logger.h"

namespace Core::FileSys {

std::string_view FileTypeName(FileType type) {
    switch (type) {
    case FileType::Regular:
        return "Regular";
    case FileType::Directory:
        return "Directory";
    case FileType::Device:
        return "Device";
    case FileType::Socket:
        return "Socket";
    case FileType::Equeue:
        return "Equeue";
    }
    return "Unknown";
}

// Never destroying the table lets code that runs during exit still use it.
HandleTable* HandleTable::GetInstance() {
    static auto* const instance = new HandleTable();
    return instance;
}

std::int32_t HandleTable::CreateHandle() {
    return CreateHandle(std::make_shared<File>());
}

// Needs the table mutex held. The slot it returns is null and no longer listed as free, so the
// caller must fill it before unlocking.
std::size_t HandleTable::TakeLowestFree() {
    if (!free_slots.empty()) {
        // With std::greater the heap keeps its smallest index on top, and pop_heap moves that one
        // to the back: of free slots 5, 2 and 9 it yields 2.
        std::pop_heap(free_slots.begin(), free_slots.end(), std::greater<>{});
        const auto slot = static_cast<std::size_t>(free_slots.back());
        free_slots.pop_back();
        return slot;
    }
    files.emplace_back();
    return files.size() - 1;
}

std::shared_ptr<File> HandleTable::Release(std::size_t slot) {
    std::shared_ptr<File> removed = std::move(files[slot]);
    // A slot that was already free must not be listed twice, or two later opens would get the same
    // descriptor.
    if (removed != nullptr) {
        free_slots.push_back(static_cast<std::int32_t>(slot));
        std::push_heap(free_slots.begin(), free_slots.end(), std::greater<>{});
    }
    return removed;
}

std::int32_t HandleTable::CreateHandle(std::shared_ptr<File> record) {
    if (record == nullptr) {
        record = std::make_shared<File>(); // an empty slot would read as free
    }
    std::scoped_lock lk{mutex};
    // Descriptors are 32-bit; memory runs out long before the table could fill them all.
    ASSERT_MSG(!free_slots.empty() || files.size() <= static_cast<std::size_t>(INT32_MAX),
               "The descriptor table is full");
    // Without a free slot the new index equals the old size, so at the asserted limit it is
    // 2147483647, the last value the cast below can hold.
    const std::size_t slot = TakeLowestFree();
    files[slot] = std::move(record);
    return static_cast<std::int32_t>(slot);
}

std::shared_ptr<File> HandleTable::DeleteHandle(std::int32_t d) {
    std::shared_ptr<File> removed;
    {
        std::scoped_lock lk{mutex};
        // A negative descriptor becomes a huge index: out of range too.
        const auto slot = static_cast<std::size_t>(d);
        if (slot >= files.size()) {
            throw std::out_of_range("descriptor past the end of the table");
        }
        removed = Release(slot);
    }
    return removed;
}

std::shared_ptr<File> HandleTable::DeleteHandle(std::int32_t d, const File* expected) {
    std::shared_ptr<File> removed;
    std::scoped_lock lk{mutex};
    // The match is by address, so the caller should keep its own reference to `expected`;
    // otherwise a new record could be allocated at the same address and be taken for it.
    if (d >= 0 && static_cast<std::size_t>(d) < files.size() &&
        files[static_cast<std::size_t>(d)].get() == expected) {
        removed = Release(static_cast<std::size_t>(d));
    }
    return removed;
}

bool HandleTable::ReplaceHandle(std::int32_t d, const File* expected,
                                std::shared_ptr<File> record) {
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the old record's file closes without holding up the table.
    std::shared_ptr<File> previous;
    std::scoped_lock lk{mutex};
    if (record == nullptr || d < 0 || static_cast<std::size_t>(d) >= files.size() ||
        files[static_cast<std::size_t>(d)].get() != expected) {
        return false;
    }
    previous = std::exchange(files[static_cast<std::size_t>(d)], std::move(record));
    return true;
}

std::shared_ptr<File> HandleTable::GetFile(std::int32_t d) {
    std::scoped_lock lk{mutex};
    if (d < 0 || static_cast<std::size_t>(d) >= files.size()) {
        return nullptr;
    }
    return files[static_cast<std::size_t>(d)];
}

std::shared_ptr<File> HandleTable::GetFileByHostPath(const std::filesystem::path& host_path) {
    std::scoped_lock lk{mutex};
    for (const auto& record : files) {
        if (record == nullptr) {
            continue;
        }
        // The host path may change under the record's mutex, so it is compared under it. The
        // caller must not hold a record's mutex here, since locking it again would deadlock.
        std::scoped_lock record_lock{record->mutex};
        if (record->host_path == host_path) {
            return record;
        }
    }
    return nullptr;
}

int HandleTable::FlushAll() {
    // Held for the whole pass, so opening, closing and looking up descriptors wait until the last
    // flush is done.
    std::scoped_lock lk{mutex};
    for (const auto& record : files) {
        if (record == nullptr || !record->is_opened) {
            continue;
        }
        std::scoped_lock record_lock{record->mutex};
        // Directories, sockets and event queues have nothing to flush here.
        switch (record->type.load()) {
        case FileType::Device:
            if (record->device) {
                record->device->fsync();
            }
            break;
        case FileType::Regular:
            if (record->file) {
                record->file->Commit();
            }
            break;
        default:
            break;
        }
    }
    return 0;
}

// Call this on an empty table: the numbers come from CreateHandle's lowest-free rule, so with 0
// already taken the three would become 1, 2 and 3.
void HandleTable::CreateStdHandles() {
    static constexpr const char* names[] = {"stdin", "stdout", "stderr"};
    for (int i = 0; i < 3; ++i) {
        auto record = std::make_shared<File>();
        record->guest_name = std::string("/dev/") + names[i];
        record->device = std::make_shared<Core::Devices::Logger>(names[i], i == 2);
        record->type = FileType::Device;
        record->is_opened = true;
        CreateHandle(std::move(record));
    }
}

} // namespace Core::FileSys
