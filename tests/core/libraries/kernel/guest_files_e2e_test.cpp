// Guest code driving the file calls and the C library through its imports: a converted
// executable whose functions run as guest threads and call the served exports by NID.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "guest_module_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Libraries::Kernel::PthreadEntryFunc;
using Libraries::Kernel::PthreadT;

constexpr std::uint64_t Code(std::uint32_t code) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(code)));
}

constexpr std::uint64_t Minus(std::int64_t value) {
    return static_cast<std::uint64_t>(value);
}

// A name as the guest packs it: its first 8 bytes, little-endian.
std::uint64_t Packed(std::string_view name) {
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < name.size() && i < 8; ++i) {
        packed |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(name[i])) << (8 * i);
    }
    return packed;
}

bool Put(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    return ::Test::WriteFile(path, content);
}

class GuestFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle =
            KernelTest::LoadGuestModule(std::string(ORVANE_GUEST_DIR) + "/kernel_files_exe.elf");
        ASSERT_GE(handle, 0);
        Core::FileSys::HandleTable::GetInstance()->CreateStdHandles();
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        LoaderTest::ResetTestLib();
        // As the start mounts them: the user's data folder and the game with its update.
        fs::create_directories(root / "user/data");
        Common::FS::SetUserPath(Common::FS::PathType::DataDir, root / "user/data");
        ASSERT_EQ(Common::FS::GetUserPath(Common::FS::PathType::DataDir), root / "user/data");
        ASSERT_TRUE(Put(root / "game/eboot.bin", "E"));
        ASSERT_TRUE(Put(root / "game/common/a.txt", "base a"));
        ASSERT_TRUE(Put(root / "game/common/c.txt", "base c"));
        ASSERT_TRUE(Put(root / "game-UPDATE/common/a.txt", "update a"));
        ASSERT_TRUE(Put(root / "game-UPDATE/common/b.txt", "update b"));
        auto* mounts = Core::FileSys::MntPoints::GetInstance();
        mounts->Mount(Common::FS::GetUserPath(Common::FS::PathType::DataDir), "/data", false);
        mounts->Mount(root / "game", "/app0", true);
    }

    void TearDown() override {
        auto* mounts = Core::FileSys::MntPoints::GetInstance();
        mounts->Unmount("/data");
        mounts->Unmount("/app0");
    }

    static std::vector<std::uint64_t> Run(const char* name) {
        const auto entry =
            reinterpret_cast<PthreadEntryFunc>(Core::Linker::Instance().DlSym(handle, name));
        EXPECT_NE(entry, nullptr) << name;
        PthreadT thread = nullptr;
        EXPECT_EQ(Libraries::Kernel::posix_pthread_create(&thread, nullptr, entry, nullptr), 0);
        EXPECT_EQ(Libraries::Kernel::posix_pthread_join(thread, nullptr), 0);
        return LoaderTest::Reported();
    }

    ::Test::TempDir root;
    static inline std::int32_t handle = -1;
};

TEST_F(GuestFiles, ASaveWrittenRenamedAndReadBackLandsInTheUsersDataFolder) {
    const std::vector<std::uint64_t> expected{2,          // the folder is not there yet
                                              0,      1,  // made, then opened
                                              6,      5,  // write, pwrite
                                              6,          // pwrite kept the position
                                              0,      0,  // close, rename
                                              11,     1,  // read back whole
                                              0,      11, // fstat: the size
                                              0x81FF,     // a regular file
                                              0,      9,  // close; a second close is EBADF
                                              1,      11, 1,
                                              0}; // the C library's stream reads the same bytes
    EXPECT_EQ(Run("run_data_roundtrip"), expected);
    const fs::path data = root / "user/data";
    EXPECT_EQ(::Test::ReadFile(data / "save/b.bin"), "hello world");
    EXPECT_FALSE(fs::exists(data / "save/a.bin"));
}

TEST_F(GuestFiles, TheGameFolderRefusesWrites) {
    const std::vector<std::uint64_t> expected{
        Minus(-1),
        30,               // open for writing: EROFS
        Code(0x8002001E), // creating there: EROFS
        Code(0x80020009), // writing a read-only descriptor: EBADF
        1,
        'E',
        0,   // reading works
        30}; // unlink: EROFS
    EXPECT_EQ(Run("run_app0_read_only"), expected);
    EXPECT_EQ(::Test::ReadFile(root / "game/eboot.bin"), "E");
    EXPECT_FALSE(fs::exists(root / "game/new.bin"));
}

