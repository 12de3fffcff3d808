/*
 * Watches the renderer for GPU frames that do not finish, keeps evidence about recent frames, and
 * writes it to the log when a thread dies or the device is lost. The render thread feeds it
 * through the phase calls, the GPU timestamps of PassTimes and the pass and packet records of
 * DeviceLost. A detached watch thread compares that state with the clock and logs lateness at
 * doubling intervals, while a guard thread reports a watch that has gone silent. DeviceLost::Check
 * starts the lost-device report. TurnOnTrace has to come before DeviceLost::Start, and pass 0 of a
 * frame before its Note.
 */
#include "graphics/orvane/catcher/catcher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <csignal>
#include <exception>
#include <new>

#include <dlfcn.h>
#include <emmintrin.h>
#include <fcntl.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "common/thread.h"
#include "graphics/orvane/catcher/catcher_reports.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/flip_pool.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {

namespace Catcher {

// A plain bool that WriteRow, Check and WriteTrace read without synchronisation, so it has to be
// set before other threads run.
bool On = false;

namespace {
// Closed frames are kept at count % 256, so frame record 256 overwrites record 0. At 60 frames a
// second that is a little over four seconds of history.
constexpr std::size_t HistorySize = 256;
constexpr std::size_t RingSize = 256;
// Counted over the whole run by LogWatch. Once used up, later watch lines are neither logged nor
// kept for the loss report.
constexpr std::uint32_t MaxWatchLines = 600;
// One budget shared by every caller of LogLines for the whole run, so a long list leaves less for
// the next.
constexpr std::uint32_t MaxListLines = 4000;
constexpr std::uint32_t MaxCloserLooks = 6;
// The newest watch lines that ReportLoss repeats beside the loss, as the originals may stand far
// up in the log.
constexpr std::size_t KeptLines = 24;

// Header fields the frame records and the scene-change events read.
constexpr std::size_t IndicesAt = 144;
// Byte offset of the first of three 32-bit counts that lie side by side, read at 408, 412 and 416.
constexpr std::size_t CastersAt = 408; // three cascades
constexpr std::size_t PointLightsAt = 716;
constexpr std::size_t ParticleLibraryAt = 776;
constexpr std::size_t ParticleDrawsAt = 788;
constexpr std::size_t MeshSamplesAt = 836;
constexpr std::size_t EffectDrawsAt = 848;
constexpr std::size_t WaterDrawsAt = 872;

using Renderer::HeaderValue;

// The catcher's one process-wide record.
struct State {
    // The baseline that ReportLoss subtracts from the libraries mapped at the loss, which leaves
    // those that arrived during the run.
    std::vector<std::string> libraries_at_start;
    std::mutex watch_lines_mutex;
    std::deque<std::string> watch_lines;
    // Taken straight from the steady clock when S() first runs, not through the test clock.
    // LogWatch prints its times relative to it.
    std::int64_t started_at = std::chrono::steady_clock::now().time_since_epoch().count();
    // Null until KeepDevice has run. Probe needs both this and the memory below and gives up
    // politely without them.
    std::atomic<const Device*> device{nullptr};
    std::atomic<Memory*> memory{nullptr};
    // The clock reading up to which time has already been charged to a phase. AddPhaseTime moves
    // it on at each change of phase.
    std::int64_t last_mark_ns = 0;
    // The frame being built. It enters the history when EndFrame copies it there, and then starts
    // again from zero.
    FrameRecord current{};
    std::array<FrameRecord, HistorySize> history{};
    // Counts the frames closed since the start and is not capped at 256. The newest record is at
    // (count - 1) % 256, and a reader that loads the count with acquire sees the records stored
    // before it.
    std::atomic<std::uint64_t> history_count{0};
    std::mutex ring_mutex;
    std::array<Event, RingSize> ring{};
    // The place the next event is written to. Together with the saturating ring_count it gives the
    // oldest event, as AddEvents works out.
    std::uint32_t ring_next = 0;
    std::uint32_t ring_count = 0;
    // Set by ReportLoss. It ends the watch thread and quiets the guard's complaint about a silent
    // watch, which is then expected.
    std::atomic<bool> stop{false};
    // Microseconds, not nanoseconds. EnterPhase and EndFrame store it with the phase, and the
    // watch measures a stay from it.
    std::atomic<std::int64_t> phase_started_us{0};
    // The watch's heartbeat in microseconds, refreshed by MarkAlive and judged by Guard::Cycle.
    std::atomic<std::int64_t> watch_alive_us{0};
    std::atomic<std::uint32_t> watch_line_count{0};
    std::atomic<std::uint32_t> closer_look_count{0};
    // The probe's objects: the watch thread's only.
    vk::CommandPool probe_pool;
    // Recorded afresh for each probe, which the Vulkan rules allow only once the GPU is done with
    // the last recording. probe_pending keeps that rule.
    vk::CommandBuffer probe_commands;
    vk::Fence probe_fence;
    Buffer probe_buffer{};
    // True after a probe timed out: the GPU may still own the command buffer and the fence, so
    // neither is touched until the fence signals.
    bool probe_pending = false;
    // How often the driver answered the current wait with "not yet". EnterPhase sets it back to 0
    // when a new wait begins.
    std::atomic<std::uint32_t> not_yet_count{0};
    std::atomic<std::uint32_t> phase{0};
    std::atomic<std::uint32_t> submitted_slot{0};
    std::atomic<std::int64_t> submitted_at_us{0};
    // Stored after the slot and the time, with release, so the watch that loads it with acquire
    // finds values at least as new in those two.
    std::atomic<std::uint64_t> submitted_count{0};
    std::atomic<std::uint32_t> list_line_count{0};
    // The scene-change memory.
    std::uint8_t world_drawn_seen = 0;
    // These hold the previous frame's value, so an event is noted on the change and not again on
    // each frame that keeps it.
    std::uint32_t water_seen = 0;
    std::uint32_t point_lights_seen = 0;
    std::uint32_t particle_library_seen = 0;
    std::atomic<std::uint32_t> pad_buttons_seen{0};
};

// The function-local static makes the first call create the state, and the language lets just one
// thread do so even when several arrive together.
State& S() {
    // Never destroyed: the detached threads and the dying process's handlers read it to the end.
    static State* state = new State();
    return *state;
}

// Test doubles for the clock and for the slot reads. Null stands for the real ones.
std::atomic<std::int64_t (*)()> g_now_ns{nullptr};
std::atomic<PassTimes::SlotState (*)(std::uint32_t)> g_read_slot{nullptr};

// Division drops the rest: 1,999 ns reads as 1 µs.
std::int64_t NowUs() {
    return CatcherDetail::NowNs() / 1000;
}

// The watch and DescribeSlot read slots through here, so tests can play a hanging GPU without one.
PassTimes::SlotState ReadSlotSeam(std::uint32_t slot) {
    const auto read = g_read_slot.load(std::memory_order_relaxed);
    return read != nullptr ? read(slot) : PassTimes::ReadSlot(slot);
}

// Charges the time since the last mark to the phase being left. With a mark at 10 ms and now at
// 13.5 ms, phase_ms[leaving] grows by 3.5.
void AddPhaseTime(std::uint32_t leaving, std::int64_t now) {
    State& s = S();
    // A phase number past the six known ones has no place in the array. Its time is dropped, not
    // charged to the next phase, because the mark below moves on all the same.
    if (leaving < 6) {
        s.current.phase_ms[leaving] +=
            static_cast<float>(static_cast<double>(now - s.last_mark_ns) / 1e6);
    }
    s.last_mark_ns = now;
}

// Compares the header with what the last frame held and notes the edges. It runs once for each
// BeginFrame, so the seen values describe the frame before.
void NoteSceneChanges(const Scene::Header& header) {
    State& s = S();
    const bool world = header.screen_capture == 0;
    // world_drawn_seen starts at 0, so the first frame that draws the world counts as a change,
    // while a start on the screen alone notes nothing.
    if (world && s.world_drawn_seen == 0) {
        s.world_drawn_seen = 1;
        NoteEvent("the world is drawn", header.world_draws);
    } else if (!world && s.world_drawn_seen == 1) {
        s.world_drawn_seen = 0;
        NoteEvent("only the screen is drawn", header.world_draws);
    }
    const auto water = HeaderValue<std::uint32_t>(header, WaterDrawsAt);
    // Counts of 0, 3, 5, 0 over four frames note a begin with value 3 and an end. The step from 3
    // to 5 is no event.
    if (water != 0 && s.water_seen == 0) {
        NoteEvent("water draws begin", water);
    } else if (water == 0 && s.water_seen != 0) {
        NoteEvent("water draws end", 0);
    }
    // Stored on every path, after both comparisons. Moved above them, it would make old and new
    // equal and no edge would show.
    s.water_seen = water;
    const auto lights = HeaderValue<std::uint32_t>(header, PointLightsAt);
    if (lights != 0 && s.point_lights_seen == 0) {
        NoteEvent("point lights begin", lights);
    } else if (lights == 0 && s.point_lights_seen != 0) {
        NoteEvent("point lights end", 0);
    }
    s.point_lights_seen = lights;
    const auto library = HeaderValue<std::uint32_t>(header, ParticleLibraryAt);
    // Unlike the counts above, a change between two values that are both not 0 is an event here
    // too, and so is a change back to 0.
    if (library != s.particle_library_seen) {
        NoteEvent("the particle library changes, as an area loads", library);
    }
    s.particle_library_seen = library;
    // A gap of 650,000,000 ns is noted as 650. One of exactly 400 ms is not noted.
    if (header.since_previous_ns > 400'000'000u) {
        NoteEvent("a gap in the game's frames, ms", header.since_previous_ns / 1'000'000u);
    }
}

std::string ResultName(vk::Result result) {
    const std::string name = vk::to_string(result);
    return name;
}

// Called at the start of each watch cycle and between the slow steps of a closer look, so the
// guard can tell slow work from a hang.
void MarkAlive() {
    S().watch_alive_us.store(NowUs(), std::memory_order_relaxed);
}

// Goes on with the remainder until NanoSleep reports the wait complete. Zero or less returns at
// once.
void SleepNs(std::int64_t ns) {
    std::int64_t left = ns;
    while (left > 0 && !Common::NanoSleep(left, &left, true)) {
    }
}

// Ends when ReportLoss sets the stop flag, seen either here or by Cycle. The sleep comes first, so
// the first look is 50 ms after the start.
void WatchThread() {
    Watch watch;
    while (!S().stop.load(std::memory_order_relaxed)) {
        SleepNs(50'000'000);
        if (!watch.Cycle()) {
            break;
        }
    }
}

// Writes the start-up lines from its own thread, so the caller of Start does not wait for them,
// and then checks the watch twice a second.
void GuardThread() {
    LogLines("system at the start", SystemLinesAtStart());
    if (CarriesNames()) {
        LOG_INFO(Render_Vulkan, "Orvane catcher: the executable carries its functions' names");
    } else {
        LOG_INFO(Render_Vulkan,
                 "Orvane catcher: the executable does not carry its functions' names");
    }
    Guard guard;
    // The stop flag does not end this loop: after a loss Cycle still puts the crash handlers back
    // in place.
    for (;;) {
        SleepNs(500'000'000);
        guard.Cycle();
    }
}
} // namespace

int RunOutside(std::uint32_t) {
    return 0;
}

namespace {
// The last words are formed in static storage and written with plain calls, so a death inside
// an allocation or with the logger's locks held still speaks and still ends.
constexpr std::size_t LastWordsBytes = 64 << 10;
// The last run's file is repeated line by line. This and the two limits below bound what an
// overgrown file can add to the new log.
constexpr std::size_t ShownLines = 600;
constexpr std::size_t ShownLineBytes = 2000;
constexpr std::size_t ShownFileBytes = 4 << 20;
// Two seconds. If the logger's locks are held for good, the dying thread moves on after this and
// the file still has the words.
constexpr std::int64_t LoggerWaitNs = 2'000'000'000;
constexpr const char* LastWordsFile = "catcher_last_words.txt";

// The handler that stood before ours. OnTerminate calls it after the last words, so its own report
// still appears.
std::terminate_handler g_previous_terminate = nullptr;
std::new_handler g_previous_new = nullptr;
// The first caller of Last finds 0 and speaks. Anything above 0 also keeps OnExit from removing
// the file that was just written.
std::atomic<std::uint32_t> g_last_words_count{0};
// Per thread, so KeepHandlers sets OnTerminate once on each thread that calls it and not at every
// frame.
thread_local bool t_terminate_set = false;
// Formed in advance, because Last must not build a path with an allocation. An empty string means
// there is no file to write or remove.
char g_last_words_path[4096] = {};
bool g_handlers_installed = false;

// A foreign abort handler in the form it was installed with; slots are never reused while one
// may be read, since KeepHandlers takes a new one for each handler it chains.
struct Chained {
    // At most one of the two is set, following the SA_SIGINFO flag the handler was registered
    // with.
    void (*plain)(int);
    void (*info)(int, siginfo_t*, void*);
};
constexpr std::uint32_t ChainSlots = 64;
Chained g_chained[ChainSlots];
std::atomic<std::uint32_t> g_chained_next{0};
// Index of the handler chained last, or -1 while none is. It is stored after the slot's contents,
// so a handler that reads it finds a complete entry.
std::atomic<std::int32_t> g_chained_at{-1};

char g_words[LastWordsBytes];
// Bytes used in g_words, newlines included. Last sets it back to 0 before forming the text.
std::size_t g_words_length = 0;
// Semaphores and not a condition variable, since sem_post is one of the calls allowed inside a
// signal handler.
sem_t g_speak;
sem_t g_spoken;

// Adds a line to the fixed buffer and cuts what does not fit.
void AddWord(std::string_view line) {
    const std::size_t room = LastWordsBytes - g_words_length;
    // One byte is held back for the newline. With 65,530 of 65,536 bytes used, room is 6, so 5
    // characters and the newline go in and the buffer is full. At full, room is 0 and both steps
    // add nothing.
    const std::size_t taken = std::min(line.size(), room > 0 ? room - 1 : 0);
    std::memcpy(g_words + g_words_length, line.data(), taken);
    g_words_length += taken;
    if (g_words_length < LastWordsBytes) {
        g_words[g_words_length++] = '\n';
    }
}

// Formats into a buffer on the stack and allocates no string for it. The result's size is the
// length the whole text would need, maybe over 512, so it is cut to the buffer before the view is
// made.
template <typename... Args>
void AddWordf(fmt::format_string<Args...> format, Args&&... args) {
    char line[512];
    const auto made = fmt::format_to_n(line, sizeof(line), format, std::forward<Args>(args)...);
    AddWord({line, std::min(made.size, sizeof(line))});
}

// Carries on after a short write and after an interruption by a signal. Any other failure, or a
// write of nothing, ends it without a report, as the process is dying and has no better place to
// tell.
void WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t wrote = ::write(fd, data, length);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        data += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
}

// The logger thread of the last words: it speaks what Last formed, unless the logger's locks
// are held for good, in which case the dying thread stops waiting for it.
void Speaker() {
    // Waits for Last to post, logs the formed text and answers with g_spoken. It never returns, so
    // the thread must be detached.
    for (;;) {
        // sem_wait also returns when a signal interrupts it, which does not mean that words are
        // ready.
        while (sem_wait(&g_speak) != 0) {
        }
        std::string_view words{g_words, g_words_length};
        while (!words.empty()) {
            // With no newline left, end is npos: substr then takes the rest, and the remove below
            // empties the view, which ends the loop.
            const std::size_t end = words.find('\n');
            const std::string_view line = words.substr(0, end);
            LOG_CRITICAL(Render_Vulkan, "Orvane catcher: {}", line);
            words.remove_prefix(end == std::string_view::npos ? words.size() : end + 1);
        }
        Common::Log::Flush();
        // Posted after the flush, so the dying thread goes on once the lines have left the logger.
        sem_post(&g_spoken);
    }
}

// Polls every 10 ms, 200 times at most. A plain sem_wait could hold the dying process for ever
// when the logger is stuck.
void WaitForSpeaker() {
    std::int64_t waited = 0;
    while (sem_trywait(&g_spoken) != 0) {
        if (waited >= LoggerWaitNs) {
            return;
        }
        const timespec step{0, 10'000'000};
        nanosleep(&step, nullptr);
        waited += 10'000'000;
    }
}

// The events, formed without taking the ring's lock for long or allocating.
void AddEvents() {
    Catcher::State& s = Catcher::S();
    std::unique_lock lock{s.ring_mutex, std::defer_lock};
    // Tries for about 100 ms and then does without the events. The holder may have been stopped in
    // the middle of its work, and a blocking lock would keep the process from ending.
    for (int tries = 0; tries < 100 && !lock.try_lock(); ++tries) {
        const timespec step{0, 1'000'000};
        nanosleep(&step, nullptr);
    }
    if (!lock.owns_lock()) {
        AddWord("before the death: the events are held by another thread");
        return;
    }
    const std::int64_t now = CatcherDetail::NowNs();
    for (std::uint32_t i = 0; i < s.ring_count; ++i) {
        // Oldest first. With ring_next 5 and ring_count 5, i = 0 gives slot 0. With a full ring
        // and ring_next 3 it gives slot 3, the next to be overwritten. Adding RingSize keeps the
        // unsigned sum from going below zero.
        const Catcher::Event& event =
            s.ring[(s.ring_next + Catcher::RingSize + i - s.ring_count) % Catcher::RingSize];
        AddWordf("before the death: {:.3f} s before, game frame {}: {} ({})",
                 static_cast<double>(now - event.time) / 1e9, event.game_frame, event.text,
                 event.value);
    }
}

// Repeats in this run's log what a death in the last run left in its file. A file that is missing
// or cannot be opened shows nothing.
void ShowPreviousWords(const std::filesystem::path& file) {
    const Common::FS::OpenedFile in = Common::FS::OpenRegularFile(file, O_RDONLY);
    if (in.fd < 0) {
        return;
    }
    // Made at the full 4 MiB at once and cut to what was read afterwards. A longer file loses its
    // end.
    std::string text(ShownFileBytes, '\0');
    std::size_t got = 0;
    // One read may return less than was asked, so the loop runs until the end of the file, an
    // error or a full buffer.
    while (got < text.size()) {
        const ssize_t read = ::read(in.fd, text.data() + got, text.size() - got);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    ::close(in.fd);
    text.resize(got);
    std::string_view rest = text;
    std::size_t shown = 0;
    while (!rest.empty() && shown < ShownLines) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The headline comes with the first line, so an empty file leaves no headline without
        // text.
        if (shown == 0) {
            LOG_WARNING(Render_Vulkan,
                        "Orvane catcher: the last run left last words in their own file:");
        }
        LOG_WARNING(Render_Vulkan, "Orvane catcher: the last run: {}",
                    line.substr(0, ShownLineBytes));
        // Empty lines count towards the 600 as well.
        ++shown;
    }
    if (shown > 0) {
        Common::Log::Flush();
    }
}

void OnAbort(int signal, siginfo_t* info, void* context);

// The flag is tested first because the two forms of handler may share storage, and sa_sigaction
// means something only with SA_SIGINFO.
bool IsOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &OnAbort;
}

