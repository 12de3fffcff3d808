/*
 * Runs the render thread that Start launches once per process. Init brings up the window, Vulkan
 * device, memory, scene slots, passes and world pipelines; after that the thread loops over Frame
 * for good. Each packet the scene ring hands over is skipped, ended undrawn, or recorded,
 * submitted and presented. Two frame sets alternate, and a set's fence decides when its commands,
 * query results, snapshot and held slot may be touched again. Other threads reach the renderer
 * through the atomics and the mutex-guarded function below, while settings, swapchain and scene
 * size change only between frames on the render thread.
 */
#include "graphics/orvane/renderer.h"
#include "graphics/orvane/renderer_thread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <stb_image_write.h>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/thread.h"
#include "core/devtools/run_state.h"
#include "core/game_check/game_patches.h"
#include "core/language/language.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/flip_pool.h"
#include "graphics/orvane/interface/hud_parts.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/velocity.h"
#include "graphics/orvane/photo/photo.h"
#include "graphics/orvane/photo/screenshot.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/splash.h"
#include "graphics/orvane/start_error.h"
#include "graphics/orvane/swapchain.h"
#include "graphics/orvane/textures/movies.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/ui/frame_stats.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "graphics/orvane/window.h"
#include "sdl_window/sdl_window.h"

namespace Orvane::Renderer {

namespace {

using Scene::Room;

// Raised once by Run after Init succeeded and lowered nowhere, so a renderer that failed to start
// reads as false for good.
std::atomic<bool> g_running{false};
// Several requests before one frame fold into a single pass, because TakeSettings reads the
// settings afresh.
std::atomic<bool> g_settings_pending{false};
// Counts successful submits, whatever the present that follows returns.
std::atomic<std::uint64_t> g_drawn{0};
// Counts only the frames SkipFrame drops; frames that end undrawn for lack of an image or a scene
// raise neither this nor the count above.
std::atomic<std::uint64_t> g_skipped{0};
// Presents that succeeded, and frames drawn with a generated picture.
std::atomic<std::uint64_t> g_presents{0};
// This and the present count grow only where Frame itself presents; the paced path in Frame leaves
// both as they were.
std::atomic<std::uint64_t> g_generating_frames{0};
// Guards the function below, which other threads may set while the render thread takes it.
std::mutex g_after_drawn_mutex;
// Room for one job only: a second one set before a frame is drawn replaces the first.
std::function<void(const Device&, Memory&)> g_after_drawn;

// Waiting for the whole device uses its queue too.
bool WaitIdle(const Device& device) {
    std::scoped_lock queue{PassTimes::QueueMutex()};
    // The lock is held for the whole wait, so a thread that wants the queue mutex stands still
    // until the GPU is idle.
    return device.device.waitIdle(device.dispatch) == vk::Result::eSuccess;
}

// Owns a copy of the pixels together with all that is needed to read them, so the writing thread
// depends on no renderer state.
struct Snapshot {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool swap_red_blue = false;
    bool ten_bit = false;
};

// Runs on its own detached thread, so turning the pixels into a PNG does not hold up drawing. The
// pixels are converted in place in the snapshot it owns. The file name is fixed: a later snapshot
// replaces an earlier one.
void SaveSnapshot(Snapshot snapshot) {
    for (std::size_t at = 0; at + 4 <= snapshot.pixels.size(); at += 4) {
        std::uint8_t* const p = &snapshot.pixels[at];
        // Ten-bit pixels are unpacked before the red and blue swap, because the swap works on
        // whole bytes. The low ten bits go to the first byte, the next ten to the second, the next
        // to the third, each losing its two lowest bits: 1023 becomes 255 and 512 becomes 128.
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
        // Alpha is overwritten so the picture opens opaque whatever alpha the frame left behind.
        p[3] = 255;
    }
    const auto path = Common::FS::GetUserPath(Common::FS::PathType::LogDir) / "pt_frame.png";
    stbi_write_png(path.string().c_str(), static_cast<int>(snapshot.width),
                   static_cast<int>(snapshot.height), 4, snapshot.pixels.data(),
                   static_cast<int>(snapshot.width * 4));
}

} // namespace

// Starts the passes in a fixed order on the render thread. Memory and the swapchain must exist by
// now, as both are used here. The first required step that fails ends the chain with false, and
// Init then gives up; only frame generation may fail without stopping the start.
bool Thread::StartPasses() {
    const GamePatches::PictureSize picture = GamePatches::PatchesForRenderer();
    default_picture_size = vk::Extent2D{picture.width, picture.height};
    Memory& m = *memory;
    if (!EnterStep("Upscaler::Start") || !Upscaler::Start(device, m, default_picture_size)) {
        return false;
    }
    // The game runs without generated frames when frame generation does not start.
    if (EnterStep("FrameGeneration::Start")) {
        static_cast<void>(FrameGeneration::Start(
            device, m, Upscaler::RenderSize(default_picture_size), default_picture_size));
    }
    // The answer is known only after the attempt above. Init marks the swapchain stale later on,
    // so the first frame's Create already runs with this set.
    swapchain->wants_paced = FrameGeneration::IsOn();
    LowLatency::SetDevice(device);
    static_cast<void>(LowLatency::Choose(static_cast<std::uint32_t>(current_settings.low_latency)));

    constexpr vk::Format color = SceneColorFormat;
    constexpr vk::Format depth = DepthFormat;
    // The three colour attachment formats that Vegetation::Start takes in place of the single
    // scene colour.
    constexpr std::array<vk::Format, 3> surfaces{
        vk::Format::eR8G8B8A8Srgb, vk::Format::eR16G16Sfloat, vk::Format::eR8G8B8A8Unorm};
    // Each step runs only when every step before it started.
    return EnterStep("Meshes::Start") && Meshes::Start(device, m) && EnterStep("Textures::Start") &&
           Textures::Start(device, m) && EnterStep("Ui::Start") && Ui::Start(device, m) &&
           EnterStep("ImguiRelay::Start") && ImguiRelay::Start(device, m) &&
           EnterStep("Shadows::Start") && Shadows::Start(device, m, 2) &&
           EnterStep("Deformers::Start") && Deformers::Start(device, m) &&
           EnterStep("Velocity::Start") && Velocity::Start(device, m) && EnterStep("Look::Start") &&
           Look::Start(device, m, depth) && EnterStep("World::Start") &&
           World::Start(device, m, depth, color) && EnterStep("Contours::Start") &&
           Contours::Start(device, m, color, depth) && EnterStep("Fog::Start") &&
           Fog::Start(device, m, color) && EnterStep("Glass::Start") &&
           Glass::Start(device, m, color, depth) && EnterStep("SelfTranslucent::Start") &&
           SelfTranslucent::Start(device, m) && EnterStep("Particles::Start") &&
           Particles::Start(device, m, color, depth) && EnterStep("PointLights::Start") &&
           PointLights::Start(device, m) && EnterStep("MergedDraws::Start") &&
           MergedDraws::Start(device, m) && EnterStep("ShadowTrace::Start") &&
           ShadowTrace::Start(device, m) && EnterStep("MotionBlur::Start") &&
           MotionBlur::Start(device, m, color) && EnterStep("Effects::Start") &&
           Effects::Start(device, color, depth) && EnterStep("Enemies::Start") &&
           Enemies::Start(device, color, depth) && EnterStep("CharacterGlass::Start") &&
           CharacterGlass::Start(device, color, depth) && EnterStep("Water::Start") &&
           Water::Start(device, m, color, depth) && EnterStep("Vegetation::Start") &&
           Vegetation::Start(device, m, surfaces, depth, vk::Format::eD16Unorm);
}

// Runs once, on the render thread, inside the guard set up by Run. The order is one of need:
// device, frame sets, memory, swapchain, slots, passes, world pipelines. Any false ends the thread
// before it draws.
bool Thread::Init() {
    // Run hands the guard a pointer to step, so each phase is named before it begins; naming it
    // afterwards would leave the earlier phase on record when the work fails.
    step = Language::Key("showing the window");
    SDL_Window* const window = Window::Show();
    step = Language::Key("starting Vulkan and picking the GPU");
    if (!Device::Create(window, device)) {
        // Vulkan is there but cannot draw into the window: no GPU would help.
        if (window != nullptr && device.instance && !device.surface) {
            Frontend::EndWithoutDisplay("the game window has no Vulkan surface");
        }
        return false;
    }
    step = Language::Key("setting up the renderer");
    const auto& d = device.dispatch;
    for (FrameSet& set : frame_sets) {
        // Each frame set has a pool of its own because Frame resets the whole pool at once. With a
        // shared pool that would also wipe commands of the other set that the GPU may still be
        // running.
        const auto pool = device.device.createCommandPool(
            vk::CommandPoolCreateInfo{vk::CommandPoolCreateFlagBits::eTransient,
                                      device.queue_family},
            nullptr, d);
        if (pool.result != vk::Result::eSuccess) {
            return false;
        }
        set.pool = pool.value;
        const vk::CommandBufferAllocateInfo allocate{set.pool, vk::CommandBufferLevel::ePrimary, 1};
        // Made signalled because Frame waits for a set's fence before the set's first submit; an
        // unsignalled one would never let that wait end.
        const auto fence = device.device.createFence(
            vk::FenceCreateInfo{vk::FenceCreateFlagBits::eSignaled}, nullptr, d);
        const auto ready = device.device.createSemaphore({}, nullptr, d);
        const auto generated = device.device.createSemaphore({}, nullptr, d);
        // The results of the fence and both semaphores are checked here together, before any of
        // their values is stored.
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
    // With no usable timestamps, or a refused pool, timestamp_pool stays null and the start goes
    // on. The 32 queries are 16 for each of the two frame sets.
    if (device.timestamp_period != 0.0) {
        const auto pool = device.device.createQueryPool(
            vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, 32}, nullptr, d);
        if (pool.result == vk::Result::eSuccess) {
            timestamp_pool = pool.value;
        }
    }
    if (current_settings.pass_times || Catcher::On) {
        PassTimes::Start(device, 2);
    }
    memory = std::make_unique<Memory>(device);
    if (!memory->Create()) {
        return false;
    }
    DeviceLost::Start(device, *memory, 2);
    if (Catcher::On) {
        Catcher::Start(*memory);
    }
    const vk::PhysicalDeviceProperties properties = device.gpu.getProperties(d);
    vendor_id = properties.vendorID;
    device_id = properties.deviceID;
    // Kept for ResizeScene, which refuses any picture larger than this on either side.
    max_image_size = properties.limits.maxImageDimension2D;
    swapchain = std::make_unique<Swapchain>(device);
    // Lends the first frame set to the splash. Frame calls Splash::Hide before it uses that set
    // for a scene, and Run calls it when the start fails.
    Splash::Show(device, *memory, *swapchain, frame_sets[0].pool, frame_sets[0].commands,
                 frame_sets[0].fence, frame_sets[0].image_ready);
    LOG_INFO(Render_Vulkan,
             "Orvane scene ring: {} slots of {} MB, each with room for {} draws, {} casters, {} "
             "materials, {} layer materials, {} palette rows and {} characters, more when a frame "
             "wants it",
             5, 16, 4096, 4096, 4096, 1024, 65536, 1024);
    const Room start = Scene::StartRoom();
    // Slots live in mapped upload memory, since the ring is given the host address as well as the
    // device address. A slot without a mapping is of no use, so it fails the start.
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
    if (!StartPasses()) {
        return false;
    }
    // The world pipelines, once every pass they bind is up.
    if (!MakeWorldPipelines()) {
        return false;
    }
    // The slots' addresses reach the ring only here, after the last step that can return false, so
    // no packet is built for a renderer that then gives up.
    for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
        SceneRing::SetRoom(i,
                           SceneRing::SlotMemory{reinterpret_cast<std::uint64_t>(slots[i].mapped),
                                                 slots[i].address, start});
    }
    // Sends the first Frame through RebuildSwapchain, which also builds the interface and ImGui
    // pipelines for the swapchain's format.
    swapchain_stale = true;
    SavePipelineCache(device);
    return true;
}

