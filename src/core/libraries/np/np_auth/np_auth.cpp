/*
 * Keeps a table of numbered requests behind one mutex and takes each from creation through one
 * start to its result and deletion. A getter checks the game's records first, then starts the
 * request, which gives it a shared context and a deadline. The result arrives through that
 * context, from the NP handler, from an abort or from a local answer. A synchronous request waits
 * for it inside the getter; an asynchronous one returns 0 there and gives it to wait or poll
 * later. The table's mutex covers look-ups and state changes but not waiting, so another thread
 * can abort or delete a request that is being waited on.
 */
#include "core/libraries/np/np_auth/np_auth.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/system/userservice.h"
#include "core/memory.h"
#include "core/user_settings.h"

namespace Libraries::Np::NpAuth {

namespace {

using Clock = std::chrono::steady_clock;

// A null `ctx` means the request is not started; once set it stays until deletion, also after the
// result is in. `aborted` records an abort that came before the start; later ones go to the
// context.
struct RequestEntry {
    bool async = false;
    bool aborted = false;
    std::uint32_t recv_timeout_us = 0; // 0: the game set none
    Clock::time_point deadline{};      // of the started request's reply
    std::shared_ptr<AuthRequestCtx> ctx;
};

// Leaked: guest threads may still wait on a request while the process exits.
struct Library {
    // Guards the map and the fields of its entries. It is not recursive, so code that runs under
    // it must not call a function here that takes it again.
    std::mutex mutex;
    std::map<std::int32_t, RequestEntry> requests;
};

// The first call builds the library; C++ makes threads that race here share one object.
Library& Lib() {
    static Library* const library = new Library;
    return *library;
}

// Written once by RegisterLib before guest code runs.
bool g_online = false;

std::int32_t CreateNpAuthRequest(bool async) {
    Library& lib = Lib();
    std::lock_guard lock{lib.mutex};
    // Finished and aborted requests count too until the game deletes them: with 16 in the table,
    // the next create gets ErrorRequestMax.
    if (lib.requests.size() >= MaxRequests) {
        LOG_ERROR(Lib_NpAuth, "request limit reached, cannot create new request");
        return ErrorRequestMax;
    }
    // The map is ordered, so the first gap is the smallest free id.
    std::int32_t id = FirstRequestId;
    // With ids 0x10000001, 0x10000002 and 0x10000004 in use, the walk stops at the third entry and
    // hands out 0x10000003. Without a gap it ends one past the last id. A deleted id is therefore
    // soon used again.
    for (const auto& [used, entry] : lib.requests) {
        if (used != id) {
            break;
        }
        ++id;
    }
    lib.requests.emplace(id, RequestEntry{async, false, 0, {}, nullptr});
    LOG_DEBUG(Lib_NpAuth, "called, async = {}", async);
    return id;
}

// Called with the library mutex held.
std::int32_t FindRequest(std::int32_t req_id, RequestEntry*& entry) {
    // Zero and negative ids are a bad argument; a positive id missing from the table is "not
    // found". `entry` is written on success alone.
    if (req_id <= 0) {
        LOG_ERROR(Lib_NpAuth, "called with invalid request id: {}", req_id);
        return ErrorInvalidArgument;
    }
    const auto it = Lib().requests.find(req_id);
    if (it == Lib().requests.end()) {
        LOG_ERROR(Lib_NpAuth, "request not found: {}", req_id);
        return ErrorRequestNotFound;
    }
    // Points into the map's node: other inserts and erases leave it valid, but it may be used just
    // while the mutex is held, as a delete would destroy it.
    entry = &it->second;
    return 0;
}

// Under the library mutex: `action` on the request when it is found, else the look-up's status.
template <typename Action>
std::int32_t WithRequest(std::int32_t req_id, Action action) {
    std::lock_guard lock{Lib().mutex};
    RequestEntry* entry = nullptr;
    if (const std::int32_t status = FindRequest(req_id, entry); status != 0) {
        return status;
    }
    // The entry may be gone after this, since the delete action erases it, so nothing may read it
    // below.
    action(*entry);
    return 0;
}

// A started request as its call sees it: its mode, its reply's deadline and its context.
struct Started {
    bool async = false;
    Clock::time_point deadline;
    std::shared_ptr<AuthRequestCtx> ctx;
};

// Checks and marks the request under one lock, so of two threads that start the same id one gets
// the context and the other ErrorInvalidArgument. `started` is filled on success alone.
std::int32_t StartRequest(std::int32_t req_id, Started& started) {
    std::lock_guard lock{Lib().mutex};
    RequestEntry* entry = nullptr;
    if (const std::int32_t status = FindRequest(req_id, entry); status != 0) {
        return status;
    }
    // A finished request still has its context, so it cannot be started again; the game has to
    // create another.
    if (entry->ctx) {
        LOG_ERROR(Lib_NpAuth, "request already started: {}", req_id);
        return ErrorInvalidArgument;
    }
    // The flag set by an abort before the start is honoured here. The request stays unstarted and
    // refuses each further start the same way until it is deleted.
    if (entry->aborted) {
        LOG_ERROR(Lib_NpAuth, "request already aborted: {}", req_id);
        return ErrorAborted;
    }
    entry->ctx = std::make_shared<AuthRequestCtx>();
    // Fixed at the start: a time-out set afterwards changes the entry but not this deadline.
    entry->deadline = Clock::now() + ReplyWaitLimit(entry->recv_timeout_us);
    // The copied shared pointer keeps the context alive for the caller when another thread deletes
    // the request meanwhile.
    started = {entry->async, entry->deadline, entry->ctx};
    return 0;
}

// Waits for the request's result until its deadline; past it the request ends as one with an
// unreadable reply would, so a server that never answers does not hold the game's thread for
// ever, and a reply that comes later writes nothing.
std::int32_t WaitForResult(AuthRequestCtx& ctx, Clock::time_point deadline) {
    // Rounds up, so 1.5 microseconds left become 2 and the wait does not end before the deadline.
    // A deadline 300 microseconds in the past would give -300, which is raised to 0.
    const auto left =
        std::max(std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()),
                 std::chrono::microseconds{0});
    bool timed_out = false;
    const std::int32_t result =
        ctx.WaitForReply(left, NpHandler::AuthBadReply, timed_out);
    if (timed_out) {
        LOG_ERROR(Lib_NpAuth, "no answer within the request's time-out");
    }
    return result;
}

// An asynchronous request returns at once; a synchronous one waits on the context alone (reading
// its reply itself while nobody else reads), so an abort or delete from another thread can wake it.
std::int32_t Finish(const Started& started) {
    return started.async ? 0 : WaitForResult(*started.ctx, started.deadline);
}

// Copies the context and deadline out, so that the caller can wait without the table's mutex.
std::int32_t GetAsyncRequestCtx(std::int32_t req_id, std::shared_ptr<AuthRequestCtx>& ctx,
                                Clock::time_point& deadline) {
    std::lock_guard lock{Lib().mutex};
    RequestEntry* entry = nullptr;
    if (const std::int32_t status = FindRequest(req_id, entry); status != 0) {
        return status;
    }
    // An asynchronous request that no getter has started yet has nothing to wait for and gets the
    // same status as a synchronous one.
    if (!entry->async || !entry->ctx) {
        return ErrorNotAsync;
    }
    ctx = entry->ctx;
    deadline = entry->deadline;
    return 0;
}

// The finished request's result into the game's variable, for wait and poll.
std::int32_t StoreResult(std::int32_t req_id, std::int32_t outcome, std::int32_t* result) {
    *result = outcome;
    LOG_DEBUG(Lib_NpAuth, "called req_id = {:#x}, returning result = {:#x}", req_id,
              static_cast<std::uint32_t>(outcome));
    return 0;
}

// Logs and gives back the status, so that a caller can refuse in one return statement.
std::int32_t NullParameter() {
    LOG_ERROR(Lib_NpAuth, "called with null parameter");
    return ErrorInvalidArgument;
}

std::int32_t InvalidSize(std::uint64_t size) {
    LOG_ERROR(Lib_NpAuth, "called with invalid parameter size: {}", size);
    return ErrorInvalidSize;
}

// The common body of the three code exports; the plain form converts its parameters and then comes
// here. The checks all come before StartRequest, so a refused call leaves the request unstarted
// and the game may try again with the same id. After the start each exit goes through Finish.
std::int32_t GetAuthorizationCode(std::int32_t req_id,
                                  const OrbisNpAuthGetAuthorizationCodeParameterA* param,
                                  OrbisNpAuthorizationCode* auth_code, std::int32_t* issuer_id) {
    if (param == nullptr || auth_code == nullptr) {
        return NullParameter();
    }
    // A record the game cannot touch is refused like a missing one: nothing is started.
    if (!GuestRecordReadable(param) || !GuestRecordWritable(auth_code) ||
        !GuestRecordWritableOrNull(issuer_id)) {
        LOG_ERROR(Lib_NpAuth, "called with a record outside the game's memory");
        return ErrorInvalidArgument;
    }
    if (param->size != sizeof(OrbisNpAuthGetAuthorizationCodeParameterA)) {
        return InvalidSize(param->size);
    }
    if (param->client_id == nullptr || param->scope == nullptr) {
        return NullParameter();
    }
    // GuestText refuses a scope that reaches its 65536-byte bound. The client id has no such
    // check, so one of 200 characters goes out as its first 129.
    const auto client_length = Core::GuestStringLength(param->client_id, MaxClientIdLength);
    const auto scope = GuestText(param->scope);
    if (!client_length || !scope) {
        LOG_ERROR(Lib_NpAuth, "client id or scope is not readable");
        return ErrorInvalidArgument;
    }
    const std::int32_t user_id = param->user_id;
    // Looked up before the start, so an unknown user does not use up the request.
    if (!UserSettingsImpl::GetInstance()->GetUserManager().CopyUserByID(user_id)) {
        LOG_ERROR(Lib_NpAuth, "user not found: {}", user_id);
        return ErrorUserNotFound;
    }
    Started started;
    if (const std::int32_t status = StartRequest(req_id, started); status != 0) {
        return status;
    }
    AuthRequestCtx& ctx = *started.ctx;
    // The request counts as started and ends at once. A synchronous caller gets ErrorSignedOut
    // from this call; an asynchronous one gets 0 here and finds the error through wait or poll.
    if (!g_online) {
        ctx.Complete(ErrorSignedOut);
        return Finish(started);
    }
    // Built from the measured length, as a cut client id has no NUL at its end.
    const std::string client_id(param->client_id, *client_length);
    LOG_INFO(Lib_NpAuth, "req_id = {:#x}, async = {}, client_id = '{}', scope = '{}'", req_id,
             started.async, client_id, *scope);
    {
        // The places for the reply must be known before the request goes out, or a quick reply
        // would find nowhere to write. The context's own mutex guards them.
        std::lock_guard lock{ctx.mutex};
        ctx.auth_code = auth_code;
        ctx.issuer_id = issuer_id;
    }
    const std::int32_t sent =
        NpHandler::Instance().RequestAuthorizationCode(user_id, client_id, *scope, started.ctx);
    // The handler refused the request, so no reply will come. Completing it here gives the waiter
    // the handler's error instead of leaving it to run into the deadline.
    if (sent < 0) {
        ctx.Complete(sent);
    }
    return Finish(started);
}

// Follows the same order as GetAuthorizationCode, checks first and then the start, but the handler
// has no part in it: the result is set before Finish, so a synchronous call does not have to wait
// for a server.
std::int32_t GetIdToken(std::int32_t req_id, const OrbisNpAuthGetIdTokenParameterA* param,
                        OrbisNpIdToken* token) {
    if (token == nullptr || param == nullptr) {
        return ErrorInvalidArgument;
    }
    if (!GuestRecordReadable(param) || !GuestRecordWritable(token)) {
        return ErrorInvalidArgument;
    }
    if (param->size != sizeof(OrbisNpAuthGetIdTokenParameterA)) {
        return ErrorInvalidSize;
    }
    // A user id of -1 counts as missing; other ids are not looked up here.
    if (param->user_id == -1 || param->client_id == nullptr || param->client_secret == nullptr ||
        param->scope == nullptr) {
        return ErrorInvalidArgument;
    }
    Started started;
    if (const std::int32_t status = StartRequest(req_id, started); status != 0) {
        return status;
    }
    AuthRequestCtx& ctx = *started.ctx;
    if (g_online) {
        LOG_ERROR(Lib_NpAuth, "(STUBBED) called, req_id = {:#x}, async = {}", req_id,
                  started.async);
        // Clears all 4104 bytes first: the copy below brings the placeholder's 5 characters
        // without their NUL, and the zeros end the text.
        std::memset(token, 0, sizeof(*token));
        std::memcpy(token->token, PlaceholderIdToken, std::strlen(PlaceholderIdToken));
        // Comes after the token is written, so a thread that sees the success also finds the whole
        // text.
        ctx.Complete(0);
    } else {
        ctx.Complete(ErrorSignedOut);
    }
    return Finish(started);
}

// The A form of a request's parameters, for the user the plain form named.
template <typename FormA, typename Param>
FormA AFormOf(const Param& param, std::int32_t user_id) {
    // Starts zeroed, so fields that the two forms do not share stay null. The texts are carried
    // over as pointers, not copied.
    FormA form{};
    // The size of the A form, not of the record the game passed, because the shared body checks
    // for exactly that.
    form.size = sizeof(form);
    form.user_id = user_id;
    form.client_id = param.client_id;
    form.scope = param.scope;
    return form;
}

} // namespace

