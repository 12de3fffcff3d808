// The FSR 4 Lite upscaler on the Lite back end: ten compute passes from the user's files that turn
// one frame's colour, depth and motion vectors into the output image through a shared work buffer
// and a weights buffer. What the passes compute is in the user's modules; this fixes their file
// names, the upscaler's own resources, the two constant blocks, each pass's grid and bindings, and
// the order of work in a dispatch.
#pragma once

#include <cstdint>

#include "graphics/qln_fsr3/fsr4_lite_backend.h"

namespace Orvane::Fsr4Lite {

inline constexpr std::uint64_t CreateTag = 0x10000;
inline constexpr std::uint64_t DispatchTag = 0x10001;
inline constexpr std::uint64_t JitterCountTag = 0x10004;
inline constexpr std::uint64_t JitterOffsetTag = 0x10005;

inline constexpr std::int32_t UpscalerOk = 0;
inline constexpr std::int32_t UpscalerFailed = 1;
inline constexpr std::int32_t UpscalerInvalid = 6;

inline constexpr std::uint32_t FrameConstantsBytes = 104;
inline constexpr std::uint32_t PassSizesBytes = 144;

// "main", "ultraperf", or "unknown" for an index no model has.
const char* ModelName(std::uint32_t index);
// "1080", "2160", "4320", or null outside 1..7680 by 1..4320.
const char* SizeClass(std::uint32_t width, std::uint32_t height);
std::uint64_t WorkBufferBytes(std::uint32_t width, std::uint32_t height);

struct FileSet {
    std::uint32_t model_index;
    char size_class[5];
    char pass_file_names[PassCount][96];
    char initializer_file_name[96];
};
// True when all eleven names fit; `set` is left untouched otherwise.
bool FileName(std::uint32_t model_index, std::uint32_t width, std::uint32_t height, FileSet* set);

struct ChainLink {
    std::uint64_t tag;
    const ChainLink* next;
};

struct UpscalerCreateDesc {
    std::uint64_t tag = CreateTag;
    const ChainLink* next = nullptr;
    std::uint32_t flags = 0;
    std::uint32_t max_render_width = 0;
    std::uint32_t max_render_height = 0;
    std::uint32_t max_output_width = 0;
    std::uint32_t max_output_height = 0;
};

struct UpscalerDispatchDesc {
    std::uint64_t tag = DispatchTag;
    const ChainLink* next = nullptr;
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    // Colour, depth, motion vectors, three not read, output.
    ResourceRef resources[7]{};
    float jitter_x = 0.0f;
    float jitter_y = 0.0f;
    float motion_scale_x = 0.0f;
    float motion_scale_y = 0.0f;
    std::uint32_t render_width = 0;
    std::uint32_t render_height = 0;
    std::uint32_t upscale_width = 0; // 0: the maximum output size
    std::uint32_t upscale_height = 0;
    std::uint8_t reserved[12]{};
    float pre_exposure = 0.0f; // 0 or less: 1.0
    std::uint8_t reset = 0;
};

enum OwnedResource : std::uint32_t {
    WorkBuffer,
    Weights,
    HistoryColor,
    HistoryAux,
    StagedColor,
    HistoryScalars,
    UnitPair,
    OwnedCount,
};

struct Upscaler {
    Backend backend;
    std::uint32_t context_id;
    std::uint32_t max_render_width;
    std::uint32_t max_render_height;
    std::uint32_t max_output_width;
    std::uint32_t max_output_height;
    std::uint32_t flags;
    std::uint8_t passes_created;
    std::uint32_t owned[OwnedCount];
    float previous_pre_exposure;
    std::uint8_t ready;
};

struct PassGridResult {
    std::uint32_t dispatch[PassCount][2];
    // Nine {width, height, 8 zero bytes} entries, as the passes read them.
    std::uint32_t sizes[9][4];
};
bool PassGrid(std::uint32_t width, std::uint32_t height, PassGridResult* out);

void SetCurrentBackend(const Backend* table);
std::int32_t CreateUpscaler(Upscaler** out, const ChainLink* chain, const void* unused);
std::int32_t DispatchUpscaler(Upscaler** slot, const ChainLink* chain);
std::int32_t DestroyUpscaler(Upscaler** slot);

struct ResourceQuery {
    ResourceHandle handle;
    ResourceDescription description;
};
// `historyColor` (0) or `stagedColor` (1) of a ready upscaler.
bool QueryResource(Upscaler** slot, std::uint32_t which, ResourceQuery* out);

struct JitterOffsetQuery {
    std::uint64_t tag = JitterOffsetTag;
    const ChainLink* next = nullptr;
    std::int32_t index = 0;
    std::int32_t phase_count = 0;
    float* x = nullptr;
    float* y = nullptr;
};
struct JitterCountQuery {
    std::uint64_t tag = JitterCountTag;
    const ChainLink* next = nullptr;
    std::uint32_t output_width = 0;
    std::uint32_t render_width = 0;
    std::int32_t* count = nullptr;
};
std::int32_t QueryJitter(const void* unused, const ChainLink* chain);

} // namespace Orvane::Fsr4Lite
