// Changes made through the mount table: each stays beneath its mount's root, links that lead
// out are never followed, and a move between devices never loses its source.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file_sys/fs.h"
#include "core/file_sys/host_backend.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Core::FileSys::FileTime;
using Core::FileSys::MntPoints;

// Parent folders are made first, so a test can name a nested path such as "data/full/x" in one
// call. create_directories accepts folders that are already there, and only the result of the
// write is returned.
bool Put(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    return ::Test::WriteFile(path, content);
}

// One temporary folder holds both what is mounted and what must stay out of reach: "data" is
// writable at /data, "game" is read-only at /app0, while "secret.txt" and "outside" belong to no
// mount. The links planted in "data" are the only ways from a mount to those two.
class Changes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Put(dir / "secret.txt", "secret"));
        ASSERT_TRUE(Put(dir / "outside/deep.txt", "deep"));
        ASSERT_TRUE(Put(dir / "data/sub/own.txt", "own"));
        ASSERT_TRUE(Put(dir / "game/eboot.bin", "game"));
        fs::create_directories(dir / "data/empty");
        fs::create_symlink(dir / "secret.txt", dir / "data/file_link");
        fs::create_symlink(dir / "outside", dir / "data/dir_link");
        // The target does not exist. A create that followed this link would make
        // "made_outside.txt" beside the mounts, and ExpectOutsideUntouched looks for exactly that
        // file.
        fs::create_symlink(dir / "made_outside.txt", dir / "data/dangling");
        table.Mount(dir / "data", "/data", false);
        table.Mount(dir / "game", "/app0", true);
    }

    // Covers the ways a change could leak through the planted links: new content, a file created
    // through the dangling link, a file added to or taken from "outside", and a changed mode.
    void ExpectOutsideUntouched() {
        EXPECT_EQ(::Test::ReadFile(dir / "secret.txt"), "secret");
        EXPECT_EQ(::Test::ReadFile(dir / "outside/deep.txt"), "deep");
        EXPECT_FALSE(fs::exists(dir / "made_outside.txt"));
        EXPECT_EQ(::Test::FileNames(dir / "outside"), std::vector<std::string>{"deep.txt"});
        // Put wrote both files in the same way, so their modes start out equal and "own.txt"
        // serves as the reference. A test that calls this helper must leave "own.txt" in place
        // with its first mode, or the comparison fails for the wrong reason.
        EXPECT_EQ(fs::status(dir / "secret.txt").permissions(),
                  fs::status(dir / "data/sub/own.txt").permissions());
    }

    ::Test::TempDir dir;
    // A table of the test's own, not the shared instance, so these mounts end with the test. It is
    // declared after the temporary folder and is therefore destroyed before it.
    MntPoints table;
};

