// The crash catcher's start-up report of the software driver and its host, the driver's
// messages from a real invalid call, the messenger's end with its instance, and the stall
// tests' GPU work.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/catcher/catcher_reports.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/gpu_fixture.h"
#include "sdl_window/render_glue.h"
#include "support/own_process.h"

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

// Runs the crash catcher on a real Vulkan device and judges it by the log it writes. Lines
// collects the catcher's log lines that hold a text, and Line returns the first of them or an
// empty string, so a missing line fails its matcher instead of reading from an empty list. Further
// tests provoke validation errors and store in expected_errors how far the error counter rose, so
// its starting value does not matter. MessengerTest builds instances of its own, and the stall
// test replaces the fill command with a function that only records.
class CatcherReportTest : public Test::GpuTest {
protected:
    // The catcher's lines holding `text`, with their prefix and without the log's own columns.
    std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(Logged());
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find("Orvane catcher: ");
            // The text is sought from the prefix on, so the log's own columns cannot match, while
            // a text may hold the prefix itself, as the one for GPU 0 does.
            if (at != std::string::npos && line.find(text, at) != std::string::npos) {
                lines.push_back(line.substr(at));
            }
        }
        return lines;
    }
    std::string Line(const std::string& text) {
        const std::vector<std::string> lines = Lines(text);
        return lines.empty() ? std::string{} : lines.front();
    }
};

