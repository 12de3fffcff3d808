// Converted guest executables for the kernel's end-to-end tests: the served libraries (with the
// C library internals, as the game's start registers them) and the test library are registered
// once per test program, then each module is loaded and linked.
#pragma once

#include <cstdint>
#include <string>

#include "core/libraries/libc_internal/libc_internal.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/test_library.h"

namespace KernelTest {

// The module's handle, or -1 when it cannot be loaded and linked.
inline std::int32_t LoadGuestModule(const std::string& path) {
    static const bool registered = [] {
        Core::Loader::SymbolsResolver* const sym = &Core::Linker::Instance().GetHLESymbols();
        LoaderTest::RegisterTestLib(sym);
        Libraries::InitHLELibs(sym);
        Libraries::LibcInternal::RegisterLib(sym);
        return true;
    }();
    (void)registered;
    Core::Linker& linker = Core::Linker::Instance();
    const std::int32_t handle = linker.LoadHostModule(path);
    if (handle < 0 || !linker.Relocate(linker.GetModule(handle))) {
        return -1;
    }
    return handle;
}

} // namespace KernelTest
