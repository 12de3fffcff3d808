#include "graphics/orvane/renderer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "common/logging/log.h"
#include "common/thread.h"
#include "graphics/orvane/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/splash.h"
#include "graphics/orvane/start_error.h"
#include "graphics/orvane/swapchain.h"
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
std::atomic<std::uint64_t> g_drawn{0};
std::atomic<std::uint64_t> g_skipped{0};

struct FrameSet {
    vk::CommandPool pool;
    vk::CommandBuffer commands;
    vk::Fence fence;
    vk::Semaphore image_ready;
    vk::Semaphore generated_image_ready;
    std::uint32_t held_slot = NoSlot;
};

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
    };
    void FrameEnd();
    std::chrono::steady_clock::time_point run_start{};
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
    if (!Meshes::Start(device, *memory)) {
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
        // No timestamps are read yet: the GPU time stays unmeasured.
        record.gpu_time = 0.0;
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
    Meshes::Update(cmd, frame_number, frame_number - 2);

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
