#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/logging/log.h"

namespace Libraries::Np::NpWebApi {

namespace {

std::size_t SizeOf(const PushEvent& event) {
    std::size_t bytes =
        sizeof(PushEvent) + event.serviceName.size() + event.dataType.size() + event.data.size();
    for (const auto& [key, value] : event.extdData) {
        bytes += key.size() + value.size();
    }
    return bytes;
}

// Storage a batch given back may keep; a flood of large events is let go of instead.
constexpr std::size_t MaxKeptBytes = 1u << 20;

std::mutex g_pushEventQueueMutex;
// The queue is a ring over these slots: `g_count` events from `g_head` on. Slots past the events
// hold earlier ones, kept for their storage.
std::vector<PushEvent> g_slots;
std::size_t g_head = 0;
std::size_t g_count = 0;
// A batch given back, for the next take to leave in the queue's place.
std::vector<PushEvent> g_returned;
std::size_t g_queuedBytes = 0;
bool g_warnedOfDrops = false;
std::atomic<bool> g_anyQueued{false};

// The events from slot 0 on, so the ring may grow at its end or be handed out.
void Straighten() {
    if (g_head != 0) {
        std::rotate(g_slots.begin(), g_slots.begin() + static_cast<std::ptrdiff_t>(g_head),
                    g_slots.end());
        g_head = 0;
    }
}

} // namespace

void enqueuePushEvent(PushEvent event) {
    const std::size_t bytes = SizeOf(event);
    std::scoped_lock lock{g_pushEventQueueMutex};
    std::size_t dropped = 0;
    while (g_count != 0 &&
           (g_count >= MaxQueuedPushEvents || g_queuedBytes + bytes > MaxQueuedPushEventBytes)) {
        PushEvent& oldest = g_slots[g_head];
        g_queuedBytes -= SizeOf(oldest);
        // Its storage goes with it: only events handled by the game are kept for theirs.
        oldest = PushEvent{};
        g_head = (g_head + 1) % g_slots.size();
        --g_count;
        ++dropped;
    }
    if (dropped != 0 && !g_warnedOfDrops) {
        g_warnedOfDrops = true;
        LOG_WARNING(Lib_NpWebApi,
                    "push events are not being taken by the game: dropping the oldest to keep "
                    "{} events and {} bytes at most",
                    MaxQueuedPushEvents, MaxQueuedPushEventBytes);
    }
    g_queuedBytes += bytes;
    if (g_count == g_slots.size()) {
        Straighten();
        g_slots.push_back(std::move(event));
    } else {
        // Copied into a slot's storage; the event's own goes on this thread.
        g_slots[(g_head + g_count) % g_slots.size()] = event;
    }
    ++g_count;
    g_anyQueued.store(true, std::memory_order_release);
}

bool PushEventsQueued() {
    return g_anyQueued.load(std::memory_order_acquire);
}

PushEventBatch TakeQueuedPushEvents() {
    std::scoped_lock lock{g_pushEventQueueMutex};
    Straighten();
    PushEventBatch taken{std::exchange(g_slots, std::exchange(g_returned, {})), g_count};
    g_count = 0;
    g_queuedBytes = 0;
    g_warnedOfDrops = false;
    g_anyQueued.store(false, std::memory_order_relaxed);
    return taken;
}

void ReturnPushEvents(PushEventBatch batch) {
    std::size_t kept = 0;
    for (const PushEvent& event : batch.slots) {
        kept += SizeOf(event);
    }
    if (kept > MaxKeptBytes) {
        return;
    }
    std::scoped_lock lock{g_pushEventQueueMutex};
    if (g_slots.empty() && g_count == 0) {
        g_slots = std::move(batch.slots);
        g_head = 0;
    } else if (g_returned.empty()) {
        g_returned = std::move(batch.slots);
    }
}

} // namespace Libraries::Np::NpWebApi
