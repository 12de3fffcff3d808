/*
 * Builds binding files byte by byte in memory and checks what NpBindFile::Load makes of them.
 * NpBind lays out a 128-byte header, the entries and a trailer, with PutBe writing the numbers,
 * and the first two tests compare ids, entries, header and trailer after a load. The last test
 * patches or cuts a valid file and expects Load to return false and leave the ids of the earlier
 * load in place.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_format/npbind.h"

namespace NpbindFile {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the highest byte first: 0x0102 with width 2 gives 01 02. The bytes must already exist in
// `out`, as they are set by index, and a value too large for the width loses its upper bits.
void PutBe(Bytes& out, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

// Entries of four fields each; `gap` bytes after each entry, then the 20-byte trailer.
Bytes NpBind(const std::vector<std::vector<std::string>>& entries, std::uint64_t count,
             std::size_t gap = 152) {
    Bytes out(128);
    out[0] = 0xD2;
    out[1] = 0x94;
    out[2] = 0xA0;
    out[3] = 0x18;
    PutBe(out, 24, count, 8);
    for (const auto& fields : entries) {
        for (std::size_t f = 0; f < 4; ++f) {
            // A field the caller leaves out becomes an empty one that still takes its 4-byte
            // header, so {"N"} gives 5 + 4 + 4 + 4 = 17 bytes.
            const std::string data = f < fields.size() ? fields[f] : std::string();
            const std::size_t at = out.size();
            out.resize(at + 4 + data.size());
            PutBe(out, at, 0x10 + f, 2);
            PutBe(out, at + 2, data.size(), 2);
            std::copy(data.begin(), data.end(), out.begin() + static_cast<long>(at + 4));
        }
        out.resize(out.size() + gap, 0xEE);
    }
    for (std::uint8_t i = 0; i < 20; ++i) {
        out.push_back(i);
    }
    return out;
}

TEST(NpBind, ReadsIdsInFileOrderLeavingOutEmptyOnes) {
    // The third id is built with an explicit length of 16 to keep its four NULs: the raw field
    // still has them, the id does not.
    const Bytes data = NpBind({{"NPWR00001_00", "a", "", "bc"},
                               {"", "x"},
                               {std::string("NPWR00002_00\0\0\0\0", 16), "y"}},
                              3);
    NpBindFile file;
    ASSERT_TRUE(file.Load(data));
    EXPECT_EQ(file.GetNpCommIds(), (std::vector<std::string>{"NPWR00001_00", "NPWR00002_00"}));
    ASSERT_EQ(file.GetEntries().size(), 3u);
    EXPECT_EQ(file.GetEntries()[0].fields[3], (Bytes{'b', 'c'}));
    EXPECT_EQ(file.GetEntries()[2].fields[0].size(), 16u);
    EXPECT_EQ(file.GetHeader()[0], 0xD2);
    EXPECT_EQ(file.GetTrailerBytes()[0], 0);
    EXPECT_EQ(file.GetTrailerBytes()[15], 15);
    // Trailer bytes 16 to 19 hold 0x10 to 0x13 and are read lowest byte first, unlike the
    // big-endian numbers before them.
    EXPECT_EQ(file.GetTrailerValue(), 0x13121110u);
}

TEST(NpBind, LastGapMayBeCutByTheEndOfTheFile) {
    Bytes data = NpBind({{"NPWR00001_00"}}, 1, 0);
    NpBindFile file;
    ASSERT_TRUE(file.Load(data)); // 20 bytes left instead of 152
    EXPECT_EQ(file.GetNpCommIds(), std::vector<std::string>{"NPWR00001_00"});
    // A file without entries loads, and its empty list replaces the ids read before.
    EXPECT_TRUE(file.Load(NpBind({}, 0)));
    EXPECT_TRUE(file.GetNpCommIds().empty());
}

TEST(NpBind, MalformedFilesAreRefusedAndKeepThePreviousContents) {
    const Bytes good = NpBind({{"NPWR00001_00", "a", "b", "c"}}, 1);
    struct Case {
        const char* name;
        Bytes data;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"short header", Bytes(good.begin(), good.begin() + 127)});
    Bytes magic = good;
    magic[3] = 0x19;
    cases.push_back({"magic", magic});
    cases.push_back({"more entries than the file holds", NpBind({{"NPWR00001_00"}}, 2)});
    cases.push_back({"hostile count", NpBind({{"NPWR00001_00"}}, ~std::uint64_t{0})});
    Bytes long_field = good;
    PutBe(long_field, 128 + 2, 0xFFFF, 2);
    cases.push_back({"field past the end", long_field});
    // The second entry starts with 15 bytes left.
    Bytes tail = NpBind({{"N"}}, 2, 0);
    // The entry takes 17 bytes; cutting 5 from the 20-byte trailer leaves 15 after it.
    tail.resize(tail.size() - 5);
    cases.push_back({"entry with under 16 bytes left", tail});
    // 16 bytes left, but the fourth field's header would pass the end.
    Bytes header_cut(128, 0);
    header_cut[0] = 0xD2, header_cut[1] = 0x94, header_cut[2] = 0xA0, header_cut[3] = 0x18;
    PutBe(header_cut, 24, 1, 8);
    header_cut.resize(128 + 16, 0);
    PutBe(header_cut, 128 + 2, 3, 2); // 4 + 3, then 4 + 0, then 4 + 0 and a cut header
    cases.push_back({"field header past the end", header_cut});

    for (const auto& c : cases) {
        NpBindFile file;
        ASSERT_TRUE(file.Load(good));
        EXPECT_FALSE(file.Load(c.data)) << c.name;
        EXPECT_EQ(file.GetNpCommIds(), std::vector<std::string>{"NPWR00001_00"}) << c.name;
    }
    NpBindFile file;
    EXPECT_FALSE(file.Load(nullptr, 200));
}

} // namespace

} // namespace NpbindFile
