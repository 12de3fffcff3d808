// The web API library's queue of push events: the NP handler appends what the online service
// pushes, and the next sceNpCheckCallback takes the whole queue and hands it to the game.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A queued event as it is stored: the fixed fields, and where its text lies in the batch's bytes
// (the service name, data type, data and extended data, one after the other, each with a
// terminating NUL). The data type and account addresses are also kept as the game's callbacks
// are handed them, made once as the event is queued, and so are its callbacks as the tables were
// then: the drain uses them while the tables are still of generation `stamp`.
struct alignas(64) StoredPushEvent {
    // What the drain reads for every event, in one cache line.
    std::uint64_t stamp = 0;
    std::size_t offset = 0;
    std::size_t firstDelivery = 0;
    // The extended data records of its deliveries; each record's `data` holds the value's
    // offset from the event's text until the drain points it at the value.
    std::size_t firstRecord = 0;
    std::uint32_t firstTarget = 0;
    // An event with one delivery keeps none in the deliveries: it is all its records.
    std::uint32_t deliveryCount = 0;
    std::uint32_t recordCount = 0;
    std::uint32_t serviceSize = 0;
    std::uint32_t typeSize = 0;
    std::uint32_t dataSize = 0;
    bool hasFromOnlineId = false;
    bool hasToOnlineId = false;
    bool fromAddressed = false; // an account id is known
    bool toAddressed = false;

    OrbisNpWebApiPushEventDataType typeArgument{}; // at most 64 characters of the data type
    OrbisNpWebApiPushEventAccountAddress toAddress{};
    OrbisNpWebApiPushEventAccountAddress fromAddress{};
    OrbisNpOnlineId fromOnlineId{};
    OrbisNpOnlineId toOnlineId{};
    std::uint64_t routeHash = 0;
    std::uint64_t fromAccountId = 0;
    std::uint64_t toAccountId = 0;
    std::int32_t userId = 0;
    std::uint32_t serviceLabel = 0;
    std::uint32_t extdCount = 0;
};

// Each pair of extended data in a batch's bytes: the key's and the value's size, the key as the
// game's callbacks are handed it (at most 32 characters, NUL-padded), then the key and the value
// with their NULs.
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
        iterator(const char* at, std::size_t left) : at{at}, left{left} {}
        value_type operator*() const;
        // The key as the game's callbacks are handed it.
        const char* KeyField() const {
            return at + 2 * sizeof(std::uint32_t);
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
        const char* at = nullptr;
        std::size_t left = 0; // pairs from this one on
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

    PushEventView(const StoredPushEvent& stored, const char* bytes)
        : stored{stored}, userId{stored.userId}, serviceLabel{stored.serviceLabel},
          fromOnlineId{stored.fromOnlineId}, hasFromOnlineId{stored.hasFromOnlineId},
          toOnlineId{stored.toOnlineId}, hasToOnlineId{stored.hasToOnlineId},
          fromAccountId{stored.fromAccountId}, toAccountId{stored.toAccountId} {
        const char* at = bytes + stored.offset;
        serviceName = {at, stored.serviceSize};
        at += stored.serviceSize + 1;
        dataType = {at, stored.typeSize};
        at += stored.typeSize + 1;
        data = {at, stored.dataSize};
        extdData = PushExtdDataView{at + stored.dataSize + 1, stored.extdCount};
    }
    // A copy that owns its text.
    PushEvent ToEvent() const;
};

// Events taken from the queue, oldest first, stored compactly: fixed records and one run of
// bytes. Given back, a batch's storage takes the next events queued without allocating, so
// handing events to the game frees nothing.
class PushEventBatch {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PushEventView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = PushEventView;

        iterator() = default;
        iterator(const StoredPushEvent* at, const char* bytes) : at{at}, bytes{bytes} {}
        PushEventView operator*() const {
            return PushEventView{*at, bytes};
        }
        iterator& operator++() {
            ++at;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++at;
            return before;
        }
        bool operator==(const iterator& other) const {
            return at == other.at;
        }

    private:
        const StoredPushEvent* at = nullptr;
        const char* bytes = nullptr;
    };

    PushEventBatch() = default;
    std::size_t size() const {
        return events.size();
    }
    bool empty() const {
        return events.empty();
    }
    PushEventView operator[](std::size_t i) const {
        return PushEventView{events[i], bytes.data()};
    }
    PushEventView front() const {
        return (*this)[0];
    }
    PushEventView back() const {
        return (*this)[events.size() - 1];
    }
    iterator begin() const {
        return iterator{events.data(), bytes.data()};
    }
    iterator end() const {
        return iterator{events.data() + events.size(), bytes.data()};
    }
    const StoredPushEvent& Stored(std::size_t i) const {
        return events[i];
    }
    const char* Text(const StoredPushEvent& event) const {
        return bytes.data() + event.offset;
    }
    PushDelivery Delivery(const StoredPushEvent& event, std::uint32_t i) const {
        if (event.deliveryCount == 1) {
            return {0, event.recordCount};
        }
        return deliveries[event.firstDelivery + i];
    }
    // The event's extended data records, for the drain to point at their values and hand out.
    OrbisNpWebApiExtdPushEventExtdData* Records(const StoredPushEvent& event) {
        return records.data() + event.firstRecord;
    }

private:
    friend PushEventBatch TakeQueuedPushEvents();
    friend void ReturnPushEvents(PushEventBatch batch);
    std::vector<StoredPushEvent> events;
    std::vector<char> bytes;
    std::vector<PushDelivery> deliveries;
    std::vector<OrbisNpWebApiExtdPushEventExtdData> records;
};

// Takes every queued event, oldest first, and leaves the queue empty.
PushEventBatch TakeQueuedPushEvents();

// A batch whose events have been handled, for the queue to reuse.
void ReturnPushEvents(PushEventBatch batch);

} // namespace Libraries::Np::NpWebApi
