#include "graphics/orvane/renderer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <stb_image_write.h>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/thread.h"
#include "graphics/orvane/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/flip_pool.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes.h"
#include "graphics/orvane/movies.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/splash.h"
#include "graphics/orvane/start_error.h"
#include "graphics/orvane/swapchain.h"
#include "graphics/orvane/textures.h"
#include "graphics/orvane/ui/frame_stats.h"
#include "graphics/orvane/window.h"
#include "shaders/lambert_frag.h"
#include "shaders/world_simple_vert.h"

namespace Orvane::Renderer {

namespace {

using Scene::Room;

constexpr std::uint32_t NoSlot = SceneRing::SlotCount;
constexpr vk::Format SceneColorFormat = vk::Format::eR16G16B16A16Sfloat;
constexpr vk::Format DepthFormat = vk::Format::eD32Sfloat;
// The interface capture's table of the game's render targets, 32 entries of 16 bytes.
constexpr std::uint64_t TargetTable = 1'474'400;
// The list the lambert surfaces are captured into.
constexpr std::uint32_t LambertList = 6;

std::atomic<bool> g_running{false};
std::atomic<bool> g_settings_pending{false};
std::atomic<std::uint64_t> g_drawn{0};
std::atomic<std::uint64_t> g_skipped{0};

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
constexpr std::size_t GpuIntervals = 15;

constexpr std::uint32_t ReportFrames = 600;

struct Snapshot {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool swap_red_blue = false;
    bool ten_bit = false;
};

void SaveSnapshot(Snapshot snapshot) {
    for (std::size_t at = 0; at + 4 <= snapshot.pixels.size(); at += 4) {
        std::uint8_t* const p = &snapshot.pixels[at];
        if (snapshot.ten_bit) {
            std::uint32_t value;
            std::memcpy(&value, p, 4);
            p[0] = static_cast<std::uint8_t>(value >> 2);
            p[1] = static_cast<std::uint8_t>(value >> 12);
            p[2] = static_cast<std::uint8_t>(value >> 22);
        }
        if (snapshot.swap_red_blue) {
            std::swap(p[0], p[2]);
        }
        p[3] = 255;
    }
    const auto path =
        Common::FS::GetUserPath(Common::FS::PathType::LogDir) / "pt_frame.png";
    stbi_write_png(path.string().c_str(), static_cast<int>(snapshot.width),
                   static_cast<int>(snapshot.height), 4, snapshot.pixels.data(),
                   static_cast<int>(snapshot.width * 4));
}

// The block every world pipeline's shaders read.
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
static_assert(sizeof(Constants) == 88);

template <typename T>
T HeaderValue(const Scene::Header& header, std::size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&header) + offset, sizeof(T));
    return value;
}

void Transition(const Device& device, vk::CommandBuffer cmd, vk::Image image,
                vk::ImageAspectFlags aspect, vk::PipelineStageFlags2 src_stage,
                vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                vk::AccessFlags2 dst_access, vk::ImageLayout from, vk::ImageLayout to) {
    const vk::ImageMemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access, from, to,
                                          VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                          vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier}, device.dispatch);
}

