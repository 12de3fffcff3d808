/*
 * Lets a guest create epolls, bind them to HTTP objects and wait on them for events. Epolls live
 * in the library's shared state under integer ids, and the epoll calls hold that state's mutex
 * while they look one up or change it. A binding is an epoll id and a user pointer stored in the
 * bound object, so the epoll must exist first. A waiter sleeps on its epoll's condition variable
 * with the mutex released, until an event, an abort, a destroy, a shutdown or its time-out ends
 * the wait. The nonblocking flag goes through the shared settings helpers instead.
 */
#include <chrono>

#include "common/logging/log.h"
#include "core/libraries/network/http/http_internal.h"
#include "core/memory.h"

namespace Libraries::Http {

namespace {

// A handle is the id sign-extended to 64 bits, so its low 32 bits give the id back: id 5 is handle
// 5, id -2 would be 0xFFFFFFFFFFFFFFFE. The upper half plays no part in the lookup.
std::int32_t EpollId(std::uint64_t eh) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(eh));
}

// Declares `id` and `it`, the epoll the handle `eh` names, or refuses the call.
#define ORVANE_HTTP_FIND_EPOLL(state, eh, id, it)                                                  \
    const std::int32_t id = EpollId(eh);                                                           \
    const auto it = (state).epolls.find(id);                                                       \
    if (it == (state).epolls.end()) {                                                              \
        LOG_ERROR(Lib_Http, "Invalid epoll handle (id={})", id);                                   \
        return HttpError::InvalidId;                                                               \
    }

// Moves events out oldest first and leaves the rest queued for the next wait: with 5 queued and
// maxevents 3 it returns 3 and keeps 2. The caller holds the state's mutex and has checked that
// nbev has room for maxevents entries.
std::int32_t Drain(Epoll& epoll, OrbisHttpNBEvent* nbev, std::int32_t maxevents) {
    std::int32_t count = 0;
    while (count < maxevents && !epoll.events.empty()) {
        nbev[count++] = epoll.events.front();
        epoll.events.pop_front();
    }
    return count;
}

} // namespace

std::int32_t sceHttpCreateEpoll(std::int32_t libhttpCtxId, std::uint64_t* eh) {
    LOG_INFO(Lib_Http, "called libhttpCtxId={}, eh={}", libhttpCtxId, fmt::ptr(eh));
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_REQUIRE_CONTEXT(state, libhttpCtxId);
    // Checked before the epoll is made, so a bad pointer leaves no epoll behind that the guest has
    // no handle for.
    if (eh == nullptr || !Core::GuestCanWrite(eh, sizeof(*eh))) {
        LOG_ERROR(Lib_Http, "eh output pointer is null");
        return HttpError::InvalidValue;
    }
    const std::int32_t id = NextId(state);
    auto epoll = std::make_shared<Epoll>();
    epoll->ctx_id = libhttpCtxId;
    state.epolls.emplace(id, std::move(epoll));
    const auto handle = static_cast<std::uint64_t>(static_cast<std::int64_t>(id));
    *eh = handle;
    LOG_INFO(Lib_Http, "created epoll id={} (handle={})", id, handle);
    return 0;
}

std::int32_t sceHttpDestroyEpoll(std::int32_t libhttpCtxId, std::uint64_t eh) {
    LOG_INFO(Lib_Http, "called libhttpCtxId={}, eh={}", libhttpCtxId, eh);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_REQUIRE_CONTEXT(state, libhttpCtxId);
    if (eh == 0) {
        LOG_ERROR(Lib_Http, "eh is null");
        return HttpError::InvalidValue;
    }
    ORVANE_HTTP_FIND_EPOLL(state, eh, id, it);
    if (it->second->ctx_id != libhttpCtxId) {
        LOG_ERROR(Lib_Http, "ctxId mismatch: epoll ctx_id={} but caller passed {}",
                  it->second->ctx_id, libhttpCtxId);
    }
    // The flag and the wake-up come before the erase, which ends the use of `it`. A thread inside
    // sceHttpWaitRequest holds its own reference, so it can still read the flag and the leftover
    // events once it gets the mutex back.
    it->second->destroyed = true;
    it->second->wakeup.notify_all();
    state.epolls.erase(it);
    LOG_INFO(Lib_Http, "destroyed epoll id={}", id);
    return 0;
}

