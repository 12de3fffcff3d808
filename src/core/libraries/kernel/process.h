// Process calls of the kernel library: the console model, the game's SDK version and process
// parameters, loading and starting modules, symbol lookup, module records and the module list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}
namespace Core {
struct OrbisKernelModuleInfo;
struct OrbisKernelModuleInfoEx;
} // namespace Core

namespace Libraries::Kernel {

// The game declares in its param.sfo attributes that it supports the enhanced model.
constexpr std::uint32_t PsfAttributeEnhancedMode = 0x800000;
// SoC ids of the two console models.
constexpr std::int32_t EnhancedSocId = 0x740F30;
constexpr std::int32_t RetailSocId = 0x710F10;
// Guest paths longer than this are refused.
constexpr std::size_t MaxGuestPathLength = 255;
// The loader gets module argument blocks whose size fits its 32-bit count.
constexpr std::uint64_t MaxModuleArgsSize = 0x7fffffff;
// Symbol names longer than this are never exported: such a lookup finds nothing.
constexpr std::size_t MaxSymbolNameLength = 1024;
// Flags from here on ask for something the module calls do not know.
constexpr std::int32_t ModuleInfoFlagsLimit = 3;

// The record of sceKernelGetModuleInfoForUnwind.
struct OrbisModuleInfoForUnwind {
    std::uint64_t st_size;
    char name[256];
    std::uint64_t eh_frame_hdr_addr;
    std::uint64_t eh_frame_addr;
    std::uint64_t eh_frame_size;
    std::uint64_t seg0_addr;
    std::uint64_t seg0_size;
};
static_assert(sizeof(OrbisModuleInfoForUnwind) == 304);

// Bytes the extended record calls copy: the last field stays the game's.
constexpr std::size_t ModuleInfoExCopySize = 420;

// The console model the settings choose, read afresh on every call.
bool NeoModeSetting();
bool DevKitSetting();

// The console model. The enhanced-mode answer is computed once and kept for the run.
std::int32_t sceKernelIsNeoMode();
std::int32_t sceKernelHasNeoMode();
std::int32_t sceKernelIsAuthenticNeo();
std::int32_t sceKernelSwitchToNeoMode(std::uint32_t flags);
std::int32_t sceKernelIsDevKit();
std::int32_t sceKernelIsCEX();
std::int32_t sceKernelIsInSandbox();
std::int32_t sceKernelIsProspero();
std::int32_t sceKernelGetMainSocId();
std::int32_t sceKernelGetCpumode();
std::int32_t sceKernelGetCurrentCpu();

// The game's compiled SDK version; the kernel's own registration parts read it here too.
std::int32_t sceKernelGetCompiledSdkVersion(std::uint32_t* version);
// The executable's process-parameter block; null before an executable is loaded.
void* sceKernelGetProcParam();
std::int32_t sceKernelSetProcessProperty(std::int32_t type, void* data, std::uint64_t size);

// A name without "/" is looked up in the game folder. The module's start routine runs on the
// calling thread; its result goes through `result`. The new handle or a status code.
std::int32_t sceKernelLoadStartModule(const char* name, std::uint64_t args, const void* argp,
                                      std::uint32_t flags, const void* options,
                                      std::int32_t* result);
std::int32_t sceKernelStopUnloadModule(std::int32_t handle, std::uint64_t args, const void* argp,
                                       std::uint32_t flags, const void* options,
                                       std::int32_t* result);
std::int32_t sceKernelDlsym(std::int32_t handle, const char* symbol, void** address_out);

std::int32_t sceKernelGetModuleInfo(std::int32_t handle, Core::OrbisKernelModuleInfo* info);
std::int32_t sceKernelGetModuleInfoInternal(std::int32_t handle,
                                            Core::OrbisKernelModuleInfoEx* info);
std::int32_t sceKernelGetModuleInfoFromAddr(std::uint64_t address, std::int32_t flags,
                                            Core::OrbisKernelModuleInfoEx* info);
std::int32_t sceKernelGetModuleInfoForUnwind(std::uint64_t address, std::int32_t flags,
                                             OrbisModuleInfoForUnwind* info);
// The handles from 0 up to the first empty slot.
std::int32_t sceKernelGetModuleList(std::uint32_t* handles, std::uint64_t capacity,
                                    std::uint64_t* count);

std::int32_t posix_getuid();
// The game's own end: a normal exit with its status. Quick-exit hooks (the emulator's emergency
// shutdown: log flush, play time) run; static destructors do not, as game threads still run.
[[noreturn]] void _exit(int status);
// Writes the text to descriptor 1.
std::int32_t sceKernelDebugOutText(std::int32_t channel, const char* text);

void RegisterProcess(Core::Loader::SymbolsResolver* sym);
void RegisterDebugOutText(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
