// The table of the console's system modules and what loading, looking up and unloading one does:
// the game's own module files are loaded and started through the linker, served libraries are
// registered on their first load when they are not registered at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/libraries/error_codes.h"

namespace Libraries::SysModule {

#include "core/libraries/sysmodule/sysmodule_errors.inc"

// The module is the game's own file in "/app0/sce_module/".
constexpr std::uint32_t FlagGameLibrary = 0x4;
// Exists only on development kits.
constexpr std::uint32_t FlagDebug = 0x8;
// Has a variant for the enhanced model, chosen by the "neo_mode" setting.
constexpr std::uint32_t FlagNeoModel = 0x200;
// Has a variant for the enhanced mode, chosen by the kernel's answer (without FlagNeoModel).
constexpr std::uint32_t FlagNeoMode = 0x400;

constexpr std::size_t kModuleTableSize = 310;
constexpr std::size_t kPreloadModuleCount = 38;
constexpr std::int32_t kFirstModuleHandle = 100;

struct SysmoduleEntry {
    std::uint32_t id = 0;     // 0: the game cannot name this row
    std::int32_t handle = -1; // set once, at the first load
    std::int32_t loaded = 0;  // load count; only grows
    std::uint32_t flags = 0;
    const char* name = nullptr;                  // base name without extension; null in empty rows
    const std::uint16_t* dependencies = nullptr; // row indices, the row itself first
    std::uint32_t dependency_count = 0;
};

// Rows in the console's order; the game names them by id.
extern std::array<SysmoduleEntry, kModuleTableSize> g_module_table;
extern const std::array<std::uint16_t, kPreloadModuleCount> kPreloadModules;
extern std::int32_t g_next_module_handle;
// Recursive: a game module's start routine may call back into the module exports while its
// load holds the lock.
extern std::recursive_mutex g_module_mutex;

// Whether the game may ask for the id at all: 0 or ORBIS_SYSMODULE_INVALID_ID.
std::int32_t validateModuleId(std::uint32_t id);
// Loads the id's row after everything it needs. The first failure ends the walk; rows loaded
// before it stay loaded.
std::int32_t loadModule(std::uint32_t id, std::int32_t argc, const void* argv,
                        std::int32_t* result);
// Loads one row (raises its count when it is loaded already).
std::int32_t loadModuleInternal(std::uint32_t index, std::int32_t argc, const void* argv,
                                std::int32_t* result);
// The start-up preload on the game's main thread, before its entry point. Always 0; a game
// that needs its own libc or Fios2 and cannot load it ends the process.
std::int32_t preloadModulesForLibkernel();
// 0 and the handle of a loaded row, ORBIS_SYSMODULE_NOT_LOADED or ORBIS_SYSMODULE_INVALID_ID.
std::int32_t getModuleHandle(std::uint32_t id, std::int32_t* handle);
// Whether the row and everything it needs is loaded; nothing is ever unloaded.
std::int32_t unloadModule(std::uint32_t id, std::int32_t* result);
// Zeroes a module name that is one of the game's own library files, as the console hides them
// from unwinders. `name` holds 256 bytes.
void hideGameLibraryName(char* name);

} // namespace Libraries::SysModule
