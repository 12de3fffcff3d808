// Guest memory as a game has it, for benchmarks of served libraries: records, buffers and data
// placed here make the libraries' pointer checks the game's (a remembered stretch), not the
// host's page queries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"

namespace BenchGuest {

// One flexible mapping handed out front to back, never given back.
class Arena {
public:
    explicit Arena(std::uint64_t size) : size{size} {
        Core::VAddr at = 0;
        if (Core::MemoryManager::Instance().MapMemory(
                &at, {.size = size,
                      .prot = Core::MemoryProt::CpuReadWrite,
                      .type = Core::VirtualAreaType::Flexible}) != 0) {
            std::fprintf(stderr, "cannot map guest memory\n");
            std::abort();
        }
        base = reinterpret_cast<std::uint8_t*>(at);
    }
    // Nothing once the mapping is used up.
    void* Take(std::uint64_t bytes) {
        void* block = base + used;
        used += (bytes + 15) & ~std::uint64_t{15};
        return used <= size ? block : nullptr;
    }

private:
    std::uint64_t size;
    std::uint8_t* base = nullptr;
    std::uint64_t used = 0;
};

} // namespace BenchGuest
