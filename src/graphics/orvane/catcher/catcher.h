// The GPU crash catcher: its switches, the watch and guard threads that report stalls, the
// render thread's phases, frame history and events, last words, the pass times and the GPU pass
// trace with the lost-device report. Without Vulkan headers, so the program's start-up may
// include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/call_site.h"
#include "graphics/orvane/scene_ring.h"

typedef struct VkCommandBuffer_T* VkCommandBuffer;
namespace vk {
class DispatchLoaderDynamic;
}
struct VkRenderingInfo;

namespace Orvane {

struct Device;
class Memory;
struct Pipeline;

namespace PassTimes {
// How far the GPU got through the frame in a pass-time slot.
struct SlotState {
    bool readable = false;
    bool done = false;
    std::uint64_t game_frame = 0;
    std::uint32_t begun = 0;
    std::uint32_t finished = 0;
    // Sections; 61 when none.
    std::uint32_t last_finished = 61;
    std::uint32_t in_work = 61;
};
SlotState ReadSlot(std::uint32_t slot);
// Held around each submit, present and wait on the device's queue and each query read (the
// watch's only on a software driver): that driver answers a query read on the queue's own
// context, racing its queue thread.
std::mutex& QueueMutex();
// Section 0 to 60; "" past them.
const char* SectionName(std::uint32_t section);
} // namespace PassTimes

namespace Catcher {
// The catcher's on switch; main sets it from the port setting gpu_crash_catcher, once.
extern bool On;
// The body of "--catcher-outside": nothing to watch from outside on this platform.
int RunOutside(std::uint32_t pid);
// Shows the last words a previous run left, then makes each way of dying leave its own.
void InstallCrashHandlers(const std::filesystem::path& log_folder);
void StartOutsideWatcher(const std::filesystem::path& log_folder);
// Puts the abort handler back in front of any a library installed since, chaining that one, and
// sets this thread's terminate handler.
void KeepHandlers();
// The last words of a dying process: only the first way of dying speaks.
void Last(const char* how);

// With the catcher on, once the instance exists: takes the driver's messages (info, warning
// and error; general, validation and performance) into the log through VK_EXT_debug_utils.
void LogInstance(const Device& device);
// With the catcher on, right after the device's entry points are loaded and the draw marks
// wrapped theirs: binds of noted pipelines also push the loop-limit counts' address.
void WrapCommands(Device& device);
// With the catcher on, once the device exists.
void LogDevice(const Device& device);
// Error messages of the validation layer taken since the instance was made.
std::uint64_t ValidationErrors();
// The game frame counter: whichever capture hook starts a game frame advances it.
std::uint64_t GameFrameCount();
void AdvanceGameFrame();

// Starts the watch and guard threads; the render thread's start, only while the catcher is on.
void Start(Memory& memory);
// 128 while the catcher is on (its own words follow the pipeline's), else `bytes`.
std::uint32_t PushConstantBytes(std::uint32_t bytes);
// The counting builds of the surface programs write storage from fragments: only while the
// catcher is on and on a device that lets fragments store.
bool CountsInFragments(const Device& device);
void LoopHook(std::uint32_t vendor_id, std::uint32_t device_id);

// What the render thread is doing.
enum Phase : std::uint32_t {
    PhaseIdle = 0,
    PhaseWait = 1,
    PhaseAcquire = 2,
    PhaseRecord = 3,
    PhaseSubmit = 4,
    PhasePresent = 5,
};
const char* PhaseName(std::uint32_t phase);
const char* PhaseShortName(std::uint32_t phase);

// One frame of the render thread's history.
struct FrameRecord {
    std::uint64_t renderer_frame;
    std::uint64_t game_frame;
    std::uint64_t indices;
    std::uint32_t draws;
    std::uint32_t casters;
    std::uint32_t particle_draws;
    std::uint32_t mesh_samples;
    std::uint32_t effect_draws;
    std::uint32_t memory_used_mb;
    std::uint32_t memory_budget_mb;
    std::uint8_t world_drawn;
    std::uint8_t sent;
    std::uint8_t gpu_times_known;
    float phase_ms[6];
    // The whole frame, then the 61 pass-time sections.
    float gpu_ms[62];
};

struct Event {
    std::int64_t time;
    std::uint64_t game_frame;
    std::uint64_t value;
    char text[64];
};

// The render thread's side, only while the catcher is on (the callers test On).
void BeginFrame(const Scene::Header& header);
void EnterPhase(std::uint32_t phase);
// A frame is done with, sent or not; `slot` is its pass-time slot.
void EndFrame(bool sent, std::uint32_t slot);
// The render thread's bounded fence wait answered "not yet".
void CountNotYet();
void NoteEvent(std::string_view text, std::uint64_t value);
// The pad library, for each state a read converts; only the first state of a read counts.
void NotePadButtons(std::uint32_t index, std::uint32_t buttons);
void NoteGpuTimes(std::uint64_t game_frame, const double* values, std::size_t count);
// The event ring as text, oldest first.
std::vector<std::string> EventLines();
// The newest `count` closed frames at most, oldest first.
std::vector<FrameRecord> History(std::size_t count);
std::uint64_t HistoryCount();

// Watch lines beyond the run's 600th are dropped; kept ones (the last 24) go to the loss report.
void LogWatch(std::string line, bool keep);
std::vector<std::string> KeptWatchLines();
// A block of lines under a title; lines beyond the run's 4000th are dropped.
void LogLines(std::string_view title, const std::vector<std::string>& lines);
// Writes the items in lines of about 400 characters, "{title} ({n} in all, part {k}): ...";
// an item is never cut.
extern const std::function<void(std::string_view title, const std::vector<std::string>& items)>
    LogList;
// The paths of the shared libraries mapped into the process, each once, in map order.
std::vector<std::string> LoadedLibraries();
// The catcher's part of a lost-device report; stops the watch.
void ReportLoss(const Device& device);
// The device's memory heaps; says nothing yet.
void LogMemory(const Device& device);
namespace Marks {
// The draw marks' Max mode (gpu_crash_catcher 2), fixed by main before the device is made.
extern bool max_mode;
// With the catcher on, right after the device's entry points are loaded.
void WrapCommands(Device& device);
// The catcher's start on the render thread: the marks buffer, and marks for this thread only.
void Start(Memory& memory);
// One line for the watch: how far the GPU got through the marked calls.
std::string Summary();
// The marks' part of the loss report.
void Report();
} // namespace Marks
// The GPU programs' loop-limit counters: a small buffer whose address every noted pipeline's
// bind pushes at offset 120.
namespace Counts {
void Start(Memory& memory);
// After a pipeline of the counting programs is built: its binds push the buffer's address to
// `stages`.
void NoteLayout(const Pipeline& pipeline, std::uint32_t stages);
// The render thread's frame end: a look every 2 s.
void Tick();
// Adds the counters' growth to the totals and logs them when they grew.
void LogNow();
// LogNow when the buffer exists.
void LogIfMade();
} // namespace Counts
// At most 6 a run.
void LookCloser(std::string_view reason, bool gpu_report);
// A small job on the device's second queue, told in words.
std::string Probe();
std::string DescribeSlot(std::uint32_t slot);
std::string DescribePassTrace();

// What this platform does not read, in words.
std::vector<std::string> StackLines();
bool ReadingStacks();
bool CarriesNames();
std::vector<std::string> SystemLinesAtStart();
std::vector<std::string> SystemLines();
std::string GpuLoadText();
// The hook installer gives the game executable's load base: code addresses within its 128 MiB
// then read as the game's own, at the address the game was linked for.
void SetImageEnd(std::uint64_t base);
std::string DescribeCodeAddress(std::uint64_t address);
// Trace points, for a trace reader this system does not have.
void Trace(std::uint32_t kind, std::uint64_t value);

// One cycle of the watch thread after its 50 ms sleep, apart from the thread so a test clock
// can drive it. Each watch thread keeps one.
class Watch {
public:
    Watch();
    // False once the loss report stopped the watch.
    bool Cycle();

private:
    std::uint64_t game_frames = 0;
    std::int64_t game_changed_us = 0;
    std::int64_t late_ms = 250;
    std::int64_t phase_ms = 1000;
    std::int64_t game_ms = 3000;
    std::uint64_t seen_submitted = 0;
    bool known = false;
    bool tracking = false;
    std::uint64_t tracked_frame = 0;
    std::uint32_t tracked_slot = 0;
    std::int64_t first_late_us = 0;
    bool over_a_second = false;
    bool still = false;
    bool long_call = false;
    bool no_frames = false;
    std::uint32_t seen_phase = 0;
    // A call of the same kind as the last one seen is a new call all the same.
    std::int64_t seen_phase_started_us = 0;
};

// One cycle of the guard thread after its 0.5 s sleep.
class Guard {
public:
    void Cycle();

private:
    std::int64_t threshold_ms = 6000;
};
} // namespace Catcher

// Seams of the catcher for tests: the clock and what a slot read answers.
namespace CatcherDetail {
struct Seams {
    // Steady-clock nanoseconds; empty: the real clock.
    std::int64_t (*now_ns)() = nullptr;
    // Empty: PassTimes::ReadSlot.
    PassTimes::SlotState (*read_slot)(std::uint32_t) = nullptr;
};
void SetSeams(const Seams& seams);
std::int64_t NowNs();
// The device and memory the probe uses (LogDevice and Start set them in the program).
void SetProbeDevice(const Device* device, Memory* memory);
// The run's caps, counters and records back to their start, for tests in one process.
void ResetForTests();
// The render thread's part of the watch: the last sent frame and the phase.
void MarkWatchAlive();
} // namespace CatcherDetail

// The catcher's own tests, asked for by ORVANE_CATCHER_TEST ("name" or "name,game frame"):
// each provokes one failure the catcher reports, once per process, on its own hook.
namespace Catcher::Test {
enum class Kind : std::uint32_t {
    None = 0,
    Stall = 1,
    LongStall = 2,
    Freeze = 3,
    Render = 4,
    Watch = 5,
    Crash = 6,
    Abort = 7,
    Terminate = 8,
    Exit = 9,
    Kill = 10,
};
// Reads the request; the catcher's start, before its threads run.
void Start(Memory& memory);
// The capture hooks, right after the game frame count went up; also keeps the crash handlers.
void AtGameFrame(std::uint64_t game_frame);
// The render thread's frame start.
void AtRenderFrame(std::uint64_t game_frame);
// The world's recording, right before the water pass.
void AtWaterPass(const vk::DispatchLoaderDynamic& dispatch, VkCommandBuffer cmd,
                 std::uint64_t game_frame);
// Each cycle of the watch thread.
void AtWatch();
// "Orvane catcher test: {text} now", flushed.
void Say(std::string_view text);
} // namespace Catcher::Test

namespace CatcherTestDetail {
Catcher::Test::Kind RequestedKind();
std::uint64_t DueFrame();
// The requested sleeps go to `sleep` instead (null: really sleep); the request is read again.
void SetSleep(void (*sleep)(std::int64_t ms));
void Restart(Memory& memory);
} // namespace CatcherTestDetail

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
// For tests: the pool goes, once the device is idle, so a later fixture starts without it.
void StopForTests();
} // namespace PassTimesDetail