class Thread {
public:
    void Run();

private:
    bool Init();
    void Frame();
    bool RebuildSwapchain();
    bool SizeScene(const Scene::Header& header, const SceneRing::Packet& packet);
    bool ResizeScene(vk::Extent2D picture);
    void GrowSlots();
    void GrowthFailed(const std::string& what, const Room& room);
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
    std::unique_ptr<Swapchain> swapchain;
    std::array<FrameSet, 2> frame_sets{};
    vk::Extent2D picture_size{};
    vk::Extent2D default_picture_size{1920, 1080};
    vk::Extent2D refused_size{};
    std::uint32_t max_image_size = 0;
    Image scene_color{};
    Image depth{};
    Pipeline lambert_color{};
    std::uint32_t frame_set_index = 0;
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
    // The port settings as they were at the start, and those in force.
    const Settings::Values start_settings = Settings::Get();
    Settings::Values current_settings = start_settings;
    void RecordSnapshot(vk::CommandBuffer cmd, std::uint32_t image);
    std::chrono::steady_clock::time_point run_start{};
    vk::QueryPool timestamp_pool;
    // The report period.
    std::uint32_t period_drawn = 0;
    std::uint32_t period_timed = 0;
    std::array<double, GpuIntervals> gpu_ms{};
    std::array<double, GpuIntervals> gpu_shortest{};
    double period_work_ms = 0.0;
    double period_wait_ms = 0.0;
    std::array<std::uint32_t, ReportFrames> capture_ns{};
    std::array<std::uint32_t, ReportFrames> game_frame_us{};
    std::array<std::uint32_t, ReportFrames> present_us{};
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

bool Thread::Init() {
    step = "showing the window";
    SDL_Window* const window = Window::Show();
    step = "starting Vulkan and picking the GPU";
    if (!Device::Create(window, device)) {
        return false;
    }
    step = "setting up the renderer";
    const auto& d = device.dispatch;
    for (FrameSet& set : frame_sets) {
        const auto pool = device.device.createCommandPool(
            vk::CommandPoolCreateInfo{vk::CommandPoolCreateFlagBits::eTransient,
                                      device.queue_family},
            nullptr, d);
        if (pool.result != vk::Result::eSuccess) {
            return false;
        }
        set.pool = pool.value;
        const vk::CommandBufferAllocateInfo allocate{set.pool, vk::CommandBufferLevel::ePrimary,
                                                     1};
        const auto fence =
            device.device.createFence(vk::FenceCreateInfo{vk::FenceCreateFlagBits::eSignaled},
                                      nullptr, d);
        const auto ready = device.device.createSemaphore({}, nullptr, d);
        const auto generated = device.device.createSemaphore({}, nullptr, d);
        if (device.device.allocateCommandBuffers(&allocate, &set.commands, d) !=
                vk::Result::eSuccess ||
            fence.result != vk::Result::eSuccess || ready.result != vk::Result::eSuccess ||
            generated.result != vk::Result::eSuccess) {
            return false;
        }
        set.fence = fence.value;
        set.image_ready = ready.value;
        set.generated_image_ready = generated.value;
    }
    if (device.timestamp_period != 0.0) {
        const auto pool = device.device.createQueryPool(
            vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, 32}, nullptr, d);
        if (pool.result == vk::Result::eSuccess) {
            timestamp_pool = pool.value;
        }
    }
    max_image_size = device.gpu.getProperties(d).limits.maxImageDimension2D;
    memory = std::make_unique<Memory>(device);
    if (!memory->Create()) {
        return false;
    }
    swapchain = std::make_unique<Swapchain>(device);
    Splash::Show(device, *memory, *swapchain, frame_sets[0].pool, frame_sets[0].commands,
                 frame_sets[0].fence, frame_sets[0].image_ready);
    LOG_INFO(Render_Vulkan,
             "Orvane scene ring: {} slots of {} MB, each with room for {} draws, {} casters, {} "
             "materials, {} layer materials, {} palette rows and {} characters, more when a frame "
             "wants it",
             5, 16, 4096, 4096, 4096, 1024, 65536, 1024);
    const Room start = Scene::StartRoom();
    for (Buffer& slot : slots) {
        slot = memory->CreateBuffer(SlotBytes(start),
                                    vk::BufferUsageFlagBits::eIndirectBuffer |
                                        vk::BufferUsageFlagBits::eStorageBuffer |
                                        vk::BufferUsageFlagBits::eTransferSrc,
                                    Placement::Upload);
        if (slot.mapped == nullptr) {
            return false;
        }
    }
    if (!Meshes::Start(device, *memory) || !Textures::StartSet(device)) {
        return false;
    }
    GraphicsPipelineInfo info;
    info.vertex = Shaders::world_simple_vert;
    info.fragment = Shaders::lambert_frag;
    info.color_format = SceneColorFormat;
    info.depth_format = DepthFormat;
    info.cull_mode = vk::CullModeFlagBits::eBack;
    info.depth_test = true;
    info.depth_write = true;
    info.depth_compare = vk::CompareOp::eGreaterOrEqual;
    info.push_size = sizeof(Constants);
    lambert_color = CreateGraphicsPipeline(device, info);
    if (!lambert_color.pipeline) {
        return false;
    }
    for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
        SceneRing::SetRoom(i, SceneRing::SlotMemory{reinterpret_cast<std::uint64_t>(slots[i].mapped),
                                                    slots[i].address, start});
    }
    swapchain_stale = true;
    SavePipelineCache(device);
    return true;
}

void Thread::Run() {
    Common::SetCurrentThreadName("Orvane Render");
    run_start = std::chrono::steady_clock::now();
    const bool started = StartError::Guard([this] { return Init(); }, &step);
    EndPipelineBuilds();
    if (!started) {
        Splash::Hide();
        LOG_ERROR(Render_Vulkan, "Orvane: the renderer did not start");
        return;
    }
    g_running = true;
    period_start = std::chrono::steady_clock::now();
    gpu_shortest.fill(1e9);
    game_frame_at_start = Catcher::GameFrameCount();
    refused_at_start = SceneRing::RefusedTakes();
    for (;;) {
        Frame();
    }
}

void Thread::ReleaseHeld(FrameSet& set) {
    if (set.held_slot != NoSlot) {
        SceneRing::Release(set.held_slot);
        set.held_slot = NoSlot;
    }
}

