// Push event filters and callbacks of the web API library, and the drain that hands queued
// events to the game's callbacks inside sceNpCheckCallback.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "common/logging/log.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_web_api/np_web_api_internal.h"
#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"

namespace Libraries::Np::NpWebApi {

namespace {

std::atomic<std::uint32_t> g_lastPushEventFilterId{0};
std::atomic<std::uint32_t> g_lastServicePushEventFilterId{0};
std::atomic<std::uint32_t> g_lastExtdPushEventFilterId{0};
std::atomic<std::uint32_t> g_lastPushEventCallbackId{0};

std::int32_t NextId(std::atomic<std::uint32_t>& counter) {
    return static_cast<std::int32_t>(Advance<std::uint32_t>(counter, 0xEFFFFFFFu));
}

// Runs `work` with the filter's handle in use; the handle must exist.
template <typename Work>
std::int32_t WithHandle(LibraryContext& library, std::int32_t handleId, Work work) {
    std::scoped_lock lock{library.mutex};
    const auto found = library.handles.find(handleId);
    if (found == library.handles.end()) {
        return Code::HandleNotFound;
    }
    const std::shared_ptr<Handle> handle = found->second;
    ++handle->useCount;
    const std::int32_t result = work();
    --handle->useCount;
    return result;
}

// Takes entry `id` out of a table of its owner: a library context's filters or a user context's
// callbacks; `missing` when the table has no such entry.
template <typename Owner, typename Map>
std::int32_t EraseEntry(std::int32_t ownerId, Map Owner::*map, std::int32_t id,
                        std::int32_t missing) {
    constexpr bool byLibrary = std::is_same_v<Owner, LibraryContext>;
    Hold hold;
    if (const std::int32_t status =
            byLibrary ? HoldLibrary(ownerId, hold) : HoldUser(ownerId, hold)) {
        return status;
    }
    Owner* owner = nullptr;
    if constexpr (byLibrary) {
        owner = hold.library.get();
    } else {
        owner = hold.user.get();
    }
    std::scoped_lock lock{hold.library->mutex};
    if ((owner->*map).erase(id) == 0) {
        return missing;
    }
    NotePushTablesChanged();
    return 0;
}

template <typename Map>
typename Map::mapped_type Find(const Map& map, std::int32_t id) {
    const auto found = map.find(id);
    return found == map.end() ? nullptr : found->second;
}

// The service named by the events a filter takes: its own name, or none for an unnamed filter
// with the wildcard label. An unnamed filter with any other label takes no event.
std::optional<std::string_view> EventService(const std::string& name, std::uint32_t label) {
    if (!name.empty()) {
        return std::string_view{name};
    }
    if (label == 0xFFFFFFFFu) {
        return std::string_view{};
    }
    return std::nullopt;
}
std::optional<std::string_view> EventService(const PushEventFilter&) {
    return std::string_view{};
}
std::optional<std::string_view> EventService(const ServicePushEventFilter& filter) {
    return EventService(filter.serviceName, filter.serviceLabel);
}
std::optional<std::string_view> EventService(const ExtdPushEventFilter& filter) {
    return EventService(filter.serviceName, filter.serviceLabel);
}

enum class Kind : std::uint8_t { Extd, Service, Plain };

// An extended data key a filter asks for, as the event's key field holds it, so most keys
// compare as one fixed-size block.
struct KeyMatch {
    char field[PushKeyFieldSize]{};
    std::string_view key;