// FindEpollBinding gives pointers into the template, connection or request that `id` names, so the
// two writes land in that object. Both lookups come before them: a bad epoll or a bad id leaves
// the old binding as it was.
std::int32_t sceHttpSetEpoll(std::int32_t id, std::uint64_t eh, void* userArg) {
    LOG_INFO(Lib_Http, "called id={}, eh={}, userArg={}", id, eh, userArg);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    const std::int32_t epoll_id = EpollId(eh);
    if (!state.epolls.contains(epoll_id)) {
        LOG_ERROR(Lib_Http, "Invalid epoll handle (id={})", epoll_id);
        return HttpError::InvalidId;
    }
    const auto binding = FindEpollBinding(state, id);
    if (!binding) {
        LOG_ERROR(Lib_Http, "Invalid id={} (not a template, connection, or request)", id);
        return HttpError::InvalidId;
    }
    *binding->epoll_id = epoll_id;
    *binding->user_arg = userArg;
    LOG_INFO(Lib_Http, "set epoll={} userArg={} at {} level (id={})", epoll_id, userArg,
             binding->level, id);
    return 0;
}

std::int32_t sceHttpGetEpoll(std::int32_t id, std::uint64_t* eh, void** userArg) {
    LOG_INFO(Lib_Http, "called id={}, eh={}, userArg={}", id, fmt::ptr(eh), fmt::ptr(userArg));
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    if (eh == nullptr || !Core::GuestCanWrite(eh, sizeof(*eh)) ||
        (userArg != nullptr && !Core::GuestCanWrite(userArg, sizeof(*userArg)))) {
        LOG_ERROR(Lib_Http, "eh output pointer is null");
        return HttpError::InvalidValue;
    }
    const auto binding = FindEpollBinding(state, id);
    if (!binding) {
        LOG_ERROR(Lib_Http, "Invalid id={} (not a template, connection, or request)", id);
        return HttpError::InvalidId;
    }
    *eh = static_cast<std::uint64_t>(static_cast<std::int64_t>(*binding->epoll_id));
    // The user pointer is optional for the caller; a null userArg just skips it, while a null eh
    // is refused above.
    if (userArg != nullptr) {
        *userArg = *binding->user_arg;
    }
    LOG_INFO(Lib_Http, "got epoll id={} userArg={} from {} id={}", *binding->epoll_id,
             *binding->user_arg, binding->level, id);
    return 0;
}

std::int32_t sceHttpUnsetEpoll(std::int32_t id) {
    LOG_INFO(Lib_Http, "called id={}", id);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    // Only a request id is accepted here, though sceHttpSetEpoll also binds templates and
    // connections.
    ORVANE_HTTP_FIND_REQUEST(state, id, it);
    it->second->epoll_id = 0;
    it->second->user_arg = nullptr;
    LOG_INFO(Lib_Http, "cleared epoll binding from reqId={}", id);
    return 0;
}

std::int32_t sceHttpAbortWaitRequest(std::uint64_t eh) {
    LOG_INFO(Lib_Http, "called eh={}", eh);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    if (eh == 0) {
        LOG_ERROR(Lib_Http, "eh is null");
        return HttpError::InvalidValue;
    }
    ORVANE_HTTP_FIND_EPOLL(state, eh, id, it);
    // Set under the mutex, so a waiter cannot miss it between testing its condition and falling
    // asleep. sceHttpWaitRequest reads the flag without clearing it.
    it->second->aborted = true;
    it->second->wakeup.notify_all();
    LOG_INFO(Lib_Http, "epoll id={} abort requested", id);
    return 0;
}