void Thread::RecoverFence(FrameSet& set) {
    // An empty submit that takes the acquired image's semaphore back signals the fence.
    const vk::SemaphoreSubmitInfo wait{set.image_ready, 0,
                                       vk::PipelineStageFlagBits2::eAllCommands};
    const vk::SubmitInfo2 submit{{}, wait, {}, {}};
    const vk::Result result = device.queue.submit2(1, &submit, set.fence, device.dispatch);
    DeviceLost::Check(device, static_cast<std::int32_t>(result), "the frame set's recovery");
    swapchain_stale = true;
}

void Thread::Frame() {
    SceneRing::Packet packet;
    while (!SceneRing::TakeReady(last_frame, packet)) {
    }
    last_frame = packet.frame;
    const auto taken = std::chrono::steady_clock::now();
    double waited_ms = 0.0;
    const auto waiting = [&waited_ms](std::chrono::steady_clock::time_point since) {
        waited_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               since)
                         .count();
    };
    GrowSlots();
    Splash::Hide();
    Scene::Header header;
    std::memcpy(&header, reinterpret_cast<const void*>(packet.host), sizeof(header));

    if (SkipFrame(header.missing_total, packet.keep, ring_shrunk, skipped_in_row)) {
        ++skipped_in_row;
        g_skipped.fetch_add(1, std::memory_order_relaxed);
        SceneRing::Release(packet.slot);
        FrameEnd();
        return;
    }
    skipped_in_row = 0;

    if (g_settings_pending.exchange(false)) {
        TakeSettings();
    }
    if (!RebuildSwapchain() || !SizeScene(header, packet)) {
        SceneRing::Release(packet.slot);
        return;
    }

    FrameSet& set = frame_sets[frame_set_index];
    const auto& d = device.dispatch;
    const auto fence_wait = std::chrono::steady_clock::now();
    const vk::Result waited =
        device.device.waitForFences(1, &set.fence, VK_TRUE, ~0ull, d);
    waiting(fence_wait);
    DeviceLost::Check(device, static_cast<std::int32_t>(waited), "the wait for an earlier frame");
    if (set.timestamps_written) {
        set.timestamps_written = false;
        std::array<std::uint64_t, 16> ticks{};
        const vk::Result read = device.device.getQueryPoolResults(
            timestamp_pool, frame_set_index * 16, 16, sizeof(ticks), ticks.data(),
            sizeof(std::uint64_t), vk::QueryResultFlagBits::e64, d);
        if (read == vk::Result::eSuccess && std::is_sorted(ticks.begin(), ticks.end())) {
            const auto ms = [&](std::size_t from, std::size_t to) {
                return static_cast<double>(ticks[to] - ticks[from]) * device.timestamp_period *
                       1e-6;
            };
            for (std::size_t i = 0; i < GpuIntervals; ++i) {
                const double value = i == 0 ? ms(0, 15) : ms(i, i + 1);
                gpu_ms[i] += value;
                gpu_shortest[i] = std::min(gpu_shortest[i], value);
            }
            ++period_timed;
            sums.gpu_ms += ms(0, 15);
            ++sums.timed;
        }
    }
    if (set.snapshot_wanted) {
        set.snapshot_wanted = false;
        Snapshot snapshot;
        const std::size_t bytes = std::size_t{snapshot_width} * snapshot_height * 4;
        snapshot.pixels.assign(snapshot_buffer.mapped, snapshot_buffer.mapped + bytes);
        snapshot.width = snapshot_width;
        snapshot.height = snapshot_height;
        snapshot.swap_red_blue = snapshot_format == VK_FORMAT_B8G8R8A8_UNORM ||
                                 snapshot_format == VK_FORMAT_B8G8R8A8_SRGB ||
                                 snapshot_format == VK_FORMAT_A2R10G10B10_UNORM_PACK32;
        snapshot.ten_bit = snapshot_format == VK_FORMAT_A2R10G10B10_UNORM_PACK32 ||
                           snapshot_format == VK_FORMAT_A2B10G10R10_UNORM_PACK32;
        std::thread{SaveSnapshot, std::move(snapshot)}.detach();
    }
    ReleaseHeld(set);

    std::uint32_t image = 0;
    const auto acquire = std::chrono::steady_clock::now();
    const bool acquired = swapchain->NextImage(set.image_ready, &image);
    waiting(acquire);
    if (!acquired) {
        swapchain_stale = true;
        SceneRing::Release(packet.slot);
        return;
    }

    (void)device.device.resetFences(1, &set.fence, d);
    device.device.resetCommandPool(set.pool, {}, d);
    RecordWorld(set, image, packet, header);
    set.held_slot = packet.slot;

    const vk::SemaphoreSubmitInfo wait{set.image_ready, 0,
                                       vk::PipelineStageFlagBits2::eAllCommands};
    const vk::SemaphoreSubmitInfo signal{swapchain->ready[image], 0,
                                         vk::PipelineStageFlagBits2::eAllCommands};
    const vk::CommandBufferSubmitInfo commands{set.commands};
    const vk::SubmitInfo2 submit{{}, wait, commands, signal};
    const vk::Result submitted = device.queue.submit2(1, &submit, set.fence, d);
    DeviceLost::Check(device, static_cast<std::int32_t>(submitted), "the frame's submit");
    if (submitted != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Orvane: the frame submit failed");
        ReleaseHeld(set);
        RecoverFence(set);
        return;
    }
    frame_set_index ^= 1;
    ++frame_number;
    g_drawn.fetch_add(1, std::memory_order_relaxed);
    const auto submitted_at = std::chrono::steady_clock::now();
    if (period_drawn < ReportFrames) {
        capture_ns[period_drawn] = header.capture_ns;
        game_frame_us[period_drawn] = header.since_previous_ns / 1000;
        present_us[period_drawn] = static_cast<std::uint32_t>(
            last_submit == std::chrono::steady_clock::time_point{}
                ? 0
                : std::chrono::duration_cast<std::chrono::microseconds>(submitted_at -
                                                                        last_submit)
                      .count());
    }
    last_submit = submitted_at;
    ++period_drawn;
    period_wait_ms += waited_ms;
    period_work_ms +=
        std::chrono::duration<double, std::milli>(submitted_at - taken).count() - waited_ms;
    ++sums.drawn;
    sums.wait_ms += waited_ms;
    sums.work_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - taken)
            .count() -
        waited_ms;
    sums.capture_ns += static_cast<double>(header.capture_ns) +
                       static_cast<double>(HeaderValue<std::uint32_t>(header, 812));
    if (!swapchain->Present(image, 0)) {
        swapchain_stale = true;
    }
    FrameEnd();
}

