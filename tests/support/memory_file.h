// A read-only guest file held in memory, with no host file behind it (as an archive member is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/file_sys/file.h"

namespace Test {

// Serves reads from its own copy of the given bytes, with one position that Read, Seek and Tell
// share. Read advances the position and Seek replaces it, so consecutive reads carry on where the
// last one ended. Calls that would change the contents, describe the file, map it or lead to a
// host file report failure or nothing, so a caller has to go through Read. It reports itself as an
// open, read-only archive member.
class MemoryFile : public Core::FileSys::IFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : bytes(data, data + size) {}
    explicit MemoryFile(const std::string& data)
        : bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                reinterpret_cast<const std::uint8_t*>(data.data()) + data.size()) {}

    // Copies what is left, up to `length`: with 10 bytes and the position at 8, asking for 4 gives
    // 2 and leaves the position at 10. Seek may put the position past the end, hence the
    // comparison before the unsigned subtraction; such a read gives 0.
    std::int64_t Read(void* buffer, std::uint64_t length) override {
        const std::uint64_t left = position < bytes.size() ? bytes.size() - position : 0;
        const std::uint64_t count = length < left ? length : left;
        if (count != 0) {
            std::memcpy(buffer, bytes.data() + position, count);
        }
        position += count;
        return static_cast<std::int64_t>(count);
    }
    std::int64_t Write(const void*, std::uint64_t) override {
        return -1;
    }
    bool Seek(std::int64_t offset, int whence) override {
        const std::int64_t base = whence == 0   ? 0
                                  : whence == 1 ? static_cast<std::int64_t>(position)
                                                : static_cast<std::int64_t>(bytes.size());
        // A target before the start is refused and the position stays. With 10 bytes, -10 from the
        // end gives 0 and -11 fails. There is no upper bound.
        if (offset < -base) {
            return false;
        }
        position = static_cast<std::uint64_t>(base + offset);
        return true;
    }
    std::int64_t Tell() override {
        return static_cast<std::int64_t>(position);
    }
    std::uint64_t GetSize() override {
        return bytes.size();
    }
    bool Commit() override {
        return false;
    }
    bool IsOpen() const override {
        return true;
    }
    std::optional<std::filesystem::path> GetHostPath() const override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> GetBackingPath() const override {
        return std::nullopt;
    }
    bool Stat(Core::FileSys::StatRecord&) override {
        return false;
    }
    Common::FS::IOFile* GetIOFile() override {
        return nullptr;
    }
    Core::FileSys::FileKind GetKind() const override {
        return Core::FileSys::FileKind::Archive;
    }
    bool Map(void*, std::uint64_t, std::uint64_t, int, const Core::FileSys::MapHooks&) override {
        return false;
    }
    bool IsReadOnly() const override {
        return true;
    }
    bool IsWritable() const override {
        return false;
    }
    bool IsWriteOnly() const override {
        return false;
    }

private:
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
};

} // namespace Test
