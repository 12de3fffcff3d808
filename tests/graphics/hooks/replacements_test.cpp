/*
 * Checks the host's replacements for the game's GPU writers and frame-graph helpers in two ways:
 * called directly as C++ functions, and called at the game's own addresses after Install has
 * patched a SyntheticGame. For the second way a test first writes the bytes Install looks for,
 * then installs, then calls through the game's thunk and reads memory or a CallRecord. A
 * CallRecord that still counts zero calls proves that the game's body was not reached. The
 * GpuWrites tests that need guest memory share one page, so they refill it before they look at it.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "core/memory.h"
#include "graphics/hooks/synthetic_game.h"
#include "graphics/orvane/frame_graph_draws.h"
#include "graphics/orvane/gpu_writes.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane;
using OrvaneTest::CallSetup;
using OrvaneTest::SyntheticGame;

// The search resumes one character after a hit, so overlapping hits count too: "aa" occurs twice
// in "aaa". The log messages counted here cannot overlap themselves.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// A page of backed guest memory from the process's memory manager.
std::uint8_t* GuestPage() {
    // The page is mapped on the first call and the same pointer is handed out afterwards. Nothing
    // here unmaps it, so a test finds whatever the previous one left in it.
    static std::uint8_t* page = [] {
        Core::VAddr out = 0;
        const auto result = Core::MemoryManager::Instance().MapMemory(
            &out, {.size = 0x4000,
                   .prot = Core::MemoryProt::CpuReadWrite,
                   .type = Core::VirtualAreaType::Flexible,
                   .name = "gpu writes test"});
        // An ASSERT cannot stand here, since it returns without a value and the lambda must return
        // a pointer. The callers that need the page check it themselves.
        EXPECT_EQ(result, 0);
        return reinterpret_cast<std::uint8_t*>(out);
    }();
    return page;
}

// The copy avoids reading through a misaligned or wrongly typed pointer.
std::uint64_t U64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

TEST(GpuWrites, KindsAndAddressForming) {
    std::uint8_t* page = GuestPage();
    ASSERT_NE(page, nullptr);
    const auto at = reinterpret_cast<std::uint64_t>(page);
    // The writers drop the address bits from 40 up, as the third case shows. A page above that
    // line would be written somewhere else altogether.
    ASSERT_LT(at, std::uint64_t{1} << 40) << "guest memory lies below 2^40";
    struct Case {
        const char* name;
        std::uint32_t kind;
        std::uint64_t address;   // offset into the page, with high bits the writers cut
        std::size_t written_at;  // offset the bytes land at
        std::size_t size;        // bytes written (0: none)
    };
    const std::uint64_t high = std::uint64_t{0xAB} << 40;
    const Case cases[] = {
        {"kind 1 at a 4-aligned address", 1, 0x107, 0x104, 4},
        {"kind 2 at the 8-aligned address", 2, 0x20E, 0x208, 8},
        {"kind 2 with high bits cut", 2, high | 0x300, 0x300, 8},
        {"kind 0 writes nothing", 0, 0x400, 0x400, 0},
        {"kind 5 writes nothing", 5, 0x500, 0x500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // None of the bytes of 0x1122334455667788 is 0xEE, so after this fill the number of
        // remaining 0xEE bytes tells exactly how many were written.
        std::memset(page, 0xEE, 0x1000);
        GpuWrites::WriteValue(at + c.address, c.kind, 0x1122334455667788);
        // Kind 1 stores the low half, 0x55667788, in little-endian order: 88 77 66 55. The fifth
        // byte must keep its fill, which shows that the high half was not stored. The address
        // 0x107 is cut to 0x104.
        if (c.size == 4) {
            EXPECT_EQ(page[c.written_at], 0x88);
            EXPECT_EQ(page[c.written_at + 3], 0x55);
            EXPECT_EQ(page[c.written_at + 4], 0xEE);
        } else if (c.size == 8) {
            EXPECT_EQ(U64(page + c.written_at), 0x1122334455667788u);
        }
        // Counting over the whole range also catches a write that landed at the uncut address, not
        // just a wrong value at the right one.
        const auto untouched = std::count(page, page + 0x1000, 0xEE);
        EXPECT_EQ(static_cast<std::size_t>(untouched), 0x1000 - c.size);
    }
    // Clocks: the host's in nanoseconds, and the console GPU's.
    GpuWrites::WriteValue(at + 0x600, 3, 0);
    // 1.6 billion seconds in nanoseconds: a clock that counts from 1970 is past this, while one
    // that counts from the start of the machine is not.
    EXPECT_GT(U64(page + 0x600), std::uint64_t{1'600'000'000} * 1'000'000'000);
    std::memset(page + 0x608, 0xEE, 8);
    // The address 0x60C is cut to the 8-byte boundary 0x608, which is why the fill and the check
    // use 0x608.
    GpuWrites::WriteValue(at + 0x60C, 4, 0);
    EXPECT_NE(U64(page + 0x608), 0xEEEEEEEEEEEEEEEEu);
    // 3,000,000,001 ticks of a 1 GHz counter are 2,400,000,000.8 ticks at 800 MHz, and the
    // fraction is cut off. The next check splits the counter into whole seconds and a remainder,
    // because the full product would not fit in 64 bits.
    EXPECT_EQ(GpuWrites::GpuTicks(3'000'000'001, 1'000'000'000, 800'000'000), 2'400'000'000u);
    // A counter far past what a plain multiplication could hold.
    EXPECT_EQ(GpuWrites::GpuTicks(~std::uint64_t{0}, 3'000'000'000, 911'000'000),
              ~std::uint64_t{0} / 3'000'000'000 * 911'000'000 +
                  (~std::uint64_t{0} % 3'000'000'000) * 911'000'000 / 3'000'000'000);
}

class GpuWritesLogged : public Test::LoggedTest {};

// The two writes go to different addresses, so the single warning shows that the message itself is
// limited, not that a repeated address is remembered.
TEST_F(GpuWritesLogged, UnbackedWritesAreRefusedWithOneWarning) {
    std::uint64_t value = 7;
    GpuWrites::Write(0x10, &value, 8);
    GpuWrites::Write(0x20, &value, 8);
    EXPECT_EQ(Count(Logged(), "is not backed guest memory"), 1u);
}

// The game's emitters, called natively once redirected.
TEST(GpuWrites, InstalledWritersWriteAtOnce) {
    SyntheticGame game;
    OrvaneTest::CallRecord record{};
    const std::uint64_t writers[] = {0x4164D0, 0x416F50, 0x412000, 0x429910};
    // The recorders go in before Install, because Install compares the bytes at the places and
    // refuses to patch if one differs.
    for (const std::uint64_t w : writers) {
        game.RecordingFunction(Hooks::Prologue(w), &record);
    }
    ASSERT_TRUE(GpuWrites::Install(game.Base(), game.Generator(), Hooks::StubCapacity));
    std::uint8_t* page = GuestPage();
    const auto at = reinterpret_cast<std::uint64_t>(page);
    std::memset(page, 0, 0x1000);

    CallSetup s{};
    s.target = 0x4164D0; // value writer A: 4th address, 5th kind, 6th value
    s.arguments[3] = at + 0x10;
    s.arguments[4] = 2;
    s.arguments[5] = 0xCAFE;
    game.Call(s);
    EXPECT_EQ(U64(page + 0x10), 0xCAFEu);
    // The address, kind and value positions are the same as for the first writer, so the kind and
    // value set above stay in use. Call works on a copy, so s keeps the game's address as well.
    s.target = 0x429910;
    s.arguments[3] = at + 0x18;
    game.Call(s);
    EXPECT_EQ(U64(page + 0x18), 0xCAFEu);
    s = {};
    s.target = 0x416F50; // 3rd address, 4th value
    // Bit 45 is cut and 0x22 is rounded down to 0x20. The write is four bytes long, so the check
    // masks off the upper half of the word.
    s.arguments[2] = (std::uint64_t{1} << 45) | (at + 0x22);
    s.arguments[3] = 0x12345678;
    game.Call(s);
    EXPECT_EQ(U64(page + 0x20) & 0xFFFFFFFF, 0x12345678u);
    const std::uint32_t words[3] = {1, 2, 3};
    s = {};
    s.target = 0x412000; // 2nd address, 3rd source, 4th count
    // The address is rounded down from 0x41 to 0x40, and the count is in 32-bit words: 3 of them
    // make the 12 bytes compared.
    s.arguments[1] = at + 0x41;
    s.arguments[2] = reinterpret_cast<std::uint64_t>(words);
    s.arguments[3] = 3;
    game.Call(s);
    EXPECT_EQ(std::memcmp(page + 0x40, words, 12), 0);
    // The source still begins with the word 1, so a count of 0 that copied anything would leave a
    // 1 in the zeroed page.
    s.arguments[1] = at + 0x80;
    s.arguments[3] = 0;
    game.Call(s);
    EXPECT_EQ(page[0x80], 0);
    EXPECT_EQ(record.calls, 0u) << "the game's emitters never run";
}

// Three places are right and the fourth is not. Install has to check the four before it patches
// any, so the first bytes stay 0x55 and no stub code has been generated when it returns false.
TEST(GpuWrites, OneDifferentPlaceChangesNothing) {
    SyntheticGame game;
    OrvaneTest::CallRecord record{};
    for (const std::uint64_t w : {0x4164D0, 0x416F50, 0x412000}) {
        game.RecordingFunction(Hooks::Prologue(w), &record);
    }
    game.Bytes(0x429910)[0] = 0x90;
    EXPECT_FALSE(GpuWrites::Install(game.Base(), game.Generator(), Hooks::StubCapacity));
    for (const std::uint64_t w : {0x4164D0, 0x416F50, 0x412000}) {
        EXPECT_EQ(game.Bytes(w)[0], 0x55);
    }
    EXPECT_EQ(game.Generator().getSize(), 0u);
}

// Stands for a refill that succeeds: it moves the record to a new stretch beginning at 100, which
// is deliberately not a multiple of 16, so the alignment has to be applied again after the refill.
bool RefillTo100(FrameGraphDraws::ReserveRecord* record, std::uint32_t dwords, std::uint64_t) {
    record->position = 100;
    record->limit = 100 + 4 * std::uint64_t{dwords};
    return true;
}
bool RefillFails(FrameGraphDraws::ReserveRecord*, std::uint32_t, std::uint64_t) {
    return false;
}

TEST(FrameGraphDraws, Reserve) {
    using FrameGraphDraws::Reserve;
    FrameGraphDraws::ReserveRecord r{1000, 10, nullptr, 0};
    // The position 10 is rounded up to 2^3, giving 16, and the 5 bytes take two whole 32-bit
    // words, so the next position is 24.
    EXPECT_EQ(Reserve(&r, 5, 3), 16u);
    EXPECT_EQ(r.position, 24u);
    EXPECT_EQ(Reserve(&r, 4, 0), 24u);
    EXPECT_EQ(r.position, 28u);
    EXPECT_EQ(Reserve(&r, 8, 34), 28u) << "the exponent counts modulo 32";
    // Past the limit: one refill, then the new position is used.
    r = {40, 30, &RefillTo100, 0};
    EXPECT_EQ(Reserve(&r, 16, 4), 112u);
    EXPECT_EQ(r.position, 128u);
    r = {40, 30, &RefillFails, 0};
    // When the refill fails the answer is 0 and the position stays at 30, so the record is as it
    // was before the call.
    EXPECT_EQ(Reserve(&r, 16, 4), 0u);
    EXPECT_EQ(r.position, 30u);
    // A position so high that rounding up wraps: refilled, not wrapped.
    r = {~std::uint64_t{0}, ~std::uint64_t{0} - 2, &RefillFails, 0};
    EXPECT_EQ(Reserve(&r, 4, 4), 0u);
}

TEST(FrameGraphDraws, SortKeys) {
    // The fixed seed makes a failure repeatable. The sizes include an empty range, where both
    // pointers are equal, and the two sides of 256.
    std::mt19937 random{3};
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{255},
                                std::size_t{256}, std::size_t{100'000}}) {
        SCOPED_TRACE(n);
        std::vector<std::uint32_t> keys(n);
        for (auto& k : keys) {
            k = static_cast<std::uint32_t>(random());
        }
        std::vector<std::uint32_t> expected = keys;
        std::sort(expected.begin(), expected.end());
        FrameGraphDraws::SortKeys(keys.data(), keys.data() + keys.size());
        EXPECT_EQ(keys, expected);
    }
    // Keys that differ only in their top byte, and keys all alike.
    std::vector<std::uint32_t> top(5000);
    // There are at most 256 different values among 5000 keys, so this covers many duplicates as
    // well as keys whose lower three bytes say nothing about their order.
    for (std::size_t i = 0; i < top.size(); ++i) {
        top[i] = (static_cast<std::uint32_t>(random() % 256) << 24) | 0x00ABCDEF;
    }
    std::vector<std::uint32_t> expected = top;
    std::sort(expected.begin(), expected.end());
    FrameGraphDraws::SortKeys(top.data(), top.data() + top.size());
    EXPECT_EQ(top, expected);
    std::vector<std::uint32_t> same(3000, 42);
    FrameGraphDraws::SortKeys(same.data(), same.data() + same.size());
    EXPECT_EQ(same, std::vector<std::uint32_t>(3000, 42));
}

class FrameGraphDrawsInstall : public Test::LoggedTest {};

TEST_F(FrameGraphDrawsInstall, SwitchesTheDrawLoopAndBuildersOff) {
    SyntheticGame game;
    OrvaneTest::CallRecord record{};
    game.RecordingFunction(Hooks::Prologue(0x14214E0), &record);
    game.RecordingFunction(Hooks::Prologue(0x414C00), &record);
    game.RecordingFunction(Hooks::Prologue(0x17B9330), &record);
    // The switched-off places with their own bytes, one of them wrong.
    const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> places = {
        {0x16173F0, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}},
        {0x1616440, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x56}},
        {0x42F150, {0x53, 0x48, 0x85, 0xF6, 0x0F, 0x95, 0x87, 0xD1, 0xC1, 0x00, 0x00}},
        {0x42CFB0, {0x55, 0x48, 0x89, 0xE5}},
        {0x429130, {0xE9, 0xFB, 0xEE, 0x3C, 0x01}},
        {0x1421700, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}},
        {0x42DC50, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x56}}, // not what is expected there
    };
    for (const auto& [address, bytes] : places) {
        std::memcpy(game.Bytes(address), bytes.data(), bytes.size());
    }
    // Unlike the GPU writers, these places are judged one by one: a wrong one is logged and left
    // alone while the others are still switched off.
    FrameGraphDraws::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
    EXPECT_EQ(game.Bytes(0x14214E0)[0], 0xC3);
    // The last entry is the wrong one, so the loop stops before it and the check below covers it.
    for (std::size_t i = 0; i + 1 < places.size(); ++i) {
        EXPECT_EQ(game.Bytes(places[i].first)[0], 0xC3) << std::hex << places[i].first;
    }
    EXPECT_EQ(game.Bytes(0x42DC50)[0], 0x55);
    EXPECT_EQ(Count(Logged(), "Orvane: the function at 0x42dc50 is not the expected code"), 1u);
    // Of the 101 places the test wrote 6 correctly.
    EXPECT_EQ(Count(Logged(), "is not the expected code"), 101u - 6u);

    CallSetup s{};
    s.target = 0x14214E0;
    // The place now begins with a return instruction (0xC3), so the call comes back before the
    // recorder's counter is reached.
    game.Call(s);
    EXPECT_EQ(record.calls, 0u);
    // The reservation and sort run the host's versions with the game's arguments.
    FrameGraphDraws::ReserveRecord r{1000, 10, nullptr, 0};
    s.target = 0x414C00;
    s.arguments[0] = reinterpret_cast<std::uint64_t>(&r);
    s.arguments[1] = 5;
    s.arguments[2] = 3;
    // The same record and numbers as in the direct Reserve test, so a difference here points to
    // the way the stub passes its arguments.
    EXPECT_EQ(game.Call(s).rax, 16u);
    EXPECT_EQ(r.position, 24u);
    std::vector<std::uint32_t> keys = {5, 3, 9, 1};
    s.target = 0x17B9330;
    // The sort takes the first key and the end behind the last one, not a count.
    s.arguments[0] = reinterpret_cast<std::uint64_t>(keys.data());
    s.arguments[1] = reinterpret_cast<std::uint64_t>(keys.data() + keys.size());
    game.Call(s);
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{1, 3, 5, 9}));
    EXPECT_EQ(record.calls, 0u);
}

} // namespace
