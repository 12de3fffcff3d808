/*
 * Keeps the game's score title contexts and requests and runs the recording of scores on them. A
 * title context gives each new request its user, character id and receive time-out. An operation
 * then passes through StartOperation, the NpHandler call and EndOperation, which waits for the
 * reply or, in the async form, leaves that to PollAsync and WaitAsync. The tables hold requests by
 * shared_ptr, so a thread waiting on one can finish after the game has deleted it. Where both
 * locks are needed, g_mutex is taken before a request's own mutex.
 */
#include "core/libraries/np/np_score/np_score.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_handler/np_score_requests.h"
#include "core/memory.h"

namespace Libraries::Np::NpScore {

namespace {

// The top bit makes these negative as 32-bit integers, so a create call can return either an id,
// counted up from 1, or an error.
constexpr auto ErrorTooMany = static_cast<std::int32_t>(0x80550706);
constexpr auto ErrorNullNpId = static_cast<std::int32_t>(0x8055070c);
constexpr auto ErrorInvalidId = static_cast<std::int32_t>(0x8055070e);
constexpr std::uint32_t InvalidServiceLabel = 0xFFFFFFFF;

// Guards the three tables, the two counters and the pc_id and recv_timeout_us of requests in the
// table. It is not recursive, so code that holds it must not call a function that locks it.
std::mutex g_mutex;
std::map<std::int32_t, TitleCtx> g_title_ctxs;
std::map<std::int32_t, std::shared_ptr<ScoreRequestCtx>> g_requests;
// Keyed by request id like g_requests. GameDataOf makes an entry on first use, and it must be
// erased along with its request.
std::map<std::int32_t, std::shared_ptr<GameDataState>> g_game_data;
std::int32_t g_next_title_ctx_id = 1;
std::int32_t g_next_request_id = 1;

// Ends a request that is still running with the abort code; a finished one keeps its result.
void AbortRunning(ScoreRequestCtx& request) {
    // A request that has not yet run an operation holds no result either, so it takes the code
    // too, and TryBegin then refuses it. After a finished operation nothing changes and the
    // request can be used again.
    request.Complete(ErrorAborted);
}

std::chrono::steady_clock::time_point DeadlineOf(ScoreRequestCtx& request) {
    std::lock_guard lock{request.mutex};
    return request.deadline;
}

// Waits for the running operation's result until its deadline; past it the operation ends as
// one the server failed, and a reply that comes later writes nothing.
std::int32_t WaitForResult(ScoreRequestCtx& request) {
    // Both values are copied out first, since the wait locks the same mutex itself. `limit` is the
    // full allowance and serves only the log line below.
    std::chrono::microseconds limit{};
    std::chrono::steady_clock::time_point deadline;
    {
        std::lock_guard lock{request.mutex};
        limit = request.wait_limit;
        deadline = request.deadline;
    }
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        // No operation has begun: no reply is coming to wait for.
        bool timed_out = false;
        // With a wait of 0 this returns a result that is already held, such as an abort code, and
        // otherwise stores and returns ErrorServer.
        return request.WaitAtMost(std::chrono::microseconds{0}, ErrorServer, timed_out);
    }
    // Only the rest of the allowance is waited for: an async operation allowed 30 s and started 10
    // s ago gets 20 s more. Rounding up keeps the wait from ending just before the deadline, and a
    // deadline already past gives 0 instead of a negative time.
    const auto left = std::max(
        std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()),
        std::chrono::microseconds{0});
    bool timed_out = false;
    const std::int32_t result = request.WaitForReply(left, ErrorServer, timed_out);
    if (timed_out) {
        // A connection that stays up and never answers would hold the game's thread for ever.
        LOG_ERROR(Lib_NpScore, "no answer within {} ms",
                  std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    }
    return result;
}

std::int32_t RecordScore(std::int32_t req_id, std::uint32_t board_id, std::int64_t score,
                         const OrbisNpScoreComment* score_comment,
                         const OrbisNpScoreGameInfo* game_info, std::uint32_t* tmp_rank,
                         const std::uint64_t* compare_date, void* option, bool async) {
    if (async) {
        LOG_INFO(Lib_NpScore,
                 "called reqId={}, boardId={}, score={}, scoreComment={}, gameInfo={}, "
                 "tmpRank={}, compareDate={}, option={}",
                 req_id, board_id, score, fmt::ptr(score_comment), fmt::ptr(game_info),
                 fmt::ptr(tmp_rank), fmt::ptr(compare_date), option);
    } else {
        LOG_INFO(Lib_NpScore,
                 "reqId={} boardId={} score={} scoreComment={} gameInfo={} tmpRank={} "
                 "compareDate={} option={}",
                 req_id, board_id, score, fmt::ptr(score_comment), fmt::ptr(game_info),
                 fmt::ptr(tmp_rank), fmt::ptr(compare_date), option);
    }
    // The argument checks come before StartOperation, so a refused call leaves the request's
    // earlier result and deadline as they were.
    if (option != nullptr) {
        return ErrorInvalidArgument;
    }
    if (game_info != nullptr) {
        if (!GuestRecordReadable(game_info)) {
            LOG_ERROR(Lib_NpScore, "gameInfo is not readable");
            return ErrorInvalidArgument;
        }
        if (game_info->info_size > MaxScoreGameInfo) {
            LOG_ERROR(Lib_NpScore, "gameInfo->infoSize {} exceeds max {}", game_info->info_size,
                      MaxScoreGameInfo);
            return ErrorInvalidArgument;
        }
    }
    std::size_t comment_length = 0;
    if (score_comment != nullptr) {
        // The length is measured within MaxScoreComment and goes to the handler next to the
        // pointer; an empty optional means that the string could not be read.
        const auto length = Core::GuestStringLength(score_comment->utf8_comment, MaxScoreComment);
        if (!length) {
            LOG_ERROR(Lib_NpScore, "scoreComment is not readable");
            return ErrorInvalidArgument;
        }
        comment_length = *length;
    }
    if (compare_date != nullptr && !GuestRecordReadable(compare_date)) {
        LOG_ERROR(Lib_NpScore, "compareDate is not readable");
        return ErrorInvalidArgument;
    }
    std::shared_ptr<ScoreRequestCtx> request;
    if (const std::int32_t code = StartOperation(req_id, true, request); code != 0) {
        return code;
    }
    {
        // Set before the request goes to the handler, so that the reply finds the pointer of this
        // operation and not that of an earlier one.
        std::lock_guard lock{request->mutex};
        request->tmp_rank = tmp_rank;
    }
    // Locks g_mutex itself, so it has to stay outside the block below that holds it.
    const std::uint32_t service_label = GetServiceLabel(request);
    std::int32_t pc_id = 0;
    {
        // The player character id changes under the library lock.
        std::lock_guard lock{g_mutex};
        pc_id = request->pc_id;
    }
    // Called with no lock held. The request goes along as a shared_ptr, which lets it be kept
    // beyond a DeleteRequest that comes before the reply. A null compare_date is passed as 0, the
    // same as a date of 0.
    const std::int32_t code = NpHandler::Instance().RecordScore(
        request->user_id, service_label, board_id, pc_id, score,
        score_comment != nullptr ? score_comment->utf8_comment : nullptr, comment_length,
        game_info != nullptr ? game_info->data : nullptr,
        game_info != nullptr ? static_cast<std::size_t>(game_info->info_size) : 0,
        compare_date != nullptr ? *compare_date : 0, std::shared_ptr{request});
    return EndOperation(*request, code, async);
}

// Poll and wait: the request's pointer, copied under the library lock; null for an unknown id.
std::shared_ptr<ScoreRequestCtx> Lookup(std::int32_t req_id) {
    std::lock_guard lock{g_mutex};
    return FindRequest(req_id);
}

void WriteResult(std::int32_t* out, std::int32_t value) {
    // A null or unwritable pointer is skipped without an error; PollAsync and WaitAsync still
    // return 0 then.
    if (out != nullptr && GuestRecordWritable(out)) {
        *out = value;
    }
}

// A new title context for the user, or ErrorTooMany; `call` names the export in its log line.
std::int32_t AddTitleCtx(std::uint32_t service_label, std::int32_t user_id, const char* call) {
    std::lock_guard lock{g_mutex};
    if (g_title_ctxs.size() >= MaxTitleContexts) {
        LOG_ERROR(Lib_NpScore, "Too many title contexts already exist ({})", g_title_ctxs.size());
        return ErrorTooMany;
    }
    // Ids are not reused after a delete, so an old id is refused instead of naming a newer
    // context.
    const std::int32_t id = g_next_title_ctx_id++;
    g_title_ctxs[id] = {service_label, user_id, 0};
    LOG_INFO(Lib_NpScore, "{} id={} serviceLabel={} userId={}", call, id, service_label, user_id);
    return id;
}

} // namespace

