/*
 * Runs one display port: game threads register buffers and queue flips, and a present thread shows
 * them at paced vblanks. SubmitFlip counts a flip, takes a pool frame and queues a request;
 * PresentThread takes it out, and Flip presents it, updates the status, fires events and releases
 * the buffer shown before. The driver's mutex guards the queue, open state and flip rate. The
 * port's own mutexes guard buffers and flip status, vblank status and labels, and event lists.
 * Where they nest, the driver's mutex comes first, and vblank_mutex is taken inside port_mutex or
 * around event_mutex, so keep that order.
 */
#include "core/libraries/videoout/driver.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/devtools/run_state.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/time.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "imgui/renderer/imgui_core.h"
#include "sdl_window/sdl_glue.h"

namespace Libraries::VideoOut {

namespace {

using Kernel::EqueueInternal;
using Kernel::EventFilter;


std::unique_ptr<VideoOutDriver>& DriverHolder() {
    // Made after the flip pool's holder (the graphics driver registers first), so destroyed
    // before it at exit.
    static std::unique_ptr<VideoOutDriver> driver;
    // Empty until SetDriver fills it, so GetDriver gives null before that.
    return driver;
}

// Checks 4 to 7 of a registration and of an attribute change.
std::int32_t CheckAttribute(const OrbisVideoOutBufferAttribute& attribute) {
    // The order of these checks decides which error the game sees when several members are wrong.
    if (attribute.reserved0 != 0 || attribute.reserved1 != 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid reserved members");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (attribute.aspect_ratio != 0) {
        LOG_ERROR(Lib_VideoOut, "Invalid aspect ratio = {}", attribute.aspect_ratio);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ASPECT_RATIO;
    }
    // Equality passes: a width of 1920 fits a pitch of 1920, while 1921 is refused.
    if (attribute.width > attribute.pitch_in_pixel) {
        LOG_ERROR(Lib_VideoOut, "Buffer width {} is larger than pitch {}", attribute.width,
                  attribute.pitch_in_pixel);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_PITCH;
    }
    if (attribute.tiling_mode >= 2) {
        LOG_ERROR(Lib_VideoOut, "Invalid tilingMode = {}", attribute.tiling_mode);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_TILING_MODE;
    }
    return 0;
}

} // namespace

// The pointer is borrowed and dies with the next SetDriver call.
VideoOutDriver* GetDriver() {
    return DriverHolder().get();
}

void SetDriver(std::unique_ptr<VideoOutDriver> driver) {
    // The old present thread ends before the new one starts: both would run overlay frames.
    DriverHolder().reset();
    DriverHolder() = std::move(driver);
}

std::uint32_t VblankRate() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const auto& setting = settings->gpu.vblank_frequency;
    if (setting.value < 30) {
        return 30;
    }
    const std::uint32_t rate = setting.GameOrUserValue();
    // The rate is unsigned, so this catches exactly 0.
    if (rate < 1) {
        LOG_WARNING(Lib_VideoOut, "vblank_frequency {} is below 1, using 30", rate);
        return 30;
    }
    return rate;
}

VideoOutDriver::VideoOutDriver(std::uint32_t width, std::uint32_t height,
                               std::shared_ptr<Orvane::FlipPool> pool_)
    : pool{std::move(pool_)} {
    main_port.resolution = {width, height, width, height, 3, 50.0f, 0, 0, {}};
    // Started last in the constructor body, when every member is constructed and the resolution is
    // set, because the thread uses this object at once.
    present_thread = std::jthread{[this](std::stop_token stop) { PresentThread(stop); }};
}

