/*
 * Checks the description of the host's processors, operating system and memory in two ways. The
 * first three tests pass made-up text and temporary files to the Detail functions, which take
 * their source as a parameter, so exact values can be expected. The last two query the running
 * machine, where only ranges and relations between values hold. A number that could not be found
 * is expected as -1.
 */
#include <string>
#include <vector>

#include <sys/utsname.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_info/host_info.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace HostInfo;

// Gives one processor's paragraph in the form of /proc/cpuinfo. The blank line at its end lets
// blocks be joined with + into a longer listing. The core counts are fixed text: a package made of
// two blocks still expects 4 logical cores, taken from "siblings" and not from counting blocks.
std::string Block(int processor, int physical_id) {
    return "processor\t: " + std::to_string(processor) +
           "\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 3.00GHz: rev 2\n"
           "physical id\t: " +
           std::to_string(physical_id) +
           "\nsiblings\t: 4\ncpu cores\t: 2\ncache size\t: 512 KB\n"
           "flags\t\t: fpu vme sse2\npower management:\n\n";
}

TEST(HostInfoCpus, EachPhysicalIdThatDiffersFromTheCountSoFarStartsAPackage) {
    ::Test::TempDir sys;
    // The number in the directory name is matched with the package, not with a processor.
    // Processor 1 belongs to package 0, which still expects -1, while package 1 consists of
    // processors 2 and 3 and gets these values.
    fs::create_directories(sys / "cpu1" / "cpufreq");
    ASSERT_TRUE(::Test::WriteFile(sys / "cpu1" / "cpufreq" / "scaling_max_freq", "4500000\n"));
    ASSERT_TRUE(::Test::WriteFile(sys / "cpu1" / "cpufreq" / "base_frequency", "3000000\n"));

    const auto packages =
        Detail::ParseCpus(Block(0, 0) + Block(1, 0) + Block(2, 1) + Block(3, 1), sys.path());
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0].id, 0);
    EXPECT_EQ(packages[1].id, 1);
    const CpuInfo& cpu = packages[0];
    EXPECT_EQ(cpu.model_name, "Test CPU @ 3.00GHz"); // text after a second colon is left out
    EXPECT_EQ(cpu.vendor, "GenuineIntel");
    EXPECT_EQ(cpu.physical_cores, 2);
    EXPECT_EQ(cpu.logical_cores, 4);
    EXPECT_EQ(cpu.cache_size, 512 * 1024);
    EXPECT_EQ(cpu.flags, (std::vector<std::string>{"fpu", "vme", "sse2"}));
    EXPECT_FALSE(cpu.utilisation_primed);
    // No cpufreq files for package 0; kHz to MHz for package 1.
    EXPECT_EQ(packages[0].max_frequency, -1);
    EXPECT_EQ(packages[0].base_frequency, -1);
    EXPECT_EQ(packages[1].max_frequency, 4500);
    EXPECT_EQ(packages[1].base_frequency, 3000);

    // Packages are not merged by id, so the order of the blocks matters: ids 0, 0, 1, 1 gave two
    // packages above, but 0, 1, 0, 1 gives four.
    EXPECT_EQ(
        Detail::ParseCpus(Block(0, 0) + Block(1, 1) + Block(2, 0) + Block(3, 1), sys.path()).size(),
        4u);
    // Without physical ids there are no packages.
    EXPECT_TRUE(Detail::ParseCpus("processor\t: 0\nmodel name\t: X\n\n", sys.path()).empty());
    EXPECT_TRUE(Detail::ParseCpus("", sys.path()).empty());
}