    explicit KeyMatch(const std::string& name) : key{name} {
        PushKeyField(field, name);
    }
    bool Matches(std::string_view eventKey, const char* eventField) const {
        if (eventKey.size() != key.size()) {
            return false;
        }
        if (key.size() < PushKeyFieldSize) {
            return FieldsEqual(field, eventField);
        }
        return eventKey == key;
    }

private:
    // Word by word, where a call to memcmp would cost more than the compare.
    static bool FieldsEqual(const char* a, const char* b) {
        static_assert(PushKeyFieldSize == 33);
        std::uint64_t x[4];
        std::uint64_t y[4];
        std::memcpy(x, a, sizeof(x));
        std::memcpy(y, b, sizeof(y));
        return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0 &&
               a[32] == b[32];
    }
};

// One callback an event goes to, with what it is called with beside the event's own arguments.
struct Target {
    Kind kind = Kind::Plain;
    std::int32_t userCtxId = 0;
    std::int32_t callbackId = 0;
    std::uint32_t serviceLabel = 0;
    const char* serviceName = nullptr;
    void* userArg = nullptr;
    ExtdPushEventCallbackFunc extd = nullptr;
    ServicePushEventCallbackFunc service = nullptr;
    PushEventCallbackFunc plain = nullptr;
    // The extended data keys the filter asks for with the event's data type.
    const std::vector<KeyMatch>* keys = nullptr;
    // To ask the tables again whether the callback and its filter are still there.
    LibraryContext* library = nullptr;
    UserContext* user = nullptr;
    const void* record = nullptr;
    const void* filter = nullptr;
    std::int32_t filterId = 0;
};

struct RouteKey {
    std::int32_t userId = 0;
    std::string_view service;
    std::string_view dataType;

    bool operator==(const RouteKey&) const = default;
    auto operator<=>(const RouteKey&) const = default;
};

// The callback tables as one lookup from an event's user, service and data type to the callbacks
// it goes to, in the order they are called: library contexts, then user contexts in id order,
// and for each user its extended, service and plain callbacks in id order. Made again whenever
// the tables change; it holds what its targets point at, so a callback that removes records
// while a drain uses it leaves them alive until the drain lets go.
class Routes {
public:
    std::uint64_t generation = 0;

    std::span<const Target> Find(std::uint64_t hash, std::int32_t userId, std::string_view service,
                                 std::string_view dataType) const {
        if (slots.empty()) {
            return {};
        }
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (slot.count == 0) {
                return {};
            }
            if (slot.hash == hash && slot.key.userId == userId && slot.key.service == service &&
                slot.key.dataType == dataType) {
                return {targets.data() + slot.first, slot.count};
            }
        }
    }

    const Target* TargetsFrom(std::uint32_t first) const {
        return targets.data() + first;
    }
    std::uint32_t IndexOf(std::span<const Target> found) const {
        return found.empty() ? 0 : static_cast<std::uint32_t>(found.data() - targets.data());
    }

    static std::shared_ptr<const Routes> Compile();

private:
    struct Slot {
        RouteKey key;
        std::uint64_t hash = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0; // 0 = empty
    };
    struct Pending {
        RouteKey key;
        Target target;
    };

    // Adds a target for each data type of each of `callbacks` whose filter is there; `make`
    // fills in the kind and its function, or says the record has no function to call.
    template <typename Callbacks, typename Filters, typename Make>
    void Add(std::vector<Pending>& pending, LibraryContext& library, UserContext& user,
             const Callbacks& callbacks, const Filters& filters, Make make) {
        for (const auto& [id, record] : callbacks) {
            const auto filter = NpWebApi::Find(filters, record->filterId);
            if (!filter) {
                continue;
            }
            const auto service = EventService(*filter);
            Target target;
            target.userCtxId = user.id;
            target.callbackId = record->id;
            target.userArg = record->userArg;
            target.library = &library;
            target.user = &user;
            target.record = record.get();
            target.filter = filter.get();
            target.filterId = record->filterId;
            if constexpr (requires { filter->serviceName; }) {
                target.serviceName =
                    filter->serviceName.empty() ? nullptr : filter->serviceName.c_str();
                target.serviceLabel = filter->serviceLabel;
            }
            if (!service || !make(*record, target)) {
                continue;
            }
            held.push_back(record);
            held.push_back(filter);
            const auto& types = filter->dataTypes;
            for (std::size_t i = 0; i < types.size(); ++i) {
                // The first of equal data types is the one that counts.
                if (std::find(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(i),
                              types[i]) != types.begin() + static_cast<std::ptrdiff_t>(i)) {
                    continue;
                }
                if constexpr (requires { filter->keyLists; }) {
                    auto& keys =
                        *keyMatches.emplace_back(std::make_unique<std::vector<KeyMatch>>());
                    for (const std::string& key : filter->keyLists[i]) {
                        keys.emplace_back(key);
                    }
                    target.keys = &keys;
                }
                pending.push_back({{user.userId, *service, types[i]}, target});
            }
        }
    }

