// The start of the game: "Game:Main", its guest stack and argument block, and the jump into the
// executable's entry the way the console makes it.
//
// At the entry RDI and RSP both hold the argument block's address, which is 8 mod 16 (as if the
// entry had been called); the block is u64 argc, argv[argc], null, an empty environment (null)
// and an empty auxiliary vector (0, 0). RSI holds an exit function, RBP is 0. The executable runs
// its own init routines: nothing here runs them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace Core {

constexpr int MaxEntryArgs = 33;

// Stack of "Game:Main", below it an inaccessible guard.
constexpr std::uint64_t GameMainStackSize = 0x100000;
constexpr std::uint64_t GameMainGuardSize = 0x4000;

struct EntryParams {
    std::int32_t argc = 0;
    std::uint32_t padding = 0;
    const char* argv[MaxEntryArgs] = {};
    std::uint64_t entry_addr = 0;
};

// What the kernel's getargc and getargv answer: the last start's count and its argument vector
// (the strings live at the top of the guest stack). 0 before any start.
std::int32_t GetEntryArgc();
char** GetEntryArgv();

// Runs `body(arg)` on a new guest thread named `name` whose GS base already points at its own
// TCB. Answers 0 or a host error number.
using GuestThreadBody = void (*)(void* arg);
using GuestThreadStarter = std::function<int(const char* name, GuestThreadBody body, void* arg)>;

// Replaces how guest threads are made (the kernel's thread calls); empty: the default.
void SetGuestThreadStarter(GuestThreadStarter starter);
// A host thread of its own with a TCB on this module's TLS, freed when `body` returns.
int DefaultGuestThreadStarter(const char* name, GuestThreadBody body, void* arg);

// Runs on "Game:Main" right before the jump (start gate, pipelines, preloads, driver memory).
void SetBeforeEntryHook(std::function<void()> hook);

// What "Game:Main" runs after the hook above and before the game's entry: the system-module
// preload, which loads the game's own libc and Fios2 modules. Null: nothing.
void SetLibkernelPreload(std::int32_t (*preload)());

// Maps the stack, writes the argument block with at most 33 of `args` and starts "Game:Main",
// which jumps to `entry_addr`. 0; -1 (logged) when no stack could be mapped or the strings
// would take more than a quarter of it; else the starter's error number.

int StartGameMain(std::uint64_t entry_addr, std::span<const std::string> args);

} // namespace Core
