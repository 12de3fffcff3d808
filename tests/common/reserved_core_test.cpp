/*
 * Checks how one host core is chosen to be reserved and how other threads are moved off it.
 * FakeTopology writes CPU description files to a temp folder, and its Source hands that folder and
 * a CPU count to the detection and grouping functions. In each mask, bit N stands for CPU N.
 * Detection hangs on a process-wide switch, which the fixture turns on before a test and off after
 * it. The later tests change the affinity of real threads, and the last one runs in a child
 * process.
 */
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include "common/reserved_core.h"
#include "support/test_support.h"

namespace {

// A fake "/sys/devices/system/cpu" in a temp folder.
class FakeTopology {
public:
    // Writes cpuN/topology/thread_siblings_list.
    FakeTopology& Siblings(unsigned int cpu, const std::string& line) {
        // Topology() creates the folder first, so calls may come in any order and for any CPU.
        Test::WriteFile(Topology(cpu) / "thread_siblings_list", line);
        return *this;
    }
    // Writes cpuN/topology/core_type.
    FakeTopology& CoreType(unsigned int cpu, const std::string& line) {
        Test::WriteFile(Topology(cpu) / "core_type", line);
        return *this;
    }
    // Every CPU of `mask` lists the whole mask as its siblings.
    FakeTopology& Core(std::vector<unsigned int> cpus, const char* core_type = nullptr) {
        std::string list;
        for (const unsigned int cpu : cpus) {
            // Builds a comma-separated list, for example "0,4" from {0, 4}.
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
        }
        for (const unsigned int cpu : cpus) {
            Siblings(cpu, list + "\n");
            // With no type given, no core_type file is written, which is not the same as an empty
            // file.
            if (core_type) {
                CoreType(cpu, std::string(core_type) + "\n");
            }
        }
        return *this;
    }