    void Index(std::vector<Pending>& pending);

    std::vector<Slot> slots;
    std::size_t mask = 0;
    std::vector<Target> targets;
    std::vector<std::unique_ptr<std::vector<KeyMatch>>> keyMatches;
    std::vector<std::shared_ptr<const void>> held;
};

std::shared_ptr<const Routes> Routes::Compile() {
    auto routes = std::make_shared<Routes>();
    // Read before the tables are, so a change while they are read shows as one.
    routes->generation = PushTablesGeneration();
    std::vector<Pending> pending;
    for (const auto& library : LibraryContextsInOrder()) {
        std::scoped_lock lock{library->mutex};
        routes->held.push_back(library);
        for (const auto& [id, user] : library->userContexts) {
            routes->held.push_back(user);
            routes->Add(pending, *library, *user, user->extdPushEventCallbacks,
                        library->extdPushEventFilters,
                        [](const ExtdPushEventCallback& record, Target& target) {
                            target.kind = Kind::Extd;
                            target.extd =
                                record.callbackA != nullptr ? record.callbackA : record.callback;
                            return target.extd != nullptr;
                        });
            routes->Add(pending, *library, *user, user->servicePushEventCallbacks,
                        library->servicePushEventFilters,
                        [](const ServicePushEventCallback& record, Target& target) {
                            target.kind = Kind::Service;
                            target.service = record.serviceCallback;
                            return target.service != nullptr;
                        });
            routes->Add(pending, *library, *user, user->pushEventCallbacks,
                        library->pushEventFilters,
                        [](const PushEventCallback& record, Target& target) {
                            target.kind = Kind::Plain;
                            target.plain = record.callback;
                            return target.plain != nullptr;
                        });
        }
    }
    routes->Index(pending);
    return routes;
}

void Routes::Index(std::vector<Pending>& pending) {
    // Stable: each key's targets stay in the order they are called.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.key < b.key; });
    targets.reserve(pending.size());
    std::vector<Slot> keys;
    for (const Pending& entry : pending) {
        if (keys.empty() || keys.back().key != entry.key) {
            const RouteKey& key = entry.key;
            keys.push_back({key, PushRouteHash(key.userId, key.service, key.dataType),
                            static_cast<std::uint32_t>(targets.size()), 0});
        }
        ++keys.back().count;
        targets.push_back(entry.target);
    }
    if (keys.empty()) {
        return;
    }
    std::size_t size = 8;
    while (size < keys.size() * 2) {
        size *= 2;
    }
    slots.resize(size);
    mask = size - 1;
    for (const Slot& key : keys) {
        std::size_t i = key.hash & mask;
        while (slots[i].count != 0) {
            i = (i + 1) & mask;
        }
        slots[i] = key;
    }
}

std::mutex g_routesMutex;
std::shared_ptr<const Routes> g_routes;

// The routes of the tables as they are now, made again only after a change.
std::shared_ptr<const Routes> CurrentRoutes() {
    std::scoped_lock lock{g_routesMutex};
    if (!g_routes || g_routes->generation != PushTablesGeneration()) {
        g_routes = Routes::Compile();
    }
    return g_routes;
}

template <typename Callbacks, typename Filters>
bool StillThere(const Target& target, const Callbacks& callbacks, const Filters& filters) {
    const auto found = callbacks.find(target.callbackId);
    return found != callbacks.end() && found->second.get() == target.record &&
           Find(filters, target.filterId).get() == target.filter;
}

// After a change to the tables (a callback run earlier may have removed the record or its
// filter) they are asked again under the library's lock, which is let go before the callback
// runs, so a callback may call the library from any thread.
bool StillThere(const Target& target) {
    LibraryContext& library = *target.library;
    UserContext& user = *target.user;
    std::scoped_lock lock{library.mutex};
    switch (target.kind) {
    case Kind::Extd:
        return StillThere(target, user.extdPushEventCallbacks, library.extdPushEventFilters);
    case Kind::Service:
        return StillThere(target, user.servicePushEventCallbacks, library.servicePushEventFilters);
    case Kind::Plain:
        return StillThere(target, user.pushEventCallbacks, library.pushEventFilters);
    }
    return false;
}

// Whether an extended callback is handed this pair of the event: its key is one of the filter's.
bool KeyWanted(const Target& target, std::string_view key, const char* field) {
    const auto& keys = *target.keys;
    return std::any_of(keys.begin(), keys.end(),
                       [&](const KeyMatch& match) { return match.Matches(key, field); });
}

std::string_view TypeOf(const StoredPushEvent& stored) {
    return {stored.rest->text + stored.rest->serviceSize + 1, stored.rest->typeSize};
}

// Calls the target with the event; `extd` and `count` are the extended data an extended
// callback is handed (null when none).
[[gnu::always_inline]] inline void Call(const Target& target, const StoredPushEvent& stored,
                                        const OrbisNpWebApiExtdPushEventExtdData* extd,
                                        std::uint64_t count) {
    if (target.kind == Kind::Extd) [[likely]] {
        LOG_DEBUG(Lib_NpWebApi, "invoking extd cb ctx={:#x} cbId={} dataType='{}'",
                  target.userCtxId, target.callbackId,
                  TypeOf(stored));
        target.extd(target.userCtxId, target.callbackId, target.serviceName, target.serviceLabel,
                    stored.toAddressArgument, stored.toIdArgument, stored.fromAddressArgument,
                    stored.fromIdArgument, &stored.typeArgument, stored.dataArgument,
                    stored.dataSize, extd, count, target.userArg);
        return;
    }
    // Copies, zeroed when the event names nobody: a callback may overwrite what it is handed.
    OrbisNpOnlineId to = stored.toIdArgument != nullptr ? *stored.toIdArgument : OrbisNpOnlineId{};
    OrbisNpOnlineId from =
        stored.fromIdArgument != nullptr ? *stored.fromIdArgument : OrbisNpOnlineId{};
    if (target.kind == Kind::Service) {
        target.service(target.userCtxId, target.callbackId, target.serviceName, target.serviceLabel,
                       &to, &from, &stored.typeArgument, stored.dataArgument, stored.dataSize,
                       target.userArg);
        return;
    }
    LOG_DEBUG(Lib_NpWebApi, "invoking basic cb ctx={:#x} cbId={} dataType='{}'", target.userCtxId,
              target.callbackId,
              TypeOf(stored));
    target.plain(target.userCtxId, target.callbackId, &to, &from, &stored.typeArgument,
                 stored.dataArgument, stored.dataSize, target.userArg);
}

// Calls the target with the event, its extended data picked now.
void MatchAndCall(const Target& target, const PushEventView& event,
                  std::vector<OrbisNpWebApiExtdPushEventExtdData>& extd) {
    extd.clear();
    if (target.kind == Kind::Extd) {
        for (auto pair = event.extdData.begin(); pair != event.extdData.end(); ++pair) {
            const auto [key, value] = *pair;
            if (!KeyWanted(target, key, pair.KeyField())) {
                continue;
            }
            OrbisNpWebApiExtdPushEventExtdData& record = extd.emplace_back();
            std::memcpy(record.key, pair.KeyField(), PushKeyFieldSize);
            record.data = value.data();
            record.dataLength = value.size();
        }
    }
    Call(target, event.stored, extd.empty() ? nullptr : extd.data(), extd.size());
}

// A filter that may name a service: the library held, the handle's timeout armed, and no
// named filter while the online service is off (the line `refused` says so); `build` makes and
// stores the filter.
template <typename Build>
std::int32_t CreateNamedFilter(std::int32_t libCtxId, std::int32_t handleId, bool named,
                               fmt::format_string<> refused, Build build) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    LibraryContext& library = *hold.library;
    ArmHandleTimeout(library, handleId);
    return WithHandle(library, handleId, [&]() -> std::int32_t {
        if (named && !Np::IsOnlineOn()) {
            LOG_DEBUG(Lib_NpWebApi, refused);
            return Code::SignedInUserNotFound;
        }
        return build(library);
    });
}