// Puts OnAbort in place and remembers the handler it displaced. It can be called again and again:
// where ours already stands, nothing changes.
void SetAbortHandler() {
    struct sigaction ours {};
    // With its information and context: a chained handler of that form reads both.
    ours.sa_sigaction = &OnAbort;
    // Without this flag the system calls a handler with the signal number alone, and info and
    // context could not be passed on.
    ours.sa_flags = SA_SIGINFO;
    sigemptyset(&ours.sa_mask);
    struct sigaction old {};
    // Chaining ourselves would make OnAbort call OnAbort without end.
    if (sigaction(SIGABRT, &ours, &old) != 0 || IsOurs(old)) {
        return;
    }
    Chained chained{};
    // The old handler is stored in the form it was installed with, so that OnAbort calls it with
    // the arguments it expects.
    if ((old.sa_flags & SA_SIGINFO) != 0) {
        chained.info = old.sa_sigaction;
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN &&
               old.sa_handler != SIG_ERR) {
        chained.plain = old.sa_handler;
    }
    // The default action and ignoring are not functions to call. The index is left alone, so a
    // handler chained earlier stays chained.
    if (chained.info == nullptr && chained.plain == nullptr) {
        return;
    }
    // The number wraps at 64: the handler numbered 64, counting from 0, goes into slot 0 again.
    const std::uint32_t slot = g_chained_next.fetch_add(1, std::memory_order_relaxed) % ChainSlots;
    g_chained[slot] = chained;
    // Release after the slot is filled, matched by the acquire in OnAbort: whoever sees the index
    // sees the handler too.
    g_chained_at.store(static_cast<std::int32_t>(slot), std::memory_order_release);
}

// Speaks first, then gives the displaced handler its turn, as that one may end the process and
// never come back.
void OnAbort(int signal, siginfo_t* info, void* context) {
    Catcher::Last("called abort");
    const std::int32_t at = g_chained_at.load(std::memory_order_acquire);
    if (at >= 0) {
        // A copy, so the two tests and the call below work on the same entry.
        const Chained chained = g_chained[at];
        if (chained.info != nullptr) {
            chained.info(signal, info, context);
        } else if (chained.plain != nullptr) {
            chained.plain(signal);
        }
    }
    ::signal(SIGABRT, SIG_DFL);
    // The default action was restored just above, so this abort ends the process and does not
    // enter OnAbort again.
    std::abort();
}

// A terminate handler must not return. The abort is for a previous handler that does. It leads
// into OnAbort, where Last finds the words already spoken.
void OnTerminate() {
    Catcher::Last("called terminate: an exception nothing caught, or a thread destroyed while it "
                  "ran");
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    std::abort();
}

// Runs each time operator new finds no memory. The words say so once. This is why Last works from
// static buffers.
void OnNoMemory() {
    Catcher::Last("asked for memory the system did not give");
    if (g_previous_new != nullptr) {
        // Returning after the previous handler lets operator new try again, as that handler may
        // have freed something. Without one, returning would have operator new call this again and
        // again, so the process is ended.
        g_previous_new();
        return;
    }
    std::abort();
}

// Registered for both kinds of orderly exit. Its line in the log sets such an end apart from a
// death.
void OnExit() {
    LOG_INFO(Render_Vulkan, "Orvane catcher: a thread ends the process in order. Its calls: "
                            "stacks are not read on this system");
    // Flushed here, since after a quick exit nothing else of the program may run to do it.
    Common::Log::Flush();
    // Shown at this run's start and not replaced by a death since: the next start shows none.
    if (g_last_words_count.load() == 0 && g_last_words_path[0] != '\0') {
        ::unlink(g_last_words_path);
    }
}
} // namespace

// Meant for the program's start. Later calls do nothing, so the first log folder counts. Showing
// the old words, preparing the path and semaphores and starting the speaker come before the
// handlers that need them.
void InstallCrashHandlers(const std::filesystem::path& log_folder) {
    if (g_handlers_installed) {
        return;
    }
    g_handlers_installed = true;
    const std::filesystem::path file = log_folder / LastWordsFile;
    // Before any handler is in place, because Last truncates this same file and the previous run's
    // words would be gone.
    ShowPreviousWords(file);
    const std::string path = file.string();
    // A path of 4,096 bytes or more leaves the buffer empty, and Last then writes to standard
    // error alone.
    if (path.size() < sizeof(g_last_words_path)) {
        std::memcpy(g_last_words_path, path.c_str(), path.size() + 1);
    }
    // Both start at 0, so the speaker sleeps until a death. They must exist before the thread and
    // before the handlers that post them.
    sem_init(&g_speak, 0, 0);
    sem_init(&g_spoken, 0, 0);
    // Started while the process is healthy: starting a thread allocates, which a dying process may
    // not manage.
    std::thread{Speaker}.detach();
    g_previous_terminate = std::set_terminate(&OnTerminate);
    // This thread has its handler now, so KeepHandlers need not set it here again.
    t_terminate_set = true;
    g_previous_new = std::set_new_handler(&OnNoMemory);
    SetAbortHandler();
    std::atexit(&OnExit);
    // The program's own orderly end is a quick exit, which runs no atexit handler.
    std::at_quick_exit(&OnExit);
    LOG_INFO(Render_Vulkan,
             "Orvane catcher: the process's ways to die each leave a last word, in the log and in "
             "{}",
             LastWordsFile);
}

// Called at each frame and twice a second by the guard. A library loaded later may have put its
// own abort handler in place; this puts ours back in front and chains the other one.
void KeepHandlers() {
    if (!g_handlers_installed) {
        return;
    }
    SetAbortHandler();
    // Set once per thread, while the abort handler above is looked at on each call. What stood
    // before is not kept here: g_previous_terminate stays the one found at installation.
    if (!t_terminate_set) {
        t_terminate_set = true;
        std::set_terminate(&OnTerminate);
    }
}

// Forms the text once, then writes it in order of risk: standard error, the file, and last the
// logger, whose locks may be held.
void Last(const char* how) {
    // The first death speaks. A terminate that ends in abort comes here twice, and the second call
    // must not overwrite the words.
    if (g_last_words_count.fetch_add(1) != 0) {
        return;
    }
    g_words_length = 0;
    AddWordf("{} {}. Its calls: {}", "a thread", how, "stacks are not read on this system");
    AddEvents();
    for (const char* line : {"stacks are not read on this system"}) {
        AddWordf("at the death: {}", line);
    }
    // Needs neither a path nor a lock, so it works even when nothing below does.
    WriteAll(STDERR_FILENO, g_words, g_words_length);
    if (g_last_words_path[0] != '\0') {
        // O_TRUNC drops the words of an earlier run, and O_NOFOLLOW makes the open fail when the
        // name is a symbolic link.
        const int fd =
            ::open(g_last_words_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            WriteAll(fd, g_words, g_words_length);
            ::close(fd);
        }
        // After the file is written, so a logger that never answers costs two seconds and not the
        // words.
        sem_post(&g_speak);
        WaitForSpeaker();
    }
}

void StartOutsideWatcher(const std::filesystem::path&) {}

// Packs short items into lines of about 400 characters with commas, and numbers the parts so that
// a reader can put them together again.
const std::function<void(std::string_view, const std::vector<std::string>&)> LogList =
    [](std::string_view title, const std::vector<std::string>& items) {
        constexpr std::size_t PartLength = 400;
        std::string text;
        std::uint32_t part = 0;
        const auto write = [&] {
            LOG_INFO(Render_Vulkan, "Orvane catcher: {} ({} in all, part {}): {}", title,
                     items.size(), part, text);
        };
        for (const std::string& item : items) {
            // The separator is not counted: 200 characters and an item of 200 make 400, which is
            // not over the limit, and the part becomes 402 long. A single item over 400 gets a
            // line to itself, uncut.
            if (!text.empty() && text.size() + item.size() > PartLength) {
                ++part;
                write();
                text.clear();
            }
            if (!text.empty()) {
                text += ", ";
            }
            text += item;
        }
        // An empty list still writes part 1, so the log says "0 in all" and is not silent.
        if (!text.empty() || items.empty()) {
            ++part;
            write();
        }
    };

