// Keeps the process's threads off one physical core picked from the host's CPU topology.
// Off until switched on; while off nothing is reserved and every call here does nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace Common {

struct ReservedCore {
    std::uint64_t mask = 0; // bit n = CPU n of the reserved core; 0 when none
    bool dedicated = false; // whether the other threads may be kept off it
};

// One physical core: its CPU and the CPU's hardware-thread siblings.
struct CpuCoreGroup {
    std::uint64_t mask = 0;
    std::uint8_t core_class = 0; // 1 performance core, 0 efficiency or not reported
};

// Where the topology is read from: the folder holding "cpu0", "cpu1", ... and the number of
// hardware threads. Tests describe other hosts with fake trees.
struct CpuTopologySource {
    std::filesystem::path cpu_root;
    unsigned int hardware_threads = 0;
};

// This host: "/sys/devices/system/cpu" and std::thread::hardware_concurrency.
CpuTopologySource HostCpuTopology();

// Set before other threads detect. The run's topology is read from `source` once, at the first
// detection after the switch turned on; setting the switch again forgets what was read.
void SetReservedCoreDetection(bool on, const CpuTopologySource& source = HostCpuTopology());

// The run's reservation: every guest thread start asks, so the topology is read only once.
ReservedCore DetectReservedCore();
// Reads the topology of `source` on every call.
ReservedCore DetectReservedCore(const CpuTopologySource& source);

// The physical cores of the first `hardware_threads` CPUs (at most 64), ordered efficiency
// before performance, then by lowest CPU. Unreadable or malformed files give one CPU per group
// and class 0.
std::vector<CpuCoreGroup> ReadCpuCoreGroups(const CpuTopologySource& source);

// The reserved core's CPUs, dedicated or not.
std::uint64_t GetReservedCoreMask();
// The reserved core's CPUs when it is dedicated, else 0. Guest threads keep off these.
std::uint64_t GetDedicatedReservedCoreMask();
// What a guest thread restricts itself to as it starts: the process's CPU set, read once with
// the run's reservation, without the dedicated reserved core. 0 (stay as it is) when nothing is
// reserved or the process runs only on the reserved core.
std::uint64_t GetGuestThreadCpuMask();

// Removes the dedicated reserved core from the affinity of every other thread of the process
// that has some other CPU left; returns how many threads were changed. Without a source, the
// run's reservation is used.
unsigned int ExcludeReservedCoresFromAllOtherThreads();
unsigned int ExcludeReservedCoresFromAllOtherThreads(const CpuTopologySource& source);

// Starts, once per process, a thread that repeats the exclusion every 5 seconds so new and
// widened threads are narrowed too. Later calls do nothing.
void StartPeriodicAffinityRewalk();

} // namespace Common