    Common::CpuTopologySource Source(unsigned int hardware_threads) const {
        // The CPU count is the caller's claim and is not derived from the files written, so a test
        // can describe a host with missing files or with siblings beyond its count.
        return {dir.path(), hardware_threads};
    }

private:
    std::filesystem::path Topology(unsigned int cpu) const {
        const auto path = dir / ("cpu" + std::to_string(cpu)) / "topology";
        std::filesystem::create_directories(path);
        return path;
    }
    Test::TempDir dir;
};

// The switch is process-wide; every test leaves it off.
class ReservedCoreTest : public testing::Test {
protected:
    void SetUp() override {
        // Called without a source, this only allows detection. Most tests then pass their own
        // source to the function they check.
        Common::SetReservedCoreDetection(true);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so a failing test cannot leave the switch on
        // for the next one.
        Common::SetReservedCoreDetection(false);
    }
};

using ReservedCoreDetection = ReservedCoreTest;

TEST_F(ReservedCoreDetection, SmtPairsWhereCpu7SharesItsCoreReserveTheLastCore) {
    FakeTopology topology;
    topology.Core({0, 4}).Core({1, 5}).Core({2, 6}).Core({3, 7});
    const auto reserved = Common::DetectReservedCore(topology.Source(8));
    // 0x88 is bits 3 and 7, the core that holds CPU 7.
    EXPECT_EQ(reserved.mask, 0x88u);
    EXPECT_TRUE(reserved.dedicated);
}

TEST_F(ReservedCoreDetection, Cpu7OnACoreOfItsOwnIsReserved) {
    FakeTopology topology;
    for (unsigned int cpu = 0; cpu < 8; ++cpu) {
        topology.Core({cpu, cpu + 8});
    }
    const auto reserved = Common::DetectReservedCore(topology.Source(16));
    // Bits 7 and 15: the second thread of CPU 7's core is reserved along with it.
    EXPECT_EQ(reserved.mask, 0x8080u);
    EXPECT_TRUE(reserved.dedicated);
}

TEST_F(ReservedCoreDetection, HybridHostReservesTheLastPerformanceCore) {
    FakeTopology topology;
    // Six performance cores of two CPUs, 0 to 11, then eight single-CPU efficiency cores, 12 to
    // 19.
    for (unsigned int cpu = 0; cpu < 12; cpu += 2) {
        topology.Core({cpu, cpu + 1}, "intel_core");
    }
    for (unsigned int cpu = 12; cpu < 20; ++cpu) {
        topology.Core({cpu}, "intel_atom");
    }
    const auto source = topology.Source(20);
    const auto reserved = Common::DetectReservedCore(source);
    // Bits 10 and 11. On a host with both kinds of core the last performance core is taken, even
    // though CPU 7 sits on another performance core, {6, 7}.
    EXPECT_EQ(reserved.mask, 0xC00u);
    EXPECT_TRUE(reserved.dedicated);

    // Efficiency cores first, then performance cores, each by lowest CPU.
    const auto groups = Common::ReadCpuCoreGroups(source);
    // Eight efficiency cores fill indices 0 to 7, so index 8 is the first performance core, CPUs 0
    // and 1, and the last of the 14 is the one reserved above.
    ASSERT_EQ(groups.size(), 14u);
    EXPECT_EQ(groups.front().mask, 1u << 12);
    EXPECT_EQ(groups.front().core_class, 0);
    EXPECT_EQ(groups[8].mask, 0x3u);
    EXPECT_EQ(groups[8].core_class, 1);
    EXPECT_EQ(groups.back().mask, 0xC00u);
}

TEST_F(ReservedCoreDetection, Cpu7OnAnEfficiencyCoreIsPassedOver) {
    FakeTopology topology;
    for (unsigned int cpu = 0; cpu < 4; ++cpu) {
        topology.Core({cpu}, "intel_core");
    }
    for (unsigned int cpu = 4; cpu < 8; ++cpu) {
        topology.Core({cpu}, "intel_atom");
    }
    const auto reserved = Common::DetectReservedCore(topology.Source(8));
    // Bit 3 is CPU 3, the last of the four performance cores. CPU 7 is on an efficiency core here.
    EXPECT_EQ(reserved.mask, 0x8u);
    EXPECT_TRUE(reserved.dedicated);
}

TEST_F(ReservedCoreDetection, FewCoresGiveNoDedicatedCore) {
    // Two cores of four: CPU 7's core is reported but may not be taken away.
    FakeTopology four_wide;
    four_wide.Core({0, 1, 2, 3}).Core({4, 5, 6, 7});
    const auto shared = Common::DetectReservedCore(four_wide.Source(8));
    EXPECT_EQ(shared.mask, 0xF0u);
    // The mask is filled in even though the core is not dedicated, so a caller that wants to keep
    // threads away has to look at the flag as well as the mask.
    EXPECT_FALSE(shared.dedicated);

    // Three cores of two: no CPU 7 at all.
    FakeTopology six;
    six.Core({0, 1}).Core({2, 3}).Core({4, 5});
    const auto none = Common::DetectReservedCore(six.Source(6));
    EXPECT_EQ(none.mask, 0u);
    EXPECT_FALSE(none.dedicated);
}

TEST_F(ReservedCoreDetection, MissingTopologyFilesMeanOneCpuPerCore) {
    FakeTopology empty;
    const auto reserved = Common::DetectReservedCore(empty.Source(8));
    // Eight CPUs without files make eight cores of one, and bit 7 is CPU 7 alone.
    EXPECT_EQ(reserved.mask, 0x80u);
    EXPECT_TRUE(reserved.dedicated);
}

TEST_F(ReservedCoreDetection, NothingIsReservedOnSmallOrHugeHostsOrWithTheSwitchOff) {
    FakeTopology topology;
    topology.Core({0, 4}).Core({1, 5}).Core({2, 6}).Core({3, 7});
    // The files are the ones that give 0x88 for 8 CPUs, so here the count alone decides. 65 is one
    // more than a 64-bit mask can hold.
    for (const unsigned int threads : {0u, 5u, 65u}) {
        const auto reserved = Common::DetectReservedCore(topology.Source(threads));
        EXPECT_EQ(reserved.mask, 0u) << threads;
        EXPECT_FALSE(reserved.dedicated) << threads;
    }
    Common::SetReservedCoreDetection(false);
    // With the switch off, even an explicit source that would give 0x88 yields nothing, and both
    // process-wide masks are zero.
    EXPECT_EQ(Common::DetectReservedCore(topology.Source(8)).mask, 0u);
    EXPECT_EQ(Common::GetReservedCoreMask(), 0u);
    EXPECT_EQ(Common::GetDedicatedReservedCoreMask(), 0u);
}

TEST_F(ReservedCoreDetection, TheRunReadsItsTopologyOnce) {
    FakeTopology topology;
    for (unsigned int cpu = 0; cpu < 8; ++cpu) {
        topology.Core({cpu, cpu + 8});
    }
    const auto source = topology.Source(16);
    Common::SetReservedCoreDetection(true, source);
    // This query must come before the files change, so that the run has its first reading by then.
    EXPECT_EQ(Common::GetDedicatedReservedCoreMask(), 0x8080u);

    // The files change under the run (as if every thread start re-read them, CPU 7 would now
    // be a core of its own); the run keeps what it read first.
    for (unsigned int cpu = 0; cpu < 16; ++cpu) {
        topology.Siblings(cpu, std::to_string(cpu) + "\n");
    }
    // An explicit source is read afresh, which proves that the files did change. Of sixteen
    // one-CPU cores without types, CPU 7's is chosen and not the last one, so the mask is bit 7
    // alone.
    ASSERT_EQ(Common::DetectReservedCore(source).mask, 0x80u);
    EXPECT_EQ(Common::GetDedicatedReservedCoreMask(), 0x8080u);
    EXPECT_EQ(Common::GetReservedCoreMask(), 0x8080u);
    // Without an argument, detection answers from the reading the run has kept.
    EXPECT_EQ(Common::DetectReservedCore().mask, 0x8080u);

    // Switching on again starts a new reading.
    Common::SetReservedCoreDetection(true, source);
    // The earlier reading was dropped when the switch was set again, so the changed files count
    // now.
    EXPECT_EQ(Common::GetDedicatedReservedCoreMask(), 0x80u);
    Common::SetReservedCoreDetection(false, source);
    EXPECT_EQ(Common::GetReservedCoreMask(), 0u);
}

TEST(CpuCoreGroups, SiblingListsAreParsedStrictly) {
    // Commas, spaces and tabs separate entries, and empty entries are skipped. One bad entry
    // discards the whole line: "0-3a" gives 0x1, CPU 0 by itself, and not 0xF. The highest CPU
    // accepted is 63, so "0-64" is refused as a whole and not cut down to fit.
    const struct {
        std::string line;
        std::uint64_t mask;
    } cases[] = {
        {"0-3\n", 0xF},
        {"0,2", 0x5},
        {"0\t1 2,3", 0xF},
        {",0,,3,", 0x9},
        {"0,62-63", 0xC000000000000001},
        // Malformed or out of range: the CPU alone.
        {"1x", 0x1},
        {"0-3a", 0x1},
        {"3-1", 0x1},
        {"64", 0x1},
        {"0-64", 0x1},
        {"-1", 0x1},
        {"1-", 0x1},
        {"0--2", 0x1},
        {"99999999999999999999999", 0x1},
        {"", 0x1},
        {" ,\t", 0x1},
    };
    for (const auto& c : cases) {
        FakeTopology topology;
        topology.Siblings(0, c.line);
        // The source claims a single CPU, yet the mask for "0-3" has four bits: siblings are not
        // limited to the CPU count.
        const auto groups = Common::ReadCpuCoreGroups(topology.Source(1));
        ASSERT_EQ(groups.size(), 1u) << '"' << c.line << '"';
        EXPECT_EQ(groups[0].mask, c.mask) << '"' << c.line << '"';
    }
}

TEST(CpuCoreGroups, OnlyAnIntelCoreIsAPerformanceCore) {
    // White space after the word is ignored, but white space before it is not, and the match is
    // case-sensitive. Anything else is class 0.
    const struct {
        std::optional<std::string> line;
        std::uint8_t core_class;
    } cases[] = {
        {"intel_core\n", 1}, {"intel_core \t\r\n", 1}, {"intel_core", 1}, {"intel_atom\n", 0},
        {"Intel_core", 0},   {" intel_core", 0},       {"", 0},           {std::nullopt, 0},
    };
    for (const auto& c : cases) {
        FakeTopology topology;
        topology.Siblings(0, "0");
        // nullopt leaves the file out altogether, whereas "" creates an empty one.
        if (c.line) {
            topology.CoreType(0, *c.line);
        }
        const auto groups = Common::ReadCpuCoreGroups(topology.Source(1));
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].core_class, c.core_class) << '"' << c.line.value_or("(none)") << '"';
    }
}

