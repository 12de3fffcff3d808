// The file-status functions the game calls under names the kernel library does not serve for
// it, answered by the kernel library's own stat and fstat; and the secure library's two calls,
// which succeed without touching the data.
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::QlnOnline::Stat {

// Adds lstat, fstatat and _fstat; the kernel functions are looked up in `sym` at the first call,
// when every library has registered.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

struct KernelFunctions {
    std::uint64_t stat = 0;
    std::uint64_t fstat = 0;
};
// The host addresses of the kernel library's stat and fstat in the registry given to
// RegisterLib, found once; 0 for one that is absent.
const KernelFunctions& LookupKernelFunction();

int lstat(const char* path, void* status);
int fstatat(int dir_fd, const char* path, void* status, int flags);
int _fstat(int fd, void* status);

} // namespace Libraries::QlnOnline::Stat

namespace Libraries::QlnOnline::Secure {

void RegisterLib(Core::Loader::SymbolsResolver* sym);

std::int32_t sceLibSecureCryptographyEncrypt();
std::int32_t sceLibSecureCryptographyDecrypt();

} // namespace Libraries::QlnOnline::Secure
