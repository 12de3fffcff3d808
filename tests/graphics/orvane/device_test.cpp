/*
 * Feeds hand-built GPU descriptions to the renderer's device selection and planning, then checks a
 * device really created on the llvmpipe software driver. The selection and planning tests start
 * from one description that passes, change a few of its facts, and compare the pick or plan that
 * PickGpu or PlanDevice returns, so they need no driver. The tests at the end use the fixture's
 * device instead, with its log and its validation error count. Catcher::On is shared state: the
 * test that changes it also puts it back.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/settings.h"
#include "support/logged_test.h"
#include "support/own_process.h"

namespace {

using Orvane::DeviceDetail::GpuFacts;
using Orvane::DeviceDetail::QueueFamilyFacts;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// A GPU with everything the renderer needs: Vulkan 1.3, one graphics family that presents.
GpuFacts Capable(std::string name, vk::PhysicalDeviceType type) {
    GpuFacts gpu;
    gpu.name = std::move(name);
    gpu.api_version = VK_API_VERSION_1_3;
    gpu.type = type;
    // The values start with the flags, the queue count and whether the family presents. With a
    // single queue, a plan from these unchanged facts has no spare queue for the probe.
    gpu.families.push_back({vk::QueueFlagBits::eGraphics | vk::QueueFlagBits::eCompute, 1, true, 64});
    vk::PhysicalDeviceFeatures& core = gpu.core;
    // A test for a refused GPU clears one of these again, and the log line must then name it.
    core.multiDrawIndirect = core.drawIndirectFirstInstance = core.fullDrawIndexUint32 =
        core.samplerAnisotropy = core.textureCompressionBC = VK_TRUE;
    gpu.v11.shaderDrawParameters = gpu.v11.storageBuffer16BitAccess = VK_TRUE;
    vk::PhysicalDeviceVulkan12Features& v12 = gpu.v12;
    v12.shaderSampledImageArrayNonUniformIndexing = v12.descriptorBindingSampledImageUpdateAfterBind =
        v12.descriptorBindingUpdateUnusedWhilePending = v12.descriptorBindingPartiallyBound =
            v12.runtimeDescriptorArray = v12.bufferDeviceAddress = v12.storageBuffer8BitAccess =
                v12.uniformBufferStandardLayout = VK_TRUE;
    gpu.v13.synchronization2 = gpu.v13.dynamicRendering = VK_TRUE;
    // These two are the required extensions. Optional ones are left out, so a test that wants one
    // has to offer it itself.
    gpu.extensions = {"VK_KHR_swapchain", "VK_KHR_push_descriptor"};
    return gpu;
}

constexpr auto Discrete = vk::PhysicalDeviceType::eDiscreteGpu;
constexpr auto Integrated = vk::PhysicalDeviceType::eIntegratedGpu;

class DevicePickTest : public Test::LoggedTest {
protected:
    // Runs PickGpu with a callback that hands out facts by index and notes each request, so a test
    // sees the result and also which GPUs were looked at before the choice was made.
    std::optional<Orvane::DeviceDetail::Pick> Pick(const std::vector<GpuFacts>& gpus) {
        // One test may pick several times; without this the indices of an earlier pick would run
        // into the next comparison.
        examined.clear();
        return Orvane::DeviceDetail::PickGpu(gpus.size(), [&](std::size_t i) {
            examined.push_back(i);
            return gpus[i];
        });
    }
    // Indices asked for by the latest Pick, in the order of asking.
    std::vector<std::size_t> examined;
};

// A discrete GPU ends the search at once: for d0, d1, i only index 0 is asked for. An integrated
// one is merely kept as a candidate, since a discrete one may follow, so i0, i1 asks for both and
// then answers 0.
TEST_F(DevicePickTest, RanksDiscreteFirstAndStopsThere) {
    struct Case {
        const char* name;
        std::vector<GpuFacts> gpus;
        std::size_t chosen;
        std::vector<std::size_t> examined;
    };
    const Case cases[] = {
        {"discrete after integrated",
         {Capable("igpu", Integrated), Capable("dgpu", Discrete)}, 1, {0, 1}},
        {"first of two discrete",
         {Capable("d0", Discrete), Capable("d1", Discrete), Capable("i", Integrated)}, 0, {0}},
        {"integrated without a discrete",
         {Capable("i0", Integrated), Capable("i1", Integrated)}, 0, {0, 1}},
    };
    for (const Case& c : cases) {
        const auto pick = Pick(c.gpus);
        // An assertion rather than an expectation, because the next line dereferences the pick.
        ASSERT_TRUE(pick.has_value()) << c.name;
        EXPECT_EQ(pick->index, c.chosen) << c.name;
        EXPECT_EQ(examined, c.examined) << c.name;
    }
}

// Three discrete GPUs, each unfit in a different way, stand before a fit integrated one. Index 3
// shows that fitness is decided before the preference for discrete GPUs.
TEST_F(DevicePickTest, SkippedGpusSayWhy) {
    GpuFacts old = Capable("Old GPU", Discrete);
    // Variant 0, version 1.2, patch 170. The log line gives major and minor without the patch.
    old.api_version = VK_MAKE_API_VERSION(0, 1, 2, 170);
    GpuFacts headless = Capable("Headless", Discrete);
    headless.families[0].presents = false;
    // Now one family has graphics and the other can present. The GPU is still refused, so the two
    // abilities have to meet in one family.
    headless.families.push_back({vk::QueueFlagBits::eCompute, 1, true, 0});
    GpuFacts poor = Capable("Poor GPU", Discrete);
    poor.core.multiDrawIndirect = VK_FALSE;
    poor.core.textureCompressionBC = VK_FALSE;
    // Replacing the list drops the push descriptor extension. The log line names missing features
    // first and missing extensions after them, all in one line.
    poor.extensions = {"VK_KHR_swapchain"};
    const GpuFacts good = Capable("Good GPU", Integrated);

    const auto pick = Pick({old, headless, poor, good});
    ASSERT_TRUE(pick.has_value());
    EXPECT_EQ(pick->index, 3u);
    EXPECT_TRUE(LoggedContains("Orvane: Old GPU has Vulkan 1.2; the renderer needs 1.3"));
    EXPECT_TRUE(LoggedContains("Orvane: Headless cannot present to the window"));
    EXPECT_TRUE(LoggedContains(
        "Orvane: Poor GPU lacks multiDrawIndirect, textureCompressionBC, VK_KHR_push_descriptor"));

    // With no fit GPU the answer is empty, not the index of the least bad one.
    EXPECT_FALSE(Pick({old}).has_value());
}

// Family 0 presents but has no graphics, family 1 has graphics but does not present, and families
// 2 and 3 have both, so the lower index, 2, is chosen.
TEST_F(DevicePickTest, GraphicsFamilyIsTheFirstThatPresents) {
    GpuFacts gpu = Capable("g", Discrete);
    gpu.families = {{vk::QueueFlagBits::eCompute, 2, true, 64},
                    {vk::QueueFlagBits::eGraphics, 1, false, 64},
                    {vk::QueueFlagBits::eGraphics, 4, true, 64},
                    {vk::QueueFlagBits::eGraphics, 1, true, 64}};
    const auto pick = Pick({gpu});
    ASSERT_TRUE(pick.has_value());
    EXPECT_EQ(pick->queue_family, 2u);
}

// One queue of the graphics family is always requested. The probe takes the next one if the
// catcher is on and the family has room; frame generation takes the one after that, or else a
// queue of another family that presents. With graphics(2), silent, other and both asked for,
// family 0 gives two queues, silent is passed over, and frame generation gets family 2, index 0:
// requests {0, 2} and {2, 1}.
TEST(DevicePlanTest, ProbeAndFrameGenerationQueues) {
    using Orvane::DeviceDetail::PlanDevice;
    struct Case {
        const char* name;
        std::vector<QueueFamilyFacts> families;
        bool catcher;
        bool frame_generation;
        bool probe;
        // Family and index within it; empty when no frame generation queue is expected.
        std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_queue;
        // Family and number of queues, in the order the plan lists them.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;
    };
    const auto graphics = [](std::uint32_t count) {
        return QueueFamilyFacts{vk::QueueFlagBits::eGraphics, count, true, 64};
    };
    const QueueFamilyFacts other{vk::QueueFlagBits::eCompute, 2, true, 64};
    // Differs from the one above only in not presenting, which is enough to rule it out for frame
    // generation.
    const QueueFamilyFacts silent{vk::QueueFlagBits::eCompute, 2, false, 64};
    const Case cases[] = {
        {"nothing asked", {graphics(4)}, false, false, false, std::nullopt, {{0, 1}}},
        {"catcher on one queue", {graphics(1)}, true, false, false, std::nullopt, {{0, 1}}},
        {"catcher on two queues", {graphics(2)}, true, false, true, std::nullopt, {{0, 2}}},
        {"frame generation in the family", {graphics(2)}, false, true, false,
         std::pair{0u, 1u}, {{0, 2}}},
        {"both in the family", {graphics(3)}, true, true, true, std::pair{0u, 2u}, {{0, 3}}},
        {"probe takes the second, frame generation elsewhere", {graphics(2), silent, other},
         true, true, true, std::pair{2u, 0u}, {{0, 2}, {2, 1}}},
        {"one queue and no other presenting family", {graphics(1), silent}, false, true, false,
         std::nullopt, {{0, 1}}},
    };
    for (const Case& c : cases) {
        GpuFacts gpu = Capable("g", Discrete);
        gpu.families = c.families;
        // The 0 is the graphics family, as a pick would have given it, so the first entry of each
        // case's families must be the graphics one.
        const auto plan = PlanDevice(gpu, 0, c.catcher, c.frame_generation);
        EXPECT_EQ(plan.probe_queue, c.probe) << c.name;
        EXPECT_EQ(plan.frame_generation_queue, c.frame_queue.has_value()) << c.name;
        // Family and index are compared only when a queue is planned; without one their values are
        // left open.
        if (c.frame_queue) {
            EXPECT_EQ(plan.frame_generation_family, c.frame_queue->first) << c.name;
            EXPECT_EQ(plan.frame_generation_index, c.frame_queue->second) << c.name;
        }
        // Pairs compare as a whole vector, so an extra request, a missing one or a different order
        // fails too.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;
        for (const auto& request : plan.queues) {
            requests.emplace_back(request.family, request.count);
        }
        EXPECT_EQ(requests, c.requests) << c.name;
    }
}

TEST(DevicePlanTest, OptionalExtensionsFollowTheirTests) {
    using Orvane::DeviceDetail::PlanDevice;
    GpuFacts gpu = Capable("g", Discrete);
    // The offered order is mixed on purpose: the push descriptor extension comes late here, yet
    // the plan must list it right after the swapchain.
    gpu.extensions = {"VK_KHR_swapchain",
                      "VK_AMD_buffer_marker",
                      "VK_EXT_memory_budget",
                      "VK_NV_device_diagnostics_config",
                      "VK_KHR_shader_clock",
                      "VK_EXT_device_fault",
                      "VK_EXT_extended_dynamic_state3",
                      "VK_NV_low_latency2",
                      "VK_EXT_hdr_metadata",
                      "VK_KHR_push_descriptor",
                      "VK_AMD_anti_lag",
                      "VK_NV_device_diagnostic_checkpoints"};
    gpu.shader_device_clock = true;
    gpu.device_fault = true;
    gpu.device_fault_vendor_binary = true;
    gpu.blend_enable = true;
    gpu.blend_equation = false;
    gpu.diagnostics_config = true;
    gpu.anti_lag = true;

    const auto off = PlanDevice(gpu, 0, false, false);
    // ElementsAre is exact, so this also proves what is absent: the dynamic state and low latency
    // extensions are offered, but are not enabled when their feature cannot be used.
    EXPECT_THAT(off.extensions,
                ElementsAre("VK_KHR_swapchain", "VK_KHR_push_descriptor", "VK_EXT_memory_budget",
                            "VK_KHR_shader_clock", "VK_EXT_device_fault", "VK_EXT_hdr_metadata",
                            "VK_AMD_anti_lag", "VK_NV_device_diagnostic_checkpoints"));
    EXPECT_TRUE(off.memory_budget && off.device_clock && off.fault_info && off.hdr_metadata &&
                off.anti_lag && off.checkpoints);
    // Only one of the two blend features: no dynamic blend. The catcher's extensions and the
    // vendor binary stay off without the catcher.
    EXPECT_FALSE(off.dynamic_blend);
    EXPECT_FALSE(off.buffer_marker || off.diagnostics_config || off.fault_vendor_binary);
    // Low latency without present id is no Reflex.
    EXPECT_FALSE(off.reflex);

    // The same facts with only the catcher argument changed, so whatever differs from the first
    // plan comes from the catcher.
    const auto on = PlanDevice(gpu, 0, true, false);
    EXPECT_TRUE(on.buffer_marker && on.diagnostics_config && on.fault_vendor_binary);
    EXPECT_THAT(on.extensions, testing::Contains("VK_AMD_buffer_marker"));
    EXPECT_THAT(on.extensions, testing::Contains("VK_NV_device_diagnostics_config"));
}

// The first row has everything and each other row takes away one condition. The low latency
// extension is offered in all four, so a refusal comes from the missing present id extension,
// present id feature or timeline semaphore.
TEST(DevicePlanTest, ReflexNeedsBothExtensionsAndBothFeatures) {
    using Orvane::DeviceDetail::PlanDevice;
    struct Case {
        bool present_id_offered;
        bool present_id;
        bool timeline;
        bool reflex;
    };
    for (const Case c : {Case{true, true, true, true}, Case{false, true, true, false},
                         Case{true, false, true, false}, Case{true, true, false, false}}) {
        GpuFacts gpu = Capable("g", Discrete);
        gpu.extensions = {"VK_NV_low_latency2", "VK_KHR_swapchain", "VK_KHR_push_descriptor"};
        if (c.present_id_offered) {
            // Put first in the offer, yet expected last in the plan: the plan's order is its own
            // and does not follow the GPU's list.
            gpu.extensions.insert(gpu.extensions.begin(), "VK_KHR_present_id");
        }
        gpu.present_id = c.present_id;
        gpu.v12.timelineSemaphore = c.timeline;
        const auto plan = PlanDevice(gpu, 0, false, false);
        EXPECT_EQ(plan.reflex, c.reflex);
        if (c.reflex) {
            EXPECT_THAT(plan.extensions, ElementsAre("VK_KHR_swapchain", "VK_KHR_push_descriptor",
                                                     "VK_NV_low_latency2", "VK_KHR_present_id"));
        } else {
            // A missing condition also keeps the low latency extension out, although the GPU
            // offers it.
            EXPECT_THAT(plan.extensions, ElementsAre("VK_KHR_swapchain", "VK_KHR_push_descriptor"));
        }
    }
}

// The catcher's counting builds of the surface programs store from fragments: the device asks
// for that where the GPU has it, and the counting builds are used only then.
TEST(DevicePlanTest, FragmentStoresFollowTheGpuAndDecideTheCountingBuilds) {
    using Orvane::DeviceDetail::PlanDevice;
    // The flag is global, so its value is kept here and restored at the end. The checks between
    // are expectations, which do not leave the test early and so cannot skip the restoring.
    const bool catcher = Orvane::Catcher::On;
    for (const bool offered : {true, false}) {
        GpuFacts gpu = Capable("g", Discrete);
        gpu.extensions = {"VK_KHR_swapchain", "VK_KHR_push_descriptor"};
        gpu.core.fragmentStoresAndAtomics = offered;
        EXPECT_EQ(PlanDevice(gpu, 0, true, false).fragment_stores_and_atomics, offered);
        // No Vulkan device is created: the answer here depends on this one field and the global
        // flag.
        Orvane::Device device;
        device.fragment_stores_and_atomics = offered;
        Orvane::Catcher::On = true;
        EXPECT_EQ(Orvane::Catcher::CountsInFragments(device), offered);
        Orvane::Catcher::On = false;
        EXPECT_FALSE(Orvane::Catcher::CountsInFragments(device));
    }
    Orvane::Catcher::On = catcher;
}

// ChooseLayers gets a predicate telling whether a layer is present, and whether validation is
// wanted. Validation needs both and comes first; the anti-lag layer needs only to be present. A
// missing layer is left out without affecting the other.
TEST(DeviceLayersTest, ValidationOnlyWhenAskedAndPresent) {
    using Orvane::DeviceDetail::ChooseLayers;
    const auto all = [](std::string_view) { return true; };
    const auto none = [](std::string_view) { return false; };
    const auto no_validation = [](std::string_view name) {
        return name != "VK_LAYER_KHRONOS_validation";
    };
    EXPECT_THAT(ChooseLayers(all, true),
                ElementsAre(testing::StrEq("VK_LAYER_KHRONOS_validation"),
                            testing::StrEq("VK_LAYER_MESA_anti_lag")));
    EXPECT_THAT(ChooseLayers(all, false), ElementsAre(testing::StrEq("VK_LAYER_MESA_anti_lag")));
    EXPECT_THAT(ChooseLayers(no_validation, true),
                ElementsAre(testing::StrEq("VK_LAYER_MESA_anti_lag")));
    EXPECT_TRUE(ChooseLayers(none, true).empty());
}

TEST(DeviceNamesTest, AppendNameAndResultNames) {
    std::string text;
    // The separator goes in only when the text already holds something, so the first name gets no
    // leading comma.
    Orvane::Device::AppendName(text, "a");
    Orvane::Device::AppendName(text, "b");
    EXPECT_EQ(text, "a, b");
    EXPECT_EQ(Orvane::DeviceDetail::ResultName(vk::Result::eErrorIncompatibleDriver),
              "ErrorIncompatibleDriver");
    // A value without a name is shown as 32-bit hexadecimal: -12345 is 0x100000000 - 0x3039 =
    // 0xffffcfc7.
    EXPECT_EQ(Orvane::DeviceDetail::ResultName(static_cast<vk::Result>(-12345)),
              "invalid ( ffffcfc7 )");
}

using DeviceTest = Test::GpuTest;

TEST_F(DeviceTest, CreatesTheRendererDeviceOnTheSoftwareDriver) {
    const Orvane::Device& d = device();
    EXPECT_TRUE(d.instance);
    EXPECT_TRUE(d.surface);
    EXPECT_TRUE(d.gpu);
    EXPECT_TRUE(d.device);
    EXPECT_TRUE(d.queue);
    // One queue on this driver: no probe queue even with the catcher on, and no frame
    // generation queue while the setting is off.
    EXPECT_FALSE(d.probe_queue);
    EXPECT_FALSE(d.frame_generation_queue);
    EXPECT_TRUE(d.memory_budget);
    EXPECT_TRUE(d.device_clock);
    EXPECT_TRUE(d.dynamic_blend);
    EXPECT_TRUE(d.fragment_stores_and_atomics);
    // These follow what this driver offers, so they hold together with the driver id checked
    // below.
    EXPECT_FALSE(d.reflex || d.anti_lag || d.checkpoints || d.fault_info || d.buffer_marker ||
                 d.diagnostics_config || d.hdr_metadata);
    EXPECT_GT(d.timestamp_period, 0.0);
    EXPECT_EQ(d.driver_id, static_cast<std::uint32_t>(vk::DriverId::eMesaLlvmpipe));
    EXPECT_TRUE(d.pipeline_cache);
    EXPECT_TRUE(d.dispatch.vkCreateGraphicsPipelines != nullptr);
}

// The device's log lines come in the log of the test that makes it: the first of a process.
TEST_F(DeviceTest, LogsTheDeviceLine) {
    // In a shared process an earlier test may have made the device, and its lines would then be in
    // that test's log. The test passes here without checking anything.
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    EXPECT_TRUE(LoggedContains("Orvane: the validation layer checks the renderer"));
    const std::string line = LoggedLine("Orvane: renderer device");
    EXPECT_THAT(line, HasSubstr("llvmpipe"));
    EXPECT_THAT(line, HasSubstr("(queue family 0), checkpoints false, fault information false, "
                                "dynamic blend true, Reflex false, Anti-Lag 2 false, device "
                                "clock true, driver llvmpipe"));
    EXPECT_THAT(LoggedLine("Orvane: pipeline cache of "), HasSubstr(" bytes from "));
}

// The error count the other tests rely on is live: a call the layer must refuse is counted.
TEST_F(DeviceTest, ValidationErrorsAreCounted) {
    // The count runs on across calls, so only the difference from here says anything about this
    // test.
    const std::uint64_t before = Orvane::Catcher::ValidationErrors();
    vk::SamplerCreateInfo info{};
    info.anisotropyEnable = VK_TRUE;
    info.maxAnisotropy = 1000.0f;
    vk::Sampler sampler;
    // The layer reports the excessive anisotropy but still passes the call on, so creation
    // succeeds and there is a sampler to destroy.
    ASSERT_EQ(device().device.createSampler(&info, nullptr, &sampler, device().dispatch),
              vk::Result::eSuccess);
    device().device.destroySampler(sampler, nullptr, device().dispatch);
    EXPECT_GT(Orvane::Catcher::ValidationErrors(), before);
    // Tells the fixture how many errors were caused on purpose. The difference is used instead of
    // 1, since one bad call may be reported more than once.
    expected_errors = Orvane::Catcher::ValidationErrors() - before;
}

} // namespace
