/*
 * Answers a game's questions about its users (ids, account data, sign-in state) and delivers
 * sign-in changes to the callbacks the game registered. A change is queued by OnHandlerState, or
 * by OnUserLoginEvent while online play is off, and waits until the game calls sceNpCheckCallback
 * or sceNpCheckCallbackForLib, whose thread then runs the callbacks. Queries that take a request
 * id go through a table of slots, where a request is created, completed once, read and deleted.
 * Events, callbacks and requests have separate mutexes, and game callbacks run with none held.
 * RegisterLib comes first: it sets the online flag and SDK version the queries read.
 */
#include "core/libraries/np/np_manager.h"

#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_request.h"
#include "core/memory.h"
#include "core/user_settings.h"

namespace Libraries::Np::NpManager {

namespace {

constexpr std::int32_t Ok = 0;
// The error literals do not fit a signed 32-bit integer, so they are cast and come out negative:
// 0x80550003 becomes -2141913085. That keeps them apart from the positive ids that the create and
// register calls return through the same value.
constexpr auto Code = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
const std::int32_t ErrInvalidArgument = Code(0x80550003);
const std::int32_t ErrSignedOut = Code(0x80550006);
const std::int32_t ErrUserNotFound = Code(0x80550007);
const std::int32_t ErrCallbackAlreadyRegistered = Code(0x80550008);
const std::int32_t ErrCallbackNotRegistered = Code(0x80550009);
const std::int32_t ErrInvalidSize = Code(0x80550011);
const std::int32_t ErrAborted = Code(0x80550012);
const std::int32_t ErrTooManyRequests = Code(0x80550013);
const std::int32_t ErrRequestNotFound = Code(0x80550014);
const std::int32_t ErrRequestNotFinished = Code(0x80550015);
const std::int32_t ErrTooManyCallbacks = Code(0x8055001d);

// Bounds for g_sdk_version. Some queries answer user id -1 differently for games compiled against
// an older SDK, and the bound is not the same in every query.
constexpr std::uint32_t SdkVersion9 = 0x9000000;
constexpr std::uint32_t SdkVersion4 = 0x4000000;

// Written once by RegisterLib before guest code runs.
bool g_online = false;
std::uint32_t g_sdk_version = 0;

// The online flag is tested first, so with online play off everyone counts as signed out and the
// handler is not asked.
bool IsSignedIn(std::int32_t user_id) {
    return g_online && NpHandler::Instance().IsSignedIn(user_id);
}

// Hands back a copy of the user, or nothing for an unknown id, so callers can read the fields
// without holding on to the user manager's own record.
std::optional<User> FindUser(std::int32_t user_id) {
    return UserSettingsImpl::GetInstance()->GetUserManager().CopyUserByID(user_id);
}

// Reads the game's memory directly, so callers check that the record is readable first. They take
// a result of -1 to mean that no user has this online id.
std::int32_t UserOfOnlineId(const OrbisNpOnlineId* online_id) {
    return NpHandler::Instance().GetUserIdByOnlineId(online_id->data);
}

// The casts to unsigned char are needed because isalpha is undefined for negative values, which a
// plain char can hold for bytes above 127.
bool TwoLetters(const std::string& text) {
    return text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
           std::isalpha(static_cast<unsigned char>(text[1]));
}

// Falls back to "us" when the user is unknown or the stored country is not exactly two letters, so
// "usa" or an empty setting also reads "us". The stored letters are copied without changing their
// case.
void FillAccountCountry(std::int32_t user_id, OrbisNpCountryCode* out) {
    // Clears the whole record first, since only two bytes are written below and the rest would
    // otherwise keep whatever the game's memory held.
    std::memset(out, 0, sizeof(*out));
    const auto user = FindUser(user_id);
    const std::string country = user && TwoLetters(user->np_country) ? user->np_country : "us";
    std::memcpy(out->data, country.data(), 2);
}

// Parses a stored date of the form YYYY-MM-DD. The output is set to 1 January 2000 before any
// check, so each early return leaves a complete date: "1995-07-23" gives 1995, 7, 23, while
// "1995/07/23" gives the default.
void FillAccountDateOfBirth(std::int32_t user_id, OrbisNpDate* out) {
    const auto user = FindUser(user_id);
    const std::string text = user ? user->np_date_of_birth : std::string{};
    // Reads `count` decimal digits starting at `from`, or returns -1 at the first character that
    // is not a digit. It does no bounds check of its own, so the length test below has to come
    // before it is called.
    const auto digits = [&text](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
                return -1;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    *out = {2000, 1, 1};
    // Fixes the length at 10 and the dashes at positions 4 and 7, which makes the digit ranges
    // 0-3, 5-6 and 8-9 valid to index. An unknown user has empty text and stops here.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return;
    }
    const int year = digits(0, 4);
    const int month = digits(5, 2);
    const int day = digits(8, 2);
    // A field that failed to parse is -1 and falls below its lower bound here, so it needs no test
    // of its own. The upper bounds also make the narrowing casts below lossless.
    if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) {
        return;
    }
    *out = {static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
            static_cast<std::uint8_t>(day)};
}

// State events and the game's callbacks.
std::mutex g_event_mutex;
// Changes waiting for delivery, oldest first, guarded by g_event_mutex. ProcessStateEvents and
// TakeStateEvents both empty the queue, so an event taken by one is not seen by the other.
std::vector<StateEvent> g_state_events;

// One entry for sceNpRegisterStateCallbackA. Its position in the array plus one is the id the game
// holds, so entries must not be moved while they are active.
struct StateCallbackSlot {
    OrbisNpStateCallbackA callback = nullptr;
    void* userdata = nullptr;
    bool active = false;
};
constexpr std::size_t StateSlotCount = 8;

// All callbacks that sign-in changes go to, kept in one struct so that ProcessStateEvents can copy
// the whole set in one step. A null pointer means nothing is registered there.
struct CallbackRegistry {
    OrbisNpStateCallback state = nullptr;
    void* state_userdata = nullptr;
    std::array<StateCallbackSlot, StateSlotCount> slots{};
    OrbisNpStateCallbackA toolkit = nullptr;
    void* toolkit_userdata = nullptr;
    OrbisNpReachabilityStateCallback reachability = nullptr;
    void* reachability_userdata = nullptr;
};
// Guards both g_callbacks and g_reachability_delivered.
std::mutex g_callback_mutex;
CallbackRegistry g_callbacks;
// The last reachability value passed on for each user id, used to drop repeats. It is cleared when
// a reachability callback is registered or removed, so a new callback does not miss a value that
// only its predecessor was told.
std::map<std::int32_t, std::int32_t> g_reachability_delivered;

std::mutex g_processing_mutex;
// Functions to run on each check, keyed by the name they were registered under. The map is sorted,
// so they run in order of name and not in order of registration.
std::map<std::string, std::function<void()>> g_processing;
// What sceNpCheckCallback runs, made again on each change, so a check copies nothing.
std::shared_ptr<const std::vector<std::function<void()>>> g_processing_list;

// Under g_processing_mutex.
void RemakeProcessingList() {
    // Builds a new vector instead of editing the published one, because a check may be walking the
    // old list at this moment without the lock.
    auto list = std::make_shared<std::vector<std::function<void()>>>();
    for (const auto& [name, function] : g_processing) {
        list->push_back(function);
    }
    // Only the pointer is replaced. A check that already took the old list keeps it alive through
    // its own shared_ptr until it is done.
    g_processing_list = std::move(list);
}

// One entry for sceNpRegisterGamePresenceCallbackA. Unlike the state slots, it stores its id,
// which comes from a counter and does not depend on its position.
struct GamePresenceSlot {
    std::uint32_t id = 0;
    OrbisNpGamePresenceCallback callback = nullptr;
    void* userdata = nullptr;
    bool active = false;
};
// Guards the presence callback, its userdata, the slots and the counter.
std::mutex g_presence_mutex;
OrbisNpGamePresenceCallback g_presence_callback = nullptr;
void* g_presence_userdata = nullptr;
std::array<GamePresenceSlot, 8> g_presence_slots{};
// The last id handed out. It is raised before use, so the first id is 1, and removing a callback
// does not lower it.
std::uint32_t g_presence_counter = 0;

// Queues a signed-out event without an np id, so the state callback receives a null pointer in its
// place.
void QueueSignedOut(std::int32_t user_id) {
    std::lock_guard lock{g_event_mutex};
    g_state_events.push_back({user_id, OrbisNpState::SignedOut, OrbisNpId{}, false});
}

// Delivers the queued changes in two phases. Under the locks it takes the events and copies the
// callbacks; then it calls the game with no lock held, so a callback may register or unregister
// others without deadlocking on these mutexes. Because the copy is used, such a change takes
// effect from the next batch, and a callback removed midway still gets the rest of this one.
void ProcessStateEvents() {
    std::vector<StateEvent> events;
    CallbackRegistry callbacks;
    std::vector<std::pair<std::int32_t, std::int32_t>> reachability_changes;
    {
        // scoped_lock takes both mutexes with deadlock avoidance, so their order here does not
        // matter. Holding both makes the events, the callbacks and the delivered values belong to
        // one moment.
        std::scoped_lock lock{g_event_mutex, g_callback_mutex};
        // Leaves the queue empty, so events that arrive while the callbacks run wait for the next
        // check.
        events = std::exchange(g_state_events, {});
        callbacks = g_callbacks;
        // Without a reachability callback nothing is recorded as delivered, and the events still
        // go to the other callbacks.
        if (callbacks.reachability != nullptr) {
            for (const auto& event : events) {
                // Turns the state into the values sceNpGetNpReachabilityState reports: 2 for
                // signed in, 0 for anything else.
                const std::int32_t r = event.state == OrbisNpState::SignedIn ? 2 : 0;
                const auto it = g_reachability_delivered.find(event.user_id);
                // Skips a value the user already had. With no value recorded, the states SignedIn,
                // SignedIn, SignedOut for one user yield two changes, 2 and then 0.
                if (it != g_reachability_delivered.end() && it->second == r) {
                    continue;
                }
                // Recorded before the callback has run, so that a later event in this same batch
                // is compared with the newest value.
                g_reachability_delivered[event.user_id] = r;
                reachability_changes.emplace_back(event.user_id, r);
            }
        }
    }
    if (events.empty()) {
        return;
    }
    for (auto& event : events) {
        if (callbacks.state != nullptr) {
            // The np id pointer refers to the local copy of the event and is valid only until this
            // function returns.
            callbacks.state(event.user_id, event.state, event.has_np_id ? &event.np_id : nullptr,
                            callbacks.state_userdata);
        }
        for (const auto& slot : callbacks.slots) {
            if (slot.active && slot.callback != nullptr) {
                slot.callback(event.user_id, event.state, slot.userdata);
            }
        }
        if (callbacks.toolkit != nullptr) {
            callbacks.toolkit(event.user_id, event.state, callbacks.toolkit_userdata);
        }
    }
    // Reachability changes go out after the state callbacks have seen the whole batch, not
    // interleaved event by event. The list is filled only when the callback was set, so no null
    // test is needed here.
    for (const auto& [user_id, r] : reachability_changes) {
        callbacks.reachability(user_id, r, callbacks.reachability_userdata);
    }
}

// The library's own request objects.
struct RequestSlot {
    std::int32_t state = 0; // 0 free, 1 created, 2 aborted, 3 finished
    // Decides where a signed-out result goes: a synchronous request returns it from the query,
    // while an asynchronous one returns Ok and leaves it for sceNpWaitAsync or sceNpPollAsync.
    bool async = false;
    std::int32_t result = 0;
};
// A request id is this value plus the slot index, so index 2 is request 0x20000003.
constexpr std::int32_t FirstRequestId = 0x20000001;
constexpr std::int32_t MaxLiveRequests = 32;
std::mutex g_request_mutex;
// Grows on demand and does not shrink; a deleted request leaves a slot with state 0 that is used
// again. With the limit on live requests it holds at most 32 entries.
std::vector<RequestSlot> g_requests;
// The number of slots whose state is not 0. CreateRequest and sceNpDeleteRequest must keep it in
// step, as both the limit and the early exit in FindRequest depend on it.
std::int32_t g_live_requests = 0;

// Call with g_request_mutex held, and do not keep the pointer after releasing it: CreateRequest
// may grow the vector and move the slots. Returns null for ids below the first, beyond the table,
// or of a free slot.
RequestSlot* FindRequest(std::int32_t req_id) {
    if (req_id < FirstRequestId || g_live_requests == 0) {
        return nullptr;
    }
    const auto index = static_cast<std::size_t>(req_id - FirstRequestId);
    if (index >= g_requests.size() || g_requests[index].state == 0) {
        return nullptr;
    }
    return &g_requests[index];
}

// Takes the lowest free slot, so ids are reused. If 0x20000001 to 0x20000003 are live and the
// middle one is deleted, the next request is 0x20000002 again.
std::int32_t CreateRequest(bool async) {
    std::lock_guard lock{g_request_mutex};
    if (g_live_requests == MaxLiveRequests) {
        return ErrTooManyRequests;
    }
    std::size_t index = 0;
    while (index < g_requests.size() && g_requests[index].state != 0) {
        ++index;
    }
    if (index == g_requests.size()) {
        g_requests.push_back({});
    }
    // State 1, created, with a result of 0. Assigning the whole slot also wipes what an earlier
    // request left there.
    g_requests[index] = {1, async, 0};
    ++g_live_requests;
    return FirstRequestId + static_cast<std::int32_t>(index);
}

// Applies `change` to a live request under the table's lock.
template <typename Change>
std::int32_t ChangeRequest(std::int32_t req_id, Change change) {
    // The lock is held while `change` runs, so `change` must not call anything that takes
    // g_request_mutex; std::mutex cannot be locked twice by one thread.
    std::lock_guard lock{g_request_mutex};
    RequestSlot* const slot = FindRequest(req_id);
    if (slot == nullptr) {
        return ErrRequestNotFound;
    }
    change(*slot);
    return Ok;
}

// Runs one query on a request; `write` fills the game's output once the user is signed in.
template <typename Write>
std::int32_t CompleteRequest(std::int32_t req_id, std::int32_t user_id, Write write) {
    // Held for the whole query, `write` included. An abort or delete from another thread therefore
    // lands before or after the query and not in the middle, and `write` must not use the request
    // functions itself.
    std::lock_guard lock{g_request_mutex};
    if (req_id == 0) {
        return ErrInvalidArgument;
    }
    RequestSlot* const slot = FindRequest(req_id);
    if (slot == nullptr) {
        return ErrRequestNotFound;
    }
    // A request serves one query. A second one is refused, and the refusal replaces the stored
    // result, so a later poll reads the error and not the first outcome.
    if (slot->state == 3) {
        slot->result = ErrInvalidArgument;
        return ErrInvalidArgument;
    }
    // An aborted request stays in state 2, so each further query on it reports the abort again.
    if (slot->state == 2) {
        slot->result = ErrAborted;
        return ErrAborted;
    }
    if (IsSignedIn(user_id)) {
        LOG_DEBUG(Lib_NpManager, "req_id = {:#x}, user_id = {}", req_id, user_id);
        // The output is written before the state changes to finished, so whoever reads the result
        // as finished under the lock finds the output complete.
        write();
        slot->state = 3;
        slot->result = Ok;
        return Ok;
    }
    // A signed-out user also uses the request up. `write` has not run, so the game's output stays
    // untouched.
    slot->state = 3;
    slot->result = ErrSignedOut;
    return slot->async ? Ok : ErrSignedOut;
}

// Shared by waiting and polling: the queries finish inside their own call, so there is nothing to
// block on. Reading does not consume the result, and the slot stays live until sceNpDeleteRequest.
std::int32_t ReadAsyncResult(std::int32_t req_id, std::int32_t* result) {
    if (!GuestRecordWritable(result)) {
        return ErrInvalidArgument;
    }
    std::lock_guard lock{g_request_mutex};
    const RequestSlot* const slot = FindRequest(req_id);
    if (slot == nullptr) {
        return ErrRequestNotFound;
    }
    // A request on which no query has run yet has no result, and a synchronous one gets the same
    // answer because its result was already returned by the query.
    if (slot->state == 1 || !slot->async) {
        return ErrRequestNotFinished;
    }
    *result = slot->result;
    LOG_WARNING(Lib_NpManager, "called req_id = {:#x}, returning result = {:#x}", req_id,
                static_cast<std::uint32_t>(slot->result));
    return Ok;
}

} // namespace