// Body of the render thread. It returns only when Init fails; otherwise the loop at the end has no
// exit.
void Thread::Run() {
    Common::SetCurrentThreadName("Orvane Render");
    run_start = std::chrono::steady_clock::now();
    const bool started = StartError::Guard([this] { return Init(); }, &step);
    // Closes the build phase that Start opened. It comes before the test of the result, so a
    // failed start also ends the phase and nobody waiting for the builds is left hanging.
    EndPipelineBuilds();
    if (!started) {
        Splash::Hide();
        LOG_ERROR(Render_Vulkan, "Orvane: the renderer did not start");
        return;
    }
    g_running = true;
    period_start = std::chrono::steady_clock::now();
    // Far above any real interval in milliseconds, so the first measured value replaces it in the
    // minimum taken by Frame.
    gpu_shortest.fill(1e9);
    game_frame_at_start = Catcher::GameFrameCount();
    refused_at_start = SceneRing::RefusedTakes();
    Overlays::LogOverlays();
    for (;;) {
        Frame();
    }
}

// Gives the set's slot back to the ring once. NoSlot marks a set that holds nothing, so a second
// call does nothing.
void Thread::ReleaseHeld(FrameSet& set) {
    if (set.held_slot != NoSlot) {
        SceneRing::Release(set.held_slot);
        set.held_slot = NoSlot;
    }
}