// Stores a user's callback record for `filterId` under a fresh id; the caller holds the
// library's lock.
template <typename Record>
std::int32_t StoreCallback(std::map<std::int32_t, std::shared_ptr<Record>>& table,
                           std::shared_ptr<Record> record, std::int32_t filterId, void* userArg) {
    record->id = NextId(g_lastPushEventCallbackId);
    record->filterId = filterId;
    record->userArg = userArg;
    const std::int32_t id = record->id;
    table[id] = std::move(record);
    NotePushTablesChanged();
    return id;
}

} // namespace

std::int32_t createPushEventFilter(std::int32_t libCtxId,
                                   const std::vector<std::string>& dataTypes) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    auto filter = std::make_shared<PushEventFilter>();
    filter->id = NextId(g_lastPushEventFilterId);
    LOG_INFO(Lib_NpWebApi, "filterId={} dataTypeParams={}", filter->id, dataTypes.size());
    for (std::size_t i = 0; i < dataTypes.size(); ++i) {
        LOG_INFO(Lib_NpWebApi, "  filterParam[{}] dataType='{}'", i, dataTypes[i]);
    }
    filter->dataTypes = dataTypes;
    const std::int32_t id = filter->id;
    hold.library->pushEventFilters[id] = std::move(filter);
    NotePushTablesChanged();
    return id;
}