void Thread::FrameEnd() {
    const auto now = std::chrono::steady_clock::now();
    if (!first_frame_logged && sums.drawn != 0) {
        first_frame_logged = true;
        LOG_INFO(Render_Vulkan, "Orvane: first frame drawn {} ms after the renderer started",
                 std::chrono::duration_cast<std::chrono::milliseconds>(now - run_start).count());
    }
    if (period_drawn >= ReportFrames) {
        Report();
    }
    if (now - last_publish <= std::chrono::nanoseconds{499'999'999}) {
        return;
    }
    sums.game_frames = Catcher::GameFrameCount();
    const std::uint64_t drawn = sums.drawn - published.drawn;
    if (last_publish != std::chrono::steady_clock::time_point{} && drawn != 0) {
        const double seconds = std::chrono::duration<double>(now - last_publish).count();
        FrameStats::Record record;
        record.renderer_on = true;
        record.cpu_rate =
            static_cast<double>(sums.game_frames - published.game_frames) / seconds;
        const std::uint64_t timed = sums.timed - published.timed;
        record.gpu_time =
            timed == 0 ? 0.0 : (sums.gpu_ms - published.gpu_ms) / static_cast<double>(timed);
        record.render_thread = (sums.work_ms - published.work_ms) / static_cast<double>(drawn);
        record.render_thread_wait =
            (sums.wait_ms - published.wait_ms) / static_cast<double>(drawn);
        record.capture_thread =
            (sums.capture_ns - published.capture_ns) * 1e-6 / static_cast<double>(drawn);
        FrameStats::Publish(record);
    }
    last_publish = now;
    published = sums;
}

void Thread::TakeSettings() {
    Settings::Values taken;
    OfferSettings(taken, start_settings, Settings::Get());
    if (device.device.waitIdle(device.dispatch) != vk::Result::eSuccess) {
        return;
    }
    if (taken.anisotropic_filtering != current_settings.anisotropic_filtering &&
        !Textures::SetAnisotropy(taken.anisotropic_filtering)) {
        taken.anisotropic_filtering = current_settings.anisotropic_filtering;
    }
    memory->CapBudget(taken.texture_streaming_mb);
    if (taken.vsync != current_settings.vsync) {
        swapchain_stale = true;
    }
    current_settings = taken;
    LOG_INFO(Render_Vulkan, "Orvane: the renderer took the graphics settings");
}