// Called after a failed submit, when Frame has already reset the fence. The frame set index has
// not moved on either, so the very next frame waits on this same fence and would wait without end
// if nothing signalled it.
void Thread::RecoverFence(FrameSet& set) {
    // An empty submit that takes the acquired image's semaphore back signals the fence.
    const vk::SemaphoreSubmitInfo wait{set.image_ready, 0,
                                       vk::PipelineStageFlagBits2::eAllCommands};
    const vk::SubmitInfo2 submit{{}, wait, {}, {}};
    std::unique_lock queue{PassTimes::QueueMutex()};
    const vk::Result result = device.queue.submit2(1, &submit, set.fence, device.dispatch);
    queue.unlock();
    DeviceLost::Check(device, static_cast<std::int32_t>(result), "the frame set's recovery");
    // The image acquired for the failed frame is never presented, so the swapchain is made again.
    swapchain_stale = true;
}

// Takes one packet from the ring to the screen. The packet's slot goes back to the ring once on
// every path: at once when the frame is skipped or undrawn, through ReleaseHeld when the submit
// fails, and otherwise when this frame set's fence is next passed. Every way out also calls
// FrameEnd.
void Thread::Frame() {
    SceneRing::Packet packet;
    while (!SceneRing::TakeReady(last_frame, packet)) {
    }
    last_frame = packet.frame;
    const auto taken = std::chrono::steady_clock::now();
    double waited_ms = 0.0;
    // Adds up the time spent blocked on the fence and on acquiring images. It is later taken off
    // the frame's total to give the work time: 16 ms in all with 10 ms waited counts as 6 ms of
    // work.
    const auto waiting = [&waited_ms](std::chrono::steady_clock::time_point since) {
        waited_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
                .count();
    };
    // Sits ahead of the skip test, so slots go on growing while frames are being skipped for lack
    // of room.
    GrowSlots();
    Splash::Hide();
    Scene::Header header;
    // Copied out of the mapped slot once; the totals and offsets read further down come from this
    // copy.
    std::memcpy(&header, reinterpret_cast<const void*>(packet.host), sizeof(header));

    if (SkipFrame(header.missing_total, packet.keep, ring_shrunk, skipped_in_row)) {
        ++skipped_in_row;
        ++not_drawn_for_room;
        g_skipped.fetch_add(1, std::memory_order_relaxed);
        SceneRing::Release(packet.slot);
        FrameEnd();
        return;
    }
    // Ends the run of skips even if this frame later ends undrawn, since only SkipFrame's own
    // skips count towards its limit.
    skipped_in_row = 0;

    // The screen capture's two totals are the clip-history vertices the frame wants.
    const auto clip_vertices = HeaderValue<std::uint32_t>(header, 316);
    const auto clip_refused = HeaderValue<std::uint32_t>(header, 320);
    // The sum stops at the largest 32-bit value instead of wrapping, because ~clip_vertices is
    // exactly the room left above it. 1000 held and 200 refused ask for 1200; 4294967290 held and
    // 20 refused ask for 4294967295.
    if (clip_refused != 0 &&
        Velocity::GrowClipHistory(clip_vertices + std::min(clip_refused, ~clip_vertices),
                                  frame_number)) {
        clip_history_frame = 0;
    }
    if (Catcher::On) {
        Catcher::BeginFrame(header);
        Catcher::EnterPhase(3);
    }
    // Frames that end undrawn still close the catcher's frame record (set 0 before the wait).
    const auto undrawn = [&](std::uint32_t frame_set) {
        // Nothing has been submitted that reads this slot, so it can go back without waiting for
        // the GPU.
        SceneRing::Release(packet.slot);
        if (Catcher::On) {
            Catcher::EndFrame(false, frame_set);
        }
        FrameEnd();
    };
    // The flag is cleared before the settings are read, so a change that arrives during
    // TakeSettings raises it again and is picked up by a later frame.
    if (g_settings_pending.exchange(false)) {
        TakeSettings();
    }
    // Follows TakeSettings, which may mark the swapchain stale or force a resize; both are then
    // served within the same frame. SizeScene is not tried without a usable swapchain.
    if (!RebuildSwapchain() || !SizeScene(header, packet)) {
        undrawn(0);
        return;
    }

    FrameSet& set = frame_sets[frame_set_index];
    const auto& d = device.dispatch;
    const auto fence_wait = std::chrono::steady_clock::now();
    // Once this returns with success, the GPU is done with the set's previous submit, so its
    // commands, queries, snapshot and slot can be read or reused below.
    const vk::Result waited = WaitForFence(set.fence);
    waiting(fence_wait);
    DeviceLost::Check(device, static_cast<std::int32_t>(waited), "the wait for an earlier frame");
    // The two sets take turns, so the fence just passed belongs to the frame two back: frame 10
    // waits for frame 8, and what frame 8 was the last to use can go.
    Velocity::Retire(frame_number - 2);
    Contours::Retire(frame_number - 2);
    if (Catcher::On) {
        Catcher::EnterPhase(3);
    }
    // Cleared before the read, so one set of timestamps is counted at most once.
    if (set.timestamps_written) {
        set.timestamps_written = false;
        std::array<std::uint64_t, 16> ticks{};
        std::unique_lock queue{PassTimes::QueueMutex()};
        // Each set owns 16 queries in a row: set 0 reads 0 to 15, set 1 reads 16 to 31. No wait
        // flag is needed because the fence has been passed.
        const vk::Result read = device.device.getQueryPoolResults(
            timestamp_pool, frame_set_index * 16, 16, sizeof(ticks), ticks.data(),
            sizeof(std::uint64_t), vk::QueryResultFlagBits::e64, d);
        queue.unlock();
        // A sample whose ticks run backwards is dropped. The differences are unsigned, so a
        // counter that wrapped in mid-frame would otherwise show up as an enormous time.
        if (read == vk::Result::eSuccess && std::is_sorted(ticks.begin(), ticks.end())) {
            // The period is in nanoseconds per tick, so 2,000,000 ticks at a period of 1.0 make 2
            // ms.
            const auto ms = [&](std::size_t from, std::size_t to) {
                return static_cast<double>(ticks[to] - ticks[from]) * device.timestamp_period *
                       1e-6;
            };
            for (std::size_t i = 0; i < GpuIntervals; ++i) {
                // Entry 0 is the whole frame, from tick 0 to tick 15. The others run from their
                // own tick to the next, so entry 3 is tick 3 to tick 4, and the stretch from tick
                // 0 to tick 1 appears only in the total.
                const double value = i == 0 ? ms(0, 15) : ms(i, i + 1);
                gpu_ms[i] += value;
                gpu_shortest[i] = std::min(gpu_shortest[i], value);
            }
            ++period_timed;
            NoteTimedFrame(set.game_frame);
            sums.gpu_ms += ms(0, 15);
            ++sums.timed;
        }
    }
    // These calls are handed the set whose fence has just been passed and come before anything new
    // is recorded into it.
    PassTimes::WriteRow(frame_set_index);
    Shadows::Collect(frame_set_index);
    Photo::Collect(frame_set_index);
    Screenshot::Collect(frame_set_index);
    if (set.snapshot_wanted) {
        set.snapshot_wanted = false;
        Snapshot snapshot;
        const std::size_t bytes = std::size_t{snapshot_width} * snapshot_height * 4;
        // The buffer is read through the size and format noted by RecordSnapshot, not the
        // swapchain's present ones, which may have changed since. At 1920x1080 this copies
        // 8,294,400 bytes.
        snapshot.pixels.assign(snapshot_buffer.mapped, snapshot_buffer.mapped + bytes);
        snapshot.width = snapshot_width;
        snapshot.height = snapshot_height;
        snapshot.swap_red_blue = snapshot_format == VK_FORMAT_B8G8R8A8_UNORM ||
                                 snapshot_format == VK_FORMAT_B8G8R8A8_SRGB ||
                                 snapshot_format == VK_FORMAT_A2R10G10B10_UNORM_PACK32;
        snapshot.ten_bit = snapshot_format == VK_FORMAT_A2R10G10B10_UNORM_PACK32 ||
                           snapshot_format == VK_FORMAT_A2B10G10R10_UNORM_PACK32;
        // The pixels are moved into the thread, so the readback buffer is free for another
        // snapshot straight away.
        std::thread{SaveSnapshot, std::move(snapshot)}.detach();
    }
    // Only now has the GPU finished with the slot this set held. Released any earlier, the game
    // could write a new frame over data still being read.
    ReleaseHeld(set);
    // Only a free slot can grow, and a game ahead of the renderer takes every slot as soon as it
    // is free: the slot released just now is the one most likely still free.
    GrowSlots();

    // With generated pictures, one is acquired for the generated picture first, then one for
    // the real one.
    const bool generating = FrameGeneration::Presents(swapchain->hdr) && swapchain->two_per_frame;
    Pacing::SetGenerating(generating);
    if (Catcher::On) {
        Catcher::EnterPhase(2);
    }
    std::uint32_t image = 0;
    std::uint32_t generated_image = 0;
    const auto acquire = std::chrono::steady_clock::now();
    // Images are acquired before the fence is reset. When none comes, the frame ends undrawn with
    // the fence still signalled, so the next wait on this set returns at once instead of blocking
    // for good.
    const bool acquired =
        (!generating || swapchain->NextImage(set.generated_image_ready, &generated_image)) &&
        swapchain->NextImage(set.image_ready, &image);
    waiting(acquire);
    if (Catcher::On) {
        Catcher::EnterPhase(3);
    }
    if (!acquired) {
        swapchain_stale = true;
        undrawn(frame_set_index);
        return;
    }

    if (!FrameGeneration::WaitForPresents(1)) {
        swapchain_stale = true;
    }
    (void)device.device.resetFences(1, &set.fence, d);
    // Takes back the set's command buffer along with the pool's memory, which is allowed because
    // the fence wait above ended its last use.
    device.device.resetCommandPool(set.pool, {}, d);
    RecordWorld(set, image, generated_image, generating, packet, header);
    // From here the set owns the slot. It must no longer be released through the packet, or the
    // ring would get it back twice.
    set.held_slot = packet.slot;

    // In both arrays the real picture comes first and the generated one second. The submit takes
    // only the first `pictures` entries, so a frame without a generated picture never touches the
    // second.
    const std::array<vk::SemaphoreSubmitInfo, 2> wait{
        vk::SemaphoreSubmitInfo{set.image_ready, 0, vk::PipelineStageFlagBits2::eAllCommands},
        vk::SemaphoreSubmitInfo{set.generated_image_ready, 0,
                                vk::PipelineStageFlagBits2::eAllCommands}};
    // The signalled semaphores belong to the swapchain images, not to the frame sets: the fence
    // does not tell when a present has finished with its semaphore, but acquiring the same image
    // again does.
    const std::array<vk::SemaphoreSubmitInfo, 2> signal{
        vk::SemaphoreSubmitInfo{swapchain->ready[image], 0,
                                vk::PipelineStageFlagBits2::eAllCommands},
        vk::SemaphoreSubmitInfo{swapchain->ready[generated_image], 0,
                                vk::PipelineStageFlagBits2::eAllCommands}};
    const vk::CommandBufferSubmitInfo commands{set.commands};
    const std::uint32_t pictures = generating ? 2 : 1;
    vk::SubmitInfo2 submit{{}, pictures, wait.data(), 1, &commands, pictures, signal.data()};
    // The latency frame this frame's game frame started; only NVIDIA Reflex takes it as the
    // present id, with the submit and the present.
    const std::uint64_t latency_frame = LowLatency::FrameStartOf(packet.frame);
    const std::uint64_t present_id = LowLatency::IsReflex() ? latency_frame : 0;
    VkExtra::LatencySubmissionPresentIdNv submit_id{};
    submit_id.presentID = present_id;
    // An id of 0 stands for none, and the structure is then left out of the submit. It is declared
    // beside the submit so that it outlives the call that reads the chain.
    if (present_id != 0) {
        submit.pNext = &submit_id;
    }
    if (Catcher::On) {
        Catcher::EnterPhase(4);
    }
    // Vulkan wants access to a queue to be serialised, so each use here takes the shared mutex,
    // and holds it no longer than the call.
    std::unique_lock queue{PassTimes::QueueMutex()};
    const vk::Result submitted = device.queue.submit2(1, &submit, set.fence, d);
    queue.unlock();
    DeviceLost::Check(device, static_cast<std::int32_t>(submitted), "the frame's submit");
    if (submitted != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Orvane: the frame submit failed");
        // The failed submit left no GPU work reading the slot, so it goes back now. Neither the
        // set index nor the frame number moves on, and the next packet uses the same set.
        ReleaseHeld(set);
        RecoverFence(set);
        if (Catcher::On) {
            Catcher::EndFrame(false, frame_set_index);
        }
        FrameEnd();
        return;
    }
    DeviceLost::MarkSubmit();
    LowLatency::MarkSubmitEnd(latency_frame);
    if (Catcher::On) {
        Catcher::EnterPhase(5);
    }
    // The index flips on the next line, yet the catcher's record at the end must name the set that
    // drew.
    const std::uint32_t drawn_set = frame_set_index;
    frame_set_index ^= 1;
    ++frame_number;
    g_drawn.fetch_add(1, std::memory_order_relaxed);
    const auto submitted_at = std::chrono::steady_clock::now();
    // The array holds ReportFrames entries and later frames are not written. The very first submit
    // has no predecessor and is noted as 0.
    if (period_drawn < ReportFrames) {
        present_us[period_drawn] = static_cast<std::uint32_t>(
            last_submit == std::chrono::steady_clock::time_point{}
                ? 0
                : std::chrono::duration_cast<std::chrono::microseconds>(submitted_at - last_submit)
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
    // One of three ways to the screen: a paced frame hands both images and the fence to
    // FrameGeneration, an unpaced one presents generated then real from here, and a plain one
    // presents a single image. Trouble with earlier presents is picked up where WaitForPresents
    // returns false.
    if (generating && swapchain->paced_presents) {
        FrameGeneration::StartPaced(swapchain.get(), set.fence, generated_image, image,
                                    latency_frame, LowLatency::IsReflex());
    } else if (generating) {
        // Immediate presents would show the generated picture as soon as it is handed over,
        // so the pacing starts from the moment the frame's GPU work is done.
        std::int64_t now = 0;
        if (swapchain->immediate) {
            const vk::Result done = WaitForFence(set.fence);
            DeviceLost::Check(device, static_cast<std::int32_t>(done),
                              "the wait for the generated frame");
            now = Common::SteadyNowNs();
        } else {
            // Without immediate presents the submit time serves as the start, and the thread does
            // not wait for the GPU here.
            now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      submitted_at.time_since_epoch())
                      .count();
        }
        LowLatency::MarkPresentStart(latency_frame);
        // The present id goes with the first of the two presents only; the real picture gets 0, so
        // the id is not used twice.
        const bool generated_shown = swapchain->Present(generated_image, present_id);
        LowLatency::MarkPresentEnd(latency_frame);
        FrameGeneration::AdaptPeriod(now);
        const bool real_shown = swapchain->Present(image, 0);
        // Both presents are tried whatever the first returns, and either failing has the swapchain
        // made again.
        if (!real_shown || !generated_shown) {
            swapchain_stale = true;
        }
        g_presents.fetch_add((generated_shown ? 1 : 0) + (real_shown ? 1 : 0));
        g_generating_frames.fetch_add(1);
    } else {
        LowLatency::MarkPresentStart(latency_frame);
        if (!swapchain->Present(image, present_id)) {
            swapchain_stale = true;
        } else {
            g_presents.fetch_add(1);
        }
        LowLatency::MarkPresentEnd(latency_frame);
    }
    if (Catcher::On) {
        Catcher::EndFrame(true, drawn_set);
    }
    std::function<void(const Device&, Memory&)> after_drawn;
    {
        // The job is taken out under the lock and run after it is let go, so it may itself call
        // AfterNextDrawnFrame without deadlock. The exchange leaves the place empty, which makes
        // each job run once, and only after a frame that was submitted.
        const std::scoped_lock lock{g_after_drawn_mutex};
        after_drawn = std::exchange(g_after_drawn, nullptr);
    }
    if (after_drawn) {
        after_drawn(device, *memory);
    }
    FrameEnd();
}

// Only a timeout repeats the wait. Success and errors such as a lost device both come back to the
// caller, which passes the result to DeviceLost::Check. With the catcher off the timeout is the
// largest possible, so the loop body is in practice not reached.
vk::Result Thread::WaitForFence(vk::Fence fence) {
    if (Catcher::On) {
        Catcher::EnterPhase(1);
    }
    // With the catcher on, a wait without progress is noted every 250 ms and goes on.
    const std::uint64_t timeout = Catcher::On ? 250'000'000 : ~0ull;
    vk::Result result;
    while ((result = device.device.waitForFences(1, &fence, VK_TRUE, timeout, device.dispatch)) ==
           vk::Result::eTimeout) {
        Catcher::CountNotYet();
    }
    return result;
}

// Applies changed settings between two frames, on the render thread. A choice that cannot be met
// falls back to the value in force, so current_settings ends up describing what is really in use.
void Thread::TakeSettings() {
    if (Catcher::On) {
        Catcher::NoteEvent("settings change while the game runs", 0);
        Catcher::EnterPhase(3);
    }
    const Settings::Values fresh = Settings::Get();
    Settings::Values taken;
    // Builds on the settings the program started with, so whatever OfferSettings does not carry
    // over waits for a restart. The preset is copied separately on the next line.
    OfferSettings(taken, start_settings, fresh);
    taken.graphics_preset = fresh.graphics_preset;
    if (!FrameGeneration::WaitForPresents(0)) {
        swapchain_stale = true;
    }
    // Submitted frames may still read the shadow maps and samplers that are replaced below, so the
    // GPU must be idle first.
    if (!WaitIdle(device)) {
        return;
    }
    if (!Shadows::Choose(taken.shadow_quality)) {
        LOG_ERROR(Render_Vulkan, "Orvane: no memory for the shadow maps of the chosen quality");
        taken.shadow_quality = current_settings.shadow_quality;
    }
    // Comes after the fallback, so the distance matches the quality of the maps that exist: if the
    // new quality found no memory, the old one is applied here.
    ShadowDistance::Apply(taken.shadow_quality);
    if (taken.anisotropic_filtering != current_settings.anisotropic_filtering &&
        !TextureStreaming::MakeSamplers(taken.anisotropic_filtering)) {
        taken.anisotropic_filtering = current_settings.anisotropic_filtering;
    }
    Look::Configure(taken.bloom, taken.antialiasing, taken.upscale_sharpening);
    // A forced resize makes SizeScene rebuild the scene in this same frame although the picture
    // size is unchanged.
    if (Upscaler::SetSharpening(taken.upscale_sharpening != 0)) {
        force_resize = true;
    }
    HudParts::Set(taken);
    World::SetDecals(taken.decals);
    if ((current_settings.outlines && !taken.outlines) ||
        (current_settings.ambient_occlusion != Settings::Quality::Off &&
         taken.ambient_occlusion == Settings::Quality::Off)) {
        World::Invalidate();
    }
    Glass::SetRefraction(taken.glass_refraction);
    Particles::SetDistortion(taken.distortion);
    static_cast<void>(Fog::SetShadows(taken.fog_shadows));
    MotionBlur::SetLow(taken.motion_blur == Settings::Quality::Low);
    memory->CapBudget(taken.texture_streaming_mb);
    // The present mode is picked when a swapchain is created, so a vsync change takes effect
    // through RebuildSwapchain, which Frame calls next.
    if (taken.vsync != current_settings.vsync) {
        swapchain_stale = true;
    }
    if (LowLatency::Choose(static_cast<std::uint32_t>(taken.low_latency))) {
        swapchain_stale = true;
    }
    // Stored last, because the comparisons above need the values that were in force until now.
    current_settings = taken;
    LOG_INFO(Render_Vulkan, "Orvane: the renderer took the graphics settings");
}

// Records a copy of the finished swapchain image into a readback buffer. The image must be in its
// colour-write state on entry and is put back into it. The pixels are picked up by Frame once this
// frame set's fence has been passed.
void Thread::RecordSnapshot(vk::CommandBuffer cmd, std::uint32_t image) {
    const auto& d = device.dispatch;
    const std::uint64_t bytes =
        std::uint64_t{swapchain->extent.width} * swapchain->extent.height * 4;
    // The buffer is kept between snapshots and only ever grows; a smaller window reuses the larger
    // one.
    if (snapshot_buffer.size < bytes) {
        memory->Destroy(snapshot_buffer);
        snapshot_buffer =
            memory->CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
    }
    // Without memory the snapshot is dropped and snapshot_wanted stays as it was, so the frame
    // itself is drawn as usual.
    if (snapshot_buffer.mapped == nullptr) {
        return;
    }
    using L = vk::ImageLayout;
    const vk::Image target = swapchain->images[image];
    ImageBarrier(device, cmd, target, Use::ColorWrite, Use::CopySource);
    // A row length and image height of zero mean tightly packed rows, which is why width times
    // height times 4 bytes is enough.
    const vk::BufferImageCopy region{
        0,
        0,
        0,
        vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1},
        vk::Offset3D{},
        vk::Extent3D{swapchain->extent.width, swapchain->extent.height, 1}};
    cmd.copyImageToBuffer(target, L::eTransferSrcOptimal, snapshot_buffer.buffer, region, d);
    ImageBarrier(device, cmd, target, Use::CopySource, Use::ColorWrite);
    // Noted now because the swapchain may have another size or format by the time the pixels are
    // read.
    snapshot_width = swapchain->extent.width;
    snapshot_height = swapchain->extent.height;
    snapshot_format = swapchain->format;
    frame_sets[frame_set_index].snapshot_wanted = true;
}

