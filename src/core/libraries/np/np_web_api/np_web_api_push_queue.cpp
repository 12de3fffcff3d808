#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"

#include <atomic>
#include <deque>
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

std::mutex g_pushEventQueueMutex;
std::deque<PushEvent> g_pushEventQueue;
std::size_t g_queuedBytes = 0;
bool g_warnedOfDrops = false;
std::atomic<bool> g_anyQueued{false};

} // namespace

void enqueuePushEvent(PushEvent event) {
    const std::size_t bytes = SizeOf(event);
    std::scoped_lock lock{g_pushEventQueueMutex};
    std::size_t dropped = 0;
    while (!g_pushEventQueue.empty() && (g_pushEventQueue.size() >= MaxQueuedPushEvents ||
                                         g_queuedBytes + bytes > MaxQueuedPushEventBytes)) {
        g_queuedBytes -= SizeOf(g_pushEventQueue.front());
        g_pushEventQueue.pop_front();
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
    g_pushEventQueue.push_back(std::move(event));
    g_anyQueued.store(true, std::memory_order_release);
}

bool PushEventsQueued() {
    return g_anyQueued.load(std::memory_order_acquire);
}

std::deque<PushEvent> TakeQueuedPushEvents() {
    std::deque<PushEvent> taken;
    std::scoped_lock lock{g_pushEventQueueMutex};
    taken.swap(g_pushEventQueue);
    g_queuedBytes = 0;
    g_warnedOfDrops = false;
    g_anyQueued.store(false, std::memory_order_relaxed);
    return taken;
}

} // namespace Libraries::Np::NpWebApi
