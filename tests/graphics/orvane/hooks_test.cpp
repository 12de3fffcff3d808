/*
 * Patches hooks, wraps, redirects and returns into a small recording function inside a synthetic
 * game and calls it to see what the patches do. The callbacks are plain function pointers without
 * a context, so they leave what they saw in g_seen, while the game function counts its calls and
 * arguments in the fixture's record. Comparing the two shows whether a callback ran before or
 * after the function and whether the function still got its own arguments. Each test gets a fresh
 * game, so no patch carries over.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "common/memory_patcher.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/synthetic_game.h"

namespace {

using namespace Orvane::Hooks;
using OrvaneTest::CallRecord;
using OrvaneTest::CallSetup;
using OrvaneTest::Pair;
using OrvaneTest::SyntheticGame;

constexpr Place TestPlace = Prologue(0x142EC00);

// What the callbacks saw last; values grows by one entry per callback, so it also holds their
// order.
struct Seen {
    std::vector<std::uint32_t> values;
    Arguments registers{};
    std::uint64_t frame_pointer = 0;
    WrapArguments wrap{};
    std::uint64_t result = 0;
    std::uint64_t calls_before = 0; // calls the game function had seen when the callback ran
};
Seen g_seen;
// Points at the running test's record, which SetUp replaces before any callback can read it.
const CallRecord* g_record = nullptr;

void HookA(std::uint32_t value, const Arguments* registers, std::uint64_t frame_pointer) {
    g_seen.values.push_back(value);
    g_seen.registers = *registers;
    g_seen.frame_pointer = frame_pointer;
    g_seen.calls_before = g_record->calls;
}
void HookB(std::uint32_t value, const Arguments*, std::uint64_t) {
    g_seen.values.push_back(value);
}
void WrapA(std::uint32_t value, const WrapArguments* arguments, std::uint64_t result) {
    g_seen.values.push_back(value);
    g_seen.wrap = *arguments;
    g_seen.result = result;
    g_seen.calls_before = g_record->calls;
}

// Every argument and register gets its own value, so a stub that swaps or loses one is caught by
// the comparison.
CallSetup GameCall() {
    CallSetup s{};
    s.target = TestPlace.address;
    for (int i = 0; i < 6; ++i) {
        s.arguments[i] = 0x1000 + i;
    }
    s.stack[0] = 0x70;
    s.stack[1] = 0x80;
    s.rax = 0xA0A0;
    s.r10 = 0x1010;
    s.r11 = 0x1111;
    s.rbp = 0xB0B0B0B0;
    s.xmm0 = 0x3FF0000000000000;
    return s;
}

class HooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = {};
        g_record = &record;
        // The function returns its first argument plus the first stack word in rax and the second
        // of each in rdx: 0x1000 + 0x70 = 0x1070 and 0x1001 + 0x80 = 0x1081.
        game.RecordingFunction(TestPlace, &record);
    }
    Xbyak::CodeGenerator& Gen() {
        return game.Generator();
    }
    SyntheticGame game;
    CallRecord record{};
};

TEST_F(HooksTest, HookHandsTheRegisterBlockAndKeepsTheGameRunning) {
    ASSERT_EQ(Hook(game.Base(), TestPlace, Gen(), StubCapacity, HookA, 42), Installed);
    const std::uint8_t* at = game.Bytes(TestPlace.address);
    // The jump takes five of the place's six bytes; the sixth is filled with int3.
    EXPECT_EQ(at[0], 0xE9);
    EXPECT_EQ(at[5], 0xCC);

    // Both stack alignments are tried, since a stub has to realign for its callback and then put
    // the game's rsp back.
    for (const bool misalign : {false, true}) {
        g_seen = {};
        CallSetup s = GameCall();
        s.misalign = misalign;
        const Pair result = game.Call(s);
        EXPECT_EQ(result.rax, 0x1000u + 0x70u);
        EXPECT_EQ(result.rdx, 0x1001u + 0x80u);
        ASSERT_EQ(g_seen.values, std::vector<std::uint32_t>{42});
        // The record is not cleared between rounds, so a hook that runs before the function sees 0
        // calls and then 1.
        EXPECT_EQ(g_seen.calls_before, misalign ? 1u : 0u);
        const Arguments& r = g_seen.registers;
        EXPECT_EQ(r.rdi, 0x1000u);
        EXPECT_EQ(r.rsi, 0x1001u);
        EXPECT_EQ(r.rdx, 0x1002u);
        EXPECT_EQ(r.rcx, 0x1003u);
        EXPECT_EQ(r.r8, 0x1004u);
        EXPECT_EQ(r.r9, 0x1005u);
        EXPECT_EQ(r.rax, 0xA0A0u);
        EXPECT_EQ(r.r10, 0x1010u);
        EXPECT_EQ(r.r11, 0x1111u);
        EXPECT_EQ(r.xmm0, 0x3FF0000000000000u);
        // Still the caller's rbp, because the hook runs before the displaced prologue sets up a
        // new frame.
        EXPECT_EQ(g_seen.frame_pointer, 0xB0B0B0B0u);
        EXPECT_EQ(record.registers[5], 0x1005u);
        EXPECT_EQ(record.stack[1], 0x80u);
    }
    EXPECT_EQ(record.calls, 2u);
}

TEST_F(HooksTest, BlockIsFollowedByTheGameStack) {
    static std::uint64_t stack_words[3];
    struct Reader {
        static void Read(std::uint32_t, const Arguments* registers, std::uint64_t) {
            // One past the block is the game's stack as it was at the place, which lets a callback
            // read stack arguments through the same pointer.
            std::memcpy(stack_words, registers + 1, sizeof(stack_words));
        }
    };
    ASSERT_EQ(Hook(game.Base(), TestPlace, Gen(), StubCapacity, Reader::Read, 0), Installed);
    game.Call(GameCall());
    // Word 0 is the caller's return address; the two stack arguments follow it.
    EXPECT_NE(stack_words[0], 0u);
    EXPECT_EQ(stack_words[1], 0x70u);
    EXPECT_EQ(stack_words[2], 0x80u);
}

// The System V convention wants rsp at a multiple of 16 before a call; the pushed return address
// makes that 8 at the callback's entry.
TEST_F(HooksTest, CallbackRunsOnAnAlignedStack) {
    static std::uint64_t entry_rsp_low_bits = 99;
    // A callback in plain code that notes rsp mod 16 at its entry (8 when its caller aligned).
    alignas(16) static std::uint8_t code[64];
    Xbyak::CodeGenerator c(sizeof(code), code);
    // Uses just rax and r11, which a callee may change, and an absolute address, so the code still
    // works after being copied elsewhere.
    c.mov(c.rax, c.rsp);
    c.and_(c.eax, 15);
    c.mov(c.r11, reinterpret_cast<std::uint64_t>(&entry_rsp_low_bits));
    c.mov(c.ptr[c.r11], c.rax);
    c.ret();
    // The static buffer is not executable; borrow the image's scratch-free room instead.
    std::uint8_t* exec = game.Bytes(0x500000);
    std::memcpy(exec, code, c.getSize());
    ASSERT_EQ(Hook(game.Base(), TestPlace, Gen(), StubCapacity,
                   reinterpret_cast<HookCallback>(exec), 0),
              Installed);
    for (const bool misalign : {false, true}) {
        // No value mod 16 can be 99, so a callback that did not run fails the check too.
        entry_rsp_low_bits = 99;
        CallSetup s = GameCall();
        s.misalign = misalign;
        game.Call(s);
        EXPECT_EQ(entry_rsp_low_bits, 8u) << "misaligned at the place: " << misalign;
    }
}

// Each new patch is entered first and goes on to the one before it: HookB notes 2, HookA notes 1,
// the function runs, and WrapA notes 3 on the way back.
TEST_F(HooksTest, ChainedHooksRunNewestFirstAndKeepTheFiller) {
    ASSERT_EQ(Hook(game.Base(), TestPlace, Gen(), StubCapacity, HookA, 1), Installed);
    ASSERT_EQ(Hook(game.Base(), TestPlace, Gen(), StubCapacity, HookB, 2), Chained);
    ASSERT_EQ(Wrap(game.Base(), TestPlace, Gen(), StubCapacity, WrapA, 3), Chained);
    EXPECT_EQ(game.Bytes(TestPlace.address)[5], 0xCC);
    const Pair result = game.Call(GameCall());
    // The wrap's callback runs after the whole chain returned.
    EXPECT_EQ(g_seen.values, (std::vector<std::uint32_t>{2, 1, 3}));
    EXPECT_EQ(result.rax, 0x1070u);
    EXPECT_EQ(result.rdx, 0x1081u);
    EXPECT_EQ(record.calls, 1u);
    // No chaining for a redirect.
    EXPECT_EQ(Redirect(game.Base(), TestPlace, Gen(), StubCapacity, 0x1234), NotExpected);
}

// The wrap has to call the function itself, so stack arguments must still be found where the
// function looks for them.
TEST_F(HooksTest, WrapKeepsTheResultAndTheStackArguments) {
    ASSERT_EQ(Wrap(game.Base(), TestPlace, Gen(), StubCapacity, WrapA, 7), Installed);
    for (const bool misalign : {false, true}) {
        g_seen = {};
        CallSetup s = GameCall();
        s.misalign = misalign;
        const Pair result = game.Call(s);
        EXPECT_EQ(result.rax, 0x1070u);
        EXPECT_EQ(result.rdx, 0x1081u);
        EXPECT_EQ(g_seen.values, std::vector<std::uint32_t>{7});
        EXPECT_EQ(g_seen.result, 0x1070u);
        EXPECT_EQ(g_seen.calls_before, misalign ? 2u : 1u); // the function ran first
        EXPECT_EQ(g_seen.wrap.rdi, 0x1000u);
        EXPECT_EQ(g_seen.wrap.rsi, 0x1001u);
        EXPECT_EQ(g_seen.wrap.r9, 0x1005u);
        EXPECT_EQ(record.stack[0], 0x70u);
        EXPECT_EQ(record.stack[1], 0x80u);
    }
}

// A Pair of two integers comes back in rax and rdx, as the game function's own result does: 0x1000
// * 2 = 0x2000 and 0x1001 * 3 = 0x3003.
Pair Replacement(std::uint64_t a, std::uint64_t b) {
    return {a * 2, b * 3};
}

TEST_F(HooksTest, RedirectReplacesTheFunction) {
    std::uint64_t trampoline = 0;
    ASSERT_EQ(Redirect(game.Base(), TestPlace, Gen(), StubCapacity,
                       reinterpret_cast<std::uint64_t>(&Replacement), &trampoline),
              Installed);
    EXPECT_NE(trampoline, 0u);
    const Pair result = game.Call(GameCall());
    EXPECT_EQ(result.rax, 0x2000u);
    EXPECT_EQ(result.rdx, 0x3003u);
    EXPECT_EQ(record.calls, 0u);
    // The trampoline runs the displaced prologue and the rest of the game's function.
    CallSetup s = GameCall();
    // Call takes a linked address, so the trampoline's running address is converted back first.
    s.target = trampoline - game.Base() + LinkBase;
    const Pair original = game.Call(s);
    EXPECT_EQ(original.rax, 0x1070u);
    EXPECT_EQ(record.calls, 1u);
}

TEST_F(HooksTest, RoomIsDecidedBeforeAnythingIsWritten) {
    auto& gen = Gen();
    // Fills the generator until StubRoom - 1 bytes are left, one too few for a stub.
    while (StubCapacity - gen.getSize() > StubRoom - 1) {
        gen.nop();
    }
    const std::vector<std::uint8_t> before(game.Bytes(TestPlace.address),
                                           game.Bytes(TestPlace.address) + 6);
    const std::size_t used = gen.getSize();
    EXPECT_EQ(Hook(game.Base(), TestPlace, gen, StubCapacity, HookA, 0), NoRoom);
    EXPECT_EQ(Wrap(game.Base(), TestPlace, gen, StubCapacity, WrapA, 0), NoRoom);
    EXPECT_EQ(Redirect(game.Base(), TestPlace, gen, StubCapacity, 1), NoRoom);
    // A refusal must leave the generator and the place as they were, or a half-made patch would
    // remain in the game.
    EXPECT_EQ(gen.getSize(), used);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), game.Bytes(TestPlace.address)));
    // One byte more of room is enough.
    EXPECT_EQ(Hook(game.Base(), TestPlace, gen, StubCapacity + 1, HookA, 0), Installed);
    game.Call(GameCall());
    EXPECT_EQ(g_seen.values.size(), 1u);
}

TEST_F(HooksTest, PlacesThatAreNotTheExpectedCode) {
    // Rejected by its address alone, even though its bytes are those of a normal prologue.
    const Place below{0x3FFFF0, 6, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}};
    // Starts five bytes before the image's end and needs six, so a check of the start address
    // alone would let it through.
    const Place past = Prologue(LinkBase + OrvaneTest::GameImageSize - 5);
    Place differs = TestPlace;
    differs.expected[5] = 0x56;
    // The bytes match, but three cannot hold a five-byte jump: IsExpected accepts the place while
    // the patches that need a jump refuse it.
    const Place short_place{TestPlace.address, 3, {0x55, 0x48, 0x89}};
    for (const Place& place : {below, past, differs}) {
        EXPECT_FALSE(IsExpected(game.Base(), place));
        EXPECT_EQ(Hook(game.Base(), place, Gen(), StubCapacity, HookA, 0), NotExpected);
        EXPECT_EQ(Wrap(game.Base(), place, Gen(), StubCapacity, WrapA, 0), NotExpected);
        EXPECT_EQ(Redirect(game.Base(), place, Gen(), StubCapacity, 1), NotExpected);
        EXPECT_EQ(MakeReturn(game.Base(), place), NotExpected);
        EXPECT_EQ(SetReturn(game.Base(), place, true), NotExpected);
    }
    EXPECT_TRUE(IsExpected(game.Base(), short_place));
    EXPECT_EQ(Hook(game.Base(), short_place, Gen(), StubCapacity, HookA, 0), NotExpected);
    EXPECT_EQ(Wrap(game.Base(), short_place, Gen(), StubCapacity, WrapA, 0), NotExpected);
    EXPECT_EQ(Redirect(game.Base(), short_place, Gen(), StubCapacity, 1), NotExpected);
    EXPECT_EQ(Gen().getSize(), 0u);
    EXPECT_EQ(game.Bytes(TestPlace.address)[0], 0x55);
    // A three-byte place can still be switched off.
    EXPECT_EQ(SetReturn(game.Base(), short_place, true), Installed);
    EXPECT_EQ(SetReturn(game.Base(), short_place, false), Installed);
    EXPECT_EQ(MakeReturn(game.Base(), short_place), Installed);
    EXPECT_EQ(game.Bytes(TestPlace.address)[0], 0xC3);
}

// Switching on writes a return over the first byte, and switching off puts the expected 0x55 back;
// the rest of the place is not needed for either.
TEST_F(HooksTest, SetReturnSwitchesBothWays) {
    ASSERT_EQ(SetReturn(game.Base(), TestPlace, true), Installed);
    EXPECT_EQ(game.Bytes(TestPlace.address)[0], 0xC3);
    const Pair off = game.Call(GameCall());
    EXPECT_EQ(record.calls, 0u);
    EXPECT_EQ(off.rax, 0xA0A0u); // returned at once: rax as the caller left it
    ASSERT_EQ(SetReturn(game.Base(), TestPlace, false), Installed);
    EXPECT_EQ(game.Bytes(TestPlace.address)[0], 0x55);
    game.Call(GameCall());
    EXPECT_EQ(record.calls, 1u);
    // A first byte that is neither the return nor the expected one.
    game.Bytes(TestPlace.address)[0] = 0x90;
    // Refused without a write, so code patched by something else is not overwritten.
    EXPECT_EQ(SetReturn(game.Base(), TestPlace, true), NotExpected);
    EXPECT_EQ(game.Bytes(TestPlace.address)[0], 0x90);
}

// The base is chosen so that the place falls exactly on the local bytes, which match the prologue;
// the recorded image size of 0 is what makes the answer false.
TEST(HooksNoGame, NothingIsRecordedNothingIsExpected) {
    const std::uint64_t recorded = MemoryPatcher::g_image_size;
    MemoryPatcher::g_image_size = 0;
    std::uint8_t bytes[6] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
    EXPECT_FALSE(IsExpected(reinterpret_cast<std::uint64_t>(bytes) - 0x142EC00 + LinkBase,
                            TestPlace));
    // The size is global to the process, so it is put back for the tests that follow.
    MemoryPatcher::g_image_size = recorded;
}

} // namespace