TEST(HostInfoOs, NameAndVersionComeFromOsRelease) {
    ::Test::TempDir dir;
    struct Case {
        const char* name;
        const char* text;
        const char* os_name;
        const char* version;
    };
    // The first row shows which keys count: PRETTY_NAME is used over NAME, and VERSION over
    // VERSION_ID. A file that lacks VERSION gives an empty version, unlike a missing file, which
    // gives "<unknown>".
    const Case cases[] = {
        {"quoted",
         "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
         "VERSION=\"12 (bookworm)\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12 (bookworm)", "12 (bookworm)"},
        {"nothing after the equals sign", "PRETTY_NAME=\n", "", ""},
        {"last occurrence wins", "PRETTY_NAME=\"A\"\nPRETTY_NAME=\"B\"\n", "B", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(::Test::WriteFile(dir / "os-release", c.text));
        const OsInfo os = Detail::ReadOsFrom(dir / "os-release", dir / "os-release");
        EXPECT_EQ(os.name, c.os_name);
        EXPECT_EQ(os.version, c.version);
        EXPECT_TRUE(os.is_64_bit);
        EXPECT_FALSE(os.is_32_bit);
    }
    const OsInfo missing = Detail::ReadOsFrom(dir / "absent", dir / "absent");
    EXPECT_EQ(missing.name, "Linux");
    EXPECT_EQ(missing.version, "<unknown>");
    EXPECT_FALSE(missing.is_64_bit);
    EXPECT_TRUE(missing.is_32_bit);
    // The kernel release matches uname, so it is filled in even when no release file can be read.
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(missing.kernel, names.release);
}

TEST(HostInfoMemory, MeminfoKilobytesBecomeBytes) {
    ::Test::TempDir dir;
    ASSERT_TRUE(::Test::WriteFile(dir / "meminfo", "MemTotal:       16777216 kB\n"
                                                   "MemFree:         1024 kB\n"
                                                   "MemAvailable:    2048 kB\n"
                                                   "Buffers:          100 kB\n"));
    const MemoryInfo memory = Detail::ReadMemoryFrom(dir / "meminfo");
    // The product is 2^34, too large for a 32-bit int, hence the 64-bit operand.
    EXPECT_EQ(memory.total, std::int64_t{16777216} * 1024);
    EXPECT_EQ(memory.free, 1024 * 1024);
    EXPECT_EQ(memory.available, 2048 * 1024);
    EXPECT_EQ(ToGigabytes(memory.total), 16.0);
    EXPECT_EQ(ToGigabytes((std::int64_t{3} << 30) / 2), 2.0); // 1.5 rounds away from zero
    EXPECT_EQ(ToGigabytes((std::int64_t{3} << 30) / 2 - 1), 1.0);

    // Without the file, or without MemAvailable, total and available come from sysconf.
    const auto [total, available] = MemoryFromSysconf();
    const MemoryInfo absent = Detail::ReadMemoryFrom(dir / "absent");
    EXPECT_EQ(absent.total, total);
    EXPECT_EQ(absent.free, -1);
    // The 1 kB total is well formed, yet it is not kept, because MemAvailable is absent.
    ASSERT_TRUE(::Test::WriteFile(dir / "meminfo", "MemTotal: 1 kB\nMemFree: 7\n"));
    const MemoryInfo partial = Detail::ReadMemoryFrom(dir / "meminfo");
    EXPECT_EQ(partial.total, total);
    EXPECT_EQ(partial.free, -1); // a value without a unit sets nothing
}

TEST(HostInfoThisMachine, DescribesTheHost) {
    const MemoryInfo memory = GetMemoryInfo();
    EXPECT_GT(memory.total, 0);
    EXPECT_GT(memory.available, 0);
    EXPECT_LE(memory.available, memory.total);
    // One entry stands for all the memory, so the sum over the list equals the total.
    const auto modules = ReadMemoryModules();
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].id, 0);
    EXPECT_EQ(modules[0].manufacturer, "<unknown>");
    EXPECT_EQ(modules[0].frequency, -1);
    EXPECT_EQ(TotalMemory(modules), memory.total);

    const OsInfo os = GetOsInfo();
    EXPECT_FALSE(os.name.empty());
    EXPECT_FALSE(os.kernel.empty());
    EXPECT_NE(os.is_32_bit, os.is_64_bit);

    // A machine that yields no packages passes here, as the loop body never runs.
    for (CpuInfo cpu : GetCpuPackages()) {
        EXPECT_GE(cpu.id, 0);
        EXPECT_FALSE(cpu.model_name.empty());
        EXPECT_GE(cpu.logical_cores, cpu.physical_cores);
        EXPECT_GT(cpu.physical_cores, 0);
        // An upper bound only: a list with fewer entries, even an empty one, is accepted.
        EXPECT_LE(CurrentFrequencies(cpu).size(), static_cast<std::size_t>(cpu.logical_cores));
    }
    EXPECT_TRUE(FileExists("/proc/self"));
    EXPECT_FALSE(FileExists("/proc/self/absent"));
    EXPECT_THAT(ListFolder("/proc/self"),
                testing::AllOf(testing::Contains("status"), testing::Not(testing::Contains("."))));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(ListFolder("/proc/self/absent").empty());
}

TEST(HostInfoThisMachine, UtilisationIsAShareOrUnknown) {
    auto packages = GetCpuPackages();
    // Calling front() on an empty vector is undefined, so this check has to come first.
    if (packages.empty()) {
        GTEST_SKIP() << "no processor packages in /proc/cpuinfo";
    }
    // Held by reference, so the primed flag set by the first call stays on the same object for the
    // calls below.
    CpuInfo& cpu = packages.front();
    const double share = Utilisation(cpu); // the first call takes a one-second sample
    EXPECT_TRUE(cpu.utilisation_primed);
    // A share is a fraction from 0 to 1, not a percentage.
    EXPECT_TRUE(share == -1 || (share >= 0 && share <= 1)) << share;
    const auto shares = ThreadUtilisations(cpu);
    // Every logical core has an entry; an unknown one holds -1 and is not left out.
    EXPECT_EQ(shares.size(), static_cast<std::size_t>(cpu.logical_cores));
    for (const double thread_share : shares) {
        EXPECT_TRUE(thread_share == -1 || (thread_share >= 0 && thread_share <= 1));
    }
}

} // namespace
