// A guest call into a served function through its bound import, against a native indirect call
// of the same function.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <xbyak/xbyak.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/libs.h"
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

} // namespace
