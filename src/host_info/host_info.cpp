/*
 * Reads the host's processors, system and memory as text and turns it into plain records, with -1
 * or an empty string for numbers and texts that could not be read. The readers in Detail take
 * their source paths or text as arguments, and the public functions call them with the real
 * locations. Frequencies pass through one helper that turns kHz into MHz. The utilisation queries
 * work differently: they compare two readings of /proc/stat, and the earlier reading is kept in
 * process-wide variables that a first, slow call has to fill.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <tuple>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "host_info/host_info.h"

namespace HostInfo {

namespace {

// The same text as the defaults of MemoryModule in the header, so unknown values look alike in the
// log.
constexpr std::string_view Unknown = "<unknown>";

// Cuts blanks from both ends. /proc/cpuinfo pads its keys with tabs before the colon, so keys
// would not compare equal without this.
std::string Trim(std::string_view text) {
    constexpr std::string_view Blanks = " \t\n";
    const auto first = text.find_first_not_of(Blanks);
    // Text of blanks alone has to leave here, because substr throws when it is given npos as a
    // start.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(Blanks);
    return std::string(text.substr(first, last - first + 1));
}

// A base-10 number at the start of the text, or nothing.
std::optional<std::int64_t> LeadingNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // An unmoved end pointer means there were no digits. Text after the number is accepted: "512
    // KB" gives 512.
    if (end == begin || errno == ERANGE) {
        return std::nullopt;
    }
    return value;
}

// Returns -1 both for text without a number and for one outside 32 bits, so a caller cannot tell
// these from a real -1.
std::int32_t ToS32(const std::string& text) {
    const auto value = LeadingNumber(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) {
        return -1;
    }
    return static_cast<std::int32_t>(*value);
}

// For processor 3 and "scaling_cur_freq" the result is <sys_cpu>/cpu3/cpufreq/scaling_cur_freq.
std::filesystem::path CpuFreqFile(const std::filesystem::path& sys_cpu, std::int64_t cpu,
                                  std::string_view name) {
    return sys_cpu / ("cpu" + std::to_string(cpu)) / "cpufreq" / name;
}

// cpufreq files hold kHz: 3600000 becomes 3600 MHz. The -1 is passed on before the division, which
// would turn it into 0.
std::int64_t ReadFrequency(const std::filesystem::path& path) {
    const std::int64_t khz = Detail::ReadNumberFile(path);
    return khz == -1 ? -1 : khz / 1000;
}

// The quotes around an os-release value go; so does anything shorter than them.
std::string QuotedValue(const std::string& line) {
    const auto equals = line.find('=');
    const std::string value = equals == std::string::npos ? line : line.substr(equals + 1);
    if (value.size() < 2) {
        return {};
    }
    // Drops the first and last character without looking at them: the seven characters "Linux"
    // with its quotes become the five between.
    return value.substr(1, value.size() - 2);
}

// The value of a "/proc/meminfo" line in bytes.
std::optional<std::int64_t> MemInfoBytes(const std::string& line) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    // Without the trim the first space would be the padding after the colon, and the number in
    // front of it would be empty.
    const std::string value = Trim(std::string_view(line).substr(colon + 1));
    const auto space = value.find(' ');
    if (space == std::string::npos) {
        return std::nullopt;
    }
    // "MemTotal:   16384 kB" gives 16384 here and 16777216 bytes below. A value with no unit
    // behind it has already been turned away.
    const auto kb = LeadingNumber(value.substr(0, space));
    if (!kb) {
        return std::nullopt;
    }
    return *kb * 1024;
}

const std::filesystem::path SysCpu = "/sys/devices/system/cpu";

// Tick counts added up since boot. One sample says little by itself; Share needs the difference
// between two.
struct StatSample {
    double busy = -1;
    double total = -1;
};

// Line `index` of /proc/stat (0: all processors, N + 1: processor N).
std::optional<StatSample> ReadStatLine(std::size_t index) {
    // Opened anew for each call, so the counters are current.
    std::ifstream in("/proc/stat");
    std::string line;
    for (std::size_t i = 0; i <= index; ++i) {
        if (!std::getline(in, line)) {
            return std::nullopt;
        }
    }
    std::istringstream words(line);
    std::string name;
    words >> name;
    StatSample sample{0, 0};
    // The processor's name has been read off first. A line "cpu 100 0 50 850" gives busy 150 (the
    // first three fields) and total 1000; a line with fewer than ten fields keeps the sums reached
    // so far.
    for (int field = 1; field <= 10; ++field) {
        double value = 0;
        if (!(words >> value)) {
            break;
        }
        if (field <= 3) {
            sample.busy += value;
        }
        sample.total += value;
    }
    return sample;
}

// The busy part of the ticks between two samples: busy 150 to 180 and total 1000 to 1100 give 30 /
// 100 = 0.3.
double Share(const StatSample& now, StatSample& previous) {
    const double share = (now.busy - previous.busy) / (now.total - previous.total);
    // Moved on before the result is checked, so an interval that yields -1 does not stretch into
    // the next one.
    previous = now;
    // Two samples with no tick between them give 0 / 0. NaN fails the comparison with 0, so it
    // needs its own test.
    if (std::isnan(share) || share < 0) {
        return -1;
    }
    return share;
}

// The previous samples, process-wide.
StatSample machine_sample;
// Indexed by processor number; the matching /proc/stat line is one further down.
std::vector<StatSample> thread_samples;

// Takes the first samples for both utilisation queries. The flag belongs to the record but the
// samples to the process, so a second record samples and sleeps again and replaces what the first
// one left.
void PrimeOnce(CpuInfo& cpu) {
    if (cpu.utilisation_primed) {
        return;
    }
    if (const auto sample = ReadStatLine(0)) {
        machine_sample = *sample;
    }
    const auto count = static_cast<std::size_t>(std::max(cpu.logical_cores, 0));
    thread_samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto sample = ReadStatLine(i + 1)) {
            thread_samples[i] = *sample;
        }
    }
    // Sleeps after sampling, so that the first share covers at least a second of ticks.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu.utilisation_primed = true;
}

} // namespace

namespace Detail {

// A missing, empty or non-numeric file gives -1, the same as a file that holds -1.
std::int64_t ReadNumberFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in.is_open() || !std::getline(in, line)) {
        return -1;
    }
    return LeadingNumber(line).value_or(-1);
}

// Splits the text at blank lines into one block per logical processor and keeps the first block of
// each package; the others repeat the package's data and are dropped.
std::vector<CpuInfo> ParseCpus(const std::string& cpuinfo, const std::filesystem::path& sys_cpu) {
    std::vector<std::string> blocks;
    std::size_t start = 0;
    while (true) {
        const auto separator = cpuinfo.find("\n\n", start);
        if (separator == std::string::npos) {
            blocks.push_back(cpuinfo.substr(start));
            break;
        }
        // The cut leaves out both newlines, so a block's last line has no terminator and the loop
        // below passes over it.
        blocks.push_back(cpuinfo.substr(start, separator - start));
        start = separator + 2;
    }

    std::vector<CpuInfo> packages;
    for (const auto& block : blocks) {
        CpuInfo cpu;
        bool starts_package = false;
        std::size_t line_start = 0;
        // Only text that ends with a newline is a line.
        for (auto newline = block.find('\n'); newline != std::string::npos;
             line_start = newline + 1, newline = block.find('\n', line_start)) {
            const std::string_view line(block.data() + line_start, newline - line_start);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos || colon + 1 == line.size()) {
                continue;
            }
            const auto next_colon = line.find(':', colon + 1);
            const std::string key = Trim(line.substr(0, colon));
            // The value ends at a second colon, if there is one: "a: b: c" gives "b".
            const std::string value = Trim(line.substr(
                colon + 1, next_colon == std::string_view::npos ? std::string_view::npos
                                                                : next_colon - colon - 1));
            if (key == "model name") {
                cpu.model_name = value;
            } else if (key == "vendor_id") {
                cpu.vendor = value;
            } else if (key == "cpu cores") {
                cpu.physical_cores = ToS32(value);
            } else if (key == "siblings") {
                cpu.logical_cores = ToS32(value);
            } else if (key == "cache size") {
                // "512 KB" becomes 524288 bytes. An unreadable size leaves the -1 in place.
                if (const auto kb = LeadingNumber(value.substr(0, value.find(' ')))) {
                    cpu.cache_size = *kb * 1024;
                }
            } else if (key == "flags") {
                cpu.flags.clear();
                std::size_t word_start = 0;
                while (true) {
                    const auto space = value.find(' ', word_start);
                    cpu.flags.push_back(value.substr(word_start, space == std::string::npos
                                                                     ? std::string::npos
                                                                     : space - word_start));
                    if (space == std::string::npos) {
                        break;
                    }
                    word_start = space + 1;
                }
            } else if (key == "physical id") {
                const std::int32_t id = ToS32(value);
                // The newest package's index stands for its id, which relies on ids counting up
                // from 0 with their blocks together. Ids 0, 0, 1, 1 are compared with -1, 0, 0, 1,
                // so the first and third blocks start packages. An unreadable id before the first
                // package equals -1 and starts none.
                if (id != static_cast<std::int32_t>(packages.size()) - 1) {
                    cpu.id = id;
                    starts_package = true;
                }
            }
        }
        if (starts_package) {
            cpu.max_frequency = ReadFrequency(CpuFreqFile(sys_cpu, cpu.id, "scaling_max_freq"));
            cpu.base_frequency = ReadFrequency(CpuFreqFile(sys_cpu, cpu.id, "base_frequency"));
            packages.push_back(std::move(cpu));
        }
    }
    return packages;
}

// A source that cannot be opened gives the two fallback texts, and the read loop then ends at
// once. In a file that opens, a missing key leaves its field empty.
OsInfo ReadOsFrom(const std::filesystem::path& os_release, const std::filesystem::path& loader) {
    OsInfo os;
    std::ifstream in(os_release);
    if (!in.is_open()) {
        os.name = "Linux";
        os.version = Unknown;
    }
    for (std::string line; std::getline(in, line);) {
        if (line.size() >= 11 && line.starts_with("PRETTY_NAME")) {
            // The "=" in the other test matters: it keeps VERSION_ID and VERSION_CODENAME from
            // replacing the version.
            os.name = QuotedValue(line);
        } else if (line.size() >= 8 && line.starts_with("VERSION=")) {
            os.version = QuotedValue(line);
        }
    }
    utsname names{};
    os.kernel = ::uname(&names) == 0 ? std::string(names.release) : std::string(Unknown);
    // The word size is judged by whether the 64-bit loader's file exists, not by what uname
    // reports.
    os.is_64_bit = FileExists(loader);
    os.is_32_bit = !os.is_64_bit;
    return os;
}

MemoryInfo ReadMemoryFrom(const std::filesystem::path& meminfo) {
    MemoryInfo memory;
    std::ifstream in(meminfo);
    if (!in.is_open()) {
        std::tie(memory.total, memory.available) = MemoryFromSysconf();
        return memory;
    }
    std::string line;
    // Stops reading once all three values are known. The values are tested before getline, so no
    // further line is taken.
    while ((memory.total == -1 || memory.available == -1 || memory.free == -1) &&
           std::getline(in, line)) {
        std::int64_t* target = nullptr;
        if (line.starts_with("MemTotal")) {
            target = &memory.total;
        } else if (line.starts_with("MemFree")) {
            target = &memory.free;
        } else if (line.size() >= 12 && line.starts_with("MemAvailable")) {
            target = &memory.available;
        }
        if (target != nullptr) {
            if (const auto bytes = MemInfoBytes(line)) {
                *target = *bytes;
            }
        }
    }
    // One missing value replaces both, so total and available come from the same source. The free
    // figure keeps what the file gave.
    if (memory.total == -1 || memory.available == -1) {
        std::tie(memory.total, memory.available) = MemoryFromSysconf();
    }
    return memory;
}

} // namespace Detail

std::vector<CpuInfo> ReadCpus() {
    std::ifstream in("/proc/cpuinfo");
    if (!in.is_open()) {
        return {};
    }
    // Read through to the end rather than by size, since files in /proc report a size of 0.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    return Detail::ParseCpus(text, SysCpu);
}

OsInfo ReadOs() {
    return Detail::ReadOsFrom("/etc/os-release", "/lib64/ld-linux-x86-64.so.2");
}

MemoryInfo ReadMemory() {
    return Detail::ReadMemoryFrom("/proc/meminfo");
}

std::vector<MemoryModule> ReadMemoryModules() {
    MemoryModule module;
    module.size = ReadMemory().total;
    return {module};
}

std::int64_t TotalMemory(const std::vector<MemoryModule>& modules) {
    std::int64_t total = 0;
    for (const auto& module : modules) {
        total += module.size;
    }
    return total;
}

// 16700000000 bytes are about 15.55 units of 2^30 and give 16.
double ToGigabytes(std::int64_t bytes) {
    return std::round(static_cast<double>(bytes) / static_cast<double>(std::int64_t{1} << 30));
}

std::int64_t MinFrequency(const CpuInfo& cpu) {
    return ReadFrequency(CpuFreqFile(SysCpu, cpu.id, "scaling_min_freq"));
}

std::vector<std::int64_t> CurrentFrequencies(const CpuInfo& cpu) {
    std::vector<std::int64_t> frequencies;
    for (std::int32_t i = 0; i < cpu.logical_cores; ++i) {
        const std::int64_t mhz = ReadFrequency(CpuFreqFile(SysCpu, i, "scaling_cur_freq"));
        if (mhz == -1) {
            // Stopping instead of skipping keeps each position in the result equal to its
            // processor number.
            break;
        }
        frequencies.push_back(mhz);
    }
    return frequencies;
}

// Each successful call moves the shared sample on, so callers share one interval: a second call
// right after the first measures just the time between them. A failed read leaves the sample as it
// was.
double Utilisation(CpuInfo& cpu) {
    PrimeOnce(cpu);
    const auto sample = ReadStatLine(0);
    if (!sample) {
        return -1;
    }
    return Share(*sample, machine_sample);
}

std::vector<double> ThreadUtilisations(CpuInfo& cpu) {
    PrimeOnce(cpu);
    const auto count = static_cast<std::size_t>(std::max(cpu.logical_cores, 0));
    // Needed even after priming, because another record with a different core count may have
    // resized the samples.
    thread_samples.resize(count);
    std::vector<double> shares;
    shares.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto sample = ReadStatLine(i + 1);
        // A processor that cannot be read still gets an entry, so the result has one per logical
        // core.
        shares.push_back(sample ? Share(*sample, thread_samples[i]) : -1);
    }
    return shares;
}

std::pair<std::int64_t, std::int64_t> MemoryFromSysconf() {
    const long page = ::sysconf(_SC_PAGESIZE);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long free_pages = ::sysconf(_SC_AVPHYS_PAGES);
    std::int64_t total = -1;
    std::int64_t available = -1;
    // sysconf reports failure as -1, which must not reach the product. 4194304 pages of 4096 bytes
    // give 17179869184.
    if (page > 0 && pages > 0) {
        total = static_cast<std::int64_t>(pages) * page;
    }
    if (page > 0 && free_pages > 0) {
        available = static_cast<std::int64_t>(free_pages) * page;
    }
    return {total, available};
}

// Follows links and accepts folders too. Any failure of stat, such as a parent folder that may not
// be searched, counts as absent.
bool FileExists(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::vector<std::string> ListFolder(const std::filesystem::path& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            // Copied, because the next readdir may overwrite the entry. The names stay in the
            // order the system gives them, which is not sorted.
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

} // namespace HostInfo
