// A guest call into a served function through its bound import, against a native indirect call
// of the same function; and loading and linking a module of 100,000 relocations, against the
// host's dlopen of a shared object with as many.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <dlfcn.h>

#include <benchmark/benchmark.h>
#include <xbyak/xbyak.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/symbols_resolver.h"

namespace {

__attribute__((noinline)) std::uint64_t ServedIncrement(std::uint64_t value) {
    return value + 1;
}

// A module's PLT entry as the console's toolchain emits it: guest calls land here and jump
// through the import's slot that the loader bound.
class GuestCaller : public Xbyak::CodeGenerator {
public:
    explicit GuestCaller(std::uint64_t bound_address) {
        Xbyak::Label slot;
        jmp(qword[rip + slot]);
        align(8);
        L(slot);
        dq(bound_address);
    }
};

void BM_BoundImportCall(benchmark::State& state) {
    Core::Loader::SymbolsResolver sym;
    const std::string nid = Core::AeroLib::NidFromName("benchServedIncrement");
    LIB_FUNCTION(&sym, nid.c_str(), "libBench", 1, "libBench", ServedIncrement);
    const auto* record = sym.FindSymbol(nid, "libBench", "libBench");
    GuestCaller caller(record->virtual_address);
    const auto guest = caller.getCode<std::uint64_t (*)(std::uint64_t)>();
    std::uint64_t value = 0;
    for (auto _ : state) {
        value = guest(value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_BoundImportCall);

void BM_NativeIndirectCall(benchmark::State& state) {
    std::uint64_t (*volatile target)(std::uint64_t) = &ServedIncrement;
    std::uint64_t value = 0;
    for (auto _ : state) {
        value = target(value);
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
// Modules are never unloaded: keep the number of copies small. The generated module's code
// segment also holds the host linker's tables (2.4 MB), which the load-time instruction scans
// decode: most of this time is theirs.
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