void Thread::Report() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - period_start).count();
    const std::uint64_t game_frames = Catcher::GameFrameCount();
    const std::uint64_t refused = SceneRing::RefusedTakes();
    static_cast<void>(Meshes::TakeFrameCounts());
    const double per = static_cast<double>(std::max<std::uint32_t>(period_drawn, 1));
    const double timed = static_cast<double>(std::max<std::uint32_t>(period_timed, 1));
    LOG_INFO(Render_Vulkan,
             "Orvane renderer: {:.1f} game frames/s, {} drawn in {:.1f} s, {} game frames "
             "skipped, per frame {:.3f} ms of render thread work, {:.3f} ms waiting for a frame "
             "slot and a swapchain image, {:.3f} ms on the GPU (deformers {:.3f}, cascades "
             "{:.3f} {:.3f} {:.3f}, fog {:.3f}, surfaces {:.3f}, lines {:.3f}, occlusion {:.3f}, "
             "light {:.3f}, forward {:.3f}, fog apply {:.3f}, meter {:.3f}, bloom {:.3f}, "
             "picture {:.3f}; shortest {:.3f}, deformers {:.3f}, cascades {:.3f} {:.3f} {:.3f}, "
             "fog {:.3f}, surfaces {:.3f}, lines {:.3f}, occlusion {:.3f}, light {:.3f}, forward "
             "{:.3f}, fog apply {:.3f}, meter {:.3f}, bloom {:.3f}, picture {:.3f})",
             seconds > 0.0 ? static_cast<double>(game_frames - game_frame_at_start) / seconds
                           : 0.0,
             period_drawn, seconds, refused - refused_at_start, period_work_ms / per,
             period_wait_ms / per, gpu_ms[0] / timed, gpu_ms[1] / timed, gpu_ms[2] / timed,
             gpu_ms[3] / timed, gpu_ms[4] / timed, gpu_ms[5] / timed, gpu_ms[6] / timed,
             gpu_ms[7] / timed, gpu_ms[8] / timed, gpu_ms[9] / timed, gpu_ms[10] / timed,
             gpu_ms[11] / timed, gpu_ms[12] / timed, gpu_ms[13] / timed, gpu_ms[14] / timed,
             gpu_shortest[0], gpu_shortest[1], gpu_shortest[2], gpu_shortest[3],
             gpu_shortest[4], gpu_shortest[5], gpu_shortest[6], gpu_shortest[7],
             gpu_shortest[8], gpu_shortest[9], gpu_shortest[10], gpu_shortest[11],
             gpu_shortest[12], gpu_shortest[13], gpu_shortest[14]);
    LOG_INFO(Render_Vulkan,
             "Orvane memory: device-local {} MB of a {} MB budget used by the process, {} MB by "
             "the renderer",
             memory->used >> 20, memory->budget >> 20, memory->blocks >> 20);
    LogPacing(period_drawn, "game frames", game_frame_us.data());
    LogPacing(period_drawn, "presents", present_us.data());
    game_frame_at_start = game_frames;
    refused_at_start = refused;
    period_drawn = 0;
    period_timed = 0;
    gpu_ms.fill(0.0);
    gpu_shortest.fill(1e9);
    period_work_ms = 0.0;
    period_wait_ms = 0.0;
    capture_ns.fill(0);
    game_frame_us.fill(0);
    present_us.fill(0);
    period_start = now;
    log_next_frame = true;
}

void Thread::RecordSnapshot(vk::CommandBuffer cmd, std::uint32_t image) {
    const auto& d = device.dispatch;
    const std::uint64_t bytes =
        std::uint64_t{swapchain->extent.width} * swapchain->extent.height * 4;
    if (snapshot_buffer.size < bytes) {
        memory->Destroy(snapshot_buffer);
        snapshot_buffer = memory->CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst,
                                               Placement::Readback);
    }
    if (snapshot_buffer.mapped == nullptr) {
        return;
    }
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    using L = vk::ImageLayout;
    const vk::Image target = swapchain->images[image];
    Transition(device, cmd, target, vk::ImageAspectFlagBits::eColor, S::eBlit, A::eTransferWrite,
               S::eCopy, A::eTransferRead, L::eTransferDstOptimal, L::eTransferSrcOptimal);
    const vk::BufferImageCopy region{
        0, 0, 0, vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1},
        vk::Offset3D{}, vk::Extent3D{swapchain->extent.width, swapchain->extent.height, 1}};
    cmd.copyImageToBuffer(target, L::eTransferSrcOptimal, snapshot_buffer.buffer, region, d);
    Transition(device, cmd, target, vk::ImageAspectFlagBits::eColor, S::eCopy, A::eTransferRead,
               S::eBlit, A::eTransferWrite, L::eTransferSrcOptimal, L::eTransferDstOptimal);
    snapshot_width = swapchain->extent.width;
    snapshot_height = swapchain->extent.height;
    snapshot_format = swapchain->format;
    frame_sets[frame_set_index].snapshot_wanted = true;
}

bool Thread::RebuildSwapchain() {
    const Window::Size pixels = Window::PixelSize();
    if (pixels.width != 0 && pixels.height != 0 && !(pixels == window_size)) {
        swapchain_stale = true;
    }
    if (!swapchain_stale) {
        return true;
    }
    // A minimised window has nothing to present into; the next packet tries again.
    if (pixels.width == 0 || pixels.height == 0) {
        return false;
    }
    window_size = pixels;
    if (device.device.waitIdle(device.dispatch) != vk::Result::eSuccess) {
        return false;
    }
    swapchain_stale = !swapchain->Create(pixels.width, pixels.height);
    if (!swapchain_stale) {
        SavePipelineCache(device);
    }
    return !swapchain_stale;
}

