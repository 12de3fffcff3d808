// Push event filters and callbacks of the web API library, and the drain that hands queued
// events to the game's callbacks inside sceNpCheckCallback.
#include <algorithm>
#include <cstring>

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
    std::uint32_t current = counter.load();
    std::uint32_t next;
    do {
        next = current + 1 < 0xF0000000u ? current + 1 : 1;
    } while (!counter.compare_exchange_weak(current, next));
    return static_cast<std::int32_t>(next);
}

bool ServiceMatches(const std::string& filterName, std::uint32_t filterLabel,
                    const PushEvent& event) {
    if (!filterName.empty()) {
        return filterName == event.serviceName;
    }
    return filterLabel == 0xFFFFFFFFu && event.serviceName.empty();
}

// Index of the first entry equal to the event's data type, or none.
std::optional<std::size_t> DataTypeMatch(const std::vector<std::string>& dataTypes,
                                         const std::string& dataType) {
    for (std::size_t i = 0; i < dataTypes.size(); ++i) {
        if (dataTypes[i] == dataType) {
            return i;
        }
    }
    return std::nullopt;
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

template <typename Map>
std::int32_t EraseFilter(std::int32_t libCtxId, Map LibraryContext::*map, std::int32_t filterId,
                         std::int32_t missing) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    if ((*hold.library.*map).erase(filterId) == 0) {
        return missing;
    }
    NotePushTablesChanged();
    return 0;
}

