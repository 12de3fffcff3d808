// The game executable stand-in's code (tests/guest/game_exe.S) copied into a synthetic game, so
// that the places' functions run there as the loader would have mapped them; a harness that
// runs game code between two exits with every general register, the flags and every ymm
// register loaded from one record and stored into another; and a bump arena of guest memory.
#pragma once

#include <cstdint>
#include <cstring>

#include "graphics/orvane/synthetic_game.h"

namespace OrvaneTest {

// Copies the stand-in's code into the game's image.
void CopyGameCode(SyntheticGame& game);

enum Gpr { Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi, R8, R9, R10, R11, R12, R13, R14, R15 };

// The arithmetic flags, as RFLAGS holds them.
constexpr std::uint64_t CarryFlag = 1u << 0, ParityFlag = 1u << 2, AdjustFlag = 1u << 4,
                        ZeroFlag = 1u << 6, SignFlag = 1u << 7, OverflowFlag = 1u << 11;
constexpr std::uint64_t ArithmeticFlags =
    CarryFlag | ParityFlag | AdjustFlag | ZeroFlag | SignFlag | OverflowFlag;

struct alignas(32) Machine {
    std::uint8_t ymm[16][32];
    std::uint64_t gpr[16];
    std::uint64_t flags;
    std::uint64_t exit;

    float Float(int reg, int lane = 0) const {
        float v;
        std::memcpy(&v, &ymm[reg][4 * lane], 4);
        return v;
    }
    void SetFloat(int reg, float v, int lane = 0) {
        std::memcpy(&ymm[reg][4 * lane], &v, 4);
    }
    void Broadcast(int reg, float v) {
        for (int lane = 0; lane < 4; ++lane) {
            SetFloat(reg, v, lane);
        }
    }
};

// Registers filled with patterns that differ per register, lane and seed; the flags set as
// `flags` says; rsp at `stack`.
Machine Patterned(std::uint64_t seed, std::uint64_t stack, std::uint64_t flags = 0);

// Game memory at fixed linked addresses that no place uses.
constexpr std::uint64_t HarnessCode = 0x1D00000;
constexpr std::uint64_t HarnessStack = 0x1D20000; // grows down from here
constexpr std::uint64_t ArenaStart = 0x1D40000;
constexpr std::uint64_t ArenaEnd = 0x1EB0000;

class Harness {
public:
    explicit Harness(SyntheticGame& game);
    // The game code at `address` leaves the run there, as exit number `id`.
    void Exit(std::uint64_t address, std::uint32_t id);
    // Runs from the game address with `in`; returns the machine at the exit it reached.
    Machine Run(std::uint64_t address, const Machine& in);
    std::uint64_t StackTop() const;

private:
    SyntheticGame& game;
    std::uint8_t* code = nullptr;
    std::uint64_t exits[8] = {};
    void (*entry_)() = nullptr;
};

// Zeroed records in the game's image, which is guest memory.
class Arena {
public:
    explicit Arena(SyntheticGame& game) : game(game) {}
    template <typename T = std::uint8_t>
    T* Take(std::uint64_t bytes, std::uint64_t align = 16) {
        used = (used + align - 1) / align * align;
        auto* p = game.Bytes(ArenaStart + used);
        used += bytes;
        std::memset(p, 0, bytes);
        return reinterpret_cast<T*>(p);
    }
    std::uint64_t Address(const void* p) const {
        return reinterpret_cast<std::uint64_t>(p);
    }

private:
    SyntheticGame& game;
    std::uint64_t used = 0;
};

// Writes a float, a word or bytes into the game at a linked address.
template <typename T>
void Poke(SyntheticGame& game, std::uint64_t address, const T& value) {
    std::memcpy(game.Bytes(address), &value, sizeof(T));
}
template <typename T>
T Peek(SyntheticGame& game, std::uint64_t address) {
    T value;
    std::memcpy(&value, game.Bytes(address), sizeof(T));
    return value;
}

// A field of a record at a byte offset, and a record's address as the game holds it.
template <typename T>
void Put(void* at, std::uint64_t offset, T value) {
    std::memcpy(static_cast<std::uint8_t*>(at) + offset, &value, sizeof(T));
}
template <typename T>
T Take(const void* at, std::uint64_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(at) + offset, sizeof(T));
    return value;
}
inline std::uint64_t Address(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

} // namespace OrvaneTest