// Finds the request and begins the operation in one hold of the lock, so the request cannot be
// deleted in between. `request` is null after ErrorInvalidId but set after ErrorAborted.
std::int32_t StartOperation(std::int32_t req_id, bool log_unknown,
                            std::shared_ptr<ScoreRequestCtx>& request) {
    std::lock_guard lock{g_mutex};
    request = FindRequest(req_id);
    if (!request) {
        if (log_unknown) {
            LOG_ERROR(Lib_NpScore, "invalid reqId {}", req_id);
        }
        return ErrorInvalidId;
    }
    // A recv_timeout_us of 0 gives the default of 30 s, and 5'000'000 gives 5 s. TryBegin clears
    // the previous result and counts the deadline from now.
    if (!request->TryBegin(ReplyWaitLimit(request->recv_timeout_us))) {
        return ErrorAborted;
    }
    return 0;
}

std::int32_t EndOperation(ScoreRequestCtx& request, std::int32_t code, bool async) {
    // A non-zero code is stored as the operation's result, so a later PollAsync or WaitAsync
    // returns it at once instead of running to the deadline.
    if (code != 0) {
        request.Complete(code);
        return code;
    }
    return async ? 0 : WaitForResult(request);
}

bool NoOption(const char* call, const void* option) {
    if (option != nullptr) {
        LOG_ERROR(Lib_NpScore, "{}: option must be null, got {}", call, option);
        return false;
    }
    return true;
}

