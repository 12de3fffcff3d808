// The portable FSR3 bridge: a small C-style interface over the upscaler and frame interpolation.
// Callers fill plain records whose first field is their own size and get small negative result
// codes back. Every description is checked before anything is recorded; a failed check is a set
// of flags with fixed names (ValidationFlagName). All Vulkan calls go through the Vulkan shim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/orvane/vulkan.h"

namespace Orvane::PortableFsr3 {

// Result codes, the same for every function.
inline constexpr std::int32_t Ok = 0;
inline constexpr std::int32_t NullArgument = -1;
inline constexpr std::int32_t SizeTooSmall = -2;
inline constexpr std::int32_t VulkanFailed = -3;
inline constexpr std::int32_t Invalid = -4;
inline constexpr std::int32_t OutOfMemory = -5;
inline constexpr std::int32_t Unsupported = -6;
inline constexpr std::int32_t EffectFailed = -7;

// Validation flags.
enum Flag : std::uint64_t {
    FlagNone = 0,
    FlagStructSize = 1,
    FlagNullHandle = 2,
    FlagZeroExtent = 4,
    FlagRenderSize = 8,
    FlagOutputSize = 16,
    FlagResourceSize = 32,
    FlagResourceFormat = 64,
    FlagResourceUsage = 128,
    FlagNonFinite = 256,
    FlagFrameTime = 512,
    FlagPreExposure = 1024,
    FlagSharpness = 2048,
    FlagCamera = 4096,
    FlagRectangle = 8192,
    FlagLuminance = 0x4000,
};
const char* ValidationFlagName(std::uint64_t flag);

// Context flags.
inline constexpr std::uint32_t ContextDepthInverted = 8;
inline constexpr std::uint32_t ContextInfiniteFar = 16;
inline constexpr std::uint32_t ContextDebug = 128;
inline constexpr std::uint32_t ContextFlagsMax = 255;

// How the effects' own error codes and the bridge's own Vulkan results become result codes.
std::int32_t MapEffectResult(std::uint32_t code);
std::int32_t MapVulkanResult(VkResult result);

struct DeviceCaps {
    std::uint32_t size;
    std::uint32_t apiVersion;
    std::uint32_t driverVersion;
    std::uint32_t vendorID;
    std::uint32_t deviceID;
    std::uint32_t subgroupSize;
    std::uint32_t minSubgroupSize;
    std::uint32_t maxSubgroupSize;
    std::uint32_t computeQueue;
    std::uint32_t subgroupOps;
    std::uint32_t subgroupSizeControl;
    std::uint32_t computeFullSubgroups;
    std::uint32_t shaderFloat16;
    std::uint32_t shaderInt8;
    std::uint32_t storageBuffer8BitAccess;
    std::uint32_t uniformAndStorageBuffer8BitAccess;
    std::uint32_t shaderIntegerDotProduct;
    std::uint32_t integerDotProduct8BitSignedAccelerated;
    std::uint32_t timelineSemaphore;
    std::uint32_t synchronization2;
    std::uint32_t formats;
    std::uint32_t upscalerSupported;
    std::uint32_t interpolationSupported;
    std::uint32_t fsr4Supported;
};
static_assert(sizeof(DeviceCaps) == 96);

struct BackendDesc {
    std::uint32_t size;
    std::uint32_t pad0;
    std::uint64_t instance;
    std::uint64_t physicalDevice;
    std::uint64_t device;
    std::uint64_t getDeviceProcAddr;
    std::uint64_t allocationCallbacks;
    std::uint64_t queue;
    std::uint32_t queueFamily;
    // Handed to the back end unchanged; options[0] == 1 allows lazily allocated memory.
    std::uint32_t options[9];
    std::uint32_t version;
    std::uint32_t pad1;
};
static_assert(sizeof(BackendDesc) == 104 && offsetof(BackendDesc, options) == 60 &&
              offsetof(BackendDesc, version) == 96);

// Resource states.
enum ResourceState : std::uint32_t {
    StateCommon = 0,
    StateGenericRead = 1,
    StateComputeRead = 2,
    StateUnorderedAccess = 3,
    StateCopySource = 4,
    StateCopyDestination = 5,
    StateRenderTarget = 6,
    StateDepthAttachment = 7,
    StatePresent = 8,
    StateCount = 9,
};

struct Resource {
    std::uint32_t size;
    std::uint32_t pad0;
    std::uint64_t image;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t mipLevels;
    std::uint32_t arrayLayers;
    std::uint32_t usage;
    std::uint32_t aspect;
    std::uint32_t state;
};
static_assert(sizeof(Resource) == 48 && offsetof(Resource, state) == 44);

// A single-mip, single-layer image as a resource record.
inline Resource DescribeImage(vk::Image image, vk::Format format, vk::Extent2D extent,
                              vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect,
                              std::uint32_t state) {
    Resource r{};
    r.size = sizeof(r);
    r.image = reinterpret_cast<std::uint64_t>(static_cast<VkImage>(image));
    r.format = static_cast<std::uint32_t>(format);
    r.width = extent.width;
    r.height = extent.height;
    r.mipLevels = 1;
    r.arrayLayers = 1;
    r.usage = static_cast<std::uint32_t>(usage);
    r.aspect = static_cast<std::uint32_t>(aspect);
    r.state = state;
    return r;
}

struct UpscalerContextDesc {
    std::uint32_t size;
    std::uint32_t flags;
    std::uint32_t maxRenderWidth;
    std::uint32_t maxRenderHeight;
    std::uint32_t maxOutputWidth;
    std::uint32_t maxOutputHeight;
};
static_assert(sizeof(UpscalerContextDesc) == 24);

struct InterpolationContextDesc {
    std::uint32_t size;
    std::uint32_t flags;
    std::uint32_t maxRenderWidth;
    std::uint32_t maxRenderHeight;
    std::uint32_t maxOutputWidth;
    std::uint32_t maxOutputHeight;
    std::uint32_t sourceFormat;
    std::uint32_t outputFormat;
};
static_assert(sizeof(InterpolationContextDesc) == 32);

struct UpscaleDispatchDesc {
    std::uint32_t size;
    std::uint32_t pad0;
    std::uint64_t commandBuffer;
    Resource color;
    Resource depth;
    Resource motionVectors;
    Resource exposure;
    Resource reactive;
    Resource transparencyAndComposition;
    Resource output;
    float jitterX, jitterY;
    float motionVectorScaleX, motionVectorScaleY;
    std::uint32_t renderWidth, renderHeight;
    std::uint32_t outputWidth, outputHeight;
    float frameTimeMs;
    float preExposure;
    float cameraNear;
    float cameraFar;
    float cameraFovY;
    float viewSpaceToMeters;
    float sharpness;
    std::uint32_t sharpening;
    std::uint32_t reset;
    std::uint32_t reserved[3];
};
static_assert(sizeof(UpscaleDispatchDesc) == 432 && offsetof(UpscaleDispatchDesc, output) == 304 &&
              offsetof(UpscaleDispatchDesc, jitterX) == 352 &&
              offsetof(UpscaleDispatchDesc, frameTimeMs) == 384 &&
              offsetof(UpscaleDispatchDesc, sharpness) == 408 &&
              offsetof(UpscaleDispatchDesc, reset) == 416);

struct InterpolationPrepareDesc {
    std::uint32_t size;
    std::uint32_t pad0;
    std::uint64_t commandBuffer;
    Resource depth;
    Resource motionVectors;
    std::uint32_t renderWidth, renderHeight;
    float jitterX, jitterY;
    float motionVectorScaleX, motionVectorScaleY;
    float frameTimeMs;
    float cameraNear;
    float cameraFar;
    float cameraFovY;
    float viewSpaceToMeters;
    float minLuminance;
    float maxLuminance;
    std::uint32_t transferFunction;
    float cameraPosition[3];
    float cameraUp[3];
    float cameraRight[3];
    float cameraForward[3];
    std::uint32_t reset;
    std::uint32_t pad1;
    std::uint64_t frameId;
};
static_assert(sizeof(InterpolationPrepareDesc) == 232 &&
              offsetof(InterpolationPrepareDesc, renderWidth) == 112 &&
              offsetof(InterpolationPrepareDesc, frameTimeMs) == 136 &&
              offsetof(InterpolationPrepareDesc, minLuminance) == 156 &&
              offsetof(InterpolationPrepareDesc, cameraPosition) == 168 &&
              offsetof(InterpolationPrepareDesc, reset) == 216 &&
              offsetof(InterpolationPrepareDesc, frameId) == 224);

struct InterpolationDispatchDesc {
    std::uint32_t size;
    std::uint32_t pad0;
    std::uint64_t commandBuffer;
    Resource presentColor;
    Resource hudlessColor;
    Resource distortionField;
    Resource output;
    std::uint32_t outputWidth, outputHeight;
    std::int32_t rectX, rectY, rectWidth, rectHeight;
    float frameTimeMs;
    float cameraNear;
    float cameraFar;
    float cameraFovY;
    float viewSpaceToMeters;
    float minLuminance;
    float maxLuminance;
    std::uint32_t transferFunction;
    std::uint32_t reset;
    std::uint32_t pad1;
    std::uint64_t frameId;
};
static_assert(sizeof(InterpolationDispatchDesc) == 280 &&
              offsetof(InterpolationDispatchDesc, outputWidth) == 208 &&
              offsetof(InterpolationDispatchDesc, rectX) == 216 &&
              offsetof(InterpolationDispatchDesc, frameTimeMs) == 232 &&
              offsetof(InterpolationDispatchDesc, minLuminance) == 252 &&
              offsetof(InterpolationDispatchDesc, reset) == 264 &&
              offsetof(InterpolationDispatchDesc, frameId) == 272);

// Fills `caps` for the physical device (through the shim's instance commands).
std::int32_t QueryDevice(VkPhysicalDevice physical_device, DeviceCaps* caps);

// The checks: a set of flags, 0 when the description passes. A null description counts as one
// whose size is too small.
std::uint64_t CheckUpscalerContext(const UpscalerContextDesc* desc);
std::uint64_t CheckUpscalerDispatch(const UpscalerContextDesc* context,
                                    const UpscaleDispatchDesc* desc);
std::uint64_t CheckInterpolationContext(const InterpolationContextDesc* desc);
std::uint64_t CheckInterpolationPrepare(const InterpolationContextDesc* context,
                                        const InterpolationPrepareDesc* desc);
std::uint64_t CheckInterpolationDispatch(const InterpolationContextDesc* context,
                                         const InterpolationDispatchDesc* desc);

// The upscaler context: opaque, made by CreateUpscaler and ended by DestroyUpscaler (which
// takes null). The caller keeps the GPU off a context's work before destroying it.
struct UpscalerContext;
inline constexpr std::uint64_t UpscalerTag = 0x46535233564B4354ull;

// The context's GPU memory: its own images and buffers, and of that what may alias others.
struct MemoryUsage {
    std::uint32_t size;
    std::uint32_t pad0;
    std::uint64_t totalBytes;
    std::uint64_t aliasableBytes;
};
static_assert(sizeof(MemoryUsage) == 24);

// A module that later upscaler contexts build in place of the upscaler's own for that pass and
// permutation (words null: none). Set on the thread that creates the contexts, before it does.
void SetShaderOverride(std::uint32_t pass, std::uint32_t permutation, const std::uint32_t* words,
                       std::uint64_t word_count);
// Whether the context was built with the override, for that pass.
bool UsedShaderOverride(const UpscalerContext* context, std::uint32_t pass);

std::int32_t CreateUpscaler(const BackendDesc* backend, const UpscalerContextDesc* desc,
                            UpscalerContext** out);
// Records the upscale into the description's command buffer.
std::int32_t DispatchUpscaler(UpscalerContext* context, const UpscaleDispatchDesc* desc);
std::int32_t UpscalerMemoryUsage(UpscalerContext* context, MemoryUsage* usage);
std::int32_t DestroyUpscaler(UpscalerContext* context);

// The interpolation context: optical flow and frame interpolation between the pictures handed
// to PrepareInterpolation frame by frame. Made by CreateInterpolation, ended by
// DestroyInterpolation (which takes null); per frame one prepare, then one dispatch of the same
// frame id.
struct InterpolationContext;
inline constexpr std::uint64_t InterpolationTag = 0x4653523346474354ull;

std::int32_t CreateInterpolation(const BackendDesc* backend, const InterpolationContextDesc* desc,
                                 InterpolationContext** out);
// Records the optical flow between the last frame's interpolation source and `source` (an image
// of the context's source format, at least the maximum output size).
std::int32_t PrepareInterpolation(InterpolationContext* context,
                                  const InterpolationPrepareDesc* prepare, const Resource* source);
// Records the picture between the last frame and the prepared one into the output.
std::int32_t DispatchInterpolation(InterpolationContext* context,
                                   const InterpolationDispatchDesc* dispatch);
std::int32_t DestroyInterpolation(InterpolationContext* context);

// The effects' own messages, on the standard error stream; contexts made with the debug flag
// (128) report through it, others stay silent. Type 0 is an error, any other a warning.
void PrintEffectMessage(std::uint32_t type, const wchar_t* message);

// The FSR 3.1.6 interpolation context: optical flow and frame interpolation effects driven
// through the bridge's own back end (fidelityfx_backend.h). Results: 0, -1 an invalid request,
// -2 exhausted memory or a failed import, -3 any other failure. Creation failures are printed
// on standard error.
inline constexpr std::int32_t Result316Ok = 0;
inline constexpr std::int32_t Result316Invalid = -1;
inline constexpr std::int32_t Result316Memory = -2;
inline constexpr std::int32_t Result316Failed = -3;

struct ImageDesc {
    VkImage image;
    VkFormat format;
    std::uint32_t width;
    std::uint32_t height;
    VkImageLayout layout;
    VkImageUsageFlags usage;
};
static_assert(sizeof(ImageDesc) == 32);

struct Interpolation316Desc {
    VkPhysicalDevice physicalDevice;
    VkDevice device;
    std::uint32_t maxRenderWidth;
    std::uint32_t maxRenderHeight;
    std::uint32_t displayWidth;
    std::uint32_t displayHeight;
    VkFormat swapchainFormat;
};

struct Prepare316Desc {
    VkCommandBuffer commandBuffer;
    ImageDesc presentColor;
    ImageDesc hudlessColor;
    ImageDesc depth;
    ImageDesc motionVectors;
    std::uint32_t renderWidth;
    std::uint32_t renderHeight;
    float jitterX;
    float jitterY;
    float motionVectorScaleX;
    float motionVectorScaleY;
    float frameTimeMs;
    float minLuminance;
    float maxLuminance;
    std::uint32_t transferFunction;
    float cameraNear;
    float cameraFar;
    float viewSpaceToMeters;
    float cameraFovY;
    float cameraPosition[3];
    float cameraUp[3];
    float cameraRight[3];
    float cameraForward[3];
    std::uint64_t frameSerial;
    std::uint32_t reset;
};
static_assert(
    offsetof(Prepare316Desc, hudlessColor) == 40 && offsetof(Prepare316Desc, depth) == 72 &&
    offsetof(Prepare316Desc, motionVectors) == 104 &&
    offsetof(Prepare316Desc, renderWidth) == 136 && offsetof(Prepare316Desc, jitterX) == 144 &&
    offsetof(Prepare316Desc, motionVectorScaleX) == 152 &&
    offsetof(Prepare316Desc, frameTimeMs) == 160 &&
    offsetof(Prepare316Desc, transferFunction) == 172 &&
    offsetof(Prepare316Desc, cameraNear) == 176 && offsetof(Prepare316Desc, cameraFovY) == 188 &&
    offsetof(Prepare316Desc, frameSerial) == 240 && offsetof(Prepare316Desc, reset) == 248);

struct Dispatch316Desc {
    VkCommandBuffer commandBuffer;
    ImageDesc presentColor;
    ImageDesc output;
    ImageDesc distortionField;
    std::uint32_t displayWidth;
    std::uint32_t displayHeight;
    std::uint32_t rectLeft;
    std::uint32_t rectTop;
    std::uint32_t rectWidth;
    std::uint32_t rectHeight;
    float frameTimeMs;
    float cameraNear;
    float cameraFar;
    float viewSpaceToMeters;
    float cameraFovY;
    float minLuminance;
    float maxLuminance;
    std::uint32_t transferFunction;
    std::uint64_t frameSerial;
    std::uint32_t reset;
};
static_assert(
    offsetof(Dispatch316Desc, output) == 40 && offsetof(Dispatch316Desc, distortionField) == 72 &&
    offsetof(Dispatch316Desc, displayWidth) == 104 && offsetof(Dispatch316Desc, rectLeft) == 112 &&
    offsetof(Dispatch316Desc, frameTimeMs) == 128 && offsetof(Dispatch316Desc, cameraFovY) == 144 &&
    offsetof(Dispatch316Desc, minLuminance) == 148 &&
    offsetof(Dispatch316Desc, transferFunction) == 156 &&
    offsetof(Dispatch316Desc, frameSerial) == 160 && offsetof(Dispatch316Desc, reset) == 168);

struct Interpolation316;

std::int32_t CreateInterpolation316(const Interpolation316Desc* desc, Interpolation316** out);
// Records the optical flow and the interpolation's preparation into the command buffer.
std::int32_t PrepareInterpolation316(Interpolation316* context, const Prepare316Desc* desc);
// Records the interpolation of the prepared frame into the output.
std::int32_t DispatchInterpolation316(Interpolation316* context, const Dispatch316Desc* desc);
// Everything the frames up to that serial used is freed; the GPU has finished them.
std::int32_t RetireInterpolation316(Interpolation316* context, std::uint64_t completed);
void DestroyInterpolation316(Interpolation316* context);
// The serials of the frames dispatched and not yet retired, oldest first.
std::vector<std::uint64_t> InFlight316(const Interpolation316* context);

// A module of the effects as they ask for it: its code, size in bytes and stage name.
struct ShaderBlob {
    const std::uint32_t* code;
    std::uint32_t bytes;
    const char* stage;
    std::uint32_t constantCount;
    std::uint32_t textureCount;
    std::uint32_t uavTextureCount;
    std::uint32_t bufferCount;
    std::uint32_t uavBufferCount;
    const char* const* constantNames;
    const char* const* textureNames;
    const char* const* uavTextureNames;
};
// The effects' shader hooks; effect result codes (fidelityfx_backend.h).
std::uint32_t GetInterpolationBlob(std::uint32_t pass, std::uint32_t permutation, ShaderBlob* out);
std::uint32_t GetOpticalFlowBlob(std::uint32_t pass, std::uint32_t permutation, ShaderBlob* out);
std::uint32_t InterpolationWave64(std::uint32_t options, bool* out);
std::uint32_t OpticalFlowWave64(std::uint32_t options, bool* out);
// The name of a row of the effects' module table (18 rows), or null.
const char* EffectModuleName(std::uint32_t row);

} // namespace Orvane::PortableFsr3