namespace Overlays {
// Whether an overlay library is loaded in the process.
void LogOverlays();
} // namespace Overlays

namespace DeviceLost {
// True when the file records a lost device ("Orvane: the device is lost").
bool LastRunLostDevice(const std::filesystem::path& log_file);
void TurnOnTrace(std::string_view reason);
// The live GPU buffers by device address, and the last 16,384 freed ones, so that any device
// address can be told: which buffer, which offset, which line made it. Every buffer made or
// destroyed through Memory is noted here.
void AddBuffer(std::uint64_t address, std::uint64_t size, const Common::CallSite& where,
               void* mapped, std::uint64_t buffer);
void RemoveBuffer(std::uint64_t address);
std::string DescribeAddress(std::uint64_t address);
// For callers that hold the trace mutex.
std::string DescribeAddressLocked(std::uint64_t address);
// Up to `n` bytes from the address to the end of its live buffer, through its CPU mapping;
// empty when no mapped live buffer holds it.
std::vector<std::uint8_t> ReadBytes(std::uint64_t address, std::size_t n);
struct BufferRange {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};
// {0, 0} for a null or unknown handle.
BufferRange FindBuffer(std::uint64_t buffer);

constexpr std::uint32_t MaxPasses = 48;
// One of the four recent frames as the host recorded it.
struct FrameTrace {
    std::uint64_t frame = 0;
    std::uint32_t pass_count = 0;
    std::uint8_t passes[MaxPasses] = {};
    // The CPU mapping of the slot memory that holds the frame's packet; 0 once forgotten.
    std::uint64_t packet = 0;
    // The bytes of that slot: a header claiming more is not read.
    std::uint64_t packet_bytes = 0;
    Scene::Header header{};
};
struct PacketTotals {
    std::uint64_t looked_at = 0;
    std::uint64_t bad = 0;
};
// Every device address of the record's packet against the live buffers; at most 32 lines for bad
// ones between two packet reports.
PacketTotals CheckPacket(const FrameTrace& record);
// The packets of the frames in flight up to frame `n`: counts and checks.
void ReportPackets(std::uint64_t n);
void ReportMemory();
// Acts only on a lost device (VK_ERROR_DEVICE_LOST): logs it once, naming the step.
void Check(const Device& device, std::int32_t result, std::string_view step);
void Start(const Device& device, Memory& memory, std::uint32_t frame_sets = 2);
void MarkSubmit();
// The slot memory a frame reads, and a slot's memory that is gone.
void Note(const Scene::Header& header, std::uint64_t slot_host);
void ForgetPacket(std::uint64_t slot_host);
// The GPU pass trace; nothing unless it is on.
void MarkPass(const Device& device, VkCommandBuffer cmd, std::uint32_t mark);
// Inside a rendering: with the trace on, the rendering is ended and begun again with
// `rendering`, whose attachments must load and store what was drawn so far.
void MarkPassInRendering(const Device& device, VkCommandBuffer cmd, std::uint32_t mark,
                         const VkRenderingInfo& rendering);
// "frame start" to "present" for passes 0 to 31.
const char* PassName(std::uint32_t pass);
// The renderer's frame number: 0 before the first frame.
std::uint64_t FrameNumber();
// The last pass recorded in the current frame's record; 0 when it holds none.
std::uint8_t LastPass();
// Words 0 to 31 of the trace buffer; false (and `out` untouched) while the trace is off.
bool ReadTrace(std::array<std::uint32_t, 32>& out);
// The GPU's part of a closer look: the packets, the memory line and some records as words.
void ReportRecords();
} // namespace DeviceLost

namespace DeviceLostDetail {
// For tests, on the render thread between frames: the passes recorded for `frame`, in order;
// empty when its record has been reused.
std::vector<std::uint8_t> Passes(std::uint64_t frame);
} // namespace DeviceLostDetail

} // namespace Orvane
