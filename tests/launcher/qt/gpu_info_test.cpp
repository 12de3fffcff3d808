/*
 * Checks which GPU DescribeGpu picks from a list, how it sums that device's memory, and that each
 * successful load of the Vulkan loader is paired with an unload. The first test installs a
 * scripted source for each case, the second asks the machine's own loader and is skipped without
 * one, and the last checks the size of the physical memory.
 */
#include "launcher/qt/gpu_info.h"

#include <gtest/gtest.h>

#include "sdl_window/render_glue.h"

namespace {

using namespace Orvane::Launcher;
using Type = GpuDevice::Type;

// Computed in 64 bits, since 8 * GiB is 2 to the power of 33 and does not fit in 32.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// `local` and `other` are the expected sums over the chosen device's heaps, split by the
// device-local flag. Empty `devices` means that no instance could be made.
struct Case {
    const char* name;
    bool loads;
    std::optional<std::vector<GpuDevice>> devices;
    std::string expected_name;
    std::uint64_t local;
    std::uint64_t other;
    bool integrated;
};

TEST(GpuInfoTest, TheDiscreteGpuWinsCpuDevicesNeverCountAndTheLoaderIsAlwaysUnloaded) {
    const GpuDevice integrated{"Onboard", Type::Integrated, {{2 * GiB, true}, {8 * GiB, false}}};
    const GpuDevice discrete{"Card", Type::Discrete, {{8 * GiB, true}, {GiB, false}}};
    const GpuDevice software{"llvmpipe", Type::Cpu, {{4 * GiB, true}}};
    const GpuDevice host_only{"Host", Type::Virtual, {{GiB, false}}};
    // The type decides, not the order: Card wins although it comes second. A CPU device is passed
    // over even when it is alone, which leaves no name and zero sizes. X adds up two local heaps,
    // 1 + 1 = 2 GiB.
    const Case cases[] = {
        {"integrated before discrete", true, std::vector{integrated, discrete}, "Card", 8 * GiB,
         GiB, false},
        {"only integrated", true, std::vector{software, integrated}, "Onboard", 2 * GiB, 8 * GiB,
         true},
        {"only a CPU device", true, std::vector{software}, "", 0, 0, false},
        {"no device-local heap", true, std::vector{host_only}, "Host", 0, GiB, false},
        {"all device-local", true,
         std::vector{software, GpuDevice{"X", Type::Discrete, {{GiB, true}, {GiB, true}}}}, "X",
         2 * GiB, 0, false},
        {"no instance", true, std::nullopt, "", 0, 0, false},
        {"no loader", false, std::vector{discrete}, "", 0, 0, false},
    };
    for (const Case& c : cases) {
        int loads = 0;
        int unloads = 0;
        GpuSource source{[&] {
                             ++loads;
                             return c.loads;
                         },
                         [&] { ++unloads; }, [&] { return c.devices; }};
        SetGpuSource(&source);
        const GpuInfo info = DescribeGpu();
        // Removed before `source` and the counters it refers to go out of scope with this round.
        SetGpuSource(nullptr);
        EXPECT_EQ(info.name, c.expected_name) << c.name;
        EXPECT_EQ(info.device_local_bytes, c.local) << c.name;
        EXPECT_EQ(info.other_bytes, c.other) << c.name;
        EXPECT_EQ(info.integrated, c.integrated) << c.name;
        EXPECT_EQ(loads, 1) << c.name;
        // A loader that was loaded is unloaded once even if no device was found; after a failed
        // load there is nothing to unload.
        EXPECT_EQ(unloads, c.loads ? 1 : 0) << c.name;
    }
}

TEST(GpuInfoTest, TheSystemLoaderNeverOffersTheSoftwareRasterizer) {
    if (!Frontend::RenderGlue::StartVideo()) {
        GTEST_SKIP() << "no video: " << Frontend::RenderGlue::LastError();
    }
    if (Frontend::RenderGlue::LoadVulkanLoader() == nullptr) {
        // GTEST_SKIP returns from the test at once, so video has to be stopped before it.
        Frontend::RenderGlue::StopVideo();
        GTEST_SKIP() << "no Vulkan loader";
    }
    Frontend::RenderGlue::UnloadVulkanLoader();
    // Twice: the first question unloads the loader again, so the second can load it.
    for (int i = 0; i < 2; ++i) {
        const GpuInfo info = DescribeGpu();
        EXPECT_EQ(info.name.find("llvmpipe"), std::string::npos);
        // No name is a valid answer on a machine without a usable GPU, but then the other fields
        // must be empty as well.
        if (info.name.empty()) {
            EXPECT_EQ(info.device_local_bytes, 0u);
            EXPECT_FALSE(info.integrated);
        }
    }
    Frontend::RenderGlue::StopVideo();
}

TEST(GpuInfoTest, PhysicalMemoryIsThePagesTimesThePageSize) {
    EXPECT_GT(PhysicalMemory(), 0u);
    // Holds for larger pages too, as 16384 and 65536 are multiples of 4096.
    EXPECT_EQ(PhysicalMemory() % 4096, 0u);
}

} // namespace
