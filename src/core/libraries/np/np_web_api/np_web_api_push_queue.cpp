#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>

#include "common/logging/log.h"
#include "common/unaligned.h"

namespace Libraries::Np::NpWebApi {

namespace {

constexpr std::size_t PairHeader = 2 * sizeof(std::uint32_t);

// The bytes of an event's text kept apart from its data.
std::size_t RestTextBytes(const PushEvent& event) {
    std::size_t bytes = event.serviceName.size() + event.dataType.size() + 2;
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

// Writes `text` and its NUL at `at`; returns where the next bytes go.
char* Put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    return at + text.size() + 1;
}

char* PutSize(char* at, std::size_t size) {
    const auto value = static_cast<std::uint32_t>(size);
    std::memcpy(at, &value, sizeof(value));
    return at + sizeof(value);
}

constexpr std::size_t LineSize = sizeof(PushBlock::Line);
constexpr std::size_t Alignment = alignof(StoredPushEvent);
// Events are laid in blocks of this size; a larger one gets a block of its own, so a block is
// never mostly left empty by the event that did not fit.
constexpr std::size_t BlockSize = 64u << 10;
constexpr std::size_t MostSharingABlock = BlockSize / 4;
// Storage the queue may keep for reuse; a flood of large events is let go of instead.
constexpr std::size_t MaxKeptBytes = 1u << 20;

std::mutex g_pushEventQueueMutex;
// The queue: the events from `g_head` on, in `g_blocks`, oldest first; the last block takes the
// next event. The first block holds the oldest event. Dropped events before `g_head` are cut away
// once they are the larger part.
std::vector<const StoredPushEvent*> g_events;
std::size_t g_head = 0;
std::deque<PushBlock> g_blocks;
// Blocks of `BlockSize` kept for reuse, and the events' list of a batch given back.
std::vector<PushBlock> g_spareBlocks;
std::vector<const StoredPushEvent*> g_returnedEvents;
std::size_t g_queuedBytes = 0;
bool g_warnedOfDrops = false;
std::atomic<bool> g_anyQueued{false};

std::size_t RoundUp(std::size_t bytes, std::size_t to) {
    return (bytes + to - 1) / to * to;
}

// Keeps `block` for reuse if it is of the common size and room is left; otherwise it goes to
// `freed`, let go of once the queue's lock is.
void Recycle(PushBlock block, std::vector<PushBlock>& freed) {
    if (block.size == BlockSize && (g_spareBlocks.size() + 1) * BlockSize <= MaxKeptBytes) {
        block.front = 0;
        block.back = block.size;
        block.events = 0;
        g_spareBlocks.push_back(std::move(block));
    } else {
        freed.push_back(std::move(block));
    }
}

PushBlock NewBlock(std::size_t bytes) {
    if (bytes <= MostSharingABlock && !g_spareBlocks.empty()) {
        PushBlock block = std::move(g_spareBlocks.back());
        g_spareBlocks.pop_back();
        return block;
    }
    PushBlock block;
    block.size = bytes <= MostSharingABlock ? BlockSize : RoundUp(bytes, LineSize);
    block.lines.reset(new PushBlock::Line[block.size / LineSize]);
    block.back = block.size;
    return block;
}

// Where an event is laid: `bytes` (a multiple of its alignment) from the front of the last
// block's room and `rest` from its back, or in a new block.
std::pair<std::byte*, std::byte*> Room(std::size_t bytes, std::size_t rest,
                                       std::vector<PushBlock>& freed) {
    const std::size_t both = bytes + rest;
    if (!g_blocks.empty()) {
        PushBlock& last = g_blocks.back();
        if (both <= MostSharingABlock && last.back - last.front >= both) {
            std::byte* const at = last.lines[0].bytes;
            last.front += bytes;
            last.back -= rest;
            ++last.events;
            return {at + last.front - bytes, at + last.back};
        }
        if (last.events == 0) {
            // Every event it held was dropped: it is the only block.
            Recycle(std::move(last), freed);
            g_blocks.pop_back();
        }
    }
    PushBlock& block = g_blocks.emplace_back(NewBlock(both));
    block.front = bytes;
    block.back = block.size - rest;
    block.events = 1;
    return {block.lines[0].bytes, block.lines[0].bytes + block.back};
}

void DropOldest(std::vector<PushBlock>& freed) {
    g_queuedBytes -= g_events[g_head]->rest->size;
    ++g_head;
    PushBlock& first = g_blocks.front();
    if (--first.events != 0) {
        return;
    }
    if (g_blocks.size() > 1) {
        Recycle(std::move(first), freed);
        g_blocks.pop_front();
    } else {
        first.front = 0;
        first.back = first.size;
    }
}

// Cuts the dropped events away from the list.
void CutDropped() {
    g_events.erase(g_events.begin(), g_events.begin() + static_cast<std::ptrdiff_t>(g_head));
    g_head = 0;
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
    const std::uint32_t keySize = Common::Load<std::uint32_t>(at);
    const std::uint32_t valueSize = Common::Load<std::uint32_t>(at + sizeof(std::uint32_t));
    const char* key = at + PairHeader;
    return {std::string_view{key, keySize}, std::string_view{key + keySize + 1, valueSize}};
}

PushExtdDataView::iterator::iterator(const char* at, std::size_t left) : at{at}, left{left} {
    MakeField();
}

void PushExtdDataView::iterator::MakeField() {
    if (left != 0) {
        PushKeyField(field, (**this).first);
    }
}

PushExtdDataView::iterator& PushExtdDataView::iterator::operator++() {
    at += PairHeader + Common::Load<std::uint32_t>(at) +
          Common::Load<std::uint32_t>(at + sizeof(std::uint32_t)) + 2;
    --left;
    MakeField();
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
    const auto tooLarge = [&event] {
        LOG_ERROR(Lib_NpWebApi, "push event of type '{}' too large to queue: dropped",
                  event.dataType.substr(0, 64));
    };
    if (!FitsSizes(event)) {
        tooLarge();
        return;
    }
    MatchPushEvent(event, routeHash, match);
    constexpr std::size_t Most = std::numeric_limits<std::uint32_t>::max();
    if (match.deliveries.size() > Most || match.pairs.size() > Most) {
        tooLarge();
        return;
    }
    const std::size_t calls = match.deliveries.size();
    const std::size_t records = match.pairs.size();
    const std::size_t hot =
        RoundUp(sizeof(StoredPushEvent) + calls * sizeof(PushCall) +
                    records * sizeof(OrbisNpWebApiExtdPushEventExtdData) + event.data.size() + 1,
                Alignment);
    const std::size_t cold = RoundUp(sizeof(StoredPushEventRest) + RestTextBytes(event), Alignment);
    const std::size_t bytes = hot + cold;
    // One event past the whole queue's bound would empty the queue and still overrun it.
    if (bytes > MaxQueuedPushEventBytes) {
        tooLarge();
        return;
    }
    thread_local std::vector<const char*> values;
    values.clear();
    // Declared before the lock, so what is let go of goes after the lock is.
    std::vector<PushBlock> freed;
    std::scoped_lock lock{g_pushEventQueueMutex};
    bool dropped = false;
    while (g_head != g_events.size() && (g_events.size() - g_head >= MaxQueuedPushEvents ||
                                         g_queuedBytes + bytes > MaxQueuedPushEventBytes)) {
        DropOldest(freed);
        dropped = true;
    }
    if (dropped && !g_warnedOfDrops) {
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

    const auto [at, restAt] = Room(hot, cold, freed);
    auto* const stored = new (at) StoredPushEvent{};
    auto* const call = reinterpret_cast<PushCall*>(stored + 1);
    auto* const record = reinterpret_cast<OrbisNpWebApiExtdPushEventExtdData*>(call + calls);
    char* const data = reinterpret_cast<char*>(record + records);
    auto* const rest = new (restAt) StoredPushEventRest{};
    char* const text = reinterpret_cast<char*>(rest + 1);
    stored->rest = rest;
    stored->stamp = match.generation;
    stored->firstTarget = match.firstTarget;
    stored->deliveryCount = static_cast<std::uint32_t>(calls);
    std::memcpy(stored->typeArgument.val, event.dataType.data(),
                std::min<std::size_t>(event.dataType.size(), 64));
    stored->toAddress = {event.toAccountId, 3, 0};
    stored->fromAddress = {event.fromAccountId, 3, 0};
    stored->dataSize = event.data.size();
    rest->size = bytes;
    rest->text = text;
    rest->data = data;
    rest->userId = event.userId;
    rest->serviceLabel = event.serviceLabel;
    rest->fromOnlineId = event.fromOnlineId;
    rest->toOnlineId = event.toOnlineId;
    rest->hasFromOnlineId = event.hasFromOnlineId;
    rest->hasToOnlineId = event.hasToOnlineId;
    rest->serviceSize = static_cast<std::uint32_t>(event.serviceName.size());
    rest->typeSize = static_cast<std::uint32_t>(event.dataType.size());
    rest->extdCount = static_cast<std::uint32_t>(event.extdData.size());
    // An account id of 0 is unknown.
    stored->toAddressArgument = event.toAccountId != 0 ? &stored->toAddress : nullptr;
    stored->fromAddressArgument = event.fromAccountId != 0 ? &stored->fromAddress : nullptr;
    stored->toIdArgument = event.hasToOnlineId ? &rest->toOnlineId : nullptr;
    stored->fromIdArgument = event.hasFromOnlineId ? &rest->fromOnlineId : nullptr;
    stored->dataArgument = event.data.empty() ? nullptr : data;
    Put(data, event.data);

    char* next = Put(text, event.serviceName);
    next = Put(next, event.dataType);
    for (const auto& [key, value] : event.extdData) {
        next = PutSize(next, key.size());
        next = PutSize(next, value.size());
        next = Put(next, key);
        values.push_back(next);
        next = Put(next, value);
    }
    for (std::size_t d = 0; d < calls; ++d) {
        const PushDelivery delivery = match.deliveries[d];
        new (call + d) PushCall{delivery.recordCount == 0 ? nullptr : record + delivery.firstRecord,
                                delivery.recordCount};
    }
    for (std::size_t r = 0; r < records; ++r) {
        const std::uint32_t pair = match.pairs[r];
        auto* const made = new (record + r) OrbisNpWebApiExtdPushEventExtdData{};
        PushKeyField(made->key, event.extdData[pair].first);
        made->data = values[pair];
        made->dataLength = event.extdData[pair].second.size();
    }
    g_events.push_back(stored);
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
    taken.blocks = std::move(g_blocks);
    g_blocks.clear();
    g_returnedEvents.clear();
    g_events.clear();
    g_queuedBytes = 0;
    g_warnedOfDrops = false;
    g_anyQueued.store(false, std::memory_order_relaxed);
    return taken;
}

void ReturnPushEvents(PushEventBatch batch) {
    batch.events.clear();
    // Declared before the lock, so what is let go of goes after the lock is.
    std::vector<PushBlock> freed;
    std::scoped_lock lock{g_pushEventQueueMutex};
    for (PushBlock& block : batch.blocks) {
        Recycle(std::move(block), freed);
    }
    if (batch.events.capacity() <= MaxQueuedPushEvents * 2) {
        if (g_events.empty() && g_events.capacity() < batch.events.capacity()) {
            g_events.swap(batch.events);
            g_head = 0;
        } else if (g_returnedEvents.capacity() == 0) {
            g_returnedEvents = std::move(batch.events);
        }
    }
}

std::size_t PushQueueHeldBytes() {
    std::scoped_lock lock{g_pushEventQueueMutex};
    std::size_t bytes =
        (g_events.capacity() + g_returnedEvents.capacity()) * sizeof(const StoredPushEvent*);
    for (const PushBlock& block : g_blocks) {
        bytes += block.size;
    }
    return bytes + g_spareBlocks.size() * BlockSize;
}

} // namespace Libraries::Np::NpWebApi
