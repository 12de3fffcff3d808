// The lookup and word-filter families. Each family's registry lock is taken before any request's
// lock and never while one is held; a thread blocked on a request holds no registry lock, so
// abort and deletion can always reach it. The NP handler is asked before the registry lock.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/logging/log.h"
#include "common/spin_lock.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_utility/np_utility.h"
#include "core/memory.h"
#include "vosnet/packet.h"

namespace Libraries::Np::NpUtility {

namespace {

// Keeps two separate registries of title contexts and requests, one for lookups and one for word
// filters, and answers the game's calls on them. A title context comes first, a request is made
// from it, and that request carries one lookup or one comment. A lookup goes to the NP handler and
// is completed by a callback, which a synchronous call waits for and an asynchronous one leaves to
// poll or wait; a comment is completed on the spot. A late reply or an abort does not replace a
// result already stored. Shared pointers keep a request alive for waiting threads and late replies
// after its removal.
constexpr auto ErrorTooMany = static_cast<std::int32_t>(0x80550706);
constexpr auto ErrorNull = static_cast<std::int32_t>(0x8055070c);
constexpr auto ErrorInvalidId = static_cast<std::int32_t>(0x8055070e);
constexpr auto ErrorAlreadyUsed = static_cast<std::int32_t>(0x80550711);

// The timeouts here are a template: a new request copies them, so a later change to the context
// does not reach requests that already exist.
struct TitleCtx {
    std::int32_t user_id = -1;
    OrbisNpId self_np_id{};
    std::optional<Timeouts> timeouts;
};

using RequestPtr = std::shared_ptr<LookupRequestCtx>;

// One family's contexts and requests. Both maps and both counters are guarded by the one mutex, so
// a request can be tied to its context, or removed with it, in a single step.
struct Registry {
    Registry(std::int32_t first_title_ctx, std::int32_t first_request)
        : first_title_ctx_id{first_title_ctx}, first_request_id{first_request},
          next_title_ctx_id{first_title_ctx}, next_request_id{first_request} {}

    // The starting numbers are kept so that a reset can put the counters back to them.
    const std::int32_t first_title_ctx_id;
    const std::int32_t first_request_id;
    // Held only for map work and short handler reads; every request's life takes it four times.
    Common::SpinLock mutex;
    std::map<std::int32_t, TitleCtx> title_ctxs;
    // Each request here belongs to a context in title_ctxs: creation checks for the context and
    // deleting a context removes its requests, both under the lock.
    std::map<std::int32_t, RequestPtr> requests;
    // Numbers only count up and are not handed out again after a deletion, so a stale id is
    // refused instead of reaching a newer object.
    std::int32_t next_title_ctx_id;
    std::int32_t next_request_id;