TEST(CpuCoreGroups, ACpuListedByAnEarlierCoreStartsNoGroup) {
    FakeTopology topology;
    // CPU 1 names a sibling beyond the host; CPU 2's file disagrees with CPU 0's.
    topology.Siblings(0, "0,2").Siblings(1, "1,9").Siblings(2, "2,3").Siblings(3, "3");
    const auto groups = Common::ReadCpuCoreGroups(topology.Source(4));
    // CPU 0 takes CPU 2 into its group, so CPU 2 starts none and its own list is not used. That
    // leaves {0, 2} = 0x5, {1, 9} = 0x202 and {3} = 0x8.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].mask, 0x5u);
    EXPECT_EQ(groups[1].mask, 0x202u);
    EXPECT_EQ(groups[2].mask, 0x8u);
}

// Turns the thread's kernel CPU set into a mask with bit N for CPU N. CPUs from 64 up are left
// out.
std::uint64_t AffinityOf(pthread_t thread) {
    cpu_set_t set;
    CPU_ZERO(&set);
    pthread_getaffinity_np(thread, sizeof(set), &set);
    std::uint64_t mask = 0;
    for (unsigned int cpu = 0; cpu < 64; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            mask |= std::uint64_t{1} << cpu;
        }
    }
    return mask;
}

