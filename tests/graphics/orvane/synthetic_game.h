// A stand-in for the game executable: a sparse image of the game's size at a load base,
// recorded as the executable, with tiny real functions at the places the hooks aim at.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "graphics/orvane/hooks.h"

namespace Xbyak {
class CodeGenerator;
}

namespace OrvaneTest {

constexpr std::uint64_t GameImageSize = 0x1B7C6E0;

// What a recording function saw: its calls, six argument registers and two stack words.
struct CallRecord {
    std::uint64_t calls;
    std::uint64_t registers[6];
    std::uint64_t stack[2];
};

// What a game function made by GameFunction saw, and what it does when called.
struct GameCall {
    std::uint64_t calls = 0;
    std::uint64_t registers[6] = {};
    // xmm0 and xmm1 as they were, whole.
    std::uint64_t xmm[2] = {};
    // Runs on each call after the recording; its answer goes back in rax (0 without it).
    std::function<std::uint64_t(GameCall&)> answer;

    float Float(int i) const {
        float value;
        std::memcpy(&value, &xmm[i], sizeof(value));
        return value;
    }
};

// Two words returned in rax:rdx.
struct Pair {
    std::uint64_t rax;
    std::uint64_t rdx;
};

// The registers a caller thunk loads before it calls into the image.
struct CallSetup {
    std::uint64_t target;
    std::uint64_t arguments[6];
    std::uint64_t stack[2];
    std::uint64_t rax, r10, r11, rbp, xmm0;
    std::uint64_t misalign; // non-zero: the call happens with the stack 8 bytes off
};

class SyntheticGame {
public:
    // Maps the image plus the room up to the stub block's wanted place, and records it as the
    // game executable. The record is cleared again when this goes.
    explicit SyntheticGame(std::uint64_t image_size = GameImageSize);
    // The image from the guest memory manager, where the installer finds room for its stubs.
    struct InGuestMemory {};
    explicit SyntheticGame(InGuestMemory);
    ~SyntheticGame();
    SyntheticGame(const SyntheticGame&) = delete;
    SyntheticGame& operator=(const SyntheticGame&) = delete;

    std::uint64_t Base() const {
        return base;
    }
    std::uint64_t Running(std::uint64_t game_address) const {
        return base + (game_address - Orvane::Hooks::LinkBase);
    }
    std::uint8_t* Bytes(std::uint64_t game_address) const {
        return reinterpret_cast<std::uint8_t*>(Running(game_address));
    }
    // Where the installer wants its stub block: 32 MiB past the image.
    std::uint8_t* StubBlock() const;
    // A generator over the stub block.
    Xbyak::CodeGenerator& Generator();

    // A function at the place: its expected bytes (a push rbp; mov rbp, rsp; push r15
    // prologue), then it records its call in `record` and returns rdi + first stack word in
    // rax and rsi + second stack word in rdx.
    void RecordingFunction(const Orvane::Hooks::Place& place, CallRecord* record);
    // A function at a game address that records its integer and float argument registers in
    // `call`, then answers through `call.answer`. With a place, it begins with the place's
    // expected bytes (a push rbp; mov rbp, rsp; push r15 prologue), so it can be hooked.
    void GameFunction(std::uint64_t game_address, GameCall* call);
    void GameFunction(const Orvane::Hooks::Place& prologue, GameCall* call);
    // Calls `setup.target` (a game address) with the setup's registers.
    Pair Call(CallSetup setup);

private:
    void EmitGameFunction(std::uint8_t* at, const Orvane::Hooks::Place* prologue, GameCall* call);
    std::uint64_t Scratch(std::uint64_t size);

    void Record();

    bool guest = false;
    std::uint8_t* mapping = nullptr;
    std::uint64_t mapping_size = 0;
    std::uint64_t base = 0;
    std::uint64_t image_size = 0;
    std::uint64_t scratch_used = 0;
    std::uint64_t caller = 0;
    std::unique_ptr<Xbyak::CodeGenerator> generator;
};

} // namespace OrvaneTest
