#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "common/logging/log.h"

namespace Libraries::Np::NpWebApi {

namespace {

constexpr std::size_t PairHeader = 2 * sizeof(std::uint32_t) + PushKeyFieldSize;

std::uint32_t ReadSize(const char* at) {
    std::uint32_t size;
    std::memcpy(&size, at, sizeof(size));
    return size;
}

// The bytes an event takes in a batch's run of text.
std::size_t TextBytes(const PushEvent& event) {
    std::size_t bytes = event.serviceName.size() + event.dataType.size() + event.data.size() + 3;
    for (const auto& [key, value] : event.extdData) {
        bytes += PairHeader + key.size() + value.size() + 2;
    }
    return bytes;
}

bool FitsSizes(const PushEvent& event) {
    constexpr std::size_t Most = std::numeric_limits<std::uint32_t>::max();
    if (event.serviceName.size() > Most || event.dataType.size() > Most ||
        event.data.size() > Most || event.extdData.size() > Most) {
        return false;
    }
    for (const auto& [key, value] : event.extdData) {
        if (key.size() > Most || value.size() > Most) {
            return false;
        }
    }
    return true;
}

void Append(std::vector<char>& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back('\0');
}

void AppendSize(std::vector<char>& bytes, std::size_t size) {
    const auto value = static_cast<std::uint32_t>(size);
    char raw[sizeof(value)];
    std::memcpy(raw, &value, sizeof(value));
    bytes.insert(bytes.end(), raw, raw + sizeof(raw));
}

// Storage a batch given back may keep; a flood of large events is let go of instead.
constexpr std::size_t MaxKeptBytes = 1u << 20;

std::mutex g_pushEventQueueMutex;
// The queue: the events from `g_head` on, their text in `g_bytes` from `g_deadBytes` on, their
// deliveries and records likewise. Dropped events before them are cut away once they are the
// larger part.
std::vector<StoredPushEvent> g_events;
std::vector<char> g_bytes;
std::vector<PushDelivery> g_deliveries;
std::vector<OrbisNpWebApiExtdPushEventExtdData> g_records;
std::size_t g_head = 0;
std::size_t g_deadBytes = 0;
std::size_t g_deadDeliveries = 0;
std::size_t g_deadRecords = 0;
// Storage of a batch given back, for the next take to leave in the queue's place.
std::vector<StoredPushEvent> g_returnedEvents;
std::vector<char> g_returnedBytes;
std::vector<PushDelivery> g_returnedDeliveries;
std::vector<OrbisNpWebApiExtdPushEventExtdData> g_returnedRecords;
std::size_t g_queuedBytes = 0;
bool g_warnedOfDrops = false;
std::atomic<bool> g_anyQueued{false};

// The deliveries an event keeps in the queue's.
std::size_t KeptDeliveries(std::size_t deliveries) {
    return deliveries > 1 ? deliveries : 0;
}

std::size_t SizeOf(std::size_t text, std::size_t deliveries, std::size_t records) {
    return sizeof(StoredPushEvent) + text + KeptDeliveries(deliveries) * sizeof(PushDelivery) +
           records * sizeof(OrbisNpWebApiExtdPushEventExtdData);
}

// Where the text of the event at `index` ends.
std::size_t TextEnd(std::size_t index) {
    return index + 1 < g_events.size() ? g_events[index + 1].offset : g_bytes.size();
}

// Cuts the dropped events and their text away.
void CutDropped() {
    if (g_head == 0) {
        return;
    }
    const auto cut = [](auto& items, std::size_t count) {
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
    };
    cut(g_events, g_head);
    cut(g_bytes, g_deadBytes);
    cut(g_deliveries, g_deadDeliveries);
    cut(g_records, g_deadRecords);
    for (StoredPushEvent& event : g_events) {
        event.offset -= g_deadBytes;
        event.firstDelivery -= g_deadDeliveries;
        event.firstRecord -= g_deadRecords;
    }
    g_head = 0;
    g_deadBytes = 0;
    g_deadDeliveries = 0;
    g_deadRecords = 0;
}

// A multiply-and-fold over 8-byte words: data types and service names are short.
std::uint64_t Mix(std::uint64_t hash, std::string_view text) {
    constexpr std::uint64_t Multiplier = 0x9E3779B97F4A7C15ull;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        hash = (hash ^ word) * Multiplier;
        hash ^= hash >> 29;
    }
    if (at != text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, text.size() - at);
        hash = (hash ^ word) * Multiplier;
        hash ^= hash >> 29;
    }
    return (hash ^ text.size()) * Multiplier;
}

} // namespace

