// The console system-service library family: system parameters, status, the display's safe
// area, the splash screen, the queue of system events that other libraries fill, and the
// game's request to start another executable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::SystemService {

#include "core/libraries/system/systemservice_errors.inc"

enum class OrbisSystemServiceParamId : std::int32_t {
    Lang = 1,
    TimeZone = 4,
    Summertime = 5,
    EnterButtonAssign = 1000,
};

// Copied whole, in the game's memory and in the queue alike; the data's layout belongs to the
// library that pushes the event.
struct OrbisSystemServiceEvent {
    std::uint32_t event_type;
    std::uint8_t data[8192];
};
static_assert(sizeof(OrbisSystemServiceEvent) == 8196);

// Only these leading bytes of the game's record are written.
struct OrbisSystemServiceStatus {
    std::uint32_t event_num;
    std::uint8_t is_system_ui_overlaid;
    std::uint8_t fixed[4]; // 0, 1, 0, 0
};
static_assert(offsetof(OrbisSystemServiceStatus, fixed) == 5);

struct OrbisSystemServiceDisplaySafeAreaInfo {
    float ratio; // only this first field is written
};

// Appends a copy of the record to the event queue. Any thread.
void PushSystemServiceEvent(const OrbisSystemServiceEvent& event);
// The "show_splash" setting, until the game hides the splash screen.
bool IsSplashScreenVisible();

std::int32_t sceSystemServiceParamGetInt(std::int32_t param_id, std::int32_t* value);
std::int32_t sceSystemServiceGetStatus(OrbisSystemServiceStatus* status);
std::int32_t sceSystemServiceReceiveEvent(OrbisSystemServiceEvent* event);
std::int32_t sceSystemServiceGetDisplaySafeAreaInfo(OrbisSystemServiceDisplaySafeAreaInfo* info);
std::int32_t sceSystemServiceHideSplashScreen();
std::int32_t sceSystemServiceIsBgmPlaying();
std::int32_t sceShellCoreUtilIsBgmPlaying();
std::int32_t sceShellCoreUtilIsBgmCpuBudgetAcquired();
std::int32_t sceShellCoreUtilIsBgmCpuBudgetAvailable();
// Relaunches the program with the executable `path` (a guest path) and the guest arguments
// `argv` (ended by a null entry; may be null). Ends the process when the path does not exist.
std::int32_t sceSystemServiceLoadExec(const char* path, const char* const* argv);

// How registration reads the game's compiled SDK version: the kernel's
// sceKernelGetCompiledSdkVersion contract (0, or an error for a null pointer).
using CompiledSdkVersionReader = std::int32_t (*)(std::uint32_t* version);
// Keeps the version for the language lowering; a reader that fails is fatal.
void StoreCompiledSdkVersion(CompiledSdkVersionReader read);

// Stores the game's compiled SDK version, then registers every export of the family.
// Once, on the main thread, before the game runs.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::SystemService