// Reads the process's own memory map. A library appears there once per mapped section, so the set
// keeps the first and the order of the result is that of first appearance.
std::vector<std::string> LoadedLibraries() {
    std::vector<std::string> paths;
    std::ifstream maps{"/proc/self/maps"};
    std::unordered_set<std::string> seen;
    for (std::string line; std::getline(maps, line);) {
        // Lines of anonymous memory have no slash. For a file the path runs from the first slash
        // to the end of the line.
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        std::string path = line.substr(slash);
        // Matches .so anywhere, so versioned names such as libc.so.6 count as well. The set takes
        // a copy, which is why the path can still be moved below.
        if (path.find(".so") != std::string::npos && seen.insert(path).second) {
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

namespace {
// A bare counter: no other data is published through it, so relaxed order is enough.
std::atomic<std::uint64_t> g_game_frames{0};
}

std::uint64_t GameFrameCount() {
    return g_game_frames.load(std::memory_order_relaxed);
}

void AdvanceGameFrame() {
    g_game_frames.fetch_add(1, std::memory_order_relaxed);
}

// Runs once for the process. A later call does nothing, even with another Memory. What the watch
// reads is set up before its thread starts.
void Start(Memory& memory) {
    static std::once_flag started;
    std::call_once(started, [&memory] {
        Marks::Start(memory);
        Counts::Start(memory);
        State& s = S();
        s.memory.store(&memory, std::memory_order_release);
        const std::int64_t now = CatcherDetail::NowNs();
        // The same reading starts both measures, so the first idle time begins here and not at
        // clock zero.
        s.last_mark_ns = now;
        s.phase_started_us.store(now / 1000, std::memory_order_relaxed);
        Test::Start(memory);
        // Without this the heartbeat is 0, and the guard's first look could take the whole value
        // of the steady clock for silence.
        MarkAlive();
        // Detached, as nothing joins them at exit. They can do so because the state they read is
        // never destroyed.
        std::thread{WatchThread}.detach();
        std::thread{GuardThread}.detach();
        // The three numbers are written out here by hand. They have to be changed together with
        // the sleep in WatchThread and the two limits in Watch::Cycle.
        LOG_INFO(Render_Vulkan,
                 "Orvane catcher: the watch looks every {} ms at a frame the GPU has had for {} "
                 "ms, and logs one it has had for {} ms",
                 50, 100, 250);
    });
}

void LoopHook(std::uint32_t, std::uint32_t) {}

// The order is that of the phase numbers, from PhaseIdle at 0 to the present at 5. A new phase
// needs a line here, in the short names and in the loops that run to 6.
const char* PhaseName(std::uint32_t phase) {
    static constexpr const char* Names[] = {"waiting for the game's frame",
                                            "the wait for an earlier frame",
                                            "the swapchain image's acquire",
                                            "recording the frame",
                                            "the frame's submit",
                                            "the present"};
    return phase < 6 ? Names[phase] : "an unknown phase";
}

const char* PhaseShortName(std::uint32_t phase) {
    static constexpr const char* Names[] = {"idle",   "wait",   "acquire",
                                            "record", "submit", "present"};
    return phase < 6 ? Names[phase] : "?";
}

// Closes the phase being left and opens the next. The time goes to the old phase, so that one is
// read before the new one is stored.
void EnterPhase(std::uint32_t phase) {
    State& s = S();
    // The count belongs to one wait. Kept over frames, it would tell the watch about waits long
    // finished.
    if (phase == PhaseWait) {
        s.not_yet_count.store(0, std::memory_order_relaxed);
    }
    const std::int64_t now = CatcherDetail::NowNs();
    AddPhaseTime(s.phase.load(std::memory_order_relaxed), now);
    s.phase.store(phase, std::memory_order_relaxed);
    // The watch compares this with the start it saw last, so entering the same phase anew counts
    // as a new stay.
    s.phase_started_us.store(now / 1000, std::memory_order_relaxed);
}

void CountNotYet() {
    S().not_yet_count.fetch_add(1, std::memory_order_relaxed);
}

// Starts the record of the frame that was just received. Changes against the last frame are noted
// before the record is replaced.
void BeginFrame(const Scene::Header& header) {
    State& s = S();
    KeepHandlers();
    NoteSceneChanges(header);
    Test::AtRenderFrame(header.frame);
    // The wait for this frame was measured before its header was there, so the idle time is the
    // one value carried into the fresh record.
    const float idle = s.current.phase_ms[PhaseIdle];
    s.current = FrameRecord{};
    s.current.phase_ms[PhaseIdle] = idle;
    s.current.game_frame = header.frame;
    s.current.indices = HeaderValue<std::uint64_t>(header, IndicesAt);
    s.current.draws = header.world_draws;
    // Added in 64 bits and then capped: three counts of 2,000,000,000 make 6,000,000,000, which is
    // stored as 4,294,967,295 and not as a small wrapped number.
    std::uint64_t casters = 0;
    for (std::size_t cascade = 0; cascade < 3; ++cascade) {
        casters += HeaderValue<std::uint32_t>(header, CastersAt + 4 * cascade);
    }
    s.current.casters = static_cast<std::uint32_t>(std::min<std::uint64_t>(casters, ~0u));
    s.current.particle_draws = HeaderValue<std::uint32_t>(header, ParticleDrawsAt);
    s.current.mesh_samples = HeaderValue<std::uint32_t>(header, MeshSamplesAt);
    s.current.effect_draws = HeaderValue<std::uint32_t>(header, EffectDrawsAt);
    s.current.world_drawn = header.screen_capture == 0 ? 1 : 0;
}

// Closes the frame whether or not it was sent. An unsent frame enters the history too, but leaves
// the submit values alone, so the watch does not wait for a GPU that got nothing.
void EndFrame(bool sent, std::uint32_t slot) {
    State& s = S();
    const std::int64_t now = CatcherDetail::NowNs();
    // Before the phase is set to idle, or the last phase's time would be charged to idle.
    AddPhaseTime(s.phase.load(std::memory_order_relaxed), now);
    s.phase.store(PhaseIdle, std::memory_order_relaxed);
    s.phase_started_us.store(now / 1000, std::memory_order_relaxed);
    Counts::Tick();
    s.current.renderer_frame = DeviceLost::FrameNumber();
    s.current.sent = sent ? 1 : 0;
    // Null when Start has not run, in which case the two fields keep their initial values. The
    // shift by 20 turns bytes into units of 1,048,576.
    if (const Memory* memory = s.memory.load(std::memory_order_acquire)) {
        s.current.memory_used_mb = static_cast<std::uint32_t>(memory->used >> 20);
        s.current.memory_budget_mb = static_cast<std::uint32_t>(memory->budget >> 20);
    }
    const std::uint64_t count = s.history_count.load(std::memory_order_relaxed);
    s.history[count % HistorySize] = s.current;
    // The record is written first and the count is stored with release, so History never counts a
    // record that is not there yet.
    s.history_count.store(count + 1, std::memory_order_release);
    // The idle time that follows belongs to the next frame and is added to this emptied record.
    s.current = FrameRecord{};
    if (sent) {
        s.submitted_slot.store(slot, std::memory_order_relaxed);
        s.submitted_at_us.store(now / 1000, std::memory_order_relaxed);
        // The last of the three stores. A new count tells the watch that the slot and time above
        // are there to read.
        s.submitted_count.fetch_add(1, std::memory_order_release);
    }
}

// Adds to a ring of 256 events and overwrites the oldest. It may be called from several threads.
void NoteEvent(std::string_view text, std::uint64_t value) {
    Event event{};
    event.time = CatcherDetail::NowNs();
    event.game_frame = GameFrameCount();
    event.value = value;
    // Longer text is cut after 63 bytes. The event was initialised above, and nothing behind the
    // copied bytes is written here.
    std::memcpy(event.text, text.data(), std::min<std::size_t>(text.size(), 63));
    State& s = S();
    // Taken after the event is formed and held for a few stores, since a dying thread tries for
    // this lock for just a tenth of a second.
    std::scoped_lock lock{s.ring_mutex};
    s.ring[s.ring_next] = event;
    s.ring_next = (s.ring_next + 1) % RingSize;
    s.ring_count = std::min<std::uint32_t>(s.ring_count + 1, RingSize);
}

// Follows the first pad alone. Input may repeat the same state many times, and just a change
// becomes an event.
void NotePadButtons(std::uint32_t index, std::uint32_t buttons) {
    if (index != 0) {
        return;
    }
    // The exchange stores and compares in one step, so two threads that report the same new state
    // do not both note it.
    if (S().pad_buttons_seen.exchange(buttons, std::memory_order_relaxed) != buttons) {
        NoteEvent("the pad's buttons change to", buttons);
    }
}

// The GPU's times arrive after EndFrame has closed the record, so it is searched for among the
// newest eight, newest first. Times whose frame is not among them are dropped.
void NoteGpuTimes(std::uint64_t game_frame, const double* values, std::size_t count) {
    State& s = S();
    const std::uint64_t closed = s.history_count.load(std::memory_order_relaxed);
    for (std::uint64_t back = 1; back <= std::min<std::uint64_t>(closed, 8); ++back) {
        FrameRecord& record = s.history[(closed - back) % HistorySize];
        // An unsent frame has no times of its own, and a record that was filled is not filled
        // again.
        if (record.game_frame != game_frame || record.sent != 1 || record.gpu_times_known != 0) {
            continue;
        }
        record.gpu_times_known = 1;
        // Value 0 is the whole frame and values 1 to 61 are the sections. Anything past 62 is
        // ignored.
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 62); ++i) {
            record.gpu_ms[i] = static_cast<float>(values[i]);
        }
        return;
    }
}

// For reports from a living process. It allocates and waits for the lock, so the last words use
// AddEvents instead.
std::vector<std::string> EventLines() {
    State& s = S();
    const std::int64_t now = CatcherDetail::NowNs();
    std::vector<std::string> lines;
    std::scoped_lock lock{s.ring_mutex};
    lines.reserve(s.ring_count);
    for (std::uint32_t i = 0; i < s.ring_count; ++i) {
        const Event& event = s.ring[(s.ring_next + RingSize + i - s.ring_count) % RingSize];
        lines.push_back(fmt::format("{:.3f} s before, game frame {}: {} ({})",
                                    static_cast<double>(now - event.time) / 1e9, event.game_frame,
                                    event.text, event.value));
    }
    return lines;
}

// The newest records, oldest first, as copies. The acquire load pairs with the store in EndFrame.
std::vector<FrameRecord> History(std::size_t count) {
    State& s = S();
    const std::uint64_t closed = s.history_count.load(std::memory_order_acquire);
    const std::uint64_t taken = std::min<std::uint64_t>({closed, count, HistorySize});
    std::vector<FrameRecord> records;
    records.reserve(taken);
    // With 300 frames closed and all 256 asked for, i runs from 44 to 299, that is through slots
    // 44 to 255 and then 0 to 43.
    for (std::uint64_t i = closed - taken; i < closed; ++i) {
        records.push_back(s.history[i % HistorySize]);
    }
    return records;
}

std::uint64_t HistoryCount() {
    return S().history_count.load(std::memory_order_acquire);
}

// Flushed line by line, because a machine that hangs with the GPU may never write out what is
// still buffered. Lines marked to keep return in the loss report.
void LogWatch(std::string line, bool keep) {
    State& s = S();
    if (s.watch_line_count.fetch_add(1, std::memory_order_relaxed) >= MaxWatchLines) {
        return;
    }
    LOG_WARNING(Render_Vulkan, "Orvane catcher: [{:.3f} s] {}",
                static_cast<double>(CatcherDetail::NowNs() - s.started_at) / 1e9, line);
    Common::Log::Flush();
    if (keep) {
        std::scoped_lock lock{s.watch_lines_mutex};
        if (s.watch_lines.size() == KeptLines) {
            s.watch_lines.pop_front();
        }
        s.watch_lines.push_back(std::move(line));
    }
}

std::vector<std::string> KeptWatchLines() {
    State& s = S();
    std::scoped_lock lock{s.watch_lines_mutex};
    return {s.watch_lines.begin(), s.watch_lines.end()};
}

// The limit is tested per line, so a list can stop in the middle. What was written is flushed in
// any case.
void LogLines(std::string_view title, const std::vector<std::string>& lines) {
    State& s = S();
    for (const std::string& line : lines) {
        if (s.list_line_count.fetch_add(1, std::memory_order_relaxed) >= MaxListLines) {
            break;
        }
        LOG_WARNING(Render_Vulkan, "Orvane catcher: {}: {}", title, line);
    }
    Common::Log::Flush();
}

// Gathers everything known about a hang. It runs on the watch thread, and the MarkAlive calls keep
// the guard from reporting that thread during slow steps.
void LookCloser(std::string_view reason, bool gpu_report) {
    const std::uint32_t n = S().closer_look_count.fetch_add(1, std::memory_order_relaxed);
    if (n >= MaxCloserLooks) {
        return;
    }
    LogWatch(fmt::format("closer look {} of at most {}: {}", n + 1, MaxCloserLooks, reason), false);
    MarkAlive();
    LogLines("load", {GpuLoadText()});
    // May wait two seconds for the GPU, which is why the heartbeat is set right before and right
    // after this pair.
    LogLines("probe", {Probe()});
    MarkAlive();
    LogLines("history", EventLines());
    LogLines("stack", StackLines());
    MarkAlive();
    // Wanted when the GPU is late. For a slow render thread or a game without frames the packets'
    // records say little.
    if (gpu_report) {
        DeviceLost::ReportRecords();
        MarkAlive();
    }
    LogLines("system", SystemLines());
    MarkAlive();
}

namespace {
// One line for one frame. The older frames of the loss report show their six longest sections, the
// newest ones all 61.
std::string FrameLine(const FrameRecord& r, bool all_sections) {
    std::string text = fmt::format(
        "frame {} drew game frame {}: {}, {} draws, {} casters, {} indices, {} particle draws, {} "
        "mesh samples, {} effect draws; {}; memory {} of {} MB; CPU ms",
        r.renderer_frame, r.game_frame, r.world_drawn == 1 ? "the world" : "the screen alone",
        r.draws, r.casters, r.indices, r.particle_draws, r.mesh_samples, r.effect_draws,
        r.sent != 0 ? "sent" : "not sent", r.memory_used_mb, r.memory_budget_mb);
    for (std::uint32_t phase = 0; phase < 6; ++phase) {
        fmt::format_to(std::back_inserter(text), " {} {:.2f}", PhaseShortName(phase),
                       r.phase_ms[phase]);
    }
    if (r.gpu_times_known != 1) {
        text += "; GPU ms not known";
        return text;
    }
    fmt::format_to(std::back_inserter(text), "; GPU ms total {:.3f}", r.gpu_ms[0]);
    // Holds section numbers, not times, so that after sorting each time can still be given its
    // name.
    std::array<std::uint32_t, 61> sections;
    for (std::uint32_t i = 0; i < sections.size(); ++i) {
        sections[i] = i;
    }
    std::size_t shown = sections.size();
    if (!all_sections) {
        shown = 6;
        // Puts just the six longest in front, longest first. The order of the rest does not
        // matter, as they are not shown.
        std::partial_sort(
            sections.begin(), sections.begin() + shown, sections.end(),
            [&](std::uint32_t a, std::uint32_t b) { return r.gpu_ms[1 + a] > r.gpu_ms[1 + b]; });
    }
    for (std::size_t i = 0; i < shown; ++i) {
        // Element 0 is the total, so section s has its time at 1 + s.
        fmt::format_to(std::back_inserter(text), ", {} {:.3f}", PassTimes::SectionName(sections[i]),
                       r.gpu_ms[1 + sections[i]]);
    }
    return text;
}
} // namespace

// Called by DeviceLost::Check, which lets it run once. It goes from short to long with flushes
// between, so that the main facts are in the log if a later step fails.
void ReportLoss(const Device& device) {
    State& s = S();
    // First, so the watch stops judging a GPU that will not answer any more.
    s.stop.store(true, std::memory_order_relaxed);
    LogLines("history at the loss", EventLines());
    LogLines("stack at the loss", StackLines());
    LogLines("system at the loss", SystemLines());
    LOG_ERROR(Render_Vulkan, "Orvane catcher: the driver sent {} messages in this run",
              DriverMessages());
    {
        // The lock is held while logging. Nothing in this block may call LogWatch, which takes the
        // same mutex.
        std::scoped_lock lock{s.watch_lines_mutex};
        LOG_ERROR(Render_Vulkan,
                  "Orvane catcher: the watch's last {} lines about frames the GPU did not finish",
                  s.watch_lines.size());
        for (const std::string& line : s.watch_lines) {
            LOG_ERROR(Render_Vulkan, "Orvane catcher: earlier: {}", line);
        }
    }
    LOG_ERROR(Render_Vulkan, "Orvane catcher: now: {}", DescribeSlot(0));
    LOG_ERROR(Render_Vulkan, "Orvane catcher: now: {}", DescribeSlot(1));
    LOG_ERROR(Render_Vulkan, "Orvane catcher: now: {}", DescribePassTrace());
    Marks::Report();
    Counts::LogIfMade();
    Common::Log::Flush();

    const std::vector<FrameRecord> frames = History(HistorySize);
    LOG_ERROR(Render_Vulkan, "Orvane catcher: the last {} frames, the oldest first", frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // True for the last six: with 256 frames, from i = 250 on. Fewer than six frames are all
        // shown in full.
        LOG_ERROR(Render_Vulkan, "Orvane catcher: {}",
                  FrameLine(frames[i], i + 6 >= frames.size()));
    }
    Common::Log::Flush();

    std::vector<std::string> arrived;
    // By reference, so that a new path can be moved out of the temporary list.
    for (std::string& path : LoadedLibraries()) {
        if (std::find(s.libraries_at_start.begin(), s.libraries_at_start.end(), path) ==
            s.libraries_at_start.end()) {
            arrived.push_back(std::move(path));
        }
    }
    LogList("files loaded into the process since the start", arrived);
    LogMemory(device);
    LOG_ERROR(Render_Vulkan,
              "Orvane catcher: the kernel's own report is not in this log. Right after a freeze, "
              "before a restart of the PC, run in a terminal: journalctl -k -b --no-pager | grep "
              "-iE \"i915|xe|drm|amdgpu|nvidia|gpu|hang|reset\" | tail -n 200 > kernel.txt, and "
              "send kernel.txt with this log");
    Common::Log::Flush();
}

// Asks a second queue for a tiny job, which tells a GPU that has stopped entirely from one that is
// stuck on a frame. Its objects have no lock, so it belongs to one thread at a time.
std::string Probe() {
    State& s = S();
    const Device* device = s.device.load(std::memory_order_acquire);
    Memory* memory = s.memory.load(std::memory_order_acquire);
    if (device == nullptr || memory == nullptr || !device->probe_queue) {
        return "the GPU has no second queue to probe it with";
    }
    const vk::Device dev = device->device;
    const auto& d = device->dispatch;
    // Made at the first probe and kept. The state takes them when all parts exist, so a half-made
    // set is never used.
    if (!s.probe_pool) {
        const auto pool = dev.createCommandPool(
            vk::CommandPoolCreateInfo{vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                      device->queue_family},
            nullptr, d);
        const auto fence = dev.createFence({}, nullptr, d);
        vk::CommandBuffer commands;
        bool allocated = false;
        if (pool.result == vk::Result::eSuccess) {
            const vk::CommandBufferAllocateInfo allocate{pool.value,
                                                         vk::CommandBufferLevel::ePrimary, 1};
            allocated = dev.allocateCommandBuffers(&allocate, &commands, d) == vk::Result::eSuccess;
        }
        // Stored in the state at once and kept even when the pool or fence failed, so the next try
        // does not make another one.
        if (!s.probe_buffer.buffer) {
            s.probe_buffer = memory->CreateBuffer(64, vk::BufferUsageFlagBits::eTransferDst,
                                                  Placement::DeviceLocal);
        }
        if (!allocated || fence.result != vk::Result::eSuccess || !s.probe_buffer.buffer) {
            // Forgotten, so the next probe tries again.
            if (pool.result == vk::Result::eSuccess) {
                // Destroying the pool frees the command buffer that came from it.
                dev.destroyCommandPool(pool.value, nullptr, d);
            }
            if (fence.result == vk::Result::eSuccess) {
                dev.destroyFence(fence.value, nullptr, d);
            }
            return "the probe could not be made";
        }
        s.probe_pool = pool.value;
        s.probe_fence = fence.value;
        s.probe_commands = commands;
    }
    // While the GPU may still hold the old job, recording over its command buffer or resetting its
    // fence is not allowed. An unfinished old job is an answer in itself.
    if (s.probe_pending) {
        if (dev.getFenceStatus(s.probe_fence, d) != vk::Result::eSuccess) {
            return "the earlier probe's small job is still not done";
        }
        s.probe_pending = false;
    }
    // The fence is still signalled from the last good probe, and a submit needs it unsignalled.
    static_cast<void>(dev.resetFences(1, &s.probe_fence, d));
    const vk::CommandBuffer cmd = s.probe_commands;
    static_cast<void>(
        cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}, d));
    // Fills 64 bytes with the word 1, about the least work that still needs the GPU to run
    // something.
    cmd.fillBuffer(s.probe_buffer.buffer, 0, 64, 1, d);
    static_cast<void>(cmd.end(d));
    const auto before = std::chrono::steady_clock::now();
    const vk::CommandBufferSubmitInfo commands{cmd};
    const vk::SubmitInfo2 submit{{}, {}, commands, {}};
    const vk::Result submitted = device->probe_queue.submit2(1, &submit, s.probe_fence, d);
    // Nothing was queued, so probe_pending stays false and the next probe may record again.
    if (submitted != vk::Result::eSuccess) {
        return fmt::format("the driver refused a small job for the second queue: {}",
                           ResultName(submitted));
    }
    // Two seconds at most, well under the six after which the guard would call the watch silent.
    const vk::Result waited = dev.waitForFences(1, &s.probe_fence, VK_TRUE, 2'000'000'000ull, d);
    if (waited == vk::Result::eSuccess) {
        return fmt::format(
            "the GPU ran a small job on a second queue in {:.1f} ms: it and its driver still "
            "work for this process",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                .count());
    }
    if (waited == vk::Result::eTimeout) {
        // Leaves the job with the GPU. The next probe first asks the fence whether it ended.
        s.probe_pending = true;
        return "the GPU did not run a small job on a second queue within 2 s: it does nothing "
               "more for this process, or its driver runs these queues one after another";
    }
    return fmt::format("the wait for a small job on a second queue gave {}", ResultName(waited));
}