// At most 32 characters, NUL-padded.
void PushKeyField(char (&field)[PushKeyFieldSize], std::string_view key) {
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, key.data(), std::min(key.size(), PushKeyFieldSize - 1));
}

std::uint64_t PushRouteHash(std::int32_t userId, std::string_view service,
                            std::string_view dataType) {
    std::uint64_t hash = static_cast<std::uint32_t>(userId);
    if (!service.empty()) {
        hash = Mix(hash, service);
    }
    hash = Mix(hash, dataType);
    return hash ^ (hash >> 32);
}

PushExtdDataView::value_type PushExtdDataView::iterator::operator*() const {
    const std::uint32_t keySize = ReadSize(at);
    const std::uint32_t valueSize = ReadSize(at + sizeof(std::uint32_t));
    const char* key = at + PairHeader;
    return {std::string_view{key, keySize}, std::string_view{key + keySize + 1, valueSize}};
}

PushExtdDataView::iterator& PushExtdDataView::iterator::operator++() {
    at += PairHeader + ReadSize(at) + ReadSize(at + sizeof(std::uint32_t)) + 2;
    --left;
    return *this;
}

PushExtdDataView::value_type PushExtdDataView::operator[](std::size_t i) const {
    auto it = begin();
    while (i-- != 0) {
        ++it;
    }
    return *it;
}

PushExtdDataView::value_type PushExtdDataView::at(std::size_t i) const {
    if (i >= count) {
        throw std::out_of_range("extended data index");
    }
    return (*this)[i];
}

PushEvent PushEventView::ToEvent() const {
    PushEvent event;
    event.userId = userId;
    event.serviceName = serviceName;
    event.serviceLabel = serviceLabel;
    event.dataType = dataType;
    event.data = data;
    event.fromOnlineId = fromOnlineId;
    event.hasFromOnlineId = hasFromOnlineId;
    event.toOnlineId = toOnlineId;
    event.hasToOnlineId = hasToOnlineId;
    event.fromAccountId = fromAccountId;
    event.toAccountId = toAccountId;
    for (const auto& [key, value] : extdData) {
        event.extdData.emplace_back(key, value);
    }
    return event;
}

void enqueuePushEvent(const PushEvent& event) {
    const std::uint64_t routeHash = PushRouteHash(event.userId, event.serviceName, event.dataType);
    // The callbacks are found here, on the thread that queues, and not by the game's drain.
    thread_local PushMatch match;
    if (FitsSizes(event)) {
        MatchPushEvent(event, routeHash, match);
    }
    constexpr std::size_t Most = std::numeric_limits<std::uint32_t>::max();
    if (!FitsSizes(event) || match.deliveries.size() > Most || match.pairs.size() > Most) {
        LOG_ERROR(Lib_NpWebApi, "push event of type '{}' too large to queue: dropped",
                  event.dataType.substr(0, 64));
        return;
    }
    const std::size_t text = TextBytes(event);
    const std::size_t bytes = SizeOf(text, match.deliveries.size(), match.pairs.size());
    std::scoped_lock lock{g_pushEventQueueMutex};
    std::size_t dropped = 0;
    while (g_head != g_events.size() && (g_events.size() - g_head >= MaxQueuedPushEvents ||
                                         g_queuedBytes + bytes > MaxQueuedPushEventBytes)) {
        const StoredPushEvent& oldest = g_events[g_head];
        const std::size_t end = TextEnd(g_head);
        g_queuedBytes -= SizeOf(end - oldest.offset, oldest.deliveryCount, oldest.recordCount);
        g_deadBytes = end;
        g_deadDeliveries = oldest.firstDelivery + KeptDeliveries(oldest.deliveryCount);
        g_deadRecords = oldest.firstRecord + oldest.recordCount;
        ++g_head;
        ++dropped;
    }
    if (dropped != 0 && !g_warnedOfDrops) {
        g_warnedOfDrops = true;
        LOG_WARNING(Lib_NpWebApi,
                    "push events are not being taken by the game: dropping the oldest to keep "
                    "{} events and {} bytes at most",
                    MaxQueuedPushEvents, MaxQueuedPushEventBytes);
    }
    if (g_head * 2 > g_events.size()) {
        CutDropped();
    }
    g_queuedBytes += bytes;

    StoredPushEvent& stored = g_events.emplace_back();
    stored.stamp = match.generation;
    stored.firstTarget = match.firstTarget;
    stored.deliveryCount = static_cast<std::uint32_t>(match.deliveries.size());
    stored.firstDelivery = g_deliveries.size();
    stored.firstRecord = g_records.size();
    stored.recordCount = static_cast<std::uint32_t>(match.pairs.size());
    stored.routeHash = routeHash;
    std::memcpy(stored.typeArgument.val, event.dataType.data(),
                std::min<std::size_t>(event.dataType.size(), 64));
    stored.toAddress = {event.toAccountId, 3, 0};
    stored.fromAddress = {event.fromAccountId, 3, 0};
    stored.userId = event.userId;
    stored.serviceLabel = event.serviceLabel;
    stored.fromAccountId = event.fromAccountId;
    stored.toAccountId = event.toAccountId;
    stored.fromOnlineId = event.fromOnlineId;
    stored.toOnlineId = event.toOnlineId;
    stored.hasFromOnlineId = event.hasFromOnlineId;
    stored.hasToOnlineId = event.hasToOnlineId;
    stored.fromAddressed = event.fromAccountId != 0;
    stored.toAddressed = event.toAccountId != 0;
    stored.serviceSize = static_cast<std::uint32_t>(event.serviceName.size());
    stored.typeSize = static_cast<std::uint32_t>(event.dataType.size());
    stored.dataSize = static_cast<std::uint32_t>(event.data.size());
    stored.extdCount = static_cast<std::uint32_t>(event.extdData.size());
    stored.offset = g_bytes.size();
    Append(g_bytes, event.serviceName);
    Append(g_bytes, event.dataType);
    Append(g_bytes, event.data);
    thread_local std::vector<std::size_t> valueOffsets;
    valueOffsets.clear();
    for (const auto& [key, value] : event.extdData) {
        AppendSize(g_bytes, key.size());
        AppendSize(g_bytes, value.size());
        char field[PushKeyFieldSize];
        PushKeyField(field, key);
        g_bytes.insert(g_bytes.end(), field, field + sizeof(field));
        Append(g_bytes, key);
        valueOffsets.push_back(g_bytes.size() - stored.offset);
        Append(g_bytes, value);
    }
    if (KeptDeliveries(match.deliveries.size()) != 0) {
        g_deliveries.insert(g_deliveries.end(), match.deliveries.begin(), match.deliveries.end());
    }
    for (const std::uint32_t pair : match.pairs) {
        OrbisNpWebApiExtdPushEventExtdData& record = g_records.emplace_back();
        PushKeyField(record.key, event.extdData[pair].first);
        std::memset(record.pad, 0, sizeof(record.pad));
        record.data = reinterpret_cast<const char*>(valueOffsets[pair]);
        record.dataLength = event.extdData[pair].second.size();
    }
    g_anyQueued.store(true, std::memory_order_release);
}

