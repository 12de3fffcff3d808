// The GPU crash catcher's switches and the calls other parts make into it. The catcher itself
// (hang and lost-device reports, the pass trace, last words) comes later; until then these keep
// the switches, record nothing and report what they can in the log. Without Vulkan headers, so
// the program's start-up may include it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string_view>

namespace Orvane {

struct Device;

namespace Catcher {
// The catcher's on switch; main sets it from the port setting gpu_crash_catcher.
extern bool enabled;
// The body of "--catcher-outside": nothing to watch from outside on this platform.
int RunOutside(std::uint32_t pid);
void InstallCrashHandlers(const std::filesystem::path& log_folder);
void StartOutsideWatcher(const std::filesystem::path& log_folder);

// With the catcher on, once the instance exists: takes the driver's messages (info, warning
// and error; general, validation and performance) into the log through VK_EXT_debug_utils.
void LogInstance(const Device& device);
// With the catcher on, right after the device's entry points are loaded.
void WrapCommands(Device& device);
// With the catcher on, once the device exists.
void LogDevice(const Device& device);
// Error messages of the validation layer taken since the instance was made.
std::uint64_t ValidationErrors();
// The game frame counter: whichever capture hook starts a game frame advances it.
std::uint64_t GameFrameCount();
void AdvanceGameFrame();
} // namespace Catcher

namespace CatcherMarks {
extern bool max_mode;
void WrapCommands(Device& device);
} // namespace CatcherMarks

namespace DeviceLost {
// True when the file records a lost device ("Orvane: the device is lost").
bool LastRunLostDevice(const std::filesystem::path& log_file);
void TurnOnTrace(std::string_view reason);
bool TraceOn();
// The address ranges of live buffers, for the address checks of a lost-device report.
void AddBuffer(std::uint64_t address, std::uint64_t size, const std::source_location& where,
               void* mapped, std::uint64_t buffer);
void RemoveBuffer(std::uint64_t address);
// Acts only on a lost device (VK_ERROR_DEVICE_LOST): logs it once, naming the step.
void Check(const Device& device, std::int32_t result, std::string_view step);
} // namespace DeviceLost

} // namespace Orvane