std::int32_t deletePushEventFilter(std::int32_t libCtxId, std::int32_t filterId) {
    return EraseEntry(libCtxId, &LibraryContext::pushEventFilters, filterId,
                      Code::PushEventFilterNotFound);
}

std::int32_t createServicePushEventFilter(std::int32_t libCtxId, std::int32_t handleId,
                                          const std::optional<std::string>& name,
                                          std::uint32_t label,
                                          const std::vector<std::string>& dataTypes) {
    return CreateNamedFilter(
        libCtxId, handleId, name.has_value(),
        "Cannot create service push event while vosNet is disabled",
        [&](LibraryContext& library) -> std::int32_t {
            auto filter = std::make_shared<ServicePushEventFilter>();
            filter->id = NextId(g_lastServicePushEventFilterId);
            filter->serviceName = name.value_or("");
            filter->serviceLabel = label;
            LOG_INFO(Lib_NpWebApi, "filterId={} dataTypeParams={}", filter->id, dataTypes.size());
            for (std::size_t i = 0; i < dataTypes.size(); ++i) {
                LOG_INFO(Lib_NpWebApi, "  filterParam[{}] data_type='{}'", i, dataTypes[i]);
            }
            filter->dataTypes = dataTypes;
            const std::int32_t id = filter->id;
            library.servicePushEventFilters[id] = std::move(filter);
            NotePushTablesChanged();
            return id;
        });
}

std::int32_t deleteServicePushEventFilter(std::int32_t libCtxId, std::int32_t filterId) {
    return EraseEntry(libCtxId, &LibraryContext::servicePushEventFilters, filterId,
                      Code::ServicePushEventFilterNotFound);
}

std::int32_t createExtdPushEventFilter(std::int32_t libCtxId, std::int32_t handleId,
                                       const std::optional<std::string>& name, std::uint32_t label,
                                       const std::vector<std::string>& dataTypes,
                                       const std::vector<std::vector<std::string>>& keyLists) {
    return CreateNamedFilter(
        libCtxId, handleId, name.has_value(),
        "Cannot create extended push event while vosNet is disabled",
        [&](LibraryContext& library) -> std::int32_t {
            auto filter = std::make_shared<ExtdPushEventFilter>();
            filter->id = NextId(g_lastExtdPushEventFilterId);
            filter->serviceName = name.value_or("");
            filter->serviceLabel = name ? label : 0xFFFFFFFFu;
            LOG_INFO(Lib_NpWebApi, "filterId={} service='{}' label={:#x} dataTypeParams={}",
                     filter->id, name.value_or("null"), filter->serviceLabel, dataTypes.size());
            for (std::size_t i = 0; i < dataTypes.size(); ++i) {
                LOG_INFO(Lib_NpWebApi, "  filterParam[{}] dataType='{}' extdKeys={}", i,
                         dataTypes[i], keyLists[i].size());
                for (std::size_t j = 0; j < keyLists[i].size(); ++j) {
                    LOG_INFO(Lib_NpWebApi, "    extdDataKey[{}]='{}'", j, keyLists[i][j]);
                }
            }
            filter->dataTypes = dataTypes;
            filter->keyLists = keyLists;
            const std::int32_t id = filter->id;
            library.extdPushEventFilters[id] = std::move(filter);
            NotePushTablesChanged();
            return id;
        });
}

