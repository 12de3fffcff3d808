// The kernel exports that belong to no other group: system and process information, the
// guest's argument and environment data, the stack protector, ioctl, sysconf, UUIDs and the
// POSIX socket entry points (forwarded to the network library).
#pragma once

#include <cstdint>
#include <span>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

// The system software version the game reads, 40 bytes.
struct OrbisKernelSwVersion {
    std::uint64_t size; // neither read nor written
    char text[28];
    std::uint32_t version;
};
static_assert(sizeof(OrbisKernelSwVersion) == 40);

// The application record, 72 bytes: zero but for the title id and the word at offset 44.
struct OrbisKernelAppInfo {
    std::uint8_t reserved0[16];
    char title_id[10];
    std::uint8_t reserved1[18];
    std::uint32_t word44; // always 1
    std::uint8_t reserved2[24];
};
static_assert(sizeof(OrbisKernelAppInfo) == 72);

// The authorisation record, 136 bytes: zero but for the capability word at offset 8.
struct OrbisKernelAuthInfo {
    std::uint64_t reserved0;
    std::uint64_t capabilities;
    std::uint8_t reserved1[120];
};
static_assert(sizeof(OrbisKernelAuthInfo) == 136);

constexpr std::uint32_t AllowedSdkVersion = 0x14008FFF;
constexpr std::uint32_t SystemSwVersion = 0x14008001;
constexpr std::uint64_t AuthInfoCapabilities = 0x2000000000000000ull;
constexpr std::int64_t GuestPageSize = 16384;

// The guest's environment list: 64 slots, the last in use followed by a null. The start-up
// fills it before the game runs; the strings stay the caller's.
constexpr std::size_t GuestEnvironSlots = 64;
std::span<const char*, GuestEnvironSlots> GuestEnvironment();

extern const std::uint64_t StackCheckGuard;

std::int32_t sceKernelGetAllowedSdkVersionOnSystem(std::uint32_t* version);
std::int32_t sceKernelGetSystemSwVersion(OrbisKernelSwVersion* record);
int get_authinfo(int pid, OrbisKernelAuthInfo* record);
std::int32_t sceKernelGetAppInfo(int pid, OrbisKernelAppInfo* record);
std::int32_t sceKernelTitleWorkaroundIsEnabled(const std::uint64_t* record, std::uint32_t bit,
                                               std::uint32_t* enabled);
std::int32_t sceKernelGetProcessType(int pid);
// -1 with EBADF (no such descriptor) or ENOTTY (not a device); else the device's answer, a
// negative one becoming -1 with its errno.
std::int64_t posix_ioctl(int fd, std::uint64_t request, ...);
const char* sceKernelGetFsSandboxRandomWord();
int _sigprocmask();
std::int32_t sceKernelUuidCreate(std::uint8_t* uuid);
[[noreturn]] void __stack_chk_fail();
int posix_getpagesize();
std::int32_t __sys_regmgr_call(std::uint32_t op, std::uint32_t key, void* arg1, void* arg2,
                               std::uint64_t length);
std::int64_t posix_sysconf(int name);
std::int32_t sceKernelGetGPI();
std::int32_t sceKernelSetGPO();
int getargc();
char** getargv();
int sceKernelGetOpenPsId(std::uint8_t* id);
std::uint32_t posix_htonl(std::uint32_t value);
std::uint32_t posix_htons(std::uint16_t value);

// The exports above and the socket entry points; the last step of the kernel's registration.
void RegisterMiscellaneous(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