std::int32_t sceNpAuthCreateRequest() {
    return CreateNpAuthRequest(false);
}

std::int32_t sceNpAuthCreateAsyncRequest(const OrbisNpAuthCreateAsyncRequestParameter* param) {
    if (param == nullptr) {
        return NullParameter();
    }
    // Checks the 8 bytes of the size field alone, since nothing else in the record is read.
    if (!GuestRecordReadable(&param->size)) {
        LOG_ERROR(Lib_NpAuth, "called with a record outside the game's memory");
        return ErrorInvalidArgument;
    }
    if (param->size != sizeof(OrbisNpAuthCreateAsyncRequestParameter)) {
        return InvalidSize(param->size);
    }
    return CreateNpAuthRequest(true);
}

std::int32_t sceNpAuthGetAuthorizationCode(std::int32_t req_id,
                                           const OrbisNpAuthGetAuthorizationCodeParameter* param,
                                           OrbisNpAuthorizationCode* auth_code,
                                           std::int32_t* issuer_id) {
    if (param == nullptr || auth_code == nullptr) {
        return NullParameter();
    }
    if (!GuestRecordReadable(param)) {
        LOG_ERROR(Lib_NpAuth, "called with a record outside the game's memory");
        return ErrorInvalidArgument;
    }
    // The plain and the A form are both 32 bytes, so this check cannot tell them apart; the export
    // the game calls decides which layout is read.
    if (param->size != sizeof(OrbisNpAuthGetAuthorizationCodeParameter)) {
        return InvalidSize(param->size);
    }
    if (param->online_id == nullptr || param->client_id == nullptr || param->scope == nullptr) {
        return NullParameter();
    }
    // Refused before the request is touched. In the A form, being offline instead starts the
    // request and ends it with ErrorSignedOut.
    if (!g_online) {
        LOG_ERROR(Lib_NpAuth, "vosnet is not enabled , user not found");
        return ErrorUserNotFound;
    }
    // Covers the id's characters, which are the part of the record that the look-up below is
    // given.
    if (!Core::GuestCanRead(param->online_id->data, sizeof(param->online_id->data))) {
        LOG_ERROR(Lib_NpAuth, "called with a record outside the game's memory");
        return ErrorInvalidArgument;
    }
    // The handler compares at most the id's 16 characters, so an unterminated id is read safely.
    const std::int32_t user_id = NpHandler::Instance().GetUserIdByOnlineId(param->online_id->data);
    if (user_id < 0) {
        LOG_ERROR(Lib_NpAuth, "user not found for online_id");
        return ErrorUserNotFound;
    }
    const auto form = AFormOf<OrbisNpAuthGetAuthorizationCodeParameterA>(*param, user_id);
    return GetAuthorizationCode(req_id, &form, auth_code, issuer_id);
}

