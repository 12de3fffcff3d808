/*
 * Writes executables into a temporary folder and checks which of them EbootFits accepts as the
 * v1.11 eboot.bin. The first test pins the segment and row tables themselves; the fixture's tests
 * make files, through MakeExecutable or by hand, and put them through the check. Row addresses
 * include LinkBase while segment addresses do not, so the two can be compared only after adding or
 * taking off 0x400000. The log is part of the result: wrong segments are reported, changed bytes
 * are not.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/file_sys/host_backend.h"
#include "core/game_check/eboot_fit.h"
#include "core/game_check/eboot_maker.h"
#include "core/game_check/psarc_writer.h"
#include "core/loader/elf.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane::GameCheck;
using namespace Core::Loader;

using ::Test::Eboot::Decode;
using ::Test::Eboot::LinkBase;
using ::Test::Eboot::V111Segments;

class EbootFitTest : public Test::LoggedTest {
protected:
    // Each call truncates and rewrites the same eboot.bin, so a path kept from an earlier call
    // names the newer file afterwards.
    std::filesystem::path MakeExecutable(const std::vector<::Test::Eboot::Segment>& segments,
                                         std::span<const EbootRow> rows = EbootRows()) {
        const auto path = tmp / "eboot.bin";
        ::Test::Eboot::Make(path, segments, rows);
        return path;
    }

    // Passes no tables, so the file is held to the check's defaults. The backend is rooted at the
    // file's own folder, which is why only the file name is opened.
    bool Fits(const std::filesystem::path& path) {
        Core::FileSys::HostFsBackend folder(path.parent_path(), true);
        return EbootFits(folder.OpenFile(path.filename().string(), Common::FS::FileAccessMode::Read));
    }

    // The address includes LinkBase: 0x137a6d8 less 0x400000 plus DataStart (0x4000) is file
    // offset 0xf7e6d8.
    void Poke(const std::filesystem::path& path, std::uint64_t address, std::uint8_t value) {
        ::Test::Eboot::Poke(path, address, value);
    }
};

// The rows are facts of the game: their count, size, addresses and bytes as the table gives
// them.
TEST(EbootFitTables, HoldTheV111ExecutablesValues) {
    const auto segments = EbootSegments();
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].address, 0x0u);
    EXPECT_EQ(segments[0].size, 0x165c518u);
    EXPECT_EQ(segments[1].address, 0x1660000u);
    EXPECT_EQ(segments[1].size, 0xa6678u);
    EXPECT_EQ(segments[2].address, 0x1708000u);
    EXPECT_EQ(segments[2].size, 0x17e548u);

    const auto rows = EbootRows();
    ASSERT_EQ(rows.size(), 91u);
    std::vector<std::uint8_t> all;
    std::uint64_t address_sum = 0;
    for (const EbootRow& row : rows) {
        const auto bytes = Decode(row.bytes);
        // Decode drops an unpaired last digit, so "750" would give one byte and fail here as 2
        // against 3.
        EXPECT_EQ(bytes.size() * 2, row.bytes.size()) << std::hex << row.address;
        EXPECT_TRUE(bytes.size() >= 1 && bytes.size() <= 32) << std::hex << row.address;
        all.insert(all.end(), bytes.begin(), bytes.end());
        address_sum += row.address;
    }
    EXPECT_EQ(all.size(), 634u);
    // The hash below covers the bytes in row order but no address, so a mistyped address shows up
    // in this sum instead.
    EXPECT_EQ(address_sum, 1636685292u);
    EXPECT_EQ(::Test::Psarc::Sha256Hex(all),
              "8d2716a2a9ccc568021628d8a4b997507ff19787ce9190137097baeb31b0b79d");
    EXPECT_EQ(rows.front().address, 0x137a6d8u);
    EXPECT_EQ(rows.front().bytes, "75");
    // A row of the greatest length allowed above: 64 digits, 32 bytes.
    EXPECT_EQ(rows[31].bytes, "0000000000000c4200005c420000a0420000dc42000011430000394300006643");
    EXPECT_EQ(rows.back().address, 0x95d17eu);
    EXPECT_EQ(rows.back().bytes, "7706");
}

// The file also carries a thread-local segment between the mapped ones, which must not count
// against it.
TEST_F(EbootFitTest, TheV111ExecutableFits) {
    EXPECT_TRUE(Fits(MakeExecutable(V111Segments())));
    EXPECT_FALSE(LoggedContains("Orvane: eboot.bin"));
}

TEST_F(EbootFitTest, AnyChangedByteFailsSilently) {
    const auto path = MakeExecutable(V111Segments());
    // The first byte of the first row, and the last byte of the last.
    for (const auto& [address, value] :
         std::vector<std::pair<std::uint64_t, std::uint8_t>>{{0x137a6d8, 0xeb}, {0x95d17f, 0x07}}) {
        Poke(path, address, value);
        EXPECT_FALSE(Fits(path));
    }
    EXPECT_FALSE(LoggedContains("Orvane: eboot.bin"));
}

TEST_F(EbootFitTest, SegmentsMustBeTheThreeOfV111) {
    auto four = V111Segments();
    // V111Segments has four entries already, but the thread-local one is not mapped; this addition
    // makes the mapped ones four.
    four.push_back({kPtRelro, 0x1900000, 0x1000});
    EXPECT_FALSE(Fits(MakeExecutable(four)));
    EXPECT_TRUE(LoggedContains("Orvane: eboot.bin's segment at 0x1900000 is 0x1000 bytes, unlike "
                               "the v1.11 eboot.bin's"));

    auto resized = V111Segments();
    // 0xa6678 + 8 is the 0xa6680 the log must name.
    resized[1].size += 8;
    EXPECT_FALSE(Fits(MakeExecutable(resized)));
    EXPECT_TRUE(LoggedContains("Orvane: eboot.bin's segment at 0x1660000 is 0xa6680 bytes"));

    auto two = V111Segments();
    // Drops the data segment; of the three entries left, the thread-local one is not counted,
    // hence 2 in the message.
    two.pop_back();
    EXPECT_FALSE(Fits(MakeExecutable(two)));
    EXPECT_TRUE(LoggedContains("Orvane: eboot.bin has 2 segments to map, the v1.11 eboot.bin 3"));
}

// Only the loadable segments hold rows: the read-only-after-relocation one counts among the
// segments but is never read from.
TEST_F(EbootFitTest, RowsMustLieWithinALoadableSegment) {
    const auto segments = EbootSegments();
    // 0x400000 + 0x0 + 0x165c518 = 0x1a5c518, the first address past the code segment. Four bytes
    // from end - 4 just fit; from end - 3 the last one falls outside.
    const std::uint64_t end = LinkBase + segments[0].address + segments[0].size;
    const std::array<EbootRow, 1> at_end{{{end - 4, "01020304"}}};
    const std::array<EbootRow, 1> past_end{{{end - 3, "01020304"}}};
    const std::array<EbootRow, 1> in_relro{{{LinkBase + segments[1].address, "01"}}};
    // Reads whatever eboot.bin was made last, so MakeExecutable must run first with the same rows.
    // The expected bytes are then in the file, and a refusal can come only from where the row
    // lies.
    const auto check = [&](std::span<const EbootRow> rows) {
        Core::FileSys::HostFsBackend folder(tmp.path(), true);
        return EbootFits(folder.OpenFile("eboot.bin", Common::FS::FileAccessMode::Read), segments,
                         rows);
    };
    MakeExecutable(V111Segments(), at_end);
    EXPECT_TRUE(check(at_end));
    MakeExecutable(V111Segments(), past_end);
    EXPECT_FALSE(check(past_end));
    MakeExecutable(V111Segments(), in_relro);
    EXPECT_FALSE(check(in_relro));
}

TEST_F(EbootFitTest, FilesThatAreNoConsoleExecutableFail) {
    ASSERT_TRUE(::Test::WriteFile(tmp / "text.bin", "not an executable at all, just some text"));
    EXPECT_FALSE(Fits(tmp / "text.bin"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "empty.bin", ""));
    EXPECT_FALSE(Fits(tmp / "empty.bin"));
    // A host executable: an ELF, but not the console's.
    const auto path = MakeExecutable(V111Segments());
    // Opened without O_TRUNC, so only the ABI byte at offset 7 of the ELF header changes and the
    // rest still matches.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::uint8_t linux_abi = 0;
    ASSERT_EQ(::pwrite(fd, &linux_abi, 1, 7), 1);
    ::close(fd);
    EXPECT_FALSE(Fits(path));
    EXPECT_FALSE(EbootFits(nullptr));
}

} // namespace
