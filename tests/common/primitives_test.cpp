/*
 * Checks small shared helpers: a spin lock, reserving and committing virtual memory, error texts,
 * ASCII case folding, unaligned loads, splitting strings and breaking lines. The tests share no
 * state, and the string helpers are driven by tables of input and expected output. Where the
 * expected outcome is that the process dies, the statement runs in a death-test child and the
 * parent checks the signal.
 */
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/spin_lock.h"
#include "common/string_util.h"
#include "common/unaligned.h"
#include "common/virtual_memory.h"
#include "support/crash_test_support.h"

namespace {

TEST(SpinLock, TryLockOnAHeldLockFailsAndLeavesItHeld) {
    Common::SpinLock lock;
    ASSERT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    // A failed attempt that cleared the lock would let this second one succeed.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(SpinLock, ExcludesOtherThreads) {
    Common::SpinLock lock;
    std::uint64_t counter = 0; // deliberately not atomic: only the lock protects it
    constexpr int Threads = 4;
    constexpr int Rounds = 100'000;
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                std::scoped_lock guard(lock);
                ++counter;
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // Two increments that overlap would lose one, leaving the total below 4 * 100,000 = 400,000.
    EXPECT_EQ(counter, std::uint64_t{Threads} * Rounds);
}

// 2 MiB, a whole number of 4096-byte pages, so base + Chunk is page-aligned whenever base is.
constexpr std::size_t Chunk = 2u << 20;

TEST(VirtualMemory, CommittedRangeReadsZeroAndIsWritable) {
    void* const base = Common::VirtualReserve(4 * Chunk);
    ASSERT_NE(base, nullptr);
    // Only the second of four chunks is committed, so the commit starts inside the reservation and
    // not at its base.
    auto* const second = static_cast<std::uint8_t*>(base) + Chunk;
    Common::VirtualCommit(second, Chunk);
    // One read in each 4096-byte page, 512 in all, is enough to touch the whole chunk.
    for (std::size_t i = 0; i < Chunk; i += 4096) {
        ASSERT_EQ(second[i], 0) << i;
    }
    std::memset(second, 0xAB, Chunk);
    EXPECT_EQ(second[Chunk - 1], 0xAB);
    Common::VirtualRelease(base, 4 * Chunk);
}

TEST(VirtualMemory, ReleaseOfNullDoesNothing) {
    Common::VirtualRelease(nullptr, Chunk);
}

TEST(VirtualMemoryDeathTest, UncommittedRangeIsInaccessible) {
    // In this style the child starts the test program afresh and runs this test from its top, so
    // it makes a reservation of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Volatile keeps the compiler from dropping a store whose value is never read.
    auto* const base = static_cast<volatile std::uint8_t*>(Common::VirtualReserve(Chunk));
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            base[0] = 1;
        },
        testing::KilledBySignal(SIGSEGV), "");
    // The store ran only in the child, so the parent's reservation is still there to release.
    Common::VirtualRelease(const_cast<std::uint8_t*>(base), Chunk);
}

TEST(VirtualMemoryDeathTest, RefusedReservationIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child has to die inside VirtualReserve. If the call returned, even with null, the
    // statement would finish and the expectation would fail.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            // More address space than any x86-64 host has.
            Common::VirtualReserve(std::size_t{1} << 62);
        },
        testing::KilledBySignal(SIGTRAP), "");
}

