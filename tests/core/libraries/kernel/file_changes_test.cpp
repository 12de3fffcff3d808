// Creating, removing, renaming and changing guest files.
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/libraries/kernel/time.h"
#include "file_calls_fixture.h"

namespace {

using namespace Libraries::Kernel;
using KernelTest::FileCallsTest;
namespace fs = std::filesystem;

using ChangeCalls = FileCallsTest;

// One row of a table: the label for the trace, the call to make and the errno it must leave. A row
// that succeeds has to return exactly 0, so a call that returns a descriptor or a byte count fits
// only where it is expected to fail.
struct ChangeCase {
    const char* what;
    std::function<int()> call;
    int error; // 0: success
};

// Runs the rows in order on the same host folder with no reset between them, so a row may rely on
// what an earlier one did. The checks are EXPECTs, so the remaining rows still run after a
// failure.
void RunCases(const std::vector<ChangeCase>& cases) {
    for (const ChangeCase& c : cases) {
        // The label tells which row failed. Errno is cleared before the call because a successful
        // row is compared with 0, and a value left by the previous row would otherwise count
        // against it.
        SCOPED_TRACE(c.what);
        *__Error() = 0;
        const int result = c.call();
        EXPECT_EQ(result, c.error == 0 ? 0 : -1);
        EXPECT_EQ(*__Error(), c.error);
    }
}

TEST_F(ChangeCalls, FoldersAndFilesComeAndGoWithTheirCodes) {
    ASSERT_TRUE(KernelTest::PutFile(root / "data/full/x", "x"));
    // The order matters: the first row makes "/data/made", the second runs into it, and the plain
    // "rmdir" near the end removes it again. "/data/dir/.." has to be recognised as "/data" after
    // normalising, and the long path is 6 + 260 = 266 characters.
    RunCases({
        {"mkdir with a trailing slash", [] { return posix_mkdir("/data/made/", 0777); }, 0},
        {"mkdir again", [] { return posix_mkdir("/data/made", 0777); }, POSIX_EEXIST},
        {"mkdir of the mount point", [] { return posix_mkdir("/data", 0777); }, POSIX_EEXIST},
        {"mkdir under a missing folder", [] { return posix_mkdir("/data/no/made", 0); },
         POSIX_ENOENT},
        {"mkdir under a file", [] { return posix_mkdir("/data/file.txt/made", 0); }, POSIX_ENOTDIR},
        {"mkdir in the game", [] { return posix_mkdir("/app0/made", 0); }, POSIX_EROFS},
        {"mkdir null", [] { return posix_mkdir(nullptr, 0); }, POSIX_EFAULT},
        {"rmdir of a mount point", [] { return posix_rmdir("/data"); }, POSIX_EBUSY},
        {"rmdir of a mount point spelt otherwise", [] { return posix_rmdir("/data/dir/.."); },
         POSIX_EBUSY},
        {"rmdir of the root", [] { return posix_rmdir("/"); }, POSIX_EBUSY},
        {"rmdir of a full folder", [] { return posix_rmdir("/data/full"); }, POSIX_ENOTEMPTY},
        {"rmdir of a file", [] { return posix_rmdir("/data/file.txt"); }, POSIX_ENOTDIR},
        {"rmdir of nothing", [] { return posix_rmdir("/data/nothing"); }, POSIX_ENOENT},
        {"rmdir in the game", [] { return posix_rmdir("/app0/common"); }, POSIX_EROFS},
        {"rmdir", [] { return posix_rmdir("/data/made"); }, 0},
        {"unlink of a folder", [] { return posix_unlink("/data/dir"); }, POSIX_EPERM},
        {"unlink of nothing", [] { return posix_unlink("/data/nothing"); }, POSIX_ENOENT},
        {"unlink in the game", [] { return posix_unlink("/app0/eboot.bin"); }, POSIX_EROFS},
        {"unlink of a long path",
         [] { return posix_unlink(("/data/" + std::string(260, 'u')).c_str()); },
         POSIX_ENAMETOOLONG},
        {"unlink", [] { return posix_unlink("/data/empty.bin"); }, 0},
    });
    // The host folder is checked as well as the codes: what was removed is gone, and what was
    // refused is still there.
    EXPECT_FALSE(fs::exists(root / "data/made"));
    EXPECT_FALSE(fs::exists(root / "data/empty.bin"));
    EXPECT_TRUE(fs::is_directory(root / "data"));
    EXPECT_TRUE(fs::exists(root / "game/eboot.bin"));
    EXPECT_TRUE(LoggedContains("Cannot remove mount point '/data'"));
    // The sceKernel form returns the error itself instead of -1: 0x80020000 plus the errno, here
    // 0x42 = 66. The cast makes the literal the same negative 32-bit value that the call returns.
    EXPECT_EQ(sceKernelRmdir("/data/full"), static_cast<std::int32_t>(0x80020042));
    EXPECT_EQ(sceKernelMkdir("/data/made2", 0), 0);
}

// The changing calls normalise the path and stay inside the mount: nothing beside it changes.
TEST_F(ChangeCalls, DotDotNeverLeavesTheMount) {
    // One second after the epoch is a time that the new file cannot have by itself, so finding it
    // on secret.txt would show that utimes got out of the mount.
    const OrbisKernelTimeval times[2] = {{1, 0}, {1, 0}};
    // The results are ignored, since only the effect on the host counts. Joined to the host folder
    // without normalising, "/data/../secret.txt" would be root/data/../secret.txt, which is the
    // file the fixture puts beside the mount.
    posix_mkdir("/data/../../made_outside", 0777);
    posix_rmdir("/data/../../data");
    posix_unlink("/data/../secret.txt");
    posix_rename("/data/../secret.txt", "/data/stolen.txt");
    posix_rename("/data/file.txt", "/data/../../planted.txt");
    posix_truncate("/data/../secret.txt", 0);
    posix_chmod("/data/../secret.txt", 0);
    posix_utimes("/data/../secret.txt", times);
    // Unchanged content covers the unlink, the rename and the truncate at once.
    EXPECT_EQ(::Test::ReadFile(root / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(root / "made_outside"));
    EXPECT_FALSE(fs::exists(root / "planted.txt"));
    EXPECT_FALSE(fs::exists(root / "data/stolen.txt"));
    // The rename with a target outside the mount must not take its source away either.
    EXPECT_TRUE(fs::exists(root / "data/file.txt"));
    struct stat st {};
    ASSERT_EQ(::stat((root / "secret.txt").c_str(), &st), 0);
    // A chmod that got through would have left the mode at 0.
    EXPECT_NE(st.st_mode & 0777, 0u);
    EXPECT_NE(st.st_mtim.tv_sec, 1);
}

TEST_F(ChangeCalls, RenameMovesAndOpenDescriptorsFollow) {
    ASSERT_TRUE(KernelTest::PutFile(root / "data/full/x", "x"));
    ASSERT_TRUE(KernelTest::PutFile(root / "data/a.bin", "A"));
    // Apart from "onto itself", every row must be refused. That one succeeds because
    // "/data//a.bin" normalises to the same path, and it must not cost the file its content.
    // Several rows use a.bin as source or target, so its content afterwards shows whether one of
    // them did something in spite of its error.
    RunCases({
        {"onto itself", [] { return posix_rename("/data/a.bin", "/data//a.bin"); }, 0},
        {"folder onto a file", [] { return posix_rename("/data/dir", "/data/a.bin"); },
         POSIX_ENOTDIR},
        {"file onto a folder", [] { return posix_rename("/data/a.bin", "/data/dir"); },
         POSIX_EISDIR},
        {"onto a full folder", [] { return posix_rename("/data/dir", "/data/full"); },
         POSIX_ENOTEMPTY},
        {"into itself", [] { return posix_rename("/data/dir", "/data/dir/sub"); }, POSIX_EINVAL},
        {"missing", [] { return posix_rename("/data/nothing", "/data/x"); }, POSIX_ENOENT},
        {"out of the game", [] { return posix_rename("/app0/eboot.bin", "/data/x"); }, POSIX_EROFS},
        {"into the game", [] { return posix_rename("/data/a.bin", "/app0/x"); }, POSIX_EROFS},
        {"empty", [] { return posix_rename("", "/data/x"); }, POSIX_ENOENT},
        {"null", [] { return posix_rename("/data/a.bin", nullptr); }, POSIX_EFAULT},
    });
    EXPECT_EQ(::Test::ReadFile(root / "data/a.bin"), "A");
    EXPECT_EQ(::Test::ReadFile(root / "data/full/x"), "x");

    // Opened before the rename, so that the descriptor has to outlive the name it was opened
    // under.
    const int fd = Open("/data/a.bin", ORBIS_O_RDWR);
    ASSERT_EQ(posix_rename("/data/a.bin", "/data/dir/b.bin"), 0);
    EXPECT_FALSE(fs::exists(root / "data/a.bin"));
    // Whence 2 seeks to the end and gives the size, 1 for "A". The next write therefore appends,
    // and the file becomes "AB".
    EXPECT_EQ(posix_lseek(fd, 0, 2), 1);
    EXPECT_EQ(posix_write(fd, "B", 1), 1);
    // Read while the descriptor is still open, so the written byte must have reached the host file
    // without waiting for the close.
    EXPECT_EQ(::Test::ReadFile(root / "data/dir/b.bin"), "AB");
    // The record in the handle table has to move along too, in both its guest and its host form.
    const auto record = Core::FileSys::HandleTable::GetInstance()->GetFile(fd);
    EXPECT_EQ(record->guest_name, "/data/dir/b.bin");
    EXPECT_EQ(record->host_path, root / "data/dir/b.bin");
    EXPECT_EQ(posix_close(fd), 0);
}

// Goes through the calls that take a path first and then through those that take a descriptor, on
// the same file: its size goes from 1000 to 10 to 3 bytes.
TEST_F(ChangeCalls, SizesPermissionsAndTimes) {
    RunCases({
        {"truncate", [] { return posix_truncate("/data/file.txt", 10); }, 0},
        {"truncate below zero", [] { return posix_truncate("/data/file.txt", -1); }, POSIX_EINVAL},
        {"truncate of a folder", [] { return posix_truncate("/data/dir", 0); }, POSIX_EISDIR},
        {"truncate of nothing", [] { return posix_truncate("/data/nothing", 0); }, POSIX_ENOENT},
        {"truncate in the game", [] { return posix_truncate("/app0/eboot.bin", 0); }, POSIX_EROFS},
        {"chmod", [] { return posix_chmod("/data/file.txt", 01777); }, 0},
        {"chmod of nothing", [] { return posix_chmod("/data/nothing", 0); }, POSIX_ENOENT},
        {"chmod in the game", [] { return posix_chmod("/app0/eboot.bin", 0); }, POSIX_EROFS},
        {"utimes to now", [] { return posix_utimes("/data/dir", nullptr); }, 0},
    });
    // Still 10, so the refused truncate to -1 did not touch the size either.
    EXPECT_EQ(fs::file_size(root / "data/file.txt"), 10u);
    struct stat st {};
    ASSERT_EQ(::stat((root / "data/file.txt").c_str(), &st), 0);
    // The mask 07777 keeps the sticky bit (01000), which a mask of 0777 would hide.
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    // The first entry is the access time, the second the modification time. Microseconds become
    // nanoseconds on the host: 999'999 * 1000 = 999'999'000.
    const OrbisKernelTimeval times[2] = {{1'600'000'000, 250}, {1'700'000'000, 999'999}};
    EXPECT_EQ(posix_utimes("/data/file.txt", times), 0);
    ASSERT_EQ(::stat((root / "data/file.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 999'999'000);
    // Microseconds must lie in 0 to 999'999, and both entries are checked: here the second is one
    // too high, and below the first is negative.
    const OrbisKernelTimeval bad[2] = {{0, 0}, {0, 1'000'000}};
    EXPECT_EQ(posix_utimes("/data/file.txt", bad), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    const OrbisKernelTimeval negative[2] = {{0, -1}, {0, 0}};
    EXPECT_EQ(posix_utimes("/data/file.txt", negative), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);

    // The descriptor forms.
    const int fd = Open("/data/file.txt", ORBIS_O_RDWR);
    EXPECT_EQ(posix_ftruncate(fd, 3), 0);
    EXPECT_EQ(fs::file_size(root / "data/file.txt"), 3u);
    EXPECT_EQ(posix_ftruncate(fd, -3), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(posix_fchmod(fd, 0600), 0);
    ASSERT_EQ(::stat((root / "data/file.txt").c_str(), &st), 0);
    // The sticky bit set by path above is gone as well: fchmod replaces the whole mode, it does
    // not add to it.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(posix_futimes(fd, times), 0);
    EXPECT_EQ(posix_futimes(fd, bad), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(posix_close(fd), 0);

    // A folder's descriptor refuses ftruncate with EINVAL, where the path form above gives EISDIR.
    // Changing its mode and times works as for a file.
    const int folder = Open("/data/dir");
    EXPECT_EQ(posix_ftruncate(folder, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(posix_fchmod(folder, 0750), 0);
    // The values of fs::perms are the POSIX mode bits, so the cast can be compared with an octal
    // mode.
    EXPECT_EQ(static_cast<int>(fs::status(root / "data/dir").permissions()), 0750);
    EXPECT_EQ(posix_futimes(folder, times), 0);
    ASSERT_EQ(::stat((root / "data/dir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
    EXPECT_EQ(posix_close(folder), 0);

    // In the read-only mount the descriptor forms differ: ftruncate gives EINVAL, while fchmod and
    // futimes give EROFS. By path, truncate gives EROFS too.
    const int game = Open("/app0/eboot.bin");
    EXPECT_EQ(posix_ftruncate(game, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(posix_fchmod(game, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EROFS);
    EXPECT_EQ(posix_futimes(game, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EROFS);
    EXPECT_EQ(posix_close(game), 0);
    const int game_folder = Open("/app0/common");
    EXPECT_EQ(posix_fchmod(game_folder, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EROFS);
    EXPECT_EQ(posix_close(game_folder), 0);
    EXPECT_EQ(::Test::ReadFile(root / "game/eboot.bin"), "base");

    // A device descriptor has no mode or times to change, which is EINVAL and not EBADF, because
    // the descriptor itself is open.
    const int null = Open("/dev/null", ORBIS_O_RDWR);
    EXPECT_EQ(posix_fchmod(null, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(posix_futimes(null, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(posix_close(null), 0);
    // Nothing has opened descriptor 40 here, hence EBADF.
    EXPECT_EQ(posix_ftruncate(40, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
}

// Marks a file or folder immutable for the test's length; even root cannot change it then.
class Immutable {
public:
    // Opening read-only is enough for the flag calls and works for folders as well as files. A
    // failure does not throw: it leaves the object unset, and the caller has to ask Set().
    explicit Immutable(const fs::path& path_) : path{path_} {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        long flags = 0;
        // The present flags are read first so that writing them back changes only the immutable
        // bit. The comma expression adds that bit before the second ioctl, and a failing step
        // stops the chain with set false.
        set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
              (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    // Takes the mark off again, without which the temporary folder could not be deleted. Objects
    // local to a test body are destroyed before TearDown and before the fixture's root, so this
    // happens in time.
    ~Immutable() {
        long flags = 0;
        if (set && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~static_cast<long>(FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        // Closed on its own condition, since the open may have worked where setting the flag did
        // not.
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // A copy would clear the flag early and close the same descriptor twice.
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool Set() const {
        return set;
    }

private:
    fs::path path;
    // Stays open for the object's lifetime, because the destructor clears the flag through it; -1
    // when the open failed.
    int fd = -1;
    bool set = false;
};

// When the host refuses a change, the game hears why: nothing is reported as done.
TEST_F(ChangeCalls, HostRefusalsReachTheGame) {
    // Both must exist before the marks are set: a frozen folder takes no new entries.
    ASSERT_TRUE(KernelTest::PutFile(root / "data/locked.bin", "locked"));
    fs::create_directories(root / "data/frozen/child");
    const Immutable file{root / "data/locked.bin"};
    const Immutable folder{root / "data/frozen"};
    if (!file.Set() || !folder.Set()) {
        GTEST_SKIP() << "this file system or user cannot mark files immutable";
    }
    const OrbisKernelTimeval times[2] = {{1, 0}, {1, 0}};
    // The error depends on the call: the locked file itself gives EPERM, mkdir and rmdir inside
    // the frozen folder give EACCES, and creating a file there through open gives EPERM.
    RunCases({
        {"unlink", [] { return posix_unlink("/data/locked.bin"); }, POSIX_EPERM},
        {"rename", [] { return posix_rename("/data/locked.bin", "/data/moved.bin"); }, POSIX_EPERM},
        {"truncate", [] { return posix_truncate("/data/locked.bin", 0); }, POSIX_EPERM},
        {"chmod", [] { return posix_chmod("/data/locked.bin", 0); }, POSIX_EPERM},
        {"utimes", [&] { return posix_utimes("/data/locked.bin", times); }, POSIX_EPERM},
        {"rmdir in a frozen folder", [] { return posix_rmdir("/data/frozen/child"); },
         POSIX_EACCES},
        {"mkdir in a frozen folder", [] { return posix_mkdir("/data/frozen/new", 0777); },
         POSIX_EACCES},
        {"create in a frozen folder",
         [] { return posix_open("/data/frozen/new.bin", ORBIS_O_WRONLY | ORBIS_O_CREAT, 0); },
         POSIX_EPERM},
    });
    EXPECT_EQ(::Test::ReadFile(root / "data/locked.bin"), "locked");
    EXPECT_FALSE(fs::exists(root / "data/moved.bin"));
    EXPECT_TRUE(fs::is_directory(root / "data/frozen/child"));
}

// A rename between two devices copies: a descriptor open on the old name goes on writing into
// the new file, not into the removed original.
TEST_F(ChangeCalls, ADescriptorFollowsACopyBetweenDevices) {
    const ::Test::OtherDeviceDir shm{root.path()};
    if (shm.path().empty()) {
        GTEST_SKIP() << "no folder on another device than the temporary folder";
    }
    // This mount belongs to the test alone. TearDown unmounts only "/app0" and "/data", so it is
    // removed by hand at the end.
    auto* mounts = Core::FileSys::MntPoints::GetInstance();
    mounts->Mount(shm.path(), "/mnt/usb0", false);
    const int fd = Open("/data/empty.bin", ORBIS_O_RDWR);
    EXPECT_EQ(posix_write(fd, "before ", 7), 7);
    EXPECT_EQ(posix_rename("/data/empty.bin", "/mnt/usb0/moved.bin"), 0);
    EXPECT_FALSE(fs::exists(root / "data/empty.bin"));
    // The offset has to carry over to the copy: after 7 bytes of "before ", these 5 land at offset
    // 7 and give "before after". Starting again at 0 would overwrite the beginning.
    EXPECT_EQ(posix_write(fd, "after", 5), 5);
    EXPECT_EQ(posix_close(fd), 0);
    EXPECT_EQ(::Test::ReadFile(shm.path() / "moved.bin"), "before after");
    mounts->Unmount("/mnt/usb0");
}

// Each call fails on purpose, and the code returned is checked against the log line: the log has
// the errno in decimal, the code has it in its low digits, so 0x1E goes with 30. Modes are logged
// in octal, and a null path as "(null)".
TEST_F(ChangeCalls, TwinsLogTheirArguments) {
    EXPECT_EQ(sceKernelChmod(nullptr, 0755), static_cast<std::int32_t>(0x8002000E));
    EXPECT_TRUE(LoggedContains("path = (null), mode = 755, error = 14"));
    EXPECT_EQ(sceKernelTruncate("/data/nothing", 5), static_cast<std::int32_t>(0x80020002));
    EXPECT_TRUE(LoggedContains("path = /data/nothing, length = 5, error = 2"));
    EXPECT_EQ(sceKernelFchmod(40, 0644), static_cast<std::int32_t>(0x80020009));
    EXPECT_TRUE(LoggedContains("fd = 40, mode = 644, error = 9"));
    EXPECT_EQ(sceKernelUtimes("/app0/eboot.bin", nullptr), static_cast<std::int32_t>(0x8002001E));
    EXPECT_TRUE(LoggedContains("path = /app0/eboot.bin, error = 30"));
    EXPECT_EQ(sceKernelFutimes(40, nullptr), static_cast<std::int32_t>(0x80020009));
    EXPECT_TRUE(LoggedContains("fd = 40, error = 9"));
    // The line for unlink has only the error, with no path before it.
    EXPECT_EQ(sceKernelUnlink("/data/dir"), static_cast<std::int32_t>(0x80020001));
    EXPECT_TRUE(LoggedContains("sceKernelUnlink: error = 1"));
}

} // namespace
