// The GPU crash catcher's switches and the calls other parts make into it. The catcher itself
// (hang and lost-device reports, the pass trace, last words) comes later; until then these keep
// the switches, record nothing and report what they can in the log. Without Vulkan headers, so
// the program's start-up may include it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string_view>
#include <vector>

typedef struct VkCommandBuffer_T* VkCommandBuffer;

namespace Orvane {

struct Device;
class Memory;
namespace Scene {
struct Header;
}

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

// The render thread's side, only while the catcher is on.
void Start(Memory& memory);
// 128 while the catcher is on (its own words follow the pipeline's), else `bytes`.
std::uint32_t PushConstantBytes(std::uint32_t bytes);
void NoteLayout(std::uint64_t pipeline_layout, std::uint32_t stages = 31);
void BeginFrame(const Scene::Header& header);
// Phases 1 to 5 of the frame loop.
void EnterPhase(std::uint32_t phase);
void EndFrame(bool drawn, std::uint32_t frame_set);
void NoteEvent(std::uint32_t length, const char* text, std::uint64_t value);
// One more liveness tick of a wait that timed out.
void CountFrame();
void LoopHook(std::uint32_t vendor_id, std::uint32_t device_id);
} // namespace Catcher

namespace CatcherTest {
// The self-test's per-frame step and its GPU-load tests.
void Say(std::uint64_t game_frame);
void Say(const Device& device, VkCommandBuffer cmd, std::uint64_t game_frame);
} // namespace CatcherTest

namespace PassTimes {
// The per-pass GPU times written to the pass_times file: 62 timestamp queries per frame set
// (the frame's start, then one after each of the 61 sections). Off when the GPU's queue has no
// timestamps; every call below then does nothing.
void Start(const Device& device, std::uint32_t frame_sets = 2);
// Resets the set's queries and writes the start stamp.
void BeginFrame(VkCommandBuffer cmd, std::uint32_t frame_set, const Scene::Header& header);
// Ends section 0 to 60 of the frame begun last; at most once per section and frame.
void Mark(VkCommandBuffer cmd, std::uint32_t section);
// Once the set's frame finished: reads back the stamps it wrote.
void WriteRow(std::uint32_t frame_set);
void Report();
} // namespace PassTimes

namespace PassTimesDetail {
// A finished frame's stamps as read back: bit n of `marked` tells that section n was marked.
struct Row {
    std::uint64_t game_frame = 0;
    bool started = false;
    std::uint64_t start = 0;
    std::uint64_t marked = 0;
    std::uint64_t ticks[61] = {};
};
// For tests: the rows read back last, oldest first.
std::vector<Row> Rows();
} // namespace PassTimesDetail

namespace Overlays {
// Whether an overlay library is loaded in the process.
void LogOverlays();
} // namespace Overlays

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
void Start(const Device& device, Memory& memory, std::uint32_t frame_sets = 2);
void MarkSubmit();
// The slot memory a frame reads, and a slot's memory that is gone.
void Note(std::uint64_t slot_host);
void ForgetPacket(std::uint64_t slot_host);
// The GPU pass trace; nothing unless it is on.
void MarkPass(const Device& device, VkCommandBuffer cmd, std::uint32_t mark);
void MarkPassInRendering(const Device& device, VkCommandBuffer cmd, std::uint32_t mark);
} // namespace DeviceLost

} // namespace Orvane