// The reverse of AffinityOf: allows the thread just the CPUs in the mask. False means the system
// refused, as it does when the mask names no CPU the thread may use.
bool PinTo(pthread_t thread, std::uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned int cpu = 0; cpu < 64; ++cpu) {
        if (mask & (std::uint64_t{1} << cpu)) {
            CPU_SET(cpu, &set);
        }
    }
    return pthread_setaffinity_np(thread, sizeof(set), &set) == 0;
}

// Threads that wait until the test is done with them.
class ParkedThreads {
public:
    // The threads capture this, so the object has to stay where it is until its destructor has
    // joined them. Each new thread inherits the affinity of the thread that creates it.
    explicit ParkedThreads(int count) {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this] {
                while (!release) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
    }
    ~ParkedThreads() {
        // Has to be set before the joins, or they would wait forever.
        release = true;
        for (auto& thread : threads) {
            thread.join();
        }
    }
    pthread_t operator[](std::size_t i) {
        // The handle is valid until the destructor joins the thread.
        return threads[i].native_handle();
    }

private:
    std::atomic<bool> release{false};
    std::vector<std::thread> threads;
};

using ExcludeReservedCores = ReservedCoreTest;

TEST_F(ExcludeReservedCores, NarrowsOtherThreadsOffTheReservedCore) {
    // Reserve the second CPU this process may use, so the walk works on any host with two.
    const std::uint64_t allowed = AffinityOf(pthread_self());
    if (std::popcount(allowed) < 2) {
        GTEST_SKIP() << "needs two usable CPUs";
    }
    const unsigned int kept = static_cast<unsigned int>(std::countr_zero(allowed));
    // x & (x - 1) clears the lowest set bit, so this finds the second usable CPU. With allowed =
    // 0b1100, kept is 2, the and leaves 0b1000, and reserved is 3.
    const unsigned int reserved =
        static_cast<unsigned int>(std::countr_zero(allowed & (allowed - 1)));
    // One CPU per core and only the reserved one a performance core: it sorts last.
    FakeTopology topology;
    topology.CoreType(reserved, "intel_core");
    // The count has to cover the reserved CPU and be large enough for detection to reserve
    // anything at all. A count of 5, for example, gives nothing.
    const auto source = topology.Source(std::max(8u, reserved + 1));
    ASSERT_EQ(Common::DetectReservedCore(source).mask, std::uint64_t{1} << reserved);

    ParkedThreads threads(3);
    // One thread is already off the reserved CPU and another can run only there. Neither may be
    // changed, while threads[0] keeps the full set and must lose one CPU.
    ASSERT_TRUE(PinTo(threads[1], std::uint64_t{1} << kept));
    ASSERT_TRUE(PinTo(threads[2], std::uint64_t{1} << reserved));

    // At least one, not exactly one, because the process may have further threads that are
    // narrowed and counted too.
    EXPECT_GE(Common::ExcludeReservedCoresFromAllOtherThreads(source), 1u);
    EXPECT_EQ(AffinityOf(threads[0]), allowed & ~(std::uint64_t{1} << reserved));
    EXPECT_EQ(AffinityOf(threads[1]), std::uint64_t{1} << kept);
    // A thread that could run nowhere else is left alone.
    EXPECT_EQ(AffinityOf(threads[2]), std::uint64_t{1} << reserved);
    // The caller is not touched.
    EXPECT_EQ(AffinityOf(pthread_self()), allowed);

    // A second pass finds nothing left to narrow.
    EXPECT_EQ(Common::ExcludeReservedCoresFromAllOtherThreads(source), 0u);
}