    // Returns a copy of the pointer, taken under the lock. The caller can then block on the
    // request without the registry lock, and a deletion in the meantime does not free it. An
    // unknown id gives a null pointer, which callers must test.
    RequestPtr Find(std::int32_t req_id) {
        std::lock_guard lock{mutex};
        const auto it = requests.find(req_id);
        return it == requests.end() ? nullptr : it->second;
    }
};

// Built on the first call. Its address also serves as the family's mark: the shared helpers
// compare against it to decide whether to log a refusal. Contexts and requests both count from 1,
// so the first of each share the number 1.
Registry& Lookups() {
    static Registry registry{1, 1};
    return registry;
}

// The two ranges start 0x01000000 apart, so a context and a request share a number only after
// 16777216 contexts have been made.
Registry& WordFilters() {
    static Registry registry{0x01000001, 0x02000001};
    return registry;
}

// A lone number that guards no other data, which is why relaxed reads are enough. It is held in
// milliseconds.
std::atomic<std::int64_t> g_fallback_bound_ms{LookupFallbackBound.count()};

// The 16 characters may have no terminator, so the field goes through GuestFieldView and is not
// used as a C string.
std::string LogText(const OrbisNpOnlineId& id) {
    return VosNet::EscapeForLog(GuestFieldView(id.data));
}

// A completed request keeps its result and only gains the flag.
void Abort(LookupRequestCtx& request) {
    {
        // The flag and the result change under one lock, so a reply arriving at the same time
        // either completes the request first or finds it already aborted.
        std::lock_guard lock{request.mutex};
        request.aborted = true;
        // With a result present the request was already completed, so there is nobody left to
        // wake. The flag still makes a later use of the request fail with ErrorAborted.
        if (request.result) {
            return;
        }
        request.result = ErrorAborted;
    }
    // Called after the block above has released the request's mutex.
    request.Notify();
}

// Title contexts first: a number can name a title context and a request at once.
std::int32_t StoreTimeouts(Registry& registry, std::int32_t id, const Timeouts& timeouts) {
    std::lock_guard lock{registry.mutex};
    // For example, lookup id 1 sets the timeouts of context 1 while that context exists, even if
    // request 1 exists too; request 1 is reached by this number only once context 1 is gone.
    if (const auto ctx = registry.title_ctxs.find(id); ctx != registry.title_ctxs.end()) {
        ctx->second.timeouts = timeouts;
        return 0;
    }
    if (const auto req = registry.requests.find(id); req != registry.requests.end()) {
        // The request's lock is needed as well, because a synchronous lookup reads the timeouts
        // under that lock alone.
        std::lock_guard request_lock{req->second->mutex};
        req->second->timeouts = timeouts;
        return 0;
    }
    return ErrorInvalidId;
}

// A new title context; only lookups log a refusal, and only the NpId constructors log the id.
std::int32_t CreateTitleCtx(Registry& registry, std::int32_t user_id, const OrbisNpId& np_id,
                            bool log_online_id) {
    std::lock_guard lock{registry.mutex};
    // The limit counts living contexts, so deleting one makes room again. A refusal here uses up
    // no number.
    if (registry.title_ctxs.size() >= MaxTitleContexts) {
        if (&registry == &Lookups()) {
            LOG_ERROR(Lib_NpUtility, "too many title contexts ({})", registry.title_ctxs.size());
        }
        return ErrorTooMany;
    }
    const std::int32_t id = registry.next_title_ctx_id++;
    registry.title_ctxs[id] = TitleCtx{user_id, np_id, std::nullopt};
    if (log_online_id) {
        LOG_INFO(Lib_NpUtility, "id={} userId={} onlineId='{}'", id, user_id,
                 LogText(np_id.handle));
    } else {
        LOG_INFO(Lib_NpUtility, "id={} userId={}", id, user_id);
    }
    return id;
}

// The title context, under the registry lock; the end and a line (lookups only) when unknown.
std::map<std::int32_t, TitleCtx>::iterator FindTitleCtx(Registry& registry,
                                                         std::int32_t title_ctx_id) {
    // The caller must hold the registry lock and keep it for as long as it uses the iterator, or
    // another thread could erase the entry beneath it.
    const auto ctx = registry.title_ctxs.find(title_ctx_id);
    if (ctx == registry.title_ctxs.end() && &registry == &Lookups()) {
        LOG_ERROR(Lib_NpUtility, "Invalid titleCtxId {}", title_ctx_id);
    }
    return ctx;
}

std::int32_t CreateRequest(Registry& registry, std::int32_t title_ctx_id, bool async) {
    const bool lookup = &registry == &Lookups();
    std::lock_guard lock{registry.mutex};
    // The context is checked before the limit, so an unknown context gives ErrorInvalidId even
    // when the registry is full.
    const auto ctx = FindTitleCtx(registry, title_ctx_id);
    if (ctx == registry.title_ctxs.end()) {
        return ErrorInvalidId;
    }
    // The limit is shared by all contexts of the family, not counted per context.
    if (registry.requests.size() >= MaxRequests) {
        if (lookup) {
            LOG_ERROR(Lib_NpUtility, "too many requests ({})", registry.requests.size());
        }
        return ErrorTooMany;
    }
    const std::int32_t id = registry.next_request_id++;
    // The request is filled in completely before it enters the map. No other thread can see it
    // half built, and its async flag can later be read without the request's lock.
    auto request = std::make_shared<LookupRequestCtx>();
    request->title_ctx_id = title_ctx_id;
    request->async = async;
    request->timeouts = ctx->second.timeouts;
    registry.requests.emplace(id, std::move(request));
    LOG_INFO(Lib_NpUtility, "id={} titleCtxId={} async={}", id, title_ctx_id, async);
    return id;
}

// Completes (aborted) and removes every request of the title context, then the context.
std::int32_t DeleteTitleCtx(Registry& registry, std::int32_t title_ctx_id) {
    const bool lookup = &registry == &Lookups();
    std::lock_guard lock{registry.mutex};
    const auto ctx = FindTitleCtx(registry, title_ctx_id);
    if (ctx == registry.title_ctxs.end()) {
        return ErrorInvalidId;
    }
    // The lock is held from the search to the last erase, so no new request can be tied to the
    // context while it is being removed.
    for (auto it = registry.requests.begin(); it != registry.requests.end();) {
        if (it->second->title_ctx_id == title_ctx_id) {
            // Aborted before the erase, because the map may hold the last pointer to the request.
            // A thread waiting on it has its own pointer and wakes to ErrorAborted.
            Abort(*it->second);
            it = registry.requests.erase(it);
        } else {
            ++it;
        }
    }
    registry.title_ctxs.erase(ctx);
    if (lookup) {
        LOG_INFO(Lib_NpUtility, "id={}", title_ctx_id);
    }
    return 0;
}

// How long a synchronous lookup may wait: the request's receive timeout (microseconds) when the
// game set one, else the library's own bound.
std::chrono::microseconds LookupBound(const LookupRequestCtx& request) {
    // A receive timeout of 5000000 gives 5 seconds; 0 counts as not set and falls through to the
    // library's bound. The cast reads the field as unsigned, so no value turns into a negative
    // wait.
    if (request.timeouts && request.timeouts->recv_timeout != 0) {
        return std::chrono::microseconds{static_cast<std::uint32_t>(request.timeouts->recv_timeout)};
    }
    return std::chrono::milliseconds{g_fallback_bound_ms.load(std::memory_order_relaxed)};
}

// A title context for the user the game names by NpId; `log_unreadable` logs an NpId that
// cannot be read.
std::int32_t CreateTitleCtxOf(Registry& registry, const OrbisNpId* self_np_id,
                              bool log_unreadable) {
    if (!GuestRecordReadable(self_np_id)) {
        if (log_unreadable) {
            LOG_ERROR(Lib_NpUtility, "selfNpId is null");
        }
        return ErrorNull;
    }
    // Copied once, so the handler is asked about the same bytes that are stored, even if the game
    // changes its record meanwhile.
    const OrbisNpId np_id = *self_np_id;
    // Asked before the registry's spin lock: the handler's lock can be held for a sign-in.
    const std::int32_t user_id = NpHandler::Instance().GetUserIdByOnlineId(np_id.handle.data);
    return CreateTitleCtx(registry, user_id, np_id, true);
}

} // namespace

std::int32_t sceNpLookupCreateTitleCtx(const OrbisNpId* self_np_id) {
    return CreateTitleCtxOf(Lookups(), self_np_id, true);
}

std::int32_t sceNpLookupCreateTitleCtxA(std::int32_t user_id) {
    // GetNpId is an argument and so finishes before CreateTitleCtx takes the registry lock, which
    // keeps the handler's lock out of it.
    return CreateTitleCtx(Lookups(), user_id, NpHandler::Instance().GetNpId(user_id), false);
}

std::int32_t sceNpLookupDeleteTitleCtx(std::int32_t title_ctx_id) {
    return DeleteTitleCtx(Lookups(), title_ctx_id);
}

std::int32_t sceNpLookupCreateRequest(std::int32_t title_ctx_id) {
    return CreateRequest(Lookups(), title_ctx_id, false);
}

// The parameter block is ignored, whereas the word-filter counterpart checks its size.
std::int32_t sceNpLookupCreateAsyncRequest(std::int32_t title_ctx_id, const void* /*param*/) {
    return CreateRequest(Lookups(), title_ctx_id, true);
}

std::int32_t sceNpLookupDeleteRequest(std::int32_t req_id) {
    Registry& registry = Lookups();
    std::lock_guard lock{registry.mutex};
    const auto it = registry.requests.find(req_id);
    if (it == registry.requests.end()) {
        LOG_ERROR(Lib_NpUtility, "Invalid reqId {}", req_id);
        return ErrorInvalidId;
    }
    // Must come before the erase, which ends the iterator and may free the request. Taking the
    // request's lock under the registry lock follows the file's lock order.
    Abort(*it->second);
    registry.requests.erase(it);
    LOG_INFO(Lib_NpUtility, "reqId={}", req_id);
    return 0;
}

std::int32_t sceNpLookupAbortRequest(std::int32_t req_id) {
    const RequestPtr request = Lookups().Find(req_id);
    if (!request) {
        LOG_ERROR(Lib_NpUtility, "Invalid reqId {}", req_id);
        return ErrorInvalidId;
    }
    // The request stays in the registry after an abort, so the game can still collect its result
    // and has to delete it itself.
    Abort(*request);
    LOG_INFO(Lib_NpUtility, "reqId={}", req_id);
    return 0;
}

std::int32_t sceNpLookupNpId(std::int32_t req_id, const OrbisNpOnlineId* online_id,
                             OrbisNpId* np_id, void* option) {
    // Tests just the 16 characters, since the rest of the record is not used. It runs ahead of the
    // log line, which would otherwise read through a bad pointer.
    const bool id_readable =
        online_id != nullptr && Core::GuestCanRead(online_id, sizeof(online_id->data));
    LOG_INFO(Lib_NpUtility, "reqId={} onlineId='{}' npId={} option={}", req_id,
             id_readable ? LogText(*online_id) : std::string{"(null)"}, fmt::ptr(np_id), option);
    if (option != nullptr) {
        LOG_ERROR(Lib_NpUtility, "option is not supported (option={})", option);
        return ErrorInvalidArgument;
    }
    // The same error covers a null pointer and memory that cannot be accessed. Refusals up to this
    // point leave the request unused, so the game may try again with it.
    if (!id_readable || !GuestRecordWritable(np_id)) {
        LOG_ERROR(Lib_NpUtility, "onlineId or npId is null");
        return ErrorNull;
    }
    Registry& registry = Lookups();
    RequestPtr request;
    std::int32_t user_id = -1;
    {
        std::lock_guard lock{registry.mutex};
        const auto it = registry.requests.find(req_id);
        if (it == registry.requests.end()) {
            LOG_ERROR(Lib_NpUtility, "invalid reqId {}", req_id);
            return ErrorInvalidId;
        }
        // Holding a pointer of its own lets this call go on without the registry lock, even if the
        // request is deleted during the lookup.
        request = it->second;
        if (const auto ctx = registry.title_ctxs.find(request->title_ctx_id);
            ctx != registry.title_ctxs.end()) {
            user_id = ctx->second.user_id;
        }
    }
    bool async = false;
    {
        std::lock_guard lock{request->mutex};
        // Tested before the used flag, so a request that was both used and aborted reports
        // ErrorAborted.
        if (request->aborted) {
            LOG_ERROR(Lib_NpUtility, "reqId {} was aborted", req_id);
            return ErrorAborted;
        }
        if (request->used) {
            LOG_ERROR(Lib_NpUtility, "reqId {} was already used", req_id);
            return ErrorAlreadyUsed;
        }
        // Set under the same lock as the test, so of two threads calling with one request a single
        // one goes on and the other gets ErrorAlreadyUsed.
        request->used = true;
        async = request->async;
    }
    // Taken into a string of its own, so the lookup no longer depends on the game's online id
    // record.
    const std::string text = GuestFieldText(online_id->data);
    // No lock is held across this call, so a callback that runs at once can still take the
    // request's lock. The callback captures the shared pointer, which keeps the request alive
    // until the reply, and the game's bare np_id pointer.
    const auto client = NpHandler::Instance().ResolveOnlineId(
        user_id, text,
        [request, np_id](std::int32_t code, std::uint64_t /*account_id*/,
                         const std::string& npid) {
            {
                std::lock_guard lock{request->mutex};
                // If an abort stored ErrorAborted and a reply with code 0 comes afterwards, the
                // reply is dropped here and ErrorAborted stays.
                if (request->result) {
                    // Aborted, deleted or given up on: the game's record stays as it is.
                    return;
                }
                if (code == 0) {
                    // Tested again because the game may have unmapped the record since the call
                    // began. The record is written before the result, under one lock, so whoever
                    // sees code 0 finds it filled. An 8-character name leaves the other 28 of its
                    // 36 bytes zero; a longer name is cut at 16.
                    if (GuestRecordWritable(np_id)) {
                        *np_id = NpIdFromText(npid);
                    } else {
                        code = ErrorServer;
                    }
                }
                request->result = code;
            }
            request->Notify();
        });
    request->SetReplyClient(client);
    // For an asynchronous request 0 means just that the lookup was started; its outcome comes from
    // poll or wait.
    if (async) {
        return 0;
    }
    // Read under the lock because sceNpLookupSetTimeout may change the request from another
    // thread. The lock is released before the wait, and a change made after this point does not
    // alter the bound.
    const auto bound = [&] {
        std::lock_guard lock{request->mutex};
        return LookupBound(*request);
    }();
    bool timed_out = false;
    const std::int32_t code = request->WaitForReply(bound, ErrorServer, timed_out);
    if (timed_out) {
        // A live connection that never answers would hold the game's thread for ever.
        LOG_ERROR(Lib_NpUtility, "reqId {} had no answer within {} ms", req_id,
                  std::chrono::duration_cast<std::chrono::milliseconds>(bound).count());
    }
    return code;
}

// The return value tells whether the request has finished, not whether the lookup succeeded: 1
// while pending, 0 once done. A failed lookup also returns 0, with its error code going to the
// result pointer.
std::int32_t sceNpLookupPollAsync(std::int32_t req_id, std::int32_t* result) {
    const RequestPtr request = Lookups().Find(req_id);
    if (!request) {
        LOG_ERROR(Lib_NpUtility, "Invalid reqId {}", req_id);
        return ErrorInvalidId;
    }
    std::int32_t code = 0;
    if (request->Poll(code) != 0) {
        return 1;
    }
    StoreIfWritable(result, code);
    LOG_INFO(Lib_NpUtility, "reqId={} completed (result={:#x})", req_id,
             static_cast<std::uint32_t>(code));
    return 0;
}

// Passes no bound to the wait, so the receive timeout is not applied here. As in the poll, 0 is
// returned whatever the outcome, and the code goes to the result pointer.
std::int32_t sceNpLookupWaitAsync(std::int32_t req_id, std::int32_t* result) {
    const RequestPtr request = Lookups().Find(req_id);
    if (!request) {
        LOG_ERROR(Lib_NpUtility, "Invalid reqId {}", req_id);
        return ErrorInvalidId;
    }
    const std::int32_t code = request->WaitForReply();
    StoreIfWritable(result, code);
    LOG_INFO(Lib_NpUtility, "reqId={} completed (result={:#x})", req_id,
             static_cast<std::uint32_t>(code));
    return 0;
}

std::int32_t sceNpLookupSetTimeout(std::int32_t id, std::int32_t resolve_retry,
                                   std::int32_t resolve_timeout, std::int32_t conn_timeout,
                                   std::int32_t send_timeout, std::int32_t recv_timeout) {
    LOG_INFO(Lib_NpUtility,
             "id={} resolveRetry={} resolveTimeout={} connTimeout={} sendTimeout={} recvTimeout={}",
             id, resolve_retry, resolve_timeout, conn_timeout, send_timeout, recv_timeout);
    // A null refusal means the values are accepted. They are checked before the id, so bad values
    // with an unknown id give ErrorInvalidArgument.
    if (const char* refusal = TimeoutRefusal(resolve_retry, resolve_timeout, conn_timeout,
                                             send_timeout, recv_timeout)) {
        LOG_ERROR(Lib_NpUtility, "{}", refusal);
        return ErrorInvalidArgument;
    }
    const std::int32_t code = StoreTimeouts(
        Lookups(), id, {resolve_retry, resolve_timeout, conn_timeout, send_timeout, recv_timeout});
    if (code != 0) {
        LOG_ERROR(Lib_NpUtility, "invalid id {}", id);
    }
    return code;
}

// Passes false, so an unreadable NpId is refused without a log line.
std::int32_t sceNpWordFilterCreateTitleCtx(const OrbisNpId* self_np_id) {
    return CreateTitleCtxOf(WordFilters(), self_np_id, false);
}

std::int32_t sceNpWordFilterCreateTitleCtxA(std::int32_t user_id) {
    // Passes true, so the log line carries the online id, which the lookup counterpart leaves out.
    return CreateTitleCtx(WordFilters(), user_id, NpHandler::Instance().GetNpId(user_id), true);
}

std::int32_t sceNpWordFilterDeleteTitleCtx(std::int32_t title_ctx_id) {
    return DeleteTitleCtx(WordFilters(), title_ctx_id);
}

std::int32_t sceNpWordFilterCreateRequest(std::int32_t title_ctx_id) {
    return CreateRequest(WordFilters(), title_ctx_id, false);
}

std::int32_t sceNpWordFilterCreateAsyncRequest(std::int32_t title_ctx_id,
                                               const OrbisNpWordFilterAsyncParam* param) {
    // The size field is read only after the block is known to be readable; the order of the two
    // tests matters.
    if (!GuestRecordReadable(param) || param->size != sizeof(OrbisNpWordFilterAsyncParam)) {
        return ErrorInvalidArgument;
    }
    return CreateRequest(WordFilters(), title_ctx_id, true);
}

std::int32_t sceNpWordFilterDeleteRequest(std::int32_t req_id) {
    Registry& registry = WordFilters();
    RequestPtr request;
    {
        std::lock_guard lock{registry.mutex};
        const auto it = registry.requests.find(req_id);
        if (it == registry.requests.end()) {
            return ErrorInvalidId;
        }
        // The pointer is moved out before the entry is erased, which keeps the request alive for
        // the abort below, after the registry lock has been released.
        request = std::move(it->second);
        registry.requests.erase(it);
    }
    Abort(*request);
    return 0;
}

std::int32_t sceNpWordFilterAbortRequest(std::int32_t req_id) {
    const RequestPtr request = WordFilters().Find(req_id);
    if (!request) {
        return ErrorInvalidId;
    }
    Abort(*request);
    return 0;
}

namespace {

// Censoring and sanitizing: the comment is accepted as it is; `out`, when given, receives it
// with its terminator.
std::int32_t FilterComment(std::int32_t req_id, const char* comment, char* out, void* option) {
    // Arguments are checked before the request is looked up, so a refused comment does not use the
    // request up.
    if (option != nullptr) {
        return ErrorInvalidArgument;
    }
    // Never read past the longest comment and its terminator.
    const auto length = Core::GuestStringLength(comment, MaxCommentLength + 1);
    if (!length) {
        return ErrorNull;
    }
    // The scan limit is one above the longest comment, so a comment that is a single character too
    // long can be told apart from one that cannot be read.
    if (*length > MaxCommentLength) {
        return ErrorInvalidArgument;
    }
    // The terminator needs room too: "hello" takes 6 writable bytes and an empty comment takes 1.
    if (out != nullptr && !Core::GuestCanWrite(out, *length + 1)) {
        return ErrorNull;
    }
    const RequestPtr request = WordFilters().Find(req_id);
    if (!request) {
        return ErrorInvalidId;
    }
    {
        // Checked, used, copied and completed in one step: a refusal writes nothing.
        std::lock_guard lock{request->mutex};
        if (request->aborted) {
            return ErrorAborted;
        }
        if (request->used) {
            return ErrorAlreadyUsed;
        }
        request->used = true;
        if (out != nullptr) {
            // The game may pass the same or overlapping buffers for input and output, which memcpy
            // does not allow.
            std::memmove(out, comment, *length + 1);
        }
        LOG_INFO(Lib_NpUtility, "reqId={} len={}", req_id, *length);
        // Stored for synchronous and asynchronous requests alike, so an asynchronous caller's
        // first poll afterwards already finds the request complete.
        request->result = 0;
    }
    request->cv.notify_all();
    return 0;
}

// Poll and wait answer for asynchronous requests only; none when they may go on.
std::optional<std::int32_t> AsyncRefusal(const RequestPtr& request, const std::int32_t* result) {
    // The cast just satisfies the helper's parameter type; nothing is written here. A bad result
    // pointer is reported ahead of a bad id.
    if (!GuestRecordWritable(const_cast<std::int32_t*>(result))) {
        return ErrorInvalidArgument;
    }
    // Fixed before the request was published.
    if (!request || !request->async) {
        // A synchronous request gives the same error as an unknown id, so the game cannot tell the
        // two apart.
        return ErrorInvalidId;
    }
    return std::nullopt;
}

} // namespace

std::int32_t sceNpWordFilterCensorComment(std::int32_t req_id, const char* comment, void* option) {
    // Tested here so that a null comment wins over an unsupported option, which FilterComment
    // would report first.
    if (comment == nullptr) {
        return ErrorNull;
    }
    return FilterComment(req_id, comment, nullptr, option);
}

std::int32_t sceNpWordFilterSanitizeComment(std::int32_t req_id, const char* comment,
                                            char* sanitized_comment, void* option) {
    // A null output has to be refused here, because FilterComment takes it to mean that no copy is
    // wanted, as in censoring, and would succeed.
    if (comment == nullptr || sanitized_comment == nullptr) {
        return ErrorNull;
    }
    return FilterComment(req_id, comment, sanitized_comment, option);
}

std::int32_t sceNpWordFilterPollAsync(std::int32_t req_id, std::int32_t* result) {
    if (result == nullptr) {
        return ErrorInvalidArgument;
    }
    const RequestPtr request = WordFilters().Find(req_id);
    if (const auto refusal = AsyncRefusal(request, result)) {
        return *refusal;
    }
    std::int32_t code = 0;
    if (request->Poll(code) != 0) {
        // Still pending: the game's result is left untouched.
        return 1;
    }
    *result = code;
    return 0;
}

std::int32_t sceNpWordFilterWaitAsync(std::int32_t req_id, std::int32_t* result) {
    if (result == nullptr) {
        return ErrorInvalidArgument;
    }
    // The local pointer keeps the request alive through the wait below, during which no registry
    // lock is held, so another thread can abort or delete it.
    const RequestPtr request = WordFilters().Find(req_id);
    if (const auto refusal = AsyncRefusal(request, result)) {
        return *refusal;
    }
    *result = request->Wait();
    return 0;
}

std::int32_t sceNpWordFilterSetTimeout(std::int32_t id, std::int32_t resolve_retry,
                                       std::int32_t resolve_timeout, std::int32_t conn_timeout,
                                       std::int32_t send_timeout, std::int32_t recv_timeout) {
    if (TimeoutRefusal(resolve_retry, resolve_timeout, conn_timeout, send_timeout,
                       recv_timeout) != nullptr) {
        return ErrorInvalidArgument;
    }
    return StoreTimeouts(WordFilters(), id,
                         {resolve_retry, resolve_timeout, conn_timeout, send_timeout,
                          recv_timeout});
}

void ResetForTest() {
    // The registries are locked one after the other, never both at once.
    for (Registry* registry : {&Lookups(), &WordFilters()}) {
        std::lock_guard lock{registry->mutex};
        for (auto& [id, request] : registry->requests) {
            // Completing the requests before they are dropped wakes threads still waiting on them,
            // and makes replies that arrive after the reset leave the game's records alone.
            Abort(*request);
        }
        registry->requests.clear();
        registry->title_ctxs.clear();
        // With the counters back at their start, the next lookup context is number 1 again, so
        // tests do not depend on the order they run in.
        registry->next_title_ctx_id = registry->first_title_ctx_id;
        registry->next_request_id = registry->first_request_id;
    }
    g_fallback_bound_ms = LookupFallbackBound.count();
}

// Takes effect for waits that begin afterwards, and just for requests without a receive timeout of
// their own. It lasts until ResetForTest restores the default.
void SetLookupFallbackBoundForTest(std::chrono::milliseconds bound) {
    g_fallback_bound_ms = bound.count();
}

} // namespace Libraries::Np::NpUtility
