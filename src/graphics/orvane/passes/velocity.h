// The velocity pass: the motion vectors of the scene and the characters' clip history that lets
// them be worked out per vertex. Until the pass is written it keeps no clip history of its own,
// sets no limit on it and records nothing; its images are not made.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Velocity {

bool Start(const Device& device, Memory& memory);
// The motion-vector images at render size.
bool Resize(vk::Extent2D render, vk::ImageView depth, vk::ImageView second_depth);
vk::Image MotionImage();
vk::ImageView MotionView();
vk::ImageView MotionViewAlt();
vk::Image HistoryImage();
vk::ImageView HistoryView();

// Whether the pass keeps a clip history of its own (the renderer then draws the characters'
// velocity history).
bool Mode();
// Offset of that game frame's clip history.
std::uint64_t HistoryOffset(std::uint64_t game_frame);
// The vertices the clip history holds this frame; 0xFFFFFFFF sets no limit.
std::uint32_t HistoryFrame();
// True when the clip history grew to hold `vertices`.
bool GrowClipHistory(std::uint32_t vertices, std::uint64_t frame);
// Drops the per-frame records of frames up to `frame`.
void Retire(std::uint64_t frame);
void Record(vk::CommandBuffer cmd, bool drawn, std::uint64_t slot_device);

} // namespace Orvane::Velocity

namespace Orvane::VelocityDetail {
// For tests: the answers of HistoryFrame and Mode from now on; an empty function (or
// SetMode(false)) gives the usual answer again.
void AnswerHistoryFrame(std::function<std::uint32_t()> answer);
void SetMode(bool keeps_history);
// For tests: the answer of GrowClipHistory and the calls it had, as {vertices, frame}.
void SetGrows(bool grows);
std::vector<std::pair<std::uint32_t, std::uint64_t>> GrowCalls();
} // namespace Orvane::VelocityDetail
