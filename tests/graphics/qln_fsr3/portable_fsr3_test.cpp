/*
 * Checks description validation, the mapping of result codes and the capability query without a
 * GPU. Small builders make descriptions that pass every check; each table row then spoils a fresh
 * copy and states the exact flags expected, so a flag too many fails just like one too few. The
 * last test puts its own functions into a device's dispatch table and hands that device to the
 * shim, which is how the query can be shown a driver that knows only Vulkan 1.0.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace {

namespace Fsr3 = Orvane::PortableFsr3;

// NaN compares false with any number, so a plain range test can let it through. The rows below
// want 256 for it and not the flag of the field's own range.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// Makes a resource that passes: one mip, one layer, a defined format and a readable state. Size
// and usage are left to the caller, as they are what the rows vary most.
Fsr3::Resource Image(std::uint32_t width, std::uint32_t height, std::uint32_t usage) {
    Fsr3::Resource r{};
    r.size = sizeof(r);
    // Stays non-zero even for width 0, so a 0x0 image is reported as too small (32) and not as a
    // null handle (2).
    r.image = 0x1000 + width;
    r.format = VK_FORMAT_R16G16B16A16_SFLOAT;
    r.width = width;
    r.height = height;
    r.mipLevels = 1;
    r.arrayLayers = 1;
    r.usage = usage;
    r.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    r.state = Fsr3::StateComputeRead;
    return r;
}

constexpr std::uint32_t Sampled = VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr std::uint32_t Storage = VK_IMAGE_USAGE_STORAGE_BIT;
constexpr std::uint32_t Source = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

// Render and output limits are equal, so raising a render limit alone already breaks the rule that
// rendering may not exceed the output.
Fsr3::UpscalerContextDesc UpscalerContext() {
    return {sizeof(Fsr3::UpscalerContextDesc), Fsr3::ContextDepthInverted, 1920, 1080, 1920, 1080};
}

// The same leading fields as the upscaler's description, followed by two formats, which is why
// this record is longer.
Fsr3::InterpolationContextDesc InterpolationContext() {
    return {sizeof(Fsr3::InterpolationContextDesc),
            Fsr3::ContextDepthInverted,
            1920,
            1080,
            1920,
            1080,
            VK_FORMAT_R8G8B8A8_UNORM,
            VK_FORMAT_R8G8B8A8_UNORM};
}

// A frame of 16.6 ms seen by a camera that passes every check.
template <typename Desc>
void Camera(Desc& d) {
    // Any non-zero number will do as a handle, since these tests record no commands.
    d.commandBuffer = 0xC0;
    d.frameTimeMs = 16.6f;
    // The camera rules the rows probe are a near plane apart from the far plane, an angle above 0
    // and below pi, and a positive scale to metres.
    d.cameraNear = 0.1f;
    d.cameraFar = 1000.0f;
    d.cameraFovY = 1.0f;
    d.viewSpaceToMeters = 1.0f;
}

// The images are exactly as large as the sizes dispatched, so a single column less is too small.
// Exposure, reactive and the mask stay zeroed, which counts as not given.
Fsr3::UpscaleDispatchDesc Upscale() {
    Fsr3::UpscaleDispatchDesc d{};
    d.size = sizeof(d);
    d.color = Image(1920, 1080, Sampled);
    d.depth = Image(1920, 1080, Sampled);
    d.motionVectors = Image(1920, 1080, Sampled);
    d.output = Image(1920, 1080, Storage);
    d.motionVectorScaleX = 1920.0f;
    d.motionVectorScaleY = 1080.0f;
    d.renderWidth = d.outputWidth = 1920;
    d.renderHeight = d.outputHeight = 1080;
    d.preExposure = 1.0f;
    Camera(d);
    // The top of the accepted range: 1.01 is refused, and 0 is accepted as well.
    d.sharpness = 1.0f;
    return d;
}

// The minimum luminance stays 0 from the zeroed record, below the maximum of 1 as the check
// demands.
Fsr3::InterpolationPrepareDesc Prepare() {
    Fsr3::InterpolationPrepareDesc d{};
    d.size = sizeof(d);
    d.depth = Image(1920, 1080, Sampled);
    d.motionVectors = Image(1920, 1080, Sampled);
    d.renderWidth = 1920;
    d.renderHeight = 1080;
    Camera(d);
    d.maxLuminance = 1.0f;
    return d;
}

// The rectangle starts at 0, 0 and covers the whole output, so growing or moving it by one pixel
// takes it over the edge.
Fsr3::InterpolationDispatchDesc Interpolate() {
    Fsr3::InterpolationDispatchDesc d{};
    d.size = sizeof(d);
    d.presentColor = Image(1920, 1080, Sampled | Source);
    d.output = Image(1920, 1080, Sampled | Storage);
    d.outputWidth = 1920;
    d.outputHeight = 1080;
    d.rectWidth = 1920;
    d.rectHeight = 1080;
    Camera(d);
    d.maxLuminance = 1.0f;
    return d;
}

// The change gets both records, because some faults lie in the context and others in the dispatch.
struct Case {
    const char* name;
    std::function<void(Fsr3::UpscalerContextDesc&, Fsr3::UpscaleDispatchDesc&)> change;
    std::uint64_t flags;
};

TEST(PortableFsr3Checks, UpscaleDispatchFlagsByCase) {
    using C = Fsr3::UpscalerContextDesc;
    using D = Fsr3::UpscaleDispatchDesc;
    // Independent faults add up. In the last row a maximum output width of 0 is a zero extent (4)
    // and also lies below the maximum render width (16). A zeroed exposure record means no
    // exposure and is fine, while a filled-in record of 0x0 is an image that is too small (32).
    const std::vector<Case> cases{
        {"valid", [](C&, D&) {}, 0},
        {"colour one column short", [](C&, D& d) { d.color.width = 1919; }, 32},
        {"output not storage", [](C&, D& d) { d.output.usage = Sampled; }, 128},
        {"depth without image", [](C&, D& d) { d.depth.image = 0; }, 2},
        {"motion without format", [](C&, D& d) { d.motionVectors.format = 0; }, 64},
        {"colour with two layers", [](C&, D& d) { d.color.arrayLayers = 2; }, 128},
        {"colour with no mips", [](C&, D& d) { d.color.mipLevels = 0; }, 128},
        {"colour with no aspect", [](C&, D& d) { d.color.aspect = 0; }, 128},
        {"colour in state 9", [](C&, D& d) { d.color.state = 9; }, 128},
        // A short resource record: only its size is reported.
        {"colour record short",
         [](C&, D& d) { d.color = {}, d.color.size = 47, d.color.state = 9; }, 1},
        {"no command buffer", [](C&, D& d) { d.commandBuffer = 0; }, 2},
        {"optional exposure absent", [](C&, D& d) { d.exposure = {}; }, 0},
        {"exposure 0x0", [](C&, D& d) { d.exposure = Image(0, 0, Sampled); }, 32},
        {"exposure 1x1", [](C&, D& d) { d.exposure = Image(1, 1, Sampled); }, 0},
        {"reactive too small", [](C&, D& d) { d.reactive = Image(64, 36, Sampled); }, 32},
        {"mask not sampled",
         [](C&, D& d) { d.transparencyAndComposition = Image(1920, 1080, Storage); }, 128},
        // The resources sized for the old render size are then too small as well.
        {"render above maximum", [](C&, D& d) { d.renderWidth = 1921; }, 8 | 32},
        {"output above maximum", [](C&, D& d) { d.outputHeight = 1081; }, 16 | 32},
        {"zero render size", [](C&, D& d) { d.renderHeight = 0; }, 4},
        {"jitter NaN", [](C&, D& d) { d.jitterX = NaN; }, 256},
        {"motion scale infinite", [](C&, D& d) { d.motionVectorScaleY = Inf; }, 256},
        {"frame time 0", [](C&, D& d) { d.frameTimeMs = 0.0f; }, 512},
        {"frame time NaN", [](C&, D& d) { d.frameTimeMs = NaN; }, 256},
        {"pre-exposure negative", [](C&, D& d) { d.preExposure = -1.0f; }, 1024},
        {"pre-exposure NaN", [](C&, D& d) { d.preExposure = NaN; }, 256},
        {"sharpness 1.01", [](C&, D& d) { d.sharpness = 1.01f; }, 2048},
        {"sharpness 0", [](C&, D& d) { d.sharpness = 0.0f; }, 0},
        {"sharpness NaN", [](C&, D& d) { d.sharpness = NaN; }, 256},
        {"near equals far", [](C&, D& d) { d.cameraNear = d.cameraFar = 0.1f; }, 4096},
        {"near equals far, infinite far plane",
         [](C& c, D& d) {
             // Both bits of 24 are set, and then equal planes are accepted; with the default flags
             // the same planes give 4096 in the row above.
             c.flags = 24;
             d.cameraNear = d.cameraFar = 0.1f;
         },
         0},
        {"angle pi", [](C&, D& d) { d.cameraFovY = 3.1415927f; }, 4096},
        {"angle 0", [](C&, D& d) { d.cameraFovY = 0.0f; }, 4096},
        {"meters 0", [](C&, D& d) { d.viewSpaceToMeters = 0.0f; }, 4096},
        {"near NaN", [](C&, D& d) { d.cameraNear = NaN; }, 256},
        {"angle NaN", [](C&, D& d) { d.cameraFovY = NaN; }, 256},
        {"far infinite", [](C&, D& d) { d.cameraFar = Inf; }, 256},
        {"dispatch record short", [](C&, D& d) { d.size = 431; }, 1},
        {"context record short", [](C& c, D&) { c.size = 23; }, 1},
        {"context with zero size", [](C& c, D&) { c.maxOutputWidth = 0; }, 4 | 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so no change carries over to the next.
        C context = UpscalerContext();
        D desc = Upscale();
        c.change(context, desc);
        EXPECT_EQ(Fsr3::CheckUpscalerDispatch(&context, &desc), c.flags);
    }
    const C context = UpscalerContext();
    // A missing record is reported as a bad struct size (1), not as a null handle (2).
    EXPECT_EQ(Fsr3::CheckUpscalerDispatch(&context, nullptr), 1u);
    EXPECT_EQ(Fsr3::CheckUpscalerDispatch(nullptr, nullptr), 1u);
}

TEST(PortableFsr3Checks, ContextDescriptions) {
    Fsr3::UpscalerContextDesc upscaler = UpscalerContext();
    EXPECT_EQ(Fsr3::CheckUpscalerContext(&upscaler), 0u);
    // The changes pile up on one record from here. 3840 exceeds the output's 1920 (16), a zero
    // height then adds 4, and the short size at the end hides both, because the fields of a short
    // record are not judged.
    upscaler.maxRenderWidth = 3840;
    EXPECT_EQ(Fsr3::CheckUpscalerContext(&upscaler), 16u);
    upscaler.maxRenderHeight = 0;
    EXPECT_EQ(Fsr3::CheckUpscalerContext(&upscaler), 4u | 16u);
    upscaler.size = 23;
    EXPECT_EQ(Fsr3::CheckUpscalerContext(&upscaler), 1u);

    Fsr3::InterpolationContextDesc interpolation = InterpolationContext();
    EXPECT_EQ(Fsr3::CheckInterpolationContext(&interpolation), 0u);
    interpolation.outputFormat = 0;
    EXPECT_EQ(Fsr3::CheckInterpolationContext(&interpolation), 64u);
    // Starts afresh, so that the missing format does not mix with the size checked next.
    interpolation = InterpolationContext();
    // The upscaler's size is not enough for an interpolation description.
    interpolation.size = 24;
    EXPECT_EQ(Fsr3::CheckInterpolationContext(&interpolation), 1u);
    EXPECT_EQ(Fsr3::CheckInterpolationContext(nullptr), 1u);
}

TEST(PortableFsr3Checks, InterpolationPrepareFlags) {
    using P = Fsr3::InterpolationPrepareDesc;
    struct Row {
        const char* name;
        // A plain function pointer is enough, as none of the rows' lambdas capture anything.
        void (*change)(P&);
        std::uint64_t flags;
    };
    // The luminance minimum must be at least 0 and strictly below the maximum, so 1.0 against 1.0
    // is refused. Transfer function 2 is the last one accepted. A render width of 2000 exceeds the
    // limit of 1920 (8) and also the 1920 wide inputs (32).
    const std::vector<Row> rows{
        {"valid", [](P&) {}, 0},
        {"depth too small", [](P& d) { d.depth.height = 1079; }, 32},
        {"render above maximum", [](P& d) { d.renderWidth = 2000; }, 8 | 32},
        {"luminance minimum negative", [](P& d) { d.minLuminance = -1.0f; }, 0x4000},
        {"luminance minimum at maximum", [](P& d) { d.minLuminance = 1.0f; }, 0x4000},
        {"luminance NaN", [](P& d) { d.maxLuminance = NaN; }, 256},
        {"transfer function 3", [](P& d) { d.transferFunction = 3; }, 0x4000},
        {"transfer function 2", [](P& d) { d.transferFunction = 2; }, 0},
        {"camera NaN", [](P& d) { d.viewSpaceToMeters = NaN; }, 256},
        {"short record", [](P& d) { d.size = 231; }, 1},
    };
    const Fsr3::InterpolationContextDesc context = InterpolationContext();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh description for each row; the context is shared, since no row changes it.
        P desc = Prepare();
        row.change(desc);
        EXPECT_EQ(Fsr3::CheckInterpolationPrepare(&context, &desc), row.flags);
    }
}

TEST(PortableFsr3Checks, InterpolationDispatchFlags) {
    using D = Fsr3::InterpolationDispatchDesc;
    struct Row {
        const char* name;
        void (*change)(D&);
        std::uint64_t flags;
    };
    // The far corner has to lie within the output: x 10 plus width 100 ends at 110 and passes, y 1
    // plus height 1080 ends at 1081 and does not. In the wrapping row the sum is 4294967294, which
    // reads as -2 in a signed 32-bit number and would seem to lie inside.
    const std::vector<Row> rows{
        {"valid", [](D&) {}, 0},
        {"rectangle one past the edge", [](D& d) { d.rectWidth = 1921; }, 8192},
        {"rectangle moved past the edge", [](D& d) { d.rectY = 1; }, 8192},
        {"rectangle inside", [](D& d) { d.rectX = 10, d.rectWidth = 100; }, 0},
        {"rectangle negative x", [](D& d) { d.rectX = -1; }, 8192},
        {"rectangle zero height", [](D& d) { d.rectHeight = 0; }, 8192},
        // x + width wrapping in 32 bits must not bring the corner back inside.
        {"rectangle wrapping", [](D& d) { d.rectX = 0x7FFFFFFF, d.rectWidth = 0x7FFFFFFF; }, 8192},
        {"present colour not a copy source", [](D& d) { d.presentColor.usage = Sampled; }, 128},
        // With a HUD-less image that one is checked, not the present colour.
        {"HUD-less given",
         [](D& d) {
             // This usage alone gives 128 in the row above, so the 0 expected here proves that the
             // present colour is left unchecked.
             d.presentColor.usage = Sampled;
             d.hudlessColor = Image(1920, 1080, Sampled | Source);
         },
         0},
        {"HUD-less too small", [](D& d) { d.hudlessColor = Image(1920, 1079, Sampled | Source); },
         32},
        {"distortion without format",
         [](D& d) {
             // The field is optional, but once an image is given its format has to be defined like
             // any other.
             d.distortionField = Image(1920, 1080, Sampled);
             d.distortionField.format = 0;
         },
         64},
        {"output not sampled", [](D& d) { d.output.usage = Storage; }, 128},
        {"output above maximum", [](D& d) { d.outputWidth = 1921, d.rectWidth = 1; }, 16 | 32},
        {"frame time negative", [](D& d) { d.frameTimeMs = -1.0f; }, 512},
        {"short record", [](D& d) { d.size = 279; }, 1},
    };
    const Fsr3::InterpolationContextDesc context = InterpolationContext();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        D desc = Interpolate();
        row.change(desc);
        EXPECT_EQ(Fsr3::CheckInterpolationDispatch(&context, &desc), row.flags);
    }
}

TEST(PortableFsr3Checks, EveryFlagHasItsName) {
    // Names exist for single flags only. A sum such as 3 is unknown, as is 0x8000, the first bit
    // past the last flag, so a caller has to split a mask before asking for names.
    const std::vector<std::pair<std::uint64_t, std::string>> names{
        {0, "none"},
        {1, "struct size"},
        {2, "null handle"},
        {4, "zero extent"},
        {8, "render size exceeds maximum"},
        {16, "output size exceeds maximum"},
        {32, "resource too small"},
        {64, "resource format undefined"},
        {128, "resource usage"},
        {256, "non-finite value"},
        {512, "frame time"},
        {1024, "pre-exposure"},
        {2048, "sharpness"},
        {4096, "camera"},
        {8192, "interpolation rectangle"},
        {0x4000, "luminance range"},
        {0x8000, "unknown"},
        {3, "unknown"},
    };
    for (const auto& [flag, name] : names) {
        EXPECT_EQ(Fsr3::ValidationFlagName(flag), name) << flag;
    }
}

TEST(PortableFsr3Results, EffectAndVulkanCodesMapToResults) {
    // Several effect codes share one result, and only 0 maps to success. The plain 1 lacks the top
    // bit that the other failures carry and still has to come out as a failure, -7.
    const std::vector<std::pair<std::uint32_t, std::int32_t>> effect{
        {0, 0},
        {0x80000000u, -1},
        {0x8000000Cu, -1},
        {0x80000002u, -4},
        {0x80000009u, -4},
        {0x8000000Au, -4},
        {0x8000000Bu, -4},
        {0x80000007u, -5},
        {0x8000000Eu, -5},
        {0x80000001u, -7},
        {0x8000000Du, -7},
        {1, -7},
    };
    for (const auto& [code, result] : effect) {
        EXPECT_EQ(Fsr3::MapEffectResult(code), result) << std::hex << code;
    }
    // Running out of host or device memory gives the same result, and so do a missing feature and
    // a missing format.
    const std::vector<std::pair<VkResult, std::int32_t>> vulkan{
        {VK_SUCCESS, 0},
        {VK_ERROR_OUT_OF_HOST_MEMORY, -5},
        {VK_ERROR_OUT_OF_DEVICE_MEMORY, -5},
        {VK_ERROR_FEATURE_NOT_PRESENT, -6},
        {VK_ERROR_FORMAT_NOT_SUPPORTED, -6},
        {VK_ERROR_INITIALIZATION_FAILED, -3},
        {VK_ERROR_DEVICE_LOST, -3},
    };
    for (const auto& [code, result] : vulkan) {
        EXPECT_EQ(Fsr3::MapVulkanResult(code), result) << code;
    }
}

// A Vulkan 1.0 device with every format and a compute queue: the chained queries are never made.
std::uint32_t g_chained_calls = 0;

// Fixed values that the test expects to find again in the capabilities. The version is what should
// keep the query from chaining structures.
void VKAPI_PTR OldProperties(VkPhysicalDevice, VkPhysicalDeviceProperties* p) {
    *p = {};
    p->apiVersion = VK_API_VERSION_1_0;
    p->driverVersion = 7;
    p->vendorID = 0x1002;
    p->deviceID = 0x73BF;
}
// Serves both calls of the usual Vulkan enumeration: with a null array it only gives the count,
// with an array it fills in the one family. It does not look at the count passed in, so the array
// needs room for one entry.
void VKAPI_PTR OldFamilies(VkPhysicalDevice, std::uint32_t* count, VkQueueFamilyProperties* f) {
    if (f != nullptr) {
        f[0] = {};
        f[0].queueCount = 1;
        f[0].queueFlags = VK_QUEUE_COMPUTE_BIT;
    }
    *count = 1;
}
// Every feature bit is set, so whichever ones the query looks for are there and the formats cannot
// be the reason for a refusal.
void VKAPI_PTR OldFormat(VkPhysicalDevice, VkFormat, VkFormatProperties* p) {
    p->optimalTilingFeatures = ~0u;
}
// Only counts the call and leaves the structure untouched; the test expects the count to stay 0.
// The features function below does the same.
void VKAPI_PTR OldProperties2(VkPhysicalDevice, VkPhysicalDeviceProperties2*) {
    ++g_chained_calls;
}
void VKAPI_PTR OldFeatures2(VkPhysicalDevice, VkPhysicalDeviceFeatures2*) {
    ++g_chained_calls;
}

TEST(PortableFsr3Device, VulkanOneZeroDeviceSupportsNothing) {
    Orvane::Device device;
    // The Vulkan 1.0 queries answer properly, while the two chained ones are present but counted,
    // so a wrong call shows up as a failed check and not as a crash.
    device.dispatch.vkGetPhysicalDeviceProperties = &OldProperties;
    device.dispatch.vkGetPhysicalDeviceQueueFamilyProperties = &OldFamilies;
    device.dispatch.vkGetPhysicalDeviceFormatProperties = &OldFormat;
    device.dispatch.vkGetPhysicalDeviceProperties2 = &OldProperties2;
    device.dispatch.vkGetPhysicalDeviceFeatures2 = &OldFeatures2;
    Orvane::VulkanShim::SetDevice(device);
    // Any non-null value will do, because the functions above ignore the handle.
    const auto gpu = reinterpret_cast<VkPhysicalDevice>(std::uintptr_t{0x6F0});

    Fsr3::DeviceCaps caps{};
    // One byte less than the 96 that the query reports as the record's size.
    caps.size = 95;
    EXPECT_EQ(Fsr3::QueryDevice(gpu, &caps), -2);
    EXPECT_EQ(Fsr3::QueryDevice(gpu, nullptr), -1);
    // The size is still 95 here, so -1 shows that null arguments are noticed before the size.
    EXPECT_EQ(Fsr3::QueryDevice(VK_NULL_HANDLE, &caps), -1);

    // Fills the record with a pattern first, so a field the query forgets to write reads as
    // 0xABABABAB and not as a plausible 0.
    std::memset(&caps, 0xAB, sizeof(caps));
    // A size above 96 is accepted, and the query writes back 96, which tells the caller how much
    // of the record was filled in.
    caps.size = 200;
    ASSERT_EQ(Fsr3::QueryDevice(gpu, &caps), 0);
    EXPECT_EQ(caps.size, 96u);
    EXPECT_EQ(caps.apiVersion, VK_API_VERSION_1_0);
    EXPECT_EQ(caps.driverVersion, 7u);
    EXPECT_EQ(caps.vendorID, 0x1002u);
    EXPECT_EQ(caps.deviceID, 0x73BFu);
    // The queue and the formats are found with Vulkan 1.0 queries, so both are 1. Subgroups and
    // timeline semaphores would need the chained ones, so they stay 0, and with them the support
    // for either effect.
    EXPECT_EQ(caps.computeQueue, 1u);
    EXPECT_EQ(caps.formats, 1u);
    EXPECT_EQ(caps.subgroupOps, 0u);
    EXPECT_EQ(caps.timelineSemaphore, 0u);
    EXPECT_EQ(caps.upscalerSupported, 0u);
    EXPECT_EQ(caps.interpolationSupported, 0u);
    EXPECT_EQ(caps.fsr4Supported, 0u);
    EXPECT_EQ(g_chained_calls, 0u);
}

} // namespace