std::int32_t sceNpAuthGetAuthorizationCodeA(std::int32_t req_id,
                                            const OrbisNpAuthGetAuthorizationCodeParameterA* param,
                                            OrbisNpAuthorizationCode* auth_code,
                                            std::int32_t* issuer_id) {
    return GetAuthorizationCode(req_id, param, auth_code, issuer_id);
}

// Takes the A form's record and behaves exactly like the A export.
std::int32_t sceNpAuthGetAuthorizationCodeV3(std::int32_t req_id,
                                             const OrbisNpAuthGetAuthorizationCodeParameterA* param,
                                             OrbisNpAuthorizationCode* auth_code,
                                             std::int32_t* issuer_id) {
    return GetAuthorizationCode(req_id, param, auth_code, issuer_id);
}

std::int32_t sceNpAuthGetIdToken(std::int32_t req_id, const OrbisNpAuthGetIdTokenParameter* param,
                                 OrbisNpIdToken* token) {
    if (token == nullptr || param == nullptr) {
        return ErrorInvalidArgument;
    }
    if (!GuestRecordReadable(param)) {
        return ErrorInvalidArgument;
    }
    if (param->size != sizeof(OrbisNpAuthGetIdTokenParameter)) {
        return ErrorInvalidSize;
    }
    if (param->online_id == nullptr || param->client_id == nullptr ||
        param->client_secret == nullptr || param->scope == nullptr) {
        return ErrorInvalidArgument;
    }
    if (!g_online) {
        return ErrorUserNotFound;
    }
    // The online id is checked for null but not looked up: the request is made for the initial
    // user.
    std::int32_t user_id = 0;
    if (const std::int32_t status = UserService::sceUserServiceGetInitialUser(&user_id);
        status != 0) {
        return status;
    }
    auto form = AFormOf<OrbisNpAuthGetIdTokenParameterA>(*param, user_id);
    // AFormOf leaves the secret null, and GetIdToken refuses a null secret.
    form.client_secret = param->client_secret;
    return GetIdToken(req_id, &form, token);
}