VideoOutDriver::~VideoOutDriver() {
    present_thread.request_stop();
    // The present thread may still hand calls to the main thread while it winds down. Serving them
    // here until it reports its end keeps it from waiting on a thread that is itself stuck in
    // join.
    while (!ended.load(std::memory_order_acquire)) {
        Frontend::RunMainThreadCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    present_thread.join();
}

// Returns handle 1, the one value GetPort accepts. A second open without a close is refused as
// busy.
std::int32_t VideoOutDriver::Open() {
    std::scoped_lock lock{mutex};
    if (main_port.is_open) {
        return ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY;
    }
    main_port.is_open = true;
    return 1;
}

// Holds the driver's mutex throughout and takes the port's mutexes one after another inside it.
// Queued requests are not removed, so the present thread can still carry out flips for a port that
// was closed.
void VideoOutDriver::Close() {
    std::scoped_lock lock{mutex};
    VideoOutPort& port = main_port;
    port.is_open = false;
    port.flip_rate = 0;
    {
        std::scoped_lock vblank{port.vblank_mutex};
        port.vblank_status = {};
        port.buffer_labels.fill(0);
    }
    {
        std::scoped_lock attributes{port.port_mutex};
        // With no previous buffer recorded, the next flip releases no label.
        port.prev_index = -1;
        port.groups.fill({});
        port.flip_status = {};
        port.buffer_slots.fill({});
    }
    std::scoped_lock events{port.event_mutex};
    for (const std::int32_t handle : port.flip_events) {
        // The lookup can fail for a queue that no longer exists; its entry is then just dropped
        // with the list.
        if (const auto queue = Kernel::GetEqueue(handle)) {
            queue->RemoveEvent(Kernel::VideoOutFlipIdent, VideoOutFilter);
        }
    }
    port.flip_events.clear();
    for (const std::int32_t handle : port.vblank_events) {
        if (const auto queue = Kernel::GetEqueue(handle)) {
            queue->RemoveEvent(Kernel::VideoOutVblankIdent, VideoOutFilter);
        }
    }
    port.vblank_events.clear();
}

VideoOutPort* VideoOutDriver::GetPort(std::int32_t handle) {
    return handle == 1 ? &main_port : nullptr;
}

bool VideoOutDriver::IsOpen() {
    std::scoped_lock lock{mutex};
    return main_port.is_open;
}

// The present thread reads the rate anew at each vblank, so a change applies from the next one.
void VideoOutDriver::SetFlipRate(std::int32_t rate) {
    std::scoped_lock lock{mutex};
    main_port.flip_rate = rate;
}

// Claims an attribute group and a run of slots for the given addresses. Every check comes before
// the first write, so a refused call leaves the port as it was. The returned group number, which
// may be 0, is what UnregisterBuffers and ChangeBufferAttribute expect.
std::int32_t VideoOutDriver::RegisterBuffers(VideoOutPort* port, std::int32_t start_index,
                                             const void* const* addresses, std::int32_t count,
                                             const OrbisVideoOutBufferAttribute* attribute) {
    std::unique_lock lock{port->port_mutex};
    const auto free_group = std::find_if(port->groups.begin(), port->groups.end(),
                                         [](const AttributeGroup& g) { return !g.occupied; });
    if (free_group == port->groups.end()) {
        return ORBIS_VIDEO_OUT_ERROR_NO_EMPTY_SLOT;
    }
    // Negative arguments become huge unsigned values, so the range test below refuses them too: -1
    // turns into 4294967295.
    const auto start = static_cast<std::uint32_t>(start_index);
    const auto number = static_cast<std::uint32_t>(count);
    // Start 14 with 2 buffers gives 16 and passes, filling slots 14 and 15; with 3 it gives 17 and
    // is refused.
    if (number > 16 || start > 16 || std::uint64_t{start} + number >= 17) {
        LOG_ERROR(Lib_VideoOut,
                  "Attempted to register too many buffers startIndex = {}, bufferNum = {}",
                  start_index, count);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    // All slots are tested before any is filled, so an occupied one cannot leave half a
    // registration behind.
    for (std::uint32_t i = 0; i < number; ++i) {
        if (port->buffer_slots[start + i].group != -1) {
            return ORBIS_VIDEO_OUT_ERROR_SLOT_OCCUPIED;
        }
    }
    if (const std::int32_t refused = CheckAttribute(*attribute); refused != 0) {
        return refused;
    }
    LOG_INFO(Lib_VideoOut,
             "startIndex = {}, bufferNum = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = "
             "{}, width = {}, height = {}, pitchInPixel = {}, option = {:#x}",
             start_index, count, GetPixelFormatString(attribute->pixel_format),
             attribute->aspect_ratio, attribute->tiling_mode, attribute->width, attribute->height,
             attribute->pitch_in_pixel, attribute->option);
    const auto group = static_cast<std::int32_t>(free_group - port->groups.begin());
    free_group->attribute = *attribute;
    free_group->occupied = true;
    for (std::uint32_t i = 0; i < number; ++i) {
        const auto address = reinterpret_cast<std::uint64_t>(addresses[i]);
        port->buffer_slots[start + i] = {group, address, 0};
        {
            // Labels belong to vblank_mutex, not to the port_mutex already held. A label of 0
            // marks the buffer as free, and the notify after it wakes one waiter.
            std::scoped_lock vblank{port->vblank_mutex};
            port->buffer_labels[start + i] = 0;
        }
        port->label_cv.notify_one();
        LOG_INFO(Lib_VideoOut, "buffers[{}] = {:#x}", start + i, address);
    }
    return group;
}

// Frees the group and each slot that points to it, so both can be registered again. Flips already
// queued are not touched.
std::int32_t VideoOutDriver::UnregisterBuffers(VideoOutPort* port, std::int32_t group) {
    std::scoped_lock lock{port->port_mutex};
    if (group < 0 || group >= MaxAttributeGroups || !port->groups[group].occupied) {
        LOG_ERROR(Lib_VideoOut, "Invalid attribute index {}", group);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    port->groups[group].occupied = false;
    for (BufferSlot& slot : port->buffer_slots) {
        if (slot.group == group) {
            slot.group = -1;
        }
    }
    return 0;
}

std::int32_t VideoOutDriver::ChangeBufferAttribute(VideoOutPort* port, std::int32_t group,
                                                   const OrbisVideoOutBufferAttribute* attribute) {
    std::scoped_lock lock{port->port_mutex};
    if (group < 0 || group >= MaxAttributeGroups || !port->groups[group].occupied) {
        LOG_ERROR(Lib_VideoOut, "Invalid attribute index {}", group);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (const std::int32_t refused = CheckAttribute(*attribute); refused != 0) {
        return refused;
    }
    LOG_INFO(Lib_VideoOut,
             "attributeIndex = {}, pixelFormat = {}, aspectRatio = {}, tilingMode = {}, width = "
             "{}, height = {}, pitchInPixel = {}, option = {:#x}",
             group, GetPixelFormatString(attribute->pixel_format), attribute->aspect_ratio,
             attribute->tiling_mode, attribute->width, attribute->height,
             attribute->pitch_in_pixel, attribute->option);
    // Replaces the attribute for the whole group; its slots keep their addresses.
    port->groups[group].attribute = *attribute;
    return 0;
}

// Counts the flip first and queues it afterwards, so the status already shows it as pending while
// this thread is still getting a frame. False means the queue was full and nothing was changed.
bool VideoOutDriver::SubmitFlip(VideoOutPort* port, std::int32_t index, std::int64_t flip_arg,
                                bool eop) {
    {
        std::scoped_lock lock{port->port_mutex};
        // The 18th pending flip is refused. Index -1, a flip without a buffer, skips the limit but
        // is still counted.
        if (index != -1 && port->flip_status.flip_pending_num >= MaxPendingFlips) {
            LOG_ERROR(Lib_VideoOut, "Flip queue is full");
            return false;
        }
        if (eop) {
            ++port->flip_status.gc_queue_num;
        }
        ++port->flip_status.flip_pending_num;
        port->flip_status.submit_tsc = Kernel::sceKernelReadTsc();
    }
    // Held over both taking the frame and queueing it, so concurrent submitters queue requests in
    // the order they took frames. The driver's mutex is locked only after TakeFree, which leaves
    // the present thread able to take requests meanwhile.
    std::scoped_lock submit{submit_mutex};
    Orvane::FlipPool::Frame* const frame = pool->TakeFree();
    std::scoped_lock lock{mutex};
    requests.push_back({frame, port, flip_arg, index, eop});
    return true;
}

// Duplicates are kept: a queue added twice is triggered twice per event, and RemoveEventQueue
// takes out one entry at a time.
void VideoOutDriver::AddEventQueue(VideoOutPort* port, bool flip, std::int32_t queue) {
    std::scoped_lock lock{port->event_mutex};
    (flip ? port->flip_events : port->vblank_events).push_back(queue);
}

void VideoOutDriver::RemoveEventQueue(VideoOutPort* port, bool flip, std::int32_t queue) {
    std::scoped_lock lock{port->event_mutex};
    auto& list = flip ? port->flip_events : port->vblank_events;
    if (const auto found = std::find(list.begin(), list.end(), queue); found != list.end()) {
        list.erase(found);
    }
}

void VideoOutDriver::FireEvents(VideoOutPort& port, bool flip, std::uint64_t ident,
                                std::uint64_t data) {
    // The list is copied so that event_mutex is not held while queues are triggered. A queue
    // removed in between can therefore still get this one event.
    std::vector<std::int32_t> queues;
    {
        std::scoped_lock lock{port.event_mutex};
        queues = flip ? port.flip_events : port.vblank_events;
    }
    for (const std::int32_t handle : queues) {
        if (const auto queue = Kernel::GetEqueue(handle)) {
            queue->TriggerEvent(ident, VideoOutFilter, data);
        }
    }
}

// Runs on the present thread with no lock held on entry. The order matters: the picture is
// presented before the status and events announce it, and the old buffer is released last, once it
// has been replaced.
void VideoOutDriver::Flip(const Request& request) {
    pool->Present(request.frame, false, true);
    VideoOutPort& port = *request.port;
    // Receives the index shown until now. With buffer 0 on screen and a request for 1, prev_index
    // becomes 1 and label 0 is cleared below.
    std::int32_t shown_before = -1;
    {
        std::scoped_lock lock{port.port_mutex};
        // Closing the port on a game thread resets it meanwhile.
        shown_before = std::exchange(port.prev_index, request.index);
        OrbisVideoOutFlipStatus& status = port.flip_status;
        ++status.count;
        status.process_time = Kernel::sceKernelGetProcessTime();
        status.tsc = Kernel::sceKernelReadTsc();
        status.flip_arg = request.flip_arg;
        status.current_buffer = request.index;
        // A close meanwhile reset both counts; the flips queued before it must not take them
        // below zero.
        if (request.eop && status.gc_queue_num > 0) {
            --status.gc_queue_num;
        }
        if (status.flip_pending_num > 0) {
            --status.flip_pending_num;
        }
    }
    // The argument sits above the low 16 bits, which carry the ident: 5 gives 0x50000 combined
    // with the ident. The top 16 bits of the argument are shifted out, and the cast keeps a
    // negative one from being shifted as signed.
    FireEvents(port, true, Kernel::VideoOutFlipIdent,
               (static_cast<std::uint64_t>(request.flip_arg) << 16) | Kernel::VideoOutFlipIdent);
    // Skips -1, which stands for no earlier buffer, and keeps the label index within the array.
    if (shown_before >= 0 && shown_before < MaxDisplayBuffers) {
        {
            std::scoped_lock vblank{port.vblank_mutex};
            port.buffer_labels[shown_before] = 0;
        }
        port.label_cv.notify_one();
    }
}

// Copies the request out under the lock, so Flip can present it without blocking threads that
// submit.
std::optional<Request> VideoOutDriver::TakeRequest() {
    std::scoped_lock lock{mutex};
    if (requests.empty()) {
        return std::nullopt;
    }
    Request request = requests.front();
    requests.pop_front();
    return request;
}

void VideoOutDriver::PresentThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:PresentThread");
    // Read once: a changed setting reaches a running thread through FlipPeriod at most, not
    // through this rate.
    const std::uint32_t rate = VblankRate();
    std::int64_t period = Orvane::Pacing::FlipPeriod(rate);
    Common::AccurateTimer timer{period};
    VideoOutPort& port = main_port;
    while (!stop.stop_requested()) {
        // The period for the same rate can change while running, so it is asked for each round and
        // the timer is rebuilt only when it differs.
        if (const std::int64_t now = Orvane::Pacing::FlipPeriod(rate); now != period) {
            period = now;
            timer = Common::AccurateTimer{period};
        }
        timer.Start();
        // While paused, the last frame is presented again, but no request is taken, no event fires
        // and the vblank count stands still. The timer still paces the loop, and a stop request is
        // still noticed.
        if (Core::Devtools::RunState::Instance().IsPaused()) {
            if (Orvane::FlipPool::Frame* const last = pool->LastFrame()) {
                pool->Present(last, true, false);
            }
            timer.End();
            continue;
        }
        std::uint64_t count = 0;
        {
            std::scoped_lock vblank{port.vblank_mutex};
            count = port.vblank_status.count;
        }
        std::int32_t flip_rate = 0;
        bool open = false;
        {
            std::scoped_lock lock{mutex};
            // Negative rates count as 0. A rate of -1 would otherwise make the divisor below zero.
            flip_rate = std::max(port.flip_rate, 0);
            open = port.is_open;
        }
        // Rate 0 allows flips at every vblank, rate 1 at every second one and rate 2 at every
        // third: with rate 2, counts 0, 3 and 6 pass.
        if (count % (static_cast<std::uint64_t>(flip_rate) + 1) == 0) {
            bool flipped = false;
            while (const auto request = TakeRequest()) {
                Flip(*request);
                flipped = true;
                // Normally one request is shown per allowed vblank. With low latency on, the loop
                // goes on until the queue is empty.
                if (!Orvane::LowLatency::IsOn()) {
                    break;
                }
            }
            if (!flipped && timer.OwedTime() < 0) {
                // With no flip to show, a closed port gets a fresh pool frame, while an open one
                // repeats its last frame, and just when the overlay asks for frames.
                if (!open) {
                    pool->Present(pool->TakeFree(), false, false);
                } else if (ImGui::Core::IsInitialized() && ImGui::Core::NeedsFrames()) {
                    if (Orvane::FlipPool::Frame* const last = pool->LastFrame()) {
                        pool->Present(last, true, false);
                    }
                }
            }
            Orvane::LowLatency::OnVblank();
        }
        {
            // The events go out before the count is raised, under the same lock, so the first
            // vblank reports 0 and the third reports 2, as 0x20000 combined with the ident.
            std::scoped_lock vblank{port.vblank_mutex};
            FireEvents(port, false, Kernel::VideoOutVblankIdent,
                       (port.vblank_status.count << 16) | Kernel::VideoOutVblankIdent);
            ++port.vblank_status.count;
            port.vblank_status.process_time = Kernel::sceKernelGetProcessTime();
            port.vblank_status.tsc = Kernel::sceKernelReadTsc();
        }
        // Waiters are woken after the lock is released, when the new count is already in place.
        port.vblank_cv.notify_all();
        timer.End();
    }
    pool->StopOverlay();
    // Set after the overlay has stopped, so the destructor goes on serving main-thread calls
    // during that step. The release store pairs with the destructor's acquire load.
    ended.store(true, std::memory_order_release);
}

} // namespace Libraries::VideoOut