// Turns the marks of one slot into a sentence. The cases are ordered: unreadable, done, partly
// done, not begun.
std::string DescribeSlot(std::uint32_t slot) {
    const PassTimes::SlotState state = ReadSlotSeam(slot);
    if (!state.readable) {
        return fmt::format("slot {}: the GPU's marks cannot be read", slot);
    }
    if (state.done) {
        return fmt::format("slot {}: game frame {} is done", slot, state.game_frame);
    }
    if (state.finished > 0) {
        // 61 stands for none. With just the start stamp finished, the last is "the frame's start".
        const char* last = state.last_finished < 61 ? PassTimes::SectionName(state.last_finished)
                                                    : "the frame's start";
        // With every recorded mark finished but the last section not yet recorded, in_work stays
        // at 61.
        const char* in_work = state.in_work < 61 ? PassTimes::SectionName(state.in_work)
                                                 : "what follows the last mark";
        return fmt::format("slot {}: game frame {} is not done: the GPU finished {} of its {} "
                           "marks, the last \"{}\", and is in \"{}\"",
                           slot, state.game_frame, state.finished, state.begun, last, in_work);
    }
    // No mark finished, not even the start stamp: the frame waits in the queue behind other work.
    return fmt::format("slot {}: game frame {} is not done: the GPU has not begun it", slot,
                       state.game_frame);
}

// Word 0 holds the frame the GPU began last, and word n the last frame that began pass n. With
// words 0 to 2 at 900 and word 3 at 899, the last pass is 2, "kernels".
std::string DescribePassTrace() {
    std::array<std::uint32_t, 32> words{};
    if (!DeviceLost::ReadTrace(words)) {
        return "no pass trace";
    }
    std::uint32_t last = 0;
    // Runs to the end instead of stopping at a gap, since a frame need not have each pass.
    for (std::uint32_t pass = 1; pass < 32; ++pass) {
        if (words[pass] == words[0]) {
            last = pass;
        }
    }
    return fmt::format("the pass trace: frame {} began \"{}\" and no later pass", words[0],
                       DeviceLost::PassName(last));
}

std::vector<std::string> StackLines() {
    return {"stacks are not read on this system"};
}

bool ReadingStacks() {
    return false;
}

bool CarriesNames() {
    return false;
}

std::vector<std::string> SystemLinesAtStart() {
    return {"the system's own GPU records are not read on this system"};
}

std::vector<std::string> SystemLines() {
    return {};
}

std::string GpuLoadText() {
    return "the GPUs' load is not read on this system";
}

namespace {
// 0 until the installer has given the base.
std::atomic<std::uint64_t> g_image_base{0};
} // namespace

// The value serves as the lowest address of the image: DescribeCodeAddress subtracts it. Until it
// is set, addresses are printed as they are.
void SetImageEnd(std::uint64_t base) {
    g_image_base.store(base, std::memory_order_release);
}

// Moves an address inside the image to where it would be with the image at 0x400000. With a base
// of 0x800000000, 0x800001234 becomes "game 0x401234".
std::string DescribeCodeAddress(std::uint64_t address) {
    constexpr std::uint64_t ImageBytes = 134'217'728;
    constexpr std::uint64_t LinkedBase = 0x400000;
    const std::uint64_t base = g_image_base.load(std::memory_order_acquire);
    // The middle test keeps the unsigned subtraction from wrapping for addresses below the base.
    // The image is taken to span 128 MiB.
    if (base != 0 && address >= base && address - base < ImageBytes) {
        return fmt::format("game {:#x}", address - base + LinkedBase);
    }
    return fmt::format("{:#x}", address);
}

void Trace(std::uint32_t, std::uint64_t) {}

// Starts from the present count and time, so the first complaint about missing game frames is
// measured from the watch's own start.
Watch::Watch() {
    game_frames = GameFrameCount();
    game_changed_us = NowUs();
}

// Makes three separate checks: a frame the GPU keeps, a render thread that stays in one phase, and
// a game that starts no frames. Each logs at a limit that doubles, so a long hang gives few lines.
// Returns false once the watch should end.
bool Watch::Cycle() {
    State& s = S();
    if (s.stop.load(std::memory_order_relaxed)) {
        return false;
    }
    MarkAlive();
    Test::AtWatch();
    std::int64_t now = NowUs();
    // Loaded before the slot and the time, with acquire, to pair with EndFrame's release.
    const std::uint64_t submitted = s.submitted_count.load(std::memory_order_acquire);

    // A late frame the GPU has since finished, or whose slot moved on to another frame.
    // The driver may hold a slot read until the GPU is idle, so the time is taken again after
    // each read.
    if (tracking) {
        const PassTimes::SlotState slot = ReadSlotSeam(tracked_slot);
        now = NowUs();
        // An unreadable slot proves nothing, so the frame stays tracked. Another frame number in
        // the slot counts as finished.
        if (slot.readable && (slot.done || slot.game_frame != tracked_frame)) {
            LogWatch(fmt::format("the GPU finished game frame {}, {} ms after the watch first "
                                 "logged it as late",
                                 tracked_frame, (now - first_late_us) / 1000),
                     true);
            tracking = false;
            // The next late frame is a new case and may have closer looks of its own, as far as
            // the total of six allows.
            over_a_second = false;
            still = false;
        }
    }
    // A new submit starts the measure again at 250 ms. The age is that of the newest submit, so
    // frames that keep flowing raise no alarm.
    if (submitted != seen_submitted) {
        late_ms = 250;
        known = false;
    }
    seen_submitted = submitted;
    const std::int64_t sent_at = s.submitted_at_us.load(std::memory_order_relaxed);
    // Up to 100 ms no slot is read, which spares the driver in normal running. known ends the
    // reading once a look found the frame done or unreadable.
    if (submitted != 0 && !known && now - sent_at >= 100'000) {
        const std::uint32_t sent_slot = s.submitted_slot.load(std::memory_order_relaxed);
        const PassTimes::SlotState sent = ReadSlotSeam(sent_slot);
        now = NowUs();
        const std::int64_t age = now - sent_at;
        // Set for the case that nothing is wrong. Both branches for an unfinished frame take it
        // back, so the next cycle looks again.
        known = true;
        if (sent.readable && !sent.done) {
            // Between 100 ms and the limit the frame is merely slow, and nothing is logged yet.
            if (age < late_ms * 1000) {
                known = false;
            } else {
                known = false;
                // The frame is chosen at the first late line and kept until it finishes, even
                // while later lines grow the age.
                if (!tracking) {
                    tracking = true;
                    tracked_frame = sent.game_frame;
                    tracked_slot = sent_slot;
                    // The oldest unfinished frame among those in flight is the one to follow.
                    for (std::uint32_t other = 0; other < 2; ++other) {
                        const PassTimes::SlotState candidate =
                            other == sent_slot ? sent : ReadSlotSeam(other);
                        // Frames finish in order, so the smallest unfinished game frame is the one
                        // the GPU is stuck on. If slot 0 holds frame 41 and slot 1 frame 42, frame
                        // 41 is followed.
                        if (candidate.readable && !candidate.done &&
                            candidate.game_frame < tracked_frame) {
                            tracked_frame = candidate.game_frame;
                            tracked_slot = other;
                        }
                    }
                    first_late_us = now;
                }
                std::string line = fmt::format("the GPU has not finished a frame for {} ms. {}",
                                               age / 1000, DescribeSlot(sent_slot));
                for (std::uint32_t other = 0; other < 2; ++other) {
                    if (other != sent_slot) {
                        line += ". " + DescribeSlot(other);
                    }
                }
                line += fmt::format(
                    ". {}. {}. The render thread has been in {} for {:.0f} ms, and the driver "
                    "has answered its wait {} times with \"not yet\"; the game has started {} "
                    "frames",
                    DescribePassTrace(), Marks::Summary(),
                    PhaseName(s.phase.load(std::memory_order_relaxed)),
                    static_cast<double>(now - s.phase_started_us.load(std::memory_order_relaxed)) /
                        1000.0,
                    s.not_yet_count.load(std::memory_order_relaxed), GameFrameCount());
                LogWatch(std::move(line), true);
                // Decided just when a late line is written. With lines at 250, 500, 1000, 2000,
                // 4000 and 8000 ms, the first look comes with the 1000 ms line and the second with
                // the 8000 ms one.
                if (age >= 1'000'000 && !over_a_second) {
                    over_a_second = true;
                    LookCloser("the GPU has had a frame for over a second", true);
                } else if (age >= 8'000'000 && !still) {
                    still = true;
                    LookCloser("the GPU still has that frame", true);
                }
                // 250, 500, 1000 and so on. The next submit sets it back.
                late_ms *= 2;
            }
        }
    }

    const std::uint32_t phase = s.phase.load(std::memory_order_relaxed);
    const std::int64_t phase_started = s.phase_started_us.load(std::memory_order_relaxed);
    now = NowUs();
    // Idle means waiting for the game, which the check below covers. A changed phase or start time
    // means the thread moved on, so the limit returns to 1 s.
    if (phase == PhaseIdle || phase != seen_phase || phase_started != seen_phase_started_us) {
        seen_phase = phase;
        seen_phase_started_us = phase_started;
        phase_ms = 1000;
        long_call = false;
    } else {
        const std::int64_t in_phase = now - phase_started;
        if (in_phase >= phase_ms * 1000) {
            LogWatch(fmt::format("the render thread has been in {} for {} ms", PhaseName(phase),
                                 in_phase / 1000),
                     false);
            phase_ms *= 2;
            // At most one look per stay: the line at 1 s is too early and the one at 2 s takes it.
            // When the GPU's lateness already led to a look, this one would repeat it.
            if (in_phase >= 2'000'000 && !long_call && !over_a_second) {
                LookCloser("the render thread has been in one call for over two seconds", false);
                long_call = true;
            }
        }
    }

    const std::uint64_t frames = GameFrameCount();
    // A frame number that moved on starts the limit again at 3 s. Without one, lines come at 3, 6,
    // 12 s and so on.
    if (frames != game_frames) {
        game_frames = frames;
        game_changed_us = now;
        game_ms = 3000;
        no_frames = false;
    } else if (now - game_changed_us >= game_ms * 1000) {
        LogWatch(fmt::format("the game has started no frame for {} ms (frame {})",
                             (now - game_changed_us) / 1000, frames),
                 false);
        game_ms *= 2;
        // A game that is still starting or loading may go long without a frame, so the look waits
        // until 601 frames have begun.
        if (frames >= 601 && !no_frames) {
            no_frames = true;
            LookCloser("the game starts no frames", false);
        }
    }
    // Read again because a loss may have been reported from another thread during this cycle.
    return !s.stop.load(std::memory_order_relaxed);
}

// Runs on the guard thread, so it can still report when the watch is stuck inside a driver call.
void Guard::Cycle() {
    State& s = S();
    KeepHandlers();
    const std::int64_t silent_ms =
        (NowUs() - s.watch_alive_us.load(std::memory_order_relaxed)) / 1000;
    // A healthy watch or a reported loss sets the limit back to 6 s, so the next silence is
    // reported afresh.
    if (silent_ms < 6000 || s.stop.load(std::memory_order_relaxed)) {
        threshold_ms = 6000;
        return;
    }
    if (silent_ms < threshold_ms) {
        return;
    }
    if (ReadingStacks()) {
        LOG_WARNING(Render_Vulkan,
                    "Orvane catcher: the watch itself has not run for {} ms, in its read of the "
                    "stacks, which is now cut short; {}",
                    silent_ms, GpuLoadText());
    } else {
        LOG_WARNING(Render_Vulkan, "Orvane catcher: the watch itself has not run for {} ms; {}",
                    silent_ms, GpuLoadText());
    }
    Common::Log::Flush();
    // A watch that stays silent is reported at 6, 12 and 24 s and so on, not twice a second.
    threshold_ms *= 2;
}

} // namespace Catcher

namespace CatcherDetail {
// Keeps the pointer, not a copy, so the device has to outlive any probe.
void KeepDevice(const Device& device) {
    Catcher::S().device.store(&device, std::memory_order_release);
}

// Without a lock: it has to run before another thread can come to ReportLoss, which reads the
// list.
void KeepLibrariesAtStart(std::vector<std::string> libraries) {
    Catcher::S().libraries_at_start = std::move(libraries);
}

// A null member puts the real clock or the real slot read back.
void SetSeams(const Seams& seams) {
    Catcher::g_now_ns.store(seams.now_ns, std::memory_order_relaxed);
    Catcher::g_read_slot.store(seams.read_slot, std::memory_order_relaxed);
}

// Phase times, events and the watch's limits all use this clock, so a test that replaces it can
// let hours pass at once.
std::int64_t NowNs() {
    const auto now = Catcher::g_now_ns.load(std::memory_order_relaxed);
    return now != nullptr ? now() : std::chrono::steady_clock::now().time_since_epoch().count();
}

// Gives Probe what it needs without the threads that Start would launch.
void SetProbeDevice(const Device* device, Memory* memory) {
    Catcher::State& s = Catcher::S();
    s.device.store(device, std::memory_order_release);
    s.memory.store(memory, std::memory_order_release);
}

void MarkWatchAlive() {
    Catcher::MarkAlive();
}

// Puts the counters and the seen values back to a fresh start. The device, the memory and the
// probe's objects stay. The last three lines read the clock, so a test's clock has to be set
// first.
void ResetForTests() {
    Catcher::State& s = Catcher::S();
    s.watch_line_count = 0;
    s.closer_look_count = 0;
    s.list_line_count = 0;
    s.not_yet_count = 0;
    s.phase = 0;
    s.submitted_slot = 0;
    s.submitted_at_us = 0;
    s.submitted_count = 0;
    s.stop = false;
    {
        std::scoped_lock lock{s.watch_lines_mutex};
        s.watch_lines.clear();
    }
    {
        std::scoped_lock lock{s.ring_mutex};
        s.ring_next = 0;
        // The old events stay in the array but are out of reach, as readers go by this count.
        s.ring_count = 0;
    }
    s.history_count = 0;
    s.current = {};
    s.world_drawn_seen = 0;
    s.water_seen = 0;
    s.point_lights_seen = 0;
    s.particle_library_seen = 0;
    s.pad_buttons_seen = 0;
    s.last_mark_ns = NowNs();
    s.phase_started_us = NowNs() / 1000;
    s.watch_alive_us = NowNs() / 1000;
}
} // namespace CatcherDetail

