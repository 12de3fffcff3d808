// Push-event handles, filters, callbacks and push contexts of the web API 2 library. They are
// kept and answered for, but no web API 2 push event is ever delivered, so no callback runs.
#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/np/np_web_api2/np_web_api2_internal.h"

namespace Libraries::Np::NpWebApi2 {

namespace {

// Creates, changes and deletes the push-event records of library and user contexts. Handles and
// filters belong to the library context, callbacks and push contexts to the user context, and the
// library's mutex guards them all. A handle comes first, a filter is created through it, and
// callbacks are then registered against the filter. Deletions that find a record in use poll with
// the mutex given up, so they mark it beforehand or look it up again afterwards. Push contexts are
// created and deleted one at a time per user context.
std::atomic<std::uint32_t> g_lastHandleId{0};
std::atomic<std::uint32_t> g_lastFilterId{0};
std::atomic<std::uint32_t> g_lastPushEventCallbackId{0};
std::atomic<std::uint32_t> g_lastPushContextCallbackId{0};
std::atomic<std::uint64_t> g_lastPushContextId{0};

// Exclusive bound: ids run from 1 to 0xEFFFFFFF and then start again at 1.
constexpr std::uint32_t IdLimit = 0xF0000000u;
constexpr std::uint32_t CallbackPollMicroseconds = 100'000;
constexpr std::uint32_t PushContextBusyPollMicroseconds = 10'000;

// Draws an id that `map` does not hold: with the counter at 7 it tries 8, and if 8 is in the map,
// 9. The caller must hold the library mutex, since the map is read here. Library contexts share
// the counters, so ids within one context can have gaps.
template <typename Map>
std::int32_t NextId(std::atomic<std::uint32_t>& counter, const Map& map) {
    return static_cast<std::int32_t>(
        NextNumber<std::uint32_t>(counter, IdLimit, [&](std::uint32_t candidate) {
            return map.contains(static_cast<std::int32_t>(candidate));
        }));
}

// The handle under `id` with one more use, deleted ones included; under the library mutex.
PushEventHandle* GetHandle(LibraryContext& library, std::int32_t id) {
    const auto found = library.pushEventHandles.find(id);
    if (found == library.pushEventHandles.end()) {
        return nullptr;
    }
    // Callers must lower this count themselves, as Hold does not track handles; one left raised
    // would keep deletePushEventHandle waiting.
    ++found->second->refCount;
    return found->second.get();
}

// Holds the user context and, under its library's mutex, waits until no creation or deletion
// of a push context runs, then marks one as running.
std::int32_t TakePushContexts(std::int32_t userCtxId, Hold& ref, LibraryLock& lock) {
    if (const std::int32_t status = HoldUser(userCtxId, ref)) {
        return status;
    }
    lock = LibraryLock{ref.library->mutex};
    // The mutex alone is not enough, because deletePushContext gives it up while polling. Whoever
    // sets this flag must clear it on the way out with the mutex held, or the next caller polls
    // here without end.
    while (ref.user->pushContextBusy) {
        PollWithout(lock, PushContextBusyPollMicroseconds);
    }
    ref.user->pushContextBusy = true;
    return 0;
}

} // namespace

std::int32_t createPushEventHandle(std::int32_t libCtxId) {
    Hold ref;
    if (const std::int32_t status = HoldLibrary(libCtxId, ref)) {
        return status;
    }
    std::scoped_lock lock{ref.library->mutex};
    auto handle = std::make_unique<PushEventHandle>();
    handle->id = NextId(g_lastHandleId, ref.library->pushEventHandles);
    const std::int32_t id = handle->id;
    ref.library->pushEventHandles.emplace(id, std::move(handle));
    return id;
}

namespace {

// Changes one handle under the library mutex.
template <typename Change>
std::int32_t ChangeHandle(std::int32_t libCtxId, std::int32_t handleId, Change change) {
    Hold ref;
    if (const std::int32_t status = HoldLibrary(libCtxId, ref)) {
        return status;
    }
    std::scoped_lock lock{ref.library->mutex};
    // A handle marked deleted is still found and changed while its deletion waits. `change` runs
    // with the mutex held, so it must not wait.
    PushEventHandle* const handle = GetHandle(*ref.library, handleId);
    if (handle == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No handle with id {:#x}", handleId);
        return Code::HandleNotFound;
    }
    change(*handle);
    --handle->refCount;
    return 0;
}

} // namespace

std::int32_t setHandleTimeout(std::int32_t libCtxId, std::int32_t handleId, std::uint32_t timeout) {
    return ChangeHandle(libCtxId, handleId,
                        [timeout](PushEventHandle& handle) { handle.timeout = timeout; });
}

// The flag stays set, so later calls of createPushEventFilter with this handle fail.
std::int32_t abortPushEventHandle(std::int32_t libCtxId, std::int32_t handleId) {
    return ChangeHandle(libCtxId, handleId, [](PushEventHandle& handle) { handle.aborted = true; });
}

std::int32_t deletePushEventHandle(std::int32_t libCtxId, std::int32_t handleId) {
    Hold ref;
    if (const std::int32_t status = HoldLibrary(libCtxId, ref)) {
        return status;
    }
    LibraryLock lock{ref.library->mutex};
    PushEventHandle* const handle = GetHandle(*ref.library, handleId);
    if (handle == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No handle with id {:#x}", handleId);
        return Code::HandleNotFound;
    }
    // The handle stays in the map while the first deletion waits. A second one has to give its
    // reference back, or the first would never finish.
    if (handle->deleted) {
        --handle->refCount;
        lock.unlock();
        LOG_ERROR(Lib_NpWebApi2, "handle with id {:#x} is already deleted", handleId);
        return Code::HandleNotFound;
    }
    handle->aborted = true;
    handle->deleted = true;
    // One reference is this call's own. It is not lowered afterwards, because the erase frees the
    // record with its count.
    while (handle->refCount > 1) {
        PollWithout(lock);
    }
    ref.library->pushEventHandles.erase(handleId);
    return 0;
}

std::int32_t createPushEventFilter(std::int32_t libCtxId, std::int32_t handleId,
                                   const char* npServiceName, std::uint32_t npServiceLabel,
                                   const OrbisNpWebApi2PushEventFilterParameter* params,
                                   std::uint64_t paramNum) {
    Hold ref;
    if (const std::int32_t status = HoldLibrary(libCtxId, ref)) {
        return status;
    }
    LibraryContext& library = *ref.library;
    std::scoped_lock lock{library.mutex};
    // At process time 5,000,000 a timeout of 2,000,000 gives the deadline 7,000,000; a timeout of
    // 0 arms nothing.
    const auto armed = library.pushEventHandles.find(handleId);
    if (armed != library.pushEventHandles.end() && armed->second->timeout != 0) {
        armed->second->deadline = Kernel::sceKernelGetProcessTime() + armed->second->timeout;
    }
    PushEventHandle* const handle = GetHandle(library, handleId);
    if (handle == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No push event handle with id {:#x}", handleId);
        return Code::HandleNotFound;
    }
    const std::int32_t id = NextId(g_lastFilterId, library.pushEventFilters);
    std::int32_t result = id;
    // Deletion sets `aborted` too, so `deleted` is tested first; otherwise a handle being deleted
    // would be reported as aborted.
    if (handle->deleted) {
        LOG_ERROR(Lib_NpWebApi2, "handle {:#x} is invalid", handleId);
        result = Code::HandleNotFound;
    } else if (handle->timedOut) {
        LOG_ERROR(Lib_NpWebApi2, "handle {:#x} has timed out", handleId);
        result = Code::TimedOut;
    } else if (handle->aborted) {
        LOG_ERROR(Lib_NpWebApi2, "handle {:#x} was aborted", handleId);
        result = Code::Aborted;
    } else {
        auto filter = std::make_unique<PushEventFilter>();
        filter->id = id;
        filter->npServiceLabel = npServiceLabel;
        if (npServiceName != nullptr) {
            filter->npServiceName = npServiceName;
        }
        // The copied parameters still point to the caller's key lists, so each list is copied too
        // and its pointer set to the copy. These pointers stay valid when extdDataKeys grows,
        // because moving a vector hands over its buffer and leaves the elements where they are.
        filter->params.assign(params, params + paramNum);
        for (auto& param : filter->params) {
            if (param.extdDataKey != nullptr && param.extdDataKeyNum != 0) {
                auto& keys = filter->extdDataKeys.emplace_back(
                    param.extdDataKey, param.extdDataKey + param.extdDataKeyNum);
                param.extdDataKey = keys.data();
            }
        }
        library.pushEventFilters.emplace(id, std::move(filter));
    }
    --handle->refCount;
    return result;
}

std::int32_t deletePushEventFilter(std::int32_t libCtxId, std::int32_t filterId) {
    Hold ref;
    if (const std::int32_t status = HoldLibrary(libCtxId, ref)) {
        return status;
    }
    std::scoped_lock lock{ref.library->mutex};
    // Callbacks registered against the filter stay in their maps; registration is where the filter
    // is looked up.
    if (ref.library->pushEventFilters.erase(filterId) == 0) {
        LOG_ERROR(Lib_NpWebApi2, "No filter with id {:#x}", filterId);
        return Code::PushEventFilterNotFound;
    }
    return 0;
}

std::int32_t registerPushEventCallback(std::int32_t userCtxId, std::int32_t filterId,
                                       PushEventCallbackFunc callback, void* userArg,
                                       bool pushContext) {
    Hold ref;
    if (const std::int32_t status = HoldUser(userCtxId, ref)) {
        return status;
    }
    std::scoped_lock lock{ref.library->mutex};
    if (!ref.library->pushEventFilters.contains(filterId)) {
        LOG_ERROR(Lib_NpWebApi2, "No push event filter with id {:#x}", filterId);
        return Code::PushEventFilterNotFound;
    }
    // The two kinds have separate maps and counters, so the same id can exist in both.
    // unregisterPushEventCallback needs the same `pushContext` value to find the record.
    auto& map = pushContext ? ref.user->pushContextCallbacks : ref.user->pushEventCallbacks;
    auto record = std::make_unique<PushEventCallback>();
    record->id = NextId(pushContext ? g_lastPushContextCallbackId : g_lastPushEventCallbackId, map);
    record->filterId = filterId;
    record->callback = callback;
    record->userArg = userArg;
    const std::int32_t id = record->id;
    map.emplace(id, std::move(record));
    return id;
}

std::int32_t unregisterPushEventCallback(std::int32_t userCtxId, std::int32_t callbackId,
                                         bool pushContext) {
    Hold ref;
    if (const std::int32_t status = HoldUser(userCtxId, ref)) {
        return status;
    }
    LibraryLock lock{ref.library->mutex};
    auto& map = pushContext ? ref.user->pushContextCallbacks : ref.user->pushEventCallbacks;
    auto found = map.find(callbackId);
    if (found == map.end()) {
        lock.unlock();
        if (pushContext) {
            LOG_ERROR(Lib_NpWebApi2, "No push event push context callback with id {:#x}",
                      callbackId);
        } else {
            LOG_ERROR(Lib_NpWebApi2, "No push event callback with id {:#x}", callbackId);
        }
        return Code::PushEventCallbackNotFound;
    }
    // Another call may erase the record while the mutex is given up, so the old iterator must not
    // be used after the poll. A record gone by then counts as success, whereas an id unknown from
    // the start is an error.
    while (found->second->busy) {
        PollWithout(lock, CallbackPollMicroseconds);
        found = map.find(callbackId);
        if (found == map.end()) {
            return 0;
        }
    }
    map.erase(found);
    return 0;
}

std::int32_t createPushContext(std::int32_t userCtxId, OrbisNpWebApi2PushEventPushContextId* out) {
    Hold ref;
    LibraryLock lock;
    if (const std::int32_t status = TakePushContexts(userCtxId, ref, lock)) {
        return status;
    }
    UserContext& user = *ref.user;
    auto context = std::make_unique<PushContext>();
    context->userContext = &user;
    // The number is the map key and also fills the first 8 bytes of the uuid. One counter serves
    // all user contexts, so two of them do not get the same number.
    const std::uint64_t number = ++g_lastPushContextId;
    std::memcpy(context->pushContextId.uuid, &number, sizeof(number));
    *out = context->pushContextId;
    user.pushContexts.emplace(static_cast<std::int64_t>(number), std::move(context));
    user.pushContextBusy = false;
    return 0;
}

std::int32_t startPushContextCallback(std::int32_t userCtxId, std::int64_t key) {
    Hold ref;
    if (const std::int32_t status = HoldUser(userCtxId, ref)) {
        return status;
    }
    // pushContextBusy is not needed here, since no entry is added or removed; the mutex is enough.
    std::scoped_lock lock{ref.library->mutex};
    const auto found = ref.user->pushContexts.find(key);
    if (found == ref.user->pushContexts.end()) {
        LOG_ERROR(Lib_NpWebApi2, "No push context with id {}", key);
        return Code::PushContextNotFound;
    }
    found->second->callbackStarted = true;
    return 0;
}

std::int32_t deletePushContext(std::int32_t userCtxId, std::int64_t key) {
    Hold ref;
    LibraryLock lock;
    if (const std::int32_t status = TakePushContexts(userCtxId, ref, lock)) {
        return status;
    }
    UserContext& user = *ref.user;
    auto found = user.pushContexts.find(key);
    if (found == user.pushContexts.end()) {
        // Cleared before the unlock, since the mutex guards the flag and TakePushContexts waits on
        // it.
        user.pushContextBusy = false;
        lock.unlock();
        LOG_ERROR(Lib_NpWebApi2, "No push context with id {}", key);
        return Code::PushContextNotFound;
    }
    // The entry is looked up again after each poll. Meanwhile pushContextBusy keeps other
    // createPushContext and deletePushContext calls for this user context waiting.
    while (found->second->state == 2) {
        PollWithout(lock, CallbackPollMicroseconds);
        found = user.pushContexts.find(key);
    }
    user.pushContexts.erase(found);
    user.pushContextBusy = false;
    return 0;
}

} // namespace Libraries::Np::NpWebApi2
