/*
 * Checks the byte records that directory objects hand out, by mounting a small folder in the
 * shared mount table, reading it into a raw buffer and parsing that buffer back. Two record
 * formats are involved, each with its own parser: one for getdents, which a normal directory's
 * read shares, and one for the read of a PfsDirectory. Reads advance a position held by the
 * directory object, so a test that wants the listing again must first seek to 0. The parsers check
 * alignment as they go, and the tests compare names, types and positions.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_sys/directories/base_directory.h"
#include "core/file_sys/fs.h"
#include "support/test_support.h"

namespace {

using namespace Core::Directories;
namespace Dev = Core::Devices;

// The common result of both parsers. The fields are 32 bits wide to hold either format, although
// getdents stores the record length in 16 bits and the type in 8.
struct Record {
    std::uint32_t fileno;
    std::uint32_t reclen;
    std::uint32_t type;
    std::string name;
};

// Walks the console's records in a getdents buffer, checking each one's layout.
std::vector<Record> ParseDirents(const std::uint8_t* buf, std::size_t size) {
    std::vector<Record> out;
    for (std::size_t at = 0; at < size;) {
        Record r{};
        std::uint16_t reclen = 0;
        // Layout: number at 0 (4 bytes), record length at 4 (2), type at 6, name length at 7, then
        // the name from 8. memcpy avoids reading wider integers straight from a byte buffer.
        std::memcpy(&r.fileno, buf + at, 4);
        std::memcpy(&reclen, buf + at + 4, 2);
        r.reclen = reclen;
        r.type = buf[at + 6];
        const std::uint8_t namlen = buf[at + 7];
        r.name.assign(reinterpret_cast<const char*>(buf + at + 8), namlen);
        EXPECT_EQ(buf[at + 8 + namlen], 0) << r.name;
        EXPECT_EQ(reclen % 4, 0u) << r.name;
        // Header, name and closing zero must fit, and the length is a multiple of 4. "a.txt" needs
        // 8 + 5 + 1 = 14 bytes and so takes at least 16.
        EXPECT_GE(reclen, 8u + namlen + 1) << r.name;
        out.push_back(r);
        at += reclen;
    }
    return out;
}

// This format starts with four 32-bit fields: number, type, name length and record length. The
// name follows at byte 16, and records are aligned to 8 instead of 4, so the two parsers cannot
// stand in for each other.
std::vector<Record> ParsePfs(const std::uint8_t* buf, std::size_t size) {
    std::vector<Record> out;
    for (std::size_t at = 0; at < size;) {
        Record r{};
        std::int32_t fields[4];
        std::memcpy(fields, buf + at, sizeof(fields));
        r.fileno = static_cast<std::uint32_t>(fields[0]);
        r.type = static_cast<std::uint32_t>(fields[1]);
        r.reclen = static_cast<std::uint32_t>(fields[3]);
        r.name.assign(reinterpret_cast<const char*>(buf + at + 16),
                      static_cast<std::size_t>(fields[2]));
        EXPECT_EQ(r.reclen % 8, 0u) << r.name;
        out.push_back(r);
        at += r.reclen;
    }
    return out;
}

class Directories : public ::testing::Test {
protected:
    void SetUp() override {
        ::Test::WriteFile(dir / "b.bin", "b");
        ::Test::WriteFile(dir / "a.txt", "a");
        std::filesystem::create_directory(dir / "sub");
        // The directories are created from a guest path alone, so the folder has to be in the
        // shared table for them to find it.
        Core::FileSys::MntPoints::GetInstance()->Mount(dir.path(), "/dirtest", true);
    }
    void TearDown() override {
        // The shared table outlives the test. A mount left in it would point to a temporary folder
        // that no longer exists.
        Core::FileSys::MntPoints::GetInstance()->Unmount("/dirtest");
    }
    ::Test::TempDir dir;
};

TEST_F(Directories, GetdentsGivesWholeRecordsAndTheirPosition) {
    auto directory = NormalDirectory::Create("/dirtest");
    std::vector<std::uint8_t> buf(512);
    std::int64_t base = -1;
    const std::int64_t got = directory->getdents(buf.data(), 512, &base);
    ASSERT_GT(got, 0);
    // `base` receives the position before the read, which is 0 here. It started as -1, so the call
    // must have written it.
    EXPECT_EQ(base, 0);
    const std::vector<std::uint8_t> all(buf.begin(), buf.begin() + got);
    const auto records = ParseDirents(buf.data(), static_cast<std::size_t>(got));
    std::vector<std::string> names;
    for (const auto& r : records) {
        names.push_back(r.name);
        EXPECT_NE(r.fileno, 0u) << r.name;
        EXPECT_EQ(r.type, r.name == "." || r.name == ".." || r.name == "sub" ? 4u : 8u) << r.name;
    }
    // The dots come first and the rest is in name order; "b.bin" was created before "a.txt", so
    // this is not the order of creation.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.txt", "b.bin", "sub"}));
    // At the end the call returns 0 and `base` equals the bytes already handed out.
    EXPECT_EQ(directory->getdents(buf.data(), 512, &base), 0);
    EXPECT_EQ(base, got);

    // A small buffer takes only the records that fit whole; too small for one is refused.
    ASSERT_EQ(directory->lseek(0, 0), 0);
    // Four bytes cannot hold even the 12 of ".". The refusal does not move the position, since the
    // next call still begins with the two dots.
    EXPECT_EQ(directory->getdents(buf.data(), 4, nullptr), Dev::ErrorInval);
    const std::int64_t two = directory->getdents(buf.data(), 24, &base);
    EXPECT_EQ(two, 24); // "." and ".." take 12 bytes each
    EXPECT_EQ(ParseDirents(buf.data(), 24).size(), 2u);
    const std::int64_t rest = directory->getdents(buf.data(), 512, &base);
    EXPECT_EQ(base, 24);
    EXPECT_EQ(two + rest, got);

    // Reading a normal directory gives the same records.
    std::vector<std::uint8_t> raw(512);
    ASSERT_EQ(directory->lseek(0, 0), 0);
    EXPECT_EQ(directory->read(raw.data(), raw.size()), got);
    EXPECT_EQ(std::vector<std::uint8_t>(raw.begin(), raw.begin() + got), all);
    // A negative position and an unknown origin (7) are both refused.
    EXPECT_EQ(directory->lseek(-1, 0), Dev::ErrorInval);
    EXPECT_EQ(directory->lseek(0, 7), Dev::ErrorInval);

    Dev::GuestStat st{};
    EXPECT_EQ(directory->fstat(&st), 0);
    EXPECT_EQ(st.st_mode, Dev::ModeDirectory);
    // A fixed 65536, not the length of the listing, which fitted into 512 bytes above.
    EXPECT_EQ(st.st_size, 0x10000);
}

TEST_F(Directories, PfsReadGivesItsOwnRecords) {
    auto directory = PfsDirectory::Create("/dirtest/");
    std::vector<std::uint8_t> buf(512);
    const std::int64_t got = directory->read(buf.data(), buf.size());
    ASSERT_GT(got, 0);
    const auto records = ParsePfs(buf.data(), static_cast<std::size_t>(got));
    ASSERT_EQ(records.size(), 5u);
    // The types are numbered differently here: "." is 4, ".." is 5, a file 2 and a folder 3, where
    // getdents uses 4 for every folder and 8 for files.
    EXPECT_EQ(records[0].type, 4u);
    EXPECT_EQ(records[1].type, 5u);
    EXPECT_EQ(records[2].name, "a.txt");
    EXPECT_EQ(records[2].type, 2u);
    EXPECT_EQ(records[4].name, "sub");
    EXPECT_EQ(records[4].type, 3u);
    // getdents still speaks the console's format.
    ASSERT_EQ(directory->lseek(0, 0), 0);
    const std::int64_t dents = directory->getdents(buf.data(), 512, nullptr);
    EXPECT_EQ(ParseDirents(buf.data(), static_cast<std::size_t>(dents)).size(), 5u);
}

TEST_F(Directories, MissingFolderListsOnlyDots) {
    // Creating the object succeeds although the folder is missing; the absence shows only as a
    // listing without entries of its own.
    auto directory = NormalDirectory::Create("/dirtest/none");
    std::vector<std::uint8_t> buf(512);
    const std::int64_t got = directory->getdents(buf.data(), 512, nullptr);
    EXPECT_EQ(ParseDirents(buf.data(), static_cast<std::size_t>(got)).size(), 2u);
    // The base class on its own answers ErrorBadF to both calls, so listing is up to the derived
    // classes.
    BaseDirectory bare;
    EXPECT_EQ(bare.getdents(buf.data(), 512, nullptr), Dev::ErrorBadF);
    EXPECT_EQ(bare.read(buf.data(), 1), Dev::ErrorBadF);
}

} // namespace
