// The FSR 4 Lite entry of the bridge: what the renderer's upscaler calls to check the user's FSR 4
// files, make a context from them and record one upscale per frame. Results are staged: the stage
// that failed (0 = success), the back end's code and the upscaler's code, so the caller can name
// where it went wrong. Nothing here logs; the caller does. All Vulkan goes through the shim.
#pragma once

#include <cstdint>

#include "graphics/orvane/vulkan.h"

namespace Orvane::PortableFsr3 {

inline constexpr std::uint32_t Fsr4PassCount = 10;

struct Fsr4PassEntry {
    const std::uint32_t* code = nullptr;
    std::uint64_t byte_size = 0;
    const char* entry_name = nullptr;
    std::uint32_t required_subgroup_size = 0; // 0: the driver's choice
};

struct Fsr4CreateInfo {
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    Fsr4PassEntry passes[Fsr4PassCount]{};
    const void* initializer = nullptr;
    std::uint64_t initializer_size = 0;
    std::uint32_t max_render_width = 0;
    std::uint32_t max_render_height = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
};

struct Fsr4ImageRef {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t layout = 0; // a VkImageLayout
};

struct Fsr4DispatchInfo {
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    std::uint64_t frame_number = 0;
    Fsr4ImageRef colour;
    Fsr4ImageRef depth;
    Fsr4ImageRef motion;
    Fsr4ImageRef output;
    float jitter_x = 0.0f;
    float jitter_y = 0.0f;
    float motion_scale_x = 0.0f;
    float motion_scale_y = 0.0f;
    std::uint32_t render_width = 0;
    std::uint32_t render_height = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    std::uint32_t reset = 0;
};

struct Fsr4Result {
    std::uint32_t stage = 0; // 0: success
    std::int32_t backend_code = 0;
    std::int32_t upscaler_code = 0;
};

struct Fsr4FileNameRecord {
    char size_class[5];
    char pass_file_names[Fsr4PassCount][96];
    char initializer_file_name[96];
};

struct Fsr4Module {
    const std::uint32_t* code = nullptr;
    std::uint64_t byte_size = 0;
};

struct Fsr4Handle;

Fsr4Result CreateFsr4(const Fsr4CreateInfo* info, Fsr4Handle** out);
Fsr4Result DispatchFsr4(Fsr4Handle* handle, const Fsr4DispatchInfo* info);
// Frees what the dispatches up to that frame held; they have finished on the GPU.
std::int32_t ReleaseFsr4Frame(Fsr4Handle* handle, std::uint64_t completed_frame);
void DestroyFsr4(Fsr4Handle* handle);

// Fills the record for that model and output size; false leaves it untouched.
bool Fsr4FileNames(std::uint32_t model_index, std::uint32_t output_width,
                   std::uint32_t output_height, Fsr4FileNameRecord* record);
// Bytes of storage buffer the passes share at that output size; 0 outside 1..7680 x 1..4320.
std::uint64_t Fsr4WorkBufferBytes(std::uint32_t output_width, std::uint32_t output_height);
// 0 when the module keeps to the Lite binding convention; 0xC4650720 when it does not or is
// malformed, -1 when reflection had no memory.
std::int32_t CheckFsr4Spirv(Fsr4Module module, std::uint32_t pass_index);
std::uint64_t Fsr4MemoryBytes(const Fsr4Handle* handle);

} // namespace Orvane::PortableFsr3
