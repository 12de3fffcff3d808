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
        Core::MemoryManager::Instance().MapMemory(&out, 0, 1 << 20, Core::MemoryProt::CpuReadWrite,
                                                  Core::MemoryMapFlags::NoFlags,
                                                  Core::VirtualAreaType::Code, "bench");
        return reinterpret_cast<std::uint8_t*>(out);
    }();
    return records;
}

inline OrvaneTest::SyntheticGame& Game() {
    static OrvaneTest::SyntheticGame game;
    return game;
}

} // namespace FixBench