void SetOnlineFlagForTest(bool online) {
    g_online = online;
}

void SetSdkVersionForTest(std::uint32_t version) {
    g_sdk_version = version;
}

// The listener that RegisterLib gives the handler. It only queues the change, so the game's
// callbacks do not run on the handler's thread.
void OnHandlerState(std::int32_t user_id, std::int32_t state) {
    StateEvent event{user_id, static_cast<OrbisNpState>(state), OrbisNpId{}, false};
    if (event.state == OrbisNpState::SignedIn) {
        // Looked up now, so the event carries the id as it was at sign-in, and before the lock
        // below, so the handler is not called with g_event_mutex held.
        event.np_id = NpHandler::Instance().GetNpId(user_id);
        event.has_np_id = true;
    }
    std::lock_guard lock{g_event_mutex};
    g_state_events.push_back(event);
}

// Event type 0 is a login and 1 a logout; other values are ignored.
void OnUserLoginEvent(std::int32_t event_type, std::int32_t user_id) {
    if (event_type != 0 && event_type != 1) {
        return;
    }
    if (!g_online) {
        if (event_type == 0) {
            LOG_DEBUG(Lib_NpManager, "user {} logged in: online play is off, signed out", user_id);
        } else {
            LOG_DEBUG(Lib_NpManager, "user {} logged out: online play is off, signed out", user_id);
        }
        // With online play off, a login is queued as signed out too, so a game waiting for a state
        // callback still hears about the user.
        QueueSignedOut(user_id);
        return;
    }
    // With online play on, nothing is queued here; events come from the handler through
    // OnHandlerState.
    if (event_type == 0) {
        NpHandler::Instance().SignInUser(user_id);
    } else {
        NpHandler::Instance().SignOutUser(user_id);
    }
}