// The report comes in the log of the test that makes the device: the first of a process.
TEST_F(CatcherReportTest, TheStartUpReportDescribesTheSoftwareDriverAndItsHost) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    // MatchesRegex has to match the whole line, so a word added anywhere in such a report line
    // needs a change here too. HasSubstr leaves the rest of the line open.
    EXPECT_THAT(Line("Vulkan loader"),
                MatchesRegex("Orvane catcher: this build catches lost devices; Vulkan loader "
                             "[0-9]+\\.[0-9]+\\.[0-9]+"));
    EXPECT_THAT(Line("layers the loader knows"), MatchesRegex("Orvane catcher: [0-9]+ layers .*"));
    EXPECT_THAT(Line("layer VK_LAYER_KHRONOS_validation "),
                MatchesRegex("Orvane catcher: layer VK_LAYER_KHRONOS_validation [0-9]+ \\(for "
                             "Vulkan [0-9.]+\\): .+"));
    EXPECT_THAT(Line("instance extensions ("), HasSubstr("VK_EXT_debug_utils"));
    EXPECT_THAT(Line("Orvane catcher: GPU 0 of "),
                MatchesRegex("Orvane catcher: GPU 0 of [0-9]+: \"llvmpipe.*\", Cpu, vendor 0x10005 "
                             "device 0x0000, Vulkan 1\\.[0-9.]+, driver version 0x[0-9a-f]+, "
                             "driver MesaLlvmpipe \"llvmpipe\" \".+\", conformance [0-9.]+"));
    EXPECT_EQ(Line("the driver's messages"),
              "Orvane catcher: the driver's messages come into the log");
    EXPECT_THAT(Line("the picked GPU: "), HasSubstr("\"llvmpipe"));
    // One digit stands for each VkBool32 of the header's feature structures: 55 in
    // VkPhysicalDeviceFeatures, then 12, 47 and 15 in the structures for Vulkan 1.1, 1.2 and 1.3.
    EXPECT_THAT(
        Line("features, in the Vulkan header's order"),
        MatchesRegex("Orvane catcher: features, in the Vulkan header's order: 1\\.0 [01]{55}; "
                     "1\\.1 [01]{12}; 1\\.2 [01]{47}; 1\\.3 [01]{15}"));
    EXPECT_THAT(
        Line("limits: "),
        MatchesRegex("Orvane catcher: limits: [0-9]+ memory allocations, [0-9]+ sampler "
                     "allocations, buffer and image granularity [0-9]+, compute groups "
                     "[0-9]+x[0-9]+x[0-9]+ of [0-9]+ threads, subgroups of [0-9]+, push "
                     "constants [0-9]+ bytes, [0-9]+ bound sets, timestamps every [0-9.e+-]+ "
                     "ns, anisotropy [0-9.]+, image side [0-9]+, viewport [0-9]+x[0-9]+, "
                     "non-coherent atom [0-9]+, lines [0-9.]+ to [0-9.]+"));
    // Two hex digits make a byte: 1648 digits are the 824 bytes of VkPhysicalDeviceProperties in a
    // 64-bit build. The next three, of 112, 736 and 216 bytes, count sType and pNext as well.
    EXPECT_THAT(Line("properties 1.0"),
                MatchesRegex("Orvane catcher: properties 1\\.0, the header's structure as bytes: "
                             "[0-9a-f]{1648}"));
    EXPECT_THAT(Line("properties 1.1 as bytes"),
                MatchesRegex("Orvane catcher: properties 1\\.1 as bytes: [0-9a-f]{224}"));
    EXPECT_THAT(Line("properties 1.2 as bytes"),
                MatchesRegex("Orvane catcher: properties 1\\.2 as bytes: [0-9a-f]{1472}"));
    EXPECT_THAT(Line("properties 1.3 as bytes"),
                MatchesRegex("Orvane catcher: properties 1\\.3 as bytes: [0-9a-f]{432}"));
    // The budget is known: the device has VK_EXT_memory_budget.
    EXPECT_THAT(
        Line("memory heap 0: "),
        MatchesRegex("Orvane catcher: memory heap 0: [1-9][0-9]* MB \\{ DeviceLocal \\}, "
                     "budget [1-9][0-9]* MB, in use [0-9]+ MB;( \\[type [0-9] \\{ "
                     "DeviceLocal \\| HostVisible \\| HostCoherent \\| HostCached \\}\\])+"));
    EXPECT_THAT(Line("queue family 0"),
                MatchesRegex("Orvane catcher: queue family 0 \\(the renderer's\\): 1 queues, \\{ "
                             "Graphics \\| Compute \\| Transfer.*\\}, timestamps of 64 bits"));
    std::string device_extensions;
    // The list may take several lines, so they are joined before the match. The pattern wants an
    // entry on both sides of VK_KHR_swapchain.
    for (const std::string& line : Lines("device extensions (")) {
        device_extensions += line;
    }
    EXPECT_THAT(device_extensions, MatchesRegex(".*, VK_KHR_swapchain [0-9]+, .*"));
    EXPECT_THAT(
        Line("surface: "),
        MatchesRegex("Orvane catcher: surface: [0-9]+ to [0-9]+ images, now [0-9]+x[0-9]+, "
                     "from [0-9]+x[0-9]+ to [0-9]+x[0-9]+, transforms \\{ Identity \\}, now "
                     "Identity, alpha \\{ .* \\}, usage \\{ .* \\}"));
    EXPECT_THAT(Line("surface formats ("), HasSubstr("B8G8R8A8Unorm SrgbNonlinear"));
    EXPECT_THAT(Line("present modes ("), HasSubstr("Fifo"));
    EXPECT_EQ(Line("the device has checkpoints"),
              "Orvane catcher: the device has checkpoints false, fault information false, the "
              "fault's binary false, the driver's own diagnostics false, buffer markers false, "
              "memory budget true");
    EXPECT_THAT(
        Line("window system "),
        MatchesRegex("Orvane catcher: window system x11, power state [0-5] \\(0 error, 1 "
                     "unknown, 2 on battery, 3 no battery, 4 charging, 5 charged\\), battery "
                     "-?[0-9]+%, [1-9][0-9]* MB of RAM, [1-9][0-9]* CPU threads"));
    EXPECT_THAT(Line("display 0 "),
                MatchesRegex("Orvane catcher: display 0 \".*\" at 0,0 of [1-9][0-9]*x[1-9][0-9]*, "
                             "mode [1-9][0-9]*x[1-9][0-9]* at [0-9]+\\.[0-9]{2} Hz, pixel density "
                             "1\\.00, content scale [0-9]+\\.[0-9]{2}"));
    EXPECT_THAT(Line("environment variables set, of those that pick drivers, layers and windows ("),
                HasSubstr("DISPLAY="));
    EXPECT_THAT(Line("settings "), MatchesRegex("Orvane catcher: settings \\{.*\\}"));
    EXPECT_THAT(Line("files loaded into the process ("), HasSubstr(".so"));
    // In the report's order.
    const std::string log = Logged();
    // Each text is sought from the log's start, so its first appearance must lie beyond that of
    // the text before. A missing text yields npos, which passes its own order check as the largest
    // value but makes each later one fail, so the first failure is the one to read.
    std::size_t last = 0;
    for (const char* text : {"Vulkan loader",
                             "layers the loader knows",
                             "instance extensions (",
                             "GPU 0 of ",
                             "the driver's messages",
                             "the picked GPU",
                             "features, in",
                             "limits: ",
                             "properties 1.0",
                             "properties 1.3",
                             "memory heap 0",
                             "queue family 0 (the renderer's)",
                             "device extensions (",
                             "surface: ",
                             "surface formats (",
                             "present modes (",
                             "the device has checkpoints",
                             "window system ",
                             "display 0 ",
                             "environment variables set",
                             "settings {",
                             "files loaded into the process ("}) {
        const std::size_t at = log.find(text);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_GT(at, last) << text;
        last = at;
    }
}

