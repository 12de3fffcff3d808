// The render thread's own state and steps, shared by the files that make up the thread (start-up
// and frame loop, world recording, frame report). Only the render thread touches it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "graphics/orvane/device.h"
#include "graphics/orvane/frame_report.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/swapchain.h"
#include "graphics/orvane/window.h"

namespace Orvane::Renderer {

inline constexpr std::uint32_t NoSlot = SceneRing::SlotCount;
inline constexpr vk::Format SceneColorFormat = vk::Format::eR16G16B16A16Sfloat;
inline constexpr vk::Format DepthFormat = vk::Format::eD32Sfloat;
// The interface capture's table of the game's render targets, 32 entries of 16 bytes.
inline constexpr std::uint64_t TargetTable = 1'474'400;

struct FrameSet {
    vk::CommandPool pool;
    vk::CommandBuffer commands;
    vk::Fence fence;
    vk::Semaphore image_ready;
    vk::Semaphore generated_image_ready;
    std::uint32_t held_slot = NoSlot;
    bool timestamps_written = false;
    bool snapshot_wanted = false;
};

// The 15 reported GPU intervals: the total, then the sections between timestamps 1 to 15.
inline constexpr std::size_t GpuIntervals = 15;

template <typename T>
T HeaderValue(const Scene::Header& header, std::size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&header) + offset, sizeof(T));
    return value;
}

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
    void RecordWorld(FrameSet& set, std::uint32_t image, const SceneRing::Packet& packet,
                     const Scene::Header& header);
    void ReleaseHeld(FrameSet& set);
    // A frame set whose submit failed: its fence would never signal again.
    void RecoverFence(FrameSet& set);

    const char* step = "";
    Device device;
    std::unique_ptr<Memory> memory;
    std::array<Buffer, SceneRing::SlotCount> slots{};
    bool ring_shrunk = false;
    std::uint64_t no_growth_before = 0;
    std::uint32_t skipped_in_row = 0;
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
    Pipeline lambert_color{};
    std::uint32_t frame_set_index = 0;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::uint64_t frame_number = 2;
    std::uint64_t last_frame = 0;
    bool swapchain_stale = false;
    Window::Size window_size{};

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
