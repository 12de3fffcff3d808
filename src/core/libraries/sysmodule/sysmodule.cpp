/*
 * Implements the exports a game calls to load, find and unload system modules, as thin handlers
 * over the module table functions. The load, lookup and unload handlers with a body refuse a zero
 * id first, then hold g_module_mutex around one table function and return its status. The public
 * load, query and unload calls cut the id to its low 16 bits, while the internal ones pass all 32
 * bits on. RegisterLib publishes the handlers and hands the preload routine to the core.
 */
#include "core/libraries/sysmodule/sysmodule.h"

#include <mutex>

#include "common/logging/log.h"
#include "core/entry.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"
#include "core/libraries/sysmodule/sysmodule_internal.h"

namespace Libraries::SysModule {

std::int32_t sceSysmoduleGetModuleHandleInternal(std::uint32_t id, std::int32_t* handle) {
    LOG_INFO(Lib_SysModule, "called");
    // Masking off the top bit refuses both 0 and 0x80000000. Rows the game cannot name carry id 0,
    // so a zero id let through would match the first of them.
    if ((id & 0x7FFFFFFF) == 0) {
        return ORBIS_SYSMODULE_INVALID_ID;
    }
    std::scoped_lock lk{g_module_mutex};
    return getModuleHandle(id, handle);
}

std::int32_t sceSysmoduleGetModuleInfoForUnwind(std::uint64_t address, std::int32_t flags,
                                                Kernel::OrbisModuleInfoForUnwind* info) {
    const std::int32_t status = Kernel::sceKernelGetModuleInfoForUnwind(address, flags, info);
    // After a failure info may not be filled in, so its name is neither read nor cleared.
    if (status != ORBIS_OK) {
        return status;
    }
    hideGameLibraryName(info->name);
    return ORBIS_OK;
}

LIB_STUB(Lib_SysModule, sceSysmoduleIsCalledFromSysModule)
LIB_STUB(Lib_SysModule, sceSysmoduleIsCameraPreloaded)

std::int32_t sceSysmoduleIsLoaded(std::uint32_t id) {
    if (id == 0) {
        return ORBIS_SYSMODULE_INVALID_ID;
    }
    std::scoped_lock lk{g_module_mutex};
    // The low 16 bits alone name the module here: 0x10080 asks about the same row as 0x80. The
    // null handle means that just the load status is wanted.
    return getModuleHandle(id & 0xFFFF, nullptr);
}

std::int32_t sceSysmoduleIsLoadedInternal(std::uint32_t id) {
    if ((id & 0x7FFFFFFF) == 0) {
        return ORBIS_SYSMODULE_INVALID_ID;
    }
    std::scoped_lock lk{g_module_mutex};
    return getModuleHandle(id, nullptr);
}

std::int32_t sceSysmoduleLoadModule(std::uint32_t id) {
    // Narrowing comes first, so that the log, the validation and the lookup see the same value:
    // 0x10000 becomes 0 and is refused.
    const std::uint16_t short_id = static_cast<std::uint16_t>(id);
    LOG_INFO(Lib_SysModule, "called, id = {:#x}", short_id);
    if (const std::int32_t status = validateModuleId(short_id); status != ORBIS_OK) {
        return status;
    }
    std::scoped_lock lk{g_module_mutex};
    return loadModule(short_id, 0, nullptr, nullptr);
}

LIB_STUB(Lib_SysModule, sceSysmoduleLoadModuleByNameInternal)

std::int32_t sceSysmoduleLoadModuleInternal(std::uint32_t id) {
    LOG_INFO(Lib_SysModule, "called, id = {:#x}", id);
    if (const std::int32_t status = validateModuleId(id); status != ORBIS_OK) {
        return status;
    }
    std::scoped_lock lk{g_module_mutex};
    return loadModule(id, 0, nullptr, nullptr);
}

// The arguments reach a start routine only when the module is the game's own file and this is its
// first load; a served library has no start routine to take them.
std::int32_t sceSysmoduleLoadModuleInternalWithArg(std::uint32_t id, std::int32_t argc,
                                                   const void* argv, const void* option,
                                                   std::int32_t* result) {
    LOG_INFO(Lib_SysModule, "called, id = {:#x}", id);
    if (const std::int32_t status = validateModuleId(id); status != ORBIS_OK) {
        return status;
    }
    // No option record is accepted, and a given one is answered with the same code as a bad id.
    if (option != nullptr) {
        return ORBIS_SYSMODULE_INVALID_ID;
    }
    std::scoped_lock lk{g_module_mutex};
    return loadModule(id, argc, argv, result);
}

LIB_STUB(Lib_SysModule, sceSysmoduleMapLibcForLibkernel)

std::int32_t sceSysmodulePreloadModuleForLibkernel() {
    LOG_DEBUG(Lib_SysModule, "called");
    return preloadModulesForLibkernel();
}

std::int32_t sceSysmoduleUnloadModule(std::uint32_t id) {
    const std::uint16_t short_id = static_cast<std::uint16_t>(id);
    LOG_ERROR(Lib_SysModule, "(STUBBED) called, id = {:#x}", short_id);
    // The SDK and development-kit rules of validateModuleId are not applied on this path; past the
    // zero test, the answer depends on the table row alone.
    if (short_id == 0) {
        return ORBIS_SYSMODULE_INVALID_ID;
    }
    std::scoped_lock lk{g_module_mutex};
    return unloadModule(short_id, nullptr);
}

LIB_STUB(Lib_SysModule, sceSysmoduleUnloadModuleByNameInternal)
LIB_STUB(Lib_SysModule, sceSysmoduleUnloadModuleInternal)
LIB_STUB(Lib_SysModule, sceSysmoduleUnloadModuleInternalWithArg)

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Each string is the key its function is exported under. Several handlers share a signature,
    // so a swapped pair would still compile.
    const LibExports add{sym, "libSceSysmodule"};
    add("D8cuU4d72xM", sceSysmoduleGetModuleHandleInternal);
    add("4fU5yvOkVG4", sceSysmoduleGetModuleInfoForUnwind);
    add("ctfO7dQ7geg", sceSysmoduleIsCalledFromSysModule);
    add("no6T3EfiS3E", sceSysmoduleIsCameraPreloaded);
    add("fMP5NHUOaMk", sceSysmoduleIsLoaded);
    add("ynFKQ5bfGks", sceSysmoduleIsLoadedInternal);
    add("g8cM39EUZ6o", sceSysmoduleLoadModule);
    add("CU8m+Qs+HN4", sceSysmoduleLoadModuleByNameInternal);
    add("39iV5E1HoCk", sceSysmoduleLoadModuleInternal);
    add("hHrGoGoNf+s", sceSysmoduleLoadModuleInternalWithArg);
    add("lZ6RvVl0vo0", sceSysmoduleMapLibcForLibkernel);
    add("DOO+zuW1lrE", sceSysmodulePreloadModuleForLibkernel);
    add("eR2bZFAAU0Q", sceSysmoduleUnloadModule);
    add("vpTHmA6Knvg", sceSysmoduleUnloadModuleByNameInternal);
    add("vXZhrtJxkGc", sceSysmoduleUnloadModuleInternal);
    add("aKa6YfBKZs4", sceSysmoduleUnloadModuleInternalWithArg);
    // The same routine is also exported above, so it can be reached by import as well as through
    // this pointer.
    Core::SetLibkernelPreload(&sceSysmodulePreloadModuleForLibkernel);
}

} // namespace Libraries::SysModule