bool Thread::SizeScene(const Scene::Header& header, const SceneRing::Packet& packet) {
    vk::Extent2D wanted = picture_size.width == 0 ? default_picture_size : picture_size;
    // The game's render-target table counts only for a frame with a world.
    const auto has_world = HeaderValue<std::uint32_t>(header, 880) == 0;
    const auto entries = HeaderValue<std::uint32_t>(header, 892);
    const auto index = HeaderValue<std::uint32_t>(header, 904);
    if (has_world && index < std::min<std::uint32_t>(entries, 32)) {
        const std::uint64_t entry = packet.host + TargetTable + 16ull * index;
        vk::Extent2D listed;
        std::memcpy(&listed.width, reinterpret_cast<const void*>(entry + 8), 4);
        std::memcpy(&listed.height, reinterpret_cast<const void*>(entry + 12), 4);
        if (listed != refused_size) {
            wanted = listed;
        }
    }
    if (wanted == picture_size) {
        return true;
    }
    if (ResizeScene(wanted)) {
        return true;
    }
    LOG_ERROR(Render_Vulkan, "Orvane: no room for the scene's images at {}x{}", wanted.width,
              wanted.height);
    refused_size = wanted;
    return wanted != vk::Extent2D{1920, 1080} && ResizeScene({1920, 1080});
}