// Removes and returns the queued events without running any callback.
std::vector<StateEvent> TakeStateEvents() {
    std::lock_guard lock{g_event_mutex};
    return std::exchange(g_state_events, {});
}

void RegisterNpCallback(const std::string& name, std::function<void()> function) {
    std::lock_guard lock{g_processing_mutex};
    LOG_DEBUG(Lib_NpManager, "registering callback processing for {}", name);
    // try_emplace keeps the existing entry, so registering a name a second time does not replace
    // its function. Deregister the name first to change it.
    g_processing.try_emplace(name, std::move(function));
    RemakeProcessingList();
}

void DeregisterNpCallback(const std::string& name) {
    std::lock_guard lock{g_processing_mutex};
    LOG_DEBUG(Lib_NpManager, "deregistering callback processing for {}", name);
    // Erasing an unknown name does nothing. A check that took its list before this point still
    // runs the function one last time.
    g_processing.erase(name);
    RemakeProcessingList();
}

namespace {

// The account queries by online id and by user id share their checks.
template <typename Out, typename Fill>
std::int32_t AccountQuery(const OrbisNpOnlineId* online_id, Out* out, Fill fill) {
    // Both pointers come from the game and are tested before use. The codes then go from invalid
    // argument to unknown user to signed out, and `fill` runs only when all the checks pass.
    if (!GuestRecordReadable(online_id) || !GuestRecordWritable(out)) {
        return ErrInvalidArgument;
    }
    const std::int32_t user_id = UserOfOnlineId(online_id);
    if (user_id == -1) {
        return ErrUserNotFound;
    }
    if (!IsSignedIn(user_id)) {
        return ErrSignedOut;
    }
    fill(user_id, out);
    return Ok;
}

// The same sequence for callers that already have a user id. FindUser comes before the sign-in
// test, so an id that does not exist is reported as not found and not as signed out.
template <typename Out, typename Fill>
std::int32_t AccountQueryA(std::int32_t user_id, Out* out, Fill fill) {
    if (!GuestRecordWritable(out) || user_id == -1) {
        return ErrInvalidArgument;
    }
    if (!FindUser(user_id)) {
        return ErrUserNotFound;
    }
    if (!IsSignedIn(user_id)) {
        return ErrSignedOut;
    }
    fill(user_id, out);
    return Ok;
}

} // namespace