// True when there is a swapchain to draw into. On false, Frame ends undrawn, and as
// swapchain_stale is still set, a later packet tries again.
bool Thread::RebuildSwapchain() {
    const Window::Size pixels = Window::PixelSize();
    // A zero size does not count as a change, so minimising alone does not mark a good swapchain
    // stale.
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
    // Outstanding presents are waited for first and the GPU second, because both may still use
    // images of the swapchain about to be replaced.
    if (!FrameGeneration::WaitForPresents(0)) {
        swapchain_stale = true;
    }
    if (!WaitIdle(device)) {
        return false;
    }
    const Settings::Values now = Settings::Get();
    // Must be set before Create. It is read straight from the settings and not from
    // current_settings.
    swapchain->wants_hdr = now.hdr;
    if (Catcher::On) {
        Catcher::NoteEvent("the swapchain is made again", 0);
    }
    swapchain_stale = !swapchain->Create(pixels.width, pixels.height);
    if (swapchain_stale) {
        return false;
    }
    // Paper white is held at 1 nit or more, as it is the divisor two lines down. A paper white of
    // 200 nits gives a white of 0.02 on a scale where 1.0 is 10,000 nits, and a peak of 1000 nits
    // then gives a brightness of 5. Both values are 0 without HDR.
    const float paper_white = std::max(1.0f, static_cast<float>(now.hdr_paper_white_nits));
    const float white = swapchain->hdr ? paper_white / 10'000.0f : 0.0f;
    hdr_brightness =
        swapchain->hdr ? std::max(1.0f, static_cast<float>(now.hdr_peak_nits) / paper_white) : 0.0f;
    const auto format = static_cast<vk::Format>(swapchain->format);
    // Both run, so a failure of the first still leaves the second made for the new format.
    const bool interface = Ui::Build(format, white);
    const bool relay = ImguiRelay::Build(format, white);
    // If either build failed the swapchain stays marked stale, so the next packet goes through the
    // whole rebuild again.
    swapchain_stale = !interface || !relay;
    SavePipelineCache(device);
    return !swapchain_stale;
}

