// A guest call into a served function through its bound import, against a native indirect call
// of the same function and against the same caller built for the host, calling through its PLT;
// loading and linking a module of 100,000 relocations, and one of 2,000 compiled functions
// (where finding and rewriting the code dominates), each against the host's dlopen of a shared
// object built from the same source, neither side unloading what it loaded; and the homebrew
// title's load, when the fixture is there.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/symbols_resolver.h"

// The served function, exported from this program so the host-built caller binds to it too.
extern "C" __attribute__((noinline, visibility("default"))) std::uint64_t
benchServedIncrement(std::uint64_t value) {
    return value + 1;
}

namespace {

// Both sides make one outer indirect call into a caller that then calls benchServedIncrement: the
// guest's caller through its PLT entry and bound import slot, the native one through a pointer.
std::uint64_t (*volatile bench_served_target)(std::uint64_t) = &benchServedIncrement;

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
        const Libraries::LibExports add{&linker.GetHLESymbols(), "libBench"};
        add(nid.c_str(), benchServedIncrement);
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

// The same caller compiled for the host: its call goes through its PLT entry and GOT slot, bound
// at load time, as the guest's goes through its PLT entry and bound import slot.
void BM_NativePltCall(benchmark::State& state) {
    void* handle = dlopen(BENCH_HOST_SERVED_CALL, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        state.SkipWithError(dlerror());
        return;
    }
    std::uint64_t (*volatile native)(std::uint64_t) =
        reinterpret_cast<std::uint64_t (*)(std::uint64_t)>(dlsym(handle, "benchCallServed"));
    if (native == nullptr) {
        state.SkipWithError("benchCallServed is not exported");
        dlclose(handle);
        return;
    }
    std::uint64_t value = 0;
    for (auto _ : state) {
        value = native(value);
        benchmark::DoNotOptimize(value);
    }
    if (value != static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError("the host call did not reach the served function");
    }
    dlclose(handle);
}
BENCHMARK(BM_NativePltCall);

// Loads and links one more copy of a module per iteration (modules are never unloaded).
void LoadAndLinkEachIteration(benchmark::State& state, const std::string& path) {
    auto& linker = Core::Linker::Instance();
    for (auto _ : state) {
        const std::int32_t handle = linker.LoadHostModule(path);
        if (handle < 0 || !linker.Relocate(linker.GetModule(handle))) {
            state.SkipWithError("the module did not load");
            break;
        }
    }
}

void BM_LoadAndLinkGuestModule(benchmark::State& state) {
    auto& linker = Core::Linker::Instance();
    const std::string nid = Core::AeroLib::NidFromName("benchImport");
    if (linker.GetHLESymbols().FindSymbol(nid, "libBench", "libBench") == nullptr) {
        const Libraries::LibExports add{&linker.GetHLESymbols(), "libBench"};
        add(nid.c_str(), benchServedIncrement);
    }
    LoadAndLinkEachIteration(state, BENCH_GUEST_RELOCATIONS);
}
// Modules are never unloaded: keep the number of copies small.
BENCHMARK(BM_LoadAndLinkGuestModule)->Iterations(40)->Unit(benchmark::kMillisecond);

// The relocation pass alone, re-applied to one loaded copy.
void BM_RelocateGuestModule(benchmark::State& state) {
    auto& linker = Core::Linker::Instance();
    const std::string nid = Core::AeroLib::NidFromName("benchImport");
    if (linker.GetHLESymbols().FindSymbol(nid, "libBench", "libBench") == nullptr) {
        const Libraries::LibExports add{&linker.GetHLESymbols(), "libBench"};
        add(nid.c_str(), benchServedIncrement);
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

// The host's loader: opens (binding every symbol) one more copy of the object per iteration and
// closes none until the run is over, as the guest side never unloads. Each copy is a file of its
// own, which the host's loader does not take for one it has open already.
void DlopenEachIteration(benchmark::State& state, const char* path) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("orvane-bench-loader-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::vector<std::string> copies;
    for (benchmark::IterationCount i = 0; i < state.max_iterations && !ec; ++i) {
        copies.push_back((dir / (std::to_string(i) + ".so")).string());
        fs::copy_file(path, copies.back(), ec);
    }
    std::vector<void*> handles;
    if (ec) {
        state.SkipWithError("cannot copy the object");
    } else {
        for (auto _ : state) {
            void* handle = dlopen(copies[handles.size()].c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                state.SkipWithError(dlerror());
                break;
            }
            handles.push_back(handle);
        }
    }
    for (void* handle : handles) {
        dlclose(handle);
    }
    fs::remove_all(dir, ec);
}

void BM_DlopenHostObject(benchmark::State& state) {
    DlopenEachIteration(state, BENCH_HOST_RELOCATIONS);
}
BENCHMARK(BM_DlopenHostObject)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_LoadAndLinkRealCodeModule(benchmark::State& state) {
    LoadAndLinkEachIteration(state, BENCH_GUEST_REAL_CODE);
}
BENCHMARK(BM_LoadAndLinkRealCodeModule)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_DlopenRealCodeHostObject(benchmark::State& state) {
    DlopenEachIteration(state, BENCH_HOST_REAL_CODE);
}
BENCHMARK(BM_DlopenRealCodeHostObject)->Iterations(20)->Unit(benchmark::kMillisecond);

// The homebrew title: 1.1 MiB of code, most of it without exception frames. Its imports are
// bound to stubs: no served library is registered here.
void BM_LoadAndLinkHomebrewTitle(benchmark::State& state) {
    // ORVANE_FIXTURES_DIR points elsewhere, as it does for the tests (a work tree, say).
    const char* const dir = std::getenv("ORVANE_FIXTURES_DIR");
    const std::filesystem::path title =
        std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : BENCH_FIXTURES_DIR) /
        "homebrew-2048" / "eboot.bin";
    if (!std::filesystem::exists(title)) {
        state.SkipWithError("the homebrew-2048 fixture is absent");
        return;
    }
    LoadAndLinkEachIteration(state, title.string());
}
BENCHMARK(BM_LoadAndLinkHomebrewTitle)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
