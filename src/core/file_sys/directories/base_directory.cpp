#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "core/file_sys/directories/base_directory.h"
#include "core/file_sys/fs.h"

namespace Core::Directories {

using namespace Core::Devices;

BaseDirectory::~BaseDirectory() = default;

std::int64_t BaseDirectory::read(void*, std::size_t) {
    return ErrorBadF;
}
std::int64_t BaseDirectory::readv(const GuestIovec*, int) {
    return ErrorBadF;
}
std::int64_t BaseDirectory::preadv(const GuestIovec*, int, std::int64_t) {
    return ErrorBadF;
}
std::int64_t BaseDirectory::lseek(std::int64_t, int) {
    return ErrorBadF;
}
std::int32_t BaseDirectory::fstat(GuestStat*) {
    return ErrorBadF;
}
std::int64_t BaseDirectory::getdents(void*, std::uint32_t, std::int64_t*) {
    return ErrorBadF;
}

namespace DirectoryDetail {

constexpr std::size_t AlignUp(std::size_t value, std::size_t align) {
    return (value + align - 1) & ~(align - 1);
}

// A stable, non-zero file number (0 marks a deleted entry to a reader).
std::uint32_t FileNumber(std::string_view folder, std::string_view name) {
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](std::string_view text) {
        for (const char c : text) {
            hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
        }
    };
    mix(folder);
    mix("/");
    mix(name);
    return hash == 0 ? 1 : hash;
}

template <typename T>
void Put(std::vector<std::uint8_t>& out, std::size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof(value));
}

std::vector<Core::FileSys::DirEntry> ListGuestFolder(std::string_view guest_path) {
    auto* table = Core::FileSys::MntPoints::GetInstance();
    auto listing = table != nullptr ? table->OpenDirectory(guest_path) : nullptr;
    std::vector<Core::FileSys::DirEntry> entries;
    if (!listing) {
        LOG_WARNING(Kernel_Fs, "Cannot list the folder {}", guest_path);
        return entries;
    }
    for (Core::FileSys::DirEntry entry; listing->Next(entry);) {
        entries.push_back(entry);
    }
    return entries;
}

constexpr std::uint64_t DirectorySize = 0x10000;

} // namespace DirectoryDetail

std::shared_ptr<BaseDirectory> NormalDirectory::Create(std::string_view guest_path) {
    return std::make_shared<NormalDirectory>(guest_path,
                                             DirectoryDetail::ListGuestFolder(guest_path));
}

NormalDirectory::NormalDirectory(std::string_view guest_path_,
                                 const std::vector<Core::FileSys::DirEntry>& entries)
    : guest_path(guest_path_) {
    using namespace DirectoryDetail;
    named.push_back({".", FileNumber(guest_path, "."), true});
    named.push_back({"..", FileNumber(guest_path, ".."), true});
    for (const auto& entry : entries) {
        if (entry.name.empty() || entry.name.size() > 255 || entry.name == "." ||
            entry.name == "..") {
            continue;
        }
        named.push_back({entry.name, FileNumber(guest_path, entry.name), entry.is_folder});
    }
    for (const auto& entry : named) {
        const std::size_t at = dirents.size();
        const std::size_t length =
            AlignUp(Dirent::HeaderSize + entry.name.size() + 1, Dirent::Align);
        dirents.resize(at + length, 0);
        Put<std::uint32_t>(dirents, at, entry.fileno);
        Put<std::uint16_t>(dirents, at + 4, static_cast<std::uint16_t>(length));
        Put<std::uint8_t>(dirents, at + 6,
                          entry.is_folder ? Dirent::TypeDirectory : Dirent::TypeRegular);
        Put<std::uint8_t>(dirents, at + 7, static_cast<std::uint8_t>(entry.name.size()));
        std::memcpy(dirents.data() + at + Dirent::HeaderSize, entry.name.data(), entry.name.size());
        record_starts.push_back(at);
    }
    read_stream = dirents;
}

std::int64_t NormalDirectory::ReadAt(void* buf, std::size_t nbytes, std::uint64_t at) {
    if (buf == nullptr && nbytes != 0) {
        return ErrorInval;
    }
    if (at >= read_stream.size()) {
        return 0;
    }
    const std::size_t count = std::min<std::uint64_t>(nbytes, read_stream.size() - at);
    std::memcpy(buf, read_stream.data() + at, count);
    return static_cast<std::int64_t>(count);
}

