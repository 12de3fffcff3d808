/*
 * Builds PSARC images in memory, changes chosen bytes, and checks which ones are accepted and that
 * members read back exactly. Index wraps an image in a MemoryFile and enters the wanted paths with
 * number 0; IndexArchive then puts in the entry numbers, which the tests hand to ReadMember. The
 * last test goes through the registry instead, where several threads ask for the same member at
 * once.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/prompt_packs/pack_maker.h"
#include "core/prompt_packs/prompt_packs.h"
#include "support/logged_test.h"
#include "support/memory_file.h"

namespace {

using namespace Test;
using PromptPacks::Archive;

// The i >> 8 term makes each run of 256 bytes differ from the one before, as i * 7 alone repeats
// after 256: with seed 1, byte 0 is 1 and byte 256 is 2.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

class ArchiveIndexTest : public LoggedTest {
protected:
    // Each call replaces the file and the archive, so a reference from an earlier call shows the
    // new contents. The archive holds only a bare pointer to the file, which the fixture therefore
    // owns.
    Archive& Index(const Bytes& image, std::vector<std::string> paths = {}) {
        file = std::make_unique<MemoryFile>(image.data(), image.size());
        archive = Archive{};
        archive.file_name = "Quillarc_Chunk0.psarc";
        archive.file = file.get();
        for (const auto& path : paths) {
            // Number 0 means not found. Entry 0 is the archive's own list of paths, so a real
            // member has number 1 or more.
            archive.names.emplace(path, 0);
        }
        indexed = PromptPacks::IndexArchive(archive);
        return archive;
    }

    std::unique_ptr<MemoryFile> file;
    Archive archive;
    bool indexed = false;
};

TEST_F(ArchiveIndexTest, RefusesArchivesItCannotPatch) {
    const Bytes good = MakePsarc({{"a.bin", Pattern(100, 1)}});
    // Header fields are big-endian: compression name at byte 8, table length at 12, entry size at
    // 16, entry count at 20, block size at 24, flags at 28. A table of 32 + 30 bytes has room for
    // one entry, but this archive has two, the path list and a.bin. 0x4000001 is one byte over 64
    // MiB.
    const std::vector<std::pair<std::string, std::function<void(Bytes&)>>> cases{
        {"magic", [](Bytes& b) { b[0] = 'X'; }},
        {"compression", [](Bytes& b) { std::copy_n("lzma", 4, b.begin() + 8); }},
        {"flag 4", [](Bytes& b) { b[31] |= 4; }},
        {"entry size", [](Bytes& b) { PutBig(b, 16, 31, 4); }},
        {"no entries", [](Bytes& b) { PutBig(b, 20, 0, 4); }},
        {"block size 0", [](Bytes& b) { PutBig(b, 24, 0, 4); }},
        {"table over 64 MiB", [](Bytes& b) { PutBig(b, 12, 0x4000001, 4); }},
        {"table shorter than its entries", [](Bytes& b) { PutBig(b, 12, 32 + 30, 4); }},
        {"table past the file", [](Bytes& b) { PutBig(b, 12, 0x3000000, 4); }},
        {"header cut short", [](Bytes& b) { b.resize(20); }},
    };
    for (const auto& [label, change] : cases) {
        Bytes image = good;
        change(image);
        Index(image);
        EXPECT_FALSE(indexed) << label;
    }
    EXPECT_TRUE(LoggedContains(
        "Prompt packs: Quillarc_Chunk0.psarc is not a PSARC archive the packs can patch"));
    // The undamaged image is accepted, so each refusal above came from its one change.
    Index(good);
    EXPECT_TRUE(indexed);
}

TEST_F(ArchiveIndexTest, AcceptsTheLargestTable) {
    Bytes image = MakePsarc({{"a.bin", Pattern(10, 1)}}, {.compress = false});
    // 32 bytes of header, two 30-byte entries and two 2-byte block sizes, 96 in all. The data
    // starts right behind them.
    const std::size_t old_table = 32 + 2 * 30 + 2 * 2;
    // The list and the member move behind a grown block table.
    Bytes grown(0x4000000, 0);
    std::copy(image.begin(), image.begin() + old_table, grown.begin());
    // Byte 96 of the old image lands at 0x4000000, so each entry's data offset has to grow by the
    // difference.
    const std::uint64_t shift = 0x4000000 - old_table;
    for (int e = 0; e < 2; ++e) {
        // The last 5 of an entry's 30 bytes are its big-endian data offset; for entry 1 they start
        // at 32 + 30 + 25 = 87.
        const std::size_t at = 32 + 30 * e + 25;
        std::uint64_t offset = 0;
        for (int i = 0; i < 5; ++i) {
            offset = offset << 8 | grown[at + i];
        }
        PutBig(grown, at, offset + shift, 5);
    }
    PutBig(grown, 12, 0x4000000, 4);
    grown.insert(grown.end(), image.begin() + old_table, image.end());
    Index(grown, {"a.bin"});
    ASSERT_TRUE(indexed);
    EXPECT_EQ(archive.names["a.bin"], 1u);
    EXPECT_EQ(PromptPacks::ReadMember(archive, 1), Pattern(10, 1));
}

TEST_F(ArchiveIndexTest, ReadsStoredAndCompressedBlocks) {
    const Bytes zeros(65536 * 2 + 5, 0);           // compresses: zlib blocks, last one short
    const Bytes noise = Pattern(65536 + 3, 9);       // does not: stored blocks, 0 for a full one
    const Bytes empty;
    // The stored paths have capitals and leading slashes and the list ends its lines with CRLF,
    // while the wanted names are plain lower case. The lookups below succeed only if none of that
    // matters.
    Index(MakePsarc({{"/Gui/Zeros.BIN", zeros}, {"//noise.bin", noise}, {"empty.bin", empty}},
                    {.line_end = "\r\n"}),
          {"gui/zeros.bin", "noise.bin", "empty.bin", "absent.bin"});
    ASSERT_TRUE(indexed);
    EXPECT_TRUE(archive.compressed);
    // Two bytes are enough for 65536-byte blocks because a full block is written as 0.
    EXPECT_EQ(archive.width, 2u);
    EXPECT_EQ(archive.names["gui/zeros.bin"], 1u);
    EXPECT_EQ(archive.names["noise.bin"], 2u);
    EXPECT_EQ(archive.names["empty.bin"], 3u);
    EXPECT_EQ(archive.names["absent.bin"], 0u);
    EXPECT_EQ(PromptPacks::ReadMember(archive, 1), zeros);
    EXPECT_EQ(PromptPacks::ReadMember(archive, 2), noise);
    EXPECT_EQ(PromptPacks::ReadMember(archive, 3), empty);
}

TEST_F(ArchiveIndexTest, StoredBlocksAreNeverInflated) {
    // A block whose stored length equals its raw length is copied even when it is valid zlib.
    Bytes text = ToBytes("hello hello hello hello hello hello hello hello");
    // compressBound gives the worst case; compress2 then puts the real length in its place, and
    // the resize drops the unused tail.
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    Bytes packed(length);
    compress2(packed.data(), &length, text.data(), static_cast<uLong>(text.size()), 9);
    packed.resize(length);
    Index(MakePsarc({{"z.bin", packed}}, {.compress = false}), {"z.bin"});
    ASSERT_TRUE(indexed);
    EXPECT_FALSE(archive.compressed);
    EXPECT_EQ(PromptPacks::ReadMember(archive, 1), packed);
}

TEST_F(ArchiveIndexTest, OddBlockSizesWidenTheTable) {
    // A block of 65537 bytes is one more than two bytes and the 0 for a full block can express, so
    // each size in the table takes three. The data fills exactly two such blocks.
    const Bytes data = Pattern(65537 * 2, 3);
    Index(MakePsarc({{"a.bin", data}}, {.block_size = 65537, .compress = false}), {"a.bin"});
    ASSERT_TRUE(indexed);
    EXPECT_EQ(archive.width, 3u);
    EXPECT_EQ(PromptPacks::ReadMember(archive, 1), data);
}

TEST_F(ArchiveIndexTest, HostileEntriesReadAsNothing) {
    Bytes image = MakePsarc({{"a.bin", Pattern(300, 1)}}, {.block_size = 256, .compress = false});
    // Entry 1, a.bin, follows the header and the list's entry. Within it the first block's number
    // is at byte 16, the length at 20 and the data offset at 25.
    const std::size_t entry = 32 + 30;
    const std::vector<std::pair<std::string, std::function<void(Bytes&)>>> cases{
        {"a terabyte long", [&](Bytes& b) { PutBig(b, entry + 20, 0xFFFFFFFFFFull, 5); }},
        {"blocks past the table", [&](Bytes& b) { PutBig(b, entry + 16, 0xFFFFFFFF, 4); }},
        {"data past the file", [&](Bytes& b) { PutBig(b, entry + 25, b.size() - 10, 5); }},
        {"a broken zlib block", [&](Bytes& b) {
             PutBig(b, 32 + 60 + 2 * 1, 100, 1);
         }},
    };
    for (const auto& [label, change] : cases) {
        Bytes hostile = image;
        change(hostile);
        Index(hostile, {"a.bin"});
        // Indexing accepts all of these images; it is ReadMember that must notice the damage and
        // return an empty optional.
        ASSERT_TRUE(indexed) << label;
        EXPECT_FALSE(PromptPacks::ReadMember(archive, 1)) << label;
    }
}

// 474 bytes whose entry 1 claims 1 GiB in one compressed block of a few bytes: no zlib block
// inflates so far, so nothing is allocated for it.
TEST_F(ArchiveIndexTest, AMemberItsBlocksCannotHoldIsNotAllocated) {
    const Bytes image = DataFile("archive_member_claims_1gib.psarc");
    ASSERT_EQ(image.size(), 474u);
    Index(image);
    ASSERT_TRUE(indexed);
    ASSERT_EQ(PromptPacks::ReadEntry(archive, 1).length, 1ull << 30);
    // The limit is set in a child process, so the other tests keep their memory. 256 MiB is a
    // quarter of the claimed length, so allocating that length would fail, and exit code 0 needs
    // ReadMember to return nothing.
    EXPECT_EXIT(
        {
            LimitAddressSpace(256ull << 20);
            std::_Exit(PromptPacks::ReadMember(archive, 1) ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ArchiveIndexTest, ReadOriginalCachesAndSerialises) {
    const Bytes data = Pattern(200000, 5);
    const Bytes image = MakePsarc({{"a.bin", data}});
    MemoryFile game{image.data(), image.size()};
    PromptPacks::ArchiveRegistry registry;
    PromptPacks::WantMember(registry, "quillarc_chunk0.psarc", "Quillarc_Chunk0.psarc", "a.bin");
    // A second request under the same key adds its path but keeps the first file name.
    PromptPacks::WantMember(registry, "quillarc_chunk0.psarc", "ignored", "missing.bin");
    PromptPacks::WantMember(registry, "quillarc_chunk1.psarc", "Quillarc_Chunk1.psarc", "b.bin");
    Archive& chunk0 = registry.archives["quillarc_chunk0.psarc"];
    EXPECT_EQ(chunk0.file_name, "Quillarc_Chunk0.psarc");
    // Only chunk0 gets a file and an index. chunk1 stays without either, and its b.bin is later
    // reported as absent.
    chunk0.file = &game;
    ASSERT_TRUE(PromptPacks::IndexArchive(chunk0));

    std::vector<std::optional<Bytes>> results(4);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, and each thread writes only its own
    // element, so the results need no lock.
    for (auto& result : results) {
        threads.emplace_back([&] {
            result = PromptPacks::ReadOriginal(registry, "quillarc_chunk0.psarc", "a.bin");
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, data);
    }
    // Four reads of one member leave a single cached copy.
    EXPECT_EQ(chunk0.originals.size(), 1u);

    EXPECT_FALSE(PromptPacks::ReadOriginal(registry, "quillarc_chunk0.psarc", "missing.bin"));
    EXPECT_TRUE(LoggedContains("Prompt packs: Quillarc_Chunk0.psarc has no missing.bin"));
    EXPECT_FALSE(PromptPacks::ReadOriginal(registry, "quillarc_chunk1.psarc", "b.bin"));
    EXPECT_TRUE(LoggedContains("Prompt packs: Quillarc_Chunk1.psarc has no b.bin"));
    // A path that was wanted but is absent gives an empty optional and a log line; a path or
    // archive that was never registered throws.
    EXPECT_THROW(PromptPacks::ReadOriginal(registry, "quillarc_chunk0.psarc", "never.bin"),
                 std::out_of_range);
    EXPECT_THROW(PromptPacks::ReadOriginal(registry, "other.psarc", "a.bin"), std::out_of_range);
}

} // namespace
