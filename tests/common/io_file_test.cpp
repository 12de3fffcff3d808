/*
 * Runs the stream-based file class and the path helpers beside it against real files in temp
 * folders. The IOFileTest cases check return values, the bytes on disk and the log lines a failure
 * leaves; the remaining tests look at sizes and error structures. Inner scopes close an IOFile
 * before its file is read back, because written bytes may still sit in the stream's buffer. The
 * later tests cover bounded reads and durable writes, where a refusal must leave neither a changed
 * target nor a stray file.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Common::FS::FileAccessMode;
using Common::FS::FileType;
using Common::FS::IOFile;
using Common::FS::SeekOrigin;

// Each test logs into log.txt of its own temp folder, so the failure lines can be checked.
using IOFileTest = ::Test::LoggedTest;

// One file passes through all the modes, so the order of the blocks matters: each starts from the
// content the one before it left.
TEST_F(IOFileTest, OpenModes) {
    const fs::path file = tmp / "f.bin";
    const std::string missing_message =
        "Failed to open the file at path=" + file.string() + ", error_message=No such file";

    // Write and Read need the file; neither creates it.
    for (auto mode : {FileAccessMode::Read, FileAccessMode::Write, FileAccessMode::ReadWrite}) {
        IOFile f;
        // Open returns the errno value itself, and the object keeps the path and mode of the
        // failed attempt.
        EXPECT_EQ(f.Open(file, mode), ENOENT);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(f.GetPath(), file);
        EXPECT_EQ(f.GetAccessMode(), mode);
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(LoggedContains(missing_message)) << Logged();

    {
        IOFile f{file, FileAccessMode::Create};
        ASSERT_TRUE(f.IsOpen());
        EXPECT_EQ(f.WriteRaw("0123456789", 10), 10u);
    }
    {
        // Write keeps the content and writes over it in place.
        IOFile f{file, FileAccessMode::Write};
        ASSERT_TRUE(f.IsOpen());
        EXPECT_EQ(f.WriteRaw("ab", 2), 2u);
    }
    EXPECT_EQ(::Test::ReadFile(file), "ab23456789");
    {
        IOFile f{file.string(), FileAccessMode::Append, FileType::TextFile};
        ASSERT_TRUE(f.IsOpen());
        // In append mode the position does not matter for writing: despite the seek to 0, the "!"
        // lands after the last byte.
        f.Seek(0, SeekOrigin::SetOrigin);
        EXPECT_EQ(f.WriteRaw("!", 1), 1u);
    }
    EXPECT_EQ(::Test::ReadFile(file), "ab23456789!");
    {
        IOFile f{std::string_view{file.native()}, FileAccessMode::ReadAppend};
        ASSERT_TRUE(f.IsOpen());
        // Reading starts at the front of the file, while the write that follows still goes to the
        // end.
        EXPECT_EQ(f.ReadString(2), "ab");
        EXPECT_EQ(f.WriteRaw("?", 1), 1u);
    }
    EXPECT_EQ(::Test::ReadFile(file), "ab23456789!?");
    {
        IOFile f{file, FileAccessMode::Create};
        EXPECT_EQ(f.GetSize(), 0u) << "Create truncates";
    }
}

TEST_F(IOFileTest, ModesWithoutAModeStringFail) {
    const fs::path file = tmp / "f.bin";
    // The file exists, so the failures below cannot come from a missing path. Its content is
    // checked at the end to show that no refused mode truncated it.
    ASSERT_TRUE(::Test::WriteFile(file, "data"));
    // The enums are built from plain numbers so that combinations no caller should pass can reach
    // Open.
    const struct {
        std::uint32_t mode;
        std::uint32_t type;
    } cases[] = {{0, 0}, {6, 0}, {7, 1}, {9, 0}, {1, 2}, {8, 7}};
    for (const auto& c : cases) {
        IOFile f;
        const int error =
            f.Open(file, static_cast<FileAccessMode>(c.mode), static_cast<FileType>(c.type));
        EXPECT_NE(error, 0) << c.mode << "/" << c.type;
        EXPECT_FALSE(f.IsOpen());
    }
    EXPECT_TRUE(LoggedContains("Failed to open the file at path=" + file.string() +
                               ", error_message=Invalid argument"));
    EXPECT_EQ(::Test::ReadFile(file), "data");
}

TEST_F(IOFileTest, SuccessfulOpenReportsZeroWhateverErrnoHeld) {
    const fs::path file = tmp / "f.bin";
    ASSERT_TRUE(::Test::WriteFile(file, "data"));
    IOFile f;
    // With a stale nonzero errno, an Open that returned errno without looking at its own outcome
    // would give EBADF here.
    errno = EBADF;
    EXPECT_EQ(f.Open(file, FileAccessMode::Read), 0);
    EXPECT_TRUE(f.IsOpen());
    // A failed open after a good one closes the old stream and keeps the new path.
    EXPECT_EQ(f.Open(tmp / "missing", FileAccessMode::Read), ENOENT);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetPath(), tmp / "missing");
}

TEST_F(IOFileTest, ReadString) {
    const fs::path file = tmp / "f.bin";
    std::string content(100, '\0');
    // The letters repeat every 26 bytes, so most wrong offsets show up as wrong text: byte 60 is
    // 'i', as 60 % 26 is 8.
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    ASSERT_TRUE(::Test::WriteFile(file, content));
    IOFile f{file, FileAccessMode::Read};
    // 40 bytes before the end of 100 is offset 60.
    ASSERT_TRUE(f.Seek(-40, SeekOrigin::End));
    // Only 40 bytes are left, so the result is cut to those 40 and not padded to the 100 asked
    // for.
    EXPECT_EQ(f.ReadString(100), content.substr(60));
    EXPECT_EQ(f.ReadString(10), "");
    ASSERT_TRUE(f.Seek(0, SeekOrigin::SetOrigin));
    // The largest possible count must be brought down to what the file holds, as a buffer of that
    // size could not be allocated.
    EXPECT_EQ(f.ReadString(std::numeric_limits<std::uint64_t>::max()), content);

    IOFile closed;
    EXPECT_EQ(closed.ReadString(100), "");
}

TEST_F(IOFileTest, SeekTellAndSeekFailure) {
    const fs::path file = tmp / "f.bin";
    ASSERT_TRUE(::Test::WriteFile(file, "0123456789"));
    IOFile f{file, FileAccessMode::Read};
    EXPECT_TRUE(f.Seek(4, SeekOrigin::SetOrigin));
    // Counts from the current 4, which gives 6. One byte before the end of ten bytes then gives 9.
    EXPECT_TRUE(f.Seek(2, SeekOrigin::CurrentPosition));
    EXPECT_EQ(f.Tell(), 6);
    EXPECT_TRUE(f.Seek(-1, SeekOrigin::End));
    EXPECT_EQ(f.Tell(), 9);

    // An absolute position below zero is invalid, so the seek fails with EINVAL.
    EXPECT_FALSE(f.Seek(-5, SeekOrigin::SetOrigin));
    EXPECT_EQ(f.Tell(), 9) << "a failed seek leaves the position";
    EXPECT_TRUE(LoggedContains("Failed to seek the file at path=" + file.string() +
                               ", offset=-5, origin=0, ec_message=Invalid argument"));
}

TEST_F(IOFileTest, ImpossibleSeekOriginIsFatal) {
    const fs::path file = tmp / "f.bin";
    ASSERT_TRUE(::Test::WriteFile(file, "0123456789"));
    IOFile f{file, FileAccessMode::Read};
    // The call runs in a child process, which logs and then dies by SIGTRAP. The parent finds the
    // child's message in the shared log file afterwards.
    EXPECT_EXIT(f.Seek(0, static_cast<SeekOrigin>(3)), ::testing::KilledBySignal(SIGTRAP), "");
    const std::string text = Logged();
    EXPECT_NE(text.find("ToSeekOrigin: Unreachable code!\nImpossible SeekOrigin 3"),
              std::string::npos)
        << text;
}

TEST_F(IOFileTest, UnlinkKeepsTheStream) {
    const fs::path file = tmp / "f.bin";
    ASSERT_TRUE(::Test::WriteFile(file, "still here"));
    IOFile f{file, FileAccessMode::Read};
    EXPECT_EQ(f.GetSize(), 10u);
    // Only the name goes away; the open descriptor keeps the file's data alive until it is closed.
    f.Unlink();
    EXPECT_FALSE(fs::exists(file));
    // GetSize asks by path, so without the name it logs a failure and gives 0. Stat below asks
    // through the open stream and still sees 10 bytes.
    EXPECT_EQ(f.GetSize(), 0u);
    EXPECT_TRUE(LoggedContains("Failed to retrieve the file size of path=" + file.string() +
                               ", ec_message=No such file"));
    EXPECT_EQ(f.ReadString(100), "still here");
    ASSERT_TRUE(f.Stat());
    EXPECT_EQ(f.Stat()->size, 10u);

    // The stream is still open, but there is no name left to remove, so the second call fails and
    // logs it.
    f.Unlink();
    EXPECT_TRUE(LoggedContains("Failed to unlink the file at path=" + file.string() +
                               ", ec_message=No such file"));
}

TEST_F(IOFileTest, SizeStatAndCommit) {
    const fs::path file = tmp / "f.bin";
    IOFile f{file, FileAccessMode::Create};
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.WriteRaw("abc", 3), 3u);
    EXPECT_EQ(f.GetSize(), 3u) << "GetSize flushes first";
    // The file grows from 3 to 4096 bytes here and is later cut to 1, which leaves only the "a" of
    // "abc".
    EXPECT_TRUE(f.SetSize(4096));
    EXPECT_TRUE(f.Commit());
    EXPECT_EQ(fs::file_size(file), 4096u);
    EXPECT_TRUE(f.SetSize(1));
    EXPECT_TRUE(f.Flush());
    EXPECT_EQ(::Test::ReadFile(file), "a");

    const auto by_stream = f.Stat();
    const auto by_path = Common::FS::Stat(file);
    ASSERT_TRUE(by_stream && by_path);
    // Device and inode together identify a file, so equal pairs show that the stream and the path
    // lead to the same one.
    EXPECT_EQ(by_stream->device, by_path->device);
    EXPECT_EQ(by_stream->inode, by_path->inode);
    EXPECT_EQ(by_path->reserved, 0u);
    EXPECT_EQ(by_path->size, 1u);
    EXPECT_FALSE(by_path->is_directory);
    EXPECT_GT(by_path->modified.tv_sec, 0);

    ASSERT_TRUE(Common::FS::Stat(tmp.path()));
    EXPECT_TRUE(Common::FS::Stat(tmp.path())->is_directory);
    // A path that cannot be examined gives an empty result and not a zeroed structure.
    EXPECT_FALSE(Common::FS::Stat(tmp / "missing"));
}

TEST_F(IOFileTest, SystemCallFailuresAreLogged) {
    const fs::path file = tmp / "f.bin";
    ASSERT_TRUE(::Test::WriteFile(file, "data"));
    {
        IOFile f{file, FileAccessMode::Read};
        EXPECT_FALSE(f.SetSize(10)) << "read-only descriptor";
        EXPECT_EQ(fs::file_size(file), 4u);
    }
    EXPECT_TRUE(LoggedContains("Failed to resize the file at path=" + file.string() +
                               ", size=10, ec_message="));

    // /dev/full can be opened, but writes to it fail with ENOSPC, which makes it a full disk
    // without filling one.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is missing";
    }
    IOFile full{fs::path("/dev/full"), FileAccessMode::Write};
    ASSERT_TRUE(full.IsOpen());
    // The single byte only reaches the stream's buffer, so its result is not checked here; the
    // error appears when Flush pushes it out.
    full.WriteRaw("x", 1);
    EXPECT_FALSE(full.Flush());
    // Gives Commit pending data of its own, so that it meets the write error too.
    full.WriteRaw("x", 1);
    EXPECT_FALSE(full.Commit());
    const std::string text = Logged();
    EXPECT_NE(text.find("Failed to flush the file at path=/dev/full, ec_message=No space left"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Failed to commit the file at path=/dev/full, ec_message=No space left"),
              std::string::npos)
        << text;
}

TEST_F(IOFileTest, ClosedObjectDoesNothingAndLogsNothing) {
    // No stream was ever opened. Queries give 0, -1 or an empty result and actions give false, and
    // GetSize and Unlink stay silent although they log for an open object whose file is gone.
    IOFile f;
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(f.GetPath().empty());
    EXPECT_FALSE(f.Flush());
    EXPECT_FALSE(f.Commit());
    EXPECT_FALSE(f.SetSize(10));
    EXPECT_EQ(f.GetSize(), 0u);
    EXPECT_FALSE(f.Seek(0, static_cast<SeekOrigin>(3))) << "no stream: false before the origin";
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_FALSE(f.Stat());
    EXPECT_EQ(f.GetFileDescriptor(), -1);
    char c = 0;
    EXPECT_EQ(f.ReadRaw(&c, 1), 0u);
    EXPECT_EQ(f.WriteRaw(&c, 1), 0u);
    f.Unlink();
    f.Close();
    EXPECT_EQ(Logged().find("Failed"), std::string::npos);
}

TEST_F(IOFileTest, MoveHandsOverTheStream) {
    const fs::path a = tmp / "a.bin";
    const fs::path b = tmp / "b.bin";
    ASSERT_TRUE(::Test::WriteFile(a, "AAAA"));
    ASSERT_TRUE(::Test::WriteFile(b, "BBBB"));

    IOFile first{a, FileAccessMode::Read};
    // The number is kept to prove that the same open descriptor moves from object to object and
    // nothing is reopened by path.
    const std::int64_t fd = first.GetFileDescriptor();
    IOFile second{std::move(first)};
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(first.GetPath().empty());
    EXPECT_EQ(first.GetFileDescriptor(), -1);
    EXPECT_EQ(second.GetFileDescriptor(), fd);
    EXPECT_EQ(second.GetPath(), a);
    EXPECT_EQ(second.ReadString(4), "AAAA");

    // Assignment exchanges: the assigned-from object owns the old stream until it dies.
    {
        IOFile other{b, FileAccessMode::Read};
        const std::int64_t other_fd = other.GetFileDescriptor();
        // Afterwards second holds the stream of b and other holds the stream of a, with the
        // descriptor fd still open.
        second = std::move(other);
        EXPECT_EQ(second.GetPath(), b);
        EXPECT_EQ(second.GetFileDescriptor(), other_fd);
        EXPECT_EQ(second.GetFileDescriptor(), ::fileno(second.GetStream()));
        EXPECT_EQ(other.GetPath(), a);
        EXPECT_EQ(other.GetFileDescriptor(), fd);
        // F_GETFD gives 0 for a descriptor that is open without the close-on-exec flag, and -1 for
        // one that is closed.
        EXPECT_EQ(::fcntl(static_cast<int>(fd), F_GETFD), 0);
    }
    EXPECT_EQ(::fcntl(static_cast<int>(fd), F_GETFD), -1) << "closed with the other object";

    // The moved-from object can be opened again.
    EXPECT_EQ(first.Open(a, FileAccessMode::Read), 0);
    EXPECT_EQ(first.ReadString(4), "AAAA");
}

TEST_F(IOFileTest, ReopenGivesTheNewDescriptor) {
    const fs::path a = tmp / "a.bin";
    ASSERT_TRUE(::Test::WriteFile(a, "AAAA"));
    IOFile f{a, FileAccessMode::Read};
    const std::int64_t old_fd = f.GetFileDescriptor();
    f.Close();
    IOFile holder{a, FileAccessMode::Read}; // takes the freed descriptor number
    // POSIX hands out the lowest free number, so holder gets the one f gave up. The reopened f
    // must then get a different one, and a number remembered from before the close would be
    // noticed.
    ASSERT_EQ(holder.GetFileDescriptor(), old_fd);
    ASSERT_EQ(f.Open(a, FileAccessMode::Read), 0);
    EXPECT_NE(f.GetFileDescriptor(), old_fd);
    EXPECT_EQ(f.GetFileDescriptor(), ::fileno(f.GetStream()));
}

TEST(GetDirectorySize, CountsRegularFilesBelow) {
    ::Test::TempDir tmp;
    // A missing path counts as 0 bytes, while an existing path that is no folder throws, as
    // checked at the end.
    EXPECT_EQ(Common::FS::GetDirectorySize(tmp / "missing"), 0u);

    ::Test::TempDir outside;
    ASSERT_TRUE(::Test::WriteFile(outside / "ten.bin", "0123456789"));
    fs::create_directories(outside / "folder");
    ASSERT_TRUE(::Test::WriteFile(outside / "folder" / "big.bin", std::string(1000, 'x')));

    fs::create_directories(tmp / "a" / "b");
    ASSERT_TRUE(::Test::WriteFile(tmp / "top.bin", "123"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "a" / "b" / "deep.bin", "12345"));
    fs::create_symlink(outside / "ten.bin", tmp / "a" / "link-to-file");
    fs::create_directory_symlink(outside / "folder", tmp / "link-to-folder");
    fs::create_symlink(tmp / "gone", tmp / "dangling");
    // top.bin gives 3, deep.bin 5, and link-to-file the 10 bytes of the file it names. The 1000
    // bytes behind link-to-folder do not count, because links to folders are not entered, and the
    // dangling link adds nothing.
    EXPECT_EQ(Common::FS::GetDirectorySize(tmp.path()), 3u + 5u + 10u);

    EXPECT_THROW(Common::FS::GetDirectorySize(tmp / "top.bin"), fs::filesystem_error);
}

// Whole-file reads of outside input: only regular files, never waiting on a pipe, never more
// than the caller's bound.
TEST(ReadRegularFile, RefusesWhatIsNoBoundedRegularFile) {
    ::Test::TempDir tmp;
    ASSERT_TRUE(::Test::WriteFile(tmp / "ten.txt", "0123456789"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "eleven.txt", "0123456789a"));
    fs::create_directories(tmp / "folder");
    ASSERT_TRUE(::Test::MakeFifo(tmp / "pipe"));
    fs::create_symlink("/dev/zero", tmp / "zero");
    // 3 GiB that take no room: read whole they would take it in memory.
    ASSERT_TRUE(::Test::MakeSparseFile(tmp / "sparse", 3ull << 30));
    using Common::FS::FileFailure;
    // The bound is inclusive: 10 bytes pass a bound of 10 and 11 do not. The link to /dev/zero
    // gets the largest bound, so only its type can be the reason for the refusal. The sparse file
    // is 3 << 30 = 3221225472 bytes against 4 << 20 = 4194304.
    const struct {
        const char* name;
        std::uint64_t bound;
        FileFailure failure;
        std::string text;
    } cases[] = {
        {"ten.txt", 10, FileFailure::None, ""},
        {"eleven.txt", 10, FileFailure::TooLarge, "11 bytes, more than 10"},
        {"sparse", 4u << 20, FileFailure::TooLarge, "3221225472 bytes, more than 4194304"},
        {"missing", 10, FileFailure::Missing, "No such file or directory"},
        {"folder", 10, FileFailure::NotRegular, "not a regular file"},
        {"pipe", 10, FileFailure::NotRegular, "not a regular file"},
        {"zero", UINT64_MAX, FileFailure::NotRegular, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Common::FS::FileContents read;
        // A plain open of a pipe that has no writer would block, so the helper is given the pipe's
        // path and must report that the read did not wait.
        EXPECT_TRUE(::Test::RunsWithoutWaitingOn(
            {tmp / "pipe"}, [&] { read = Common::FS::ReadRegularFile(tmp / c.name, c.bound); }));
        EXPECT_EQ(read.error.failure, c.failure);
        EXPECT_EQ(read.error.Text(), c.text);
        EXPECT_EQ(static_cast<bool>(read), c.failure == FileFailure::None);
        // A refused file yields no bytes at all, not even the first ten of eleven.txt.
        EXPECT_EQ(read.bytes, c.failure == FileFailure::None ? "0123456789" : "");
    }
}

TEST(OpenRegularFile, WritersNeitherWaitOnAPipeNorKeepOne) {
    ::Test::TempDir tmp;
    const fs::path pipe = tmp / "pipe";
    ASSERT_TRUE(::Test::MakeFifo(pipe));
    Common::FS::OpenedFile opened;
    // Nothing reads the pipe: an open for writing would wait for a reader.
    ASSERT_TRUE(::Test::RunsWithoutWaitingOn(
        {pipe}, [&] { opened = Common::FS::OpenRegularFile(pipe, O_WRONLY | O_APPEND); }));
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.error.failure, Common::FS::FileFailure::CannotOpen);
    // ENXIO is the answer to a non-blocking open for writing when no process has the pipe open for
    // reading.
    EXPECT_EQ(opened.error.error_number, ENXIO);
    // With a reader the open goes through, and the pipe is still refused.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // This time the system call can succeed, so the refusal has to come from a check of the file
    // type after the open, and no descriptor is handed out.
    opened = Common::FS::OpenRegularFile(pipe, O_WRONLY | O_APPEND);
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.error.failure, Common::FS::FileFailure::NotRegular);
    ::close(reader);

    // A regular file comes back blocking as usual, with its size.
    ASSERT_TRUE(::Test::WriteFile(tmp / "log.txt", "abc"));
    opened = Common::FS::OpenRegularFile(tmp / "log.txt", O_WRONLY | O_APPEND);
    ASSERT_GE(opened.fd, 0);
    EXPECT_EQ(opened.size, 3u);
    // The non-blocking flag that keeps the open from waiting must be off again, or the caller's
    // later writes would run with it.
    EXPECT_EQ(::fcntl(opened.fd, F_GETFL) & O_NONBLOCK, 0);
    // Close-on-exec keeps the descriptor from passing to programs started later.
    EXPECT_NE(::fcntl(opened.fd, F_GETFD) & FD_CLOEXEC, 0);
    // O_APPEND places the new bytes after the "abc" already in the file.
    EXPECT_TRUE(Common::FS::WriteAll(opened.fd, "def"));
    ::close(opened.fd);
    EXPECT_EQ(::Test::ReadFile(tmp / "log.txt"), "abcdef");
}

TEST(WriteDurably, WritesWholeOrLeavesTheOldFileAndNothingElse) {
    using Common::FS::WriteFailure;
    const ::Test::TempDir tmp;
    const fs::path file = tmp / "shot.png";
    // 0600 is checked below as owner read and write, with no rights for group or others.
    ASSERT_FALSE(Common::FS::WriteDurably(file, "first", {.permissions = 0600}).Failed());
    EXPECT_EQ(::Test::ReadFile(file), "first");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(Common::FS::WriteDurably(file, "second").Failed());
    EXPECT_EQ(::Test::ReadFile(file), "second");
    // The whole folder is listed, so a staging file left behind would show up as a second name.
    EXPECT_EQ(::Test::FileNames(tmp.path()), std::vector<std::string>{"shot.png"});

    // A full disk: the write fails after its first bytes.
    Common::FS::WriteError full;
    {
        // The limit is half of the 8192 bytes to be written, so the write breaks off with EFBIG.
        // The block confines the limit to this one call.
        const ::Test::FileSizeLimit limit{4096};
        ASSERT_TRUE(limit.Set());
        full = Common::FS::WriteDurably(file, std::string(8192, 'x'));
    }
    EXPECT_EQ(full.failure, WriteFailure::WriteError);
    EXPECT_EQ(full.error_number, EFBIG);
    EXPECT_EQ(full.Text(), "the write failed: File too large");
    // The target is replaced only by a rename after a complete write, so the broken write never
    // touched the old content.
    EXPECT_EQ(::Test::ReadFile(file), "second");
    EXPECT_EQ(::Test::FileNames(tmp.path()), std::vector<std::string>{"shot.png"});

    // No folder to write in; a folder in the way of the name.
    const Common::FS::WriteError no_folder = Common::FS::WriteDurably(tmp / "gone" / "a", "x");
    EXPECT_EQ(no_folder.failure, WriteFailure::CannotCreate);
    EXPECT_EQ(no_folder.error_number, ENOENT);
    fs::create_directories(tmp / "taken" / "inside");
    // A file cannot be renamed onto a folder, so this fails at the last step, when the staging
    // file is already written and has to be removed again.
    const Common::FS::WriteError taken = Common::FS::WriteDurably(tmp / "taken", "x");
    EXPECT_EQ(taken.failure, WriteFailure::CannotRename);
    EXPECT_EQ(::Test::FileNames(tmp.path()), (std::vector<std::string>{"shot.png", "taken"}));
}

// What is at "f" before the write; a link names "real", which holds "old" when it is there.
enum class Before { Nothing, File, LinkToFile, LinkToNothing, LinkLoop, Folder, LeftoverNew };

// Each mode against what can stand at the name: what "f" (read through a link) and "real" hold
// afterwards, whether the link stays, and that nothing else is left in the folder.
TEST(WriteDurably, ModesAgainstWhatStandsAtTheName) {
    using Common::FS::StagingName;
    using Common::FS::WriteFailure;
    using Common::FS::WriteMode;
    struct Case {
        const char* name;
        Common::FS::StagedWrite how;
        Before before;
        WriteFailure failure;
        // Read through a link if there is one. Empty stands for a folder, a missing file or a link
        // to nothing.
        std::string f_holds;
        std::string real_holds;
        bool link_stays;
        const char* names; // what the folder holds afterwards, in order
    };
    // With the defaults a link at the name is not followed: the link itself is replaced and the
    // file it names keeps its content.
    const Common::FS::StagedWrite hidden{};
    // StagingName::New stages next to the target as "f.new", and follow_links sends the new
    // content to the file a link names, so the link stays.
    const Common::FS::StagedWrite beside{.staging = StagingName::New, .follow_links = true};
    const Common::FS::StagedWrite create{.mode = WriteMode::CreateOnly,
                                         .staging = StagingName::New};
    const Common::FS::StagedWrite create_hidden{.mode = WriteMode::CreateOnly};
    // In the link cases, "real" tells which way the write went: "old" means the link was replaced,
    // "new" means it was followed. CreateOnly refuses whatever stands at the name, even a link to
    // nothing, and leaves it as it was.
    const std::vector<Case> cases = {
        {"hidden over a file", hidden, Before::File, WriteFailure::None, "new", "", false, "f"},
        {"hidden over a link replaces the link", hidden, Before::LinkToFile, WriteFailure::None,
         "new", "old", false, "f real"},
        {"beside over a link writes the file it names", beside, Before::LinkToFile,
         WriteFailure::None, "new", "new", true, "f real"},
        {"beside makes the file a link names", beside, Before::LinkToNothing, WriteFailure::None,
         "new", "new", true, "f real"},
        {"beside over a loop replaces the link", beside, Before::LinkLoop, WriteFailure::None,
         "new", "", false, "f"},
        {"beside over a leftover of other permissions", beside, Before::LeftoverNew,
         WriteFailure::None, "new", "", false, "f"},
        {"hidden over a folder", hidden, Before::Folder, WriteFailure::CannotRename, "", "", false,
         "f"},
        {"create on nothing", create, Before::Nothing, WriteFailure::None, "new", "", false, "f"},
        {"create over a file", create, Before::File, WriteFailure::Taken, "old", "", false, "f"},
        {"create over a link to nothing", create_hidden, Before::LinkToNothing, WriteFailure::Taken,
         "", "", true, "f"},
        {"create over a folder", create, Before::Folder, WriteFailure::Taken, "", "", false, "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ::Test::TempDir tmp;
        const fs::path f = tmp / "f";
        switch (c.before) {
        case Before::Nothing:
            break;
        case Before::File:
            ASSERT_TRUE(::Test::WriteFile(f, "old"));
            break;
        case Before::LinkToFile:
            ASSERT_TRUE(::Test::WriteFile(tmp / "real", "old"));
            // A relative target is resolved from the folder of the link, not from the working
            // directory; the next case uses an absolute one.
            fs::create_symlink("real", f);
            break;
        case Before::LinkToNothing:
            fs::create_symlink(tmp / "real", f);
            break;
        case Before::LinkLoop:
            // The link names itself, so following it never reaches a file, and the write falls
            // back to replacing the link.
            fs::create_symlink("f", f);
            break;
        case Before::Folder:
            fs::create_directories(f / "inside");
            break;
        case Before::LeftoverNew:
            ASSERT_TRUE(::Test::WriteFile(tmp / "f.new", "junk"));
            // The leftover has every permission set. A write that merely reused it would pass 0777
            // on to "f" and fail the check for 0600 below.
            fs::permissions(tmp / "f.new", fs::perms::all);
            break;
        }
        Common::FS::StagedWrite how = c.how;
        // Set on a copy, since the cases are const, so that one permission check serves every case
        // that succeeds.
        how.permissions = 0600;
        const Common::FS::WriteError error = Common::FS::WriteDurably(f, "new", how);
        EXPECT_EQ(error.failure, c.failure) << error.Text();
        EXPECT_EQ(::Test::ReadFile(f), c.f_holds);
        EXPECT_EQ(::Test::ReadFile(tmp / "real"), c.real_holds);
        if (!error.Failed()) {
            // fs::status follows links, so where the link stays this checks the file behind it.
            EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        // symlink_status looks at the name itself; fs::status would describe the target and never
        // report a link.
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(f)), c.link_stays);
        std::string names;
        // Joins the names with single spaces, so "f" and "real" become "f real". A leftover
        // "f.new" would make the comparison fail.
        for (const std::string& name : ::Test::FileNames(tmp.path())) {
            names += names.empty() ? name : " " + name;
        }
        EXPECT_EQ(names, c.names);
    }
}

} // namespace