// Settles which picture size this frame needs: the one the game lists, else the one in use, else
// the default. The scene is rebuilt only when that differs from the present size or a resize is
// forced.
bool Thread::SizeScene(const Scene::Header& header, const SceneRing::Packet& packet) {
    // A width of 0 means no complete set of scene images exists, either because none was made yet
    // or because ResizeScene failed part of the way.
    vk::Extent2D wanted = picture_size.width == 0 ? default_picture_size : picture_size;
    // The game's render-target table counts only for a frame with a world.
    const auto has_world = HeaderValue<std::uint32_t>(header, 880) == 0;
    const auto entries = HeaderValue<std::uint32_t>(header, 892);
    const auto index = HeaderValue<std::uint32_t>(header, 904);
    // The index comes from the packet, so it must lie within the table's own count and within 32
    // entries before it is used for an address.
    if (has_world && index < std::min<std::uint32_t>(entries, 32)) {
        // Entries are 16 bytes with the width at 8 and the height at 12, so for index 2 the width
        // lies 40 bytes past the table's start.
        const std::uint64_t entry = packet.host + TargetTable + 16ull * index;
        vk::Extent2D listed;
        std::memcpy(&listed.width, reinterpret_cast<const void*>(entry + 8), 4);
        std::memcpy(&listed.height, reinterpret_cast<const void*>(entry + 12), 4);
        // A size that has failed is not tried again on every frame. If 3840x2160 was refused and
        // 1920x1080 took its place, later frames listing 3840x2160 keep 1920x1080 and need no
        // resize.
        if (listed != refused_size) {
            wanted = listed;
        }
    }
    if (wanted == picture_size && !force_resize) {
        return true;
    }
    if (ResizeScene(wanted)) {
        return true;
    }
    LOG_ERROR(Render_Vulkan, "Orvane: no room for the scene's images at {}x{}", wanted.width,
              wanted.height);
    refused_size = wanted;
    // Falls back to 1920x1080, unless that is the very size that just failed.
    return wanted != vk::Extent2D{1920, 1080} && ResizeScene({1920, 1080});
}