TEST_F(GuestFiles, AListingOverTheUpdateShowsEachNameOnce) {
    const std::vector<std::uint64_t> expected{
        1, Packed("."), Packed(".."), Packed("a.txt"), Packed("b.txt"), Packed("c.txt"),
        0,  // the end of the listing
        0}; // close
    EXPECT_EQ(Run("run_listing"), expected);
}

TEST_F(GuestFiles, TwoDescriptorsContendForALockFromTwoThreads) {
    const std::vector<std::uint64_t> expected{
        0, // exclusive on the first descriptor
        Minus(-1),
        35,               // shared on the second, not waiting: EWOULDBLOCK
        Code(0x80020023), // the sceKernel flavour
        0,
        0,
        0,
        0,  // thread made, unlocked, joined, its shared lock taken
        1,  // only after the release
        35, // the shared holder keeps the exclusive request out
        0,
        0,
        0}; // its close lets it in
    EXPECT_EQ(Run("run_flock"), expected);
}

TEST_F(GuestFiles, AnAsynchronousBatchIsSubmittedPolledWaitedAndDeleted) {
    const std::vector<std::uint64_t> expected{
        0,
        1, // two writes, two ids
        0,
        3,
        3, // waited: both completed
        0, // three reads in one batch
        0,
        3,
        0,
        3, // polled and waited: completed
        4,
        2, // the second read is cut short by the end of the file
        4,
        Code(0x80020009), // the third names no descriptor
        1,
        1, // the bytes read
        0,
        0,
        0,
        4, // deleted
        0,
        0,                // the writes' ids deleted
        Code(0x80020016), // an id outside the table
        0};
    EXPECT_EQ(Run("run_aio"), expected);
    EXPECT_EQ(::Test::ReadFile(root / "user/data/aio.bin"), "abcdefgh");
}

TEST_F(GuestFiles, WildPointersAnswerEfaultAndTheProgramGoesOn) {
    const std::uint64_t efault = Code(0x8002000E);
    const std::vector<std::uint64_t> expected{
        0,                  // a range reserved without pages
        14,     efault,     // open
        14,     efault,     // stat of a wild path, into a wild record
        10,     0,          // a real file written
        14,     efault,     // read into the range, and running into it
        14,     14,         // readv: a wild entry, a wild vector
        efault, 14,         // a terabyte to stdout and to the file
        14,     14, efault, // pwrite, fstat, getdents
        14,     14, 14,     // rename, unlink, mkdir
        Code(0x80020016),   // 2^30 asynchronous commands
        efault, efault,     // a wild result record, a wild id
        efault,             // a poll into the range
        0,      10, 1, 0,   // nothing was read or written
        0};
    EXPECT_EQ(Run("run_wild_pointers"), expected);
    EXPECT_FALSE(fs::exists(root / "user/data/renamed.bin"));
}

struct FormatExpectation {
    std::string text;
    int count;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
std::vector<FormatExpectation> FormatExpectations() {
    std::vector<FormatExpectation> expected;
#define HOST_CASE(...)                                                                             \
    {                                                                                              \
        char text[64];                                                                             \
        const int count = std::snprintf(text, sizeof(text), __VA_ARGS__);                          \
        expected.push_back({text, count});                                                         \
    }
#define CONSOLE_CASE(text, count, ...) expected.push_back({text, count});
#include "guest/snprintf_cases.h"
#undef HOST_CASE
#undef CONSOLE_CASE
    return expected;
}
#pragma GCC diagnostic pop

TEST_F(GuestFiles, SnprintfFormatsAsTheHostWhereTheConsoleAgrees) {
    const std::vector<std::uint64_t> reported = Run("run_snprintf");
    ASSERT_EQ(reported.size(), 3u);
    const std::vector<FormatExpectation> expected = FormatExpectations();
    ASSERT_EQ(reported[0], expected.size());
    const auto* texts = reinterpret_cast<const char(*)[64]>(reported[1]);
    const auto* counts = reinterpret_cast<const int*>(reported[2]);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::string(texts[i]), expected[i].text) << "case " << i;
        EXPECT_EQ(counts[i], expected[i].count) << "case " << i;
    }
}

} // namespace
