// The deformers: skinned, blended and cloth vertices worked out on the GPU each frame into one
// deformed-vertex buffer that the scene's draws read. Until the deformer pass is written nothing
// is deformed: no instance has a range, the generation stays 0 and nothing is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
namespace Scene {
struct Header;
}
namespace Meshes {
struct MeshRecord;
}
} // namespace Orvane

namespace Orvane::Deformers {

// The deformers' own counters of the frame report (the jobs come with the packets).
struct Counts {
    std::uint64_t instance_copies = 0;
    std::uint64_t instance_copy_bytes = 0;
    std::uint64_t waiting = 0;
    std::uint64_t wrong_layout = 0;
    std::uint64_t freed_unused = 0;
};

bool Start(const Device& device, Memory& memory);

// The (instance, mesh) pair's range in the deformed-vertex buffer, found or reserved: first the
// deformed vertices' address (0: no range), second 0 when the pair has no output this frame.
std::pair<std::uint64_t, std::uint64_t> Find(std::uint64_t deformer, std::uint64_t mesh_object,
                                             const Meshes::MeshRecord* record,
                                             std::uint64_t frame, std::uint64_t extra);
// The current generation; 0 means no deformer output this frame.
std::uint64_t Generation();

void Update(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t frame_before,
            std::uint64_t game_frame);
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device);
// Grows the blended-vertex buffer; false when there is no memory.
bool HoldBlended(std::uint32_t blended_vertices);
// Copies the counts and starts them again from 0.
void TakeCounts(Counts& out);

} // namespace Orvane::Deformers

namespace Orvane::DeformersDetail {
// For tests: Find and Generation give these answers from now on; an empty function gives the
// usual answer again.
using FindAnswer = std::function<std::pair<std::uint64_t, std::uint64_t>(
    std::uint64_t deformer, std::uint64_t mesh_object, const Meshes::MeshRecord* record,
    std::uint64_t frame, std::uint64_t extra)>;
void AnswerFind(FindAnswer answer);
void AnswerGeneration(std::function<std::uint64_t()> answer);
// For tests: counts that the next TakeCounts hands over.
void AddCounts(const Deformers::Counts& counts);
} // namespace Orvane::DeformersDetail