namespace PassTimes {

namespace {
// The frame's start stamp, then one stamp after each of the 61 sections.
constexpr std::uint32_t QueriesPerSet = 62;
// One less than the queries, since the first stamp ends no section.
constexpr std::uint32_t Sections = QueriesPerSet - 1;
constexpr std::size_t KeptRows = 64;

// Render thread only, except the rows, which tests read.
const Device* g_device = nullptr;
// Only the software driver needs the watch's reads kept apart from the queue; on a GPU the watch
// must still read while the render thread waits on a queue that hangs.
bool g_watch_reads_under_queue_lock = false;
// A null pool means timing is off. Every entry that would touch a query tests it first.
vk::QueryPool g_pool;
std::uint32_t g_sets = 0;
// The set of the last BeginFrame. Mark is given no set of its own and writes to this one.
std::uint32_t g_set = 0;
// What a slot's row tells of its frame besides the times.
struct SlotRecord {
    // Copied from the header at BeginFrame, as the row is written much later, when the header may
    // hold another frame.
    std::uint64_t game_frame = 0;
    std::uint32_t draws = 0;
    std::uint32_t particle_draws = 0;
    std::uint32_t effect_draws = 0;
    std::uint32_t enemies = 0;
    std::uint32_t metaballs = 0;
};
std::vector<SlotRecord> g_slot_records;
// Set by BeginFrame and cleared by WriteRow, so one frame's stamps are not counted twice.
std::vector<bool> g_pending;
// With --debug-files: one row per timed frame.
std::FILE* g_csv = nullptr;
std::chrono::steady_clock::time_point g_started;
std::mutex g_rows_mutex;
std::deque<PassTimesDetail::Row> g_rows;
// For slots 0 to 3, what the catcher's reads from other threads compare against: the marks
// recorded, the slot's game frame and the stamps read back last, which tell a fresh stamp from
// one the slot's previous frame left.
constexpr std::uint32_t WatchedSlots = 4;
// Bit 0 is the start stamp and bit n + 1 is section n. The 62 marks fit in 64 bits.
std::array<std::atomic<std::uint64_t>, WatchedSlots> g_written{};
std::array<std::atomic<std::uint64_t>, WatchedSlots> g_slot_frame{};
// The value of each query when WriteRow last read it. ReadSlot takes an equal value for the old
// frame's stamp.
std::array<std::array<std::atomic<std::uint64_t>, QueriesPerSet>, WatchedSlots> g_last_read{};

// The frames since the last report: the whole frame, then each section, in milliseconds.
struct Statistics {
    std::uint32_t frames = 0;
    // Index 0 is the whole frame and index 1 + n is section n, in all three arrays.
    std::array<double, QueriesPerSet> sum{};
    std::array<double, QueriesPerSet> shortest{};
    std::array<double, QueriesPerSet> longest{};

    Statistics() {
        // The largest double, so the first frame's time replaces it. Starting at 0, the minimum
        // would stay 0.
        shortest.fill(std::numeric_limits<double>::max());
    }
    void Add(const std::array<double, QueriesPerSet>& ms) {
        for (std::uint32_t i = 0; i < QueriesPerSet; ++i) {
            sum[i] += ms[i];
            shortest[i] = std::min(shortest[i], ms[i]);
            longest[i] = std::max(longest[i], ms[i]);
        }
        ++frames;
    }
};
Statistics g_statistics;

// Indexed by the section number given to Mark, and also the order of the file's columns.
constexpr const char* SectionNames[Sections] = {"uploads",
                                                "deformers",
                                                "kernels",
                                                "sim copies",
                                                "sim update",
                                                "sim clear",
                                                "sim move",
                                                "sim spawn",
                                                "sim samples",
                                                "point lights",
                                                "self translucent",
                                                "shadow opaque 0",
                                                "shadow alpha 0",
                                                "shadow leaves 0",
                                                "shadow particles 0",
                                                "shadow opaque 1",
                                                "shadow alpha 1",
                                                "shadow leaves 1",
                                                "shadow particles 1",
                                                "shadow opaque 2",
                                                "shadow alpha 2",
                                                "shadow leaves 2",
                                                "shadow particles 2",
                                                "fog bake",
                                                "fog density",
                                                "fog shadow",
                                                "fog scatter",
                                                "world opaque",
                                                "world decals",
                                                "metaballs",
                                                "vegetation",
                                                "particle surfaces",
                                                "surfaces end",
                                                "lines",
                                                "character depth",
                                                "occlusion",
                                                "velocity",
                                                "light",
                                                "lambert",
                                                "enemies forward",
                                                "characters",
                                                "sky",
                                                "enemies alpha",
                                                "character glass",
                                                "contours",
                                                "low opaque",
                                                "effects bg",
                                                "low transparent",
                                                "glass",
                                                "water",
                                                "effects fg",
                                                "fog apply",
                                                "particles",
                                                "effects topmost",
                                                "meter",
                                                "bloom",
                                                "motion blur",
                                                "antialias",
                                                "composite",
                                                "ui",
                                                "present"};
// Failure leaves g_csv null, which turns the rows off and nothing else.
void OpenCsv() {
    const std::filesystem::path path =
        Common::FS::GetUserPath(Common::FS::PathType::LogDir) / "orvane_pass_times.csv";
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        LOG_WARNING(Render_Vulkan, "Orvane passes: {} cannot be written: {}", path.string(),
                    std::strerror(errno));
        return;
    }
    // On success the stream owns the descriptor, and closing the stream closes it. On failure it
    // still has to be closed by hand.
    g_csv = ::fdopen(fd, "w");
    if (g_csv == nullptr) {
        ::close(fd);
        return;
    }
    // Never freed: the stream is flushed from its buffer once more as the process ends.
    constexpr std::size_t BufferBytes = 1 << 20;
    // Has to come before the first write to the stream. With a 1 MiB buffer most rows cost no disk
    // access during a frame.
    std::setvbuf(g_csv, new char[BufferBytes], _IOFBF, BufferBytes);
    // WriteCsvRow must write its values in this order. "total" is the first of the times.
    std::string header = "frame,seconds,draws,particle draws,effect draws,enemies,metaballs,total";
    for (const char* name : SectionNames) {
        header += ',';
        header += name;
    }
    header += '\n';
    std::fwrite(header.data(), 1, header.size(), g_csv);
}

void WriteCsvRow(const SlotRecord& slot, const std::array<double, QueriesPerSet>& ms) {
    std::string row = fmt::format(
        "{},{:.3f},{},{},{},{},{}", slot.game_frame,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - g_started).count(),
        slot.draws, slot.particle_draws, slot.effect_draws, slot.enemies, slot.metaballs);
    for (const double value : ms) {
        fmt::format_to(std::back_inserter(row), ",{:.4f}", value);
    }
    row += '\n';
    std::fwrite(row.data(), 1, row.size(), g_csv);
}
} // namespace

const char* SectionName(std::uint32_t section) {
    return section < Sections ? SectionNames[section] : "";
}

// WriteRow always holds it for its read. ReadSlot takes it just on a software driver, where the
// flag set in Start asks for it.
std::mutex& QueueMutex() {
    static std::mutex mutex;
    return mutex;
}

// Looks at a frame that may still be running, from any thread and without waiting for it. The
// result stays unreadable when timing is off, the slot is out of range or the driver fails.
SlotState ReadSlot(std::uint32_t slot) {
    SlotState state;
    if (!g_pool || slot >= std::min(g_sets, WatchedSlots)) {
        return state;
    }
    // Loaded first and with acquire: BeginFrame stores the frame number and then this with
    // release, so the number read next is at least as new.
    const std::uint64_t written = g_written[slot].load(std::memory_order_acquire);
    state.game_frame = g_slot_frame[slot].load(std::memory_order_relaxed);
    // Two words per query: the stamp, then a word that is not 0 once the stamp is available.
    std::array<std::uint64_t, 2 * QueriesPerSet> results{};
    std::unique_lock queue{QueueMutex(), std::defer_lock};
    if (g_watch_reads_under_queue_lock) {
        queue.lock();
    }
    const vk::Result read = g_device->device.getQueryPoolResults(
        g_pool, slot * QueriesPerSet, QueriesPerSet, sizeof(results), results.data(),
        2 * sizeof(std::uint64_t),
        vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWithAvailability,
        g_device->dispatch);
    if (queue.owns_lock()) {
        queue.unlock();
    }
    // eNotReady is the usual answer for a frame in progress. The stamps that are available were
    // still delivered, so it is no failure.
    if (read != vk::Result::eSuccess && read != vk::Result::eNotReady) {
        return state;
    }
    state.readable = true;
    // Three conditions. The frame recorded the mark, the query is available, and its value is not
    // the one the slot's last frame left. The last one matters because the reset is a GPU command:
    // until the GPU reaches it, the old stamps still read as available.
    const auto finished = [&](std::uint32_t mark) {
        return (written >> mark & 1) != 0 && results[2 * mark + 1] != 0 &&
               results[2 * mark] != g_last_read[slot][mark].load(std::memory_order_relaxed);
    };
    std::uint32_t last = 0;
    bool any = false;
    if ((written & 1) != 0) {
        state.begun = 1;
        if (finished(0)) {
            state.finished = 1;
            any = true;
        }
    }
    for (std::uint32_t mark = 1; mark < QueriesPerSet; ++mark) {
        if ((written >> mark & 1) == 0) {
            continue;
        }
        ++state.begun;
        if (finished(mark)) {
            ++state.finished;
            last = mark;
            any = true;
        } else if (state.in_work == Sections) {
            state.in_work = mark - 1;
        }
    }
    // The start stamp belongs to no section, so with it alone last_finished keeps its initial
    // value.
    if (any && last >= 1) {
        state.last_finished = last - 1;
    }
    // Mark 61 ends section 60, "present", the last of a frame.
    state.done = finished(Sections);
    return state;
}

// Does nothing while a pool exists. Any failure leaves the pool null, and with it the other calls
// turn into no-ops.
void Start(const Device& device, std::uint32_t frame_sets) {
    if (g_pool || frame_sets == 0) {
        return;
    }
    if (device.timestamp_period == 0.0) {
        LOG_INFO(Render_Vulkan, "Orvane: no pass times, the GPU's queue has no timestamps");
        return;
    }
    const auto pool = device.device.createQueryPool(
        vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, QueriesPerSet * frame_sets}, nullptr,
        device.dispatch);
    if (pool.result != vk::Result::eSuccess) {
        LOG_WARNING(Render_Vulkan, "Orvane: no pass times, the timestamp queries cannot be made");
        return;
    }
    // A pointer that later reads use from other threads, so the device has to outlive the timing.
    g_device = &device;
    g_watch_reads_under_queue_lock =
        device.gpu &&
        device.gpu.getProperties(device.dispatch).deviceType == vk::PhysicalDeviceType::eCpu;
    // Two frame sets make a pool of 124 queries, of which set 1 uses 62 to 123.
    g_pool = pool.value;
    g_sets = frame_sets;
    g_pending.assign(frame_sets, false);
    g_slot_records.assign(frame_sets, {});
    g_statistics = Statistics{};
    g_started = std::chrono::steady_clock::now();
    if (OverlayDebugFiles()) {
        OpenCsv();
    }
}

// Must be recorded before any Mark of the frame, since it chooses the set and clears its queries.
void BeginFrame(VkCommandBuffer cmd, std::uint32_t frame_set, const Scene::Header& header) {
    if (!g_pool || frame_set >= g_sets) {
        return;
    }
    const vk::CommandBuffer commands{cmd};
    g_set = frame_set;
    // A query must be reset before it is written again, and the reset may not stand inside a
    // rendering.
    commands.resetQueryPool(g_pool, frame_set * QueriesPerSet, QueriesPerSet, g_device->dispatch);
    // The top of the pipe does not wait for earlier work, so the stamp is near the moment the GPU
    // takes up the command buffer.
    commands.writeTimestamp2(vk::PipelineStageFlagBits2::eTopOfPipe, g_pool,
                             frame_set * QueriesPerSet, g_device->dispatch);
    g_pending[frame_set] = true;
    const auto field = [&](std::size_t at) {
        return Renderer::HeaderValue<std::uint32_t>(header, at);
    };
    // The values follow the order of SlotRecord's fields, and the numbers are byte offsets into
    // the header.
    g_slot_records[frame_set] = {header.frame, header.world_draws, field(788),
                                 field(848),   field(660),         field(644)};
    if (frame_set < WatchedSlots) {
        g_slot_frame[frame_set].store(header.frame, std::memory_order_relaxed);
        // Starts the marks anew with just the start bit. Stored after the frame number, so a
        // reader that sees this store also sees the new number.
        g_written[frame_set].store(1, std::memory_order_release);
    }
}

// Recorded at the end of a section. Its time is the distance to the mark before it, so a section
// that is not marked falls into the next one.
void Mark(VkCommandBuffer cmd, std::uint32_t section) {
    if (!g_pool || section >= Sections) {
        return;
    }
    if (g_set < WatchedSlots) {
        // 2 shifted by the section: section 0 sets bit 1 and section 60 sets bit 61, as bit 0
        // belongs to the start.
        g_written[g_set].fetch_or(std::uint64_t{2} << section, std::memory_order_release);
    }
    // This stage waits for all earlier commands, so the stamp tells when the section's work was
    // finished and not when it was issued.
    vk::CommandBuffer{cmd}.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, g_pool,
                                           g_set * QueriesPerSet + section + 1, g_device->dispatch);
}

// After the set's fence: the stamps its frame wrote, each with its availability, since only the
// sections the frame recorded are marked.
void WriteRow(std::uint32_t frame_set) {
    if (!g_pool || frame_set >= g_sets || !g_pending[frame_set]) {
        return;
    }
    g_pending[frame_set] = false;
    std::array<std::uint64_t, 2 * QueriesPerSet> results{};
    // Held for the read alone and let go before the files and logs are touched.
    std::unique_lock queue{QueueMutex()};
    const vk::Result read = g_device->device.getQueryPoolResults(
        g_pool, frame_set * QueriesPerSet, QueriesPerSet, sizeof(results), results.data(),
        2 * sizeof(std::uint64_t),
        vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWithAvailability,
        g_device->dispatch);
    queue.unlock();
    if (read != vk::Result::eSuccess && read != vk::Result::eNotReady) {
        return;
    }
    if (frame_set < WatchedSlots) {
        // Remembers these stamps so that ReadSlot can tell them from fresh ones when the slot is
        // used again.
        for (std::uint32_t query = 0; query < QueriesPerSet; ++query) {
            if (results[2 * query + 1] != 0) {
                g_last_read[frame_set][query].store(results[2 * query], std::memory_order_relaxed);
            }
        }
    }
    PassTimesDetail::Row row;
    row.game_frame = g_slot_records[frame_set].game_frame;
    row.started = results[1] != 0;
    row.start = results[0];
    for (std::uint32_t section = 0; section < Sections; ++section) {
        // The section's stamp is query section + 1. For section 0 the stamp is results[2] and its
        // availability results[3].
        if (results[2 * (section + 1) + 1] != 0) {
            row.marked |= std::uint64_t{1} << section;
            row.ticks[section] = results[2 * (section + 1)];
        }
    }
    if (row.started) {
        // A section without a valid mark reads 0 and its time falls into the next marked one.
        std::array<double, QueriesPerSet> ms{};
        // timestamp_period is in nanoseconds per tick. At 10 ns, 250,000 ticks become 2.5 ms.
        const double per_tick = g_device->timestamp_period * 1e-6;
        std::uint64_t last = row.start;
        for (std::uint32_t section = 0; section < Sections; ++section) {
            const std::uint64_t tick = row.ticks[section];
            // With the start at 100, section 0 at 150, section 1 unmarked and section 2 at 400,
            // the ticks are 50, 0 and 250. A stamp smaller than the last would wrap the
            // subtraction, so it is skipped like an unmarked one.
            if ((row.marked >> section & 1) != 0 && tick >= last) {
                ms[1 + section] = per_tick * static_cast<double>(tick - last);
                last = tick;
            }
        }
        // Up to the last stamp that counted, so the total is the sum of the sections.
        ms[0] = per_tick * static_cast<double>(last - row.start);
        g_statistics.Add(ms);
        if (Catcher::On) {
            Catcher::NoteGpuTimes(row.game_frame, ms.data(), ms.size());
        }
        if (g_csv != nullptr) {
            WriteCsvRow(g_slot_records[frame_set], ms);
        }
    }
    // A frame without a start stamp gives no times but still a row, so tests can see it.
    std::scoped_lock lock{g_rows_mutex};
    g_rows.push_back(row);
    if (g_rows.size() > KeptRows) {
        g_rows.pop_front();
    }
}

// Logs the frames since the last call and begins a new count. With no frames it returns before the
// division by n.
void Report() {
    const Statistics& st = g_statistics;
    if (!g_pool || st.frames == 0) {
        return;
    }
    const double n = static_cast<double>(st.frames);
    std::string text =
        fmt::format("{} frames, ms mean/shortest/longest: total {:.3f}/{:.3f}/{:.3f}", st.frames,
                    st.sum[0] / n, st.shortest[0], st.longest[0]);
    for (std::uint32_t section = 0; section < Sections; ++section) {
        fmt::format_to(std::back_inserter(text), ", {} {:.3f}/{:.3f}/{:.3f}", SectionNames[section],
                       st.sum[1 + section] / n, st.shortest[1 + section], st.longest[1 + section]);
    }
    LOG_INFO(Render_Vulkan, "Orvane passes: {}", text);
    if (g_csv != nullptr) {
        // Puts the rows gathered in the stream's buffer on the disk, so a later crash costs at
        // most those since this report.
        std::fflush(g_csv);
    }
    g_statistics = Statistics{};
}
} // namespace PassTimes

