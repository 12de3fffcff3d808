#include "core/libraries/qln_online/online_stat.h"

#include <atomic>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::QlnOnline::Stat {

namespace {

constexpr const char* Kernel = "libkernel";

// The kernel library registers after this layer, so the look-up waits for the first call.
std::atomic<Core::Loader::SymbolsResolver*> g_registry{nullptr};

using StatFunction = int (*)(const char*, void*);
using FstatFunction = int (*)(int, void*);

std::uint64_t Find(const Core::Loader::SymbolsResolver* registry, const char* nid) {
    if (registry == nullptr) {
        return 0;
    }
    const Core::Loader::SymbolRecord* record = registry->FindSymbol(nid, Kernel, Kernel);
    return record == nullptr ? 0 : record->virtual_address;
}

int CallStat(const char* path, void* status) {
    const std::uint64_t function = LookupKernelFunction().stat;
    if (function == 0) {
        return -1;
    }
    return reinterpret_cast<StatFunction>(function)(path, status);
}

} // namespace

const KernelFunctions& LookupKernelFunction() {
    static const KernelFunctions functions = [] {
        const Core::Loader::SymbolsResolver* registry = g_registry.load();
        KernelFunctions found{Find(registry, "E6ao34wPw+U"), Find(registry, "mqQMh1zPPT8")};
        if (found.stat == 0 || found.fstat == 0) {
            LOG_ERROR(Kernel_Fs, "Quillon: the emulator's stat or fstat was not found");
        }
        return found;
    }();
    return functions;
}

int lstat(const char* path, void* status) {
    return CallStat(path, status);
}

int fstatat(int /*dir_fd*/, const char* path, void* status, int /*flags*/) {
    return CallStat(path, status);
}

int _fstat(int fd, void* status) {
    const std::uint64_t function = LookupKernelFunction().fstat;
    if (function == 0) {
        return -1;
    }
    return reinterpret_cast<FstatFunction>(function)(fd, status);
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    g_registry.store(sym);
    const LibExports add{sym, Kernel};
    add("DRGXpDDh8Ng", {"libScePosix", Kernel}, lstat);
    add("t6haf4s-eE0", {"libScePosix", Kernel}, fstatat);
    add("A0O5kF5x4LQ", _fstat);
}

} // namespace Libraries::QlnOnline::Stat

namespace Libraries::QlnOnline::Secure {

std::int32_t sceLibSecureCryptographyEncrypt() {
    return 0;
}

std::int32_t sceLibSecureCryptographyDecrypt() {
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceSecure"};
    add("aEoi0u2FOiQ", sceLibSecureCryptographyEncrypt);
    add("hMYgMP-Vuno", sceLibSecureCryptographyDecrypt);
}

} // namespace Libraries::QlnOnline::Secure

namespace Libraries::QlnOnline {

void RegisterSecure(Core::Loader::SymbolsResolver* sym) {
    Secure::RegisterLib(sym);
}

void RegisterStat(Core::Loader::SymbolsResolver* sym) {
    Stat::RegisterLib(sym);
}

} // namespace Libraries::QlnOnline
