// The game's interface on the render thread: the interface targets the game draws its 2D
// screens into (made at the size the first frame lists them with, bound in the texture set at
// 32736 + number), the gain image that keeps the world's picture in high range for HDR output,
// the picture copy the photo filter samples, the samplers, sets and pipelines of the interface
// programs, the replay of each frame's captured runs into the targets, and the display target
// shown in the window, fitted and centred.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/orvane/interface/ui_records.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/pipeline.h"

namespace Orvane::Scene {
struct Header;
}

namespace Orvane::Ui {

// Extents as one value: width in the low 32 bits, height in the high 32 bits.
using Extent = std::uint64_t;
constexpr Extent MakeExtent(vk::Extent2D extent) {
    return std::uint64_t{extent.height} << 32 | extent.width;
}
constexpr vk::Extent2D ExtentOf(Extent extent) {
    return {static_cast<std::uint32_t>(extent), static_cast<std::uint32_t>(extent >> 32)};
}

constexpr std::uint32_t TargetCount = UiCapture::MaxTargets;
constexpr std::uint32_t NoTarget = TargetCount;
constexpr std::uint32_t GeneratedPictureSlot = 32478;
constexpr vk::Format TargetFormat = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format GainFormat = vk::Format::eR16G16B16A16Sfloat;

// Once, before the first frame: samplers, set layouts, the sampler set and (with dynamic
// blend) every pipeline. The screen shape is decided here. False stops the renderer's start.
bool Start(const Device& device, Memory& memory);
// Whenever the swapchain is made: the window pipeline for its format. `white` is the HDR paper
// white in nits / 10000, 0 without HDR.
bool Build(vk::Format format, float white);

// The frame's first interface step: the interface's refresh handles, and the images of targets
// listed for the first time.
void Prepare(vk::CommandBuffer cmd, const Scene::Header& header, const std::uint8_t* packet,
             std::uint64_t frame);
// Opens the pass on the world target for the renderer's composite (with the gain image when
// `want_gain` and the world target is the display target); the world target's extent, or 0
// when there is none (nothing is open then).
Extent GainImage(vk::CommandBuffer cmd, const Scene::Header& header, bool want_gain);
bool GainInUse();
void BeginPass(vk::CommandBuffer cmd, std::uint32_t target, vk::ImageView gain_view);
void EndPass(vk::CommandBuffer cmd);
// 0 and null for a number past the table or a target without an image.
Extent TargetExtent(std::uint32_t n);
vk::Image TargetImage(std::uint32_t n);
// Copies the whole target (which must have an image) into the buffer, 4 bytes a pixel.
void ReadTarget(vk::CommandBuffer cmd, std::uint32_t n, vk::Buffer buffer);
// Any thread: whether the game's whole screen drawing keeps its 16:9 shape in the middle of the
// picture (written once by Start).
bool ScreenKeepsShape();

// Draws runs first to count - 1 of the packet (`packet` its memory, `address` its device
// address, `buffer` and `offset` where it lies in its buffer), after the world's composite.
// Runs without the HUD into the display target go into frame generation's HUD-less copy as
// well, when one is given.
void Draw(vk::CommandBuffer cmd, const Scene::Header& header, const std::uint8_t* packet,
          std::uint64_t address, vk::Buffer buffer, std::uint64_t offset, std::uint32_t first,
          std::uint32_t count, const Image* hudless);
// The number of the first HUD run into the display target; min(run capacity, run count)
// without one.
std::uint32_t DrawCount(const Scene::Header& header, const std::uint8_t* packet);
// Inside the window's rendering: the display target (or, generated, the frame generation's
// picture) fitted and centred.
void ShowTarget(vk::CommandBuffer cmd, const Scene::Header& header, vk::Extent2D window,
                bool generated);

// The pipeline of a run: with dynamic blend the one of its programs, else the one of its
// programs and blend word (made on first use). Its handle is null when the build failed.
const Pipeline& PipelineFor(const UiCapture::Run& run, bool world_alpha);
vk::PipelineColorBlendAttachmentState DecodeBlend(std::uint32_t blend);
// The blend state of a run into the display target while the gain image is in use: the
// picture's alpha keeps how much of the world still shows.
vk::PipelineColorBlendAttachmentState WorldAlpha(vk::PipelineColorBlendAttachmentState state);
// The pixel program's SPIR-V in the variant the speedups setting picks.
std::span<const std::uint32_t> PixelProgram(std::uint32_t program);
// Whether the pixel program's inputs are among the vertex program's outputs.
bool Usable(std::uint32_t vertex, std::uint32_t pixel);

} // namespace Orvane::Ui

namespace Orvane::UiDetail {
// The vertex program's SPIR-V, wide or plain (program 8 has only one), and the pixel program's
// in either variant.
std::span<const std::uint32_t> VertexProgram(std::uint32_t program, bool wide);
std::span<const std::uint32_t> PixelProgramVariant(std::uint32_t program, bool subgroup);
// The set layouts of the interface programs (the texture set's, then the samplers') and the
// sampler set.
std::span<const vk::DescriptorSetLayout> SetLayouts();
vk::DescriptorSet SamplerSet();
// The pipelines made so far: at start with dynamic blend, on first use without.
std::uint32_t PipelinesMade();
// Destroys everything Start, Build and the frames made (the device must be idle), so that a
// test can start the interface again, on another device record or settings.
void Stop();
// Destroys the target, gain and copy images (the device must be idle): the next frame lists
// its targets anew.
void ForgetImages();
// Renderings begun on targets so far.
std::uint64_t PassesBegun();
// The picture copy's extent, 0 x 0 while there is none.
vk::Extent2D PictureCopyExtent();
} // namespace Orvane::UiDetail