// Takes no lock: the caller must hold g_mutex. LookupRequest is the form for code that does not.
std::shared_ptr<ScoreRequestCtx> FindRequest(std::int32_t req_id) {
    const auto it = g_requests.find(req_id);
    return it != g_requests.end() ? it->second : nullptr;
}

std::shared_ptr<ScoreRequestCtx> LookupRequest(std::int32_t req_id) {
    std::lock_guard lock{g_mutex};
    return FindRequest(req_id);
}

std::shared_ptr<GameDataState> GameDataOf(std::int32_t req_id) {
    std::lock_guard lock{g_mutex};
    // Checked first because operator[] below would otherwise leave an entry for a deleted request,
    // which no later delete would remove.
    if (!g_requests.contains(req_id)) {
        // Deleted meanwhile: the operation still finishes on state nobody keeps.
        return std::make_shared<GameDataState>();
    }
    auto& state = g_game_data[req_id];
    if (!state) {
        state = std::make_shared<GameDataState>();
    }
    return state;
}

std::int32_t PcIdOf(const ScoreRequestCtx& request) {
    std::lock_guard lock{g_mutex};
    return request.pc_id;
}

// Gives 0 both for a null request and for a title context that has been deleted in the meantime.
std::uint32_t GetServiceLabel(const std::shared_ptr<ScoreRequestCtx>& request) {
    if (!request) {
        return 0;
    }
    std::lock_guard lock{g_mutex};
    const auto it = g_title_ctxs.find(request->title_ctx_id);
    return it != g_title_ctxs.end() ? it->second.service_label : 0;
}

