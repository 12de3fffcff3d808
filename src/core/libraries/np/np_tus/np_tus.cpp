// Title contexts and requests: the two tables, their ids (never handed out twice), the life of a
// request's context, and the exports that only answer.
#include <chrono>
#include <map>
#include <mutex>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_tus/np_tus_internal.h"

namespace Libraries::Np::NpTus {

namespace {

constexpr std::uint32_t InvalidServiceLabel = 0xFFFFFFFF;

struct TusTitleCtx {
    std::uint32_t service_label = 0;
    OrbisNpId np_id{};
    std::uint32_t timeout_us = 0; // copied into the requests made on it; 0: none set
};

// A request belongs to one title context, and several may share it; deleting the title deletes
// them too.
struct TusRequestEntry {
    std::int32_t title_ctx_id = 0;
    // Null until a call is started on the request. Shared, so a thread waiting on it can go on
    // using it after the entry is erased.
    std::shared_ptr<TusRequestCtx> ctx;
    TusTransferState transfer;
    // Copied from the title context when the request is made; a later change to the title does not
    // reach it.
    std::uint32_t timeout_us = 0;
};

// Guards both tables and both counters. Deleting code completes request contexts with it held, so
// nothing reached from Complete may take it; waiting for a reply happens without it, or no other
// thread could abort the request.
std::mutex g_table_mutex;
std::map<std::int32_t, TusTitleCtx> g_title_ctxs;
std::map<std::int32_t, TusRequestEntry> g_requests;
// The two counters run independently, so the same number can name a title context and a request.
// Only ResetForTest sets them back.
std::int32_t g_next_title_ctx_id = 1;
std::int32_t g_next_request_id = 1;

// Runs `use` on the entry `id` names in `table` under the table lock, or refuses the id as an
// invalid `what`, logged under `function`.
template <typename Table, typename Use>
std::int32_t WithEntry(Table& table, std::int32_t id, const char* function, const char* what,
                       Use&& use) {
    // `use` runs with the table mutex held, so it must not call ContextOf, Started or anything
    // else that locks it.
    std::lock_guard lock{g_table_mutex};
    const auto it = table.find(id);
    if (it == table.end()) {
        TUS_LOG(Error, function, "Invalid {} {}", what, id);
        return ErrorUnknownId;
    }
    // Hands over the iterator and not the value, so `use` can erase the entry.
    return use(it);
}

// Under the table lock: the request's context, or a logged unknown id.
std::optional<std::shared_ptr<TusRequestCtx>> ContextOf(std::int32_t req_id, const char* function) {
    // Two kinds of nothing come back: nullopt for an unknown id, and a null pointer inside the
    // optional for a request that exists but was not started.
    std::lock_guard lock{g_table_mutex};
    const auto it = g_requests.find(req_id);
    if (it == g_requests.end()) {
        TUS_LOG(Error, function, "Invalid requestId {}", req_id);
        return std::nullopt;
    }
    // The copy keeps the context alive when another thread deletes the request meanwhile.
    return it->second.ctx;
}

// The context of a request that was started: 0; else the unknown id's code, or `not_started`
// with its line.
std::int32_t Started(std::int32_t req_id, const char* function, std::int32_t not_started,
                     std::shared_ptr<TusRequestCtx>& ctx) {
    // Polling passes 1 as `not_started`, waiting passes ErrorInvalidArgument. `ctx` is set only
    // when 0 is returned.
    auto found = ContextOf(req_id, function);
    if (!found) {
        return ErrorUnknownId;
    }
    if (!*found) {
        TUS_LOG(Error, function, "request not started");
        return not_started;
    }
    ctx = std::move(*found);
    return 0;
}

void StoreResult(std::int32_t req_id, std::int32_t value, std::int32_t* out, const char* function) {
    // The caller may pass no address, or one that cannot be written; the result is then only
    // logged.
    if (out != nullptr && GuestRecordWritable(out)) {
        *out = value;
    }
    // A negative value is the request's own failure. It goes to the guest through `out`, while the
    // poll and wait exports still return 0.
    if (value < 0) {
        TUS_LOG(Error, function, "reqId = {:#x} finished with error {:#x}", req_id,
                static_cast<std::uint32_t>(value));
    } else {
        TUS_LOG(Debug, function, "reqId = {:#x} finished, result = {}", req_id, value);
    }
}

std::int32_t CreateTitleCtx(std::uint32_t service_label, const OrbisNpId* np_id) {
    constexpr const char* function = "sceNpTusCreateNpTitleCtx";
    if (np_id == nullptr) {
        TUS_LOG(Error, function, "npId is null");
        return ErrorNullArgument;
    }
    if (service_label == InvalidServiceLabel) {
        TUS_LOG(Error, function, "Invalid serviceLabel {}", service_label);
        return ErrorInvalidArgument;
    }
    // Must come before the next log line and the copy below, which read through the pointer.
    if (!GuestRecordReadable(np_id)) {
        TUS_LOG(Error, function, "npId is not readable");
        return ErrorInvalidArgument;
    }
    TUS_LOG(Info, function, "serviceLabel = {}, npId->data = {}", service_label, LogText(np_id));
    std::lock_guard lock{g_table_mutex};
    // Counted and inserted under one lock, so two threads cannot both take the last place.
    // Deleting a title context frees its place but not its number.
    if (g_title_ctxs.size() >= MaxTitleContexts) {
        TUS_LOG(Error, function, "Max title contexts reached");
        return ErrorTooMany;
    }
    const std::int32_t id = g_next_title_ctx_id++;
    // Keeps a copy of the NP id, so the guest's record need not outlive this call. The timeout
    // stays 0.
    g_title_ctxs[id] = {service_label, *np_id};
    return id;
}

std::int32_t CreateTitleCtxA(std::uint32_t service_label, std::int32_t user_id,
                             const char* function) {
    TUS_LOG(Info, function, "serviceLabel = {}, userId = {}", service_label, user_id);
    OrbisNpId np_id{};
    // A negative code from the lookup goes back to the guest unchanged, and no context is made.
    if (const std::int32_t code = NpManager::sceNpGetNpId(user_id, &np_id); code < 0) {
        return code;
    }
    return CreateTitleCtx(service_label, &np_id);
}

// Ends a context that is not done with the abort code; a finished one keeps its result.
void Abort(TusRequestCtx& ctx) {
    ctx.Complete(ErrorAborted);
}

} // namespace

void TusTransferState::Reset(std::int32_t slot, std::uint64_t account, const std::string& owner) {
    *this = TusTransferState{};
    // The assignment above has put every field back to its default, so nothing of an earlier
    // transfer survives in those not set here.
    active = true;
    slot_id = slot;
    account_id = account;
    target = owner;
}

// Goes from the request to its title context, and from there to the service label, the NP id and
// the local user. `out` is untouched when an id is unknown.
std::int32_t ResolveTus(std::int32_t req_id, Resolved& out) {
    // Copied out inside the inner block, so the user lookup can run after the table lock is
    // released.
    OrbisNpId np_id{};
    {
        std::lock_guard lock{g_table_mutex};
        const auto request = g_requests.find(req_id);
        if (request == g_requests.end()) {
            LOG_ERROR(Lib_NpTus, "Invalid requestId {}", req_id);
            return ErrorUnknownId;
        }
        const auto title = g_title_ctxs.find(request->second.title_ctx_id);
        if (title == g_title_ctxs.end()) {
            LOG_ERROR(Lib_NpTus, " Invalid titleCtxId {} for request {}",
                      request->second.title_ctx_id, req_id);
            return ErrorUnknownId;
        }
        out.service_label = title->second.service_label;
        np_id = title->second.np_id;
    }
    // The handler's lock is never taken under the table lock.
    out.user_id = NpHandler::Instance().GetUserIdByOnlineId(np_id.handle.data);
    out.own_online_id = GuestFieldView(np_id.handle.data);
    return 0;
}

// Gives the request a fresh context for a new call. `ctx` is replaced even when the call fails;
// only 0 means the request holds it too.
std::int32_t InstallContext(std::int32_t req_id, std::shared_ptr<TusRequestCtx>& ctx,
                            const std::function<std::int32_t(TusTransferState&)>& step) {
    ctx = std::make_shared<TusRequestCtx>();
    std::lock_guard lock{g_table_mutex};
    const auto it = g_requests.find(req_id);
    if (it == g_requests.end()) {
        LOG_ERROR(Lib_NpTus, "Invalid requestId {}", req_id);
        return ErrorUnknownId;
    }
    if (step) {
        // The step runs under the table mutex, so it must not lock it. Its nonzero code goes back
        // to the caller and leaves the request with the context it had.
        if (const std::int32_t code = step(it->second.transfer); code != 0) {
            return code;
        }
    }
    // Both sides now share one context: completing the caller's pointer is what Poll and the waits
    // on this request see.
    it->second.ctx = ctx;
    return 0;
}

std::int32_t FinishSend(const Resolved& resolved, const std::shared_ptr<TusRequestCtx>& ctx,
                        std::int32_t code) {
    // Positive codes become 0 as well; the context stays open for the reply.
    if (code >= 0) {
        return 0;
    }
    if (code == ErrorSignedOut) {
        LOG_ERROR(Lib_NpTus, "not sent: user {} has no online session", resolved.user_id);
    } else if (code == ErrorInvalidArgument) {
        LOG_ERROR(Lib_NpTus, "not sent: no NP communication id for service label {}",
                  resolved.service_label);
    } else {
        LOG_ERROR(Lib_NpTus, "not sent: {:#x}", static_cast<std::uint32_t>(code));
    }
    // Nothing was sent, so no reply will finish the context. Without this, a later poll would go
    // on reporting the request as running.
    ctx->Complete(code);
    return code;
}

std::int32_t WaitForResult(std::int32_t req_id, std::int32_t async_status) {
    // A call that failed to start has no reply to wait for; its code is the result.
    if (async_status < 0) {
        return async_status;
    }
    std::shared_ptr<TusRequestCtx> ctx;
    if (const std::int32_t code = Started(req_id, "sceNpTusWaitAsync", ErrorInvalidArgument, ctx);
        code != 0) {
        return code;
    }
    std::uint32_t timeout = 0;
    {
        std::lock_guard lock{g_table_mutex};
        // The request may have been deleted since Started. The timeout then stays 0, and the
        // context is still held by the pointer above.
        if (const auto it = g_requests.find(req_id); it != g_requests.end()) {
            timeout = it->second.timeout_us;
        }
    }
    const auto limit = ReplyWaitLimit(timeout);
    bool timed_out = false;
    // Waits without the table mutex, so another thread can look the request up and abort it.
    const std::int32_t value = ctx->WaitForReply(limit, ErrorServer, timed_out);
    if (timed_out) {
        // A connection that stays up and never answers would hold the game's thread for ever.
        LOG_ERROR(Lib_NpTus, "reqId = {:#x} had no answer within {} ms", req_id,
                  std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    }
    // Only logs here: with no address given, the result goes back as the return value, unlike in
    // sceNpTusWaitAsync.
    StoreResult(req_id, value, nullptr, "sceNpTusWaitAsync");
    return value;
}

void ResetForTest() {
    std::lock_guard lock{g_table_mutex};
    for (auto& [id, entry] : g_requests) {
        if (entry.ctx) {
            // Comes before the tables are cleared: threads waiting on a context hold their own
            // pointer and are released by its completion, not by the entry's removal.
            Abort(*entry.ctx);
        }
    }
    g_requests.clear();
    g_title_ctxs.clear();
    g_next_title_ctx_id = 1;
    g_next_request_id = 1;
}

std::int32_t sceNpTusCreateNpTitleCtx(std::uint32_t service_label, const OrbisNpId* np_id) {
    return CreateTitleCtx(service_label, np_id);
}

std::int32_t sceNpTssCreateNpTitleCtx(std::uint32_t service_label, const OrbisNpId* np_id) {
    TUS_LOG(Info, "sceNpTssCreateNpTitleCtx", "redirecting to sceNpTusCreateNpTitleCtx");
    // Both families of exports use one table, so an id made here also works with the sceNpTus
    // calls.
    return CreateTitleCtx(service_label, np_id);
}

std::int32_t sceNpTusCreateNpTitleCtxA(std::uint32_t service_label, std::int32_t user_id) {
    return CreateTitleCtxA(service_label, user_id, "sceNpTusCreateNpTitleCtxA");
}

std::int32_t sceNpTssCreateNpTitleCtxA(std::uint32_t service_label, std::int32_t user_id) {
    TUS_LOG(Info, "sceNpTssCreateNpTitleCtxA", "redirecting to sceNpTusCreateNpTitleCtxA");
    return CreateTitleCtxA(service_label, user_id, "sceNpTusCreateNpTitleCtxA");
}

std::int32_t sceNpTusDeleteNpTitleCtx(std::int32_t title_ctx_id) {
    constexpr const char* function = "sceNpTusDeleteNpTitleCtx";
    TUS_LOG(Info, function, "ctxId = {}", title_ctx_id);
    // Deletes the title's requests first, then the title, all under one lock, so no request is
    // left naming a title that is gone.
    return WithEntry(g_title_ctxs, title_ctx_id, function, "ctxId", [&](auto title) {
        for (auto it = g_requests.begin(); it != g_requests.end();) {
            if (it->second.title_ctx_id != title_ctx_id) {
                ++it;
                continue;
            }
            // Any context counts, finished or not. The deletion goes on after the log line: an
            // unfinished one gets the abort code, and the request is erased either way.
            if (it->second.ctx) {
                TUS_LOG(Error, function,
                        "Cannot delete title context {}: request {} is still active", title_ctx_id,
                        it->first);
                Abort(*it->second.ctx);
            }
            // erase gives the next valid iterator, which is why the loop header does not advance.
            it = g_requests.erase(it);
        }
        g_title_ctxs.erase(title);
        return 0;
    });
}

std::int32_t sceNpTusCreateRequest(std::int32_t title_ctx_id) {
    constexpr const char* function = "sceNpTusCreateRequest";
    TUS_LOG(Info, function, "libCtxId = {}", title_ctx_id);
    return WithEntry(g_title_ctxs, title_ctx_id, function, "libCtxId", [&](auto title) {
        // The lock WithEntry holds covers g_requests too, so the count and the insertion belong
        // together. The limit is over all title contexts, not for each.
        if (g_requests.size() >= MaxRequests) {
            TUS_LOG(Error, function, "Max requests reached");
            return ErrorTooMany;
        }
        const std::int32_t id = g_next_request_id++;
        // Indexing creates the entry with a null context, which marks the request as not started.
        TusRequestEntry& entry = g_requests[id];
        entry.title_ctx_id = title_ctx_id;
        entry.timeout_us = title->second.timeout_us;
        return id;
    });
}

std::int32_t sceNpTusDeleteRequest(std::int32_t req_id) {
    constexpr const char* function = "sceNpTusDeleteRequest";
    TUS_LOG(Info, function, "requestId = {:#x}", req_id);
    return WithEntry(g_requests, req_id, function, "requestId", [&](auto it) {
        if (const auto& ctx = it->second.ctx) {
            std::int32_t ignored = 0;
            // Nonzero means still running. This affects only the log; the abort follows in both
            // cases.
            if (ctx->Poll(ignored) != 0) {
                TUS_LOG(Info, function, "request {} still in flight, aborting it", req_id);
            }
            Abort(*ctx);
        }
        // A thread still waiting keeps the context through its own pointer and finds the result
        // there.
        g_requests.erase(it);
        return 0;
    });
}

std::int32_t sceNpTusAbortRequest(std::int32_t req_id) {
    constexpr const char* function = "sceNpTusAbortRequest";
    TUS_LOG(Info, function, "reqId = {:#x}", req_id);
    const auto ctx = ContextOf(req_id, function);
    if (!ctx) {
        return ErrorUnknownId;
    }
    // A request not started has nothing to abort and still gives 0. The entry stays in the table,
    // so a poll can afterwards fetch the abort code.
    if (*ctx) {
        Abort(**ctx);
    }
    return 0;
}

std::int32_t sceNpTusPollAsync(std::int32_t req_id, std::int32_t* result) {
    constexpr const char* function = "sceNpTusPollAsync";
    TUS_LOG(Info, function, "reqId = {:#x}", req_id);
    std::shared_ptr<TusRequestCtx> ctx;
    // Returns 1 for a request not started, the same as for one still running; an unknown id gives
    // its error code.
    if (const std::int32_t code = Started(req_id, function, 1, ctx); code != 0) {
        return code;
    }
    std::int32_t value = 0;
    if (ctx->Poll(value) != 0) {
        return 1;
    }
    // 0 means finished, not succeeded: a request that failed also returns 0 here, with its
    // negative code in `result`. The entry stays until the request or its title context is
    // deleted.
    StoreResult(req_id, value, result, function);
    return 0;
}

std::int32_t sceNpTusWaitAsync(std::int32_t req_id, std::int32_t* result) {
    constexpr const char* function = "sceNpTusWaitAsync";
    TUS_LOG(Info, function, "reqId = {:#x}", req_id);
    std::shared_ptr<TusRequestCtx> ctx;
    if (const std::int32_t code = Started(req_id, function, ErrorInvalidArgument, ctx); code != 0) {
        return code;
    }
    // The request's timeout_us is not passed on here, unlike in WaitForResult. As with polling, a
    // failed request returns 0 and leaves its code in `result`.
    StoreResult(req_id, ctx->WaitForReply(), result, function);
    return 0;
}

// Makes an export that takes no arguments, logs its own name and reports success without doing
// anything else.
#define TUS_STUB(name)                                                                             \
    std::int32_t name() {                                                                          \
        TUS_LOG(Error, #name, "(STUBBED) called");                                                 \
        return 0;                                                                                  \
    }
TUS_STUB(sceNpTusSetThreadParam)
TUS_STUB(sceNpTusCreateTitleCtx)
TUS_STUB(sceNpTusChangeModeForOtherSaveDataOwners)
TUS_STUB(sceNpTssGetStorage)
#undef TUS_STUB

std::int32_t sceNpTusSetTimeout(std::int32_t id, std::uint32_t timeout) {
    constexpr const char* function = "sceNpTusSetTimeout";
    TUS_LOG(Info, function, "id = {}, timeout = {}", id, timeout);
    std::lock_guard lock{g_table_mutex};
    // Title contexts first: the two id counters overlap.
    if (const auto title = g_title_ctxs.find(id); title != g_title_ctxs.end()) {
        // When 3 names both a title context and a request, only the title changes. Requests
        // already made on it keep their copy; those made later get the new value.
        title->second.timeout_us = timeout;
        return 0;
    }
    if (const auto request = g_requests.find(id); request != g_requests.end()) {
        request->second.timeout_us = timeout;
        return 0;
    }
    TUS_LOG(Error, function, "Invalid id {}", id);
    return ErrorUnknownId;
}

std::int32_t sceNpTssGetStorageAsync(std::int32_t req_id) {
    TUS_LOG(Error, "sceNpTssGetStorageAsync", "(STUBBED) called, faking async completion");
    auto ctx = std::make_shared<TusRequestCtx>();
    // Completed before the request can see it, so the first poll finds it finished with result 0
    // and no wait blocks.
    ctx->Complete(0);
    std::lock_guard lock{g_table_mutex};
    const auto it = g_requests.find(req_id);
    if (it == g_requests.end()) {
        return ErrorUnknownId;
    }
    // Replaces the context of any earlier call on this request; a thread waiting on that one still
    // holds its own pointer.
    it->second.ctx = std::move(ctx);
    return 0;
}

} // namespace Libraries::Np::NpTus
