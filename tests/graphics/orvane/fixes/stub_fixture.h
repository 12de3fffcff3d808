// Two copies of the synthetic game with the stand-in's code, one left as the game ships and one
// that a unit hooks, and one record area of guest memory that both runs share (its stack too):
// a stub is run in the hooked copy with the same registers, flags and records as the game's own
// code in the other, and the two end states are compared.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "graphics/orvane/game_code.h"
#include "support/logged_test.h"

namespace OrvaneTest {

// What a stub may leave different from the game's own code, beyond the game's own results.
struct Changes {
    std::uint32_t gprs = 0;   // bit per Gpr
    std::uint32_t ymms = 0;   // whole registers
    std::uint32_t uppers = 0; // bits 128 to 255 only
    std::uint64_t flags = 0;
    bool red_zone = false; // the 128 bytes below rsp
};

class TwoGames : public Test::LoggedTest {
public:
    static constexpr std::uint64_t RecordBytes = 0x40000;
    static constexpr std::uint64_t StackOffset = 0x30000; // rsp of a run, inside the records

    void SetUp() override;
    void TearDown() override;

    // The game values both copies read.
    void Values(float frame_time, float step, float fraction = 0.0f, bool whole = true);
    template <typename T>
    void Both(std::uint64_t address, const T& value) {
        Poke(plain, address, value);
        Poke(hooked, address, value);
    }
    // Exits at the game addresses, numbered from 0, in both copies.
    void Exits(const std::vector<std::uint64_t>& addresses);
    // The records as both runs start with them.
    std::uint8_t* Records() {
        return start.data();
    }
    std::uint64_t RecordAddress(std::uint64_t offset) const {
        return reinterpret_cast<std::uint64_t>(shared) + offset;
    }
    // A value in the records as both runs start with them, and one as a run left them.
    template <typename T>
    void Put(std::uint64_t offset, const T& value) {
        std::memcpy(start.data() + offset, &value, sizeof(T));
    }
    template <typename T>
    static T Get(const std::vector<std::uint8_t>& records, std::uint64_t offset) {
        T value;
        std::memcpy(&value, records.data() + offset, sizeof(T));
        return value;
    }
    Machine Input(std::uint64_t seed, std::uint64_t flags = 0) const {
        return Patterned(seed, RecordAddress(StackOffset), flags);
    }
    struct Runs {
        Machine game, stub;
        std::vector<std::uint8_t> game_records, stub_records;
    };
    Runs Run(std::uint64_t place, const Machine& in);
    // Both runs reached the same exit with the same registers, flags and records (the stack
    // from 128 bytes below rsp up), except what `changes` allows.
    void ExpectSame(const Runs& runs, const Changes& changes);

    // A unit's install with its least room and one of its places.
    struct Refusal {
        bool (*install)(std::uint64_t, Xbyak::CodeGenerator&, std::uint64_t);
        std::uint64_t least;
        std::uint64_t place;
        const char* no_room;
        const char* changed;
    };
    // Exactly the least room is refused with its line and nothing is written; a changed byte at
    // the place is refused with its line and the place is left as it was.
    void ExpectRefused(const Refusal& unit);

    SyntheticGame plain{SyntheticGame::InGuestMemory{}};
    SyntheticGame hooked{SyntheticGame::InGuestMemory{}};
    Harness plain_harness{plain};
    Harness hooked_harness{hooked};
    Arena arena{hooked};
    std::uint8_t* shared = nullptr;
    std::vector<std::uint8_t> start;
};

} // namespace OrvaneTest
