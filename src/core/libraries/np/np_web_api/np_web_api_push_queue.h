// The web API library's queue of push events: the NP handler appends what the online service
// pushes, and the next sceNpCheckCallback takes the whole queue and hands it to the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/libraries/np/np_types.h"

namespace Libraries::Np::NpWebApi {

// One push notification for one local user.
struct PushEvent {
    std::int32_t userId = 0;
    std::string serviceName; // empty for a plain event
    std::uint32_t serviceLabel = 0;
    std::string dataType;
    std::string data;
    OrbisNpOnlineId fromOnlineId{};
    bool hasFromOnlineId = false;
    OrbisNpOnlineId toOnlineId{};
    bool hasToOnlineId = false;
    std::uint64_t fromAccountId = 0; // 0 = unknown
    std::uint64_t toAccountId = 0;
    std::vector<std::pair<std::string, std::string>> extdData;
};

// A game that never calls sceNpCheckCallback would otherwise let the server fill memory: past
// these the oldest events go, with one warning until the queue is next taken.
inline constexpr std::size_t MaxQueuedPushEvents = 1024;
inline constexpr std::size_t MaxQueuedPushEventBytes = 64u << 20;

void enqueuePushEvent(PushEvent event);

// Whether an event waits; a check that finds none takes no lock.
bool PushEventsQueued();

// Events taken from the queue, oldest first. The slots past them are events handled before,
// kept for their storage: given back, a batch's slots take the next events queued without
// allocating, so handing events to the game frees nothing.
class PushEventBatch {
public:
    PushEventBatch() = default;
    PushEventBatch(std::vector<PushEvent> slots, std::size_t count)
        : slots{std::move(slots)}, count{count} {}
    std::size_t size() const {
        return count;
    }
    bool empty() const {
        return count == 0;
    }
    const PushEvent& operator[](std::size_t i) const {
        return slots[i];
    }
    const PushEvent& front() const {
        return slots.front();
    }
    const PushEvent& back() const {
        return slots[count - 1];
    }
    auto begin() const {
        return slots.begin();
    }
    auto end() const {
        return slots.begin() + static_cast<std::ptrdiff_t>(count);
    }

private:
    friend void ReturnPushEvents(PushEventBatch batch);
    std::vector<PushEvent> slots;
    std::size_t count = 0;
};

// Takes every queued event, oldest first, and leaves the queue empty.
PushEventBatch TakeQueuedPushEvents();

// A batch whose events have been handled, for the queue to reuse.
void ReturnPushEvents(PushEventBatch batch);

} // namespace Libraries::Np::NpWebApi
