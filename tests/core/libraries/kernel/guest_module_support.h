// Converted guest executables for the kernel's end-to-end tests: the served libraries (with the
// C library internals, as the game's start registers them) and the test library are registered
// once per test program, then each module is loaded and linked.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/kernel/threads/pthread.h"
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

// Runs the module's function `name` on a new guest thread and gives back what it reported. A guest
// that deadlocked never ends: the test fails and the program ends instead of hanging.
inline std::vector<std::uint64_t> RunOnGuestThread(std::int32_t handle, const char* name,
                                                   void* arg) {
    LoaderTest::ResetTestLib();
    const auto entry = reinterpret_cast<Libraries::Kernel::PthreadEntryFunc>(
        Core::Linker::Instance().DlSym(handle, name));
    EXPECT_NE(entry, nullptr) << name;
    Libraries::Kernel::PthreadT thread = nullptr;
    EXPECT_EQ(Libraries::Kernel::posix_pthread_create(&thread, nullptr, entry, arg), 0);
    std::packaged_task<int()> join{
        [thread] { return Libraries::Kernel::posix_pthread_join(thread, nullptr); }};
    std::future<int> joined = join.get_future();
    std::thread{std::move(join)}.detach();
    if (joined.wait_for(std::chrono::seconds{60}) != std::future_status::ready) {
        ADD_FAILURE() << name << " did not end";
        std::quick_exit(1);
    }
    return LoaderTest::Reported();
}

} // namespace KernelTest
