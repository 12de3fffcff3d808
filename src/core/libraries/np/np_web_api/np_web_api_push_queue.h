// The web API library's queue of push events: the NP handler appends what the online service
// pushes, and the next sceNpCheckCallback takes the whole queue and hands it to the game.
#pragma once

#include <cstddef>
#include <deque>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/index_iterator.h"
#include "core/libraries/np/np_types.h"
#include "core/libraries/np/np_web_api/np_web_api.h"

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

void enqueuePushEvent(const PushEvent& event);

// Whether an event waits; a check that finds none takes no lock.
bool PushEventsQueued();

// What picks the callbacks an event goes to: its user, service (empty for none) and data type.
std::uint64_t PushRouteHash(std::int32_t userId, std::string_view service,
                            std::string_view dataType);

// One callback an event is to be handed to, found as the event is queued: where its extended
// data records start among the event's and how many there are.
struct PushDelivery {
    std::uint32_t firstRecord = 0;
    std::uint32_t recordCount = 0;
};

// The callbacks an event goes to, found as it is queued under the callback tables of
// `generation`: the run of the routes' targets from `firstTarget`, one delivery each, and the
// indices of the event's extended data pairs each extended callback is handed.
struct PushMatch {
    std::uint64_t generation = 0;
    std::uint32_t firstTarget = 0;
    std::vector<PushDelivery> deliveries;
    std::vector<std::uint32_t> pairs;
};

// Fills `match` for `event` from the callback tables as they are now.
void MatchPushEvent(const PushEvent& event, std::uint64_t routeHash, PushMatch& match);

// What one of an event's callbacks is handed beside the event's own arguments: its extended
// data records, ready (null when there are none).
struct PushCall {
    const OrbisNpWebApiExtdPushEventExtdData* extd = nullptr;
    std::uint64_t count = 0;
};

// What of a queued event neither the drain nor the game's callbacks read as a rule: kept apart in
// its block, so the drain's walk over the events reads fewer bytes.
struct StoredPushEventRest {
    OrbisNpOnlineId fromOnlineId{};
    OrbisNpOnlineId toOnlineId{};
    bool hasFromOnlineId = false;
    bool hasToOnlineId = false;
    std::uint32_t serviceSize = 0;
    std::uint32_t typeSize = 0;
    std::uint32_t extdCount = 0;
    std::int32_t userId = 0;
    std::uint32_t serviceLabel = 0;
    // The service name and the data type, then the extended data, each with a terminating NUL.
    const char* text = nullptr;
    const char* data = nullptr;
    // The bytes the event takes in its block, both parts.
    std::size_t size = 0;
};

// A queued event as it is stored in its block, which never moves while the event waits: the
// fields every event's callbacks are handed, then one PushCall for each of its callbacks, their
// extended data records and its data with a terminating NUL; the rest lies elsewhere in the
// block. What its callbacks are handed is made as the event is queued, pointers and all, and so
// are its callbacks as the tables were then: the drain uses them while the tables are still of
// generation `stamp`.
struct StoredPushEvent {
    // What the drain reads for every event, in its first 64 bytes: the arguments are null where
    // the event has none.
    std::uint64_t stamp = 0;
    std::uint32_t firstTarget = 0;
    std::uint32_t deliveryCount = 0;
    const OrbisNpWebApiPushEventAccountAddress* toAddressArgument = nullptr;
    const OrbisNpOnlineId* toIdArgument = nullptr;
    const OrbisNpWebApiPushEventAccountAddress* fromAddressArgument = nullptr;
    const OrbisNpOnlineId* fromIdArgument = nullptr;
    const char* dataArgument = nullptr;
    std::uint64_t dataSize = 0;

    OrbisNpWebApiPushEventDataType typeArgument{}; // at most 64 characters of the data type
    const StoredPushEventRest* rest = nullptr;
    OrbisNpWebApiPushEventAccountAddress toAddress{};
    OrbisNpWebApiPushEventAccountAddress fromAddress{};

    const PushCall* Calls() const {
        return reinterpret_cast<const PushCall*>(this + 1);
    }
};
static_assert(offsetof(StoredPushEvent, typeArgument) == 64);

// The key of a pair of extended data as the game's callbacks are handed it: at most 32
// characters, NUL-padded.
inline constexpr std::size_t PushKeyFieldSize = 33;

// Fills `field` with the key as the game's callbacks are handed it.
void PushKeyField(char (&field)[PushKeyFieldSize], std::string_view key);

