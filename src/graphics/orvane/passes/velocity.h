// The velocity pass: per-pixel motion vectors at render size, from the camera's motion for the
// scene and from the characters' own motion where they cover a pixel, and the characters' clip
// history (their per-vertex clip positions of this and the previous frame, one half a frame
// parity) from which the render thread draws that motion. The motion images feed antialiasing,
// motion blur, the upscalers and frame generation.
//
// Render thread only, but for HistoryCapacity, which the capture reads on game threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Velocity {

// The sampler, set and pipeline, and the clip history when an upscaler or frame generation is on
// and the device's vertex shaders can store; in place of those of an earlier Start. False when
// one could not be made (nothing is logged here).
bool Start(const Device& device, Memory& memory);
// The three motion images for the render size and the set over them and the two depth images;
// false when an image could not be made.
bool Resize(vk::Extent2D render, vk::ImageView scene_depth, vk::ImageView character_depth);
// The motion vectors of a drawn frame, or both motion images cleared to zero; `slot_address` is
// the device address of the frame's scene slot.
void Record(vk::CommandBuffer cmd, bool drawn, std::uint64_t slot_address);

// The velocity image.
vk::ImageView MotionView();
// The upscaler motion image (1x1 unless an upscaler or frame generation was on at Start).
vk::Image MotionImage();
vk::ImageView MotionViewAlt();
// The character motion image the render thread draws from the clip history.
vk::Image HistoryImage();
vk::ImageView HistoryView();

// Whether there is a clip history.
bool Mode();
// Device address of the history half of that frame's parity.
std::uint64_t HistoryOffset(std::uint64_t frame);
// The clip history's vertices a frame; 0xFFFFFFFF when there is none. Any thread.
std::uint32_t HistoryCapacity();
// Doubles the clip history until it holds about four thirds of `vertices`; true when it grew (the
// previous frame's history is then missing). A failed growth is not tried again for 600 frames.
bool GrowClipHistory(std::uint32_t vertices, std::uint64_t frame);
// Frees the replaced histories no frame after `finished` can still use.
void Retire(std::uint64_t finished);

} // namespace Orvane::Velocity

namespace Orvane::VelocityDetail {

// For tests, since no upscaler or frame generation can be on yet: whether the next Start takes
// motion to be wanted (nullopt: as the upscaler and frame generation say).
void WantMotion(std::optional<bool> wanted);
// For tests: the largest clip-history buffer a growth may make, in place of the device's
// storage-buffer range and allocation limit (nullopt: the device's).
void LimitBytes(std::optional<std::uint64_t> bytes);
// For tests without a device: the capacity HistoryCapacity reports (nullopt: as Start left it).
void UseCapacity(std::optional<std::uint32_t> capacity);
// For tests: the replacement frames of the histories waiting to be freed, oldest first.
std::vector<std::uint64_t> RetiredFrames();
// For tests: the clip history's size in bytes.
std::uint64_t HistoryBytes();
// For tests: the velocity image.
vk::Image VelocityImage();
// For tests: the extents of the velocity, upscaler motion and character motion images.
std::array<vk::Extent2D, 3> Extents();

} // namespace Orvane::VelocityDetail