// A call the validation layer must refuse becomes a numbered error message in the log.
TEST_F(CatcherReportTest, AnInvalidCallComesInAsANumberedErrorMessage) {
    // Message numbers start anew here, which the check for message 1 below relies on.
    Orvane::CatcherDetail::ResetDriverMessages();
    vk::SamplerCreateInfo info{};
    // With anisotropy on, Vulkan wants maxAnisotropy between 1.0 and the device's limit, and 1000
    // lies above it.
    info.anisotropyEnable = VK_TRUE;
    info.maxAnisotropy = 1000.0f;
    const std::uint64_t before = Orvane::Catcher::ValidationErrors();
    vk::Sampler sampler;
    // The layer reports the error and still lets the call through, so a real sampler comes back
    // and has to be destroyed.
    ASSERT_EQ(device().device.createSampler(&info, nullptr, &sampler, device().dispatch),
              vk::Result::eSuccess);
    device().device.destroySampler(sampler, nullptr, device().dispatch);
    expected_errors = Orvane::Catcher::ValidationErrors() - before;
    EXPECT_GT(expected_errors, 0u);
    EXPECT_THAT(LoggedLine("Orvane catcher: driver message 1 (error"),
                MatchesRegex(".*<Error>.*Orvane catcher: driver message 1 \\(error, type 0x2, "
                             "VUID-VkSamplerCreateInfo-anisotropyEnable-01071\\): .+"));
    EXPECT_GE(Orvane::Catcher::DriverMessages(), expected_errors);
}

// An instance of the test's own, with the validation layer, whose messenger ends before it.
class MessengerTest : public Test::GpuTest {
protected:
    // Makes the instance with its messenger; false when the loader lacks what it needs.
    bool MakeInstance(Orvane::Device& made) {
        auto& d = made.dispatch;
        const auto loader = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
            Frontend::RenderGlue::VulkanGetInstanceProcAddr());
        if (loader == nullptr) {
            return false;
        }
        // This first init loads only what works without an instance, such as vkCreateInstance. The
        // second one, below, loads the functions that need an instance, among them those for the
        // messenger and for destroying the instance, so LogInstance has to come after both.
        d.init(loader);
        const char* layer = "VK_LAYER_KHRONOS_validation";
        const char* extension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
        const vk::ApplicationInfo application{"test", 0, nullptr, 0, VK_API_VERSION_1_3};
        const vk::InstanceCreateInfo info{{}, &application, 1, &layer, 1, &extension};
        const auto instance = vk::createInstance(info, nullptr, d);
        if (instance.result != vk::Result::eSuccess) {
            // A missing layer or extension ends here with made.instance still unset, so the caller
            // has nothing to destroy.
            return false;
        }
        made.instance = instance.value;
        d.init(made.instance);
        Orvane::Catcher::LogInstance(made);
        return true;
    }
};

