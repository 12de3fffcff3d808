// The system-module library: the game asks by module id for optional libraries to be loaded
// and whether they are loaded.
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}
namespace Libraries::Kernel {
struct OrbisModuleInfoForUnwind;
}

namespace Libraries::SysModule {

std::int32_t sceSysmoduleGetModuleHandleInternal(std::uint32_t id, std::int32_t* handle);
std::int32_t sceSysmoduleGetModuleInfoForUnwind(std::uint64_t address, std::int32_t flags,
                                                Kernel::OrbisModuleInfoForUnwind* info);
std::int32_t sceSysmoduleIsCalledFromSysModule();
std::int32_t sceSysmoduleIsCameraPreloaded();
std::int32_t sceSysmoduleIsLoaded(std::uint32_t id);
std::int32_t sceSysmoduleIsLoadedInternal(std::uint32_t id);
std::int32_t sceSysmoduleLoadModule(std::uint32_t id);
std::int32_t sceSysmoduleLoadModuleByNameInternal();
std::int32_t sceSysmoduleLoadModuleInternal(std::uint32_t id);
std::int32_t sceSysmoduleLoadModuleInternalWithArg(std::uint32_t id, std::int32_t argc,
                                                   const void* argv, const void* option,
                                                   std::int32_t* result);
std::int32_t sceSysmoduleMapLibcForLibkernel();
std::int32_t sceSysmodulePreloadModuleForLibkernel();
std::int32_t sceSysmoduleUnloadModule(std::uint32_t id);
std::int32_t sceSysmoduleUnloadModuleByNameInternal();
std::int32_t sceSysmoduleUnloadModuleInternal();
std::int32_t sceSysmoduleUnloadModuleInternalWithArg();

// Adds the exports, and has the game's main thread run the preload before the game's entry.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::SysModule
