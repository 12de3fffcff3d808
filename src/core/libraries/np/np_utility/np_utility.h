// The console utility library "libSceNpUtility": online-id lookups through the online service,
// the word filter that accepts every comment locally, and the many exports it only accepts.
// Both families keep title contexts and requests in registries of their own.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/libraries/np/np_request.h"
#include "core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpUtility {

inline constexpr std::size_t MaxTitleContexts = 32;
inline constexpr std::size_t MaxRequests = 32;
inline constexpr std::size_t MaxCommentLength = 1024;
// How long a synchronous lookup waits for a server that never answers, when the game set no
// receive timeout (its receive timeout, in microseconds, otherwise).
inline constexpr std::chrono::milliseconds LookupFallbackBound{30000};

// The parameter record of an asynchronous word-filter request; only its size is read.
struct OrbisNpWordFilterAsyncParam {
    std::uint64_t size;
    std::int32_t cpu_affinity_mask;
    std::int32_t thread_priority;
    std::uint8_t reserved[8];
};
static_assert(sizeof(OrbisNpWordFilterAsyncParam) == 24);

std::int32_t sceNpLookupCreateTitleCtx(const OrbisNpId* self_np_id);
std::int32_t sceNpLookupCreateTitleCtxA(std::int32_t user_id);
std::int32_t sceNpLookupDeleteTitleCtx(std::int32_t title_ctx_id);
std::int32_t sceNpLookupCreateRequest(std::int32_t title_ctx_id);
std::int32_t sceNpLookupCreateAsyncRequest(std::int32_t title_ctx_id, const void* param);
std::int32_t sceNpLookupDeleteRequest(std::int32_t req_id);
std::int32_t sceNpLookupAbortRequest(std::int32_t req_id);
std::int32_t sceNpLookupNpId(std::int32_t req_id, const OrbisNpOnlineId* online_id,
                             OrbisNpId* np_id, void* option);
std::int32_t sceNpLookupPollAsync(std::int32_t req_id, std::int32_t* result);
std::int32_t sceNpLookupWaitAsync(std::int32_t req_id, std::int32_t* result);
std::int32_t sceNpLookupSetTimeout(std::int32_t id, std::int32_t resolve_retry,
                                   std::int32_t resolve_timeout, std::int32_t conn_timeout,
                                   std::int32_t send_timeout, std::int32_t recv_timeout);

std::int32_t sceNpWordFilterCreateTitleCtx(const OrbisNpId* self_np_id);
std::int32_t sceNpWordFilterCreateTitleCtxA(std::int32_t user_id);
std::int32_t sceNpWordFilterDeleteTitleCtx(std::int32_t title_ctx_id);
std::int32_t sceNpWordFilterCreateRequest(std::int32_t title_ctx_id);
std::int32_t sceNpWordFilterCreateAsyncRequest(std::int32_t title_ctx_id,
                                               const OrbisNpWordFilterAsyncParam* param);
std::int32_t sceNpWordFilterDeleteRequest(std::int32_t req_id);
std::int32_t sceNpWordFilterAbortRequest(std::int32_t req_id);
std::int32_t sceNpWordFilterCensorComment(std::int32_t req_id, const char* comment, void* option);
std::int32_t sceNpWordFilterSanitizeComment(std::int32_t req_id, const char* comment,
                                            char* sanitized_comment, void* option);
std::int32_t sceNpWordFilterPollAsync(std::int32_t req_id, std::int32_t* result);
std::int32_t sceNpWordFilterWaitAsync(std::int32_t req_id, std::int32_t* result);
std::int32_t sceNpWordFilterSetTimeout(std::int32_t id, std::int32_t resolve_retry,
                                       std::int32_t resolve_timeout, std::int32_t conn_timeout,
                                       std::int32_t send_timeout, std::int32_t recv_timeout);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

// Empties both registries and starts their ids again (tests only: a run never reuses ids).
void ResetForTest();
// The bound of a synchronous lookup without a receive timeout (tests shorten it).
void SetLookupFallbackBoundForTest(std::chrono::milliseconds bound);

} // namespace Libraries::Np::NpUtility