std::int64_t NormalDirectory::read(void* buf, std::size_t nbytes) {
    std::scoped_lock lk{mutex};
    const std::int64_t got = ReadAt(buf, nbytes, offset);
    if (got > 0) {
        offset += static_cast<std::uint64_t>(got);
    }
    return got;
}

std::int64_t NormalDirectory::readv(const GuestIovec* iov, int iovcnt) {
    return TransferVector(iov, iovcnt, [this](void* base, std::uint64_t length, std::int64_t) {
        return read(base, length);
    });
}

std::int64_t NormalDirectory::preadv(const GuestIovec* iov, int iovcnt, std::int64_t at) {
    if (at < 0) {
        return ErrorInval;
    }
    std::scoped_lock lk{mutex};
    return TransferVector(iov, iovcnt, [this, at](void* base, std::uint64_t length,
                                                  std::int64_t done) {
        return ReadAt(base, length, static_cast<std::uint64_t>(at + done));
    });
}

std::int64_t NormalDirectory::lseek(std::int64_t to, int whence) {
    std::scoped_lock lk{mutex};
    const auto target = Core::FileSys::SeekTarget(to, whence, offset, read_stream.size());
    if (!target) {
        return ErrorInval;
    }
    offset = *target;
    return static_cast<std::int64_t>(offset);
}

std::int32_t NormalDirectory::fstat(GuestStat* sb) {
    if (sb == nullptr) {
        return ErrorInval;
    }
    std::memset(sb, 0, sizeof(*sb));
    sb->st_ino = DirectoryDetail::FileNumber(guest_path, "");
    sb->st_mode = ModeDirectory;
    sb->st_nlink = 2;
    sb->st_size = DirectoryDetail::DirectorySize;
    sb->st_blksize = DirectoryDetail::DirectorySize;
    sb->st_blocks = 128;
    return 0;
}

std::int64_t NormalDirectory::getdents(void* buf, std::uint32_t nbytes, std::int64_t* basep) {
    if (buf == nullptr) {
        return ErrorInval;
    }
    std::scoped_lock lk{mutex};
    // Continue at the first whole record at or after the position.
    const auto first = std::lower_bound(record_starts.begin(), record_starts.end(), offset);
    if (basep != nullptr) {
        *basep = static_cast<std::int64_t>(offset);
    }
    if (first == record_starts.end()) {
        offset = std::max<std::uint64_t>(offset, dirents.size());
        return 0;
    }
    const std::size_t start = *first;
    std::size_t end = start;
    for (auto it = first; it != record_starts.end(); ++it) {
        const std::size_t next =
            std::next(it) != record_starts.end() ? *std::next(it) : dirents.size();
        if (next - start > nbytes) {
            break;
        }
        end = next;
    }
    if (end == start) {
        return ErrorInval; // not even one record fits
    }
    std::memcpy(buf, dirents.data() + start, end - start);
    offset = end;
    return static_cast<std::int64_t>(end - start);
}

std::shared_ptr<BaseDirectory> PfsDirectory::Create(std::string_view guest_path) {
    return std::make_shared<PfsDirectory>(guest_path, DirectoryDetail::ListGuestFolder(guest_path));
}

PfsDirectory::PfsDirectory(std::string_view guest_path_,
                           const std::vector<Core::FileSys::DirEntry>& entries)
    : NormalDirectory(guest_path_, entries) {
    using namespace DirectoryDetail;
    read_stream.clear();
    for (const auto& entry : named) {
        const std::size_t at = read_stream.size();
        const std::size_t length =
            AlignUp(PfsDirent::HeaderSize + entry.name.size() + 1, PfsDirent::Align);
        std::int32_t type = entry.is_folder ? PfsDirent::TypeDirectory : PfsDirent::TypeFile;
        if (entry.name == ".") {
            type = PfsDirent::TypeDot;
        } else if (entry.name == "..") {
            type = PfsDirent::TypeDotDot;
        }
        read_stream.resize(at + length, 0);
        Put<std::int32_t>(read_stream, at, static_cast<std::int32_t>(entry.fileno));
        Put<std::int32_t>(read_stream, at + 4, type);
        Put<std::int32_t>(read_stream, at + 8, static_cast<std::int32_t>(entry.name.size()));
        Put<std::int32_t>(read_stream, at + 12, static_cast<std::int32_t>(length));
        std::memcpy(read_stream.data() + at + PfsDirent::HeaderSize, entry.name.data(),
                    entry.name.size());
    }
}

} // namespace Core::Directories
