// A folder nobody can create entries in for the life of the guard: its write permission taken
// away and, for root, whom permissions do not stop, the file system's immutable flag set.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace LauncherTest {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder_) : folder(std::move(folder_)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec);
        if (::geteuid() == 0) {
            immutable = SetFlag(true);
        }
    }
    ~ReadOnlyFolder() {
        if (immutable) {
            SetFlag(false);
        }
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // False when nothing stops this process from writing there (root without the flag).
    bool Holds() const {
        return ::geteuid() != 0 || immutable;
    }

private:
    bool SetFlag(bool on) const {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path folder;
    bool immutable = false;
};

} // namespace LauncherTest
