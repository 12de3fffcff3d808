// Loads and links a converted guest module for a benchmark program, which cannot run without it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/linker.h"

namespace Bench {

inline std::int32_t LoadGuestModule(const char* path) {
    Core::Linker& linker = Core::Linker::Instance();
    const std::int32_t module = linker.LoadHostModule(path);
    if (module < 0 || !linker.Relocate(linker.GetModule(module))) {
        std::fprintf(stderr, "cannot load %s\n", path);
        std::abort();
    }
    return module;
}

} // namespace Bench