// Returns the number of events written, 0 when the time runs out, or an error. The timeout is in
// microseconds: 0 only polls, a negative value waits without limit. An abort wins over queued
// events, which then stay in the queue.
std::int32_t sceHttpWaitRequest(std::uint64_t eh, OrbisHttpNBEvent* nbev, std::int32_t maxevents,
                                std::int32_t timeout) {
    LOG_DEBUG(Lib_Http, "called eh={}, nbev={}, maxevents={}, timeout={}", eh, fmt::ptr(nbev),
              maxevents, timeout);
    auto& state = State();
    std::unique_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    // maxevents is tested for its sign before the cast, which would turn -1 into a huge size.
    if (nbev == nullptr || eh == 0 || maxevents <= 0 ||
        !Core::GuestCanWrite(nbev, static_cast<std::uint64_t>(maxevents) * sizeof(*nbev))) {
        LOG_ERROR(Lib_Http, "InvalidValue (maxevents={}, eh={}, nbev={})", maxevents, eh,
                  fmt::ptr(nbev));
        return HttpError::InvalidValue;
    }
    ORVANE_HTTP_FIND_EPOLL(state, eh, id, it);
    // Own reference: a destroy during the sleep erases the map entry, so `it` must not be used
    // after the wait.
    const std::shared_ptr<Epoll> epoll = it->second;
    if (epoll->aborted) {
        LOG_INFO(Lib_Http, "epoll id={} already aborted, returning ABORTED", id);
        return HttpError::Aborted;
    }
    if (const std::int32_t count = Drain(*epoll, nbev, maxevents); count > 0) {
        LOG_INFO(Lib_Http, "epoll id={} returned {} events (no wait)", id, count);
        return count;
    }
    if (timeout == 0 || epoll->destroyed || state.shutdown) {
        return 0;
    }
    const auto ready = [&] {
        return !epoll->events.empty() || epoll->destroyed || epoll->aborted || state.shutdown;
    };
    if (timeout < 0) {
        epoll->wakeup.wait(lock, ready);
    } else {
        // One fixed deadline, so a spurious wake-up does not start the time over.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
        epoll->wakeup.wait_until(lock, deadline, ready);
    }
    if (epoll->aborted) {
        LOG_INFO(Lib_Http, "epoll id={} woken by abort, returning ABORTED", id);
        return HttpError::Aborted;
    }
    // After a time-out the queue is empty and this gives 0; after a destroy it still hands over
    // what was queued.
    const std::int32_t count = Drain(*epoll, nbev, maxevents);
    if (epoll->destroyed) {
        LOG_INFO(Lib_Http, "epoll id={} woken because destroyed; returning {} events", id, count);
    } else {
        LOG_INFO(Lib_Http, "epoll id={} returned {} events after wait", id, count);
    }
    return count;
}

std::int32_t sceHttpGetNonblock(std::int32_t id, std::int32_t* isEnable) {
    LOG_INFO(Lib_Http, "called id={}, isEnable={}", id, fmt::ptr(isEnable));
    return GetSettingsFlag(__func__, id, "Invalid id={}", isEnable,
                           "isEnable output pointer is null", &HttpSettings::nonblock);
}

// Any nonzero isEnable counts as on, so 2 is stored as true.
std::int32_t sceHttpSetNonblock(std::int32_t id, std::int32_t isEnable) {
    LOG_INFO(Lib_Http, "called id={}, isEnable={}", id, isEnable);
    return SetSettingsField(__func__, id, "Invalid id={}", &HttpSettings::nonblock, isEnable != 0,
                            "set {} id={} nonblock={}");
}

std::int32_t sceHttpTryGetNonblock(std::int32_t id, std::int32_t* isEnable) {
    LOG_INFO(Lib_Http, "called id={}, isEnable={}", id, fmt::ptr(isEnable));
    return sceHttpGetNonblock(id, isEnable);
}

std::int32_t sceHttpTrySetNonblock(std::int32_t id, std::int32_t isEnable) {
    LOG_INFO(Lib_Http, "called id={}, isEnable={}", id, isEnable);
    return sceHttpSetNonblock(id, isEnable);
}

#undef ORVANE_HTTP_FIND_EPOLL

} // namespace Libraries::Http
