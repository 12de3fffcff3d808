// The FSR 4 Lite compute back end: a context living in one block the caller gives, and a table of
// operations through which the upscaler makes its GPU resources, registers the caller's images,
// stages constants and queues clear, copy and compute jobs, recorded with every layout move and
// barrier into a command buffer the caller owns. It never submits, waits or allocates command
// buffers; every Vulkan call goes through the shim. Fixed tables, integer codes, no locks: one
// thread at a time uses a context.
#pragma once

#include <cstdint>

#include "graphics/orvane/vulkan.h"
#include "graphics/qln_fsr3/fsr4_lite_reflect.h"

namespace Orvane::Fsr4Lite {

inline constexpr std::uint32_t PassCount = 10;
inline constexpr std::uint32_t FrameSlots = 3;
inline constexpr std::uint32_t MaxResources = 192;
inline constexpr std::uint32_t MaxImages = 8;
inline constexpr std::uint32_t MaxPassEntries = 32;
inline constexpr std::uint32_t MaxJobs = 96;
inline constexpr std::uint32_t MaxUploads = 32;
inline constexpr std::uint32_t SlotBytes = 524'288;
inline constexpr std::uint32_t RingBytes = SlotBytes * FrameSlots;
inline constexpr std::uint32_t ConstantAlign = 256;
inline constexpr std::uint32_t BackendVersion = 0x800000;
inline constexpr std::uint32_t UpscalerEffect = 22;

// Result codes.
inline constexpr std::int32_t Ok = 0;
inline constexpr std::int32_t AllSlotsInUse = 1;
inline constexpr std::int32_t NoMemoryType = -2;
inline constexpr std::int32_t BadArgument = -3;
inline constexpr std::int32_t PoolResetFailed = -4;
inline constexpr std::int32_t MissingFeature = -8;
inline constexpr std::int32_t NoLinearFilter = -11;
inline constexpr std::int32_t FrameProtocol = static_cast<std::int32_t>(0xC4650B07u);
inline constexpr std::int32_t TooManyViews = static_cast<std::int32_t>(0xC4642878u);
inline constexpr std::int32_t NullPointer = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::int32_t BadSize = static_cast<std::int32_t>(0x80000002u);
inline constexpr std::int32_t UnknownKind = static_cast<std::int32_t>(0x80000009u);
inline constexpr std::int32_t Invalid = static_cast<std::int32_t>(0x8000000Au);
inline constexpr std::int32_t TableFull = static_cast<std::int32_t>(0x8000000Bu);
inline constexpr std::int32_t VulkanFailed = static_cast<std::int32_t>(0x8000000Du);

// Usage bits of a resource.
inline constexpr std::uint32_t UsageStorage = 2;
inline constexpr std::uint32_t UsageSampled = 4;

// Resource kinds in the table, and in descriptions.
inline constexpr std::uint32_t EntryKindEmpty = 0;
inline constexpr std::uint32_t EntryKindBuffer = 1;
inline constexpr std::uint32_t EntryKindImage = 2;
inline constexpr std::uint32_t DescBuffer = 0;
inline constexpr std::uint32_t DescImage1 = 1;
inline constexpr std::uint32_t DescImage2 = 2;

inline constexpr std::uint32_t JobClear = 0;
inline constexpr std::uint32_t JobCopy = 1;
inline constexpr std::uint32_t JobCompute = 2;

inline constexpr std::uint32_t NoResource = 0xFFFFFFFFu;

// The Vulkan format of a format code; VK_FORMAT_UNDEFINED for codes the back end refuses.
VkFormat FormatOf(std::uint32_t code);

struct PassCode {
    const std::uint32_t* code;
    std::uint64_t byte_size;
    const char* entry_name; // null: "main"
    std::uint32_t required_subgroup_size;
};

struct CreateDesc {
    VkDevice device;
    VkPhysicalDevice physical_device;
    const VkAllocationCallbacks* allocator;
    PassCode passes[PassCount];
    const void* initializer;
    std::uint64_t initializer_size;
    void* block;
    std::uint64_t block_size;
};

struct FrameSlot {
    std::uint64_t frame_number;
    std::uint32_t used_bytes;
    std::uint32_t in_use;
};

struct LayoutState {
    std::uint32_t layout;
    std::uint32_t stages;
    std::uint32_t access;
};

struct Resource {
    std::uint32_t kind;
    VkBuffer buffer;
    VkDeviceMemory memory;
    std::uint64_t byte_size;
    VkImage image;
    VkImageView view;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t allocation_size;
    std::uint32_t first_use;
    std::uint32_t registered;
    std::uint32_t usage;
    LayoutState now;
    LayoutState release;
    std::uint32_t transition_pending;
    std::uint32_t transitioned;
};

struct ExternalImage {
    std::uint32_t size; // 48
    std::uint64_t image;
    std::uint64_t view;
    std::uint32_t layout;
    std::uint32_t stages;
    std::uint32_t access;
    std::uint32_t release_layout;
    std::uint32_t release_stages;
    std::uint32_t release_access;
};
static_assert(sizeof(ExternalImage) == 48);

struct PassPipeline {
    VkPipeline pipeline;
    VkPipelineLayout layout;
    VkDescriptorSetLayout set_layout;
    std::uint32_t used[BindingSlots];
};

struct ImageSlot {
    std::uint32_t resource;
    std::uint32_t reserved[2];
};
struct StorageSlot {
    std::uint32_t resource;
    std::uint32_t reserved;
};
struct BufferSlot {
    std::uint32_t resource;
    std::uint32_t reserved;
};
struct ConstantRecord {
    std::uint64_t offset;
    std::uint32_t zero;
    std::uint32_t size;
};

struct ClearJob {
    float colour[4];
    std::uint32_t target;
};
struct CopyJob {
    std::uint32_t source;
    std::uint32_t source_offset;
    std::uint32_t destination;
    std::uint32_t destination_offset;
    std::uint32_t bytes;
};
struct ComputeJob {
    std::uint64_t pass_number; // pass index + 1
    std::uint32_t storage_count;
    std::uint32_t sampled_count;
    std::uint32_t read_buffer_count;
    std::uint32_t write_buffer_count;
    std::uint32_t constant_count;
    std::uint32_t size[3];
    ImageSlot sampled[64];
    BufferSlot read_buffers[64];
    StorageSlot storage[64];
    BufferSlot write_buffers[64];
    ConstantRecord constants[2];
};

struct Job {
    std::uint32_t kind;
    ClearJob clear;
    CopyJob copy;
    ComputeJob compute;
};

struct Upload {
    VkBuffer staging;
    VkDeviceMemory staging_memory;
    std::uint32_t target;
    std::uint64_t byte_size;
    std::uint64_t allocation_size;
    std::uint32_t done;
    std::uint64_t frame_number;
};

struct DeviceFlags {
    std::uint32_t float16;
    std::uint32_t int8;
    std::uint32_t dot_product;
    std::uint32_t linear_derivatives;
    std::uint32_t subgroup32;
};

struct Context {
    VkDevice device;
    VkPhysicalDevice physical_device;
    const VkAllocationCallbacks* allocator;
    VkDescriptorPool pools[FrameSlots];
    VkSampler sampler;
    VkBuffer ring;
    VkDeviceMemory ring_memory;
    std::uint8_t* ring_host;
    std::uint64_t ring_allocation;
    FrameSlot slots[FrameSlots];
    std::int32_t current_slot;
    Resource resources[MaxResources];
    std::uint32_t resource_count;
    ExternalImage images[MaxImages];
    std::uint32_t image_count;
    PassPipeline passes[MaxPassEntries];
    Job jobs[MaxJobs];
    std::uint32_t job_count;
    Upload uploads[MaxUploads];
    std::uint32_t upload_count;
    PassCode codes[PassCount];
    void* initializer;
    std::uint64_t initializer_size;
    DeviceFlags flags;
};

struct ResourceDesc {
    std::uint32_t kind;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t reserved[4];
    const void* initial_data;
    std::uint64_t byte_size;
};

struct ResourceRef {
    std::uint64_t handle; // a VkImageView of a registered image, or a VkBuffer
    std::uint32_t kind;
    std::uint32_t format;
    union {
        struct {
            std::uint32_t width;
            std::uint32_t height;
        } image;
        std::uint64_t byte_size;
    } extent;
    std::uint32_t depth;
    std::uint32_t mip_count;
    std::uint32_t reserved[2];
    std::uint32_t usage;
};

struct MemoryFigures {
    std::uint64_t total;
    std::uint64_t aliasable;
};

struct Capabilities {
    std::uint32_t level;
    std::uint32_t zero;
    std::uint8_t float16;
    std::uint8_t int8_dot;
};

struct ResourceHandle {
    std::uint64_t handle;
};

struct ResourceDescription {
    std::uint8_t kind;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
    std::uint32_t mip_count;
};

struct PassOptions {
    std::uint32_t reserved[3];
    std::uint32_t constant_count;
    std::uint32_t sampled_count;
    std::uint32_t storage_count;
    std::uint32_t read_buffer_count;
    std::uint32_t write_buffer_count;
};

struct PassDescription {
    std::uint32_t pass_number;
    std::uint32_t reserved[3];
    wchar_t name[64];
};

struct PassState {
    std::uint32_t pass_number; // pass index + 1; 0 when released
    std::uint32_t constant_count;
    std::uint32_t sampled_count;
    std::uint32_t storage_count;
    std::uint32_t read_buffer_count;
    std::uint32_t write_buffer_count;
};

struct Backend {
    std::uint32_t (*Version)(Backend*);
    std::int32_t (*MemoryUsage)(Backend*, std::uint32_t, MemoryFigures*);
    std::int32_t (*CreatePasses)(Backend*, std::uint32_t effect, const void*, std::uint32_t* id);
    std::int32_t (*Capabilities)(Backend*, Capabilities*);
    std::int32_t (*DestroyPasses)(Backend*, std::uint32_t id);
    std::int32_t (*CreateResource)(Backend*, const ResourceDesc*, std::uint32_t id,
                                   std::uint32_t* index);
    std::int32_t (*RegisterResource)(Backend*, const ResourceRef*, std::uint32_t id,
                                     std::uint32_t* index);
    void (*GetResource)(ResourceHandle* out, Backend*, std::uint32_t index);
    std::int32_t (*UnregisterResources)(Backend*, VkCommandBuffer, std::uint32_t id);
    std::int32_t (*Reserved9)(Backend*);
    void (*DescribeResource)(ResourceDescription* out, Backend*, std::uint32_t index);
    std::int32_t (*DestroyResource)(Backend*, std::uint32_t index);
    std::int32_t (*MapResource)(Backend*, std::uint32_t index, void** out);
    std::int32_t (*UnmapResource)(Backend*, std::uint32_t index);
    std::int32_t (*StageConstants)(Backend*, const void* data, std::uint32_t size,
                                   ConstantRecord* out);
    std::int32_t (*FindPass)(Backend*, const PassOptions*, const PassDescription*, const void*,
                             PassState* out);
    std::int32_t (*ReleasePass)(const void*, PassState*);
    std::int32_t (*ScheduleJob)(Backend*, const Job*);
    std::int32_t (*ExecuteJobs)(Backend*, VkCommandBuffer);
    std::int32_t (*Reserved19)(Backend*);
    void (*Reserved20)(Backend*);
    void* block;
    std::uint64_t block_size;
    Context* context;
};

std::uint64_t ContextSize();
std::int32_t Create(const CreateDesc* desc, Backend* out);
void Destroy(Context* context);
std::int32_t BeginFrame(Backend* table, std::uint64_t frame_number);
std::int32_t ReleaseFrame(Backend* table, std::uint64_t completed_frame);
std::int32_t RegisterImage(Backend* table, const ExternalImage* image);
// Gives up the open frame when nothing of it was recorded (the dispatch failed before its jobs
// ran): its slot is free again at once. A frame whose jobs ran, or no open frame, is left alone.
void AbandonFrame(Backend* table);
const void* Initializer(Backend* table, std::uint64_t* size);

// Entry accessors; 0 for anything but an image entry.
std::uint32_t EntryWidth(Backend* table, std::uint32_t index);
std::uint32_t EntryFirstUse(Backend* table, std::uint32_t index);

// What `Create` learns of the device before it decides whether the passes can run there.
struct DeviceFacts {
    bool derivatives_extension;
    bool linear_derivatives;
    bool dot_product;
    bool float16;
    bool int8;
    bool extended_storage_formats;
    bool write_without_format;
    bool subgroup32;
    // Optimal-tiling sampling with linear filtering of RGBA16F, RGBA8 and R32F, in that order.
    bool linear_filter[3];
};

// Lets a test stand in for a driver that lacks what the real passes need (the test's passes do
// not use it) or take something away; null restores the device's own answers.
using DeviceGate = void (*)(DeviceFacts& facts);
void SetDeviceGate(DeviceGate gate);

} // namespace Orvane::Fsr4Lite