// Identity and state.

std::int32_t sceNpGetNpId(std::int32_t user_id, OrbisNpId* np_id) {
    LOG_DEBUG(Lib_NpManager, "user_id {}", user_id);
    if (user_id == -1) {
        // User id -1 gives "user not found" below SDK version 9 and "invalid argument" from there
        // on. It is tested before the output pointer, so with both wrong the older games still get
        // the first code.
        return g_sdk_version < SdkVersion9 ? ErrUserNotFound : ErrInvalidArgument;
    }
    if (!GuestRecordWritable(np_id)) {
        return ErrInvalidArgument;
    }
    if (!IsSignedIn(user_id)) {
        LOG_WARNING(Lib_NpManager,
                    "sceNpGetNpId: SIGNED_OUT (user_id={} vosnet_enabled={} signed_in={})", user_id,
                    g_online, NpHandler::Instance().IsSignedIn(user_id));
        return ErrSignedOut;
    }
    *np_id = NpHandler::Instance().GetNpId(user_id);
    // The length is measured within the fixed-size field and passed to the string explicitly, so
    // the log does not rely on a terminator.
    const std::size_t length = GuestFieldView(np_id->handle.data).size();
    LOG_INFO(Lib_NpManager, "sceNpGetNpId: user_id={} handle.data='{}' (strnlen={})", user_id,
             std::string(np_id->handle.data, length), length);
    return Ok;
}

std::int32_t sceNpGetOnlineId(std::int32_t user_id, OrbisNpOnlineId* online_id) {
    LOG_DEBUG(Lib_NpManager, "user_id {}", user_id);
    if (user_id == -1) {
        return g_sdk_version < SdkVersion9 ? ErrUserNotFound : ErrInvalidArgument;
    }
    if (!GuestRecordWritable(online_id)) {
        LOG_ERROR(Lib_NpManager, "invalid argument: online_id is null");
        return ErrInvalidArgument;
    }
    if (!IsSignedIn(user_id)) {
        LOG_INFO(Lib_NpManager,
                 "sceNpGetOnlineId: SIGNED_OUT (user_id={} vosnet_enabled={} signed_in={})",
                 user_id, g_online, NpHandler::Instance().IsSignedIn(user_id));
        return ErrSignedOut;
    }
    *online_id = NpHandler::Instance().GetOnlineId(user_id);
    return Ok;
}

std::int32_t sceNpGetAccountId(const OrbisNpOnlineId* online_id, std::uint64_t* account_id) {
    LOG_DEBUG(Lib_NpManager, "called");
    // Both codes tested below are returned only after the pointer checks have passed, so writing 0
    // through account_id at that point does not touch an unchecked pointer.
    const std::int32_t code =
        AccountQuery(online_id, account_id, [](std::int32_t user_id, std::uint64_t* out) {
            *out = NpHandler::Instance().GetAccountId(user_id);
        });
    // Unlike the other account queries, an unknown or signed-out user's id reads 0.
    if (code == ErrUserNotFound || code == ErrSignedOut) {
        *account_id = 0;
    }
    return code;
}

std::int32_t sceNpGetAccountIdA(std::int32_t user_id, std::uint64_t* account_id) {
    LOG_DEBUG(Lib_NpManager, "user_id {}", user_id);
    if (!GuestRecordWritable(account_id) || user_id == -1) {
        return ErrInvalidArgument;
    }
    // The user manager is not consulted here, unlike in AccountQueryA, so this query has no
    // separate code for an unknown user.
    if (!IsSignedIn(user_id)) {
        *account_id = 0;
        return ErrSignedOut;
    }
    *account_id = NpHandler::Instance().GetAccountId(user_id);
    return Ok;
}

std::int32_t sceNpGetState(std::int32_t user_id, std::int32_t* state) {
    // Here -1 is refused only from SDK version 9 on; for older games it goes on like any other id
    // and gets a state.
    if (!GuestRecordWritable(state) || (user_id == -1 && g_sdk_version >= SdkVersion9)) {
        return ErrInvalidArgument;
    }
    if (!g_online) {
        LOG_DEBUG(Lib_NpManager, "vosNet disabled,SignedOut");
        *state = static_cast<std::int32_t>(OrbisNpState::SignedOut);
        return Ok;
    }
    const bool signed_in = NpHandler::Instance().IsSignedIn(user_id);
    LOG_DEBUG(Lib_NpManager, "user_id={} state={}", user_id, signed_in ? "SignedIn" : "SignedOut");
    *state =
        static_cast<std::int32_t>(signed_in ? OrbisNpState::SignedIn : OrbisNpState::SignedOut);
    return Ok;
}

std::int32_t sceNpGetNpReachabilityState(std::int32_t user_id, std::int32_t* state) {
    // The bound for refusing -1 is SDK version 4 here, not 9 as in sceNpGetState.
    if (!GuestRecordWritable(state) || (user_id == -1 && g_sdk_version >= SdkVersion4)) {
        return ErrInvalidArgument;
    }
    *state = IsSignedIn(user_id) ? 2 : 0;
    return Ok;
}

std::int32_t sceNpGetGamePresenceStatus(const OrbisNpOnlineId* online_id, std::int32_t* status) {
    if (!GuestRecordReadable(online_id) || !GuestRecordWritable(status)) {
        return ErrInvalidArgument;
    }
    // An online id that belongs to no local user is not an error: the status reads 0 and the call
    // succeeds.
    const std::int32_t user_id = UserOfOnlineId(online_id);
    *status = user_id != -1 && IsSignedIn(user_id) ? 1 : 0;
    return Ok;
}

std::int32_t sceNpGetGamePresenceStatusA(std::int32_t user_id, std::int32_t* status) {
    if (!GuestRecordWritable(status) || user_id == -1) {
        return ErrInvalidArgument;
    }
    *status = IsSignedIn(user_id) ? 1 : 0;
    return Ok;
}

// Reports whether the stored user has a vosnet_npid. This does not depend on being signed in or on
// online play. The output is set to false before the later checks, so a refused user id still
// leaves a defined value.
std::int32_t sceNpHasSignedUp(std::int32_t user_id, bool* has_signed_up) {
    LOG_DEBUG(Lib_NpManager, "called");
    if (!GuestRecordWritable(has_signed_up)) {
        return ErrInvalidArgument;
    }
    *has_signed_up = false;
    if (user_id == -1 && g_sdk_version >= SdkVersion9) {
        return ErrInvalidArgument;
    }
    const auto user = FindUser(user_id);
    if (!user) {
        return ErrUserNotFound;
    }
    *has_signed_up = !user->vosnet_npid.empty();
    return Ok;
}

// The two failures differ: an account id that maps to no user gives "signed out", while one that
// maps to a user who is not logged in gives "user not found". The output is written only on
// success.
std::int32_t sceNpGetUserIdByAccountId(std::uint64_t account_id, std::int32_t* user_id) {
    if (account_id == 0 || !GuestRecordWritable(user_id)) {
        LOG_ERROR(Lib_NpManager, "invalid argument: account_id={}", account_id);
        return ErrInvalidArgument;
    }
    if (!g_online) {
        return ErrSignedOut;
    }
    const std::int32_t found = NpHandler::Instance().GetUserIdByAccountId(account_id);
    if (found == -1) {
        return ErrSignedOut;
    }
    const auto user = FindUser(found);
    // The handler's mapping alone is not enough, as the user it names must also exist in the
    // settings and be logged in on this console.
    if (!user || !user->logged_in) {
        return ErrUserNotFound;
    }
    *user_id = found;
    LOG_DEBUG(Lib_NpManager, "account_id={} returns user_id={}", account_id, found);
    return Ok;
}

// Follows the same order and error codes as sceNpGetUserIdByAccountId, starting from an online id.
std::int32_t sceNpGetUserIdByOnlineId(const OrbisNpOnlineId* online_id, std::int32_t* user_id) {
    if (!GuestRecordReadable(online_id) || !GuestRecordWritable(user_id)) {
        LOG_ERROR(Lib_NpManager, "invalid argument");
        return ErrInvalidArgument;
    }
    if (!g_online) {
        return ErrSignedOut;
    }
    const std::int32_t found = UserOfOnlineId(online_id);
    if (found == -1) {
        return ErrSignedOut;
    }
    const auto user = FindUser(found);
    if (!user || !user->logged_in) {
        return ErrUserNotFound;
    }
    *user_id = found;
    LOG_DEBUG(Lib_NpManager, "returns user_id={}", found);
    return Ok;
}

std::int32_t sceNpGetAccountCountry(const OrbisNpOnlineId* online_id, OrbisNpCountryCode* out) {
    return AccountQuery(online_id, out, FillAccountCountry);
}

std::int32_t sceNpGetAccountCountryA(std::int32_t user_id, OrbisNpCountryCode* out) {
    return AccountQueryA(user_id, out, FillAccountCountry);
}

std::int32_t sceNpGetAccountDateOfBirth(const OrbisNpOnlineId* online_id, OrbisNpDate* out) {
    return AccountQuery(online_id, out, FillAccountDateOfBirth);
}

std::int32_t sceNpGetAccountDateOfBirthA(std::int32_t user_id, OrbisNpDate* out) {
    return AccountQueryA(user_id, out, FillAccountDateOfBirth);
}

std::int32_t sceNpSetContentRestriction(const OrbisNpContentRestriction* restriction) {
    LOG_ERROR(Lib_NpManager, "(STUBBED) called");
    if (!GuestRecordReadable(restriction)) {
        return ErrInvalidArgument;
    }
    // The size field is compared before the other fields are used, so a record of another layout
    // is refused before its contents are judged.
    if (restriction->size != sizeof(OrbisNpContentRestriction)) {
        return ErrInvalidSize;
    }
    if (restriction->default_age_restriction < 0 || restriction->age_restriction_count > 256) {
        return ErrInvalidArgument;
    }
    // A null list is accepted as long as the count is 0.
    if (restriction->age_restriction_count > 0 && restriction->age_restriction == nullptr) {
        return ErrInvalidArgument;
    }
    return Ok;
}

std::int32_t sceNpSetNpTitleId(const void* title_id, const void* title_secret) {
    // The title id record is 12 characters and padding.
    constexpr std::size_t TitleIdSize = 16;
    // The secret is only tested for null; its bytes are not read.
    if (title_id == nullptr || title_secret == nullptr ||
        !Core::GuestCanRead(title_id, TitleIdSize)) {
        LOG_ERROR(Lib_NpManager, "called with invalid arguments");
        return ErrInvalidArgument;
    }
    const auto* text = static_cast<const char*>(title_id);
    // strnlen stops at 12 characters, because the id may fill its field without a terminator.
    LOG_ERROR(Lib_NpManager, "(STUBBED) called, title_id = {}",
              std::string(text, strnlen(text, 12)));
    return Ok;
}

// Callbacks.

namespace {

// Takes references into g_callbacks, so the caller only names the fields and their values are read
// and cleared under the lock. The userdata is cleared along with the callback so that no stale
// pointer stays behind.
template <typename Callback>
std::int32_t Unregister(Callback& callback, void*& userdata) {
    std::lock_guard lock{g_callback_mutex};
    if (callback == nullptr) {
        return ErrCallbackNotRegistered;
    }
    callback = nullptr;
    userdata = nullptr;
    return Ok;
}

} // namespace

std::int32_t sceNpRegisterStateCallback(OrbisNpStateCallback callback, void* userdata) {
    if (callback == nullptr) {
        return ErrInvalidArgument;
    }
    std::lock_guard lock{g_callback_mutex};
    // There is one such slot, and a second registration is refused instead of replacing the first.
    // The game has to unregister before it can change the callback.
    if (g_callbacks.state != nullptr) {
        return ErrCallbackAlreadyRegistered;
    }
    LOG_INFO(Lib_NpManager, "called, userdata = {}", userdata);
    g_callbacks.state = callback;
    g_callbacks.state_userdata = userdata;
    return Ok;
}

std::int32_t sceNpUnregisterStateCallback() {
    return Unregister(g_callbacks.state, g_callbacks.state_userdata);
}

// Returns a positive id from 1 to 8 on success, not 0. The same function cannot be registered
// twice, even with different userdata, and a ninth callback gets "too many callbacks".
std::int32_t sceNpRegisterStateCallbackA(OrbisNpStateCallbackA callback, void* userdata) {
    LOG_INFO(Lib_NpManager, "called, userdata = {}", userdata);
    if (callback == nullptr) {
        return ErrInvalidArgument;
    }
    std::lock_guard lock{g_callback_mutex};
    auto& slots = g_callbacks.slots;
    // Goes through all slots before a free one is taken. A duplicate may sit behind a gap left by
    // an earlier removal, so stopping at the first free slot would miss it.
    for (const auto& slot : slots) {
        if (slot.active && slot.callback == callback) {
            return ErrCallbackAlreadyRegistered;
        }
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].active) {
            slots[i] = {callback, userdata, true};
            return static_cast<std::int32_t>(i + 1);
        }
    }
    return ErrTooManyCallbacks;
}

std::int32_t sceNpUnregisterStateCallbackA(std::int32_t callback_id) {
    LOG_INFO(Lib_NpManager, "called, callback_id = {}", callback_id);
    if (callback_id < 1 || callback_id > static_cast<std::int32_t>(StateSlotCount)) {
        return ErrInvalidArgument;
    }
    std::lock_guard lock{g_callback_mutex};
    // Ids start at 1 and the array at 0, so id 3 is slots[2]. The range check above keeps the
    // index inside the array.
    auto& slot = g_callbacks.slots[static_cast<std::size_t>(callback_id - 1)];
    if (!slot.active) {
        return ErrCallbackNotRegistered;
    }
    slot = {};
    return Ok;
}

std::int32_t sceNpRegisterStateCallbackForToolkit(OrbisNpStateCallbackA callback, void* userdata) {
    LOG_ERROR(Lib_NpManager, "(STUBBED) called");
    std::lock_guard lock{g_callback_mutex};
    // Replaces an earlier toolkit callback without complaint. A null one is accepted too and
    // simply turns delivery off.
    g_callbacks.toolkit = callback;
    g_callbacks.toolkit_userdata = userdata;
    return Ok;
}

std::int32_t sceNpUnregisterStateCallbackForToolkit() {
    return Unregister(g_callbacks.toolkit, g_callbacks.toolkit_userdata);
}

std::int32_t sceNpRegisterNpReachabilityStateCallback(OrbisNpReachabilityStateCallback callback,
                                                      void* userdata) {
    if (callback == nullptr) {
        LOG_ERROR(Lib_NpManager, "callback is nullptr");
        return ErrInvalidArgument;
    }
    std::lock_guard lock{g_callback_mutex};
    if (g_callbacks.reachability != nullptr) {
        LOG_ERROR(Lib_NpManager, "callback already registered, cannot register multiple");
        return ErrCallbackAlreadyRegistered;
    }
    LOG_INFO(Lib_NpManager, "called");
    g_callbacks.reachability = callback;
    g_callbacks.reachability_userdata = userdata;
    // Forgets what the previous callback was told, so the next event of each user reaches this one
    // even if the value is the same.
    g_reachability_delivered.clear();
    return Ok;
}

// Does not use Unregister, because the delivered values have to be cleared under the same lock as
// the callback.
std::int32_t sceNpUnregisterNpReachabilityStateCallback() {
    std::lock_guard lock{g_callback_mutex};
    if (g_callbacks.reachability == nullptr) {
        LOG_ERROR(Lib_NpManager, "callback not registered");
        return ErrCallbackNotRegistered;
    }
    g_callbacks.reachability = nullptr;
    g_callbacks.reachability_userdata = nullptr;
    g_reachability_delivered.clear();
    return Ok;
}

std::int32_t sceNpRegisterGamePresenceCallback(OrbisNpGamePresenceCallback callback,
                                               void* userdata) {
    std::lock_guard lock{g_presence_mutex};
    g_presence_callback = callback;
    g_presence_userdata = userdata;
    return Ok;
}

std::int32_t sceNpRegisterGamePresenceCallbackA(OrbisNpGamePresenceCallback callback,
                                                void* userdata) {
    if (callback == nullptr) {
        return ErrInvalidArgument;
    }
    std::lock_guard lock{g_presence_mutex};
    for (auto& slot : g_presence_slots) {
        if (!slot.active) {
            // The id is counted up for each registration, so a removed callback's id does not pass
            // to the next user of the slot. Registering, removing and registering again gives 1
            // and then 2, both in slot 0.
            slot = {++g_presence_counter, callback, userdata, true};
            return static_cast<std::int32_t>(slot.id);
        }
    }
    return ErrTooManyCallbacks;
}

std::int32_t sceNpUnregisterGamePresenceCallbackA(std::int32_t callback_id) {
    std::lock_guard lock{g_presence_mutex};
    for (auto& slot : g_presence_slots) {
        if (slot.active && static_cast<std::int32_t>(slot.id) == callback_id) {
            slot = {};
            return Ok;
        }
    }
    return ErrCallbackNotRegistered;
}

std::int32_t sceNpCheckCallback() {
    LOG_DEBUG(Lib_NpManager, "called");
    // State events go out before the processing functions run, so those functions run after the
    // game has heard of the sign-in changes that were queued.
    ProcessStateEvents();
    // Runs without the lock, a push callback may call back into this export; the list it holds
    // stays whole while a callback deregisters.
    std::shared_ptr<const std::vector<std::function<void()>>> functions;
    {
        std::lock_guard lock{g_processing_mutex};
        functions = g_processing_list;
    }
    // The list is null until the first RegisterNpCallback.
    if (functions == nullptr) {
        return Ok;
    }
    for (const auto& function : *functions) {
        if (function) {
            function();
        }
    }
    return Ok;
}