namespace {

// For the developer tools' "Video debug info".
void PublishSizes(vk::Extent2D render, vk::Extent2D picture) {
    auto& run = Core::Devtools::RunState::Instance();
    // Relaxed, as each value stands alone; a reader may for a moment see a new width beside an old
    // height.
    run.game_width.store(render.width, std::memory_order_relaxed);
    run.game_height.store(render.height, std::memory_order_relaxed);
    run.output_width.store(picture.width, std::memory_order_relaxed);
    run.output_height.store(picture.height, std::memory_order_relaxed);
    const std::string_view upscaler = Upscaler::DisplayName(Upscaler::ActiveKind());
    run.fsr_on.store(upscaler.starts_with("FSR"), std::memory_order_relaxed);
}

} // namespace

// Rebuilds everything that depends on the scene's size. Later steps take views made by earlier
// ones, so the order is fixed: depth before Velocity, Velocity and Look before MotionBlur, Glass
// before Water, Fog and Effects.
bool Thread::ResizeScene(vk::Extent2D picture) {
    if (!FrameGeneration::WaitForPresents(0)) {
        swapchain_stale = true;
    }
    // Frames already submitted may still use the images that are destroyed below.
    if (!WaitIdle(device)) {
        return false;
    }
    // Cleared before any work, so that a failure further down leaves 0x0 behind and the next
    // SizeScene does not take a half-built scene for a finished one.
    picture_size = vk::Extent2D{};
    force_resize = false;
    // The size comes from the game's packet: nothing the device cannot make is asked of it.
    if (picture.width == 0 || picture.height == 0 || picture.width > max_image_size ||
        picture.height > max_image_size) {
        return false;
    }
    if (!EnterStep("Upscaler::Resize") ||
        !Upscaler::Resize(Upscaler::RenderSize(picture), picture)) {
        return false;
    }
    // The upscaler may have turned itself off.
    const vk::Extent2D render = Upscaler::RenderSize(picture);
    // Both old images go before a new one is made, so the two generations never need memory at the
    // same time.
    for (Image& depth : depth_images) {
        memory->DestroyImage(depth);
    }
    if (!EnterStep("the scene's depth images")) {
        return false;
    }
    for (Image& depth : depth_images) {
        depth = memory->CreateImage(
            DepthFormat, render,
            vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eDepthStencilAttachment,
            vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        if (!depth.image) {
            return false;
        }
    }
    const Image& depth = depth_images[0];
    const vk::ImageView second_depth = depth_images[1].view;
    if (!EnterStep("Velocity::Resize") || !Velocity::Resize(render, depth.view, second_depth)) {
        return false;
    }
    // The steps that cannot fail are left out when a test fails them; the resize goes on.
    if (EnterStep("Upscaler::BindInputs")) {
        Upscaler::BindInputs(depth.image, depth.view, Velocity::MotionImage(),
                             Velocity::MotionViewAlt());
    }
    if (EnterStep("FrameGeneration::Resize")) {
        FrameGeneration::Resize(render, picture, depth.view);
    }
    // Here a step that is refused or fails stops the chain, and the passes after it are not called
    // for the new size.
    if (!EnterStep("Look::Resize") ||
        !Look::Resize(render, picture, vk::Format::eR8G8B8A8Unorm, depth.view) ||
        !EnterStep("ShadowTrace::Resize") || !ShadowTrace::Resize(render, depth.view) ||
        !EnterStep("MotionBlur::Resize") ||
        !MotionBlur::Resize(render, Velocity::MotionView(), depth.view, second_depth,
                            Look::SceneColorImage(), Look::SceneColorView()) ||
        !EnterStep("World::Resize") || !World::Resize(render, depth.view, second_depth) ||
        !EnterStep("Glass::Resize") || !Glass::Resize(render) || !EnterStep("Water::Resize") ||
        !Water::Resize(render, Glass::SceneCopyView()) || !EnterStep("SelfTranslucent::Resize") ||
        !SelfTranslucent::Resize(render)) {
        return false;
    }
    if (EnterStep("Fog::Resize")) {
        Fog::Resize(depth.view, Look::SceneColorView(), Glass::SceneCopyView());
    }
    if (!EnterStep("Particles::Resize") ||
        !Particles::Resize(depth.view, Look::SceneColorView(), render)) {
        return false;
    }
    if (EnterStep("Effects::Resize")) {
        Effects::Resize(depth.view, Glass::SceneCopyView());
    }
    // Stored only after the last step that can fail, which is what makes a nonzero picture_size
    // mean a complete scene.
    picture_size = picture;
    render_size = render;
    PublishSizes(render, picture);
    SavePipelineCache(device);
    LOG_INFO(Render_Vulkan, "Orvane: the scene is drawn at {}x{} for a picture of {}x{}",
             render.width, render.height, picture.width, picture.height);
    return true;
}

// Gives free slots the room that frames have asked for, one after another, until the ring names no
// more or something fails. It runs on the render thread, twice in a frame that gets past its
// fence.
void Thread::GrowSlots() {
    // After a failed growth nothing is tried for a while, see GrowthFailed.
    if (frame_number < no_growth_before) {
        return;
    }
    for (;;) {
        Room room;
        const std::uint32_t slot = SceneRing::SlotToGrow(room);
        if (slot == NoSlot) {
            // The shortage is over only when every slot has its room; until then frames with
            // missing parts are drawn rather than skipped.
            if (ring_shrunk && SceneRing::AllHaveRoom()) {
                ring_shrunk = false;
                LOG_INFO(Render_Vulkan,
                         "Orvane scene ring: every slot has the room the frames want");
            }
            return;
        }
        // The passes' own buffers are made ready for the new room before the slot is, so no packet
        // can arrive in a larger slot than they can follow.
        if (!Contours::Hold(room, frame_number) || !Deformers::HoldBlended(room[8])) {
            GrowthFailed("the outlines' buffers", room);
            return;
        }
        const std::uint64_t bytes = SlotBytes(room);
        // Rounded up to whole megabytes for the log: 16 MB and one byte reads as 17.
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
        // The old buffer stays in the ring until this succeeds. If the ring turns the new one
        // down, that is destroyed and nothing has changed.
        if (!SceneRing::ReplaceSlot(
                slot, SceneRing::SlotMemory{reinterpret_cast<std::uint64_t>(grown.mapped),
                                            grown.address, room})) {
            memory->Destroy(grown);
            return;
        }
        // The ring already hands out the new memory, so the old buffer can go. DeviceLost is told
        // first, while slots[slot] still gives the address to be forgotten.
        DeviceLost::ForgetPacket(reinterpret_cast<std::uint64_t>(slots[slot].mapped));
        memory->Destroy(slots[slot]);
        slots[slot] = grown;
        LOG_INFO(Render_Vulkan, "Orvane scene ring: slot {} grew to {} MB, with room for {}", slot,
                 megabytes, DescribeRoom(room));
    }
}

void Thread::GrowthFailed(const std::string& what, const Room& room) {
    // The next attempt waits 600 drawn frames, about ten seconds at 60 frames a second. This is
    // renewed by every failure, also by those that return just below without a log line.
    no_growth_before = frame_number + 600;
    if (ring_shrunk) {
        return;
    }
    // Shrinking and logging happen once per shortage. The flag also stops SkipFrame from skipping,
    // as waiting for a larger slot has no point while there is no memory.
    ring_shrunk = true;
    SceneRing::Shrink();
    LOG_ERROR(Render_Vulkan,
              "Orvane scene ring: no memory for {} with room for {}; every frame takes the least "
              "room of the slots until there is",
              what, DescribeRoom(room));
}

// May be called more than once and from several threads; only the first call has an effect. It
// returns without waiting for the renderer to start.
void Start() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Opened on the caller's thread, before the new one exists, so builds already count as
        // running when Start returns. Run closes the phase after Init.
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

// Carries over the settings that can change while the game runs and keeps the rest as they were at
// the start. Occlusion started at Original and offered at Low stays Original; started at any other
// quality and offered at Low it becomes Medium; offered at Off it is Off.
void OfferSettings(Settings::Values& out, const Settings::Values& start,
                   const Settings::Values& offered) {
    // Overwrites the target before `offered` is read, so the two must not be the same object.
    out = start;
    out.fullscreen = offered.fullscreen;
    out.exclusive_fullscreen = offered.exclusive_fullscreen;
    out.width = offered.width;
    out.height = offered.height;
    out.vsync = offered.vsync;
    out.shadow_quality = offered.shadow_quality;
    // Occlusion can be switched off and on while running, but its quality needs a restart.
    out.ambient_occlusion =
        offered.ambient_occlusion == Settings::Quality::Off      ? Settings::Quality::Off
        : start.ambient_occlusion == Settings::Quality::Original ? Settings::Quality::Original
                                                                 : Settings::Quality::Medium;
    out.motion_blur = offered.motion_blur;
    out.antialiasing = offered.antialiasing;
    out.bloom = offered.bloom;
    out.outlines = offered.outlines;
    out.decals = offered.decals;
    out.glass_refraction = offered.glass_refraction;
    out.fog_shadows = offered.fog_shadows;
    out.distortion = offered.distortion;
    out.anisotropic_filtering = offered.anisotropic_filtering;
    out.field_of_view = offered.field_of_view;
    out.screen_shake = offered.screen_shake;
    out.upscale_sharpening = offered.upscale_sharpening;
    out.low_latency = offered.low_latency;
    out.hud_vell_meter = offered.hud_vell_meter;
    out.hud_health_bar = offered.hud_health_bar;
    out.hud_crosshair = offered.hud_crosshair;
    out.texture_streaming_mb = offered.texture_streaming_mb;
}

// Can be called from any thread. The render thread acts on it in the next frame that is not
// skipped.
void MarkSettingsPending() {
    g_settings_pending = true;
}

// Sorts the caller's array in place, so the order of the frames is lost afterwards. The intervals
// are in microseconds and are logged in milliseconds; an interval of exactly 20 ms does not count
// as over 20 ms.
void LogPacing(std::uint32_t count, std::string_view label, std::uint32_t* intervals) {
    std::sort(intervals, intervals + count);
    const auto over = [&](std::uint32_t us) {
        return std::count_if(intervals, intervals + count,
                             [us](std::uint32_t v) { return v > us; });
    };
    // With an even count this is the upper of the two middle values: index 2 of 4. No intervals at
    // all give 0 instead of a read outside the array.
    const double median = count == 0 ? 0.0 : intervals[count / 2] / 1000.0;
    // Multiplied in 64 bits so a large count cannot overflow. 1000 intervals give index 990, and
    // the division always leaves the index below the count.
    const double p99 = count == 0 ? 0.0 : intervals[std::uint64_t{count} * 99 / 100] / 1000.0;
    const double longest = count == 0 ? 0.0 : intervals[count - 1] / 1000.0;
    LOG_INFO(Render_Vulkan,
             "Orvane pacing: {} median {:.2f} ms, 99% {:.2f}, longest {:.2f}; {} over 20 ms, {} "
             "over 33 ms, {} over 50 ms, {} over 90 ms",
             label, median, p99, longest, over(20000), over(33000), over(50000), over(90000));
}

// Names only the counts that differ from the start room, so a log line shows just what has grown.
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

// A frame with missing parts is dropped in the hope of a larger slot, but at most five in a row:
// with skipped_in_row at 0 to 4 it is skipped, at 5 it is drawn incomplete. Frames marked to be
// kept, and all frames during a memory shortage, are drawn regardless.
bool SkipFrame(std::uint32_t missing, bool keep, bool ring_shrunk, std::uint32_t skipped_in_row) {
    return missing != 0 && !keep && !ring_shrunk && skipped_in_row < 5;
}

// Rounds the room up to whole megabytes and adds 64 KB. Exactly 16 MB of room gives 16,842,752
// bytes; one byte more gives 17 MB and 64 KB, or 17,891,328.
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

// Makes GrowSlots act as if there were no memory for a larger slot. The buffers made by Init do
// not look at this.
void SetFailSlotBuffers(bool fail) {
    g_fail_slot_buffers = fail;
}

bool FailSlotBuffers() {
    return g_fail_slot_buffers;
}

// The values are read one after another, not as one snapshot, so a frame presented in between can
// show in one and not in another.
PresentCounts Presents() {
    return {Renderer::g_presents.load(), Renderer::g_generating_frames.load(), GeneratedShown()};
}

// Runs the work on the render thread with the device and memory at hand. Skipped, undrawn and
// failed frames leave it waiting for the next one that is submitted.
void AfterNextDrawnFrame(std::function<void(const Device&, Memory&)> work) {
    const std::scoped_lock lock{Renderer::g_after_drawn_mutex};
    Renderer::g_after_drawn = std::move(work);
}

} // namespace Orvane::RendererDetail
