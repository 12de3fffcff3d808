// A guest call into a served function through its bound import, against a native indirect call
// of the same function; and loading and linking a module of 100,000 relocations, against the
// host's dlopen of a shared object with as many.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/symbols_resolver.h"

namespace {

__attribute__((noinline)) std::uint64_t ServedIncrement(std::uint64_t value) {
    return value + 1;
}

// Both sides make one outer indirect call into a caller that then calls ServedIncrement: the
// guest's caller through its PLT entry and bound import slot, the native one through a pointer.
std::uint64_t (*volatile bench_served_target)(std::uint64_t) = &ServedIncrement;

__attribute__((noinline)) std::uint64_t NativeCallServed(std::uint64_t value) {
    std::uint64_t result = bench_served_target(value);
    // Keeps the inner call a call, as it is in the guest, not a tail jump.
    asm volatile("" : "+r"(result));
    return result;
}

void BM_BoundImportCall(benchmark::State& state) {
    auto& linker = Core::Linker::Instance();
    const std::string nid = Core::AeroLib::NidFromName("benchServedIncrement");
    if (linker.GetHLESymbols().FindSymbol(nid, "libBench", "libBench") == nullptr) {
        LIB_FUNCTION(&linker.GetHLESymbols(), nid.c_str(), "libBench", 1, "libBench",
                     ServedIncrement);
    }
    const std::int32_t handle = linker.LoadHostModule(BENCH_GUEST_SERVED_CALL);
    if (handle < 0 || !linker.Relocate(linker.GetModule(handle))) {
        state.SkipWithError("the module did not load");
        return;
    }
    const Core::VAddr address = linker.DlSym(handle, "benchCallServed");
    if (address == 0) {
        state.SkipWithError("benchCallServed is not exported");
        return;
    }
    std::uint64_t (*volatile guest)(std::uint64_t) =
        reinterpret_cast<std::uint64_t (*)(std::uint64_t)>(address);
    std::uint64_t value = 0;
    for (auto _ : state) {
        value = guest(value);
        benchmark::DoNotOptimize(value);
    }
    if (value != static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError("the guest call did not reach the served function");
    }
}
BENCHMARK(BM_BoundImportCall);

void BM_NativeIndirectCall(benchmark::State& state) {
    std::uint64_t (*volatile native)(std::uint64_t) = &NativeCallServed;
    std::uint64_t value = 0;
    for (auto _ : state) {
        value = native(value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_NativeIndirectCall);

void BM_LoadAndLinkGuestModule(benchmark::State& state) {
    auto& linker = Core::Linker::Instance();
    const std::string nid = Core::AeroLib::NidFromName("benchImport");
    if (linker.GetHLESymbols().FindSymbol(nid, "libBench", "libBench") == nullptr) {
        LIB_FUNCTION(&linker.GetHLESymbols(), nid.c_str(), "libBench", 1, "libBench",
                     ServedIncrement);
    }
    for (auto _ : state) {
        const std::int32_t handle = linker.LoadHostModule(BENCH_GUEST_RELOCATIONS);
        if (handle < 0 || !linker.Relocate(linker.GetModule(handle))) {
            state.SkipWithError("the module did not load");
            break;
        }
    }
}
// Modules are never unloaded: keep the number of copies small.
BENCHMARK(BM_LoadAndLinkGuestModule)->Iterations(40)->Unit(benchmark::kMillisecond);

// The relocation pass alone, re-applied to one loaded copy.
void BM_RelocateGuestModule(benchmark::State& state) {
    auto& linker = Core::Linker::Instance();
    const std::string nid = Core::AeroLib::NidFromName("benchImport");
    if (linker.GetHLESymbols().FindSymbol(nid, "libBench", "libBench") == nullptr) {
        LIB_FUNCTION(&linker.GetHLESymbols(), nid.c_str(), "libBench", 1, "libBench",
                     ServedIncrement);
    }
    const std::int32_t handle = linker.LoadHostModule(BENCH_GUEST_RELOCATIONS);
    if (handle < 0) {
        state.SkipWithError("the module did not load");
        return;
    }
    Core::Module* module = linker.GetModule(handle);
    for (auto _ : state) {
        benchmark::DoNotOptimize(linker.Relocate(module));
    }
}
BENCHMARK(BM_RelocateGuestModule)->Unit(benchmark::kMillisecond);

void BM_DlopenHostObject(benchmark::State& state) {
    for (auto _ : state) {
        void* handle = dlopen(BENCH_HOST_RELOCATIONS, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            state.SkipWithError(dlerror());
            break;
        }
        dlclose(handle);
    }
}
BENCHMARK(BM_DlopenHostObject)->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace
