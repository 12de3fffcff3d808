/*
 * Keeps the table of matchmaking contexts and runs the thread that calls the game's callbacks.
 * Events enter a shared queue through ScheduleEvent; FireEvent moves those that are due into a
 * batch and passes them one by one to Deliver, which picks the callback and calls it with the
 * queue unlocked. The table and the dispatcher state both live in the NpHandler singleton, each
 * under its own mutex. A stop is finished only after its stopped event has been delivered, and a
 * destroy asked for in between waits for that. A shutdown made from a callback leaves the thread
 * to be joined by a later call from elsewhere.
 */
#include "core/libraries/np/np_matching2/np_matching2_internal.h"

#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_common.h"
#include "core/libraries/np/np_handler/np_handler.h"

namespace Libraries::Np::NpMatching2 {

namespace {

NpHandler& Handler() {
    return NpHandler::Instance();
}

Matching2Dispatcher& Dispatcher() {
    return Handler().GetMatching2Dispatcher();
}

// A member record's NpId handle as text (at most 16 characters).
template <typename Member>
std::string_view MemberNpIdText(const Member& member) {
    return GuestFieldView(member.npId.handle.data);
}

// The record's size is passed both as the length and as the limit, so the preview covers the whole
// record.
template <typename T>
std::string RecordHex(const T* record) {
    return FormatHexPreview(reinterpret_cast<const std::uint8_t*>(record), sizeof(T), sizeof(T));
}

// A null record is passed over, so a payload that holds just one of the two response forms logs
// that one alone.
template <typename T>
void LogRecord(const char* name, const T* record) {
    if (record != nullptr) {
        LOG_INFO(Lib_NpMatching2, "Callback payload {}: ptr={} size={:#x} raw={}", name,
                 fmt::ptr(record), sizeof(T), RecordHex(record));
    }
}

// Dereferences the payload without a check: Deliver calls it only after testing that there is one.
void LogCreateJoinPayload(const Matching2Event& event) {
    const CallbackPayload& payload = *event.payload;
    LOG_DEBUG(Lib_NpMatching2,
              "Callback create/join payload begin: ctx={} reqId={} event={:#x} data={} "
              "normal_members={} a_members={}",
              event.ctxId, event.reqId, event.requestEvent, fmt::ptr(event.requestData),
              payload.members.size(), payload.members_a.size());
    LogRecord("create_join_response", payload.create_join_response.get());
    LogRecord("create_join_response_a", payload.create_join_response_a.get());
    LogRecord("room_data", payload.room_data.get());
    for (std::size_t i = 0; i < payload.members.size(); ++i) {
        const auto& member = payload.members[i];
        LOG_INFO(Lib_NpMatching2,
                 "Callback payload member[{}]: ptr={} size={:#x} npid='{}' npid_raw={} raw={}", i,
                 fmt::ptr(&member), sizeof(member), MemberNpIdText(member), RecordHex(&member.npId),
                 RecordHex(&member));
    }
    for (std::size_t i = 0; i < payload.members_a.size(); ++i) {
        const auto& member = payload.members_a[i];
        LOG_INFO(Lib_NpMatching2, "Callback payload member_a[{}]: ptr={} size={:#x} raw={}", i,
                 fmt::ptr(&member), sizeof(member), RecordHex(&member));
    }
    LOG_DEBUG(Lib_NpMatching2, "Callback create/join payload end: ctx={} reqId={} event={:#x}",
              event.ctxId, event.reqId, event.requestEvent);
}

// The request events whose payload is worth dumping record by record; other request events get
// just the one-line log.
bool IsCreateJoinEvent(std::uint16_t event) {
    return event == 0x0101 || event == 0x0102 || event == 0x7101 || event == 0x7102;
}

// Runs on the dispatcher thread without the queue's lock, so a callback may itself schedule events
// or shut the dispatcher down. The event owns a reference to its context, which therefore stays
// valid here even if its slot in the table has been emptied meanwhile.
void Deliver(const Matching2Event& event) {
    const ContextPtr& ctx = event.context;
    const auto type = static_cast<std::uint32_t>(event.type);
    if (!ctx) {
        LOG_WARNING(Lib_NpMatching2, "type={} dropped: ctx={} not found", type, event.ctxId);
        return;
    }
    switch (event.type) {
    case Matching2EventType::CONTEXT:
        // Function and argument are loaded as a pair, since another thread may register a new
        // callback at the same moment and a function must not get its predecessor's argument.
        if (const auto [callback, arg] =
                LoadCallbackPair(*ctx, ctx->contextCallback, ctx->contextCallbackArg);
            callback == nullptr) {
            LOG_WARNING(Lib_NpMatching2, "callback CONTEXT ctx={} event={:#x} SKIPPED: no callback",
                        event.ctxId, event.contextEvent);
        } else {
            LOG_INFO(Lib_NpMatching2, "callback CONTEXT ctx={} event={:#x} cause={} err={:#x}",
                     event.ctxId, event.contextEvent, event.contextEventCause,
                     static_cast<std::uint32_t>(event.errorCode));
            callback(event.ctxId, event.contextEvent, event.contextEventCause, event.errorCode,
                     arg);
        }
        // Outside the callback test on purpose: a context with no callback must still complete its
        // stop, or a deferred destroy would never happen. Coming after the call, it also keeps the
        // context in the table while the game handles the event.
        if (event.contextEvent == EventContextStopped) {
            Handler().GetMatching2ContextTable().CompleteStop(event.ctxId, ctx);
        }
        break;
    case Matching2EventType::REQUEST:
        // A request event carries its own callback and argument, so changing the context's default
        // later does not affect an event that is already queued.
        if (event.requestCallback == nullptr) {
            LOG_WARNING(Lib_NpMatching2,
                        "callback REQUEST ctx={} reqId={} event={:#x} SKIPPED: no callback",
                        event.ctxId, event.reqId, event.requestEvent);
            break;
        }
        // The level is tested first because the dump formats every member as hex, which would be
        // wasted work with logging off.
        if (event.payload && IsCreateJoinEvent(event.requestEvent) &&
            Common::Log::IsEnabled(Common::Log::Class::Lib_NpMatching2, Common::Log::Level::Info)) {
            LogCreateJoinPayload(event);
        }
        LOG_INFO(Lib_NpMatching2, "callback REQUEST ctx={} reqId={} event={:#x} err={:#x} data={}",
                 event.ctxId, event.reqId, event.requestEvent,
                 static_cast<std::uint32_t>(event.errorCode), fmt::ptr(event.requestData));
        // `requestData` is only lent to the game: the batch is released after its last callback,
        // so the pointer must not be relied on beyond this call.
        event.requestCallback(event.ctxId, event.reqId, event.requestEvent, event.errorCode,
                              event.requestData, event.requestCallbackArg);
        break;
    case Matching2EventType::SIGNALING: {
        const auto [callback, arg] =
            LoadCallbackPair(*ctx, ctx->signalingCallback, ctx->signalingCallbackArg);
        if (callback == nullptr) {
            LOG_WARNING(Lib_NpMatching2,
                        "callback SIGNALING ctx={} room={} event={:#x} SKIPPED: no callback",
                        event.ctxId, event.roomId, event.signalingEvent);
            break;
        }
        LOG_INFO(Lib_NpMatching2,
                 "callback SIGNALING ctx={} room={} member={} event={:#x} err={:#x}", event.ctxId,
                 event.roomId, event.memberId, event.signalingEvent,
                 static_cast<std::uint32_t>(event.errorCode));
        callback(event.ctxId, event.roomId, event.memberId, event.signalingEvent, event.errorCode,
                 arg);
        break;
    }
    case Matching2EventType::ROOM_EVENT: {
        const auto [callback, arg] =
            LoadCallbackPair(*ctx, ctx->roomEventCallback, ctx->roomEventCallbackArg);
        if (callback == nullptr) {
            LOG_WARNING(Lib_NpMatching2,
                        "callback ROOM_EVENT ctx={} room={} event={:#x} SKIPPED: no callback",
                        event.ctxId, event.roomId, event.roomEvent);
            break;
        }
        LOG_INFO(Lib_NpMatching2, "callback ROOM_EVENT ctx={} room={} event={:#x} data={}",
                 event.ctxId, event.roomId, event.roomEvent, fmt::ptr(event.roomEventData));
        callback(event.ctxId, event.roomId, event.roomEvent, event.roomEventData, arg);
        break;
    }
    case Matching2EventType::LOBBY_EVENT: {
        const auto [callback, arg] =
            LoadCallbackPair(*ctx, ctx->lobbyEventCallback, ctx->lobbyEventCallbackArg);
        if (callback == nullptr) {
            LOG_WARNING(Lib_NpMatching2,
                        "callback LOBBY_EVENT ctx={} lobby={} event={:#x} SKIPPED: no callback",
                        event.ctxId, event.lobbyId, event.lobbyEvent);
            break;
        }
        LOG_INFO(Lib_NpMatching2, "callback LOBBY_EVENT ctx={} lobby={} event={:#x} data={}",
                 event.ctxId, event.lobbyId, event.lobbyEvent, fmt::ptr(event.lobbyEventData));
        callback(event.ctxId, event.lobbyId, event.lobbyEvent, event.lobbyEventData, arg);
        break;
    }
    case Matching2EventType::LOBBY_MESSAGE: {
        const auto [callback, arg] =
            LoadCallbackPair(*ctx, ctx->lobbyMessageCallback, ctx->lobbyMessageCallbackArg);
        if (callback == nullptr) {
            LOG_WARNING(Lib_NpMatching2,
                        "callback LOBBY_MESSAGE ctx={} lobby={} SKIPPED: no callback", event.ctxId,
                        event.lobbyId);
            break;
        }
        LOG_INFO(Lib_NpMatching2, "callback LOBBY_MESSAGE ctx={} lobby={} src={} event={:#x}",
                 event.ctxId, event.lobbyId, event.srcMemberId, event.messageEvent);
        callback(event.ctxId, event.lobbyId, event.srcMemberId, event.messageEvent,
                 event.messageData, arg);
        break;
    }
    case Matching2EventType::ROOM_MESSAGE: {
        const auto [callback, arg] =
            LoadCallbackPair(*ctx, ctx->roomMessageCallback, ctx->roomMessageCallbackArg);
        if (callback == nullptr) {
            LOG_WARNING(Lib_NpMatching2,
                        "callback ROOM_MESSAGE ctx={} room={} SKIPPED: no callback", event.ctxId,
                        event.roomId);
            break;
        }
        LOG_INFO(Lib_NpMatching2,
                 "callback ROOM_MESSAGE ctx={} room={} src={} event={:#x} cb={} data={} "
                 "userdata={} aVariant={}",
                 event.ctxId, event.roomId, event.srcMemberId, event.messageEvent,
                 fmt::ptr(reinterpret_cast<const void*>(callback)), fmt::ptr(event.messageData),
                 fmt::ptr(arg), ctx->aVariant);
        callback(event.ctxId, event.roomId, event.srcMemberId, event.messageEvent,
                 event.messageData, arg);
        break;
    }
    default:
        break;
    }
}

} // namespace

// ---- Contexts ----

ContextPtr* ContextTable::SlotLocked(std::uint16_t id) {
    // Slots are indexed by id and slot 0 stays empty, so 0 and anything above MaxContexts are
    // turned away before the array is touched. The caller must hold the table's mutex, for the
    // returned pointer leads into the array.
    if (id == 0 || id > MaxContexts || !slots[id]) {
        return nullptr;
    }
    return &slots[id];
}

// Returns a copy of the shared pointer, not the slot: the caller's context stays alive even if
// another thread destroys it right after the lock is released. Null stands for an unknown id.
ContextPtr ContextTable::Find(std::uint16_t id) {
    std::lock_guard lock{mutex};
    ContextPtr* slot = SlotLocked(id);
    return slot != nullptr ? *slot : nullptr;
}

// Searches for a free slot from `nextId` on and fills in the new context, all under the table's
// lock, so two threads cannot be given the same id. `np_id` may be null, which leaves both
// identity fields as they were constructed.
std::int32_t CreateContext(ContextTable& table, const OrbisNpId* np_id, std::uint32_t service_label,
                           std::uint16_t* out_id, bool a_variant) {
    if (out_id == nullptr) {
        return ErrInvalidArgument;
    }
    std::lock_guard lock{table.mutex};
    std::uint16_t id = 0;
    // With nextId 9, step 0 gives (9 + 10 - 1 + 0) % 10 + 1 = 9, step 1 gives 10 and step 2 gives
    // 20 % 10 + 1 = 1. Ten steps thus visit each id once.
    for (std::uint32_t step = 0; step < MaxContexts; ++step) {
        // Starting at nextId itself when it is 1 to 10, wrapping from 10 to 1.
        const auto candidate =
            static_cast<std::uint16_t>((table.nextId + MaxContexts - 1 + step) % MaxContexts + 1);
        if (!table.slots[candidate]) {
            id = candidate;
            break;
        }
    }
    // Candidates start at 1, so an id of 0 can only mean that no slot was free.
    if (id == 0) {
        return ErrContextMax;
    }
    // The next search starts after this id, so an id just freed is not handed out again at once:
    // creating 1, destroying it and creating again gives 2. After 10 comes 1.
    table.nextId = static_cast<std::uint16_t>(id % MaxContexts + 1);

    auto ctx = std::make_shared<ContextObject>();
    // The room and peer cache is kept by id outside the context object, so entries cached under
    // this id earlier must go before the new context can be found.
    Handler().EraseMatching2ContextCache(id);
    {
        auto cache = Handler().LockMatching2ContextCache(id);
        cache->peers.clear();
        cache->rooms.clear();
    }
    ctx->id = id;
    ctx->aVariant = a_variant;
    ctx->serviceLabel = service_label;
    if (np_id != nullptr) {
        ctx->npId = *np_id;
        // Copies the leading bytes of the NpId, which relies on the online id being the first
        // thing in that record.
        std::memcpy(&ctx->onlineId, np_id, sizeof(ctx->onlineId));
    }
    // Takes over the callback registered for the library, which may have happened before this
    // context existed.
    ctx->contextCallback = table.contextCallback;
    ctx->contextCallbackArg = table.contextCallbackArg;
    table.slots[id] = ctx;
    *out_id = id;
    LOG_INFO(Lib_NpMatching2, "context{} created: id={} online_id={} serviceLabel={:#x}",
             a_variant ? "A" : "", id, GuestFieldView(ctx->onlineId.data), service_label);
    return 0;
}

// Refuses a context that is already running; a stopped one can be started again under the same id.
std::int32_t ContextTable::Start(std::uint16_t id) {
    std::lock_guard lock{mutex};
    ContextPtr* slot = SlotLocked(id);
    if (slot == nullptr) {
        return ErrContextNotFound;
    }
    ContextObject& ctx = **slot;
    if (ctx.started) {
        return ErrContextAlreadyStarted;
    }
    ctx.started = true;
    // A start overrides a stop that is still pending and a destroy waiting on it. After stop,
    // destroy and start in quick succession, CompleteStop finds `destroyPending` false and leaves
    // the context in place.
    ctx.stopPending = false;
    ctx.destroyPending = false;
    LOG_INFO(Lib_NpMatching2, "context started: id={}", id);
    return 0;
}

// Changes the flags only. The stopped event is not queued here, and `stopPending` stays set until
// Deliver has handled that event or the context is started again.
std::int32_t ContextTable::Stop(std::uint16_t id) {
    std::lock_guard lock{mutex};
    ContextPtr* slot = SlotLocked(id);
    if (slot == nullptr) {
        return ErrContextNotFound;
    }
    ContextObject& ctx = **slot;
    if (!ctx.started) {
        return ErrContextNotStarted;
    }
    ctx.started = false;
    ctx.stopPending = true;
    LOG_INFO(Lib_NpMatching2, "context stopped: id={}", id);
    return 0;
}

// True means that the id was known, whether the context went now or was only marked. Only a
// pending stop defers the removal.
bool ContextTable::Destroy(std::uint16_t id) {
    std::lock_guard lock{mutex};
    ContextPtr* slot = SlotLocked(id);
    if (slot == nullptr) {
        return false;
    }
    if ((*slot)->stopPending) {
        (*slot)->destroyPending = true;
        LOG_INFO(Lib_NpMatching2, "context destroy deferred until stop callback: id={}", id);
        return true;
    }
    Handler().EraseMatching2ContextCache(id);
    // Drops the table's reference only; events still queued hold their own, so the object lives
    // until the last of them is gone.
    slot->reset();
    LOG_INFO(Lib_NpMatching2, "context destroyed: id={}", id);
    return true;
}

// Called by Deliver once the stopped callback has returned. Comparing the pointers as well as the
// id matters because ids are reused while old events may still be queued.
void ContextTable::CompleteStop(std::uint16_t id, const ContextPtr& ctx) {
    std::lock_guard lock{mutex};
    ContextPtr* slot = SlotLocked(id);
    // A context made since under the same id is not the one that stopped.
    if (slot == nullptr || *slot != ctx) {
        return;
    }
    ctx->stopPending = false;
    if (ctx->destroyPending) {
        Handler().EraseMatching2ContextCache(id);
        slot->reset();
        LOG_INFO(Lib_NpMatching2, "context destroyed after stop callback: id={}", id);
    }
}

// Stores the pair in the table for contexts yet to come and in every existing context, under the
// table's lock, so that a context created at the same time cannot miss it.
void ContextTable::SetContextCallback(ContextCallback callback, void* arg) {
    std::lock_guard lock{mutex};
    contextCallback = callback;
    contextCallbackArg = arg;
    for (const ContextPtr& ctx : slots) {
        if (ctx) {
            StoreCallbackPair(*ctx, ctx->contextCallback, ctx->contextCallbackArg, callback, arg);
        }
    }
}

// Empties the slots without waiting for pending stops. Ids start from 1 again and the library-wide
// callback is forgotten, so it has to be registered anew.
void ContextTable::Clear() {
    std::lock_guard lock{mutex};
    for (ContextPtr& slot : slots) {
        slot.reset();
    }
    Handler().ClearMatching2ContextCaches();
    nextId = 1;
    contextCallback = nullptr;
    contextCallbackArg = nullptr;
}

// Keyed by the calling thread, so that two threads sending requests on one context do not take
// each other's callback. Null options or a null callback remove an entry left from before, which
// makes the default apply.
void SetRequestOptCallback(const ContextPtr& ctx, const RequestOptCallbackRecord* opt) {
    std::lock_guard lock{ctx->callbackMutex};
    const std::thread::id caller = std::this_thread::get_id();
    if (opt != nullptr && opt->callback != nullptr) {
        ctx->requestOptCallbacks[caller] = {opt->callback, opt->arg};
    } else {
        ctx->requestOptCallbacks.erase(caller);
    }
}

// Has to run on the thread that called SetRequestOptCallback, as the entry is found by thread id.
// It is removed when taken: a second call without a new entry returns the context's default pair.
std::pair<RequestCallback, void*> TakeRequestCallback(const ContextPtr& ctx) {
    std::lock_guard lock{ctx->callbackMutex};
    if (const auto once = ctx->requestOptCallbacks.find(std::this_thread::get_id());
        once != ctx->requestOptCallbacks.end()) {
        const auto result = once->second;
        ctx->requestOptCallbacks.erase(once);
        return result;
    }
    return {ctx->defaultRequestCallback, ctx->defaultRequestCallbackArg};
}

// ---- Dispatcher ----

Matching2Event EventNow(Matching2EventType type, const ContextPtr& ctx, std::uint16_t ctx_id) {
    Matching2Event out;
    out.type = type;
    out.ctxId = ctx_id;
    out.context = ctx;
    // Due at once, since FireEvent holds back only events whose time lies after its own clock
    // reading. A caller that wants a delay raises this value before scheduling.
    out.dueTime = SteadyNowNs();
    return out;
}

ContextPtr FindContext(std::uint16_t ctx_id) {
    return NpHandler::Instance().GetMatching2ContextTable().Find(ctx_id);
}

namespace {

// Set by FireEvent for its own thread alone; it lets the functions below tell whether they are
// being called from inside a game callback.
thread_local bool on_dispatcher_thread = false;

// A dispatcher thread told to end from its own callback, joined by the next caller elsewhere.
void JoinEndedDispatcher(Matching2Dispatcher& d) {
    // All three conditions count: there is a handle to join, the loop has been told to end, as
    // joining a running one would block, and the caller is not that thread, which would wait for
    // itself.
    if (d.thread != nullptr && !d.running && !on_dispatcher_thread) {
        NpCommon::sceNpJoinThread(&d.thread, nullptr);
        // Marks the thread as joined, so that a later call does not join the same handle again.
        d.thread = nullptr;
    }
}

} // namespace

bool IsDispatcherThread() {
    return on_dispatcher_thread;
}

// Joins an ended thread first, because its handle would be overwritten by the new one.
void InitEventDispatcher() {
    Matching2Dispatcher& d = Dispatcher();
    JoinEndedDispatcher(d);
    // The exchange lets one caller through when several arrive together. It also sets `running`
    // before the thread exists, which FireEvent needs: with the flag still false its loop would
    // end immediately.
    if (d.running.exchange(true)) {
        return;
    }
    if (on_dispatcher_thread && d.thread != nullptr) {
        // Initialised again from the callback that ended it: this thread goes on delivering.
        LOG_INFO(Lib_NpMatching2, "event dispatcher thread kept");
        return;
    }
    // Made through a local: served calls write only guest memory and the stack they run on.
    void* created = nullptr;
    const std::int32_t result = NpCommon::sceNpCreateThread(&created, FireEvent, nullptr, 700,
                                                            0x8000, 0, "SceNpMatching2Ex");
    d.thread = created;
    if (result < 0) {
        LOG_ERROR(Lib_NpMatching2, "failed to create event dispatcher thread: {:#x}",
                  static_cast<std::uint32_t>(result));
        // Taken back so that a later initialisation can try again instead of returning early at
        // the exchange.
        d.running = false;
        d.thread = nullptr;
        return;
    }
    LOG_INFO(Lib_NpMatching2, "event dispatcher thread created");
}

// From another thread it stops the loop, joins it and empties the queue. From the dispatcher
// thread it can only clear the flag and the queue, and the loop ends when the callback returns.
void ShutdownEventDispatcher() {
    Matching2Dispatcher& d = Dispatcher();
    bool was_running = false;
    std::vector<Matching2Event> dropped;
    {
        std::unique_lock lock{d.queueMutex};
        // Changed under the queue's lock: FireEvent holds it from testing `running` until it
        // sleeps, so the wake-up cannot fall in between and be lost. The generation tells a batch
        // already taken off the queue to stop.
        was_running = d.running.exchange(false);
        ++d.generation;
        d.wake.notify_all();
        if (on_dispatcher_thread) {
            // Contexts and payloads go while the queue's lock is held, as for a delivered batch.
            dropped.swap(d.queue);
            dropped.clear();
        }
    }
    if (on_dispatcher_thread) {
        if (was_running) {
            LOG_INFO(Lib_NpMatching2, "event dispatcher thread ends after this callback");
        }
        return;
    }
    if (!was_running && d.thread == nullptr) {
        return; // never started: the queue is left alone
    }
    // The queue's lock must be free by now, because the thread needs it to come out of its wait or
    // its last callback before it can end.
    JoinEndedDispatcher(d);
    {
        std::lock_guard lock{d.queueMutex};
        // Cleared after the join, when the last callback can no longer add events.
        dropped.swap(d.queue);
        dropped.clear();
    }
}

// Takes ownership of the event and may be called from any thread, callbacks included. It does not
// ask whether the dispatcher is running; events queued earlier wait until it is.
void ScheduleEvent(Matching2Event&& event) {
    if (!event.context) {
        LOG_WARNING(Lib_NpMatching2, "type={} dropped: ctx={} not found",
                    static_cast<std::uint32_t>(event.type), event.ctxId);
        return;
    }
    Matching2Dispatcher& d = Dispatcher();
    {
        std::lock_guard lock{d.queueMutex};
        // The first in queue order goes, which need not be the one due first. The warning appears
        // for drops 1, 1001, 2001 and so on, so that a flood of events does not flood the log too.
        if (d.queue.size() >= MaxQueuedEvents) {
            // Its context and payload go under the lock, as for a delivered batch.
            d.queue.erase(d.queue.begin());
            if (d.dropped++ % 1000 == 0) {
                LOG_WARNING(Lib_NpMatching2,
                            "event queue full ({} events): the oldest dropped ({} so far)",
                            MaxQueuedEvents, d.dropped);
            }
        }
        d.queue.push_back(std::move(event));
    }
    // Needed even when the queue was not empty: the thread may be sleeping until a later event is
    // due, and the new one may come before it.
    d.wake.notify_all();
}

// The dispatcher's loop. Each pass splits the queue into due and held-back events, then either
// sleeps or delivers; the lock is held throughout except while sleeping and while callbacks run.
void* FireEvent(void*) {
    Common::SetCurrentThreadName("Matching2:Dispatch");
    on_dispatcher_thread = true;
    Matching2Dispatcher& d = Dispatcher();
    std::unique_lock lock{d.queueMutex};
    std::vector<Matching2Event> batch;
    std::vector<Matching2Event> later;
    while (d.running) {
        // One clock reading serves the whole pass, so all events are judged against the same
        // moment.
        const std::int64_t now = SteadyNowNs();
        if (d.queue.empty()) {
            // No condition is given because the loop tests everything again after any wake-up, a
            // spurious one included.
            d.wake.wait(lock);
        } else {
            bool has_due = false;
            std::int64_t earliest = 0;
            // Both lists keep the queue's order. With now = 100 and due times 90, 150 and 80, the
            // batch is 90 then 80, and 150 is held back with `earliest` = 150.
            for (Matching2Event& event : d.queue) {
                if (event.dueTime > now) {
                    earliest = has_due ? std::min(earliest, event.dueTime) : event.dueTime;
                    has_due = true;
                    later.push_back(std::move(event));
                } else {
                    batch.push_back(std::move(event));
                }
            }
            // The queue now holds just the held-back events; `later` receives the moved-from
            // remains, which are cleared for the next pass.
            d.queue.swap(later);
            later.clear();
            if (batch.empty()) {
                // Every queued event is held back: sleep until the first of them is due.
                d.wake.wait_until(lock, std::chrono::steady_clock::time_point{
                                            std::chrono::nanoseconds{earliest}});
            } else {
                // Read before unlocking, so that any shutdown from here on shows as a changed
                // number, even if the dispatcher has been initialised again by then.
                const std::uint64_t generation = d.generation;
                // Callbacks may call ScheduleEvent or ShutdownEventDispatcher, which lock this
                // same mutex and would otherwise deadlock.
                lock.unlock();
                for (const Matching2Event& event : batch) {
                    // A terminate (perhaps from the last callback) drops what it has not seen.
                    if (d.generation != generation) {
                        break;
                    }
                    Deliver(event);
                }
                // Taken again before the batch is released and before `running` is tested at the
                // top of the loop.
                lock.lock();
            }
        }
        // The batch's payloads stay alive until every callback of the batch has returned.
        batch.clear();
    }
    on_dispatcher_thread = false;
    return nullptr;
}

bool IsInitialized() {
    return Dispatcher().initialized.load();
}

// Returns the value from before, so of two callers setting true at once only one sees false and
// knows that it made the change.
bool SetInitialized(bool value) {
    return Dispatcher().initialized.exchange(value);
}

// The wrap goes from 0xFFFFFFFF to 1, leaving out 0. The mutex keeps reading and advancing
// together, so two threads never get the same number from one step.
std::uint32_t NextRequestId() {
    Matching2Dispatcher& d = Dispatcher();
    std::lock_guard lock{d.requestIdMutex};
    const std::uint32_t id = d.nextRequestId;
    d.nextRequestId = id == 0xFFFFFFFFu ? 1 : id + 1;
    return id;
}

void ResetNextRequestId() {
    Matching2Dispatcher& d = Dispatcher();
    std::lock_guard lock{d.requestIdMutex};
    d.nextRequestId = 1;
}

// Gives the text as a string for callers that cannot pass a HexPreview straight to the formatter;
// `max` is the limit on how much of `length` is shown.
std::string FormatHexPreview(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t max) {
    return fmt::format("{}", HexPreview{bytes, length, max});
}

} // namespace Libraries::Np::NpMatching2