std::int32_t sceNpAuthGetIdTokenA(std::int32_t req_id, const OrbisNpAuthGetIdTokenParameterA* param,
                                  OrbisNpIdToken* token) {
    return GetIdToken(req_id, param, token);
}

std::int32_t sceNpAuthGetIdTokenV3(std::int32_t req_id,
                                   const OrbisNpAuthGetIdTokenParameterA* param,
                                   OrbisNpIdToken* token) {
    return GetIdToken(req_id, param, token);
}

// The five values are checked together, but the receive time-out alone is kept. It counts from the
// next start: a request already running keeps its deadline.
std::int32_t sceNpAuthSetTimeout(std::int32_t req_id, std::int32_t resolve_retry,
                                 std::uint32_t resolve_timeout, std::uint32_t conn_timeout,
                                 std::uint32_t send_timeout, std::uint32_t recv_timeout) {
    LOG_DEBUG(Lib_NpAuth,
              "called req_id = {:#x}, resolve_retry = {}, resolve_timeout = {}, conn_timeout = {}, "
              "send_timeout = {}, recv_timeout = {}",
              req_id, resolve_retry, resolve_timeout, conn_timeout, send_timeout, recv_timeout);
    if (TimeoutRefusal(resolve_retry, resolve_timeout, conn_timeout, send_timeout, recv_timeout) !=
        nullptr) {
        LOG_ERROR(Lib_NpAuth, "invalid timeout values");
        return ErrorInvalidArgument;
    }
    return WithRequest(
        req_id, [recv_timeout](RequestEntry& entry) { entry.recv_timeout_us = recv_timeout; });
}

