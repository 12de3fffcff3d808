// Opening, closing, reading, writing, seeking and the status of guest descriptors.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/devices/base_device.h"
#include "core/file_sys/directories/base_directory.h"
#include "core/libraries/kernel/time.h"
#include "core/loader/symbols_resolver.h"
#include "file_calls_fixture.h"
#include "guest_pointer_fixture.h"

namespace {

using namespace Libraries::Kernel;
using Core::Devices::GuestIovec;
using Core::Devices::GuestStat;
using Core::FileSys::HandleTable;
using KernelTest::Code64;
using KernelTest::FileCallsTest;
using KernelTest::GuestPointerTest;
namespace fs = std::filesystem;

// Ties three things together for each export: the NID computed from its name, the libraries the
// resolver finds it under, and the totals at the end. A name left out of one library, put in one
// too many, or given another NID fails here, so adding or removing an export means changing its
// row and the closing counts together.
TEST(FileRegistration, EveryFileExportSitsUnderItsLibrariesWithItsNid) {
    struct Row {
        const char* name;
        const char* nid;
        std::vector<const char*> libraries;
    };
    // Shorthand for the library sets used below: k is one library, kp and km are two each. A row
    // with k should yield one registration, a row with kp or km two.
    const std::vector<const char*> k{"libkernel"};
    const std::vector<const char*> kp{"libkernel", "libScePosix"};
    const std::vector<const char*> km{"libkernel", "libkernel_psmkit"};
    const Row rows[] = {
        {"_open", "6c3rCVE-fTU", k},
        {"open", "wuCroIGjt2g", kp},
        {"sceKernelOpen", "1G3lF1Gg1k8", k},
        {"_close", "NNtFaKJbPt0", k},
        {"close", "bY-PO6JhzhQ", kp},
        {"sceKernelClose", "UK2Tl2DWUns", k},
        {"_read", "DRuBt2pvICk", k},
        {"read", "AqBioC2vF3I", kp},
        {"sceKernelRead", "Cg4srZ6TKbU", k},
        {"_write", "FxVZqBAA7ks", k},
        {"write", "FN4gaPmuFV8", kp},
        {"sceKernelWrite", "4wSze92BhLI", k},
        {"_readv", "+WRlkKjZvag", k},
        {"readv", "I7ImcLds-uU", k},
        {"sceKernelReadv", "QqxBetgJH+g", k},
        {"_writev", "YSHRBRLn2pI", k},
        {"writev", "Z2aKdxzS4KE", k},
        {"sceKernelWritev", "kAt6VDbHmro", k},
        {"pread", "ezv-RSBNKqI", kp},
        {"sceKernelPread", "+r3rMFwItV4", k},
        {"preadv", "ZaRzaapAZwM", k},
        {"sceKernelPreadv", "yTj62I7kw4s", k},
        {"pwrite", "C2kJ-byS5rM", kp},
        {"sceKernelPwrite", "nKWi-N2HBV4", k},
        {"pwritev", "FCcmRZhWtOk", kp},
        {"sceKernelPwritev", "mBd4AfLP+u8", k},
        {"lseek", "Oy6IpwgtYOk", kp},
        {"sceKernelLseek", "oib76F-12fk", k},
        {"fsync", "juWbTNM+8hw", kp},
        {"sceKernelFsync", "fTx66l5iWIA", k},
        {"fdatasync", "KIbJFQ0I1Cg", kp},
        {"sceKernelFdatasync", "30Rh4ixbKy4", k},
        {"sync", "Y2OqwJQ3lr8", kp},
        {"sceKernelSync", "uvT2iYBBnkY", k},
        {"stat", "E6ao34wPw+U", kp},
        {"lstat", "DRGXpDDh8Ng", km},
        {"sceKernelStat", "eV9wAD2riIA", k},
        {"fstat", "mqQMh1zPPT8", kp},
        {"_fstat", "A0O5kF5x4LQ", k},
        {"sceKernelFstat", "kBwCPsYX-m4", k},
        {"getdents", "2G6i6hMIUUY", k},
        {"getdirentries", "f09KvIPy-QY", k},
        {"_getdirentries", "sfKygSjIbI8", k},
        {"sceKernelGetdents", "j2AIqSqJP0w", k},
        {"sceKernelGetdirentries", "taRWhTJFTgE", k},
        {"sceKernelCheckReachability", "uWyW3v98sU4", k},
        {"access", "8vE6Z6VEYyk", {"libkernel_psmkit"}},
        {"chdir", "6mMQ1MSPW-Q", km},
        {"mkdir", "JGMio+21L4c", kp},
        {"sceKernelMkdir", "1-LFLmRFxxM", k},
        {"rmdir", "c7ZnT7V1B98", kp},
        {"sceKernelRmdir", "naInUjYt3so", k},
        {"unlink", "VAzswvTOCzI", kp},
        {"sceKernelUnlink", "AUXVxWeJU-A", k},
        {"rename", "NN01qLRhiqU", kp},
        {"sceKernelRename", "52NcYU9+lEo", k},
        {"truncate", "ayrtszI7GBg", kp},
        {"sceKernelTruncate", "WlyEA-sLDf0", k},
        {"ftruncate", "ih4CD9-gghM", kp},
        {"sceKernelFtruncate", "VW3TVZiM4-E", k},
        {"chmod", "z0dtnPxYgtg", kp},
        {"sceKernelChmod", "fgIsQ10xYVA", k},
        {"fchmod", "n01yNbQO5W4", kp},
        {"sceKernelFchmod", "UtszJWHrDcA", k},
        {"utimes", "GDuV00CHrUg", kp},
        {"sceKernelUtimes", "0Cq8ipKr9n0", k},
        {"futimes", "+0EDo7YzcoU", kp},
        {"sceKernelFutimes", "NLq2b1jOaN0", k},
        {"flock", "9eMlfusH4sU", kp},
        {"sceKernelFlock", "YDg-SQj66AQ", k},
        {"select", "T8fER+tIGgk", kp},
    };
    Core::Loader::SymbolsResolver resolver;
    RegisterFileSystem(&resolver);
    std::size_t registrations = 0;
    std::set<std::string> nids;
    // The same string is used twice per row: it is compared with the NID derived from the name,
    // then used as the lookup key. A typing slip in the table therefore shows up as a wrong NID
    // and not just as a missing symbol.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Core::AeroLib::NidFromName(row.name), row.nid);
        nids.insert(row.nid);
        // Each NID is looked up in all three libraries, not only in those it belongs to, so an
        // export that also sits under a wrong library is caught by the mismatch between found and
        // expected.
        for (const char* library : {"libkernel", "libScePosix", "libkernel_psmkit"}) {
            // Wrapping the name in a string_view makes this a comparison of text. Two plain char
            // pointers would compare addresses, which need not match for equal literals.
            const bool expected =
                std::any_of(row.libraries.begin(), row.libraries.end(),
                            [&](const char* name) { return std::string_view{name} == library; });
            const auto* record = resolver.FindSymbol(row.nid, library, "libkernel");
            EXPECT_EQ(record != nullptr, expected) << library;
            registrations += record != nullptr ? 1 : 0;
        }
    }
    // The set drops duplicates, so 71 distinct NIDs means that no two rows share one.
    EXPECT_EQ(nids.size(), 71u);
    // 44 rows name one library and 27 name two: 44 + 54 = 98.
    EXPECT_EQ(registrations, 98u);
    // The first count covers only what the table asks for. Comparing the resolver's own size with
    // the same number proves that nothing was registered beyond the table.
    EXPECT_EQ(resolver.Size(), 98u);
}

