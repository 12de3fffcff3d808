// Changes to the game's own code, each aimed at a place whose bytes are checked first: a jump
// into a generated stub that calls one of our functions, or a return written at the place.
// Nothing is written where the bytes differ, so another build of the game stays untouched.
#pragma once

#include <array>
#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::Hooks {

// Game addresses are as linked here; the running address adds (load base - this).
constexpr std::uint64_t LinkBase = 0x400000;
// The size of the stub block every installing unit appends into.
constexpr std::uint64_t StubCapacity = 0x4000;
// Room a jump-writing operation wants left in the block; the longest stub fits in it.
constexpr std::uint64_t StubRoom = 192;
// What Redirect without a trampoline adds to the block.
constexpr std::uint64_t RedirectLength = 14;
constexpr std::size_t MaxPlaceLength = 23;

struct Place {
    std::uint64_t address;
    std::uint8_t length;
    std::array<std::uint8_t, MaxPlaceLength> expected;
};

// A place whose expected bytes are the function prologue most hooked functions begin with.
constexpr Place Prologue(std::uint64_t address) {
    return Place{address, 6, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}};
}
// A place whose expected bytes are the other common prologue, which saves r14 first.
constexpr Place PrologueR14(std::uint64_t address) {
    return Place{address, 6, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x56}};
}

enum Result : int {
    Installed = 0,
    Chained = 1,
    NotExpected = 2,
    NoRoom = 3,
};

// Whether a Hook or Wrap call left the hook in place, on its own or chained after another.
constexpr bool Went(int result) {
    return result == Installed || result == Chained;
}

// What a Hook stub builds on the game's stack; the game's stack begins right after `rdi`.
struct Arguments {
    std::uint64_t xmm0;
    std::uint64_t r11;
    std::uint64_t r10;
    std::uint64_t rax;
    std::uint64_t r9;
    std::uint64_t r8;
    std::uint64_t rcx;
    std::uint64_t rdx;
    std::uint64_t rsi;
    std::uint64_t rdi;
};
static_assert(sizeof(Arguments) == 80);

// The argument registers a wrapped function was entered with.
struct WrapArguments {
    std::uint64_t r9;
    std::uint64_t r8;
    std::uint64_t rcx;
    std::uint64_t rdx;
    std::uint64_t rsi;
    std::uint64_t rdi;
};
static_assert(sizeof(WrapArguments) == 48);

using HookCallback = void (*)(std::uint32_t value, const Arguments* registers,
                              std::uint64_t frame_pointer);
using WrapCallback = void (*)(std::uint32_t value, const WrapArguments* arguments,
                              std::uint64_t result);

// The game executable's image size as the loader recorded it (0 before it did).
std::uint64_t ImageSize();
// Where a game address runs.
std::uint64_t Running(std::uint64_t base, std::uint64_t address);
// Where [address, address + size) runs when all of it lies in the game executable's image;
// 0 when it does not.
std::uint64_t InImage(std::uint64_t base, std::uint64_t address, std::uint64_t size);

bool IsExpected(std::uint64_t base, const Place& place);
// Jumps from the place into a stub that calls `callback`, then runs the displaced code.
int Hook(std::uint64_t base, const Place& place, Xbyak::CodeGenerator& generator,
         std::uint64_t capacity, HookCallback callback, std::uint32_t value);
// At a function's entry: runs the function, then `callback` with its rax, keeping rax:rdx.
int Wrap(std::uint64_t base, const Place& place, Xbyak::CodeGenerator& generator,
         std::uint64_t capacity, WrapCallback callback, std::uint32_t value);
// The place jumps to `target`; with `trampoline` set, it receives code that runs the displaced
// bytes and continues after the place.
int Redirect(std::uint64_t base, const Place& place, Xbyak::CodeGenerator& generator,
             std::uint64_t capacity, std::uint64_t target, std::uint64_t* trampoline = nullptr);
int MakeReturn(std::uint64_t base, const Place& place);
// A rel32 jump to `target` at the generator's position, for stubs that continue in the game.
void EmitJump(Xbyak::CodeGenerator& generator, std::uint64_t target);
// Safe while the game runs: one single-byte store.
int SetReturn(std::uint64_t base, const Place& place, bool off);

} // namespace Orvane::Hooks