bool Thread::ResizeScene(vk::Extent2D picture) {
    if (device.device.waitIdle(device.dispatch) != vk::Result::eSuccess) {
        return false;
    }
    picture_size = vk::Extent2D{};
    memory->DestroyImage(scene_color);
    memory->DestroyImage(depth);
    // The size comes from the game's packet: nothing the device cannot make is asked of it.
    if (picture.width == 0 || picture.height == 0 || picture.width > max_image_size ||
        picture.height > max_image_size) {
        return false;
    }
    // Without an upscaler the scene is drawn at the picture size.
    const vk::Extent2D render = picture;
    scene_color = memory->CreateImage(SceneColorFormat, render,
                                      vk::ImageUsageFlagBits::eColorAttachment |
                                          vk::ImageUsageFlagBits::eTransferSrc |
                                          vk::ImageUsageFlagBits::eSampled,
                                      vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    depth = memory->CreateImage(DepthFormat, render,
                                vk::ImageUsageFlagBits::eTransferSrc |
                                    vk::ImageUsageFlagBits::eSampled |
                                    vk::ImageUsageFlagBits::eDepthStencilAttachment,
                                vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
    if (!scene_color.image || !depth.image) {
        return false;
    }
    picture_size = picture;
    SavePipelineCache(device);
    LOG_INFO(Render_Vulkan, "Orvane: the scene is drawn at {}x{} for a picture of {}x{}",
             render.width, render.height, picture.width, picture.height);
    return true;
}

void Thread::GrowSlots() {
    if (frame_number < no_growth_before) {
        return;
    }
    for (;;) {
        Room room;
        const std::uint32_t slot = SceneRing::SlotToGrow(room);
        if (slot == NoSlot) {
            if (ring_shrunk && SceneRing::AllHaveRoom()) {
                ring_shrunk = false;
                LOG_INFO(Render_Vulkan,
                         "Orvane scene ring: every slot has the room the frames want");
            }
            return;
        }
        const std::uint64_t bytes = SlotBytes(room);
        const std::uint64_t megabytes = (SceneRing::RoomBytes(room) + (1ull << 20) - 1) >> 20;
        Buffer grown = RendererDetail::FailSlotBuffers()
                           ? Buffer{}
                           : memory->CreateBuffer(bytes,
                                                  vk::BufferUsageFlagBits::eIndirectBuffer |
                                                      vk::BufferUsageFlagBits::eStorageBuffer |
                                                      vk::BufferUsageFlagBits::eTransferSrc,
                                                  Placement::Upload);
        if (grown.mapped == nullptr) {
            memory->Destroy(grown);
            GrowthFailed(fmt::format("a slot of {} MB", megabytes), room);
            return;
        }
        if (!SceneRing::ReplaceSlot(slot, SceneRing::SlotMemory{
                                              reinterpret_cast<std::uint64_t>(grown.mapped),
                                              grown.address, room})) {
            memory->Destroy(grown);
            return;
        }
        memory->Destroy(slots[slot]);
        slots[slot] = grown;
        LOG_INFO(Render_Vulkan, "Orvane scene ring: slot {} grew to {} MB, with room for {}", slot,
                 megabytes, DescribeRoom(room));
    }
}

void Thread::GrowthFailed(const std::string& what, const Room& room) {
    no_growth_before = frame_number + 600;
    if (ring_shrunk) {
        return;
    }
    ring_shrunk = true;
    SceneRing::Shrink();
    LOG_ERROR(Render_Vulkan,
              "Orvane scene ring: no memory for {} with room for {}; every frame takes the least "
              "room of the slots until there is",
              what, DescribeRoom(room));
}

void Thread::RecordWorld(FrameSet& set, std::uint32_t image, const SceneRing::Packet& packet,
                         const Scene::Header& header) {
    const auto& d = device.dispatch;
    const vk::CommandBuffer cmd = set.commands;
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    using L = vk::ImageLayout;
    static_cast<void>(
        cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}, d));
    const std::uint32_t first_query = frame_set_index * 16;
    if (timestamp_pool) {
        cmd.resetQueryPool(timestamp_pool, first_query, 16, d);
        cmd.writeTimestamp2(S::eNone, timestamp_pool, first_query, d);
    }
    Meshes::Update(cmd, frame_number, frame_number - 2);
    Movies::Collect();

    const vk::Extent2D extent = picture_size;
    Transition(device, cmd, scene_color.image, vk::ImageAspectFlagBits::eColor, S::eNone,
               A::eNone, S::eColorAttachmentOutput, A::eColorAttachmentWrite, L::eUndefined,
               L::eColorAttachmentOptimal);
    Transition(device, cmd, depth.image, vk::ImageAspectFlagBits::eDepth, S::eNone, A::eNone,
               S::eEarlyFragmentTests | S::eLateFragmentTests,
               A::eDepthStencilAttachmentWrite | A::eDepthStencilAttachmentRead, L::eUndefined,
               L::eDepthAttachmentOptimal);
    const vk::ClearColorValue background{std::array<float, 4>{
        HeaderValue<float>(header, 500), HeaderValue<float>(header, 504),
        HeaderValue<float>(header, 508), 0.0f}};
    const vk::RenderingAttachmentInfo color{scene_color.view, L::eColorAttachmentOptimal,
                                            {}, {}, {}, vk::AttachmentLoadOp::eClear,
                                            vk::AttachmentStoreOp::eStore, background};
    const vk::RenderingAttachmentInfo depth_target{
        depth.view, L::eDepthAttachmentOptimal, {}, {}, {}, vk::AttachmentLoadOp::eClear,
        vk::AttachmentStoreOp::eStore, vk::ClearDepthStencilValue{0.0f, 0}};
    cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, extent}, 1, 0, color,
                                         &depth_target},
                       d);
    // Draw list 6 with the lambert pipeline; the lists before it lie ahead in the command array.
    const std::uint32_t count = std::min(header.world_list_lengths[LambertList], header.room[0]);
    if (count > 0) {
        std::uint64_t before = 0;
        for (std::uint32_t list = 0; list < LambertList; ++list) {
            before += header.world_list_lengths[list];
        }
        const std::uint64_t commands_at =
            ((Scene::FixedBytes + std::uint64_t{header.room[0]} * 224 + 63) & ~63ull) +
            before * sizeof(SceneRing::DrawIndexedCommand);
        // Lists hold at most two commands per draw: a count past that reads beyond the array.
        if (before + count <= 2ull * header.room[0]) {
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, lambert_color.pipeline, d);
            const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(extent.width),
                                        static_cast<float>(extent.height), 0.0f, 1.0f};
            cmd.setViewport(0, viewport, d);
            cmd.setScissor(0, vk::Rect2D{{0, 0}, extent}, d);
            Constants constants{};
            constants.scene_draws = packet.device + Scene::FixedBytes;
            constants.target_inverse[0] = 1.0f / static_cast<float>(extent.width);
            constants.target_inverse[1] = -1.0f / static_cast<float>(extent.height);
            constants.character_room = header.room[5];
            cmd.pushConstants(lambert_color.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                              sizeof(constants), &constants, d);
            cmd.bindIndexBuffer(Meshes::IndexBuffer(), 0, vk::IndexType::eUint16, d);
            cmd.drawIndexedIndirect(slots[packet.slot].buffer, commands_at, count,
                                    sizeof(SceneRing::DrawIndexedCommand), d);
        }
    }
    cmd.endRendering(d);
    // The passes between the uploads and the picture are not drawn yet: their sections are
    // empty and the light rendering counts as the uploads'.
    if (timestamp_pool) {
        for (std::uint32_t query = 1; query < 15; ++query) {
            cmd.writeTimestamp2(S::eAllCommands, timestamp_pool, first_query + query, d);
        }
    }

    // The picture scaled into the window.
    const vk::Image target = swapchain->images[image];
    Transition(device, cmd, scene_color.image, vk::ImageAspectFlagBits::eColor,
               S::eColorAttachmentOutput, A::eColorAttachmentWrite, S::eBlit, A::eTransferRead,
               L::eColorAttachmentOptimal, L::eTransferSrcOptimal);
    Transition(device, cmd, target, vk::ImageAspectFlagBits::eColor, S::eNone, A::eNone,
               S::eBlit | S::eClear, A::eTransferWrite, L::eUndefined, L::eTransferDstOptimal);
    const vk::ImageSubresourceRange whole{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    cmd.clearColorImage(target, L::eTransferDstOptimal,
                        vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 1}}, whole, d);
    Transition(device, cmd, target, vk::ImageAspectFlagBits::eColor, S::eClear,
               A::eTransferWrite, S::eBlit, A::eTransferWrite, L::eTransferDstOptimal,
               L::eTransferDstOptimal);
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const vk::ImageBlit blit{
        layers,
        {vk::Offset3D{0, 0, 0},
         vk::Offset3D{static_cast<std::int32_t>(extent.width),
                      static_cast<std::int32_t>(extent.height), 1}},
        layers,
        {vk::Offset3D{0, 0, 0},
         vk::Offset3D{static_cast<std::int32_t>(swapchain->extent.width),
                      static_cast<std::int32_t>(swapchain->extent.height), 1}}};
    cmd.blitImage(scene_color.image, L::eTransferSrcOptimal, target, L::eTransferDstOptimal, blit,
                  vk::Filter::eLinear, d);
    if (log_next_frame) {
        log_next_frame = false;
        if (OverlayDebugFiles()) {
            RecordSnapshot(cmd, image);
        }
    }
    if (timestamp_pool) {
        cmd.writeTimestamp2(S::eAllCommands, timestamp_pool, first_query + 15, d);
        set.timestamps_written = true;
    }
    Transition(device, cmd, target, vk::ImageAspectFlagBits::eColor, S::eBlit, A::eTransferWrite,
               S::eNone, A::eNone, L::eTransferDstOptimal, L::ePresentSrcKHR);
    static_cast<void>(cmd.end(d));
}

} // namespace