void ResetForTest() {
    std::lock_guard lock{g_mutex};
    // Running requests are ended before the tables are emptied, so that threads waiting on them
    // wake with the abort code.
    for (auto& [id, request] : g_requests) {
        AbortRunning(*request);
    }
    g_requests.clear();
    g_game_data.clear();
    g_title_ctxs.clear();
    g_next_title_ctx_id = 1;
    g_next_request_id = 1;
}

std::int32_t sceNpScoreCreateNpTitleCtx(std::uint32_t service_label, const OrbisNpId* self_np_id) {
    if (service_label == InvalidServiceLabel) {
        LOG_ERROR(Lib_NpScore, "invalid serviceLabel");
        return ErrorInvalidArgument;
    }
    if (!GuestRecordReadable(self_np_id)) {
        LOG_ERROR(Lib_NpScore, "selfNpId is null");
        return ErrorNullNpId;
    }
    // Asked before the table's lock: the handler's lock can be held for a sign-in.
    const std::int32_t user_id = NpHandler::Instance().GetUserIdByOnlineId(self_np_id->handle.data);
    return AddTitleCtx(service_label, user_id, "CreateNpTitleCtx");
}

std::int32_t sceNpScoreCreateNpTitleCtxA(std::uint32_t service_label, std::int32_t user_id) {
    // Sign-in is checked before the label, so a signed-out user with an invalid label gets
    // ErrorSignedOut. Like the lookup in the variant above, it is asked without g_mutex held.
    if (!NpHandler::Instance().IsSignedIn(user_id)) {
        LOG_ERROR(Lib_NpScore, "userId {} is not signed in to NP", user_id);
        return ErrorSignedOut;
    }
    if (service_label == InvalidServiceLabel) {
        LOG_ERROR(Lib_NpScore, "invalid serviceLabel");
        return ErrorInvalidArgument;
    }
    return AddTitleCtx(service_label, user_id, "CreateNpTitleCtxA");
}

namespace {

// Runs `use` on the title context `title_ctx_id` names under the table's lock, or refuses it.
template <typename Use>
std::int32_t WithTitleCtx(std::int32_t title_ctx_id, Use&& use) {
    // Stays locked while `use` runs, so `use` may change the tables and erase through the
    // iterator, but must not call anything that locks g_mutex, such as LookupRequest.
    std::lock_guard lock{g_mutex};
    const auto it = g_title_ctxs.find(title_ctx_id);
    if (it == g_title_ctxs.end()) {
        LOG_ERROR(Lib_NpScore, "invalid titleCtxId {}", title_ctx_id);
        return ErrorInvalidId;
    }
    return use(it);
}

enum class SetOn { Nothing, TitleCtx, Request };

// Sets a field title contexts and requests both carry on the one `id` names.
template <typename T>
SetOn SetOnTitleOrRequest(std::int32_t id, T TitleCtx::*title_field,
                          T ScoreRequestCtx::*request_field, T value) {
    std::lock_guard lock{g_mutex};
    // Title contexts first: the two id counters overlap.
    if (const auto title = g_title_ctxs.find(id); title != g_title_ctxs.end()) {
        // Reaches only requests created from now on: CreateRequest copies these fields, so
        // existing requests keep their values. With title context 1 and request 1 both present, id
        // 1 is settled here.
        title->second.*title_field = value;
        return SetOn::TitleCtx;
    }
    if (const auto request = FindRequest(id)) {
        (*request).*request_field = value;
        return SetOn::Request;
    }
    return SetOn::Nothing;
}

} // namespace

