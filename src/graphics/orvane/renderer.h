// The render thread "Orvane Render": it brings the renderer up (window, device, memory, frame
// sets, splash, the five scene slots, the mesh cache and the world pipelines), then turns each
// captured scene packet into a picture: it takes the newest ready slot, records the world,
// submits, presents and gives the slot back once the GPU is done with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Renderer {

// Starts the render thread once, holding the pipeline builds until its start-up ends.
void Start();
// Whether the start-up finished and frames are being taken.
bool Running();

// The settings the renderer takes while the game runs: `start` with the live fields of
// `offered`; every other field needs a restart.
void OfferSettings(Settings::Values& out, const Settings::Values& start,
                   const Settings::Values& offered);
// After the settings were written: the render thread takes them before its next frame.
void MarkSettingsPending();

// Sorts the first `count` intervals (microseconds) and logs their pacing line.
void LogPacing(std::uint32_t count, std::string_view label, std::uint32_t* intervals);

// The counts of a room that differ from the start room, or "the start room".
std::string DescribeRoom(const Scene::Room& room);

// Whether a packet whose items did not all fit is left out: never while the ring is shrunk or
// for a kept packet, and never a sixth time in a row.
bool SkipFrame(std::uint32_t missing, bool keep, bool ring_shrunk, std::uint32_t skipped_in_row);

// The slot size of a room: its whole packet raised to a whole MiB, plus 64 KiB.
std::uint64_t SlotBytes(const Scene::Room& room);

// For tests: the frames drawn and left out so far.
std::uint64_t FramesDrawn();
std::uint64_t FramesSkipped();

} // namespace Orvane::Renderer

namespace Orvane::RendererDetail {
// For tests: grown slots get no memory, as when the GPU has none left.
void SetFailSlotBuffers(bool fail);
bool FailSlotBuffers();
// For tests: the packets whose world was drawn so far; the game frames (the last 64) whose
// sixteen timestamps were read back whole; which world pipelines exist, bit n for the n-th in
// the order they are made.
std::uint64_t WorldsDrawn();
std::vector<std::uint64_t> TimedFrames();
std::uint32_t WorldPipelinesMade();
// For tests: the game frame of the packet recorded last.
std::uint64_t LastRecordedFrame();
// For tests: the render thread's presents that succeeded, the frames it presented with a
// generated picture (immediate presents), and the frames whose generated picture was the
// interpolated one drawn from the generated-picture slot.
struct PresentCounts {
    std::uint64_t presents = 0;
    std::uint64_t generating_frames = 0;
    std::uint64_t generated_shown = 0;
};
PresentCounts Presents();
std::uint64_t GeneratedShown();
// For tests: runs `work` once on the render thread right after the next drawn frame was
// submitted, with the device and memory it draws with, so a test can read its images back.
void AfterNextDrawnFrame(std::function<void(const Device&, Memory&)> work);
} // namespace Orvane::RendererDetail
