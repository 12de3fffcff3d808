// What the host is: processor packages, operating system and memory, read from /proc, /sys,
// /etc, uname, stat and sysconf for the start log. Nothing is cached between calls except the
// samples of the utilisation queries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace HostInfo {

// One processor package; -1 or empty where /proc/cpuinfo or cpufreq did not say.
struct CpuInfo {
    std::int32_t id = -1;
    std::string model_name;
    std::string vendor;
    std::int32_t physical_cores = -1;
    std::int32_t logical_cores = -1;
    std::int64_t max_frequency = -1;  // MHz
    std::int64_t base_frequency = -1; // MHz
    std::int64_t cache_size = -1;     // bytes
    std::vector<std::string> flags;
    bool utilisation_primed = false;
};

struct OsInfo {
    std::string name;
    std::string version;
    std::string kernel;
    bool is_32_bit = false;
    bool is_64_bit = false;
};

// Bytes; -1 when unknown.
struct MemoryInfo {
    std::int64_t total = -1;
    std::int64_t free = -1;
    std::int64_t available = -1;
};

struct MemoryModule {
    std::int32_t id = 0;
    std::string manufacturer = "<unknown>";
    std::string part_number = "<unknown>";
    std::string serial_number = "<unknown>";
    std::string type = "<unknown>";
    std::int64_t size = -1;      // bytes
    std::int64_t frequency = -1; // MHz
};

// One record per package in the order found; empty when /proc/cpuinfo cannot be read.
std::vector<CpuInfo> ReadCpus();
OsInfo ReadOs();
MemoryInfo ReadMemory();
// One module holding the total memory: the host does not describe its modules.
std::vector<MemoryModule> ReadMemoryModules();
std::int64_t TotalMemory(const std::vector<MemoryModule>& modules);
// Whole gigabytes as the start log shows them: bytes / 2^30 rounded half away from zero.
double ToGigabytes(std::int64_t bytes);

// The start-up's three queries.
inline MemoryInfo GetMemoryInfo() {
    return ReadMemory();
}
inline OsInfo GetOsInfo() {
    return ReadOs();
}
inline std::vector<CpuInfo> GetCpuPackages() {
    return ReadCpus();
}

// "scaling_min_freq" of the package's number, MHz, or -1.
std::int64_t MinFrequency(const CpuInfo& cpu);
// "scaling_cur_freq" of processors 0 to logical_cores - 1 in MHz, ending at the first
// unreadable one.
std::vector<std::int64_t> CurrentFrequencies(const CpuInfo& cpu);
// Busy share of all processors since the previous call (0 to 1), or -1. The first call on a
// record sleeps one second to take a first sample. Meant for one thread.
double Utilisation(CpuInfo& cpu);
// The same per logical processor.
std::vector<double> ThreadUtilisations(CpuInfo& cpu);
// Total and available bytes from sysconf alone; -1 where unknown.
std::pair<std::int64_t, std::int64_t> MemoryFromSysconf();
bool FileExists(const std::filesystem::path& path);
// Entry names without "." and ".."; empty when the folder cannot be opened.
std::vector<std::string> ListFolder(const std::filesystem::path& path);

// The readers with their sources passed in.
namespace Detail {
std::vector<CpuInfo> ParseCpus(const std::string& cpuinfo, const std::filesystem::path& sys_cpu);
OsInfo ReadOsFrom(const std::filesystem::path& os_release, const std::filesystem::path& loader);
MemoryInfo ReadMemoryFrom(const std::filesystem::path& meminfo);
// The first line of a number file, or -1.
std::int64_t ReadNumberFile(const std::filesystem::path& path);
} // namespace Detail

} // namespace HostInfo
