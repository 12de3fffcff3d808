// What the game-logic fixes' benchmarks share: guest memory for the records that host functions
// check, and one synthetic game to hook.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "graphics/hooks/synthetic_game.h"

namespace FixBench {

inline std::uint8_t* GuestRecords() {
    static std::uint8_t* records = [] {
        Core::VAddr out = 0;
        Core::MemoryManager::Instance().MapMemory(&out, {.size = 1 << 20,
                                                         .prot = Core::MemoryProt::CpuReadWrite,
                                                         .type = Core::VirtualAreaType::Code,
                                                         .name = "bench"});
        return reinterpret_cast<std::uint8_t*>(out);
    }();
    return records;
}

inline OrvaneTest::SyntheticGame& Game() {
    static OrvaneTest::SyntheticGame game;
    return game;
}

} // namespace FixBench