void Start() {
    static std::once_flag once;
    std::call_once(once, [] {
        BeginPipelineBuilds();
        std::thread{[] {
            // Lives for the process: the thread never ends once it draws.
            static Thread* const thread = new Thread;
            thread->Run();
        }}.detach();
    });
}

bool Running() {
    return g_running.load();
}

void OfferSettings(Settings::Values& out, const Settings::Values& start,
                   const Settings::Values& offered) {
    out = start;
    out.fullscreen = offered.fullscreen;
    out.exclusive_fullscreen = offered.exclusive_fullscreen;
    out.width = offered.width;
    out.height = offered.height;
    out.vsync = offered.vsync;
    out.anisotropic_filtering = offered.anisotropic_filtering;
    out.texture_streaming_mb = offered.texture_streaming_mb;
}

void MarkSettingsPending() {
    g_settings_pending = true;
}

void LogPacing(std::uint32_t count, std::string_view label, std::uint32_t* intervals) {
    std::sort(intervals, intervals + count);
    const auto over = [&](std::uint32_t us) {
        return std::count_if(intervals, intervals + count,
                             [us](std::uint32_t v) { return v > us; });
    };
    const double median = count == 0 ? 0.0 : intervals[count / 2] / 1000.0;
    const double p99 = count == 0 ? 0.0 : intervals[std::uint64_t{count} * 99 / 100] / 1000.0;
    const double longest = count == 0 ? 0.0 : intervals[count - 1] / 1000.0;
    LOG_INFO(Render_Vulkan,
             "Orvane pacing: {} median {:.2f} ms, 99% {:.2f}, longest {:.2f}; {} over 20 ms, {} "
             "over 33 ms, {} over 50 ms, {} over 90 ms",
             label, median, p99, longest, over(20000), over(33000), over(50000), over(90000));
}

std::string DescribeRoom(const Room& room) {
    const Room start = Scene::StartRoom();
    std::string text;
    for (std::size_t i = 0; i < Scene::RoomCounts; ++i) {
        if (room[i] != start[i]) {
            text += fmt::format("{}{} {}", text.empty() ? "" : ", ", room[i], Scene::RoomNames[i]);
        }
    }
    return text.empty() ? "the start room" : text;
}

bool SkipFrame(std::uint32_t missing, bool keep, bool ring_shrunk, std::uint32_t skipped_in_row) {
    return missing != 0 && !keep && !ring_shrunk && skipped_in_row < 5;
}

std::uint64_t SlotBytes(const Room& room) {
    const std::uint64_t bytes = SceneRing::RoomBytes(room);
    return ((bytes + (1ull << 20) - 1) & ~((1ull << 20) - 1)) + (64ull << 10);
}

std::uint64_t FramesDrawn() {
    return g_drawn.load();
}

std::uint64_t FramesSkipped() {
    return g_skipped.load();
}

} // namespace Orvane::Renderer

namespace Orvane::RendererDetail {

namespace {
std::atomic<bool> g_fail_slot_buffers{false};
}

void SetFailSlotBuffers(bool fail) {
    g_fail_slot_buffers = fail;
}

bool FailSlotBuffers() {
    return g_fail_slot_buffers;
}

} // namespace Orvane::RendererDetail