// The extended data of a stored event: key and value pairs in the event's order.
class PushExtdDataView {
public:
    using value_type = std::pair<std::string_view, std::string_view>;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PushExtdDataView::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        iterator() = default;
        iterator(const char* at, std::size_t left);
        value_type operator*() const;
        // The key as the game's callbacks are handed it, valid while the iterator stays here.
        const char* KeyField() const {
            return field;
        }
        iterator& operator++();
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const {
            return left == other.left;
        }

    private:
        void MakeField();
        // Each pair in the text: the key's and the value's size, then the key and the value with
        // their NULs.
        const char* at = nullptr;
        std::size_t left = 0; // pairs from this one on
        char field[PushKeyFieldSize]{};
    };

    PushExtdDataView() = default;
    PushExtdDataView(const char* first, std::size_t count) : first{first}, count{count} {}
    std::size_t size() const {
        return count;
    }
    bool empty() const {
        return count == 0;
    }
    iterator begin() const {
        return iterator{first, count};
    }
    iterator end() const {
        return iterator{};
    }
    value_type operator[](std::size_t i) const;
    // As operator[], but throws std::out_of_range past the end.
    value_type at(std::size_t i) const;

private:
    const char* first = nullptr;
    std::size_t count = 0;
};

// A taken event read in place; what it points at lives as long as its batch.
struct PushEventView {
    const StoredPushEvent& stored;
    std::int32_t userId = 0;
    std::string_view serviceName;
    std::uint32_t serviceLabel = 0;
    std::string_view dataType;
    std::string_view data;
    const OrbisNpOnlineId& fromOnlineId;
    bool hasFromOnlineId = false;
    const OrbisNpOnlineId& toOnlineId;
    bool hasToOnlineId = false;
    std::uint64_t fromAccountId = 0;
    std::uint64_t toAccountId = 0;
    PushExtdDataView extdData;

    explicit PushEventView(const StoredPushEvent& stored)
        : stored{stored}, userId{stored.rest->userId}, serviceLabel{stored.rest->serviceLabel},
          data{stored.rest->data, stored.dataSize}, fromOnlineId{stored.rest->fromOnlineId},
          hasFromOnlineId{stored.rest->hasFromOnlineId}, toOnlineId{stored.rest->toOnlineId},
          hasToOnlineId{stored.rest->hasToOnlineId}, fromAccountId{stored.fromAddress.accountId},
          toAccountId{stored.toAddress.accountId} {
        const StoredPushEventRest& rest = *stored.rest;
        serviceName = {rest.text, rest.serviceSize};
        dataType = {rest.text + rest.serviceSize + 1, rest.typeSize};
        extdData = PushExtdDataView{dataType.data() + rest.typeSize + 1, rest.extdCount};
    }
    // A copy that owns its text.
    PushEvent ToEvent() const;
};

// Storage the queue lays events in, one after another from the front, the rest of each from the
// back; kept and reused, never moved.
struct PushBlock {
    struct alignas(64) Line {
        std::byte bytes[64];
    };
    std::unique_ptr<Line[]> lines;
    std::size_t size = 0;
    std::size_t front = 0; // where the next event goes
    std::size_t back = 0;  // where the rest of the last one starts
    // Events laid in it and not dropped.
    std::size_t events = 0;
};

// Events taken from the queue, oldest first, in the blocks they were laid in. Given back, a
// batch's blocks take the next events queued without allocating, so handing events to the game
// frees nothing.
class PushEventBatch {
public:
    using iterator = Common::IndexIterator<PushEventBatch, PushEventView>;

    PushEventBatch() = default;
    std::size_t size() const {
        return events.size();
    }
    bool empty() const {
        return events.empty();
    }
    PushEventView operator[](std::size_t i) const {
        return PushEventView{*events[i]};
    }
    PushEventView front() const {
        return (*this)[0];
    }
    PushEventView back() const {
        return (*this)[events.size() - 1];
    }
    iterator begin() const {
        return iterator{this, 0};
    }
    iterator end() const {
        return iterator{this, events.size()};
    }
    std::span<const StoredPushEvent* const> StoredEvents() const {
        return events;
    }

private:
    friend PushEventBatch TakeQueuedPushEvents();
    friend void ReturnPushEvents(PushEventBatch batch);
    std::vector<const StoredPushEvent*> events;
    std::deque<PushBlock> blocks;
};

// Takes every queued event, oldest first, and leaves the queue empty.
PushEventBatch TakeQueuedPushEvents();

// A batch whose events have been handled, for the queue to reuse.
void ReturnPushEvents(PushEventBatch batch);

// The bytes of storage the queue holds: its events' blocks and those kept for reuse.
std::size_t PushQueueHeldBytes();

} // namespace Libraries::Np::NpWebApi