// Both ways of ending are measured by the count of validation errors. Ending the messenger and
// then the instance adds none. Destroying the instance first adds at least one, and the messenger,
// still listening, brings in the report about itself.
TEST_F(MessengerTest, TheMessengerEndsRightBeforeItsInstanceAndNothingLeaks) {
    Orvane::CatcherDetail::ResetDriverMessages();
    Orvane::Device ended;
    ASSERT_TRUE(MakeInstance(ended)) << Logged();
    std::uint64_t before = Orvane::Catcher::ValidationErrors();
    Orvane::Catcher::EndDriverMessages(ended);
    ended.instance.destroy(nullptr, ended.dispatch);
    EXPECT_EQ(Orvane::Catcher::ValidationErrors(), before) << Logged();

    // Left on its instance, the messenger is a leaked child that the layer reports.
    Orvane::Device left;
    ASSERT_TRUE(MakeInstance(left)) << Logged();
    before = Orvane::Catcher::ValidationErrors();
    left.instance.destroy(nullptr, left.dispatch);
    expected_errors = Orvane::Catcher::ValidationErrors() - before;
    EXPECT_GT(expected_errors, 0u) << Logged();
    EXPECT_TRUE(LoggedContains("VkDebugUtilsMessengerEXT")) << Logged();
    // Forgotten without a call on the destroyed instance.
    left.dispatch.vkDestroyDebugUtilsMessengerEXT = nullptr;
    // A destroy through this table would now jump to a null pointer, so coming back from the call
    // shows that none was made.
    Orvane::Catcher::EndDriverMessages(left);
}

// A Vulkan command has no slot for user data, so RecordFill leaves its findings in globals.
std::vector<std::uint32_t> g_fill_values;
VkDeviceSize g_fill_size = 0;
// Starts at 1, so that the later check for 0 can pass only after a fill was recorded.
VkDeviceSize g_fill_offset = 1;

// The signature has to match PFN_vkCmdFillBuffer to fit the dispatch table. Values are kept for
// each call, but size and offset only from the latest one.
VKAPI_ATTR void VKAPI_CALL RecordFill(VkCommandBuffer, VkBuffer, VkDeviceSize offset,
                                      VkDeviceSize size, std::uint32_t value) {
    g_fill_values.push_back(value);
    g_fill_size = size;
    g_fill_offset = offset;
}

// The fills are minutes of work for the software driver: a recording entry counts them instead.
TEST_F(CatcherReportTest, TheStallTestsRecordTheirFillsOnceIntoTheDueWaterPass) {
    struct Case {
        const char* request;
        std::uint32_t fills;
        const char* said;
    };
    // Both rows reckon with 0.5 ms of GPU work per fill: 20'000 fills make 10 s and 2'600 make 1.3
    // s.
    const Case cases[] = {
        {"long-stall,0", 20'000, "the GPU gets about 10 s of work in the water pass now"},
        {"stall,5", 2'600, "the GPU gets about 1.3 s of work in the water pass now"},
    };
    // The other entries of this table stay null, so a command besides the fill would crash the
    // test. The command buffer passed along can be null because RecordFill ignores it.
    vk::DispatchLoaderDynamic recording;
    recording.vkCmdFillBuffer = &RecordFill;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        g_fill_values.clear();
        ::setenv("ORVANE_CATCHER_TEST", c.request, 1);
        // The variable is set first so that the restart finds this case's request.
        Orvane::CatcherTestDetail::Restart(memory());
        Orvane::Catcher::Test::AtWaterPass(recording, nullptr, 4);
        Orvane::Catcher::Test::AtRenderFrame(10);
        Orvane::Catcher::Test::AtGameFrame(10);
        Orvane::Catcher::Test::AtWaterPass(recording, nullptr, 5);
        Orvane::Catcher::Test::AtWaterPass(recording, nullptr, 6);
        // The three water passes share this count, so a second round of fills would double it and
        // fail. ASSERT also guards the loop below, which indexes up to c.fills.
        ASSERT_EQ(g_fill_values.size(), c.fills);
        for (std::uint32_t i = 0; i < c.fills; ++i) {
            ASSERT_EQ(g_fill_values[i], i);
        }
        EXPECT_EQ(g_fill_size, 268'435'456u);
        EXPECT_EQ(g_fill_offset, 0u);
        // The two cases announce different durations, so the first case's line does not count for
        // the second.
        EXPECT_EQ(LoggedCount(std::string{"Orvane catcher test: "} + c.said), 1u);
    }
    ::unsetenv("ORVANE_CATCHER_TEST");
    // Restarted once more with the variable gone, so later tests in the process do not inherit the
    // stall request.
    Orvane::CatcherTestDetail::Restart(memory());
}

} // namespace
