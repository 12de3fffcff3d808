// The state behind the video-out library: the one display port with its registered buffers,
// the flips the game submitted and the present thread "Orvane:PresentThread" that plays the
// display's vertical blanks. The game's buffers are never shown; what the game paces itself by
// is exact: flips are accepted or refused, carried out one per flip blank in submission order,
// reflected in the flip status and announced through the kernel event queues.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/libraries/videoout/buffer.h"
#include "graphics/orvane/flip_pool.h"

namespace Libraries::VideoOut {

struct BufferSlot {
    std::int32_t group = -1;
    std::uint64_t address_left = 0;
    std::uint64_t address_right = 0;
};

struct AttributeGroup {
    bool occupied = false;
    OrbisVideoOutBufferAttribute attribute{};
};

struct VideoOutPort {
    OrbisVideoOutResolutionStatus resolution{};
    std::array<BufferSlot, MaxDisplayBuffers> buffer_slots{};
    std::array<std::uint64_t, MaxDisplayBuffers> buffer_labels{};
    std::array<AttributeGroup, MaxAttributeGroups> groups{};
    OrbisVideoOutFlipStatus flip_status{};
    OrbisVideoOutVblankStatus vblank_status{};
    // Guarded by the event mutex: the queues are added and deleted on game threads while the
    // present thread fires them.
    std::vector<std::int32_t> flip_events;
    std::vector<std::int32_t> vblank_events;
    std::mutex event_mutex;
    std::mutex vblank_mutex;
    std::mutex port_mutex;
    std::condition_variable label_cv;
    std::condition_variable vblank_cv;
    // Guarded by the driver mutex.
    std::int32_t flip_rate = 0;
    // Guarded by the port mutex.
    std::int32_t prev_index = -1;
    bool is_open = false;

    // Whether the index names a registered buffer.
    bool IsRegistered(std::int32_t index) const {
        return index >= 0 && index < MaxDisplayBuffers && buffer_slots[index].group != -1;
    }
};

struct Request {
    Orvane::FlipPool::Frame* frame = nullptr;
    VideoOutPort* port = nullptr;
    std::int64_t flip_arg = 0;
    std::int32_t index = -1;
    bool eop = false;
};

class VideoOutDriver {
public:
    // Starts the present thread on the pool the driver keeps for its life.
    VideoOutDriver(std::uint32_t width, std::uint32_t height,
                   std::shared_ptr<Orvane::FlipPool> pool);
    // Stops and joins the present thread, answering calls to the main thread meanwhile when it
    // runs on the main thread (the overlay's shutdown makes some).
    ~VideoOutDriver();
    VideoOutDriver(const VideoOutDriver&) = delete;
    VideoOutDriver& operator=(const VideoOutDriver&) = delete;

    std::int32_t Open();
    void Close();
    VideoOutPort* GetPort(std::int32_t handle);
    bool IsOpen();
    void SetFlipRate(std::int32_t rate);

    std::int32_t RegisterBuffers(VideoOutPort* port, std::int32_t start_index,
                                 const void* const* addresses, std::int32_t count,
                                 const OrbisVideoOutBufferAttribute* attribute);
    std::int32_t UnregisterBuffers(VideoOutPort* port, std::int32_t group);
    std::int32_t ChangeBufferAttribute(VideoOutPort* port, std::int32_t group,
                                       const OrbisVideoOutBufferAttribute* attribute);
    // False when the queue is full. The index is -1 or a registered buffer (callers check).
    bool SubmitFlip(VideoOutPort* port, std::int32_t index, std::int64_t flip_arg, bool eop);

    // Adding and deleting the port's flip and vertical-blank event queues.
    void AddEventQueue(VideoOutPort* port, bool flip, std::int32_t queue);
    void RemoveEventQueue(VideoOutPort* port, bool flip, std::int32_t queue);

    Orvane::FlipPool& Pool() {
        return *pool;
    }

private:
    void Flip(const Request& request);
    void PresentThread(std::stop_token stop);
    std::optional<Request> TakeRequest();
    static void FireEvents(VideoOutPort& port, bool flip, std::uint64_t ident,
                           std::uint64_t data);

    std::mutex mutex;
    std::mutex submit_mutex;
    VideoOutPort main_port;
    std::deque<Request> requests;
    const std::shared_ptr<Orvane::FlipPool> pool;
    std::atomic<bool> ended{false};
    std::jthread present_thread;
};

// The process-wide driver; null before the library is registered.
VideoOutDriver* GetDriver();
void SetDriver(std::unique_ptr<VideoOutDriver> driver);

// The vertical-blank rate of the settings: 30 below 30 (or when the rate is below 1).
std::uint32_t VblankRate();

} // namespace Libraries::VideoOut