std::int32_t sceNpScoreDeleteNpTitleCtx(std::int32_t title_ctx_id) {
    return WithTitleCtx(title_ctx_id, [&](auto it) {
        // The title's requests go with it. Each is aborted before it is erased, which wakes a
        // thread still waiting on it. erase returns the next element, so the loop steps forward
        // itself only past a request it keeps.
        for (auto request = g_requests.begin(); request != g_requests.end();) {
            if (request->second->title_ctx_id == title_ctx_id) {
                AbortRunning(*request->second);
                g_game_data.erase(request->first);
                request = g_requests.erase(request);
            } else {
                ++request;
            }
        }
        g_title_ctxs.erase(it);
        LOG_INFO(Lib_NpScore, "DeleteNpTitleCtx id={}", title_ctx_id);
        return 0;
    });
}

std::int32_t sceNpScoreCreateRequest(std::int32_t title_ctx_id) {
    return WithTitleCtx(title_ctx_id, [&](auto it) {
        // The limit counts the requests of all title contexts together, not those of this one.
        if (g_requests.size() >= MaxRequests) {
            LOG_ERROR(Lib_NpScore, "too many requests ({})", g_requests.size());
            return ErrorTooMany;
        }
        const std::int32_t id = g_next_request_id++;
        auto request = std::make_shared<ScoreRequestCtx>();
        request->title_ctx_id = title_ctx_id;
        request->user_id = it->second.user_id;
        request->pc_id = it->second.pc_id;
        request->recv_timeout_us = it->second.recv_timeout_us;
        g_requests[id] = std::move(request);
        LOG_INFO(Lib_NpScore, "CreateRequest id={} titleCtxId={}", id, title_ctx_id);
        return id;
    });
}

std::int32_t sceNpScoreDeleteRequest(std::int32_t req_id) {
    LOG_INFO(Lib_NpScore, "DeleteRequest reqId={}", req_id);
    std::lock_guard lock{g_mutex};
    const auto it = g_requests.find(req_id);
    if (it == g_requests.end()) {
        LOG_ERROR(Lib_NpScore, "invalid reqId {}", req_id);
        return ErrorInvalidId;
    }
    // Aborted first, so that a waiting thread wakes and a reply that comes later finds a result
    // already set. The waiter has its own shared_ptr, so the context outlives its table entry.
    AbortRunning(*it->second);
    g_requests.erase(it);
    g_game_data.erase(req_id);
    return 0;
}

std::int32_t sceNpScoreAbortRequest(std::int32_t req_id) {
    LOG_INFO(Lib_NpScore, "AbortRequest reqId={}", req_id);
    const auto request = Lookup(req_id);
    if (!request) {
        LOG_ERROR(Lib_NpScore, "invalid reqId {}", req_id);
        return ErrorInvalidId;
    }
    // The request stays in the table: its id can still be polled for the code and has to be
    // deleted separately.
    AbortRunning(*request);
    return 0;
}

std::int32_t sceNpScorePollAsync(std::int32_t req_id, std::int32_t* result) {
    const auto request = Lookup(req_id);
    if (!request) {
        LOG_ERROR(Lib_NpScore, "PollAsync invalid reqId {}", req_id);
        return ErrorInvalidId;
    }
    std::int32_t value = 0;
    // Without a result the answer is 1 until the deadline. Past it, WaitForResult has 0 time left
    // and ends the operation with ErrorServer, so a game that only polls sees an end too; a result
    // that arrives at the last moment still counts.
    if (request->Poll(value) != 0) {
        if (std::chrono::steady_clock::now() < DeadlineOf(*request)) {
            return 1;
        }
        value = WaitForResult(*request);
    }
    WriteResult(result, value);
    LOG_INFO(Lib_NpScore, "PollAsync reqId={} completed (result={:#x})", req_id,
             static_cast<std::uint32_t>(value));
    return 0;
}

