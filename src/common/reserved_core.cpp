/*
 * Groups the host's CPUs into physical cores from their topology files, picks one core to reserve,
 * and takes its CPUs out of thread affinity masks. SetReservedCoreDetection stores the source and
 * drops earlier results; the first DetectReservedCore() after it fills the cached reservation and
 * the process's CPU set together under g_run_mutex. The guest mask, the walk over the process's
 * threads and the repeating watcher thread start from that cache, so they agree on one core. While
 * the switch is off detection gives an empty mask, which the later steps take as nothing to do.
 */
#include "common/reserved_core.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/thread.h"

namespace Common {

namespace ReservedCoreDetail {

constexpr unsigned int MinHardwareThreads = 6;
// Masks hold one bit per CPU in 64 bits, so CPU 63 is the last one; a shift by 64 would be
// undefined.
constexpr unsigned int MaxTopologyCpus = 64;
// The CPU whose core the policy prefers to reserve.
constexpr unsigned int PreferredCpu = 7;
constexpr std::uint64_t PreferredCpuBit = std::uint64_t{1} << PreferredCpu;
// Bits 0 to 6 (0x7f). A core that has one of them besides CPU 7 is not led by CPU 7, and
// DetectReservedCore then looks elsewhere.
constexpr std::uint64_t CpusBelowPreferred = PreferredCpuBit - 1;
constexpr std::uint8_t PerformanceClass = 1;

// Atomic so that the switched-off case returns without taking g_run_mutex.
std::atomic<bool> g_detection_enabled{false};
// The run's topology and what was detected from it, once asked for.
std::mutex g_run_mutex;
// Guarded by g_run_mutex, as are the two results below. The optional tells "not detected yet" from
// "detected, nothing to reserve", so an empty result is not computed again.
CpuTopologySource g_run_source;
std::optional<ReservedCore> g_run_reserved;
// The CPUs the process may run on, read with the run's reservation.
std::uint64_t g_run_allowed = ~std::uint64_t{0};
std::once_flag g_topology_logged;
std::once_flag g_watcher_started;

// False for a file that cannot be opened and for an empty one; a last line without a line feed
// still counts.
bool ReadFirstLine(const std::filesystem::path& path, std::string& line) {
    std::ifstream file(path);
    return file.is_open() && static_cast<bool>(std::getline(file, line));
}

constexpr bool IsListSeparator(char c) {
    return c == '\t' || c == '\n' || c == ' ' || c == ',';
}

// A decimal CPU number of at most 63 at the front of `text`; consumed on success.
bool TakeCpuNumber(std::string_view& text, unsigned int& cpu) {
    // from_chars takes neither a sign nor leading blanks for an unsigned number, so "-3" fails
    // here.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cpu);
    if (error != std::errc{} || cpu >= MaxTopologyCpus) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// "0-3,8,10-11": numbers and ranges separated by tabs, line feeds, blanks or commas.
// Nothing when any entry is malformed or out of range, or when there is no entry.
std::optional<std::uint64_t> ParseCpuList(std::string_view text) {
    // "0-3,8,10-11" gives 0xf | 0x100 | 0xc00 = 0xd0f.
    std::uint64_t mask = 0;
    bool any = false;
    while (true) {
        while (!text.empty() && IsListSeparator(text.front())) {
            text.remove_prefix(1);
        }
        if (text.empty()) {
            break;
        }
        unsigned int first = 0;
        if (!TakeCpuNumber(text, first)) {
            return std::nullopt;
        }
        unsigned int last = first;
        if (!text.empty() && text.front() == '-') {
            text.remove_prefix(1);
            if (!TakeCpuNumber(text, last) || last < first) {
                return std::nullopt;
            }
        }
        // An entry must end at a separator or at the end of the text: "3x" and "0-3-5" make the
        // whole list malformed.
        if (!text.empty() && !IsListSeparator(text.front())) {
            return std::nullopt;
        }
        for (unsigned int cpu = first; cpu <= last; ++cpu) {
            mask |= std::uint64_t{1} << cpu;
        }
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return mask;
}

std::filesystem::path TopologyFile(const CpuTopologySource& source, unsigned int cpu,
                                   const char* name) {
    return source.cpu_root / ("cpu" + std::to_string(cpu)) / "topology" / name;
}

// Falls back to the CPU alone, so the mask is never 0 and the CPU still gets a group. A listed
// mask is returned as read and may name CPUs beyond the source's thread count.
std::uint64_t ReadSiblings(const CpuTopologySource& source, unsigned int cpu) {
    std::string line;
    if (ReadFirstLine(TopologyFile(source, cpu, "thread_siblings_list"), line)) {
        if (const auto mask = ParseCpuList(line)) {
            return *mask;
        }
    }
    return std::uint64_t{1} << cpu;
}

std::uint8_t ReadCoreClass(const CpuTopologySource& source, unsigned int cpu) {
    std::string line;
    if (!ReadFirstLine(TopologyFile(source, cpu, "core_type"), line)) {
        return 0;
    }
    const auto end = line.find_last_not_of("\t\n\r ");
    // A line of blanks alone has no last character to keep and is erased from 0, leaving it empty
    // and so class 0.
    line.erase(end == std::string::npos ? 0 : end + 1);
    return line == "intel_core" ? PerformanceClass : 0;
}

unsigned int LowestCpu(std::uint64_t mask) {
    return static_cast<unsigned int>(std::countr_zero(mask));
}

// The once flag is not cleared by SetReservedCoreDetection, so just the first topology detected in
// the process is logged.
void LogTopologyOnce(const std::vector<CpuCoreGroup>& groups, std::uint8_t top_class) {
    std::call_once(g_topology_logged, [&] {
        std::size_t top_count = 0;
        std::size_t other_count = 0;
        std::uint64_t top_mask = 0;
        std::uint64_t other_mask = 0;
        for (const CpuCoreGroup& group : groups) {
            if (group.core_class == top_class) {
                ++top_count;
                top_mask |= group.mask;
            } else {
                ++other_count;
                other_mask |= group.mask;
            }
        }
        LOG_INFO(Common,
                 "CPU topology: {} performant cores (mask={:#x}, class {}), {} efficient cores "
                 "(mask={:#x})",
                 top_count, top_mask, top_class, other_count, other_mask);
    });
}

unsigned int NarrowOtherThreads(const ReservedCore& reserved, unsigned int cpus);

// CPUs 0 to 63 of the process's CPU set (a taskset or a container's cpuset narrows it); all
// when it cannot be read.
std::uint64_t ProcessCpuMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The process id used as a thread id names the main thread, so the answer does not depend on
    // which thread detects first.
    if (sched_getaffinity(getpid(), sizeof(set), &set) != 0) {
        return ~std::uint64_t{0};
    }
    std::uint64_t mask = 0;
    for (unsigned int cpu = 0; cpu < MaxTopologyCpus; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            mask |= std::uint64_t{1} << cpu;
        }
    }
    return mask;
}

// The process's CPUs without `reserved`; 0 when nothing is reserved or nothing would be left.
// Setting a thread to the complement alone would hand it CPUs the process may not use.
std::uint64_t AllowedWithout(std::uint64_t reserved) {
    if (reserved == 0) {
        return 0;
    }
    // Callers run DetectReservedCore first: it fills g_run_allowed and has released this mutex by
    // the time it returns. With 0xff allowed and 0x80 reserved the result is 0x7f; with 0x80
    // allowed it is 0.
    std::scoped_lock lock{g_run_mutex};
    return g_run_allowed & ~reserved;
}

void SleepFiveSeconds() {
    timespec request{5, 0};
    timespec remain{};
    // A signal ends nanosleep early with the time left in `remain`; sleeping on for that time
    // keeps the pause at five seconds.
    while (nanosleep(&request, &remain) != 0 && errno == EINTR) {
        request = remain;
    }
}

void WatchAffinities() {
    SetCurrentThreadName("Orvane:AffinityW");
    // The walk skips the thread that runs it, so the watcher has to narrow itself. It goes by the
    // plain mask, dedicated or not, and stays as it is when no other CPU would be left.
    if (const std::uint64_t keep = AllowedWithout(DetectReservedCore().mask); keep != 0) {
        SetCurrentThreadAffinityMask(keep);
    }
    while (true) {
        SleepFiveSeconds();
        ExcludeReservedCoresFromAllOtherThreads();
    }
}

} // namespace ReservedCoreDetail

CpuTopologySource HostCpuTopology() {
    // hardware_concurrency may return 0 when the count is unknown; that is below
    // MinHardwareThreads, so nothing is reserved then.
    return {"/sys/devices/system/cpu", std::thread::hardware_concurrency()};
}

void SetReservedCoreDetection(bool on, const CpuTopologySource& source) {
    using namespace ReservedCoreDetail;
    std::scoped_lock lock{g_run_mutex};
    g_run_source = source;
    // The reservation and the CPU set are dropped together because the next detection reads them
    // together.
    g_run_reserved.reset();
    g_run_allowed = ~std::uint64_t{0};
    g_detection_enabled.store(on, std::memory_order_relaxed);
}

std::vector<CpuCoreGroup> ReadCpuCoreGroups(const CpuTopologySource& source) {
    using namespace ReservedCoreDetail;
    std::vector<CpuCoreGroup> groups;
    const unsigned int cpus = std::min(source.hardware_threads, MaxTopologyCpus);
    // A shift by 64 would be undefined, hence the separate case; 8 CPUs give 0xff.
    const std::uint64_t existing =
        cpus >= MaxTopologyCpus ? ~std::uint64_t{0} : (std::uint64_t{1} << cpus) - 1;
    std::uint64_t held = 0;
    for (unsigned int cpu = 0; cpu < cpus; ++cpu) {
        // A lower CPU has already listed this one as its sibling: when CPU 0 reports "0,8", CPU 8
        // opens no second group.
        if (held & (std::uint64_t{1} << cpu)) {
            continue;
        }
        const CpuCoreGroup group{ReadSiblings(source, cpu), ReadCoreClass(source, cpu)};
        groups.push_back(group);
        held |= group.mask & existing;
    }
    // Puts the highest class last, and within it the core with the highest first CPU.
    // DetectReservedCore relies on this when it takes groups.back().
    std::stable_sort(groups.begin(), groups.end(),
                     [](const CpuCoreGroup& a, const CpuCoreGroup& b) {
                         if (a.core_class != b.core_class) {
                             return a.core_class < b.core_class;
                         }
                         return LowestCpu(a.mask) < LowestCpu(b.mask);
                     });
    return groups;
}

ReservedCore DetectReservedCore() {
    using namespace ReservedCoreDetail;
    if (!g_detection_enabled.load(std::memory_order_relaxed)) {
        return {};
    }
    std::scoped_lock lock{g_run_mutex};
    if (!g_run_reserved) {
        // Runs with g_run_mutex held, so the overload taking a source must not lock it. The CPU
        // set is read in the same step, before a walk based on this reservation can narrow the
        // main thread.
        g_run_reserved = DetectReservedCore(g_run_source);
        g_run_allowed = ProcessCpuMask();
    }
    return *g_run_reserved;
}

ReservedCore DetectReservedCore(const CpuTopologySource& source) {
    using namespace ReservedCoreDetail;
    ReservedCore result;
    if (!g_detection_enabled.load(std::memory_order_relaxed) ||
        source.hardware_threads < MinHardwareThreads) {
        return result;
    }
    std::vector<CpuCoreGroup> groups;
    // Above 64 threads the masks cannot describe the host; the groups stay empty and the result is
    // mask 0, not dedicated.
    if (source.hardware_threads <= MaxTopologyCpus) {
        groups = ReadCpuCoreGroups(source);
    }
    const std::uint8_t top_class = groups.empty() ? 0 : groups.back().core_class;
    LogTopologyOnce(groups, top_class);

    const auto preferred = std::find_if(groups.begin(), groups.end(), [](const CpuCoreGroup& g) {
        return (g.mask & PreferredCpuBit) != 0;
    });
    const bool has_preferred = preferred != groups.end();
    // CPU 7's core is taken when CPU 7 is its lowest CPU and no core has a higher class. Siblings
    // "7,15" give 0x8080. Siblings "6,7" fail because of bit 6; with 16 CPUs paired that way the
    // next branch takes the last core, "14,15", as 0xc000.
    if (has_preferred && (preferred->mask & CpusBelowPreferred) == 0 &&
        preferred->core_class == top_class) {
        result = {preferred->mask, true};
    } else if (groups.size() >= 4) {
        result = {groups.back().mask, true};
    } else {
        // With fewer than four cores, CPU 7's core is reported if there is one, but not as
        // dedicated, so guest threads and the walk leave it in use.
        result = {has_preferred ? preferred->mask : 0, false};
    }
    return result;
}

std::uint64_t GetReservedCoreMask() {
    return DetectReservedCore().mask;
}

std::uint64_t GetDedicatedReservedCoreMask() {
    const ReservedCore reserved = DetectReservedCore();
    return reserved.dedicated ? reserved.mask : 0;
}

std::uint64_t GetGuestThreadCpuMask() {
    // The argument is evaluated first, and that detection is what fills the CPU set AllowedWithout
    // reads.
    return ReservedCoreDetail::AllowedWithout(GetDedicatedReservedCoreMask());
}

unsigned int ExcludeReservedCoresFromAllOtherThreads() {
    using namespace ReservedCoreDetail;
    const ReservedCore reserved = DetectReservedCore();
    unsigned int cpus = 0;
    {
        // Locked only after DetectReservedCore has returned, since that takes the same
        // non-recursive mutex.
        std::scoped_lock lock{g_run_mutex};
        cpus = g_run_source.hardware_threads;
    }
    return NarrowOtherThreads(reserved, cpus);
}

unsigned int ExcludeReservedCoresFromAllOtherThreads(const CpuTopologySource& source) {
    return ReservedCoreDetail::NarrowOtherThreads(DetectReservedCore(source),
                                                  source.hardware_threads);
}

// Both public walks end here. `cpus` does not limit which CPUs are cleared; it stops the walk when
// 0 and otherwise shapes the logged host mask.
unsigned int ReservedCoreDetail::NarrowOtherThreads(const ReservedCore& reserved,
                                                    unsigned int cpus) {
    if (reserved.mask == 0) {
        return 0;
    }
    if (!reserved.dedicated) {
        LOG_INFO(Common,
                 "ExcludeReservedCores: reserved={:#x} is not a dedicated physical core, no walk",
                 reserved.mask);
        return 0;
    }
    if (cpus == 0) {
        return 0;
    }
    const pid_t self = gettid();

    DIR* const tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        LOG_WARNING(Common, "ExcludeReservedCores: opendir(/proc/self/task) failed: {}", errno);
        return 0;
    }
    unsigned int narrowed = 0;
    unsigned int already = 0;
    while (const dirent* entry = readdir(tasks)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.') {
            continue;
        }
        pid_t tid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), tid);
        // Only names that are a whole positive number are thread ids. The calling thread is left
        // out and keeps its own mask.
        if (error != std::errc{} || end != name.data() + name.size() || tid <= 0 || tid == self) {
            continue;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        // A thread may end between the listing and this call; it is passed over and the walk goes
        // on.
        if (sched_getaffinity(tid, sizeof(set), &set) != 0) {
            continue;
        }
        bool touches_reserved = false;
        for (unsigned int cpu = 0; cpu < MaxTopologyCpus; ++cpu) {
            // Just the reserved bits are cleared, so a thread keeps whatever other restriction it
            // had, and CPUs above 63 stay untouched.
            if ((reserved.mask & (std::uint64_t{1} << cpu)) && CPU_ISSET(cpu, &set)) {
                touches_reserved = true;
                CPU_CLR(cpu, &set);
            }
        }
        if (!touches_reserved) {
            ++already;
            continue;
        }
        // With 0x80 reserved, a thread on CPUs 6 and 7 is set to 6 alone. One on CPU 7 alone would
        // have an empty set, so it stays there and enters neither count.
        if (CPU_COUNT(&set) > 0 && sched_setaffinity(tid, sizeof(set), &set) == 0) {
            ++narrowed;
        }
    }
    closedir(tasks);

    // A walk that changed nothing writes no summary, which keeps the five-second repeats quiet
    // once the threads are settled.
    if (narrowed == 0) {
        return 0;
    }
    const std::uint64_t host_mask =
        cpus >= MaxTopologyCpus ? ~std::uint64_t{0} : (std::uint64_t{1} << cpus) - 1;
    LOG_INFO(Common, "ExcludeReservedCores: reserved={:#x} host={:#x} narrowed={} already={}",
             reserved.mask, host_mask, narrowed, already);
    return narrowed;
}

// The detached watcher has no stop and runs until the process ends. It asks for the reservation on
// every pass, so switching detection on later takes effect at its next walk.
void StartPeriodicAffinityRewalk() {
    std::call_once(ReservedCoreDetail::g_watcher_started,
                   [] { std::thread(ReservedCoreDetail::WatchAffinities).detach(); });
}

} // namespace Common