std::int32_t deleteExtdPushEventFilter(std::int32_t libCtxId, std::int32_t filterId) {
    return EraseEntry(libCtxId, &LibraryContext::extdPushEventFilters, filterId,
                      Code::ExtdPushEventFilterNotFound);
}

std::int32_t registerPushEventCallback(std::int32_t userCtxId, std::int32_t filterId,
                                       PushEventCallbackFunc callback, void* userArg) {
    Hold hold;
    if (const std::int32_t status = HoldUser(userCtxId, hold)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    if (GetCompiledSdkVersion() >= Sdk250 && !hold.library->pushEventFilters.contains(filterId)) {
        return Code::PushEventFilterNotFound;
    }
    auto record = std::make_shared<PushEventCallback>();
    record->callback = callback;
    return StoreCallback(hold.user->pushEventCallbacks, std::move(record), filterId, userArg);
}

std::int32_t unregisterPushEventCallback(std::int32_t userCtxId, std::int32_t callbackId) {
    return EraseEntry(userCtxId, &UserContext::pushEventCallbacks, callbackId,
                      Code::PushEventCallbackNotFound);
}

std::int32_t registerServicePushEventCallback(std::int32_t userCtxId, std::int32_t filterId,
                                              ServicePushEventCallbackFunc serviceCallback,
                                              const void* intCallback, const void* intCallbackA,
                                              void* userArg) {
    Hold hold;
    if (const std::int32_t status = HoldUser(userCtxId, hold)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    if (GetCompiledSdkVersion() >= Sdk250 &&
        !hold.library->servicePushEventFilters.contains(filterId)) {
        return Code::ServicePushEventFilterNotFound;
    }
    if (serviceCallback == nullptr && intCallback == nullptr && intCallbackA == nullptr) {
        return Code::InvalidArgument;
    }
    auto record = std::make_shared<ServicePushEventCallback>();
    record->serviceCallback = serviceCallback;
    record->intCallback = intCallback;
    record->intCallbackA = intCallbackA;
    return StoreCallback(hold.user->servicePushEventCallbacks, std::move(record), filterId,
                         userArg);
}

std::int32_t unregisterServicePushEventCallback(std::int32_t userCtxId, std::int32_t callbackId) {
    return EraseEntry(userCtxId, &UserContext::servicePushEventCallbacks, callbackId,
                      Code::ServicePushEventCallbackNotFound);
}

std::int32_t registerExtdPushEventCallback(std::int32_t userCtxId, std::int32_t filterId,
                                           ExtdPushEventCallbackFunc callback,
                                           ExtdPushEventCallbackFunc callbackA, void* userArg) {
    Hold hold;
    if (const std::int32_t status = HoldUser(userCtxId, hold)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    if (!hold.library->extdPushEventFilters.contains(filterId)) {
        return Code::ExtdPushEventFilterNotFound;
    }
    if (callback == nullptr && callbackA == nullptr) {
        return Code::InvalidArgument;
    }
    auto record = std::make_shared<ExtdPushEventCallback>();
    record->callback = callback;
    record->callbackA = callbackA;
    return StoreCallback(hold.user->extdPushEventCallbacks, std::move(record), filterId, userArg);
}

std::int32_t unregisterExtdPushEventCallback(std::int32_t userCtxId, std::int32_t callbackId) {
    return EraseEntry(userCtxId, &UserContext::extdPushEventCallbacks, callbackId,
                      Code::ExtdPushEventCallbackNotFound);
}

void MatchPushEvent(const PushEvent& event, std::uint64_t routeHash, PushMatch& match) {
    match.deliveries.clear();
    match.pairs.clear();
    const std::shared_ptr<const Routes> routes = CurrentRoutes();
    match.generation = routes->generation;
    const auto targets = routes->Find(routeHash, event.userId, event.serviceName, event.dataType);
    match.firstTarget = routes->IndexOf(targets);
    for (const Target& target : targets) {
        PushDelivery& delivery = match.deliveries.emplace_back();
        delivery.firstRecord = static_cast<std::uint32_t>(match.pairs.size());
        if (target.kind != Kind::Extd) {
            continue;
        }
        for (std::size_t i = 0; i < event.extdData.size(); ++i) {
            const std::string& key = event.extdData[i].first;
            char field[PushKeyFieldSize];
            PushKeyField(field, key);
            if (KeyWanted(target, key, field)) {
                match.pairs.push_back(static_cast<std::uint32_t>(i));
            }
        }
        delivery.recordCount =
            static_cast<std::uint32_t>(match.pairs.size()) - delivery.firstRecord;
    }
}

namespace {

// After a callback run earlier in the drain changed the tables, each target is asked again.
bool Skip(const Target& target, std::uint64_t generation) {
    return PushTablesGeneration() != generation && !StillThere(target);
}

// An event queued before the tables last changed: its callbacks are found again.
[[gnu::noinline]] void DeliverMatchedNow(const Routes& routes, std::uint64_t generation,
                                         const PushEventView& event,
                                         std::vector<OrbisNpWebApiExtdPushEventExtdData>& extd) {
    for (const Target& target :
         routes.Find(PushRouteHash(event.userId, event.serviceName, event.dataType), event.userId,
                     event.serviceName, event.dataType)) {
        if (!Skip(target, generation)) {
            MatchAndCall(target, event, extd);
        }
    }
}

// An event matched as it was queued, under the tables as they still are: its callbacks' arguments
// are ready.
[[gnu::noinline]] void DeliverAsMatched(const Target* routeTargets, std::uint64_t generation,
                                        const StoredPushEvent& stored) {
    const Target* const targets = routeTargets + stored.firstTarget;
    const PushCall* const calls = stored.Calls();
    for (std::uint32_t d = 0; d < stored.deliveryCount; ++d) {
        const Target& target = targets[d];
        if (!Skip(target, generation)) {
            Call(target, stored, calls[d].extd, calls[d].count);
        }
    }
}

// The routes the drain calls through and the generation of the tables they were made from.
struct DrainRoutes {
    std::shared_ptr<const Routes> routes;
    const Target* targets = nullptr;
    std::uint64_t generation = 0;

    void Refresh() {
        routes = CurrentRoutes();
        targets = routes->TargetsFrom(0);
        generation = routes->generation;
    }
};

// An event met after the tables changed: since the routes were made, or since it was queued.
[[gnu::noinline]] void DeliverAfterChange(DrainRoutes& current, const StoredPushEvent& stored,
                                          std::vector<OrbisNpWebApiExtdPushEventExtdData>& extd) {
    if (PushTablesGeneration() != current.generation) {
        current.Refresh();
    }
    if (stored.stamp == current.generation) {
        DeliverAsMatched(current.targets, current.generation, stored);
    } else {
        DeliverMatchedNow(*current.routes, current.generation, PushEventView{stored}, extd);
    }
}

} // namespace

void DrainPushEvents() {
    if (!PushEventsQueued()) {
        return;
    }
    PushEventBatch events = TakeQueuedPushEvents();
    if (events.empty()) {
        return;
    }
    // No lock is held while a callback runs: a callback may unregister itself, delete filters or
    // contexts or terminate the library meanwhile. What it removes is not called from then on;
    // what it adds is from the next event on.
    DrainRoutes current;
    current.Refresh();
    std::vector<OrbisNpWebApiExtdPushEventExtdData> extd;
    // Kept in locals, so the loop around the callbacks reads no more than it must.
    const Target* targets = current.targets;
    std::uint64_t generation = current.generation;
    const std::span<const StoredPushEvent* const> stored = events.StoredEvents();
    for (const StoredPushEvent* const event : stored) {
        if (event->stamp != generation || PushTablesGeneration() != generation) [[unlikely]] {
            DeliverAfterChange(current, *event, extd);
            targets = current.targets;
            generation = current.generation;
            continue;
        }
        if (event->deliveryCount == 1) [[likely]] {
            // One callback, as most events have: no table can have changed since the check.
            const PushCall& call = *event->Calls();
            Call(targets[event->firstTarget], *event, call.extd, call.count);
        } else {
            DeliverAsMatched(targets, generation, *event);
        }
    }
    ReturnPushEvents(std::move(events));
}

} // namespace Libraries::Np::NpWebApi