TEST(ErrorText, GivesTheCLibraryText) {
    EXPECT_EQ(Common::ErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(Common::ErrorText(99999), "Unknown error 99999");
    // LastErrorText has to be the next call, since other library calls may change errno.
    errno = EACCES;
    EXPECT_EQ(Common::LastErrorText(), "Permission denied");
}

TEST(ToLower, LowersAsciiLettersOnly) {
    // The last two bytes are one UTF-8 letter, a capital A with diaeresis. Both must pass through
    // unchanged, although the letter has a lower case form.
    const std::string mixed = "MiXeD 09_Z\xC3\x84";
    // This overload returns a new string, while the one below changes its argument.
    EXPECT_EQ(Common::ToLower(std::string_view(mixed)), "mixed 09_z\xC3\x84");
    std::string in_place = mixed;
    Common::ToLower(in_place);
    EXPECT_EQ(in_place, "mixed 09_z\xC3\x84");
    EXPECT_EQ(Common::ToLower(std::string_view()), "");
}

TEST(EqualsIgnoreCase, FoldsAsciiLettersOnly) {
    // '@' is 0x40 and '`' is 0x60, so a comparison that merely ignored bit 0x20 would call them
    // equal. The same goes for 0x5B and 0x7B, 0x5E and 0x7E, and 0xC4 and 0xE4.
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"Content-Length", "content-length", true},
        {"HOST", "host", true},
        {"host", "hosts", false},
        {"hosts", "host", false},
        // Bytes one case bit apart that are not letters stay distinct.
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        {"\xC4", "\xE4", false},
        {"\xC4", "\xC4", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::EqualsIgnoreCase(c.a, c.b), c.equal)
            << '"' << c.a << "\" \"" << c.b << '"';
        // The swapped order must give the same answer, which matters where the lengths differ.
        EXPECT_EQ(Common::EqualsIgnoreCase(c.b, c.a), c.equal)
            << '"' << c.b << "\" \"" << c.a << '"';
    }
    EXPECT_TRUE(Common::StartsWithIgnoreCase("HTTPS://x", "https"));
    EXPECT_TRUE(Common::StartsWithIgnoreCase("any", ""));
    // A text shorter than the prefix never matches, even when all of it agrees.
    EXPECT_FALSE(Common::StartsWithIgnoreCase("http", "https"));
    EXPECT_FALSE(Common::StartsWithIgnoreCase("@ttp", "`ttp"));
}

TEST(Load, ReadsAtAnyByteInHostOrder) {
    // The expected values are those of a little-endian host: 01 02 03 04 from offset 1 reads as
    // 0x04030201, and 00 00 80 3F from offset 5 is 0x3F800000, the float 1.0.
    const std::uint8_t bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(Common::Load<std::uint32_t>(bytes + 1), 0x04030201u);
    EXPECT_EQ(Common::Load<std::uint16_t>(bytes + 3), 0x0403u);
    EXPECT_EQ(Common::Load<float>(bytes + 5), 1.0f);
}

TEST(SplitString, PiecesBetweenDelimiters) {
    using Pieces = std::vector<std::string>;
    // Each delimiter ends a piece, and what follows the last one counts only if it is not empty.
    // So "a,b," gives two pieces, "," gives one empty piece and "" gives none.
    const struct {
        std::string text;
        Pieces pieces;
    } cases[] = {
        {"", {}},          {"abc", {"abc"}}, {"a,b,", {"a", "b"}}, {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}}, {",", {""}},      {",,", {"", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::SplitString(c.text, ','), c.pieces) << '"' << c.text << '"';
    }
}

TEST(BreakLines, BreaksOnlyAfterItsCharactersToFitTheWidth) {
    using Lines = std::vector<std::string>;
    // One unit a byte, so the width counts bytes; UTF-8 sequences are never split.
    const auto bytes = [](std::string_view text) { return static_cast<float>(text.size()); };
    // A break character stays at the end of its line. With width 4, "a_b_" fits exactly and "c_"
    // starts the next line. The ten letters before '_' are cut into "abcd" and "efgh", and the
    // remaining "ij_" still takes the "k". In the separator case the first line is exactly 21
    // bytes, because the space after its last '|' is not counted.
    const struct {
        const char* name;
        std::string text;
        const char* breaks;
        float width;
        Lines lines;
    } cases[] = {
        {"fits whole", "FPS 60 | CPU FPS 60", "|", 40, {"FPS 60 | CPU FPS 60"}},
        {"at the separators, spaces left out",
         "FPS 60 | CPU FPS 60 | GPU FPS 90",
         "|",
         21,
         {"FPS 60 | CPU FPS 60 |", "GPU FPS 90"}},
        {"as many pieces a line as fit", "a_b_c_d_e", "_", 4, {"a_b_", "c_d_", "e"}},
        {"not inside a piece",
         "CUSA00001_20260307_090503.png",
         "_/",
         12,
         {"CUSA00001_", "20260307_", "090503.png"}},
        {"a piece too wide on its own is cut", "abcdefghij_k", "_", 4, {"abcd", "efgh", "ij_k"}},
        {"the text's own line breaks stay", "Saved:\nname_one", "_", 20, {"Saved:", "name_one"}},
        {"a blank line stays", "a\n\nb", "_", 20, {"a", "", "b"}},
        {"nothing", "", "_", 5, {""}},
        {"whole characters",
         "\xc3\xa9\xc3\xa9\xc3\xa9",
         "_",
         3,
         {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"}},
        {"no room still gives a character a line", "ab", "_", 0, {"a", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::BreakLines(c.text, c.breaks, c.width, bytes), c.lines) << c.name;
    }
}

} // namespace