// Delivers the state events like sceNpCheckCallback, but does not run the registered processing
// functions.
std::int32_t sceNpCheckCallbackForLib() {
    LOG_DEBUG(Lib_NpManager, "(STUBBED) called");
    ProcessStateEvents();
    return Ok;
}

// Request objects.

std::int32_t sceNpCreateRequest() {
    LOG_DEBUG(Lib_NpManager, "called");
    return CreateRequest(false);
}

std::int32_t sceNpCreateAsyncRequest(const OrbisNpCreateAsyncRequestParameter* param) {
    LOG_DEBUG(Lib_NpManager, "called");
    // Only the first eight bytes are checked at this point, enough to read the size field and
    // refuse a record of the wrong size.
    if (param == nullptr || !Core::GuestCanRead(param, sizeof(std::uint64_t))) {
        return ErrInvalidArgument;
    }
    if (param->size != sizeof(OrbisNpCreateAsyncRequestParameter)) {
        return ErrInvalidSize;
    }
    return CreateRequest(true);
}

// Marks a request so that its next query returns "aborted". A finished request keeps its state and
// result, and the call still returns Ok.
std::int32_t sceNpAbortRequest(std::int32_t req_id) {
    LOG_DEBUG(Lib_NpManager, "called req_id = {:#x}", req_id);
    return ChangeRequest(req_id, [](RequestSlot& slot) {
        if (slot.state != 3) {
            slot.state = 2;
        }
    });
}

std::int32_t sceNpSetTimeout(std::int32_t req_id, std::int32_t count, std::uint32_t t1,
                             std::uint32_t t2, std::uint32_t t3, std::uint32_t t4) {
    LOG_DEBUG(Lib_NpManager, "called req_id = {:#x}", req_id);
    // TimeoutRefusal returns null when the values are acceptable. They are judged before the
    // request is looked up, so bad values win over an unknown id.
    if (req_id < 1 || TimeoutRefusal(count, t1, t2, t3, t4) != nullptr) {
        return ErrInvalidArgument;
    }
    std::lock_guard lock{g_request_mutex};
    return FindRequest(req_id) == nullptr ? ErrRequestNotFound : Ok;
}

std::int32_t sceNpWaitAsync(std::int32_t req_id, std::int32_t* result) {
    return ReadAsyncResult(req_id, result);
}

std::int32_t sceNpPollAsync(std::int32_t req_id, std::int32_t* result) {
    return ReadAsyncResult(req_id, result);
}

std::int32_t sceNpDeleteRequest(std::int32_t req_id) {
    LOG_DEBUG(Lib_NpManager, "called req_id = {:#x}", req_id);
    return ChangeRequest(req_id, [](RequestSlot& slot) {
        // Resetting the slot puts its state back to 0, which frees the index for CreateRequest.
        // The count is lowered in the same locked step so the two cannot drift apart.
        slot = {};
        --g_live_requests;
    });
}

std::int32_t sceNpCheckNpAvailabilityA(std::int32_t req_id, std::int32_t user_id) {
    if (user_id == -1) {
        LOG_ERROR(Lib_NpManager, "invalid user_id {}", user_id);
        return ErrInvalidArgument;
    }
    // There is nothing to fill in, so the empty `write` leaves just the request's checks and the
    // sign-in test as the answer.
    return CompleteRequest(req_id, user_id, [] {});
}

std::int32_t sceNpCheckNpAvailability(std::int32_t req_id, const OrbisNpOnlineId* online_id) {
    if (!GuestRecordReadable(online_id)) {
        return ErrInvalidArgument;
    }
    // The online id is resolved before the request is touched, so an unknown user leaves the
    // request unused and it can still serve another query.
    const std::int32_t user_id = UserOfOnlineId(online_id);
    if (user_id == -1) {
        return ErrUserNotFound;
    }
    return sceNpCheckNpAvailabilityA(req_id, user_id);
}

std::int32_t sceNpCheckNpReachability(std::int32_t req_id, std::int32_t user_id) {
    if (user_id == -1) {
        return ErrInvalidArgument;
    }
    return CompleteRequest(req_id, user_id, [] {});
}

std::int32_t sceNpGetAccountLanguageA(std::int32_t req_id, std::int32_t user_id,
                                      OrbisNpLanguageCode* out) {
    if (!GuestRecordWritable(out) || user_id == -1) {
        return ErrInvalidArgument;
    }
    // Runs inside CompleteRequest with the request lock held. It writes the stored two-letter
    // language, or "en" when there is no such user or the setting is not two letters, and zeroes
    // the rest of the record.
    return CompleteRequest(req_id, user_id, [user_id, out] {
        std::memset(out, 0, sizeof(*out));
        const auto user = FindUser(user_id);
        const std::string language =
            user && TwoLetters(user->np_language) ? user->np_language : "en";
        std::memcpy(out->code, language.data(), 2);
    });
}

std::int32_t sceNpGetAccountLanguage(std::int32_t req_id, const OrbisNpOnlineId* online_id,
                                     OrbisNpLanguageCode* out) {
    if (!GuestRecordReadable(online_id) || !GuestRecordWritable(out)) {
        return ErrInvalidArgument;
    }
    const std::int32_t user_id = UserOfOnlineId(online_id);
    if (user_id == -1) {
        return ErrUserNotFound;
    }
    return sceNpGetAccountLanguageA(req_id, user_id, out);
}

std::int32_t sceNpGetParentalControlInfoA(std::int32_t req_id, std::int32_t user_id,
                                          std::int8_t* age, OrbisNpParentalControlInfo* info) {
    if (user_id == -1 || !GuestRecordWritable(age) || !GuestRecordWritable(info)) {
        return ErrInvalidArgument;
    }
    return CompleteRequest(req_id, user_id, [user_id, age, info] {
        const auto user = FindUser(user_id);
        // Ages from 1 to 127 are passed on, and 127 is the most the signed byte can hold. Anything
        // else, including an unset 0 or an unknown user, reads 13: a stored 200 gives 13 and not a
        // negative age.
        const std::uint8_t stored = user ? user->np_age : 0;
        *age = stored >= 1 && stored <= 127 ? static_cast<std::int8_t>(stored) : 13;
        std::memset(info, 0, sizeof(*info));
    });
}

std::int32_t sceNpGetParentalControlInfo(std::int32_t req_id, const OrbisNpOnlineId* online_id,
                                         std::int8_t* age, OrbisNpParentalControlInfo* info) {
    if (!GuestRecordReadable(online_id) || !GuestRecordWritable(age) ||
        !GuestRecordWritable(info)) {
        return ErrInvalidArgument;
    }
    const std::int32_t user_id = UserOfOnlineId(online_id);
    if (user_id == -1) {
        return ErrUserNotFound;
    }
    return sceNpGetParentalControlInfoA(req_id, user_id, age, info);
}