std::int32_t sceNpAuthAbortRequest(std::int32_t req_id) {
    LOG_DEBUG(Lib_NpAuth, "called req_id = {:#x}", req_id);
    return WithRequest(req_id, [](RequestEntry& entry) {
        // A started request is completed with ErrorAborted, which wakes its waiter. It stays in
        // the table, so the game still has to delete it.
        if (entry.ctx) {
            entry.ctx->Complete(ErrorAborted);
        } else {
            // With no context to complete yet, the flag makes the getter's StartRequest fail with
            // ErrorAborted.
            entry.aborted = true;
        }
    });
}

// The return value tells whether the wait itself was possible; the request's own outcome goes into
// `result`. An aborted request thus returns 0 here with ErrorAborted in `result`.
std::int32_t sceNpAuthWaitAsync(std::int32_t req_id, std::int32_t* result) {
    if (result == nullptr || !GuestRecordWritable(result)) {
        return ErrorInvalidArgument;
    }
    std::shared_ptr<AuthRequestCtx> ctx;
    Clock::time_point deadline;
    if (const std::int32_t status = GetAsyncRequestCtx(req_id, ctx, deadline); status != 0) {
        return status;
    }
    return StoreResult(req_id, WaitForResult(*ctx, deadline), result);
}

// Returns 1 while the request still runs and leaves `result` alone; 0 means that `result` holds
// the outcome.
std::int32_t sceNpAuthPollAsync(std::int32_t req_id, std::int32_t* result) {
    if (result == nullptr || !GuestRecordWritable(result)) {
        LOG_ERROR(Lib_NpAuth, "called with null result pointer");
        return ErrorInvalidArgument;
    }
    std::shared_ptr<AuthRequestCtx> ctx;
    Clock::time_point deadline;
    if (const std::int32_t status = GetAsyncRequestCtx(req_id, ctx, deadline); status != 0) {
        return status;
    }
    std::int32_t outcome = 0;
    if (ctx->Poll(outcome) != 0) {
        if (Clock::now() < deadline) {
            return 1;
        }
        // Past the deadline the time left is 0, so this ends the request as timed out rather than
        // blocking. Without it, a game that just polls would get 1 for ever when no reply comes.
        outcome = WaitForResult(*ctx, deadline);
    }
    return StoreResult(req_id, outcome, result);
}

