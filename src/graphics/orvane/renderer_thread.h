// The render thread's own state and steps, shared by the files that make up the thread (start-up
// and frame loop, world recording, frame report). Only the render thread touches it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "graphics/orvane/device.h"
#include "graphics/orvane/frame_report.h"
#include "graphics/orvane/host_load.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/swapchain.h"
#include "graphics/orvane/window.h"
#include "graphics/orvane/world_pipelines.h"

namespace Orvane {
struct SceneTargets;
}

namespace Orvane::Renderer {

struct WorldFrame;
struct SceneColour;

inline constexpr std::uint32_t NoSlot = SceneRing::SlotCount;
inline constexpr vk::Format SceneColorFormat = vk::Format::eR16G16B16A16Sfloat;
inline constexpr vk::Format DepthFormat = vk::Format::eD32Sfloat;
// The interface capture's table of the game's render targets, 32 entries of 16 bytes.
inline constexpr std::uint64_t TargetTable = 1'474'400;

// The report's line on the light of the slot at `host`.
std::string LightLine(std::uint64_t host);

struct FrameSet {
    vk::CommandPool pool;
    vk::CommandBuffer commands;
    vk::Fence fence;
    vk::Semaphore image_ready;
    vk::Semaphore generated_image_ready;
    std::uint32_t held_slot = NoSlot;
    bool timestamps_written = false;
    bool snapshot_wanted = false;
    // The game frame of the set's last recorded packet.
    std::uint64_t game_frame = 0;
};

// The 15 reported GPU intervals: the total, then the sections between timestamps 1 to 15.
inline constexpr std::size_t GpuIntervals = 15;

template <typename T>
T HeaderValue(const Scene::Header& header, std::size_t offset) {
    return Host::Load<T>(reinterpret_cast<std::uintptr_t>(&header) + offset);
}

// The block every world pipeline's shaders read, as the draw lists push it.
struct Constants {
    std::uint64_t scene_draws;
    std::uint64_t scene_characters;
    std::uint64_t scene_decals;
    std::uint64_t light;
    float target_inverse[2];
    std::uint64_t lights;
    std::uint64_t grid;
    std::uint32_t glow_pass;
    std::uint32_t last_clip_valid;
    std::uint64_t clip_history;
    std::uint64_t last_clip_history;
    std::uint32_t character_room;
    std::uint32_t reserved;
};
static_assert(sizeof(Constants) == WorldPipelines::ConstantBytes);

// The camera values of a drawn packet that the next one's motion is worked out from.
struct CameraHistory {
    std::array<float, 16> first{};
    std::array<float, 16> second{};
    double time = 0.0;
    std::array<float, 2> scales{};
    bool known = false;
};

// Writes the camera's motion since the previous drawn packet into this one (its view-to-previous
// matrix and the render-size block's time scales), then keeps this packet's values as the
// previous ones. `packet` is the slot's memory.
void UpdateCameraHistory(std::uint8_t* packet, CameraHistory& history);

// For the tests' view of the recording: a frame set's timestamps of that game frame were read.
void NoteTimedFrame(std::uint64_t game_frame);

class Thread {
public:
    void Run();

    // World recording, step 31: the packet's counts, times and maxima into the report period.
    void AddPacketSums(const SceneRing::Packet& packet, const Scene::Header& header);

private:
    bool Init();
    // Start-up steps 13 to 17: the picture size, the upscaler, frame generation, low latency
    // and every pass.
    bool StartPasses();
    void Frame();
    bool RebuildSwapchain();
    bool SizeScene(const Scene::Header& header, const SceneRing::Packet& packet);
    bool ResizeScene(vk::Extent2D picture);
    void GrowSlots();
    void GrowthFailed(const std::string& what, const Scene::Room& room);
    // The world recording (world_recording.cpp), in its steps: each reads the frame and what
    // the steps before it made, and what else of the thread it writes is named. RecordWorld
    // writes packet_room and packet_arrays, and index_limit for a frame over it.
    void RecordWorld(FrameSet& set, std::uint32_t image, std::uint32_t generated_image,
                     bool generated, const SceneRing::Packet& packet, const Scene::Header& header);
    void BeginWorld(const WorldFrame& f);
    // The uploads and the interface's preparation; writes the logged_ flags.
    void RecordUploads(const WorldFrame& f, bool over_limit);
    // Everything from the frame's settings to the picture passes.
    void RecordScene(const WorldFrame& f, bool drawn);
    // The upscaler's frame, the jitter and shadow fineness into the slot; writes camera_history.
    void PrepareScene(const WorldFrame& f, bool drawn);
    void RecordComputePrelude(const WorldFrame& f);
    void RecordShadowsAndFog(const WorldFrame& f, bool drawn);
    void RecordWorldDepth(const WorldFrame& f, bool drawn, const SceneTargets& targets);
    // Writes clip_history_frame when the characters' motion history is drawn.
    void RecordCharacterDepth(const WorldFrame& f, std::span<const vk::DescriptorSet> sets);
    void RecordOcclusionAndVelocity(const WorldFrame& f, bool drawn);
    // Chooses the scene colour the passes up to the transparent ones draw into, and lights it.
    SceneColour RecordLight(const WorldFrame& f, bool drawn);
    void RecordForward(const WorldFrame& f, bool drawn, std::span<const vk::DescriptorSet> sets,
                       const SceneColour& colour);
    void RecordTransparent(const WorldFrame& f, bool drawn, const SceneTargets& targets,
                           const SceneColour& colour);
    void RecordPicture(const WorldFrame& f, bool drawn, std::span<const vk::DescriptorSet> sets);
    // The game's interface, the port's overlays, frame generation and the copies into the window.
    void RecordInterface(const WorldFrame& f, bool no_world, bool generated, std::uint32_t image,
                         std::uint32_t generated_image);
    // The next frame's logs, the report's sums, the end of the commands; writes log_next_frame,
    // the set's timestamps and the previous_ values.
    void EndWorld(FrameSet& set, const WorldFrame& f, bool no_world, std::uint32_t image);
    void DrawList(std::uint32_t list, WorldPipelines::Index pipeline,
                  std::span<const vk::DescriptorSet> sets, const Scene::Header& header,
                  const SceneRing::Packet& packet, vk::Extent2D extent, std::uint32_t flags);
    void DrawLowParticles(std::uint32_t pass, bool drawn, const Scene::Header& header,
                          const SceneRing::Packet& packet, vk::Image color,
                          vk::ImageView color_view);
    void BlitToSwapchain(const Scene::Header& header, std::uint32_t image, bool generated);
    void LogStart(const Scene::Header& header, const SceneRing::Packet& packet, bool over_limit);
    void LogLight(const SceneRing::Packet& packet);
    // Start-up step 18.
    bool MakeWorldPipelines();
    // The scene's images as the passes draw into them.
    SceneTargets Targets() const;
    void ReleaseHeld(FrameSet& set);
    // The wait for a frame set's fence, with the catcher's liveness ticks while it is on.
    vk::Result WaitForFence(vk::Fence fence);
    // A frame set whose submit failed: its fence would never signal again.
    void RecoverFence(FrameSet& set);