using OpenCalls = FileCallsTest;

TEST_F(OpenCalls, RefuseBadArgumentsWithTheirCodes) {
    // "/data/" has 6 characters, so 6 + 249 = 255, the longest path that still gets past the
    // length check. It fails with ENOENT because no such file exists, while one character more
    // gives ENAMETOOLONG. Both strings must outlive the table, which keeps only their c_str()
    // pointers.
    const std::string longest = "/data/" + std::string(249, 'n');
    const std::string too_long = longest + "n";
    ASSERT_EQ(longest.size(), 255u);
    struct Case {
        const char* path;
        int flags;
        int error;
    };
    // Several rows fix the order of the checks. Truncating a missing file opened for reading gives
    // EINVAL, not ENOENT, so the flags are judged before the lookup. A trailing "/" makes an
    // existing file ENOTDIR even with O_TRUNC or O_CREAT, and a name that would be created EISDIR.
    // Paths that climb out of a mount with ".." look like missing files.
    const Case cases[] = {
        {"", ORBIS_O_RDONLY, POSIX_ENOENT},
        {"/data/file.txt", ORBIS_O_ACCMODE, POSIX_EINVAL},
        {"/data/missing", ORBIS_O_RDONLY | ORBIS_O_TRUNC, POSIX_EINVAL},
        {longest.c_str(), ORBIS_O_RDONLY, POSIX_ENOENT},
        {too_long.c_str(), ORBIS_O_RDONLY, POSIX_ENAMETOOLONG},
        {"/data/missing", ORBIS_O_RDONLY, POSIX_ENOENT},
        {"relative/file.txt", ORBIS_O_RDONLY, POSIX_ENOENT},
        {"relative/new.txt", ORBIS_O_WRONLY | ORBIS_O_CREAT, POSIX_ENOENT},
        {"/data/../../secret.txt", ORBIS_O_RDONLY, POSIX_ENOENT},
        {"/data/../secret.txt", ORBIS_O_WRONLY | ORBIS_O_CREAT, POSIX_ENOENT},
        {"/data/dir", ORBIS_O_WRONLY, POSIX_EISDIR},
        {"/data/dir", ORBIS_O_RDWR, POSIX_EISDIR},
        {"/data/file.txt", ORBIS_O_RDONLY | ORBIS_O_DIRECTORY, POSIX_ENOTDIR},
        {"/data/file.txt", ORBIS_O_WRONLY | ORBIS_O_CREAT | ORBIS_O_EXCL, POSIX_EEXIST},
        {"/data/missing/new.txt", ORBIS_O_WRONLY | ORBIS_O_CREAT, POSIX_ENOENT},
        {"/data/file.txt/new.txt", ORBIS_O_WRONLY | ORBIS_O_CREAT, POSIX_ENOTDIR},
        {"/app0/eboot.bin", ORBIS_O_WRONLY, POSIX_EROFS},
        {"/app0/eboot.bin", ORBIS_O_RDWR | ORBIS_O_TRUNC, POSIX_EROFS},
        {"/app0/new.bin", ORBIS_O_WRONLY | ORBIS_O_CREAT, POSIX_EROFS},
        {"/dev/nullx", ORBIS_O_RDONLY, POSIX_ENOENT},
        {"/data/file.txt/", ORBIS_O_RDONLY, POSIX_ENOTDIR},
        {"/data/file.txt/", ORBIS_O_RDWR | ORBIS_O_TRUNC, POSIX_ENOTDIR},
        {"/data/file.txt//", ORBIS_O_WRONLY | ORBIS_O_CREAT, POSIX_ENOTDIR},
        {"/data/new.txt/", ORBIS_O_WRONLY | ORBIS_O_CREAT, POSIX_EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.path} + " " + std::to_string(c.flags));
        *__Error() = 0;
        // Both entry points get the same input: the POSIX one returns -1 and leaves the code in
        // errno, the sceKernel one returns the converted code itself. Errno is cleared first so
        // that a code left by the previous row cannot pass for this one.
        EXPECT_EQ(posix_open(c.path, c.flags, 0), -1);
        EXPECT_EQ(Errno(), c.error);
        EXPECT_EQ(sceKernelOpen(c.path, c.flags, 0), ErrnoToSceKernelError(c.error));
    }
    EXPECT_EQ(posix_open(nullptr, 0, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EFAULT);
    // From here on the host side is checked: a refused open must not have created, emptied or
    // changed anything. The row that opens "/data/file.txt/" with O_TRUNC is the one that would
    // empty the file if truncation came before the path check.
    EXPECT_EQ(::Test::ReadFile(root / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(root / "new.txt"));
    EXPECT_EQ(::Test::ReadFile(root / "data/file.txt"), std::string(1000, 'f'));
    EXPECT_FALSE(fs::exists(root / "data/new.txt"));
    // A folder may end in "/".
    const int folder = Open("/data/dir/");
    EXPECT_EQ(posix_close(folder), 0);
    // "/app0" is backed by the host folder "game". The EROFS rows asked for truncation and for a
    // new file there, and neither may have reached the disk.
    EXPECT_EQ(::Test::ReadFile(root / "game/eboot.bin"), "base");
    EXPECT_FALSE(fs::exists(root / "game/new.bin"));
}

// Descriptor numbers are reused, so a slot reserved by an open that then fails has to be released.
// If either failing call below kept its slot, the last open would get a different number from the
// first.
TEST_F(OpenCalls, AFailedOpenGivesItsNumberBack) {
    const int first = Open("/data/file.txt");
    ASSERT_EQ(posix_close(first), 0);
    // One failure comes from a file that exists and one from a file that does not, so two separate
    // error exits are covered.
    EXPECT_EQ(posix_open("/data/file.txt", ORBIS_O_WRONLY | ORBIS_O_CREAT | ORBIS_O_EXCL, 0), -1);
    EXPECT_EQ(posix_open("/data/missing", ORBIS_O_RDONLY, 0), -1);
    const int again = Open("/data/file.txt");
    EXPECT_EQ(again, first);
    EXPECT_EQ(posix_close(again), 0);
}

// The same host file goes through three opens, and each step relies on what the one before left:
// "hello", then "hello world", then nothing. The host file is read after each close, so buffered
// bytes have been written out by then.
TEST_F(OpenCalls, CreateTruncateAndAppendReachTheHostFile) {
    const int created = Open("/data/new.bin", ORBIS_O_WRONLY | ORBIS_O_CREAT | ORBIS_O_EXCL);
    EXPECT_EQ(posix_write(created, "hello", 5), 5);
    EXPECT_EQ(posix_close(created), 0);
    EXPECT_EQ(::Test::ReadFile(root / "data/new.bin"), "hello");

    const int appending = Open("/data/new.bin", ORBIS_O_RDWR | ORBIS_O_APPEND);
    // The seek to 0 is what makes the append check mean something. Without O_APPEND the write
    // would start at 0 and leave " world" in place of "hello"; with it the 6 bytes land after the
    // first 5.
    EXPECT_EQ(posix_lseek(appending, 0, 0), 0);
    EXPECT_EQ(posix_write(appending, " world", 6), 6);
    EXPECT_EQ(posix_close(appending), 0);
    EXPECT_EQ(::Test::ReadFile(root / "data/new.bin"), "hello world");

    const int truncating = Open("/data/new.bin", ORBIS_O_WRONLY | ORBIS_O_TRUNC);
    EXPECT_EQ(posix_close(truncating), 0);
    EXPECT_EQ(::Test::ReadFile(root / "data/new.bin"), "");

    // Reading the game folder works; every mode that writes is refused above.
    const int game = Open("/app0/eboot.bin");
    // The file holds 4 bytes and 8 are asked for, so this is also a short read. The zeroed buffer
    // supplies the terminator that the string comparison needs.
    char buffer[8] = {};
    EXPECT_EQ(posix_read(game, buffer, sizeof(buffer)), 4);
    EXPECT_STREQ(buffer, "base");
    // The folder's read-only state shows as EROFS only at open. Once a descriptor exists, a write
    // through it fails with EBADF because it was opened for reading.
    EXPECT_EQ(posix_write(game, "x", 1), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    EXPECT_EQ(posix_close(game), 0);
}

TEST_F(OpenCalls, EveryDevicePathOpensItsDevice) {
    // Walks the live device table, so a newly added device is opened here without further work;
    // only the count after the loop has to be raised.
    for (const auto& [path, factory] : GetDeviceTable()) {
        SCOPED_TRACE(path);
        const int fd = Open(path.c_str(), ORBIS_O_RDWR);
        const auto record = HandleTable::GetInstance()->GetFile(fd);
        // Has to stop the test, since the lines below dereference the record.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->type, Core::FileSys::FileType::Device);
        EXPECT_NE(record->device, nullptr);
        // A device record keeps the guest path and has no host path, which shows that the open was
        // answered by the device and did not fall through to a host file.
        EXPECT_EQ(record->guest_name, path);
        EXPECT_TRUE(record->host_path.empty());
        EXPECT_EQ(posix_close(fd), 0);
    }
    EXPECT_EQ(GetDeviceTable().size(), 18u);
}

// Device descriptors pass through the same calls as files but answer by their own rules. The
// second half covers the standard streams, which the guest can share and write to but not close.
TEST_F(OpenCalls, NullDeviceAndTheStandardStreams) {
    // O_CREAT and O_TRUNC are accepted on a device, although an explicit ftruncate on the same
    // descriptor is refused with EINVAL.
    const int null = Open("/dev/null", ORBIS_O_RDWR | ORBIS_O_CREAT | ORBIS_O_TRUNC);
    char buffer[16];
    EXPECT_EQ(posix_read(null, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(posix_write(null, "abc", 3), 3);
    // The null device takes whatever it is offered: 5 + 7 = 12 bytes reported as written.
    const GuestIovec vector[2] = {{buffer, 5}, {buffer, 7}};
    EXPECT_EQ(posix_writev(null, vector, 2), 12);
    EXPECT_EQ(posix_ftruncate(null, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    // A length of 512 is large enough for a folder, whereas 511 is refused with EINVAL, so ENOTDIR
    // here comes from the kind of descriptor and not from the size.
    EXPECT_EQ(posix_getdents(null, buffer, 512), -1);
    EXPECT_EQ(Errno(), POSIX_ENOTDIR);
    GuestStat st;
    // Filling the record with a pattern first means that the zero size and the link count of 1
    // must have been stored by the call.
    std::memset(&st, 0xAB, sizeof(st));
    EXPECT_EQ(posix_fstat(null, &st), 0);
    // 0x21B6 is octal 020666: a character device that everyone may read and write. The standard
    // streams report the same mode further down.
    EXPECT_EQ(st.st_mode, 0x21B6);
    EXPECT_EQ(st.st_nlink, 1);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(posix_close(null), 0);

    const int out1 = Open("/dev/stdout", ORBIS_O_WRONLY);
    const int out2 = Open("/dev/fd/1", ORBIS_O_WRONLY);
    auto* handles = HandleTable::GetInstance();
    // Opening a stream by path gives a new descriptor on the same device object that descriptor 1
    // uses, not a second device. Closing the two copies must therefore leave descriptor 1 working,
    // which the write below confirms.
    EXPECT_EQ(handles->GetFile(out1)->device, handles->GetFile(1)->device);
    EXPECT_EQ(handles->GetFile(out2)->device, handles->GetFile(1)->device);
    EXPECT_EQ(posix_close(out1), 0);
    EXPECT_EQ(posix_close(out2), 0);

    // Descriptor 1 is in use but protected, hence EPERM. The unused 63 and the negative -4 give
    // EBADF instead.
    EXPECT_EQ(posix_close(1), -1);
    EXPECT_EQ(Errno(), POSIX_EPERM);
    EXPECT_EQ(posix_write(1, "still here\n", 11), 11);
    EXPECT_EQ(posix_fstat(1, &st), 0);
    EXPECT_EQ(st.st_mode, 0x21B6);
    EXPECT_EQ(posix_close(63), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    // The sceKernel form carries the errno in its low bits: EBADF is 9, so 0x80020000 + 9.
    EXPECT_EQ(sceKernelClose(63), static_cast<std::int32_t>(0x80020009));
    EXPECT_EQ(posix_close(-4), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
}

using TransferCalls = FileCallsTest;

// Covers which check wins when several could fail. For the vector calls a bad entry count is
// reported before the descriptor is looked at, so -1 as descriptor with 0, 1025 or -1 entries
// gives EINVAL and not EBADF.
TEST_F(TransferCalls, CheckTheirArgumentsFirst) {
    const int fd = Open("/data/file.txt", ORBIS_O_RDWR);
    char buffer[8];
    const GuestIovec one[1] = {{buffer, 8}};
    using Row = std::pair<std::pair<std::int64_t, int>, std::pair<std::int64_t, int>>;
    // The calls run while this table is built, from top to bottom, because a braced list is
    // evaluated in order. The last two rows depend on that: the seek to the end gives 1000, and
    // 100 back from there gives 900. Each pair holds the return value and the errno, 0 on success,
    // so a null buffer with a length of zero counts as success.
    const Row rows[] = {
        {Result(posix_read(fd, nullptr, 1)), Failed(POSIX_EFAULT)},
        {Result(posix_write(fd, nullptr, 1)), Failed(POSIX_EFAULT)},
        {Result(posix_read(fd, nullptr, 0)), {0, 0}},
        {Result(posix_read(fd, buffer, UINT64_MAX)), Failed(POSIX_EINVAL)},
        {Result(posix_readv(-1, one, 0)), Failed(POSIX_EINVAL)},
        {Result(posix_readv(-1, one, 1025)), Failed(POSIX_EINVAL)},
        {Result(posix_writev(-1, one, -1)), Failed(POSIX_EINVAL)},
        {Result(posix_readv(fd, nullptr, 1)), Failed(POSIX_EFAULT)},
        {Result(posix_preadv(fd, one, 1, -1)), Failed(POSIX_EINVAL)},
        {Result(posix_pread(fd, buffer, 1, -5)), Failed(POSIX_EINVAL)},
        {Result(posix_pwritev(-1, one, 0, 0)), Failed(POSIX_EINVAL)},
        {Result(posix_read(-1, buffer, 1)), Failed(POSIX_EBADF)},
        {Result(posix_read(40, buffer, 1)), Failed(POSIX_EBADF)},
        {Result(posix_write(fd + 1, buffer, 1)), Failed(POSIX_EBADF)},
        {Result(posix_lseek(fd + 1, 0, 0)), Failed(POSIX_EBADF)},
        {Result(posix_fsync(fd + 1)), Failed(POSIX_EBADF)},
        {Result(posix_lseek(fd, 0, 3)), Failed(POSIX_ENOTTY)},
        {Result(posix_lseek(fd, 0, 4)), Failed(POSIX_ENOTTY)},
        {Result(posix_lseek(fd, 0, 5)), Failed(POSIX_EINVAL)},
        {Result(posix_lseek(fd, 0, -1)), Failed(POSIX_EINVAL)},
        {Result(posix_lseek(fd, -10, 0)), Failed(POSIX_EINVAL)},
        {Result(posix_lseek(fd, 0, 2)), {1000, 0}},
        {Result(posix_lseek(fd, -100, 1)), {900, 0}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(rows[i].first, rows[i].second) << "row " << i;
    }
    // Each length is valid alone, but INT64_MAX + 2 does not fit the signed result, so the sum has
    // to be refused before any entry is transferred.
    const GuestIovec huge[2] = {{buffer, INT64_MAX}, {buffer, 2}};
    EXPECT_EQ(posix_readv(fd, huge, 2), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(sceKernelRead(40, buffer, 1), Code64(0x80020009));
    // EINVAL is 22, or 0x16, which gives 0x80020016.
    EXPECT_EQ(sceKernelLseek(fd, 0, 5), Code64(0x80020016));
    EXPECT_EQ(posix_close(fd), 0);
}

// Follows one file position through positioned and ordinary transfers. The pread and pwrite family
// must leave it alone, while read, readv and lseek move it, and the expected strings are chosen so
// that a moved position yields other digits.
TEST_F(TransferCalls, VectorsAndPositionsAsTheConsoleDoes) {
    ASSERT_TRUE(KernelTest::PutFile(root / "data/short.bin", "0123456789"));
    const int fd = Open("/data/short.bin", ORBIS_O_RDWR);
    char a[16] = {};
    char b[16] = {};
    char c[16] = {};
    // The first entry alone is larger than the 10-byte file, so the call returns a short count
    // although two more entries are waiting.
    const GuestIovec three[3] = {{a, 16}, {b, 16}, {c, 16}};
    EXPECT_EQ(posix_readv(fd, three, 3), 10);
    EXPECT_EQ(std::string(a, 10), "0123456789");

    EXPECT_EQ(posix_lseek(fd, 0, 0), 0);
    // The null entry is noticed only when its turn comes: 4 bytes have already gone into the first
    // buffer, so the call returns -1 and the position still moves to 4.
    const GuestIovec with_null[2] = {{a, 4}, {nullptr, 4}};
    EXPECT_EQ(posix_readv(fd, with_null, 2), -1);
    EXPECT_EQ(Errno(), POSIX_EFAULT);
    EXPECT_EQ(posix_lseek(fd, 0, 1), 4) << "the first entry was read";

    EXPECT_EQ(posix_lseek(fd, 2, 0), 2);
    // The position is 2 before the pread at 7 and must still be 2 after it, so the next read gets
    // "23" and stops at 4. The pwrite at 0 leaves it at 4 as well, so the read after that gets
    // "45".
    EXPECT_EQ(posix_pread(fd, a, 3, 7), 3);
    EXPECT_EQ(std::string(a, 3), "789");
    EXPECT_EQ(posix_read(fd, b, 2), 2);
    EXPECT_EQ(std::string(b, 2), "23") << "pread kept the position";
    EXPECT_EQ(posix_pwrite(fd, "AB", 2, 0), 2);
    EXPECT_EQ(posix_read(fd, b, 2), 2);
    EXPECT_EQ(std::string(b, 2), "45");
    const GuestIovec parts[2] = {{const_cast<char*>("xy"), 2}, {const_cast<char*>("z"), 1}};
    // Writing at offset 10, the old end, grows the file by 2 + 1 bytes to 13.
    EXPECT_EQ(posix_pwritev(fd, parts, 2, 10), 3);
    // A zero-length write at offset 3 returns 0 and must not change the byte there, which is still
    // "3" in the final contents.
    EXPECT_EQ(posix_pwrite(fd, "q", 0, 3), 0);
    // The file is still open when the host copy is compared, so the writes have to be pushed out
    // first.
    EXPECT_EQ(posix_fsync(fd), 0);
    EXPECT_EQ(::Test::ReadFile(root / "data/short.bin"), "AB23456789xyz");
    EXPECT_EQ(posix_close(fd), 0);

    // Access rights belong to the descriptor and not to the file: the same file now opened for
    // reading refuses positioned and vector writes, and opened for writing it refuses both kinds
    // of read.
    const int reading = Open("/data/short.bin");
    EXPECT_EQ(posix_pwrite(reading, "no", 2, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    EXPECT_EQ(posix_writev(reading, parts, 2), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    EXPECT_EQ(posix_close(reading), 0);

    const int writing = Open("/data/short.bin", ORBIS_O_WRONLY);
    EXPECT_EQ(posix_read(writing, a, 1), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    EXPECT_EQ(posix_pread(writing, a, 1, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    EXPECT_EQ(posix_close(writing), 0);
}

// The game removes a file it still has open: the descriptor stays, its transfers fail with
// EBADF instead of -1 and whatever errno an earlier call left.
TEST_F(TransferCalls, ADescriptorWithoutItsFileAnswersEbadf) {
    const int fd = Open("/data/file.txt", ORBIS_O_RDWR);
    ASSERT_EQ(posix_unlink("/data/file.txt"), 0);
    EXPECT_FALSE(fs::exists(root / "data/file.txt"));
    char buffer[4];
    const GuestIovec one[1] = {{buffer, 4}};
    // The calls are wrapped in lambdas so that each one runs inside the loop, after errno has been
    // set to a value that none of them gives. A failure that leaves errno alone would show up as
    // 1234.
    for (const auto& [result, name] :
         std::initializer_list<std::pair<std::function<std::int64_t()>, const char*>>{
             {[&] { return posix_read(fd, buffer, 4); }, "read"},
             {[&] { return posix_write(fd, buffer, 4); }, "write"},
             {[&] { return posix_readv(fd, one, 1); }, "readv"},
             {[&] { return posix_writev(fd, one, 1); }, "writev"},
             {[&] { return posix_lseek(fd, 0, 0); }, "lseek"}}) {
        SCOPED_TRACE(name);
        *__Error() = 1234;
        EXPECT_EQ(result(), -1);
        EXPECT_EQ(Errno(), POSIX_EBADF);
    }
    // The positioned read does not follow the others here: without its file it answers EIO, not
    // EBADF. Syncing and closing the descriptor still succeed.
    EXPECT_EQ(posix_pread(fd, buffer, 4, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EIO);
    EXPECT_EQ(posix_fsync(fd), 0);
    EXPECT_EQ(posix_close(fd), 0);
}

// The listing of "/app0/common" merges more than one host layer, and a name present in several of
// them must appear once. The refusals come first, and none of them may move the position, since
// the full listing after them has to start at 0.
TEST_F(TransferCalls, DirectoryDescriptorsListEachLayeredNameOnce) {
    const int fd = Open("/app0/common", ORBIS_O_RDONLY | ORBIS_O_DIRECTORY);
    EXPECT_EQ(posix_write(fd, "x", 1), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    EXPECT_EQ(posix_fsync(fd), 0);
    // One byte under the smallest accepted buffer. The size is rejected with EINVAL, while a null
    // buffer of sufficient size gives EFAULT.
    char small[511];
    EXPECT_EQ(posix_getdents(fd, small, sizeof(small)), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(posix_getdents(fd, nullptr, 4096), -1);
    EXPECT_EQ(Errno(), POSIX_EFAULT);

    std::vector<char> buffer(4096);
    // Starts at -1 so that the 0 expected below, the position at which this listing began, must
    // have been stored by the call.
    std::int64_t base = -1;
    const std::int64_t got = posix_getdirentries(fd, buffer.data(), buffer.size(), &base);
    ASSERT_GT(got, 0);
    EXPECT_EQ(base, 0);
    std::vector<std::string> names;
    // Walks the packed records by hand: the record length is 16 bits at offset 4, the name length
    // one byte at 7, and the name starts at 8. Adding the record length leads to the next record.
    for (std::int64_t at = 0; at < got;) {
        std::uint16_t length;
        std::memcpy(&length, buffer.data() + at + 4, sizeof(length));
        // Goes through an unsigned type because plain char may be signed, and a name longer than
        // 127 bytes would then give a negative length.
        const auto name_length = static_cast<std::uint8_t>(buffer[at + 7]);
        names.emplace_back(buffer.data() + at + 8, name_length);
        // A record length of zero would keep the loop on the same record for ever, so the test
        // stops here.
        ASSERT_GT(length, 0);
        at += length;
    }
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(posix_getdents(fd, buffer.data(), buffer.size()), 0) << "the end";
    // read walks the package records of the same listing.
    EXPECT_EQ(posix_lseek(fd, 0, 0), 0);
    EXPECT_GT(posix_read(fd, buffer.data(), buffer.size()), 0);
    EXPECT_EQ(posix_close(fd), 0);

    const int file = Open("/data/file.txt");
    EXPECT_EQ(posix_getdents(file, buffer.data(), buffer.size()), -1);
    EXPECT_EQ(Errno(), POSIX_ENOTDIR);
    EXPECT_EQ(posix_close(file), 0);
}

// Reading a folder is served by its listing: an empty save folder reads as its "." and ".."
// records (12 bytes each), not as an error, through read, pread and readv alike.
TEST_F(TransferCalls, ReadingAnEmptyFolderGivesItsTwoRecords) {
    ASSERT_TRUE(fs::create_directories(root / "data/save"));
    const int fd = Open("/data/save");
    char listed[512];
    const std::int64_t got = posix_getdents(fd, listed, sizeof(listed));
    // Each record is an 8-byte header, the name and its terminator, rounded up to a multiple of 4:
    // 8 + 1 + 1 = 10 and 8 + 2 + 1 = 11 both become 12, so 24 in all.
    ASSERT_EQ(got, 24);
    ASSERT_EQ(posix_lseek(fd, 0, 0), 0);

    char buffer[64];
    EXPECT_EQ(posix_read(fd, buffer, sizeof(buffer)), 24);
    EXPECT_EQ(std::memcmp(buffer, listed, 24), 0);
    EXPECT_EQ(buffer[8], '.');
    // The second record begins at 12, so its name sits at 12 + 8 and 12 + 9.
    EXPECT_EQ(buffer[12 + 8], '.');
    EXPECT_EQ(buffer[12 + 9], '.');
    EXPECT_EQ(posix_read(fd, buffer, sizeof(buffer)), 0) << "the end";

    // Clears the bytes left by the read above, which would otherwise satisfy the comparison even
    // if pread stored nothing.
    std::memset(buffer, 0, sizeof(buffer));
    // Starting at offset 12 skips the "." record and leaves just the 12 bytes of "..", whatever
    // room the buffer has.
    EXPECT_EQ(posix_pread(fd, buffer, sizeof(buffer), 12), 12);
    EXPECT_EQ(std::memcmp(buffer, listed + 12, 12), 0);
    EXPECT_EQ(posix_lseek(fd, 0, 0), 0);
    // The first entry ends at byte 10, inside the first record, so the transfer has to continue in
    // mid-record. The two entries lie next to each other in one buffer, so the result can be
    // compared as a single block of 24 bytes.
    const GuestIovec vector[2] = {{buffer, 10}, {buffer + 10, 54}};
    EXPECT_EQ(posix_readv(fd, vector, 2), 24);
    EXPECT_EQ(std::memcmp(buffer, listed, 24), 0);
    EXPECT_EQ(posix_close(fd), 0);
}

// One thread reads whatever descriptor 3 holds while another keeps closing and reopening it:
// a close never pulls the file from under a running read.
TEST_F(TransferCalls, ReadsRacingCloseStaySafe) {
    const int first = Open("/data/file.txt");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader{[&] {
        char buffer[64];
        while (!stop) {
            const std::int64_t got = posix_read(first, buffer, sizeof(buffer));
            // EBADF is expected whenever the read falls between a close and the next open, and 0
            // is normal once the 1000 bytes are used up. Any other failure is counted in an atomic
            // and judged after the join.
            if (got < 0 && Errno() != POSIX_EBADF) {
                ++bad;
            }
        }
    }};
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(posix_close(first), 0);
        // The close has just freed this number, so the open must hand it out again; otherwise the
        // reader would go on testing a dead descriptor. The checks in this loop must not leave the
        // function early, because destroying a thread that has not been joined ends the program.
        EXPECT_EQ(posix_open("/data/file.txt", ORBIS_O_RDONLY, 0), first);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(posix_close(first), 0);
}

// Every file export that reads or writes through a guest pointer, reached by its NID as the
// game reaches it, answers EFAULT for one the guest may not use there, and touches nothing.
TEST_F(GuestPointerTest, FileCallsAnswerEfaultForPointersTheGuestCannotUse) {
    RegisterFileSystem(&resolver);
    const int fd = Open("/data/file.txt", ORBIS_O_RDWR);
    const int folder = Open("/data/dir");
    char buffer[1024];
    GuestStat st{};
    // These vectors are themselves readable and only the buffers they name are bad, unlike
    // wild_vector below, where the array of entries cannot be read. Both kinds have to give
    // EFAULT.
    const GuestIovec wild_entry[1] = {{Hole(), 16}};
    const GuestIovec read_only_entry[1] = {{ReadOnly(), 16}};
    // A good entry before a bad one: the 4 bytes of the first are read before the second fails,
    // which the seek after the loop checks.
    const GuestIovec second_wild[2] = {{buffer, 4}, {Hole(), 4}};
    const auto* wild_vector = reinterpret_cast<const GuestIovec*>(Hole());
    auto* const wild_stat = reinterpret_cast<GuestStat*>(Hole());
    const auto* wild_times = reinterpret_cast<const OrbisKernelTimeval*>(Hole());
    auto* const wild_set = reinterpret_cast<OrbisFdSet*>(IntoTheHole(sizeof(OrbisFdSet)));
    auto* const wild_timeout = reinterpret_cast<OrbisKernelTimeval*>(Reserved());
    auto* const wild_base = reinterpret_cast<std::int64_t*>(Hole());
    // Paired with a pointer that is valid at its start, so a check of the first byte alone would
    // let the transfer through. The whole range has to be tested.
    constexpr std::uint64_t Terabyte = std::uint64_t{1} << 40;

    // These locals hide the host functions of the same names, so the lambdas below call what the
    // resolver returned for the NID and not the C library.
    const auto open = KERNEL_POSIX_EXPORT(resolver, open);
    const auto sce_open = KERNEL_EXPORT(resolver, sceKernelOpen);
    const auto read = KERNEL_POSIX_EXPORT(resolver, read);
    const auto sce_read = KERNEL_EXPORT(resolver, sceKernelRead);
    const auto write = KERNEL_POSIX_EXPORT(resolver, write);
    const auto sce_write = KERNEL_EXPORT(resolver, sceKernelWrite);
    const auto readv = KERNEL_POSIX_EXPORT(resolver, readv);
    const auto writev = KERNEL_POSIX_EXPORT(resolver, writev);
    const auto pread = KERNEL_POSIX_EXPORT(resolver, pread);
    const auto pwrite = KERNEL_POSIX_EXPORT(resolver, pwrite);
    const auto preadv = KERNEL_POSIX_EXPORT(resolver, preadv);
    const auto sce_pwritev = KERNEL_EXPORT(resolver, sceKernelPwritev);
    const auto stat = KERNEL_POSIX_EXPORT(resolver, stat);
    const auto sce_stat = KERNEL_EXPORT(resolver, sceKernelStat);
    const auto fstat = KERNEL_POSIX_EXPORT(resolver, fstat);
    const auto getdents = KERNEL_POSIX_EXPORT(resolver, getdents);
    const auto getdirentries = KERNEL_POSIX_EXPORT(resolver, getdirentries);
    const auto reachable = KERNEL_EXPORT(resolver, sceKernelCheckReachability);
    // This one is looked up by library name because access is registered only under
    // libkernel_psmkit, as the registration table above shows.
    const auto access =
        KernelTest::FindExport<decltype(posix_access)>(resolver, "access", "libkernel_psmkit");
    const auto mkdir = KERNEL_POSIX_EXPORT(resolver, mkdir);
    const auto rmdir = KERNEL_POSIX_EXPORT(resolver, rmdir);
    const auto unlink = KERNEL_POSIX_EXPORT(resolver, unlink);
    const auto sce_unlink = KERNEL_EXPORT(resolver, sceKernelUnlink);
    const auto rename = KERNEL_POSIX_EXPORT(resolver, rename);
    const auto truncate = KERNEL_POSIX_EXPORT(resolver, truncate);
    const auto chmod = KERNEL_POSIX_EXPORT(resolver, chmod);
    const auto utimes = KERNEL_POSIX_EXPORT(resolver, utimes);
    const auto futimes = KERNEL_POSIX_EXPORT(resolver, futimes);
    const auto select = KERNEL_POSIX_EXPORT(resolver, select);

    struct Case {
        const char* call;
        std::function<std::int64_t()> run;
        bool sce; // answers the status code instead of -1 and the errno
    };
    // Nothing runs while the table is built. The lambdas capture by reference and are called in
    // order by the loop, all on the same two descriptors, so a case that moved the position or
    // changed the file would be visible in the checks after the loop.
    const Case cases[] = {
        {"open of an unmapped path", [&] { return open(Hole(), ORBIS_O_RDONLY, 0); }, false},
        {"open of a path running into the hole",
         [&] { return open(Unterminated(), ORBIS_O_RDONLY, 0); }, false},
        {"sceKernelOpen of a reserved path",
         [&] { return sce_open(Reserved(), ORBIS_O_RDONLY, 0); }, true},
        {"read into the hole", [&] { return read(fd, Hole(), 16); }, false},
        {"read into read-only memory", [&] { return read(fd, ReadOnly(), 16); }, false},
        {"read running into the hole", [&] { return read(fd, IntoTheHole(64), 64); }, false},
        {"sceKernelRead into a reservation", [&] { return sce_read(fd, Reserved(), 16); }, true},
        {"write from the hole", [&] { return write(fd, Hole(), 16); }, false},
        {"a terabyte to stdout", [&] { return sce_write(1, Writable(), Terabyte); }, true},
        {"a terabyte to a file", [&] { return write(fd, Writable(), Terabyte); }, false},
        {"readv of an unmapped vector", [&] { return readv(fd, wild_vector, 1); }, false},
        {"readv into the hole", [&] { return readv(fd, wild_entry, 1); }, false},
        {"readv into read-only memory", [&] { return readv(fd, read_only_entry, 1); }, false},
        {"readv whose second entry is wild", [&] { return readv(fd, second_wild, 2); }, false},
        {"writev to stdout from the hole", [&] { return writev(1, wild_entry, 1); }, false},
        {"pread into the hole", [&] { return pread(fd, Hole(), 16, 0); }, false},
        {"pwrite from the hole", [&] { return pwrite(fd, Hole(), 16, 0); }, false},
        {"preadv of a vector running into the hole",
         [&] { return preadv(fd, reinterpret_cast<const GuestIovec*>(IntoTheHole(32)), 2, 0); },
         false},
        {"sceKernelPwritev from the hole", [&] { return sce_pwritev(fd, wild_entry, 1, 0); }, true},
        {"stat of an unmapped path", [&] { return stat(Hole(), &st); }, false},
        {"stat into the hole", [&] { return stat("/data/file.txt", wild_stat); }, false},
        {"sceKernelStat into read-only memory",
         [&] { return sce_stat("/data/file.txt", reinterpret_cast<GuestStat*>(ReadOnly())); },
         true},
        {"fstat into the hole", [&] { return fstat(fd, wild_stat); }, false},
        {"fstat of stdout into a reservation",
         [&] { return fstat(1, reinterpret_cast<GuestStat*>(Reserved())); }, false},
        {"getdents into the hole", [&] { return getdents(folder, Hole(), 1024); }, false},
        {"getdents into read-only memory", [&] { return getdents(folder, ReadOnly(), 1024); },
         false},
        {"getdirentries with an unmapped position",
         [&] { return getdirentries(folder, buffer, sizeof(buffer), wild_base); }, false},
        {"sceKernelCheckReachability of an unmapped path", [&] { return reachable(Hole()); }, true},
        {"access of an unmapped path", [&] { return access(Unterminated(), 0); }, false},
        {"mkdir of an unmapped path", [&] { return mkdir(Hole(), 0777); }, false},
        {"rmdir of an unmapped path", [&] { return rmdir(Reserved()); }, false},
        {"unlink of an unmapped path", [&] { return unlink(Hole()); }, false},
        {"sceKernelUnlink of a path running into the hole",
         [&] { return sce_unlink(Unterminated()); }, true},
        {"rename from an unmapped path", [&] { return rename(Hole(), "/data/x"); }, false},
        {"rename to an unmapped path", [&] { return rename("/data/file.txt", Unterminated()); },
         false},
        {"truncate of an unmapped path", [&] { return truncate(Hole(), 0); }, false},
        {"chmod of an unmapped path", [&] { return chmod(Hole(), 0777); }, false},
        {"utimes of an unmapped path", [&] { return utimes(Hole(), nullptr); }, false},
        {"utimes with unmapped times", [&] { return utimes("/data/file.txt", wild_times); }, false},
        {"futimes with unmapped times", [&] { return futimes(fd, wild_times); }, false},
        {"select with a set running into the hole",
         [&] { return select(1, wild_set, nullptr, nullptr, nullptr); }, false},
        {"select with a reserved time-out",
         [&] { return select(0, nullptr, nullptr, nullptr, wild_timeout); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        *__Error() = 0;
        if (c.sce) {
            // EFAULT is 14, hence 0x8002000E.
            EXPECT_EQ(c.run(), Code64(0x8002000E));
        } else {
            EXPECT_EQ(c.run(), -1);
            EXPECT_EQ(Errno(), POSIX_EFAULT);
        }
    }
    // The position is the sum of all the cases on this descriptor. It is 4 only if the single good
    // entry was read and no other call moved it.
    EXPECT_EQ(posix_lseek(fd, 0, 1), 4) << "only the entry before the wild one was read";
    EXPECT_EQ(posix_close(fd), 0);
    EXPECT_EQ(posix_close(folder), 0);
    // The write, truncate and rename cases all had this file within reach, so its unchanged 1000
    // bytes show that they were refused before doing anything.
    EXPECT_EQ(::Test::ReadFile(root / "data/file.txt"), std::string(1000, 'f'));
    EXPECT_TRUE(fs::exists(root / "data/dir"));
    // A path the game may not read is never shown either.
    EXPECT_EQ(posix_chdir(Hole()), 0);
    EXPECT_TRUE(LoggedContains("(STUBBED) path = (unreadable)"));
}

using StatusCalls = FileCallsTest;

TEST_F(StatusCalls, StatRecordsOfFoldersAndFiles) {
    struct Case {
        const char* path;
        std::uint16_t mode;
        std::uint16_t nlink;
        std::int64_t size;
        std::uint32_t blksize;
        std::int64_t blocks;
    };
    // Blocks count 512-byte units rounded up: 1000 bytes take 2, 8 bytes take 1, none take 0.
    // Folders report a fixed 65536 bytes, which is 128 blocks. Mode 0x41FF is octal 040777, a
    // folder, and 0x81FF is octal 0100777, a regular file.
    const Case cases[] = {
        {"/app0", 0x41FF, 2, 65536, 65536, 128},
        {"/app0/common", 0x41FF, 2, 65536, 65536, 128},
        {"/data/dir/", 0x41FF, 2, 65536, 65536, 128},
        {"/data/file.txt", 0x81FF, 1, 1000, 512, 2},
        {"/data/empty.bin", 0x81FF, 1, 0, 512, 0},
        {"/app0/common/a.txt", 0x81FF, 1, 8, 512, 1}, // the update's copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        GuestStat st;
        // The pattern exposes fields that the call leaves unset, such as the user id and birth
        // time, which must come back as 0.
        std::memset(&st, 0xCD, sizeof(st));
        ASSERT_EQ(posix_stat(c.path, &st), 0);
        EXPECT_EQ(st.st_mode, c.mode);
        EXPECT_EQ(st.st_nlink, c.nlink);
        EXPECT_EQ(st.st_size, c.size);
        EXPECT_EQ(st.st_blksize, c.blksize);
        EXPECT_EQ(st.st_blocks, c.blocks);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_birthtim.tv_sec, 0);
        EXPECT_GT(st.st_mtim.tv_sec, 1'500'000'000);
        GuestStat lst;
        ASSERT_EQ(sceKernelStat(c.path, &lst), 0);
        // Compares the raw bytes of two records that started with different contents, so both
        // calls have to fill the whole structure, padding included.
        EXPECT_EQ(std::memcmp(&st, &lst, sizeof(st)), 0);
    }
    GuestStat st;
    // The root is a special case: it succeeds with a folder's mode, but with no modification time,
    // and leaves a message in the log.
    ASSERT_EQ(posix_stat("/", &st), 0);
    EXPECT_EQ(st.st_mode, 0x41FF);
    EXPECT_EQ(st.st_mtim.tv_sec, 0);
    EXPECT_TRUE(LoggedContains("Attempting to access filesystem root"));

    std::memset(&st, 0x5A, sizeof(st));
    // Kept to prove that a path that is too long, here 6 + 300 characters, is refused before the
    // caller's record is written to.
    const GuestStat untouched = st;
    EXPECT_EQ(posix_stat(("/data/" + std::string(300, 'x')).c_str(), &st), -1);
    EXPECT_EQ(Errno(), POSIX_ENAMETOOLONG);
    EXPECT_EQ(std::memcmp(&st, &untouched, sizeof(st)), 0) << "refused before it was zeroed";
    EXPECT_EQ(posix_stat("/data/missing", &st), -1);
    EXPECT_EQ(Errno(), POSIX_ENOENT);
    EXPECT_EQ(sceKernelStat("/data/missing", &st), static_cast<std::int32_t>(0x80020002));
    EXPECT_EQ(posix_stat(nullptr, &st), -1);
    EXPECT_EQ(Errno(), POSIX_EFAULT);
    EXPECT_EQ(posix_stat("/data/file.txt", nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EFAULT);
    // The file exists on the host one level above the mount, yet the guest is told that it does
    // not.
    EXPECT_EQ(posix_stat("/data/../secret.txt", &st), -1);
    EXPECT_EQ(Errno(), POSIX_ENOENT);
}

TEST_F(StatusCalls, FstatByDescriptorType) {
    GuestStat st;
    const int file = Open("/data/file.txt");
    ASSERT_EQ(posix_fstat(file, &st), 0);
    EXPECT_EQ(st.st_mode, 0x81FF);
    EXPECT_EQ(st.st_size, 1000);
    EXPECT_EQ(st.st_blocks, 2);
    EXPECT_NE(st.st_ino, 0u);
    GuestStat by_path;
    ASSERT_EQ(posix_stat("/data/file.txt", &by_path), 0);
    // Asking by descriptor and by path must name the same file, so the inode numbers have to agree
    // and not merely be non-zero.
    EXPECT_EQ(st.st_ino, by_path.st_ino);
    EXPECT_EQ(st.st_mtim.tv_sec, by_path.st_mtim.tv_sec);
    EXPECT_EQ(posix_close(file), 0);

    const int folder = Open("/data/dir");
    ASSERT_EQ(posix_fstat(folder, &st), 0);
    EXPECT_EQ(st.st_mode, 0x41FF);
    EXPECT_EQ(st.st_nlink, 2);
    EXPECT_EQ(posix_close(folder), 0);

    // The standard error stream reports the same device mode as the null device.
    EXPECT_EQ(posix_fstat(2, &st), 0);
    EXPECT_EQ(st.st_mode, 0x21B6);
    EXPECT_EQ(posix_fstat(40, &st), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    EXPECT_EQ(sceKernelFstat(40, &st), static_cast<std::int32_t>(0x80020009));
    // Descriptor 1 is valid, so EFAULT can only come from the null record.
    EXPECT_EQ(posix_fstat(1, nullptr), -1);
    EXPECT_EQ(Errno(), POSIX_EFAULT);
}

TEST_F(StatusCalls, ReachabilityAccessAndTheWorkingFolder) {
    // 256 characters without any folder in front: one more than the longest path that open
    // accepts.
    const std::string too_long(256, 'x');
    struct Case {
        const char* path;
        std::int32_t reachability;
    };
    // Reachability is looser than open for devices: a name that merely continues "/dev/null"
    // counts as reachable here, while open answers ENOENT for "/dev/nullx". The failures are 2 for
    // a missing file, 63 (0x3F) for a name that is too long and 14 (0x0E) for a null path.
    const Case cases[] = {
        {"/", 0},
        {"/dev/null", 0},
        {"/dev/nullanything", 0},
        {"/data/file.txt", 0},
        {"/app0/common/b.txt", 0},
        {"/data/missing", static_cast<std::int32_t>(0x80020002)},
        {too_long.c_str(), static_cast<std::int32_t>(0x8002003F)},
        {nullptr, static_cast<std::int32_t>(0x8002000E)},
    };
    for (const Case& c : cases) {
        // The last row has a null path, which cannot be turned into trace text directly.
        SCOPED_TRACE(c.path != nullptr ? c.path : "null");
        EXPECT_EQ(sceKernelCheckReachability(c.path), c.reachability);
    }
    // Mode 2 asks for write access, and the same file is refused with EROFS when opened for
    // writing, yet access reports success because it tests only that the path exists.
    EXPECT_EQ(posix_access("/app0/eboot.bin", 2), 0) << "the mode is not tested";
    EXPECT_EQ(posix_access("/data/dir", 0), 0);
    EXPECT_EQ(posix_access("/", 0), 0);
    EXPECT_EQ(posix_access("/data/missing", 0), -1);
    EXPECT_EQ(Errno(), POSIX_ENOENT);
    EXPECT_EQ(posix_access("", 0), -1);
    EXPECT_EQ(Errno(), POSIX_ENOENT);
    EXPECT_EQ(posix_access(nullptr, 0), -1);
    EXPECT_EQ(Errno(), POSIX_EFAULT);
    EXPECT_EQ(posix_chdir("/data"), 0);
    // The working folder is a stub: it succeeds even for null and writes a placeholder to the log
    // in place of the path.
    EXPECT_EQ(posix_chdir(nullptr), 0);
    EXPECT_TRUE(LoggedContains("(STUBBED) path = null"));
}

TEST_F(StatusCalls, SyncFlushesEveryOpenFile) {
    const int fd = Open("/data/new.bin", ORBIS_O_WRONLY | ORBIS_O_CREAT);
    EXPECT_EQ(posix_write(fd, "synced", 6), 6);
    EXPECT_EQ(posix_sync(), 0);
    // Read while the descriptor is still open, so the bytes can only have arrived through the
    // sync. Moving the close above this line would make the test pass without it.
    EXPECT_EQ(::Test::ReadFile(root / "data/new.bin"), "synced");
    EXPECT_EQ(posix_close(fd), 0);
}

} // namespace
