// An executable buffer for the CPU patch tests, the load pass over one function, and the switch
// that makes the patcher act on a host that has SSE4a too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/loader/code_scan.h"

namespace CpuTest {

// Read, write and execute, as module code that gets patched is.
class ExecBuffer {
public:
    explicit ExecBuffer(std::size_t size = 0x10000) : size{size} {
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            bytes = static_cast<std::uint8_t*>(mapped);
        }
    }
    ~ExecBuffer() {
        if (bytes != nullptr) {
            munmap(bytes, size);
        }
    }
    ExecBuffer(const ExecBuffer&) = delete;
    ExecBuffer& operator=(const ExecBuffer&) = delete;

    std::uint8_t* data() const {
        return bytes;
    }
    std::size_t capacity() const {
        return size;
    }

private:
    std::uint8_t* bytes = nullptr;
    std::size_t size;
};

// Runs the load pass over [code, code + size) as one function of that extent.
inline Core::Loader::CodeScanResult ScanFunction(std::uint8_t* code, std::size_t size) {
    Core::Loader::CodeScanInput input;
    input.functions.push_back({0, size, false});
    return Core::Loader::RewriteCode(code, size, input);
}

// The patcher reads the switch once per process, so every test sets it before its first patch.
inline void EnableLegacyCpuPatches() {
    EmulatorSettingsImpl::GetInstance()->general.legacy_cpu_patches.value = true;
}

inline bool HostHasSSE4a() {
    unsigned eax, ebx, ecx, edx;
    __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0x80000000u), "c"(0u));
    if (eax < 0x80000001u) {
        return false;
    }
    __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0x80000001u), "c"(0u));
    return (ecx & (1u << 6)) != 0;
}

} // namespace CpuTest