TEST_F(Changes, AreMadeInTheMountedFolder) {
    // The second argument asks for an exclusive create: with true an existing file gives EEXIST,
    // with false the same file is accepted and the call returns 0.
    EXPECT_EQ(table.CreateFile("/data/new.bin", true), 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "data/new.bin"));
    EXPECT_EQ(table.CreateFile("/data/new.bin", true), EEXIST);
    EXPECT_EQ(table.CreateFile("/data/new.bin", false), 0);

    ASSERT_TRUE(Put(dir / "data/grow.bin", "0123456789"));
    EXPECT_EQ(table.Truncate("/data/grow.bin", 4), 0);
    EXPECT_EQ(::Test::ReadFile(dir / "data/grow.bin"), "0123");
    // Truncate also grows: the file was cut to 4 bytes above and is now extended to 6.
    EXPECT_EQ(table.Truncate("/data/grow.bin", 6), 0);
    EXPECT_EQ(fs::file_size(dir / "data/grow.bin"), 6u);
    EXPECT_EQ(table.Truncate("/data/sub", 0), EISDIR);

    // 01640 is the sticky bit plus rw-r-----. The mask 07777 below strips the file type but keeps
    // the special bits, so the comparison also shows that the sticky bit arrives.
    EXPECT_EQ(table.ChangeMode("/data/grow.bin", 01640), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "data/grow.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01640u);

    // The first entry is the access time and the second the modification time. The second field
    // counts microseconds, so the 7 here is read back as 7000 nanoseconds.
    const FileTime times[2] = {{1000, 5}, {2000, 7}};
    EXPECT_EQ(table.SetTimes("/data/grow.bin", times), 0);
    ASSERT_EQ(::stat((dir / "data/grow.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7000);
    // A null array means the current time. The clock's value cannot be known here, so the check
    // only asks for something later than the 2000 seconds set before.
    EXPECT_EQ(table.SetTimes("/data/grow.bin", nullptr), 0);
    ASSERT_EQ(::stat((dir / "data/grow.bin").c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 2000);

    EXPECT_EQ(table.RemoveFile("/data/grow.bin"), 0);
    EXPECT_FALSE(fs::exists(dir / "data/grow.bin"));
    EXPECT_EQ(table.RemoveFile("/data/grow.bin"), ENOENT);

    // "sub" still holds "own.txt", so this refusal leaves it in place, and the "/data/sub/.."
    // spelling below still passes through a real folder.
    EXPECT_EQ(table.RemoveDirectory("/data/sub"), ENOTEMPTY);
    EXPECT_EQ(table.RemoveDirectory("/data/new.bin"), ENOTDIR);
    EXPECT_EQ(table.RemoveDirectory("/data/empty"), 0);
    EXPECT_FALSE(fs::exists(dir / "data/empty"));
    // Four spellings of the mount's own root. Both calls must answer EBUSY, so the root has to be
    // recognised after the path is resolved and not by comparing text.
    for (const char* root : {"/data", "/data/", "/data/sub/..", "/data/."}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(table.RemoveDirectory(root), EBUSY);
        EXPECT_EQ(table.RemoveFile(root), EBUSY);
    }
    EXPECT_TRUE(fs::is_directory(dir / "data"));
}

TEST_F(Changes, AreRefusedOnReadOnlyAndUnmountedPaths) {
    const FileTime times[2] = {};
    // One path exists and one does not. Both must give EROFS, so the read-only check has to come
    // before the lookup; otherwise "/app0/new" would answer ENOENT.
    for (const char* path : {"/app0/eboot.bin", "/app0/new"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(table.CreateFile(path, false), EROFS);
        EXPECT_EQ(table.RemoveFile(path), EROFS);
        EXPECT_EQ(table.RemoveDirectory(path), EROFS);
        EXPECT_EQ(table.Truncate(path, 0), EROFS);
        EXPECT_EQ(table.ChangeMode(path, 0), EROFS);
        EXPECT_EQ(table.SetTimes(path, times), EROFS);
        // A rename changes the folder at both ends, so a read-only mount on either side is enough
        // to refuse it. The two lines try it first as the source and then as the target.
        EXPECT_EQ(table.Rename(path, "/data/moved"), EROFS);
        EXPECT_EQ(table.Rename("/data/sub/own.txt", path), EROFS);
    }
    EXPECT_EQ(::Test::ReadFile(dir / "game/eboot.bin"), "game");
    EXPECT_EQ(::Test::ReadFile(dir / "data/sub/own.txt"), "own");
    // An unmounted path, one without a leading slash, and one that climbs above the root. The last
    // reduces to "/secret.txt", which neither mount covers.
    for (const char* path : {"/nowhere/x", "relative/x", "/data/../../secret.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(table.RemoveFile(path), ENOENT);
        EXPECT_EQ(table.Truncate(path, 0), ENOENT);
        EXPECT_EQ(table.ChangeMode(path, 0777), ENOENT);
    }
    ExpectOutsideUntouched();
}

// Links inside the mount that lead out of it: changes through them are refused, removing one
// removes the link itself.
TEST_F(Changes, NeverFollowALinkOutOfTheMount) {
    const FileTime times[2] = {{1, 0}, {1, 0}};
    // The first path ends in a link, the second only passes through one on its way to a regular
    // file. Checking just the last component would miss the second.
    for (const char* path : {"/data/file_link", "/data/dir_link/deep.txt"}) {
        SCOPED_TRACE(path);
        // Only failure is required here; which error the host reports for a refused link is left
        // open.
        EXPECT_NE(table.Truncate(path, 0), 0);
        EXPECT_NE(table.ChangeMode(path, 0777), 0);
        EXPECT_NE(table.SetTimes(path, times), 0);
    }
    // The create is not exclusive on purpose. An exclusive one is refused because the link's name
    // is already taken, which would say nothing about whether the link is followed.
    EXPECT_NE(table.CreateFile("/data/dangling", false), 0);
    EXPECT_NE(table.CreateFile("/data/dir_link/new.txt", false), 0);
    EXPECT_NE(table.RemoveFile("/data/dir_link/deep.txt"), 0);
    EXPECT_NE(table.Rename("/data/dir_link/deep.txt", "/data/stolen.txt"), 0);
    EXPECT_NE(table.Rename("/data/sub/own.txt", "/data/dir_link/planted.txt"), 0);
    EXPECT_NE(table.RemoveDirectory("/data/dir_link"), 0);
    ExpectOutsideUntouched();
    // The refused rename into "dir_link" must also leave its source where it was.
    EXPECT_TRUE(fs::exists(dir / "data/sub/own.txt"));

    // These calls act on the link entry itself and so succeed. They come last because they take
    // away the links that the refusals above depend on.
    EXPECT_EQ(table.RemoveFile("/data/file_link"), 0);
    EXPECT_FALSE(fs::is_symlink(dir / "data/file_link"));
    EXPECT_EQ(table.Rename("/data/dir_link", "/data/moved_link"), 0);
    // is_symlink looks at the entry without following it. The link's target is an absolute path,
    // so it still leads outside after the move, and the check below shows that nothing there moved
    // with it.
    EXPECT_TRUE(fs::is_symlink(dir / "data/moved_link"));
    ExpectOutsideUntouched();
}

TEST_F(Changes, RenameFollowsTheHostsRules) {
    ASSERT_TRUE(Put(dir / "data/a.bin", "A"));
    ASSERT_TRUE(Put(dir / "data/b.bin", "B"));
    ASSERT_TRUE(Put(dir / "data/full/x", "x"));
    struct Case {
        const char* from;
        const char* to;
        int error;
    };
    // In order: a folder onto a file, a file onto a folder, a folder onto a non-empty one, a
    // folder into itself, a missing source, and a target whose parent is missing. "sub" and "full"
    // each hold a file, which the ENOTEMPTY row needs.
    const Case refused[] = {
        {"/data/sub", "/data/a.bin", ENOTDIR},  {"/data/a.bin", "/data/full", EISDIR},
        {"/data/sub", "/data/full", ENOTEMPTY}, {"/data/sub", "/data/sub/inner", EINVAL},
        {"/data/missing", "/data/x", ENOENT},   {"/data/a.bin", "/data/missing/x", ENOENT},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string{c.from} + " -> " + c.to);
        const int error = table.Rename(c.from, c.to);
        // The host reports a non-empty target either way.
        EXPECT_TRUE(error == c.error || (c.error == ENOTEMPTY && error == EEXIST)) << error;
    }
    // Every refused row must have left its source intact, and the successful renames below build
    // on these same files.
    EXPECT_EQ(::Test::ReadFile(dir / "data/a.bin"), "A");
    EXPECT_EQ(::Test::ReadFile(dir / "data/sub/own.txt"), "own");

    // Starts as true so that the false seen afterwards must have been written by Rename. Both
    // paths are in one mount on one device, so no copy is needed.
    bool copied = true;
    EXPECT_EQ(table.Rename("/data/a.bin", "/data/b.bin", &copied), 0);
    EXPECT_FALSE(copied);
    EXPECT_EQ(::Test::ReadFile(dir / "data/b.bin"), "A");
    EXPECT_FALSE(fs::exists(dir / "data/a.bin"));
    // An empty folder may be replaced by another folder, unlike the non-empty "full" above.
    // "own.txt" then appears under the target's name.
    EXPECT_EQ(table.Rename("/data/sub", "/data/empty"), 0);
    EXPECT_EQ(::Test::ReadFile(dir / "data/empty/own.txt"), "own");
}

// One look tells what is there and, for a mode that creates nothing, opens a regular file; it
// never creates anything and never opens what lies outside.
TEST_F(Changes, LookupOpensOnlyWhatIsThere) {
    using Common::FS::FileAccessMode;
    struct Case {
        const char* path;
        // Empty means only look: the entry is described, and no file is opened even if it could
        // be.
        std::optional<FileAccessMode> open_as;
        bool exists;
        bool is_directory;
        bool opened;
    };
    // A folder is reported but not opened, whatever the mode. Append and Create on a missing name
    // report it as missing. The link leading out counts as absent although its entry exists, and a
    // file on the read-only mount is found but not opened for writing. "/" is a folder although
    // nothing is mounted there.
    const Case cases[] = {
        {"/data/sub/own.txt", FileAccessMode::Read, true, false, true},
        {"/data/sub/own.txt", FileAccessMode::ReadWrite, true, false, true},
        {"/data/sub/own.txt", std::nullopt, true, false, false},
        {"/data/sub", FileAccessMode::Read, true, true, false},
        {"/data/sub", FileAccessMode::Write, true, true, false},
        {"/data/new.txt", FileAccessMode::Append, false, false, false},
        {"/data/new.txt", FileAccessMode::Create, false, false, false},
        {"/data/file_link", FileAccessMode::Read, false, false, false},
        {"/app0/eboot.bin", FileAccessMode::Write, true, false, false},
        {"/app0/eboot.bin", FileAccessMode::Read, true, false, true},
        {"/", FileAccessMode::Read, true, true, false},
        {"/nowhere/x", FileAccessMode::Read, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Core::FileSys::PathInfo info = table.Lookup(c.path, c.open_as);
        EXPECT_EQ(info.exists, c.exists);
        EXPECT_EQ(info.is_directory, c.is_directory);
        EXPECT_EQ(info.file != nullptr, c.opened);
    }
    EXPECT_FALSE(fs::exists(dir / "data/new.txt"));
    EXPECT_EQ(table.Lookup("/data/sub/own.txt").host_path, dir / "data/sub/own.txt");
    // The host path is filled in for a name that does not exist yet, so a caller can learn where a
    // new file would go.
    EXPECT_EQ(table.Lookup("/data/sub/new.txt").host_path, dir / "data/sub/new.txt");
    EXPECT_TRUE(table.Lookup("/app0/eboot.bin").read_only);
    ExpectOutsideUntouched();
}

// The copy that stands in for a rename between devices, taken on one device here.
class CopyMove : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "from");
        fs::create_directories(dir / "to");
        // O_PATH gives a descriptor that only names the folder. It cannot be read from, but it
        // works as the starting point for calls that take a path relative to a folder.
        from = ::open((dir / "from").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        to = ::open((dir / "to").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(from, 0);
        ASSERT_GE(to, 0);
    }
    // GoogleTest runs this even when an ASSERT in SetUp has failed. A descriptor still at -1 then
    // only makes close fail with EBADF.
    void TearDown() override {
        ::close(from);
        ::close(to);
    }
    // Moves `a` to `b`, using the fixture's two folders unless other descriptors are given; -1
    // stands for the default because a default argument cannot name a member. Each call also
    // checks that `copied` is set exactly when the move succeeds.
    int Move(const std::string& a, const std::string& b, int dir_a = -1, int dir_b = -1) {
        bool copied = false;
        const int error = Core::FileSys::MoveBeneath(dir_a < 0 ? from : dir_a, a,
                                                     dir_b < 0 ? to : dir_b, b, false, &copied);
        EXPECT_EQ(copied, error == 0);
        return error;
    }
    ::Test::TempDir dir;
    int from = -1;
    int to = -1;
};

TEST_F(CopyMove, MovesFilesAndTreesWithTheirLinksAndModes) {
    ASSERT_TRUE(Put(dir / "from/file.bin", "payload"));
    // A mode set explicitly, so that the check on the target shows it was carried over and not
    // merely given by the defaults for new files.
    fs::permissions(dir / "from/file.bin", fs::perms(0640));
    ASSERT_TRUE(Put(dir / "to/file.bin", "old"));
    EXPECT_EQ(Move("file.bin", "file.bin"), 0);
    EXPECT_EQ(::Test::ReadFile(dir / "to/file.bin"), "payload");
    EXPECT_EQ(static_cast<int>(fs::status(dir / "to/file.bin").permissions()), 0640);
    EXPECT_FALSE(fs::exists(dir / "from/file.bin"));

    ASSERT_TRUE(Put(dir / "from/tree/a/b/c.txt", "deep"));
    ASSERT_TRUE(Put(dir / "from/tree/top.txt", "top"));
    // The link is relative and must arrive as the same text. Had the copy followed it, the target
    // would be a regular file and read_symlink below would throw.
    fs::create_symlink("a/b/c.txt", dir / "from/tree/link");
    fs::create_directories(dir / "to/empty_target");
    EXPECT_EQ(Move("tree", "empty_target"), 0);
    EXPECT_EQ(::Test::ReadFile(dir / "to/empty_target/a/b/c.txt"), "deep");
    EXPECT_EQ(::Test::ReadFile(dir / "to/empty_target/top.txt"), "top");
    EXPECT_EQ(fs::read_symlink(dir / "to/empty_target/link"), "a/b/c.txt");
    EXPECT_FALSE(fs::exists(dir / "from/tree"));
    // Just the two targets are left, so the move leaves no temporary name behind in the target
    // folder.
    EXPECT_EQ(::Test::FileNames(dir / "to"),
              (std::vector<std::string>{"empty_target", "file.bin"}));
}

TEST_F(CopyMove, RefusalsAndFailuresKeepTheSource) {
    ASSERT_TRUE(Put(dir / "from/tree/f.txt", "f"));
    ASSERT_TRUE(Put(dir / "from/plain.txt", "p"));
    ASSERT_TRUE(Put(dir / "to/full/x", "x"));
    ASSERT_TRUE(Put(dir / "to/file", "file"));
    fs::create_directories(dir / "to/folder");
    EXPECT_EQ(Move("tree", "full"), ENOTEMPTY);
    EXPECT_EQ(Move("tree", "file"), ENOTDIR);
    EXPECT_EQ(Move("plain.txt", "folder"), EISDIR);
    EXPECT_EQ(Move("missing", "x"), ENOENT);
    // Into itself: the target folder lies inside the source.
    const int inner = ::open((dir / "from/tree").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // "tree" and "again" look unrelated as names. Only the descriptor shows that the target would
    // be "tree/again", and copying there would put the copy inside the tree being read.
    EXPECT_EQ(Move("tree", "again", from, inner), EINVAL);
    ::close(inner);

    // A pipe cannot be copied: the half-made copy goes, the source stays whole.
    ASSERT_EQ(::mkfifo((dir / "from/tree/pipe").c_str(), 0600), 0);
    EXPECT_NE(Move("tree", "moved"), 0);
    EXPECT_EQ(::Test::ReadFile(dir / "from/tree/f.txt"), "f");
    EXPECT_TRUE(fs::exists(dir / "from/tree/pipe"));
    // The listing is the same as before the first attempt: there is neither a "moved" folder nor
    // any other remainder of the failed copy.
    EXPECT_EQ(::Test::FileNames(dir / "to"), (std::vector<std::string>{"file", "folder", "full"}));
    EXPECT_EQ(::Test::ReadFile(dir / "from/plain.txt"), "p");
}

// Two mounts on different devices (the temporary folder and /dev/shm, where they differ).
TEST(CrossDeviceRename, CopiesThenRemovesTheSource) {
    ::Test::TempDir dir;
    const ::Test::OtherDeviceDir shm{dir.path()};
    // On one device a plain rename would do and `copied` would stay false, so without a second
    // device there is nothing to test.
    if (shm.path().empty()) {
        GTEST_SKIP() << "no folder on another device than the temporary folder";
    }
    ASSERT_TRUE(Put(dir / "data/save/slot.bin", "slot"));
    MntPoints table;
    table.Mount(dir / "data", "/data", false);
    table.Mount(shm.path(), "/mnt/usb0", false);
    // Starts as false, so the true checked below must come from Rename having taken the copying
    // way.
    bool copied = false;
    EXPECT_EQ(table.Rename("/data/save", "/mnt/usb0/save", &copied), 0);
    EXPECT_TRUE(copied);
    EXPECT_EQ(::Test::ReadFile(shm.path() / "save/slot.bin"), "slot");
    EXPECT_FALSE(fs::exists(dir / "data/save"));
}

} // namespace