std::int32_t sceNpScoreWaitAsync(std::int32_t req_id, std::int32_t* result) {
    const auto request = Lookup(req_id);
    if (!request) {
        LOG_ERROR(Lib_NpScore, "WaitAsync invalid reqId {}", req_id);
        return ErrorInvalidId;
    }
    // A failed operation still makes this call return 0, as its code goes to `result`. The request
    // keeps the code, so a second wait gets it again until a new operation starts.
    const std::int32_t value = WaitForResult(*request);
    WriteResult(result, value);
    LOG_INFO(Lib_NpScore, "WaitAsync reqId={} completed (result={:#x})", req_id,
             static_cast<std::uint32_t>(value));
    return 0;
}

std::int32_t sceNpScoreSetPlayerCharacterId(std::int32_t id, std::int32_t pc_id) {
    // Checked before the lookup, so a negative value is refused even when the id is unknown.
    if (pc_id < 0) {
        LOG_ERROR(Lib_NpScore, "SetPlayerCharacterId: pcId={} < 0", pc_id);
        return ErrorInvalidArgument;
    }
    switch (SetOnTitleOrRequest(id, &TitleCtx::pc_id, &ScoreRequestCtx::pc_id, pc_id)) {
    case SetOn::TitleCtx:
        LOG_INFO(Lib_NpScore, "SetPlayerCharacterId: titleCtxId={} pcId={}", id, pc_id);
        return 0;
    case SetOn::Request:
        LOG_INFO(Lib_NpScore, "SetPlayerCharacterId: reqId={} pcId={}", id, pc_id);
        return 0;
    case SetOn::Nothing:
        break;
    }
    LOG_ERROR(Lib_NpScore, "SetPlayerCharacterId: invalid id {}", id);
    return ErrorInvalidId;
}

std::int32_t sceNpScoreSetTimeout(std::int32_t id, std::int32_t resolve_retry,
                                  std::int32_t resolve_timeout, std::int32_t conn_timeout,
                                  std::int32_t send_timeout, std::int32_t recv_timeout) {
    LOG_INFO(Lib_NpScore,
             "called id={}, resolveRetry={}, resolveTimeout={}, connTimeout={}, sendTimeout={}, "
             "recvTimeout={}",
             id, resolve_retry, resolve_timeout, conn_timeout, send_timeout, recv_timeout);
    // The receive time-out bounds the synchronous calls' wait for the reply; the connection's
    // own limits are the online client's.
    const auto timeout = static_cast<std::uint32_t>(recv_timeout);
    // Takes effect with the next operation: a running one keeps the deadline it was given at its
    // start. A value of 0 brings back the default wait.
    if (SetOnTitleOrRequest(id, &TitleCtx::recv_timeout_us, &ScoreRequestCtx::recv_timeout_us,
                            timeout) != SetOn::Nothing) {
        return 0;
    }
    LOG_ERROR(Lib_NpScore, "SetTimeout: invalid id {}", id);
    return ErrorInvalidId;
}

std::int32_t sceNpScoreRecordScore(std::int32_t req_id, std::uint32_t board_id, std::int64_t score,
                                   const OrbisNpScoreComment* score_comment,
                                   const OrbisNpScoreGameInfo* game_info, std::uint32_t* tmp_rank,
                                   const std::uint64_t* compare_date, void* option) {
    // Blocks the calling thread until the reply or the deadline and returns the operation's own
    // result.
    return RecordScore(req_id, board_id, score, score_comment, game_info, tmp_rank, compare_date,
                       option, false);
}

std::int32_t sceNpScoreRecordScoreAsync(std::int32_t req_id, std::uint32_t board_id,
                                        std::int64_t score,
                                        const OrbisNpScoreComment* score_comment,
                                        const OrbisNpScoreGameInfo* game_info,
                                        std::uint32_t* tmp_rank, const std::uint64_t* compare_date,
                                        void* option) {
    // Returns 0 once the operation is under way; its outcome is fetched through PollAsync or
    // WaitAsync with the same req_id. `tmp_rank` has to stay valid until then, since it is the
    // reply that fills it.
    return RecordScore(req_id, board_id, score, score_comment, game_info, tmp_rank, compare_date,
                       option, true);
}

} // namespace Libraries::Np::NpScore