std::int32_t sceNpSetGamePresenceOnline(std::int32_t req_id, const OrbisNpOnlineId* online_id) {
    // Request id 0 is an invalid argument and not an unknown request, the same distinction
    // CompleteRequest makes.
    if (req_id == 0 || online_id == nullptr) {
        return ErrInvalidArgument;
    }
    std::lock_guard lock{g_request_mutex};
    if (FindRequest(req_id) == nullptr) {
        return ErrRequestNotFound;
    }
    LOG_DEBUG(Lib_NpManager, "(STUBBED) called req_id = {:#x}", req_id);
    return Ok;
}

std::int32_t sceNpSetGamePresenceOnlineA(std::int32_t req_id, std::int32_t user_id) {
    if (user_id == -1) {
        return ErrInvalidArgument;
    }
    const OrbisNpOnlineId online_id = NpHandler::Instance().GetOnlineId(user_id);
    return sceNpSetGamePresenceOnline(req_id, &online_id);
}

// Sets the module up and then publishes its functions. The version and the online flag are written
// without a lock, so this has to be finished before other threads use the queries.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    std::uint32_t version = 0;
    ASSERT_MSG(Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version) == 0,
               "Failed to get compiled SDK version.");
    g_sdk_version = version;
    g_online = IsOnlineOn();
    // The listener is added before the handler is initialized, so a state change raised during
    // Initialize already reaches the event queue.
    NpHandler::Instance().AddStateListener(OnHandlerState, nullptr);
    NpHandler::Instance().Initialize();

    // Exports added without a library name go under this one. The other calls name their library,
    // and a function can appear under several with the same identifier.
    const LibExports add{sym, "libSceNpManager"};
    add("GpLQDNKICac", sceNpCreateRequest);
    add("eiqMCt9UshI", sceNpCreateAsyncRequest);
    add("2rsFmlGWleQ", sceNpCheckNpAvailability);
    add("8Z2Jc5GvGDI", sceNpCheckNpAvailabilityA);
    add("KfGZg2y73oM", sceNpCheckNpReachability);
    add("KZ1Mj9yEGYc", sceNpGetAccountLanguage);
    add("TPMbgIxvog0", sceNpGetAccountLanguageA);
    add("ilwLM4zOmu4", sceNpGetParentalControlInfo);
    add("m9L3O6yst-U", sceNpGetParentalControlInfoA);
    add("OzKvTvg3ZYU", sceNpAbortRequest);
    add("-QglDeRr8D8", sceNpSetTimeout);
    add("jyi5p9XWUSs", sceNpWaitAsync);
    add("uqcPJLWL08M", sceNpPollAsync);
    add("S7QTn72PrDw", sceNpDeleteRequest);
    add("Ghz9iWDUtC4", sceNpGetAccountCountry);
    add("JT+t00a3TxA", sceNpGetAccountCountryA);
    add("8VBTeRf1ZwI", sceNpGetAccountDateOfBirth);
    add("q3M7XzBKC3s", sceNpGetAccountDateOfBirthA);
    add("IPb1hd1wAGc", sceNpGetGamePresenceStatus);
    add("oPO9U42YpgI", sceNpGetGamePresenceStatusA);
    add("KO+11cgC7N0", sceNpSetGamePresenceOnline);
    add("C0gNCiRIi4U", sceNpSetGamePresenceOnlineA);
    add("uFJpaKNBAj4", sceNpRegisterGamePresenceCallback);
    add("KswxLxk4c1Y", sceNpRegisterGamePresenceCallbackA);
    add("aJZyCcHxzu4", sceNpUnregisterGamePresenceCallbackA);
    add("e-ZuhGEoeC4", sceNpGetNpReachabilityState);
    add("a8R9-75u4iM", sceNpGetAccountId);
    add("rbknaUjpqWo", sceNpGetAccountIdA);
    add("p-o74CnoNzY", sceNpGetNpId);
    add("XDncXQIJUSk", sceNpGetOnlineId);
    add("eQH7nWPcAgc", sceNpGetState);
    add("VgYczPGB5ss", sceNpGetUserIdByAccountId);
    add("F6E4ycq9Dbg", sceNpGetUserIdByOnlineId);
    add("A2CQ3kgSopQ", sceNpSetContentRestriction);
    add("Ec63y59l9tw", sceNpSetNpTitleId);
    add("Oad3rvY-NJQ", sceNpHasSignedUp);
    add("3Zl8BePTh9Y", sceNpCheckCallback);
    add("JELHf4xPufo", sceNpCheckCallbackForLib);
    add("VfRSmPmj8Q8", sceNpRegisterStateCallback);
    add("mjjTXh+NHWY", sceNpUnregisterStateCallback);
    add("qQJfO8HAiaY", sceNpRegisterStateCallbackA);
    add("M3wFXbYQtAA", sceNpUnregisterStateCallbackA);
    add("hw5KNqAAels", sceNpRegisterNpReachabilityStateCallback);
    add("cRILAEvn+9M", sceNpUnregisterNpReachabilityStateCallback);

    constexpr const char* Toolkit = "libSceNpManagerForToolkit";
    // The same function as in the main library, so state events are delivered from the same queue
    // whichever library the game calls it through.
    add("JELHf4xPufo", Toolkit, sceNpCheckCallbackForLib);
    add("0c7HbXRKUt4", Toolkit, sceNpRegisterStateCallbackForToolkit);
    add("YIvqqvJyjEc", Toolkit, sceNpUnregisterStateCallbackForToolkit);

    // Only existing functions are listed again under this name, so a change to one of them shows
    // in both libraries.
    constexpr const char* Compat = "libSceNpManagerCompat";
    add("2rsFmlGWleQ", Compat, sceNpCheckNpAvailability);
    add("a8R9-75u4iM", Compat, sceNpGetAccountId);
    add("KZ1Mj9yEGYc", Compat, sceNpGetAccountLanguage);
    add("Ghz9iWDUtC4", Compat, sceNpGetAccountCountry);
    add("8VBTeRf1ZwI", Compat, sceNpGetAccountDateOfBirth);
    add("IPb1hd1wAGc", Compat, sceNpGetGamePresenceStatus);
    add("ilwLM4zOmu4", Compat, sceNpGetParentalControlInfo);
}

} // namespace Libraries::Np::NpManager