template <typename Map>
std::int32_t EraseCallback(std::int32_t userCtxId, Map UserContext::*map, std::int32_t callbackId,
                           std::int32_t missing) {
    Hold hold;
    if (const std::int32_t status = HoldUser(userCtxId, hold)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    if ((*hold.user.*map).erase(callbackId) == 0) {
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

// A callback record with the filter it named when the walk was made (null when none).
template <typename Record, typename Filter>
struct Entry {
    std::shared_ptr<Record> record;
    std::shared_ptr<Filter> filter;
};

using ExtdEntry = Entry<ExtdPushEventCallback, ExtdPushEventFilter>;
using ServiceEntry = Entry<ServicePushEventCallback, ServicePushEventFilter>;
using PlainEntry = Entry<PushEventCallback, PushEventFilter>;

template <typename Callbacks, typename Filters>
auto Snapshot(const Callbacks& callbacks, const Filters& filters) {
    std::vector<Entry<typename Callbacks::mapped_type::element_type,
                      typename Filters::mapped_type::element_type>>
        entries;
    entries.reserve(callbacks.size());
    for (const auto& [id, record] : callbacks) {
        entries.push_back({record, Find(filters, record->filterId)});
    }
    return entries;
}

struct PreparedEvent {
    OrbisNpWebApiPushEventDataType dataType{};
    const char* data = nullptr;
    OrbisNpOnlineId to{};
    OrbisNpOnlineId from{};
    OrbisNpWebApiPushEventAccountAddress toAddress{};
    OrbisNpWebApiPushEventAccountAddress fromAddress{};
};

// One user context and copies of its callback tables, as the drain walks them.
struct UserWalk {
    std::shared_ptr<UserContext> user;
    std::vector<ExtdEntry> extd;
    std::vector<ServiceEntry> service;
    std::vector<PlainEntry> plain;
};

struct LibraryWalk {
    std::shared_ptr<LibraryContext> library;
    std::vector<UserWalk> users;
};

// Copies of the tables, each library's taken under its lock; `generation` is the tables' state
// they show (read before the copies, so a change while they are made shows as one).
std::vector<LibraryWalk> BuildWalk(std::uint64_t& generation) {
    generation = PushTablesGeneration();
    std::vector<LibraryWalk> walk;
    for (const auto& library : LibraryContextsInOrder()) {
        std::scoped_lock lock{library->mutex};
        LibraryWalk& entry = walk.emplace_back();
        entry.library = library;
        for (const auto& [id, user] : library->userContexts) {
            entry.users.push_back(
                {user, Snapshot(user->extdPushEventCallbacks, library->extdPushEventFilters),
                 Snapshot(user->servicePushEventCallbacks, library->servicePushEventFilters),
                 Snapshot(user->pushEventCallbacks, library->pushEventFilters)});
        }
    }
    return walk;
}

// The filter `entry` is to be called with, or null when it is not to be called. While the tables
// are as the walk saw them its copy holds; after a change (a callback run earlier may have removed
// the record or its filter) the tables are asked again under the library's lock, which is let go
// before the callback runs, so a callback may call the library from any thread.
// A filter asked for again is kept alive in `held` while it is used.
template <typename Record, typename Filter, typename Callbacks, typename Filters>
const Filter* CurrentFilter(LibraryContext& library, std::uint64_t walked,
                            const Entry<Record, Filter>& entry, const Callbacks& callbacks,
                            const Filters& filters, std::shared_ptr<Filter>& held) {
    if (PushTablesGeneration() == walked) {
        return entry.filter.get();
    }
    std::scoped_lock lock{library.mutex};
    const auto found = callbacks.find(entry.record->id);
    if (found == callbacks.end() || found->second != entry.record) {
        return nullptr;
    }
    held = Find(filters, entry.record->filterId);
    return held.get();
}

void Deliver(LibraryContext& library, const UserWalk& walk, std::uint64_t walked,
             const PushEvent& event, const PreparedEvent& prepared,
             std::vector<OrbisNpWebApiExtdPushEventExtdData>& extd) {
    UserContext& user = *walk.user;
    const std::uint64_t length = event.data.size();
    const OrbisNpOnlineId* toId = event.hasToOnlineId ? &event.toOnlineId : nullptr;
    const OrbisNpOnlineId* fromId = event.hasFromOnlineId ? &event.fromOnlineId : nullptr;
    const auto* toAddress = event.toAccountId != 0 ? &prepared.toAddress : nullptr;
    const auto* fromAddress = event.fromAccountId != 0 ? &prepared.fromAddress : nullptr;

    for (const ExtdEntry& entry : walk.extd) {
        const ExtdPushEventCallback& record = *entry.record;
        const ExtdPushEventCallbackFunc function =
            record.callbackA != nullptr ? record.callbackA : record.callback;
        if (function == nullptr) {
            continue;
        }
        std::shared_ptr<ExtdPushEventFilter> held;
        const ExtdPushEventFilter* filter = CurrentFilter(
            library, walked, entry, user.extdPushEventCallbacks, library.extdPushEventFilters, held);
        if (!filter || !ServiceMatches(filter->serviceName, filter->serviceLabel, event)) {
            continue;
        }
        const auto index = DataTypeMatch(filter->dataTypes, event.dataType);
        if (!index) {
            continue;
        }
        extd.clear();
        const auto& keys = filter->keyLists[*index];
        for (const auto& [key, value] : event.extdData) {
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                continue;
            }
            OrbisNpWebApiExtdPushEventExtdData& data = extd.emplace_back();
            std::memcpy(data.key, key.data(), std::min<std::size_t>(key.size(), 32));
            data.data = value.data();
            data.dataLength = value.size();
        }
        LOG_DEBUG(Lib_NpWebApi, "invoking extd cb ctx={:#x} cbId={} dataType='{}'", user.id,
                  record.id, event.dataType);
        function(user.id, record.id,
                 filter->serviceName.empty() ? nullptr : filter->serviceName.c_str(),
                 filter->serviceLabel, toAddress, toId, fromAddress, fromId, &prepared.dataType,
                 prepared.data, length, extd.empty() ? nullptr : extd.data(), extd.size(),
                 record.userArg);
    }
    for (const ServiceEntry& entry : walk.service) {
        const ServicePushEventCallback& record = *entry.record;
        if (record.serviceCallback == nullptr) {
            continue;
        }
        std::shared_ptr<ServicePushEventFilter> held;
        const ServicePushEventFilter* filter =
            CurrentFilter(library, walked, entry, user.servicePushEventCallbacks,
                          library.servicePushEventFilters, held);
        if (!filter || !ServiceMatches(filter->serviceName, filter->serviceLabel, event) ||
            !DataTypeMatch(filter->dataTypes, event.dataType)) {
            continue;
        }
        // Copies: a callback may overwrite what it is handed.
        OrbisNpOnlineId to = prepared.to;
        OrbisNpOnlineId from = prepared.from;
        record.serviceCallback(user.id, record.id,
                               filter->serviceName.empty() ? nullptr : filter->serviceName.c_str(),
                               filter->serviceLabel, &to, &from, &prepared.dataType, prepared.data,
                               length, record.userArg);
    }
    if (!event.serviceName.empty()) {
        return;
    }
    for (const PlainEntry& entry : walk.plain) {
        const PushEventCallback& record = *entry.record;
        if (record.callback == nullptr) {
            continue;
        }
        std::shared_ptr<PushEventFilter> held;
        const PushEventFilter* filter = CurrentFilter(library, walked, entry, user.pushEventCallbacks,
                                                      library.pushEventFilters, held);
        if (!filter || !DataTypeMatch(filter->dataTypes, event.dataType)) {
            continue;
        }
        LOG_DEBUG(Lib_NpWebApi, "invoking basic cb ctx={:#x} cbId={} dataType='{}'", user.id,
                  record.id, event.dataType);
        OrbisNpOnlineId to = prepared.to;
        OrbisNpOnlineId from = prepared.from;
        record.callback(user.id, record.id, &to, &from, &prepared.dataType, prepared.data, length,
                        record.userArg);
    }
}

// A filter that may name a service: the library held, the handle's timeout armed, and no
// named filter while the online service is off; `build` makes and stores the filter.
template <typename Build>
std::int32_t CreateNamedFilter(std::int32_t libCtxId, std::int32_t handleId, bool named,
                               const char* kind, Build build) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    LibraryContext& library = *hold.library;
    ArmHandleTimeout(library, handleId);
    return WithHandle(library, handleId, [&]() -> std::int32_t {
        if (named && !Np::IsOnlineOn()) {
            LOG_DEBUG(Lib_NpWebApi, "Cannot create {} push event while vosNet is disabled", kind);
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
    return EraseFilter(libCtxId, &LibraryContext::pushEventFilters, filterId,
                       Code::PushEventFilterNotFound);
}

std::int32_t createServicePushEventFilter(std::int32_t libCtxId, std::int32_t handleId,
                                          const std::optional<std::string>& name,
                                          std::uint32_t label,
                                          const std::vector<std::string>& dataTypes) {
    return CreateNamedFilter(
        libCtxId, handleId, name.has_value(), "service",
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
    return EraseFilter(libCtxId, &LibraryContext::servicePushEventFilters, filterId,
                       Code::ServicePushEventFilterNotFound);
}

std::int32_t createExtdPushEventFilter(std::int32_t libCtxId, std::int32_t handleId,
                                       const std::optional<std::string>& name, std::uint32_t label,
                                       const std::vector<std::string>& dataTypes,
                                       const std::vector<std::vector<std::string>>& keyLists) {
    return CreateNamedFilter(
        libCtxId, handleId, name.has_value(), "extended",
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
    return EraseFilter(libCtxId, &LibraryContext::extdPushEventFilters, filterId,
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
    return EraseCallback(userCtxId, &UserContext::pushEventCallbacks, callbackId,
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
    return EraseCallback(userCtxId, &UserContext::servicePushEventCallbacks, callbackId,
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
    return EraseCallback(userCtxId, &UserContext::extdPushEventCallbacks, callbackId,
                         Code::ExtdPushEventCallbackNotFound);
}

void DrainPushEvents() {
    if (!PushEventsQueued()) {
        return;
    }
    PushEventBatch events = TakeQueuedPushEvents();
    if (events.empty()) {
        return;
    }
    // The walk runs over copies of the tables' records, made again whenever the tables changed
    // since: a callback may unregister itself, delete filters or contexts or terminate the library
    // meanwhile, and the records it removes stay alive until the walk has let go of them. No lock
    // is held while a callback runs.
    std::vector<LibraryWalk> walk;
    std::uint64_t walked = 0;
    bool built = false;
    std::vector<OrbisNpWebApiExtdPushEventExtdData> extd;
    // Made once: each event overwrites what the one before set.
    PreparedEvent prepared;
    std::size_t typeLength = 0;
    for (const PushEvent& event : events) {
        const std::size_t length = std::min<std::size_t>(event.dataType.size(), 64);
        std::memcpy(prepared.dataType.val, event.dataType.data(), length);
        if (length < typeLength) {
            std::memset(prepared.dataType.val + length, 0, typeLength - length);
        }
        typeLength = length;
        prepared.data = event.data.empty() ? nullptr : event.data.data();
        prepared.to = event.hasToOnlineId ? event.toOnlineId : OrbisNpOnlineId{};
        prepared.from = event.hasFromOnlineId ? event.fromOnlineId : OrbisNpOnlineId{};
        prepared.toAddress = {event.toAccountId, 3, 0};
        prepared.fromAddress = {event.fromAccountId, 3, 0};
        if (!built || PushTablesGeneration() != walked) {
            walk = BuildWalk(walked);
            built = true;
        }
        for (const LibraryWalk& library : walk) {
            for (const UserWalk& user : library.users) {
                if (user.user->userId == event.userId) {
                    Deliver(*library.library, user, walked, event, prepared, extd);
                }
            }
        }
    }
    ReturnPushEvents(std::move(events));
}

} // namespace Libraries::Np::NpWebApi
