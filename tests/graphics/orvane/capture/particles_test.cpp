#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "graphics/orvane/capture/particles.h"
#include "support/logged_test.h"

namespace {

namespace B = Orvane::CaptureBuffer;

// A game curve table of 64 rows `pitch` texels apart; texel (row, column) holds
// tag << 48 | row << 16 | column.
std::vector<std::uint64_t> Table(std::uint32_t pitch, std::uint64_t tag = 0) {
    std::vector<std::uint64_t> table(std::size_t{64} * pitch);
    for (std::uint32_t r = 0; r < 64; ++r) {
        for (std::uint32_t c = 0; c < pitch; ++c) {
            table[std::size_t{r} * pitch + c] = tag << 48 | std::uint64_t{r} << 16 | c;
        }
    }
    return table;
}

std::uint64_t Texel(const B::Contents& taken, const B::Entry& entry, std::uint32_t row,
                    std::uint32_t column) {
    std::uint64_t value;
    std::memcpy(&value,
                taken.bytes.data() + entry.offset +
                    (std::uint64_t{row} * entry.column_count + column) * 8,
                8);
    return value;
}

class ParticleBufferTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        B::ResetForTests();
    }
    void TearDown() override {
        B::ResetForTests();
        LoggedTest::TearDown();
    }
};

TEST_F(ParticleBufferTest, TablesArePackedRowByRowAndTakenWhole) {
    const auto three = Table(3, 1);
    // A source row stride beyond the column count: only the first five texels of each row.
    const auto five = Table(9, 2);
    B::Append(-7, 3, three.data(), 3);
    B::Append(4100, 5, five.data(), 9);
    B::Contents taken = B::Take();
    ASSERT_EQ(taken.entries.size(), 2u);
    EXPECT_EQ(taken.entries[0].start_column, -7);
    EXPECT_EQ(taken.entries[0].column_count, 3u);
    EXPECT_EQ(taken.entries[0].offset, 0u);
    EXPECT_EQ(taken.entries[1].start_column, 4100);
    EXPECT_EQ(taken.entries[1].offset, 1536u);
    EXPECT_EQ(taken.bytes.size(), 4096u);
    for (const std::uint32_t row : {0u, 1u, 63u}) {
        EXPECT_EQ(Texel(taken, taken.entries[0], row, 2), 1ull << 48 | row << 16 | 2);
        EXPECT_EQ(Texel(taken, taken.entries[1], row, 0), 2ull << 48 | row << 16);
        EXPECT_EQ(Texel(taken, taken.entries[1], row, 4), 2ull << 48 | row << 16 | 4);
    }

    // The take emptied the buffer: the next table starts at offset 0 again.
    EXPECT_TRUE(B::Take().entries.empty());
    B::Append(0, 2, three.data(), 3);
    taken = B::Take();
    ASSERT_EQ(taken.entries.size(), 1u);
    EXPECT_EQ(taken.entries[0].offset, 0u);
    EXPECT_EQ(taken.bytes.size(), 1024u);
    EXPECT_EQ(B::Refused().full + B::Refused().unreadable, 0u);
}

// Nothing takes the buffer while the renderer has no particle pass or is paused: it stops at
// what the pass could upload, counts the rest and says so once.
TEST_F(ParticleBufferTest, AppendsStopAtTheUploadBound) {
    constexpr std::uint32_t Columns = 2048; // 1 MiB a table
    const auto table = Table(Columns);
    for (int i = 0; i < 20; ++i) {
        B::Append(0, Columns, table.data(), Columns);
    }
    EXPECT_EQ(B::Refused().full, 4u);
    const std::string line = "reached 16 MiB before the renderer took them";
    EXPECT_EQ(Logged().find(line), Logged().rfind(line)) << "logged once";
    EXPECT_TRUE(LoggedContains(line));
    const B::Contents taken = B::Take();
    EXPECT_EQ(taken.entries.size(), 16u);
    EXPECT_EQ(taken.bytes.size(), B::MaxBytes);
    // Taken, the buffer fills again.
    B::Append(0, Columns, table.data(), Columns);
    EXPECT_EQ(B::Take().entries.size(), 1u);
}

// Sizes the game gives are bounded in 64 bits before anything grows or is read: a column count
// of 2^32 - 1 would want 2 TiB, a row stride of 2^32 - 1 reads far past any table.
TEST_F(ParticleBufferTest, HugeCountsAndStridesAreRefused) {
    const auto table = Table(4);
    B::Append(0, 0xFFFFFFFF, table.data(), 4);
    EXPECT_EQ(B::Refused().full, 1u);
    B::Append(0, 4, table.data(), 0xFFFFFFFF);
    EXPECT_EQ(B::Refused().unreadable, 1u);
    // A column count of 0 appends nothing and refuses nothing.
    B::Append(0, 0, table.data(), 4);
    EXPECT_TRUE(B::Take().bytes.empty());
    EXPECT_EQ(B::Refused().unreadable + B::Refused().full, 2u);
}

// A table pointer into memory the guest cannot read is left out, not read.
TEST_F(ParticleBufferTest, AnUnreadableTableIsLeftOut) {
    void* page = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    munmap(static_cast<std::uint8_t*>(page) + 4096, 4096);
    // 64 rows of 1 texel, 8 apart: 4040 bytes from the page's start fit, from its middle not.
    B::Append(0, 1, page, 8);
    B::Append(0, 1, static_cast<std::uint8_t*>(page) + 2048, 8);
    B::Append(0, 1, nullptr, 8);
    EXPECT_EQ(B::Refused().unreadable, 2u);
    EXPECT_EQ(B::Take().entries.size(), 1u);
    EXPECT_TRUE(LoggedContains("a particle curve table at"));
    munmap(page, 4096);
}

// The census appends on the game's thread while the render thread takes: every taken table is
// whole, and none is lost or seen twice.
TEST_F(ParticleBufferTest, StressTakesSeeWholeTables) {
    constexpr int Tables = 3000;
    std::atomic<bool> done{false};
    std::thread game([&] {
        std::vector<std::uint64_t> table(64 * 7);
        for (int t = 1; t <= Tables; ++t) {
            std::fill(table.begin(), table.end(), static_cast<std::uint64_t>(t));
            B::Append(t, 1 + t % 7, table.data(), 7);
        }
        done = true;
    });
    std::vector<int> seen(Tables + 1, 0);
    std::size_t torn = 0;
    const auto check = [&](const B::Contents& taken) {
        for (const B::Entry& e : taken.entries) {
            const std::uint64_t bytes = std::uint64_t{e.column_count} * 512;
            if (e.start_column < 1 || e.start_column > Tables ||
                e.offset + bytes > taken.bytes.size()) {
                ++torn;
                continue;
            }
            ++seen[e.start_column];
            for (std::uint64_t at = 0; at < bytes; at += 8) {
                std::uint64_t value;
                std::memcpy(&value, taken.bytes.data() + e.offset + at, 8);
                torn += value != static_cast<std::uint64_t>(e.start_column) ? 1 : 0;
            }
        }
    };
    while (!done) {
        check(B::Take());
    }
    game.join();
    check(B::Take());
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), Tables);
}

} // namespace