bool PushEventsQueued() {
    return g_anyQueued.load(std::memory_order_acquire);
}

PushEventBatch TakeQueuedPushEvents() {
    std::scoped_lock lock{g_pushEventQueueMutex};
    CutDropped();
    PushEventBatch taken;
    taken.events = std::exchange(g_events, std::move(g_returnedEvents));
    taken.bytes = std::exchange(g_bytes, std::move(g_returnedBytes));
    taken.deliveries = std::exchange(g_deliveries, std::move(g_returnedDeliveries));
    taken.records = std::exchange(g_records, std::move(g_returnedRecords));
    g_returnedEvents.clear();
    g_returnedBytes.clear();
    g_returnedDeliveries.clear();
    g_returnedRecords.clear();
    g_events.clear();
    g_bytes.clear();
    g_deliveries.clear();
    g_records.clear();
    g_queuedBytes = 0;
    g_warnedOfDrops = false;
    g_anyQueued.store(false, std::memory_order_relaxed);
    return taken;
}

void ReturnPushEvents(PushEventBatch batch) {
    if (batch.events.capacity() * sizeof(StoredPushEvent) + batch.bytes.capacity() +
            batch.deliveries.capacity() * sizeof(PushDelivery) +
            batch.records.capacity() * sizeof(OrbisNpWebApiExtdPushEventExtdData) >
        MaxKeptBytes) {
        return;
    }
    batch.events.clear();
    batch.bytes.clear();
    batch.deliveries.clear();
    batch.records.clear();
    std::scoped_lock lock{g_pushEventQueueMutex};
    if (g_events.empty() && g_events.capacity() < batch.events.capacity()) {
        g_events.swap(batch.events);
        g_bytes.swap(batch.bytes);
        g_deliveries.swap(batch.deliveries);
        g_records.swap(batch.records);
        g_head = 0;
        g_deadBytes = 0;
        g_deadDeliveries = 0;
        g_deadRecords = 0;
    } else if (g_returnedEvents.capacity() == 0) {
        g_returnedEvents = std::move(batch.events);
        g_returnedBytes = std::move(batch.bytes);
        g_returnedDeliveries = std::move(batch.deliveries);
        g_returnedRecords = std::move(batch.records);
    }
}

} // namespace Libraries::Np::NpWebApi