std::int32_t sceNpAuthDeleteRequest(std::int32_t req_id) {
    LOG_DEBUG(Lib_NpAuth, "called req_id = {:#x}", req_id);
    return WithRequest(req_id, [req_id](RequestEntry& entry) {
        // A waiter and the NP handler keep their own references to the context.
        if (entry.ctx) {
            entry.ctx->Complete(ErrorAborted);
        }
        // Has to come last, because it destroys `entry`. From here the id is free for the next
        // create.
        Lib().requests.erase(req_id);
    });
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    g_online = IsOnlineOn();
    const LibExports add{sym, "libSceNpAuth"};
    add("6bwFkosYRQg", sceNpAuthCreateRequest);
    add("N+mr7GjTvr8", sceNpAuthCreateAsyncRequest);
    add("KxGkOrQJTqY", sceNpAuthGetAuthorizationCode);
    add("qAUXQ9GdWp8", sceNpAuthGetAuthorizationCodeA);
    add("KI4dHLlTNl0", sceNpAuthGetAuthorizationCodeV3);
    add("uaB-LoJqHis", sceNpAuthGetIdToken);
    add("CocbHVIKPE8", sceNpAuthGetIdTokenA);
    add("RdsFVsgSpZY", sceNpAuthGetIdTokenV3);
    add("PM3IZCw-7m0", sceNpAuthSetTimeout);
    add("cE7wIsqXdZ8", sceNpAuthAbortRequest);
    add("SK-S7daqJSE", sceNpAuthWaitAsync);
    add("gjSyfzSsDcE", sceNpAuthPollAsync);
    add("H8wG9Bk-nPc", sceNpAuthDeleteRequest);
    // The two plain getters are also exported under a second library name, with the same symbols
    // and the same functions behind them.
    const LibExports compat{sym, "libSceNpAuthCompat", 1, "libSceNpAuth"};
    compat("KxGkOrQJTqY", sceNpAuthGetAuthorizationCode);
    compat("uaB-LoJqHis", sceNpAuthGetIdToken);
}

} // namespace Libraries::Np::NpAuth
