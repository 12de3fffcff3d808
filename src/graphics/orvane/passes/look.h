// The look pass: owns the scene colour that the world, sky and the later passes draw into, and
// turns that linear high-range colour into the picture the game's interface shows. It draws the
// sky inside the world's colour rendering; measures the scene's mean log luminance on one pixel
// of every 8x8 block and adapts the exposure on the GPU; blooms at quarter size over three
// images in turn, with last frame's bloom fed back; tone maps, then hands the picture to the
// upscaler or runs the game's own antialiasing (edge smoothing and a temporal blend) into one of
// two pictures in turn; and grades the picture into the interface's target.
//
// Exposure, bloom and grade parameters are the game's: the shaders read the frame's records
// through the scene slot's device address.
//
// Render thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
struct Image;
struct Pipeline;
} // namespace Orvane

namespace Orvane::Look {

// Samplers, set layouts, the pool and its sets, the meter, read-back, ramp and constants
// buffers, the decode table and every pipeline but the output ones, then the settings. False
// when one could not be made; the sets' failures are logged here, the others by their makers.
// The texture set must exist.
bool Start(const Device& device, Memory& memory, vk::Format depth = vk::Format::eD32Sfloat);
// Takes effect at the next frame; `sharpening_percent` / 100 is the sharpening strength.
void Configure(bool bloom, bool antialiasing, unsigned sharpening_percent);
// Makes the scene colour and toned images at the render size, the bloom images and the quarter
// depth at a quarter of it (at least 1), and the two pictures at the output size, writes every
// set, and the output pipelines for `output_format` when it changed. False when an image, view
// or output pipeline could not be made, or a size is zero.
bool Resize(vk::Extent2D render, vk::Extent2D output, vk::Format output_format,
            vk::ImageView scene_depth);

vk::Image SceneColorImage();
vk::ImageView SceneColorView();
// The size the scene colour was made at; 0 x 0 before the first Resize.
vk::Extent2D SceneColorExtent();
// A scene colour that no frame drew into since the resize (frames without a world) is cleared
// to black and left shader-readable, so that showing it samples a defined picture.
void ClearIfNeverDrawn(vk::CommandBuffer cmd);

// Inside the world's colour rendering (colour and depth attachments at the render size), when
// the frame has a sky.
void RecordSky(vk::CommandBuffer cmd, std::uint64_t slot_address);
// The scene colour is shader-readable.
void RecordMeter(vk::CommandBuffer cmd, std::uint64_t slot_address);
// `glow` draws the render thread's glow list into the current bloom image at the quarter
// extent it is given, inside the glow rendering.
void RecordBloom(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_address,
                 std::uint32_t slot_index,
                 const std::function<void(vk::CommandBuffer, vk::Extent2D)>& glow);
// `target` is the extent of the interface's target that shows the scene; `hdr` that `peak`, the
// HDR peak, is above 0.
void RecordAntialias(vk::CommandBuffer cmd, std::uint64_t slot_address,
                     const std::uint8_t* slot_bytes, bool hdr, vk::Extent2D target, float peak);
// Inside the interface's rendering into its scene target (with a second, gain attachment when
// `peak` is above 0): the graded picture.
void RecordComposite(vk::CommandBuffer cmd, std::uint64_t slot_address,
                     const std::uint8_t* slot_bytes, vk::Extent2D target, float peak);
// The five lines of the look's state from the slot's records, when Info lines are logged; then
// the meter's record is copied where the next call reads it. `slot_index` bounds the packet's
// arrays by the slot's room.
void LogAndReadMeter(vk::CommandBuffer cmd, const std::uint8_t* slot_bytes,
                     std::uint32_t slot_index);
// One full-screen triangle of the pipeline into the image, which ends shader-readable for the
// reader stages.
void DrawFullscreen(vk::CommandBuffer cmd, const Image& image, const Pipeline& pipeline,
                    vk::DescriptorSet set, const void* push, std::uint32_t push_size,
                    vk::PipelineStageFlags2 reader_stages);

} // namespace Orvane::Look

namespace Orvane::LookDetail {

// Slot offsets of the records the pass reads.
inline constexpr std::uint64_t SkyRecord = 11'360;
inline constexpr std::uint64_t GradeRecord = 11'664;
inline constexpr std::uint64_t LightRecord = 11'904;

// For tests: the driver id Start and the records take in place of the device's (nullopt: the
// device's). Takes effect at the next Start.
void UseDriver(std::optional<std::uint32_t> driver_id);

struct Images {
    vk::Image scene_color;
    std::array<vk::Image, 3> bloom{};
    std::array<vk::ImageView, 3> bloom_views{};
    vk::Image quarter_depth;
    vk::Image toned;
    vk::ImageView toned_view;
    std::array<vk::Image, 2> pictures{};
    // The pictures' own and sRGB views.
    std::array<vk::ImageView, 2> picture_views{};
    std::array<vk::ImageView, 2> picture_srgb_views{};
    vk::Image decode_table;
    vk::Extent2D render;
    vk::Extent2D quarter;
    vk::Extent2D output;
};
Images TheImages();
vk::Buffer MeterBuffer();
// The meter's record, as the meter buffer and the read-back copy hold it.
struct Meter {
    std::int32_t log_sum = 0;
    float exposure = 0.0f;
    float adapted = 0.0f;
    std::uint32_t unused = 0;
};
static_assert(sizeof(Meter) == 16);
Meter ReadBack();

struct Flags {
    bool table = false;
    bool bloom_cleared = false;
    bool bloom_history = false;
    std::uint32_t bloom_index = 0;
    bool pictures_cleared = false;
    bool direct = false;
    std::uint32_t picture_index = 0;
    bool meter_cleared = false;
    std::uint32_t meter_counter = 0;
    // The settings.
    bool bloom = false;
    bool antialiasing = false;
    float sharpening = 0.0f;
};
Flags TheFlags();

// What was recorded since the last call; any thread.
struct Recorded {
    std::uint32_t bloom_clears = 0;
    std::uint32_t picture_clears = 0;
    std::uint32_t bright_passes = 0;
    std::uint32_t glow_renderings = 0;
    std::uint32_t blurs = 0;
    std::uint32_t tone_maps = 0;
    std::uint32_t tone_maps_8bit = 0;
    std::uint32_t upscaler_records = 0;
    std::uint32_t copies = 0;
    std::uint32_t sharpens = 0;
    std::uint32_t antialiases = 0;
    std::uint32_t composites = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::LookDetail