    const char* step = "";
    Device device;
    std::unique_ptr<Memory> memory;
    std::array<Buffer, SceneRing::SlotCount> slots{};
    bool ring_shrunk = false;
    std::uint64_t no_growth_before = 0;
    std::uint32_t skipped_in_row = 0;
    // The most indices a frame may have to be drawn.
    std::uint64_t index_limit = 201'326'592;
    // The room of the packet being recorded and where its arrays lie; an empty room when the
    // slot cannot hold the room the packet was laid out for, so none of its arrays is read.
    Scene::Room packet_room{};
    Scene::Arrays packet_arrays{};
    // Game frame whose clip history was drawn last; 0 for none.
    std::uint64_t clip_history_frame = 0;
    std::unique_ptr<Swapchain> swapchain;
    std::array<FrameSet, 2> frame_sets{};
    vk::Extent2D picture_size{};
    vk::Extent2D default_picture_size{1920, 1080};
    vk::Extent2D refused_size{};
    // Makes the next SizeScene resize even when the size is unchanged.
    bool force_resize = false;
    vk::Extent2D render_size{};
    std::uint32_t max_image_size = 0;
    // The world's depth, and the characters' depth of the character depth pass.
    std::array<Image, 2> depth_images{};
    std::array<Pipeline, WorldPipelines::Count> world_pipelines{};
    std::uint32_t frame_set_index = 0;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::uint64_t frame_number = 2;
    std::uint64_t last_frame = 0;
    bool swapchain_stale = false;
    Window::Size window_size{};
    // Peak over paper-white brightness while the swapchain is HDR, else 0.
    float hdr_brightness = 0.0f;

    // What the recording keeps from packet to packet.
    CameraHistory camera_history;
    std::uint64_t previous_game_frame = 0;
    double previous_game_time = 0.0;
    bool previous_packet = false;
    bool logged_shadows = false;
    bool logged_decals = false;
    bool logged_scene = false;
    bool logged_over_limit = false;

    // What the overlay's statistics are made of: sums since the start, and their values at the
    // last publication.
    struct Sums {
        std::uint64_t game_frames = 0;
        std::uint64_t drawn = 0;
        double work_ms = 0.0;
        double wait_ms = 0.0;
        double capture_ns = 0.0;
        std::uint64_t timed = 0;
        double gpu_ms = 0.0;
    };
    void FrameEnd();
    void Report();
    void TakeSettings();
    // The port settings as they were at the start, and the graphics values in force.
    const Settings::Values start_settings = Settings::Get();
    Settings::Values current_settings = start_settings;
    void RecordSnapshot(vk::CommandBuffer cmd, std::uint32_t image);
    std::chrono::steady_clock::time_point run_start{};
    vk::QueryPool timestamp_pool;
    // The report period.
    std::uint32_t period_drawn = 0;
    std::uint32_t period_timed = 0;
    // Packets left out because items lacked room, and frames left without world because they
    // had too many indices.
    std::uint32_t not_drawn_for_room = 0;
    std::uint32_t not_drawn_for_indices = 0;
    std::array<double, GpuIntervals> gpu_ms{};
    std::array<double, GpuIntervals> gpu_shortest{};
    double period_work_ms = 0.0;
    double period_wait_ms = 0.0;
    std::array<std::uint32_t, ReportFrames> capture_ns{};
    std::array<std::uint32_t, ReportFrames> game_frame_us{};
    std::array<std::uint32_t, ReportFrames> present_us{};
    PacketSums packet_sums{};
    std::chrono::steady_clock::time_point last_submit{};
    std::chrono::steady_clock::time_point period_start{};
    std::uint64_t game_frame_at_start = 0;
    std::uint64_t refused_at_start = 0;
    bool log_next_frame = false;
    // The picture copy of the last snapshot.
    Buffer snapshot_buffer{};
    std::uint32_t snapshot_width = 0;
    std::uint32_t snapshot_height = 0;
    VkFormat snapshot_format = VK_FORMAT_UNDEFINED;
    Sums sums;
    Sums published;
    std::chrono::steady_clock::time_point last_publish{};
    bool first_frame_logged = false;
};

} // namespace Orvane::Renderer