TEST_F(ExcludeReservedCores, SharedOrMissingCoreIsNotWalked) {
    FakeTopology four_wide;
    four_wide.Core({0, 1, 2, 3}).Core({4, 5, 6, 7});
    FakeTopology six;
    six.Core({0, 1}).Core({2, 3}).Core({4, 5});
    ParkedThreads threads(1);
    const std::uint64_t before = AffinityOf(threads[0]);
    // Eight CPUs in two cores do give a mask, 0xF0, but not a dedicated core, so no thread may be
    // touched.
    EXPECT_EQ(Common::ExcludeReservedCoresFromAllOtherThreads(four_wide.Source(8)), 0u);
    EXPECT_EQ(Common::ExcludeReservedCoresFromAllOtherThreads(six.Source(6)), 0u);
    EXPECT_EQ(AffinityOf(threads[0]), before);
}

// Lists the threads of this process through /proc and compares their names. The kernel ends each
// comm file with a newline, which has to go before the comparison.
int CountThreadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = Test::ReadFile(task.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        count += comm == name;
    }
    return count;
}

TEST(PeriodicAffinityRewalkDeathTest, StartsOneNamedWatcherPerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child, since the watcher never ends.
    EXPECT_EXIT(
        {
            Common::StartPeriodicAffinityRewalk();
            Common::StartPeriodicAffinityRewalk();
            for (int i = 0; i < 5000 && CountThreadsNamed("Orvane:Affinity") == 0; ++i) {
                // The new thread may take a moment to carry its name, so this polls for up to
                // about five seconds. The third start then comes when the watcher is known to be
                // running. The count becomes the exit code: 0 means no watcher appeared, 2 or more
                // that a repeated call started another. The name is 15 characters, the most Linux
                // keeps for a thread.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Common::StartPeriodicAffinityRewalk();
            std::exit(CountThreadsNamed("Orvane:Affinity"));
        },
        testing::ExitedWithCode(1), "");
}

} // namespace