namespace PassTimesDetail {
std::vector<Row> Rows() {
    std::scoped_lock lock{PassTimes::g_rows_mutex};
    return {PassTimes::g_rows.begin(), PassTimes::g_rows.end()};
}

// The GPU must be done with the pool, which Vulkan does not allow to be destroyed while in use.
// Afterwards Start can run again.
void StopForTests() {
    using namespace PassTimes;
    if (g_pool) {
        g_device->device.destroyQueryPool(g_pool, nullptr, g_device->dispatch);
    }
    if (g_csv != nullptr) {
        std::fclose(g_csv);
        g_csv = nullptr;
    }
    // Null again, so calls that come late do nothing.
    g_pool = vk::QueryPool{};
    g_device = nullptr;
    g_sets = 0;
    g_set = 0;
    g_pending.clear();
    g_slot_records.clear();
    g_statistics = Statistics{};
    for (std::uint32_t slot = 0; slot < WatchedSlots; ++slot) {
        g_written[slot].store(0, std::memory_order_relaxed);
        g_slot_frame[slot].store(0, std::memory_order_relaxed);
        // Cleared with the pool, as a new pool's stamps must not be compared with the old one's.
        for (auto& read : g_last_read[slot]) {
            read.store(0, std::memory_order_relaxed);
        }
    }
    std::scoped_lock lock{g_rows_mutex};
    g_rows.clear();
}
} // namespace PassTimesDetail

namespace Overlays {
void LogOverlays() {
    // Only asks: an overlay that is not in the process stays out of it.
    void* const handle = ::dlopen("libMangoHud.so", RTLD_NOW | RTLD_NOLOAD);
    LOG_INFO(Render_Vulkan, "Orvane: MangoHud in the process: {}",
             handle != nullptr ? "true" : "false");
    // The lookup takes a reference when it finds the library, even though it loads nothing. It is
    // given back here.
    if (handle != nullptr) {
        ::dlclose(handle);
    }
}
} // namespace Overlays

namespace DeviceLost {

namespace {
// Turned on by TurnOnTrace and off again by Start when the trace buffer cannot be read by the
// host.
std::atomic<bool> g_trace_on{false};
// The full report is written once per process, however many calls return the lost device.
std::atomic<bool> g_lost_logged{false};
std::string g_reason;
Memory* g_memory = nullptr;
Buffer g_trace_buffer{};
// Raised at pass 0, so the first frame is 1 and 0 means that no frame has been recorded.
std::atomic<std::uint64_t> g_frame_number{0};
std::atomic<std::int64_t> g_last_submit_ns{0};
std::atomic<std::uint64_t> g_last_submit_frame{0};
// Buffers freed since the start. The next one goes to g_freed % 16,384 in the history, and the
// newest is one before it.
std::uint64_t g_freed = 0;

// Frame n uses record n % 4. A reader compares record.frame with n, because the place may hold an
// older or newer frame.
constexpr std::uint32_t KeptFrames = 4;
std::array<FrameTrace, KeptFrames> g_records{};
std::uint32_t g_frames_in_flight = 2;
// Set when the environment asks for it. Then Note checks each frame's addresses and does not wait
// for a loss.
bool g_address_checks = false;
bool g_check_line_written = false;

// Pass p is written to word p, and ReadTrace copies words 0 to 31.
constexpr std::uint32_t TraceWords = 48;
constexpr const char* FaultFile = "device_lost_fault.bin";
// Indexed by the pass number of MarkPass. That number is also the low byte of a checkpoint marker,
// so the three have to agree.
constexpr const char* PassNames[32] = {"frame start",      "deformers",    "kernels",
                                       "simulation",       "point lights", "mesh sampling",
                                       "self translucent", "shadows",      "fog volumes",
                                       "surfaces",         "lines",        "character depth",
                                       "occlusion",        "velocity",     "light",
                                       "characters",       "sky",          "contours",
                                       "effects behind",   "glass",        "water",
                                       "effects in front", "fog apply",    "particles",
                                       "effects top-most", "meter",        "bloom",
                                       "antialias",        "composite",    "ui",
                                       "frame generation", "present"};

// A GPU buffer made through Memory, live or freed.
struct BufferEntry {
    // The device address where the buffer starts, which is also its key in g_buffers.
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    // Just the pointer is kept, so the text must live as long as the entry, and entries outlive
    // their buffers in the history.
    const char* file = "";
    std::uint32_t line = 0;
    // The trace's frame number at the free; 0 while live.
    std::uint64_t freed_frame = 0;
    // Where the host sees the buffer, or null. ReadBytes returns nothing for a buffer without it.
    void* mapped = nullptr;
    std::uint64_t buffer = 0;
};
constexpr std::uint64_t HistorySize = 16'384;
// Guards the frame records' headers and packets and everything about buffers.
std::mutex g_ranges_mutex;
// Never destroyed, like the catcher's state: threads that free buffers or report may outlive the
// program's static objects.
std::map<std::uint64_t, BufferEntry>& g_buffers = *new std::map<std::uint64_t, BufferEntry>();
// The live buffers in address order, for the checks' bisection; rebuilt after a change.
std::vector<std::pair<std::uint64_t, std::uint64_t>>& g_ranges =
    *new std::vector<std::pair<std::uint64_t, std::uint64_t>>();
// Cleared at each change of g_buffers. CheckPacketLocked rebuilds the sorted list when it next
// needs it.
bool g_ranges_fresh = false;
std::vector<BufferEntry>& g_history = *new std::vector<BufferEntry>();
// Bad addresses already logged. ReportPackets sets it back, so a loss has its full 32 lines even
// if the checks of each frame used them up.
std::uint32_t g_bad_lines = 0;
constexpr std::uint32_t MaxBadLines = 32;

std::string BufferName(const BufferEntry& entry) {
    const std::string_view file = entry.file != nullptr ? entry.file : "";
    const std::size_t slash = file.find_last_of('/');
    return fmt::format("{}:{}", slash == std::string_view::npos ? file : file.substr(slash + 1),
                       entry.line);
}
} // namespace

// Searches the old log for the line Check writes first. A file that cannot be opened counts as no
// loss.
bool LastRunLostDevice(const std::filesystem::path& log_file) {
    static constexpr std::string_view Marker = "Orvane: the device is lost";
    // A pipe in the log's place would hold the start.
    const Common::FS::OpenedFile in = Common::FS::OpenRegularFile(log_file, O_RDONLY);
    if (in.fd < 0) {
        return false;
    }
    // Pieces overlap by the marker's length so a marker split between two reads is found.
    std::string carry;
    // Read in pieces of 1 MiB, so a log of any size needs little memory.
    std::string piece(1 << 20, '\0');
    bool found = false;
    for (;;) {
        const ssize_t got = ::read(in.fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        carry.append(piece.data(), static_cast<std::size_t>(got));
        if (carry.find(Marker) != std::string::npos) {
            found = true;
            break;
        }
        // Keeps the last 27 bytes, the marker's length. If a piece ends in "the device is", the
        // next one completes the text behind it.
        carry.erase(0, carry.size() > Marker.size() ? carry.size() - Marker.size() : 0);
    }
    ::close(in.fd);
    return found;
}

// Start makes the trace's buffer if this is on, so it has to be called before Start. The reason
// appears in Start's line in the log.
void TurnOnTrace(std::string_view reason) {
    g_trace_on = true;
    g_reason = reason;
}

void AddBuffer(std::uint64_t address, std::uint64_t size, const Common::CallSite& where,
               void* mapped, std::uint64_t buffer) {
    // 0 stands for a buffer without a device address. Listing it would put it below every other
    // one.
    if (address == 0) {
        return;
    }
    std::scoped_lock lock{g_ranges_mutex};
    // An address given out again after a free that was not told here replaces the old entry.
    g_buffers.insert_or_assign(
        address, BufferEntry{address, size, where.file_name(), where.line(), 0, mapped, buffer});
    g_ranges_fresh = false;
}

// Moves the entry from the live buffers to the ring of freed ones, so a late access can still be
// traced to the buffer that stood there. Unknown addresses are ignored.
void RemoveBuffer(std::uint64_t address) {
    std::scoped_lock lock{g_ranges_mutex};
    const auto it = g_buffers.find(address);
    if (it == g_buffers.end()) {
        return;
    }
    if (g_history.empty()) {
        // Made at the first free. Its full size from then on means that later frees allocate
        // nothing for it.
        g_history.resize(HistorySize);
    }
    BufferEntry& freed = g_history[g_freed % HistorySize];
    freed = it->second;
    // The frame at the free tells from a report how long ago the buffer went. The entry was copied
    // on the line before, ahead of the erase.
    freed.freed_frame = FrameNumber();
    ++g_freed;
    g_buffers.erase(it);
    g_ranges_fresh = false;
}

// The caller must hold g_ranges_mutex, which cannot be locked twice by one thread. Looks at live
// buffers, then at freed ones, and else names the distance to the nearest live buffer below.
std::string DescribeAddressLocked(std::uint64_t a) {
    // The first buffer that starts above a. The one before it is the only live one that can hold
    // a, as long as live buffers do not overlap.
    const auto above = g_buffers.upper_bound(a);
    const BufferEntry* b = above == g_buffers.begin() ? nullptr : &std::prev(above)->second;
    // For a 256-byte buffer at 0x1000, address 0x1040 is "64 bytes into" it. For 0x1180 the test
    // fails, and the last line says 128 bytes past its end.
    if (b != nullptr && a - b->address < b->size) {
        return fmt::format("{} bytes into the {}-byte buffer of {}", a - b->address, b->size,
                           BufferName(*b));
    }
    const std::uint64_t kept = std::min(g_freed, HistorySize);
    // Newest first, since the same address may have belonged to several buffers in turn and the
    // last owner is the likely one.
    for (std::uint64_t back = 1; back <= kept; ++back) {
        const BufferEntry& e = g_history[(g_freed - back) % HistorySize];
        if (e.address <= a && a - e.address < e.size) {
            return fmt::format("{} bytes into a {}-byte buffer of {} that frame {} freed",
                               a - e.address, e.size, BufferName(e), e.freed_frame);
        }
    }
    if (b == nullptr) {
        return "in no buffer, below all of them";
    }
    return fmt::format("in no buffer, {} bytes past the end of the {}-byte buffer of {}",
                       a - (b->address + b->size), b->size, BufferName(*b));
}

std::string DescribeAddress(std::uint64_t address) {
    std::scoped_lock lock{g_ranges_mutex};
    return DescribeAddressLocked(address);
}

// Copies what the host can see at a device address. The result is shorter than n when the buffer
// ends earlier, and empty when no live mapped buffer holds the address.
std::vector<std::uint8_t> ReadBytes(std::uint64_t address, std::size_t n) {
    std::scoped_lock lock{g_ranges_mutex};
    const auto above = g_buffers.upper_bound(address);
    if (above == g_buffers.begin()) {
        return {};
    }
    const BufferEntry& b = std::prev(above)->second;
    // Not below 0, because the entry before upper_bound starts at or below the address.
    const std::uint64_t offset = address - b.address;
    if (offset >= b.size || b.mapped == nullptr) {
        return {};
    }
    const auto* from = static_cast<const std::uint8_t*>(b.mapped) + offset;
    return {from, from + std::min<std::uint64_t>(n, b.size - offset)};
}

// The map is ordered by address, so a search by handle has to walk it. An empty range means not
// found.
BufferRange FindBuffer(std::uint64_t buffer) {
    if (buffer == 0) {
        return {};
    }
    std::scoped_lock lock{g_ranges_mutex};
    for (const auto& [address, entry] : g_buffers) {
        if (entry.buffer == buffer) {
            return {address, entry.size};
        }
    }
    return {};
}

namespace {
// One kind of a packet's records and the device addresses in them.
struct FieldCheck {
    // The name is for the log. The offset is in bytes from the start of a record.
    const char* name;
    std::uint32_t offset;
    // A field with a guard is looked at only while the 32-bit word there is not 0.
    std::int32_t guard;
};
struct RecordKind {
    const char* name;
    // The distance from one record to the next. It has to match the packet's layout exactly, or
    // fields are read from the wrong places.
    std::uint32_t bytes;
    // The header's count and the room's index of the kind.
    std::uint16_t count_at;
    // The room is how many records of the kind the packet has space for. CheckList takes the
    // smaller of it and the count.
    std::uint16_t room_index;
    // Picks, from the offsets that ArraysOf works out, where in the packet this kind begins.
    std::uint64_t Scene::Arrays::*array;
    std::uint32_t field_count;
    FieldCheck fields[10];
};
constexpr std::int32_t NoGuard = -1;
// In the order they are checked; the screen draws stay last.
constexpr RecordKind RecordKinds[] = {
    {"draw",
     224,
     156,
     0,
     &Scene::Arrays::draws,
     3,
     {{"vertices", 160, NoGuard}, {"skin", 184, 200}, {"palette", 192, 200}}},
    {"caster",
     128,
     392,
     1,
     &Scene::Arrays::casters,
     3,
     {{"vertices", 64, NoGuard}, {"skin", 96, 112}, {"palette", 104, 112}}},
    {"skin job",
     64,
     220,
     6,
     &Scene::Arrays::skin_jobs,
     4,
     {{"source", 0, NoGuard},
      {"destination", 8, NoGuard},
      {"skin", 16, NoGuard},
      {"palette", 24, NoGuard}}},
    {"soft body job",
     384,
     256,
     9,
     &Scene::Arrays::cloth_jobs,
     6,
     {{"skinned", 0, NoGuard},
      {"particles", 8, NoGuard},
      {"constraints", 16, NoGuard},
      {"map", 24, NoGuard},
      {"state", 32, NoGuard},
      {"destination", 40, NoGuard}}},
    {"contour",
     304,
     324,
     10,
     &Scene::Arrays::outlines,
     3,
     {{"vertices", 240, NoGuard}, {"skin", 264, 260}, {"palette", 272, 260}}},
    {"leaf", 304, 552, 12, &Scene::Arrays::leaves, 1, {{"vertices", 224, NoGuard}}},
    {"grass", 496, 580, 13, &Scene::Arrays::grass, 1, {{"tufts", 272, NoGuard}}},
    {"branch job",
     240,
     592,
     14,
     &Scene::Arrays::branch_jobs,
     3,
     {{"source", 192, NoGuard}, {"destination", 200, NoGuard}, {"state", 208, NoGuard}}},
    {"branch", 176, 604, 15, &Scene::Arrays::branches, 1, {{"vertices", 128, NoGuard}}},
    {"effect draw",
     784,
     848,
     18,
     &Scene::Arrays::effect_draws,
     3,
     {{"vertices", 704, NoGuard}, {"skin", 712, NoGuard}, {"palette", 720, NoGuard}}},
    {"water draw",
     1200,
     872,
     19,
     &Scene::Arrays::water_draws,
     3,
     {{"vertices", 1120, NoGuard}, {"skin", 1128, NoGuard}, {"palette", 1136, NoGuard}}},
    {"metaball",
     512,
     644,
     20,
     &Scene::Arrays::metaballs,
     3,
     {{"vertices", 432, NoGuard}, {"skin", 440, NoGuard}, {"palette", 448, NoGuard}}},
    {"enemy",
     896,
     660,
     21,
     &Scene::Arrays::enemies,
     3,
     {{"vertices", 768, NoGuard}, {"skin", 776, NoGuard}, {"palette", 784, NoGuard}}},
    {"character glass",
     560,
     708,
     22,
     &Scene::Arrays::character_glass,
     3,
     {{"vertices", 432, NoGuard}, {"skin", 440, NoGuard}, {"palette", 448, NoGuard}}},
    {"particle sample",
     136,
     836,
     24,
     &Scene::Arrays::particle_meshes,
     2,
     {{"vertices", 112, NoGuard}, {"weights", 120, NoGuard}}},
    {"screen draw",
     160,
     884,
     26,
     &Scene::Arrays::screen_draws,
     10,
     {{"indices", 0, NoGuard},
      {"vertex constants", 8, NoGuard},
      {"vertex palette", 16, NoGuard},
      {"pixel constants", 24, NoGuard},
      {"attribute", 48, NoGuard},
      {"attribute", 64, NoGuard},
      {"attribute", 80, NoGuard},
      {"attribute", 96, NoGuard},
      {"attribute", 112, NoGuard},
      {"attribute", 128, NoGuard}}},
};
// Frames that show just the screen start the check here, so the screen draws have to remain the
// table's last entry.
constexpr std::size_t ScreenDrawKind = std::size(RecordKinds) - 1;

// Packet memory may be write-combined: each field comes from one aligned 16-byte load.
std::uint64_t LoadAddress(const std::uint8_t* at) {
    // Rounds down to a multiple of 16 and lets bit 3 choose the half. A field at 0x18 comes from
    // the block at 0x10, upper half. The field has to lie on a multiple of 8, or it would straddle
    // the halves.
    const auto block = reinterpret_cast<std::uintptr_t>(at) & ~std::uintptr_t{15};
    const __m128i words = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
    return (reinterpret_cast<std::uintptr_t>(at) & 8) != 0
               ? static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(words, words)))
               : static_cast<std::uint64_t>(_mm_cvtsi128_si64(words));
}

std::uint32_t HeaderWord(const Scene::Header& header, std::size_t at) {
    return Renderer::HeaderValue<std::uint32_t>(header, at);
}

// Whether the arrays the header's rooms place lie in the slot the packet was read from.
bool FitsItsSlot(const FrameTrace& record) {
    // The room comes from the header, so its end is compared with the slot's size before any
    // record is read through it.
    return Scene::ArraysOf(record.header.room).end <= record.packet_bytes;
}

// Looks up each address of each record in the live buffers. The caller must hold g_ranges_mutex,
// and g_ranges must be up to date.
void CheckList(const FrameTrace& record, const Scene::Arrays& arrays, const RecordKind& kind,
               PacketTotals& totals) {
    // A count above the room would lead into the next kind's records.
    const std::uint32_t n =
        std::min(HeaderWord(record.header, kind.count_at), record.header.room[kind.room_index]);
    const auto* base = reinterpret_cast<const std::uint8_t*>(record.packet) + arrays.*kind.array;
    // The range each field hit last. Neighbouring records often share a buffer, which then saves
    // the bisection. Starting at size 0, it matches nothing.
    std::pair<std::uint64_t, std::uint64_t> hit[10] = {};
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* item = base + std::uint64_t{i} * kind.bytes;
        for (std::uint32_t j = 0; j < kind.field_count; ++j) {
            const FieldCheck& field = kind.fields[j];
            if (field.guard != NoGuard) {
                std::uint32_t guard;
                std::memcpy(&guard, item + field.guard, sizeof(guard));
                if (guard == 0) {
                    continue;
                }
            }
            const std::uint64_t v = LoadAddress(item + field.offset);
            // No address: the record does without that field. It is not counted as looked at.
            if (v == 0) {
                continue;
            }
            ++totals.looked_at;
            // One unsigned comparison tests both ends. For a range at 0x1000, 0xFFF - 0x1000 wraps
            // to a huge number, which is not below the size.
            if (v - hit[j].first < hit[j].second) {
                continue;
            }
            // Finds the first range that starts above v, so the one before it is the candidate.
            // Just the address itself is looked up, not how far a draw reads from it.
            const auto above = std::upper_bound(
                g_ranges.begin(), g_ranges.end(), v,
                [](std::uint64_t a, const auto& range) { return a < range.first; });
            if (above != g_ranges.begin() &&
                v - std::prev(above)->first < std::prev(above)->second) {
                hit[j] = *std::prev(above);
                continue;
            }
            ++totals.bad;
            // Limits the lines, not the count: totals.bad goes on, so the summary is right even
            // when most addresses are bad.
            if (g_bad_lines < MaxBadLines) {
                ++g_bad_lines;
                LOG_ERROR(Render_Vulkan,
                          "Orvane: frame {} (game frame {}): {} {} of {}: {} {:#x} is {}",
                          record.frame, record.header.frame, kind.name, i, n, field.name, v,
                          DescribeAddressLocked(v));
            }
        }
    }
}

