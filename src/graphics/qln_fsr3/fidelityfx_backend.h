// The bridge's own back end for the FidelityFX effects: the operation table they do all their GPU
// work through (resources, pipelines, constants, jobs), on the renderer's device. Everything a
// recorded command buffer still uses is kept until its frame serial is reported finished.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "graphics/qln_fsr3/bridge_passes.h"

namespace Orvane::PortableFsr3 {

// The effects' own result codes.
inline constexpr std::uint32_t FfxOk = 0;
// The failure codes here all have the top bit set, but they are unsigned, so a test such as `< 0`
// would never hold. Compare with FfxOk instead.
inline constexpr std::uint32_t FfxInvalidPointer = 0x80000000u;
inline constexpr std::uint32_t FfxOutOfMemory = 0x80000007u;
inline constexpr std::uint32_t FfxIncompleteInterface = 0x80000008u;
inline constexpr std::uint32_t FfxInvalidArgument = 0x8000000au;
inline constexpr std::uint32_t FfxBackendFailed = 0x8000000du;
inline constexpr std::uint32_t FfxSdkVersion = 0x803000u;

enum FfxType : std::uint32_t { FfxBuffer = 0, FfxTexture2D = 2 };
// The states are bits, not a sequence: FfxGenericRead, 0x14, is FfxComputeRead (0x4) and
// FfxCopySource (0x10) together. Asking whether a state allows compute reads therefore takes a
// mask, not an equality test.
enum FfxState : std::uint32_t {
    FfxUnorderedAccess = 0x2,
    FfxComputeRead = 0x4,
    FfxCopySource = 0x10,
    FfxCopyDest = 0x20,
    FfxGenericRead = 0x14,
};
inline constexpr std::uint32_t FfxUsageUav = 0x2;
// A zeroed creation request carries FfxInitInvalid, so whoever builds one has to choose a kind;
// the effects set FfxInitNone on theirs.
enum FfxInitKind : std::uint32_t {
    FfxInitInvalid = 0,
    FfxInitNone = 1,
    FfxInitCopy = 2,
    FfxInitFill = 3
};
// JobClear is 0, so a zeroed job whose kind is forgotten reads as a clear of handle 0. The
// builders in the effects set the kind before anything else.
enum FfxJobKind : std::uint32_t {
    JobClear = 0,
    JobCopy = 1,
    JobCompute = 2,
    JobBarrier = 3,
    JobSkip = 4
};

// The effects fill this by position, as in `{FfxTexture2D, format, width, height, 1, 1, 0,
// usage}`. All the fields share one type, so swapping two of them here would still compile and
// would silently change what each request means.
struct FfxResourceDesc {
    std::uint32_t type;
    std::uint32_t format;
    // The byte size for a buffer.
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
    std::uint32_t mipCount;
    std::uint32_t flags;
    std::uint32_t usage;
};

// A null `resource` is how a caller leaves out an optional image: DispatchInterpolation tests it
// for the HUD-less picture and falls back to the presented one.
struct FfxResource {
    void* resource;
    FfxResourceDesc description;
    std::uint32_t state;
    std::uint32_t pad0;
};

struct FfxInitialData {
    std::uint32_t kind;
    std::uint32_t pad0;
    std::uint64_t size;
    const void* data;
    std::uint8_t value;
};

struct FfxCreateResource {
    std::uint32_t heapType;
    FfxResourceDesc description;
    std::uint32_t initialState;
    const wchar_t* name;
    std::uint32_t id;
    FfxInitialData initialData;
};

// The size here is in entries while stageConstants takes bytes: a 64-byte block is a count of 16.
struct FfxConstantBuffer {
    // 32-bit entries.
    std::uint32_t count;
    const void* data;
};

// This bounds the texture and buffer arrays of both FfxPipelineState and FfxComputeJob, so code
// that appends to them has to stay within 64. The longest list the effects build has eight
// textures.
inline constexpr std::uint32_t FfxMaxSlots = 64;
inline constexpr std::uint32_t FfxMaxConstants = 3;

struct FfxBindingSlot {
    std::uint32_t slot;
    std::uint32_t resourceId;
    std::uint32_t bindCount;
    wchar_t name[64];
};

// There are 4 * 64 + 3 = 259 slots, each with a 64-character wide name, so one state takes tens of
// kilobytes. The interpolation keeps five of them, which makes up most of what its storage has to
// hold.
struct FfxPipelineState {
    // Null means the pipeline was never made; the effects rely on that to skip it when they clean
    // up after a partial creation.
    void* pipeline;
    char name[64];
    std::uint32_t textureCount;
    std::uint32_t uavTextureCount;
    std::uint32_t bufferCount;
    std::uint32_t uavBufferCount;
    std::uint32_t constantCount;
    FfxBindingSlot textures[FfxMaxSlots];
    FfxBindingSlot uavTextures[FfxMaxSlots];
    FfxBindingSlot buffers[FfxMaxSlots];
    FfxBindingSlot uavBuffers[FfxMaxSlots];
    FfxBindingSlot constants[FfxMaxConstants];
};

struct FfxPipelineDesc {
    const wchar_t* name;
    std::uint32_t flags;
};

// MakePipeline builds this and the description on its own stack, so a back end that needs either
// after createPipeline returns has to copy it.
struct FfxShaderModule {
    const void* code;
    std::uint64_t bytes;
};

struct FfxBufferRange {
    std::uint32_t handle;
    std::uint32_t offset;
    std::uint32_t size;
};

struct FfxUavTexture {
    std::uint32_t handle;
    std::uint32_t mip;
};

// `groups` counts workgroups, not pixels. The pipeline and the constants' data are held by
// pointer, so both must stay in place for as long as the job waits in the queue.
struct FfxComputeJob {
    FfxPipelineState* pipeline;
    std::uint32_t groups[3];
    std::uint32_t textureCount;
    std::uint32_t textures[FfxMaxSlots];
    std::uint32_t uavTextureCount;
    FfxUavTexture uavTextures[FfxMaxSlots];
    std::uint32_t bufferCount;
    FfxBufferRange buffers[FfxMaxSlots];
    std::uint32_t uavBufferCount;
    FfxBufferRange uavBuffers[FfxMaxSlots];
    std::uint32_t constantCount;
    FfxConstantBuffer constants[FfxMaxConstants];
};

// The parts stand side by side rather than in a union, and `kind` tells which one counts; the
// others stay zero. Because of the compute part's arrays, even a barrier job takes more than 2 KB.
struct FfxGpuJob {
    std::uint32_t kind;
    struct {
        std::uint32_t handle;
        std::uint32_t value[4];
    } clear;
    struct {
        std::uint32_t source;
        std::uint32_t sourceOffset;
        std::uint32_t dest;
        std::uint32_t destOffset;
        std::uint32_t size;
    } copy;
    struct {
        std::uint32_t handle;
        std::uint32_t barrierKind;
        std::uint32_t newState;
    } barrier;
    FfxComputeJob compute;
};

struct FfxDeviceCapabilities {
    std::uint32_t shaderModel;
    std::uint32_t minWaveLanes;
    std::uint32_t maxWaveLanes;
    std::uint32_t optional[8];
};

struct FfxInterface;
// Each entry takes the table itself first, which is how it can reach `context`. The effects keep a
// copy of the table and pass that copy's address, so entries must not depend on where the table
// lies. The reserved pointers hold their places: dropping one would shift the entries after it.
struct FfxInterface {
    std::uint32_t (*sdkVersion)(FfxInterface*);
    std::uint32_t (*memoryUsage)(FfxInterface*, std::uint32_t effect, std::uint64_t out[2]);
    std::uint32_t (*createContext)(FfxInterface*, std::uint32_t* effect);
    std::uint32_t (*deviceCapabilities)(FfxInterface*, FfxDeviceCapabilities* out);
    std::uint32_t (*destroyContext)(FfxInterface*, std::uint32_t effect);
    std::uint32_t (*createResource)(FfxInterface*, const FfxCreateResource* request,
                                    std::uint32_t effect, std::uint32_t* handle);
    std::uint32_t (*registerResource)(FfxInterface*, const FfxResource* resource,
                                      std::uint32_t effect, std::uint32_t* handle);
    FfxResource (*getResource)(FfxInterface*, std::uint32_t handle);
    std::uint32_t (*unregisterResources)(FfxInterface*, VkCommandBuffer cmd, std::uint32_t effect);
    void* reserved0;
    FfxResourceDesc (*getResourceDescription)(FfxInterface*, std::uint32_t handle);
    std::uint32_t (*destroyResource)(FfxInterface*, std::uint32_t handle, std::uint32_t effect);
    void* reserved1;
    void* reserved2;
    std::uint32_t (*stageConstants)(FfxInterface*, const void* data, std::uint32_t bytes,
                                    FfxConstantBuffer* out);
    std::uint32_t (*createPipeline)(FfxInterface*, const FfxShaderModule* offered,
                                    const FfxPipelineDesc* desc, std::uint32_t effect,
                                    FfxPipelineState* out);
    std::uint32_t (*destroyPipeline)(FfxInterface*, FfxPipelineState* state, std::uint32_t effect);
    std::uint32_t (*scheduleJob)(FfxInterface*, const FfxGpuJob* job);
    std::uint32_t (*executeJobs)(FfxInterface*, VkCommandBuffer cmd, std::uint32_t effect);
    void* context;
};

// `mipViews` is a vector, so a record has to be constructed and destroyed properly; clearing or
// copying it as raw bytes would break it.
struct BackendResource {
    FfxResourceDesc description;
    VkImage image;
    VkBuffer buffer;
    VkDeviceMemory memory;
    std::uint64_t allocationSize;
    VkImageView view;
    std::vector<VkImageView> mipViews;
    std::uint32_t memoryFlags;
    std::uint32_t state;
    VkImageLayout layout;
    VkImageLayout homeLayout;
    std::uint32_t registeredState;
    std::uint8_t owned;
    std::uint8_t external;
};

struct StagedConstants {
    VkBuffer buffer;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t serial;
};

struct StagingBlock {
    VkBuffer buffer;
    VkDeviceMemory memory;
    void* mapped;
    std::uint64_t capacity;
    std::uint64_t used;
    std::uint64_t serial;
    std::uint8_t free;
};

struct PendingSet {
    PassSet set;
    std::uint64_t serial;
};

// The mutex makes this type impossible to copy or move, so it is handed round by pointer. The
// records are held by pointer as well, so their addresses stay good when the vectors grow.
struct Backend {
    VkPhysicalDevice physicalDevice;
    VkDevice device;
    const VkAllocationCallbacks* allocator;
    std::mutex lock;
    std::vector<BackendResource*> resources;
    std::vector<StagedConstants*> staged;
    std::vector<StagingBlock*> blocks;
    std::vector<PendingSet*> pendingSets;
    // One queue serves the whole back end, held by value, and a job carries no effect number.
    std::vector<FfxGpuJob> jobs;
    std::vector<std::int32_t> registered;
    std::uint64_t serial;
};

// A caller's image as the back end imports it.
struct BackendImage {
    VkImage image;
    VkFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t mipCount;
    std::uint32_t layerCount;
    VkImageLayout layout;
    std::uint32_t state;
    VkImageUsageFlags usage;
};

Backend* CreateBackend(VkPhysicalDevice physical_device, VkDevice device,
                       const VkAllocationCallbacks* allocator);
void FillBackendInterface(FfxInterface* table, Backend* backend);
void SetBackendSerial(Backend* backend, std::uint64_t serial);
void RetireBackend(Backend* backend, std::uint64_t completed);
BackendResource* ImportImage(Backend* backend, const BackendImage& image);
FfxResource GetResourceOf(Backend* backend, const BackendResource* record);
VkImage GetImageOf(Backend* backend, const BackendResource* record);
void RemoveResource(Backend* backend, const BackendResource* record);
void DestroyBackend(Backend* backend);

// The Vulkan format of an effect surface format, or VK_FORMAT_UNDEFINED; and back.
VkFormat SurfaceToVulkan(std::uint32_t surface);
std::uint32_t VulkanToSurface(VkFormat format);

} // namespace Orvane::PortableFsr3
