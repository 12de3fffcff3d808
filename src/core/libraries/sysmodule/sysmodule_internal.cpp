/*
 * Decides from the module table what loading, finding and unloading a module does. loadModule
 * finds a row by id and walks its dependency list, and loadModuleInternal then either starts a
 * game file through the linker or registers a served library and assigns a handle. The start-up
 * preload skips the id lookup and feeds row indices straight to loadModuleInternal. The load
 * counts and handles in g_module_table are the state they share. None of these functions takes
 * g_module_mutex; the load, lookup and unload exports hold it around their calls.
 */
#include "core/libraries/sysmodule/sysmodule_internal.h"

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/symbol_stubs.h"

namespace Libraries::SysModule {

namespace {

// The major version sits in the top byte and the minor in the next, written as they are read:
// 0x04500000 is 4.50. Plain integer comparison therefore orders versions correctly.
constexpr std::uint32_t kSdk2_00 = 0x02000000;
constexpr std::uint32_t kSdk3_00 = 0x03000000;
constexpr std::uint32_t kSdk4_50 = 0x04500000;
constexpr std::uint32_t kSdk7_00 = 0x07000000;
constexpr std::uint32_t kSdk7_50 = 0x07500000;

// Rows the code names by position.
constexpr std::uint32_t kRowLibkernel = 1;
constexpr std::uint32_t kRowLibcInternal = 2;
constexpr std::uint32_t kRowFios2 = 3;
constexpr std::uint32_t kRowLibc = 4;
constexpr std::uint32_t kRowGnmDriver = 13;
constexpr std::uint32_t kRowDbg = 18;
constexpr std::uint32_t kRowPerf = 30;
constexpr std::uint32_t kRowDiscMap = 34;
constexpr std::uint32_t kRowDbgAssist = 35;
constexpr std::uint32_t kRowMat = 36;
constexpr std::uint32_t kRowRazorCpu = 37;
constexpr std::uint32_t kRowRazorCpuDebug = 38;
constexpr std::uint32_t kRowHttp2 = 40;
constexpr std::uint32_t kRowNpWebApi2 = 41;
constexpr std::uint32_t kRowNpGameIntent = 42;
constexpr std::uint32_t kRowVrTracker = 179;

// Module ids withdrawn for games built with newer SDKs.
constexpr std::uint32_t kIdGameCustomDataDialog = 0xB8;
constexpr std::uint32_t kIdNpSnsFacebookDialog = 0xB0;
constexpr std::uint32_t kIdJson = 0x80;

using Kernel::DevKitSetting;
using Kernel::NeoModeSetting;

// The kernel call is the assertion's own condition, so the macro has to evaluate it for version to
// be filled. Going on with 0 would make the game look older than every SDK limit above.
std::uint32_t CompiledSdkVersion(const char* failure) {
    std::uint32_t version = 0;
    ASSERT_MSG(Kernel::sceKernelGetCompiledSdkVersion(&version) == ORBIS_OK, "{}", failure);
    return version;
}

// The first row that carries the id, in index order; `skip` is left out of the search.
SysmoduleEntry* FindById(std::uint32_t id, std::size_t skip = kModuleTableSize) {
    for (std::size_t index = 0; index < g_module_table.size(); ++index) {
        // The default skip is 310, one past the last index, so it matches no row and nothing is
        // left out.
        if (index != skip && g_module_table[index].id == id) {
            return &g_module_table[index];
        }
    }
    return nullptr;
}

bool SkippedDebugRow(const SysmoduleEntry& entry, bool dev_kit) {
    return (entry.flags & FlagDebug) != 0 && !dev_kit;
}

// Builds the name that RegisterOnDemand compares with the library list, so each suffix must match
// that list exactly. The development-kit suffix comes before the model suffix: a base name N can
// become N_padebugForNeoMode.sprx.
std::string ServedFileName(std::uint32_t index, const SysmoduleEntry& entry) {
    std::string file = entry.name;
    if (DevKitSetting()) {
        if (index == kRowVrTracker) {
            file += "_debug";
        } else if (index == kRowGnmDriver) {
            file += "_padebug";
        }
    }
    // FlagNeoModel wins when both flags are set: 0x600 fails this test and is decided by the
    // setting below. With 0x400 alone the kernel is asked, and any answer but 1 keeps the plain
    // name.
    if ((entry.flags & FlagNeoMode) != 0 && (entry.flags & FlagNeoModel) == 0) {
        if (Kernel::sceKernelIsNeoMode() == 1) {
            file += "ForNeoMode";
        }
    } else if ((entry.flags & FlagNeoModel) != 0 && NeoModeSetting()) {
        file += "ForNeo";
    }
    return file + ".sprx";
}

// A served library that is registered only once its module is loaded: after the registration
// every loaded module is linked again, so imports that went to stubs reach the new functions.
void RegisterOnDemand(std::string_view file) {
    // A file that is not listed falls through without a message, and the caller still counts its
    // module as loaded.
    for (const HleLibrary& row : kSysmoduleLibraries) {
        if (row.file_name != file) {
            continue;
        }
        if (row.register_lib == nullptr) {
            LOG_INFO(Loader, "No HLE available for {} module", file);
            return;
        }
        LOG_INFO(Loader, "Registering the HLE library of {}", file);
        Core::Linker& linker = Core::Linker::Instance();
        // The new symbols have to be in the resolver before RelocateAll runs, or relinking would
        // resolve the imports to the same stubs again.
        row.register_lib(&linker.GetHLESymbols());
        if (!linker.RelocateAll()) {
            LOG_ERROR(Lib_SysModule, "Relinking the loaded modules after {} failed", file);
        }
        return;
    }
}

} // namespace

// Served libraries draw their handles from this counter, 100 first and then 101; the game's own
// files get theirs from the linker.
std::int32_t g_next_module_handle = kFirstModuleHandle;
std::recursive_mutex g_module_mutex;

std::int32_t validateModuleId(std::uint32_t id) {
    if ((id & 0x7FFFFFFF) == 0) {
        return ORBIS_SYSMODULE_INVALID_ID;
    }
    const std::uint32_t version = CompiledSdkVersion("Failed to retrieve compiled SDK version");
    // The limits are inclusive: id 0x80 passes for a game built with 0x02500000 and is refused
    // from 0x03000000 on. The whole id is compared, so 0x80000080 is not affected.
    if ((id == kIdGameCustomDataDialog && version >= kSdk7_50) ||
        (id == kIdNpSnsFacebookDialog && version >= kSdk7_00) ||
        (id == kIdJson && version >= kSdk3_00)) {
        return ORBIS_SYSMODULE_INVALID_ID;
    }
    const SysmoduleEntry* const entry = FindById(id);
    // An id without a row passes here with ORBIS_OK; loadModule refuses it later.
    if (entry != nullptr && (entry->flags & FlagDebug) != 0) {
        return DevKitSetting() ? ORBIS_OK : ORBIS_SYSMODULE_INVALID_ID;
    }
    return ORBIS_OK;
}

std::int32_t loadModule(std::uint32_t id, std::int32_t argc, const void* argv,
                        std::int32_t* result) {
    // Id 0 is kept from the search because unnamed rows carry it and would match.
    const SysmoduleEntry* const entry = id == 0 ? nullptr : FindById(id);
    if (entry == nullptr) {
        return ORBIS_SYSMODULE_INVALID_ID;
    }
    // A loadable row lists at least itself, so an empty list leaves nothing to walk.
    if (entry->dependency_count == 0) {
        return ORBIS_SYSMODULE_NO_DEPENDENCIES;
    }
    LOG_INFO(Lib_SysModule, "Loading {}", entry->name);
    const bool dev_kit = DevKitSetting();
    const std::span<const std::uint16_t> list{entry->dependencies, entry->dependency_count};
    // Runs from the back so that the module itself, at position 0, comes last: the list {7, 3, 5}
    // loads rows 5, 3 and 7. The test happens before the decrement, which stops the unsigned index
    // after 0.
    for (std::size_t at = list.size(); at-- > 0;) {
        const std::uint16_t index = list[at];
        // Without a development kit a debug row counts as satisfied, so its absence does not fail
        // the load.
        if (SkippedDebugRow(g_module_table[index], dev_kit)) {
            continue;
        }
        // Position 0 is the requested module, so it alone gets the caller's arguments and reports
        // a start result.
        const std::int32_t status = at == 0 ? loadModuleInternal(index, argc, argv, result)
                                            : loadModuleInternal(index, 0, nullptr, nullptr);
        if (status != ORBIS_OK) {
            return status;
        }
    }
    return ORBIS_OK;
}

// Takes a position in g_module_table, below kModuleTableSize, and not a module id.
std::int32_t loadModuleInternal(std::uint32_t index, std::int32_t argc, const void* argv,
                                std::int32_t* result) {
    SysmoduleEntry& entry = g_module_table[index];
    // A repeated load starts nothing and leaves *result as the caller had it.
    if (entry.loaded > 0) {
        ++entry.loaded;
        return ORBIS_OK;
    }
    Core::Linker& linker = Core::Linker::Instance();
    if ((entry.flags & FlagGameLibrary) != 0) {
        const std::string path = std::string("/app0/sce_module/") + entry.name + ".prx";
        std::int32_t start_result = 0;
        const std::int32_t handle = linker.LoadAndStartModule(path, argc, argv, &start_result);
        // A negative value is the linker's error code. The count stays 0, so a later request tries
        // the file again.
        if (handle < 0) {
            LOG_ERROR(Lib_SysModule, "Failed to load game library {}", path);
            return handle;
        }
        // The handle is stored before the count is raised, since getModuleHandle gives it out once
        // the count is above 0.
        entry.handle = handle;
        ++entry.loaded;
        if (result != nullptr) {
            *result = start_result;
        }
        return ORBIS_OK;
    }
    // Registration reports nothing back, so loading a served library succeeds even when no
    // implementation is found for it.
    RegisterOnDemand(ServedFileName(index, entry));
    entry.handle = g_next_module_handle++;
    ++entry.loaded;
    if (result != nullptr) {
        *result = 0;
    }
    return ORBIS_OK;
}

std::int32_t preloadModulesForLibkernel() {
    const std::uint32_t version = CompiledSdkVersion("Failed to get compiled SDK version");
    const bool dev_kit = DevKitSetting();
    for (const std::uint16_t index : kPreloadModules) {
        // Inside this switch, continue passes over the row and goes to the next one, while break
        // leads to the load below.
        switch (index) {
        case kRowDbg:
        case kRowPerf:
        case kRowMat:
        case kRowRazorCpuDebug:
            if (!dev_kit) {
                continue;
            }
            break;
        case kRowDiscMap:
            // Loaded just for games built with an SDK before 2.00.
            if (version >= kSdk2_00) {
                continue;
            }
            break;
        case kRowDbgAssist:
            if (!dev_kit) {
                continue;
            }
            break;
        case kRowRazorCpu:
            // A development kit loads this row for any SDK; otherwise 0x04000000 is too old and
            // 0x04500000 is enough.
            if (version < kSdk4_50 && !dev_kit) {
                continue;
            }
            break;
        case kRowHttp2:
            if (version < kSdk7_00) {
                continue;
            }
            break;
        case kRowNpWebApi2:
        case kRowNpGameIntent:
            if (version < kSdk7_50) {
                continue;
            }
            break;
        case kRowLibkernel:
        case kRowLibcInternal:
            // These two rows are just counted as loaded: no file is started, no library registered
            // and no handle assigned.
            ++g_module_table[index].loaded;
            continue;
        default:
            break;
        }
        // A failure can come only from a game file, because the served path of loadModuleInternal
        // returns ORBIS_OK.
        if (loadModuleInternal(index, 0, nullptr, nullptr) == ORBIS_OK) {
            continue;
        }
        // A game may lack its own libc or Fios2. Unless the matching needed flag is set, the
        // failure passes silently and the row stays unloaded.
        if (index == kRowLibc) {
            ASSERT_MSG(!g_libc_needed, "libc.prx cannot be loaded, but the guest attempted to use "
                                       "it. This usually indicates a corrupted dump.");
        } else if (index == kRowFios2) {
            ASSERT_MSG(!g_fios2_needed, "libSceFios2.prx cannot be loaded, but the guest "
                                        "attempted to use it. This usually indicates a corrupted "
                                        "dump.");
        } else {
            LOG_CRITICAL(Lib_SysModule, "Failed to preload {}, expect crashes",
                         g_module_table[index].name);
        }
    }
    return ORBIS_OK;
}

std::int32_t getModuleHandle(std::uint32_t id, std::int32_t* handle) {
    const SysmoduleEntry* const entry = FindById(id);
    if (entry == nullptr) {
        return ORBIS_SYSMODULE_INVALID_ID;
    }
    // On this and the previous refusal *handle is left untouched.
    if (entry->loaded <= 0) {
        return ORBIS_SYSMODULE_NOT_LOADED;
    }
    if (handle != nullptr) {
        *handle = entry->handle;
    }
    return ORBIS_OK;
}

std::int32_t unloadModule(std::uint32_t id, std::int32_t* result) {
    // The disc map row is left out, so its id finds another row that carries it, or none.
    const SysmoduleEntry* const entry = FindById(id, kRowDiscMap);
    // A preloaded row with a count of 1 is answered with success before any dependency is looked
    // at; with a count of 2 it goes through the checks below.
    if (entry != nullptr && entry->loaded == 1) {
        const auto index = static_cast<std::uint16_t>(entry - g_module_table.data());
        for (const std::uint16_t preloaded : kPreloadModules) {
            if (preloaded == index) {
                return ORBIS_OK;
            }
        }
    }
    if (entry == nullptr || id == 0) {
        return ORBIS_SYSMODULE_INVALID_ID;
    }
    if (entry->dependency_count == 0) {
        return ORBIS_SYSMODULE_NO_DEPENDENCIES;
    }
    const bool dev_kit = DevKitSetting();
    // Without a development kit a debug row is never loaded by the walks above, so its count of 0
    // is not reported as an error.
    if (!SkippedDebugRow(*entry, dev_kit)) {
        if (entry->loaded == 0) {
            return ORBIS_SYSMODULE_NOT_LOADED;
        }
        if (result != nullptr) {
            *result = 0;
        }
    }
    // Starts at 1 because position 0 is the row itself, checked just above.
    for (std::uint32_t at = 1; at < entry->dependency_count; ++at) {
        const SysmoduleEntry& needed = g_module_table[entry->dependencies[at]];
        if (SkippedDebugRow(needed, dev_kit)) {
            continue;
        }
        if (needed.loaded == 0) {
            return ORBIS_SYSMODULE_NOT_LOADED;
        }
    }
    return ORBIS_OK;
}

void hideGameLibraryName(char* name) {
    // The length is capped at the buffer size, so a name without a terminator is not read past its
    // 256 bytes.
    const std::string_view shown{name, strnlen(name, 256)};
    const auto hide = [name] { std::memset(name, 0, 256); };
    for (std::size_t index = 0; index < g_module_table.size(); ++index) {
        const SysmoduleEntry& entry = g_module_table[index];
        // This also keeps empty rows away from the string below: their name is null, and a
        // std::string must not be built from a null pointer.
        if ((entry.flags & FlagGameLibrary) == 0) {
            continue;
        }
        const std::string base = entry.name;
        // The two .sprx spellings are compared while the walk stands on their own rows, so they
        // count only if those rows carry FlagGameLibrary.
        if (shown == base + ".prx" || (index == kRowLibc && shown == "libc.sprx") ||
            (index == kRowFios2 && shown == "libSceFios2.sprx")) {
            // shown looks into the buffer being cleared, so the walk has to end right after this.
            hide();
            return;
        }
    }
}

} // namespace Libraries::SysModule
