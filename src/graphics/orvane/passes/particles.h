// The game's particles, simulated and drawn on the GPU. The capture copies the game's particle
// state into every packet; from it this module keeps a particle pool in GPU buffers that compute
// kernels move and spawn each frame, builds the draw lists of the particles drawn as meshes, takes
// three small reductions of the scene (the collision depth, a quarter-size scene colour and a
// colour per emitter), and draws the packet's particle records: the transparent kinds in three
// passes of the frame (optionally through a half-size layer), surfaces into the world's surface
// targets, shadows into the cascades and the self-translucent kinds with their stencil
// references. The pipelines are built on a build thread; until that build succeeded every
// recording function records nothing, and after a failed build the particles stay off.
//
// Render thread only. The curves the capture's census hands over wait in the capture buffer
// until the simulation takes them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/uninitialised.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
struct Buffer;
} // namespace Orvane

namespace Orvane::Particles {

// The particle fields of a packet's header, as the capture leaves them in its particle block.
struct ParticleHeader {
    // The game's effect library: descriptions (8 MiB), effect data (35 MiB), curve texels
    // (1 MiB) and constants (8,704 bytes); 0 where the game has none yet.
    std::uint64_t descriptions = 0;
    std::uint64_t effects = 0;
    std::uint64_t curves = 0;
    std::uint64_t constants = 0;
    std::uint64_t pool_bytes = 0;
    std::uint64_t object_bytes = 0;
    std::uint32_t generation = 0;
    std::uint32_t emitters = 0;
    std::uint32_t particles = 0;
    std::uint32_t draw_descriptions = 0;
    std::uint32_t plain_commands = 0;
    std::uint32_t indexed_commands = 0;
    std::uint32_t records = 0;
    std::uint32_t skip = 0;
    std::uint32_t changed = 0;
    std::uint32_t shadows = 0;
    std::uint32_t surfaces = 0;
    std::uint32_t samples = 0;
};
ParticleHeader HeaderOf(const Scene::Header& header);

// Makes the samplers, set layouts, pools and sets, the curve image and the fixed buffers, reads
// the two particle settings once and hands the pipelines to Build on a build thread. False when
// any of them could not be made.
bool Start(const Device& device, Memory& memory, vk::Format color, vk::Format depth);
// The pipelines; the particles are ready once it succeeded.
void Build();
// The images of the render size, with the renderer's depth view and the look pass's scene
// colour view. Re-arms the first-use clears and sets the settle frame three simulation frames
// ahead.
bool Resize(vk::ImageView scene_depth, vk::ImageView scene_color, vk::Extent2D render);
// Kinds 12 and 16 are drawn only while it is on.
void SetDistortion(bool on);
// At least three simulation frames since the last Resize.
bool IsSettled();
bool IsReady();

// After timing section 2: the pool, library and curve uploads and the kernels of sections 3 to 7
// (marked here), then the mesh samples.
void RecordSimulation(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                      std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                      std::uint64_t game_frames_since);
// Section 8: the draw lists of the particles drawn as meshes.
void RecordSamples(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                   const Scene::Room& room, std::uint64_t slot_device);
// At the start of the world's surfaces: reduces the scene colour the previous frame left.
void DownsampleScene(vk::CommandBuffer cmd, const Scene::Header& header, bool drawn);
// Between two renderings of the world's surfaces, the scene depth in the depth-attachment layout
// before and after: the collision depth.
void DownsampleDepth(vk::CommandBuffer cmd, vk::Image scene_depth);
// Inside the world's surface rendering: the particles drawn as surfaces.
void RecordSurfaces(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                    std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset);
// Once the surfaces are shader-readable: the emitters' colours.
void RecordColors(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_device);
// Inside a cascade's rendering of the shadow maps.
void RecordShadows(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                   std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                   std::uint32_t cascade);
// Inside the self-translucency layer's rendering (colour R8G8B8A8_UNORM, D32_SFLOAT_S8_UINT):
// the self-translucent kinds with stencil references 1 to 3.
void RecordSelfTranslucent(vk::CommandBuffer cmd, const Scene::Header& header,
                           std::uint64_t slot_host, std::uint64_t slot_device,
                           vk::Buffer slot_buffer, vk::DeviceSize offset);

// What a transparent pass draws into: the colour attachment (in the colour-attachment layout,
// its image copied for the background classes), the depth it tests against (depth read-only
// layout, given back so), the render extent and the kind set (0, 1 or 2).
struct Target {
    vk::Image color;
    vk::ImageView color_view;
    vk::Image depth;
    vk::ImageView depth_view;
    vk::Extent2D extent;
    std::uint32_t kind_set = 2;
};
// Whether a record of the kind set's lists is in the packet.
bool Select(const Scene::Header& header, std::uint64_t slot_host, std::uint32_t kind_set);
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            const Target& target);

} // namespace Orvane::Particles

