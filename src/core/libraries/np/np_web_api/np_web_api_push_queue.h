// The web API library's queue of push events: the NP handler appends what the online service
// pushes, and the next sceNpCheckCallback takes the whole queue and hands it to the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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

// Takes every queued event, oldest first, and leaves the queue empty.
std::deque<PushEvent> TakeQueuedPushEvents();

} // namespace Libraries::Np::NpWebApi