// The caller holds g_ranges_mutex. That also keeps ForgetPacket, and with it the slot's release,
// waiting while the records are read.
PacketTotals CheckPacketLocked(const FrameTrace& record) {
    PacketTotals totals;
    // Zero totals mean that nothing was checked, not that nothing was bad.
    if (record.packet == 0 || !FitsItsSlot(record)) {
        return totals;
    }
    // Rebuilt just when buffers changed, so many additions between two checks cost one pass over
    // the map. The map is in address order, which the bisection needs.
    if (!g_ranges_fresh) {
        g_ranges_fresh = true;
        g_ranges.clear();
        g_ranges.reserve(g_buffers.size());
        for (const auto& [address, entry] : g_buffers) {
            g_ranges.emplace_back(address, entry.size);
        }
    }
    const Scene::Arrays arrays = Scene::ArraysOf(record.header.room);
    const bool screen_only = record.header.screen_capture != 0;
    // A frame of the screen alone has its other kinds left out, whatever their counts say.
    for (std::size_t k = screen_only ? ScreenDrawKind : 0; k < std::size(RecordKinds); ++k) {
        CheckList(record, arrays, RecordKinds[k], totals);
    }
    return totals;
}

// Prints records as raw hexadecimal words for reading by hand. A 20-byte record gives 5 words. The
// number shown after "of" is the header's count, even when fewer are printed.
void LogWords(const FrameTrace& record, const char* kind, std::uint64_t offset, std::uint32_t count,
              std::uint32_t room, std::uint32_t bytes, std::uint32_t at_most) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(record.packet) + offset;
    for (std::uint32_t i = 0; i < std::min({count, room, at_most}); ++i) {
        std::string words;
        for (std::uint32_t w = 0; w < bytes / 4; ++w) {
            std::uint32_t word;
            std::memcpy(&word, base + std::uint64_t{i} * bytes + 4 * w, sizeof(word));
            fmt::format_to(std::back_inserter(words), "{:x} ", word);
        }
        LOG_ERROR(Render_Vulkan, "Orvane: frame {} (game frame {}) {} {} of {} as words: {}",
                  record.frame, record.header.frame, kind, i, count, words);
    }
}

// With 2 frames in flight, frame 10 gives 9, so 9 and 10 are looked at. Frame 1 gives 1, as there
// is no frame 0.
std::uint64_t FirstInFlight(std::uint64_t n) {
    return n >= g_frames_in_flight ? std::max<std::uint64_t>(1, n - g_frames_in_flight + 1) : 1;
}
} // namespace

PacketTotals CheckPacket(const FrameTrace& record) {
    std::scoped_lock lock{g_ranges_mutex};
    return CheckPacketLocked(record);
}

// Reports on the frames the GPU may still have been working on. It takes g_ranges_mutex, so the
// caller must not hold it.
void ReportPackets(std::uint64_t n) {
    std::scoped_lock lock{g_ranges_mutex};
    g_bad_lines = 0;
    for (std::uint64_t i = FirstInFlight(n); i <= n; ++i) {
        const FrameTrace& record = g_records[i % KeptFrames];
        // The place holds another frame, or the packet's memory was given up and can no longer be
        // read.
        if (record.frame != i || record.packet == 0) {
            continue;
        }
        const Scene::Header& h = record.header;
        LOG_ERROR(Render_Vulkan,
                  "Orvane: frame {} holds {} skin jobs, {} soft bodies, {} outlines, {} leaves, {} "
                  "grass, {} branch jobs, {} branches, {} effect draws, {} water draws, {} "
                  "metaballs, {} enemies, {} character glass, {} particle draws of {} live effects "
                  "(library {}), {} mesh samples, {} point lights, {} screen draws",
                  i, HeaderWord(h, 220), HeaderWord(h, 256), HeaderWord(h, 324), HeaderWord(h, 552),
                  HeaderWord(h, 580), HeaderWord(h, 592), HeaderWord(h, 604), HeaderWord(h, 848),
                  HeaderWord(h, 872), HeaderWord(h, 644), HeaderWord(h, 660), HeaderWord(h, 708),
                  HeaderWord(h, 788), HeaderWord(h, 808), HeaderWord(h, 776), HeaderWord(h, 836),
                  HeaderWord(h, 716), HeaderWord(h, 884));
        // The counts above came from the copied header and could be printed in any case. The
        // records lie in the slot itself, so they are left alone when the header does not fit it.
        if (!FitsItsSlot(record)) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane: frame {}: its header claims more room than its slot holds, so its "
                      "records are not read",
                      i);
            continue;
        }
        const PacketTotals totals = CheckPacketLocked(record);
        LOG_ERROR(Render_Vulkan,
                  "Orvane: frame {}: {} device addresses of its records checked against the "
                  "buffers, {} bad",
                  i, totals.looked_at, totals.bad);
    }
}

namespace {
// The last four frames: 7 to 10 for n = 10, and 1 to 2 for n = 2.
void ReportFrames(std::uint64_t n) {
    for (std::uint64_t i = std::max<std::uint64_t>(1, n >= 3 ? n - 3 : 1); i <= n; ++i) {
        FrameTrace record;
        {
            // A copy, so the lock is free again before the logging.
            std::scoped_lock lock{g_ranges_mutex};
            record = g_records[i % KeptFrames];
        }
        if (record.frame != i) {
            continue;
        }
        std::uint64_t casters = 0;
        for (std::size_t cascade = 0; cascade < 3; ++cascade) {
            std::uint32_t count;
            std::memcpy(&count,
                        reinterpret_cast<const std::uint8_t*>(&record.header) + 408 + 4 * cascade,
                        4);
            casters += count;
        }
        std::uint64_t indices;
        std::memcpy(&indices, reinterpret_cast<const std::uint8_t*>(&record.header) + 144, 8);
        LOG_ERROR(Render_Vulkan,
                  "Orvane: frame {} drew game frame {}: {}, {} draws, {} casters, "
                  "{} indices, {} passes",
                  i, record.header.frame,
                  record.header.screen_capture != 0 ? "the screen alone" : "the world",
                  record.header.world_draws, casters, indices, record.pass_count);
    }
}

} // namespace

// Takes g_ranges_mutex itself, for the buffer counts, so it cannot be called with it held.
void ReportMemory() {
    if (g_memory == nullptr) {
        return;
    }
    std::scoped_lock lock{g_ranges_mutex};
    LOG_ERROR(Render_Vulkan,
              "Orvane: GPU memory at the last frame: {} MB in use of a budget of {} MB, {} MB of "
              "it the renderer's; {} buffers live, {} freed so far",
              g_memory->used >> 20, g_memory->budget >> 20, g_memory->blocks >> 20,
              g_buffers.size(), g_freed);
}

namespace {

// Asks the driver for the markers RecordPass left in the queue. The newer of the two entry points
// is used where it exists.
void ReportCheckpoints(const Device& device) {
    const auto& d = device.dispatch;
    if (!device.checkpoints ||
        (d.vkGetQueueCheckpointData2NV == nullptr && d.vkGetQueueCheckpointDataNV == nullptr)) {
        LOG_ERROR(Render_Vulkan, "Orvane: no checkpoints on this GPU");
        return;
    }
    const VkQueue queue = static_cast<VkQueue>(device.queue);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> points;
    std::uint32_t count = 0;
    if (d.vkGetQueueCheckpointData2NV != nullptr) {
        d.vkGetQueueCheckpointData2NV(queue, &count, nullptr);
        // The first call gives the count, capped here at 4,096, and the second fills in the data.
        // Each element needs its structure type set beforehand.
        std::vector<VkCheckpointData2NV> data(std::min<std::uint32_t>(count, 4096),
                                              Typed<vk::CheckpointData2NV>());
        count = static_cast<std::uint32_t>(data.size());
        d.vkGetQueueCheckpointData2NV(queue, &count, data.data());
        for (std::uint32_t i = 0; i < std::min<std::size_t>(count, data.size()); ++i) {
            points.emplace_back(data[i].stage,
                                reinterpret_cast<std::uintptr_t>(data[i].pCheckpointMarker));
        }
    } else {
        d.vkGetQueueCheckpointDataNV(queue, &count, nullptr);
        std::vector<VkCheckpointDataNV> data(std::min<std::uint32_t>(count, 4096),
                                             Typed<vk::CheckpointDataNV>());
        count = static_cast<std::uint32_t>(data.size());
        d.vkGetQueueCheckpointDataNV(queue, &count, data.data());
        for (std::uint32_t i = 0; i < std::min<std::size_t>(count, data.size()); ++i) {
            points.emplace_back(data[i].stage,
                                reinterpret_cast<std::uintptr_t>(data[i].pCheckpointMarker));
        }
    }
    LOG_ERROR(Render_Vulkan, "Orvane: {} checkpoints", points.size());
    for (const auto& [stage, marker] : points) {
        // Undoes RecordPass's packing: 0x12C07 is pass 7 of frame 0x12C, which is 300.
        const std::uint64_t pass = marker & 0xFF;
        LOG_ERROR(Render_Vulkan, "Orvane: stage {:#x} reached frame {}, {}", stage, marker >> 8,
                  pass > 31 ? "nothing" : PassNames[pass]);
    }
}

// Asks twice, for the counts and then for the data. The text goes to the log and the vendor's
// binary record to a file beside it.
void ReportFault(const Device& device) {
    const auto& d = device.dispatch;
    if (!device.fault_info || d.vkGetDeviceFaultInfoEXT == nullptr) {
        LOG_ERROR(Render_Vulkan, "Orvane: no fault information on this GPU");
        return;
    }
    const VkDevice dev = static_cast<VkDevice>(device.device);
    VkDeviceFaultCountsEXT counts = Typed<vk::DeviceFaultCountsEXT>();
    if (d.vkGetDeviceFaultInfoEXT(dev, &counts, nullptr) != VK_SUCCESS) {
        LOG_ERROR(Render_Vulkan, "Orvane: the fault's counts failed");
        return;
    }
    // Counts come from the driver: bounded before anything is made for them.
    constexpr std::uint32_t MaxRecords = 4096;
    constexpr VkDeviceSize MaxVendorBytes = 64ull << 20;
    std::vector<VkDeviceFaultAddressInfoEXT> addresses(
        std::min(counts.addressInfoCount, MaxRecords));
    std::vector<VkDeviceFaultVendorInfoEXT> vendors(std::min(counts.vendorInfoCount, MaxRecords));
    // Kept because counts is overwritten with what is really asked for, and the log should name
    // the driver's own figure.
    const VkDeviceSize reported_bytes = counts.vendorBinarySize;
    std::vector<std::uint8_t> binary;
    // Without the device feature the binary stays empty, and size 0 with a null pointer is passed.
    if (device.fault_vendor_binary) {
        binary.assign(std::min(reported_bytes, MaxVendorBytes), 0);
    }
    counts.addressInfoCount = static_cast<std::uint32_t>(addresses.size());
    counts.vendorInfoCount = static_cast<std::uint32_t>(vendors.size());
    counts.vendorBinarySize = binary.size();
    VkDeviceFaultInfoEXT info = Typed<vk::DeviceFaultInfoEXT>();
    info.pAddressInfos = addresses.data();
    info.pVendorInfos = vendors.data();
    info.pVendorBinaryData = binary.empty() ? nullptr : binary.data();
    const VkResult got = d.vkGetDeviceFaultInfoEXT(dev, &counts, &info);
    // VK_INCOMPLETE means there was more than the arrays could take. What did fit is still worth
    // reporting.
    if (got != VK_SUCCESS && got != VK_INCOMPLETE) {
        LOG_ERROR(Render_Vulkan, "Orvane: the fault's information failed: {}",
                  vk::to_string(static_cast<vk::Result>(got)));
        return;
    }
    // The second call may deliver fewer than the first announced, and the rest would be empty
    // records.
    addresses.resize(std::min<std::size_t>(addresses.size(), counts.addressInfoCount));
    vendors.resize(std::min<std::size_t>(vendors.size(), counts.vendorInfoCount));
    // Makes sure the driver's text ends inside its array before it is printed as a string.
    info.description[VK_MAX_DESCRIPTION_SIZE - 1] = '\0';
    LOG_ERROR(Render_Vulkan,
              "Orvane: fault \"{}\", {} addresses, {} vendor records, a vendor binary of {} bytes",
              info.description, addresses.size(), vendors.size(), reported_bytes);
    if (!binary.empty()) {
        const std::size_t bytes = static_cast<std::size_t>(
            std::min<VkDeviceSize>(counts.vendorBinarySize, binary.size()));
        const std::filesystem::path file =
            Common::FS::GetUserPath(Common::FS::PathType::LogDir) / FaultFile;
        std::string failure;
        const int fd =
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            failure = std::strerror(errno);
        } else {
            std::size_t done = 0;
            while (done < bytes) {
                const ssize_t wrote = ::write(fd, binary.data() + done, bytes - done);
                if (wrote < 0 && errno == EINTR) {
                    continue;
                }
                // Keeps the reason and stops. The file may then hold a part of the record, and the
                // log says that the write failed.
                if (wrote <= 0) {
                    failure = wrote < 0 ? std::strerror(errno) : "nothing more was written";
                    break;
                }
                done += static_cast<std::size_t>(wrote);
            }
            // Some file systems report a failed write just at the close. An earlier failure is not
            // replaced by this one.
            if (::close(fd) != 0 && failure.empty()) {
                failure = std::strerror(errno);
            }
        }
        if (failure.empty()) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane: the driver's record of the fault, {} bytes, is in the file {} "
                      "beside this log: send it with the log",
                      bytes, FaultFile);
        } else {
            LOG_ERROR(Render_Vulkan,
                      "Orvane: the driver's record of the fault, {} bytes, could not be written "
                      "to the file {} beside this log: {}",
                      bytes, FaultFile, failure);
        }
    }
    {
        // Held over the loop because DescribeAddressLocked needs it.
        std::scoped_lock lock{g_ranges_mutex};
        for (const VkDeviceFaultAddressInfoEXT& address : addresses) {
            const auto type = static_cast<vk::DeviceFaultAddressTypeEXT>(address.addressType);
            // Just these two kinds name memory that was read or written, so just these are looked
            // up among the buffers.
            const bool access = type == vk::DeviceFaultAddressTypeEXT::eReadInvalid ||
                                type == vk::DeviceFaultAddressTypeEXT::eWriteInvalid;
            LOG_ERROR(Render_Vulkan, "Orvane: fault address {:#x}, within {:#x}, {}{}{}",
                      address.reportedAddress, address.addressPrecision, vk::to_string(type),
                      access ? ": " : "",
                      access ? DescribeAddressLocked(address.reportedAddress) : std::string{});
        }
    }
    for (VkDeviceFaultVendorInfoEXT& vendor : vendors) {
        vendor.description[VK_MAX_DESCRIPTION_SIZE - 1] = '\0';
        LOG_ERROR(Render_Vulkan, "Orvane: fault record \"{}\", code {:#x}, data {:#x}",
                  vendor.description, vendor.vendorFaultCode, vendor.vendorFaultData);
    }
}