namespace Orvane::ParticlesDetail {

// For tests: whether the next Build fails one pipeline, as a driver refusing it would.
void FailNextBuild(bool fail);
// For tests: the next Start takes these in place of the settings' (negative: the settings').
void UseHalfResolution(int on);
// For tests: frees everything Start made, as before Start (the device must be idle).
void Stop();
// For tests: while on, the pool's buffers cannot be made, as when the memory has no room.
void RefusePools(bool refuse);
// For tests: whether Resize takes the fog's volume (on by default).
void UseFog(bool on);
// For tests: back to the state right after Start and Resize (no pool, no library, no curves
// waiting, simulation frame 0, first-use clears armed), the pipelines kept. The device must be
// idle.
void ResetSimulation();

// The packet's particle areas, bounded by the room and the slot: where each lies and how many
// of its entries may be read. Empty (all zero) when the room reaches past the slot.
struct Areas {
    std::uint64_t descriptions = 0;
    std::uint64_t plain = 0;
    std::uint64_t indexed = 0;
    std::uint64_t records = 0;
    std::uint64_t samples = 0;
    std::uint32_t description_room = 0;
    std::uint32_t record_count = 0;
    std::uint32_t sample_count = 0;
};
Areas AreasOf(const Scene::Header& header, std::uint64_t slot_bytes);

// A draw record as the packet holds it.
struct Record {
    std::uint32_t pipeline;
    std::uint32_t kind;
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t depth_test;
    std::uint32_t depth_write;
    std::uint32_t cull;
    std::uint32_t indexed;
};
static_assert(sizeof(Record) == 32);
// The records that may be drawn: within the room, their command runs within their area and
// their first word within the pipeline tables; `skipped` counts the others.
std::vector<Record> ReadRecords(const Scene::Header& header, std::uint64_t slot_host,
                                std::uint64_t slot_bytes, std::uint32_t* skipped = nullptr);
// The same into `records`, whose buffer is kept.
void ReadRecords(const Scene::Header& header, std::uint64_t slot_host, std::uint64_t slot_bytes,
                 std::vector<Record>& records, std::uint32_t* skipped = nullptr);

// The host-built lists of the mesh records.
struct CompactJob {
    std::uint32_t draw;
    std::uint32_t listed;
    std::uint32_t instances;
    std::uint32_t list;
    std::uint32_t first_ref;
    std::uint32_t refs;
    std::uint64_t setups;
};
static_assert(sizeof(CompactJob) == 32);
struct CompactRef {
    std::uint32_t command;
    std::uint32_t index_count;
    std::uint32_t first_index;
    std::uint32_t unused;
};
static_assert(sizeof(CompactRef) == 16);
struct MergeRun {
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t run;
    std::uint32_t unused;
};
static_assert(sizeof(MergeRun) == 16);
// The lists grow back to their sizes every call without writing: the walk writes every
// element it keeps.
template <typename T>
using Kept = std::vector<T, Common::Uninitialised<T>>;

struct Jobs {
    Kept<CompactJob> jobs;
    Kept<CompactRef> refs;
    Kept<MergeRun> runs;
    // Runs of surface records, which come first.
    std::uint32_t surface_runs = 0;
    std::uint32_t surface_jobs = 0;
    // All jobs' instances, and those of the surface jobs.
    std::uint64_t instances = 0;
    std::uint64_t surface_instances = 0;
    // Kept from call to call, so that grouping allocates nothing once a frame's sizes were
    // seen: the job of each description (-1 for none), the refs put in job order when a job's
    // commands are not all together, and the runs of the records other than surfaces.
    std::vector<std::int32_t> job_of;
    Kept<CompactRef> walked;
    Kept<MergeRun> other_runs;
};
// Groups the mesh records' commands into jobs, one per draw description, in one walk over the
// commands. `commands` are the packet's indexed commands (as many as the area holds). A surface
// job's `setups` is 1.
void GroupJobs(std::span<const Record> records,
               std::span<const SceneRing::DrawIndexedCommand> commands, std::uint32_t descriptions,
               Jobs& out);
bool IsMeshRecord(const Record& record);

// Grows `buffer` to hold `bytes`: max(2 x size, 65,536), doubled until it covers them.
bool Hold(Buffer& buffer, std::uint64_t bytes, vk::BufferUsageFlags usage, std::uint32_t placement);

// For tests: the pool's buffers (side 0 or 1), the listing, steps and colors buffers, null
// before the pool exists.
enum class PoolBuffer : std::uint32_t { Particles, Emitters, Listing, Steps, Colors };
vk::Buffer PoolOf(PoolBuffer which, std::uint32_t side = 0);
std::uint64_t PoolBytes(PoolBuffer which);
// The side this frame's kernels read (the one the last frame wrote).
std::uint32_t CurrentSide();
std::uint64_t SimulationFrame();
// For tests: the images the module owns, null until made.
enum class Owned : std::uint32_t {
    Curves,
    Collision,
    Quarter,
    SceneCopy,
    DepthCopy,
    HalfLayer,
    HalfDepth,
    HalfDepthCopy
};
vk::Image ImageOf(Owned which);
vk::Extent2D ExtentOf(Owned which);
// For tests: the last frame set's draw-list buffers (0 to 7) and the reduce constants.
vk::Buffer ListBuffer(std::uint32_t index);
std::vector<float> ReduceConstants(bool collision);
vk::Buffer DispatchArguments();
vk::Buffer Descriptions();
vk::Buffer Effects();
vk::Buffer ConstantBlock();

// For tests: what the recording functions did since the last call.
struct Recorded {
    std::uint32_t pools_made = 0;
    std::uint32_t library_copies = 0;
    std::uint32_t curve_copies = 0;
    std::vector<vk::BufferImageCopy> curve_regions;
    std::uint32_t frame_scales = 0;
    std::uint32_t moves = 0;
    std::uint32_t spawns = 0;
    std::uint32_t mesh_samples = 0;
    std::uint32_t skinned_samples = 0;
    std::uint32_t lists_built = 0;
    std::uint32_t merges = 0;
    std::uint32_t scene_reductions = 0;
    std::uint32_t depth_reductions = 0;
    std::uint32_t colors = 0;
    std::uint32_t depth_copies = 0;
    std::uint32_t scene_copies = 0;
    std::uint32_t half_layers = 0;
    std::uint32_t composites = 0;
    std::uint32_t depth_write_backs = 0;
    // "kind:pipeline key" per draw, in order.
    std::vector<std::string> draws;
    std::uint32_t skipped_records = 0;
};
Recorded TakeRecorded();

} // namespace Orvane::ParticlesDetail