// Compares what the GPU wrote as it went with the passes the CPU recorded for the same frame, and
// so finds the pass it stopped in.
void ReportCrumbs(std::uint64_t n) {
    std::array<std::uint32_t, 32> w{};
    if (!ReadTrace(w)) {
        LOG_ERROR(Render_Vulkan,
                  "Orvane: the GPU trace was off; the next start turns it on, as GPU Crash "
                  "Catcher on the Display tab does for each start, and its log names the pass "
                  "the GPU was in");
        return;
    }
    std::string list;
    for (std::uint32_t pass = 0; pass < 32; ++pass) {
        list += fmt::format("{}{} {}", pass == 0 ? "" : ", ", PassNames[pass], w[pass]);
    }
    LOG_ERROR(Render_Vulkan, "Orvane trace: the last frame that began each pass: {}", list);
    std::optional<FrameTrace> found;
    for (const FrameTrace& record : g_records) {
        // The trace holds 32-bit words, so the frame number is cut to its low 32 bits for the
        // comparison.
        if (static_cast<std::uint32_t>(record.frame) == w[0] && record.pass_count != 0) {
            found = record;
        }
    }
    if (!found) {
        LOG_ERROR(Render_Vulkan, "Orvane trace: the GPU began frame {} last, of {} recorded", w[0],
                  n);
        return;
    }
    const FrameTrace& record = *found;
    for (std::uint32_t k = 0; k < record.pass_count; ++k) {
        const std::uint32_t pass = record.passes[k];
        // The passes are walked in recorded order. For 0, 1, 7, 9 with words 0, 1 and 7 at 50 and
        // word 9 at 49, k is 3: the GPU began 3 of 4, stopped in "shadows" and never began
        // "surfaces".
        if (pass < 32 && w[pass] != w[0]) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane trace: the GPU stopped in frame {} (the last recorded is {}), in the "
                      "pass {}: it began {} of the frame's {} passes and never began {}",
                      record.frame, n, k == 0 ? "none" : PassName(record.passes[k - 1]), k,
                      record.pass_count, PassName(pass));
            return;
        }
    }
    LOG_ERROR(Render_Vulkan,
              "Orvane trace: the GPU began all {} passes of frame {}, the last recorded is {}; its "
              "last pass is {}",
              record.pass_count, record.frame, n, PassName(record.passes[record.pass_count - 1]));
}
} // namespace

// Cheap to call after each Vulkan call: any result but the lost device returns at once. The
// exchange lets one thread write the report when several see the loss together.
void Check(const Device& device, std::int32_t result, std::string_view step) {
    if (result != VK_ERROR_DEVICE_LOST || g_lost_logged.exchange(true)) {
        return;
    }
    // LastRunLostDevice looks for exactly this text in the next run, so both have to change
    // together.
    LOG_ERROR(Render_Vulkan, "Orvane: the device is lost");
    const std::uint64_t n = FrameNumber();
    const std::int64_t submitted = g_last_submit_ns.load(std::memory_order_relaxed);
    LOG_ERROR(Render_Vulkan,
              "Orvane: {} reported it, {:.0f} ms after frame {} went to the GPU; the frame "
              "recorded last is {}",
              step,
              submitted == 0 ? 0.0 : static_cast<double>(CatcherDetail::NowNs() - submitted) / 1e6,
              g_last_submit_frame.load(std::memory_order_relaxed), n);
    Common::Log::Flush();
    ReportFrames(n);
    ReportMemory();
    Common::Log::Flush();
    // From here on the driver is asked about a device it has lost. The flushes between the steps
    // keep what is known if one of them does not return.
    ReportCheckpoints(device);
    Common::Log::Flush();
    ReportFault(device);
    Common::Log::Flush();
    ReportCrumbs(n);
    if (Catcher::On) {
        Catcher::ReportLoss(device);
    }
    Common::Log::Flush();
    // Near the end because it reads the packets' own memory. All that came before is already
    // flushed.
    ReportPackets(n);
    Common::Log::Flush();
}

// The first lines run at each call. The trace's buffer is made once, and just if TurnOnTrace came
// earlier.
void Start(const Device&, Memory& memory, std::uint32_t frames_in_flight) {
    g_memory = &memory;
    // At least 1, since FirstInFlight would otherwise begin after the newest frame.
    g_frames_in_flight = std::max<std::uint32_t>(frames_in_flight, 1);
    // The variable's presence is enough, whatever its value.
    g_address_checks = std::getenv("ORVANE_CHECK_ADDRESSES") != nullptr;
    if (!g_trace_on || g_trace_buffer.buffer) {
        return;
    }
    g_trace_buffer = memory.CreateBuffer(TraceWords * 4, vk::BufferUsageFlagBits::eTransferDst,
                                         Placement::Readback);
    // A trace the host cannot read is of no use, so the marks are turned off with it.
    if (g_trace_buffer.mapped == nullptr) {
        g_trace_on = false;
        return;
    }
    // 0 then means that no frame began the pass, as frame numbers start at 1.
    std::memset(g_trace_buffer.mapped, 0, TraceWords * 4);
    LOG_INFO(Render_Vulkan,
             "Orvane: the GPU trace is on ({}): the GPU writes each pass it begins, for the log of "
             "a lost device",
             g_reason);
}

// Remembers when and for which frame work last went to the GPU, so Check can say how long after it
// the loss was seen.
void MarkSubmit() {
    g_last_submit_ns.store(CatcherDetail::NowNs(), std::memory_order_relaxed);
    g_last_submit_frame.store(FrameNumber(), std::memory_order_relaxed);
}

const char* PassName(std::uint32_t pass) {
    return pass < 32 ? PassNames[pass] : "an unknown pass";
}

std::uint64_t FrameNumber() {
    return g_frame_number.load(std::memory_order_relaxed);
}

// The pass recorded last by the CPU, which the GPU may not have reached. It is also 0, "frame
// start", when the current frame has no record.
std::uint8_t LastPass() {
    const std::uint64_t frame = FrameNumber();
    const FrameTrace& record = g_records[frame % KeptFrames];
    if (record.frame != frame || record.pass_count == 0) {
        return 0;
    }
    return record.passes[std::min(record.pass_count, MaxPasses) - 1];
}

// Returns false and leaves the output alone when there is no trace, which callers must test before
// they trust the words.
bool ReadTrace(std::array<std::uint32_t, 32>& out) {
    if (!g_trace_on || g_trace_buffer.mapped == nullptr) {
        return false;
    }
    // The GPU writes these words while the host reads them: each is read once, as a whole.
    const auto* words = reinterpret_cast<const volatile std::uint32_t*>(g_trace_buffer.mapped);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = words[i];
    }
    return true;
}

// For a hang, while the device still exists. The first two calls take g_ranges_mutex themselves,
// so they stand before the loop that locks it.
void ReportRecords() {
    const std::uint64_t n = FrameNumber();
    ReportPackets(n);
    ReportMemory();
    for (std::uint64_t i = FirstInFlight(n); i <= n; ++i) {
        // Held while the words are logged, so the packet's slot cannot be given up in the middle.
        std::scoped_lock lock{g_ranges_mutex};
        const FrameTrace& record = g_records[i % KeptFrames];
        // The same tests as for the checks: the right frame, a packet that is still there, a world
        // in it and room that fits the slot.
        if (record.frame != i || record.packet == 0 || record.header.screen_capture != 0 ||
            !FitsItsSlot(record)) {
            continue;
        }
        const Scene::Arrays arrays = Scene::ArraysOf(record.header.room);
        const std::uint32_t water = HeaderWord(record.header, 872);
        const std::uint32_t water_room = record.header.room[19];
        const std::uint32_t effects = HeaderWord(record.header, 848);
        const std::uint32_t effect_room = record.header.room[18];
        LogWords(record, "water draw", arrays.water_draws, water, water_room, 1200, water_room);
        // Water draws and their commands share one count and one room, so line i of both lists
        // belongs together.
        LogWords(record, "water command", arrays.water_commands, water, water_room, 20, water_room);
        // At most 6: each of these records is 784 bytes, which prints as 196 words.
        LogWords(record, "effect draw", arrays.effect_draws, effects, effect_room, 784, 6);
        // A single block of 1,952 bytes at a fixed offset, printed as one record of 488 words.
        LogWords(record, "light record", Scene::CascadeViewProjection, 1, 1, 1952, 1);
    }
    Common::Log::Flush();
}

// Ties the packet to the current frame. It has to come after pass 0 was marked, which raises the
// frame number and clears the record's packet.
void Note(const Scene::Header& header, std::uint64_t packet) {
    // Outside the lock: the ring takes its own.
    const std::uint64_t bytes = SceneRing::SlotBytesAt(packet);
    std::scoped_lock lock{g_ranges_mutex};
    FrameTrace& record = g_records[FrameNumber() % KeptFrames];
    // The header is copied, so the report can print it even after the slot was given up. The
    // records themselves are not.
    record.header = header;
    record.packet = packet;
    record.packet_bytes = bytes;
    if (!g_address_checks) {
        return;
    }
    const PacketTotals totals = CheckPacketLocked(record);
    // Written once, at the first frame with world draws, to show that the checking works. Bad
    // addresses are logged by CheckList at any frame.
    if (!g_check_line_written && header.world_draws != 0) {
        g_check_line_written = true;
        LOG_INFO(Render_Vulkan,
                 "Orvane: frame {} (game frame {}): {} device addresses checked, {} bad; every "
                 "frame is checked",
                 record.frame, header.frame, totals.looked_at, totals.bad);
    }
}

// To be called before the slot's memory goes away. It waits for a check in progress, and later
// readers find 0 and leave the packet alone.
void ForgetPacket(std::uint64_t slot_host) {
    std::scoped_lock lock{g_ranges_mutex};
    for (FrameTrace& record : g_records) {
        if (record.packet == slot_host) {
            record.packet = 0;
        }
    }
}

namespace {
// Notes the pass on the CPU side and, where the driver offers it, as a checkpoint in the command
// buffer. Pass 0 opens a new frame, so each frame has to begin with it.
void RecordPass(const Device& device, VkCommandBuffer cmd, std::uint32_t pass) {
    if (pass == 0) {
        // fetch_add returns the old number, hence the + 1.
        const std::uint64_t frame = g_frame_number.fetch_add(1, std::memory_order_relaxed) + 1;
        std::scoped_lock lock{g_ranges_mutex};
        FrameTrace& record = g_records[frame % KeptFrames];
        record.frame = frame;
        record.pass_count = 0;
        // The place may still point to the packet of four frames ago. 0 stands until Note gives
        // the new one.
        record.packet = 0;
        record.packet_bytes = 0;
    }
    const std::uint64_t frame = FrameNumber();
    FrameTrace& record = g_records[frame % KeptFrames];
    // Passes past the limit are left out of the list, though their checkpoint and trace word are
    // still written.
    if (record.pass_count < MaxPasses) {
        record.passes[record.pass_count++] = static_cast<std::uint8_t>(pass);
    }
    if (device.checkpoints && device.dispatch.vkCmdSetCheckpointNV != nullptr) {
        // The frame above and the pass in the low 8 bits: pass 7 of frame 300 gives 0x12C07. The
        // driver hands the value back as it is and never follows it as a pointer.
        device.dispatch.vkCmdSetCheckpointNV(
            cmd, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pass | frame << 8)));
    }
}

// The last test matters most: pass 32 or above would write past the words that belong to the
// passes.
bool Traced(std::uint32_t pass) {
    return g_trace_on && g_trace_buffer.buffer && pass < 32;
}

void WriteTrace(const Device& device, VkCommandBuffer cmd, std::uint32_t pass) {
    const vk::CommandBuffer commands{cmd};
    // Makes this fill wait for earlier ones, so a later pass's word cannot appear before an
    // earlier pass's.
    if (Catcher::On) {
        MemoryBarrier(device, commands, vk::PipelineStageFlagBits2::eClear,
                      vk::AccessFlagBits2::eTransferWrite, vk::PipelineStageFlagBits2::eClear,
                      vk::AccessFlagBits2::eTransferWrite);
    }
    // Pass 3 in frame 900 writes 900 into bytes 12 to 15. Running in the command stream, the fill
    // shows how far the GPU came and not the CPU.
    commands.fillBuffer(g_trace_buffer.buffer, 4 * pass, 4,
                        static_cast<std::uint32_t>(FrameNumber()), device.dispatch);
}
} // namespace

// For use outside a rendering. Inside one, MarkPassInRendering is needed.
void MarkPass(const Device& device, VkCommandBuffer cmd, std::uint32_t pass) {
    RecordPass(device, cmd, pass);
    if (Traced(pass)) {
        WriteTrace(device, cmd, pass);
    }
}

// A fill cannot stand inside a rendering, so the trace splits it around the fill.
void MarkPassInRendering(const Device& device, VkCommandBuffer cmd, std::uint32_t pass,
                         const VkRenderingInfo& rendering) {
    // The list and the checkpoint may be written inside a rendering, so without a trace the
    // rendering is not split at all.
    RecordPass(device, cmd, pass);
    if (!Traced(pass)) {
        return;
    }
    const vk::CommandBuffer commands{cmd};
    commands.endRendering(device.dispatch);
    WriteTrace(device, cmd, pass);
    BetweenRenderings(device, commands);
    // Begins again with the caller's own description. Its load operations have to keep the
    // attachments, or what was drawn before the mark is lost.
    device.dispatch.vkCmdBeginRendering(cmd, &rendering);
}

} // namespace DeviceLost

namespace DeviceLostDetail {
// For tests: the passes recorded for one frame, in order. Empty once a frame four later has taken
// the place.
std::vector<std::uint8_t> Passes(std::uint64_t frame) {
    const DeviceLost::FrameTrace& record = DeviceLost::g_records[frame % DeviceLost::KeptFrames];
    if (record.frame != frame) {
        return {};
    }
    const std::uint32_t count = std::min(record.pass_count, DeviceLost::MaxPasses);
    return {record.passes, record.passes + count};
}
} // namespace DeviceLostDetail

} // namespace Orvane
