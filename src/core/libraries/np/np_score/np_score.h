// The console score library's title contexts and requests: a title context binds a service
// label to one user, a request carries one score operation at a time and ends by its reply, an
// abort, a deletion or the loss of the user's session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/libraries/np/np_request.h"
#include "core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpScore {

// The output half that every ranking call shares, as parameters and as forwarded arguments.
#define SCORE_RANK_OUT_PARAMS                                                                      \
    void *rank_array, std::uint64_t rank_array_size, void *comment_array,                          \
        std::uint64_t comment_array_size, void *info_array, std::uint64_t info_array_size,         \
        std::uint64_t array_num, std::uint64_t *last_sort_date, std::uint32_t *total_record
// The same with the plain and the A rank array side by side, one of them null.
#define SCORE_RANK_OR_A_OUT_PARAMS                                                                 \
    void *rank_array, void *a_rank_array, std::uint64_t rank_array_size, void *comment_array,      \
        std::uint64_t comment_array_size, void *info_array, std::uint64_t info_array_size,         \
        std::uint64_t array_num, std::uint64_t *last_sort_date, std::uint32_t *total_record
#define SCORE_RANK_OUT_ARGS                                                                        \
    rank_array, rank_array_size, comment_array, comment_array_size, info_array, info_array_size,   \
        array_num, last_sort_date, total_record

inline constexpr std::size_t MaxTitleContexts = 32;
inline constexpr std::size_t MaxRequests = 32;

struct TitleCtx {
    std::uint32_t service_label = 0;
    std::int32_t user_id = 0;
    std::int32_t pc_id = 0;
    std::uint32_t recv_timeout_us = 0; // copied into the requests made on it; 0: none set
};

struct OrbisNpScoreComment {
    char utf8_comment[64];
};
struct OrbisNpScoreGameInfo {
    std::uint64_t info_size;
    std::uint8_t data[189];
    std::uint8_t pad[3];
};
static_assert(sizeof(OrbisNpScoreComment) == 64);
static_assert(sizeof(OrbisNpScoreGameInfo) == 200);

struct OrbisNpScoreFriendsRankingOption {
    std::uint64_t size;
    const std::uint32_t* start_serial_rank;
    const void* reserved;
};
static_assert(sizeof(OrbisNpScoreFriendsRankingOption) == 24);

struct OrbisNpScoreNpIdPcId {
    OrbisNpId np_id;
    std::int32_t pc_id;
    std::uint8_t pad[4];
};
struct OrbisNpScoreAccountIdPcId {
    std::uint64_t account_id;
    std::int32_t pc_id;
    std::uint8_t pad[4];
};
static_assert(sizeof(OrbisNpScoreNpIdPcId) == 44);
static_assert(sizeof(OrbisNpScoreAccountIdPcId) == 16);

// The start of every operation: the request, begun; else the code to return (an unknown id
// logged when `log_unknown`, an aborted request 0x80550707).
std::int32_t StartOperation(std::int32_t req_id, bool log_unknown,
                            std::shared_ptr<ScoreRequestCtx>& request);
// Its end: a handler refusal is stored in the request; a sent request waits unless `async`, at
// most its receive time-out (a default where the game set none).
std::int32_t EndOperation(ScoreRequestCtx& request, std::int32_t code, bool async);
// False (logged under `call`) when the game passed an option: the calls define none.
bool NoOption(const char* call, const void* option);
// Set once by the library's registration; board info reads it.
void SetCompiledSdkVersion(std::int32_t version);

// The ranking and board-information workers that the plain, A and Async exports share.
std::int32_t GetRankingByRangeImpl(std::int32_t req_id, std::uint32_t board_id,
                                   std::uint32_t start_rank, SCORE_RANK_OR_A_OUT_PARAMS,
                                   void* option, bool async);
std::int32_t GetFriendsRankingImpl(std::int32_t req_id, std::uint32_t board_id,
                                   std::int32_t include_self, SCORE_RANK_OR_A_OUT_PARAMS,
                                   const OrbisNpScoreFriendsRankingOption* option, bool async);
std::int32_t GetRankingByNpIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                  const OrbisNpId* np_ids, std::uint64_t np_ids_size,
                                  SCORE_RANK_OUT_PARAMS, void* option, bool async);
std::int32_t GetRankingByNpIdPcIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                      const OrbisNpScoreNpIdPcId* ids, std::uint64_t ids_size,
                                      SCORE_RANK_OUT_PARAMS, void* option, bool async);
std::int32_t GetRankingByAccountIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                       const std::uint64_t* account_ids,
                                       std::uint64_t account_ids_size, SCORE_RANK_OUT_PARAMS,
                                       void* option, bool async);
std::int32_t GetRankingByAccountIdPcIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                           const OrbisNpScoreAccountIdPcId* ids,
                                           std::uint64_t ids_size, SCORE_RANK_OUT_PARAMS,
                                           void* option, bool async);
std::int32_t GetBoardInfoImpl(std::int32_t req_id, std::uint32_t board_id, void* board_info,
                              void* option, bool async);

// Under the library lock: the request's pointer, empty for an unknown id.
std::shared_ptr<ScoreRequestCtx> FindRequest(std::int32_t req_id);
// The same, taking the library lock itself.
std::shared_ptr<ScoreRequestCtx> LookupRequest(std::int32_t req_id);
// What the game-data operations of a request keep between calls: the key of the blob in the
// request's cache, and the pieces of an upload being gathered with its announced total.
struct GameDataState {
    std::string key;
    std::vector<std::uint8_t> upload;
    std::uint64_t upload_total = 0;
};
// The request's game-data state, made on first use and dropped with the request.
std::shared_ptr<GameDataState> GameDataOf(std::int32_t req_id);
// The request's player character id now (it changes under the library lock).
std::int32_t PcIdOf(const ScoreRequestCtx& request);
// The service label of the request's title context now; 0 when it is gone.
std::uint32_t GetServiceLabel(const std::shared_ptr<ScoreRequestCtx>& request);
// Both tables emptied and the ids back at 1, as at program start.
void ResetForTest();

std::int32_t sceNpScoreCreateNpTitleCtx(std::uint32_t service_label, const OrbisNpId* self_np_id);
std::int32_t sceNpScoreCreateNpTitleCtxA(std::uint32_t service_label, std::int32_t user_id);
std::int32_t sceNpScoreDeleteNpTitleCtx(std::int32_t title_ctx_id);
std::int32_t sceNpScoreCreateRequest(std::int32_t title_ctx_id);
std::int32_t sceNpScoreDeleteRequest(std::int32_t req_id);
std::int32_t sceNpScoreAbortRequest(std::int32_t req_id);
std::int32_t sceNpScorePollAsync(std::int32_t req_id, std::int32_t* result);
std::int32_t sceNpScoreWaitAsync(std::int32_t req_id, std::int32_t* result);
// Sets the player character id of a title context (for requests made later) or a request.
std::int32_t sceNpScoreSetPlayerCharacterId(std::int32_t id, std::int32_t pc_id);
std::int32_t sceNpScoreRecordScore(std::int32_t req_id, std::uint32_t board_id, std::int64_t score,
                                   const OrbisNpScoreComment* score_comment,
                                   const OrbisNpScoreGameInfo* game_info, std::uint32_t* tmp_rank,
                                   const std::uint64_t* compare_date, void* option);
std::int32_t sceNpScoreRecordScoreAsync(std::int32_t req_id, std::uint32_t board_id,
                                        std::int64_t score,
                                        const OrbisNpScoreComment* score_comment,
                                        const OrbisNpScoreGameInfo* game_info,
                                        std::uint32_t* tmp_rank, const std::uint64_t* compare_date,
                                        void* option);

// The whole library under "libSceNpScore", and its older names under "libSceNpScoreCompat".
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// Rankings and board information. The rank arrays are the plain or A records the name says.
#define SCORE_RANGE_DECL(name)                                                                     \
    std::int32_t name(std::int32_t req_id, std::uint32_t board_id, std::uint32_t start_rank,       \
                      SCORE_RANK_OUT_PARAMS, void* option)
#define SCORE_FRIENDS_DECL(name)                                                                   \
    std::int32_t name(std::int32_t req_id, std::uint32_t board_id, std::int32_t include_self,      \
                      SCORE_RANK_OUT_PARAMS, const OrbisNpScoreFriendsRankingOption* option)
#define SCORE_IDS_DECL(name, id_type)                                                              \
    std::int32_t name(std::int32_t req_id, std::uint32_t board_id, const id_type* ids,             \
                      std::uint64_t ids_size, SCORE_RANK_OUT_PARAMS, void* option)
SCORE_RANGE_DECL(sceNpScoreGetRankingByRange);
SCORE_RANGE_DECL(sceNpScoreGetRankingByRangeAsync);
SCORE_RANGE_DECL(sceNpScoreGetRankingByRangeA);
SCORE_RANGE_DECL(sceNpScoreGetRankingByRangeAAsync);
SCORE_FRIENDS_DECL(sceNpScoreGetFriendsRanking);
SCORE_FRIENDS_DECL(sceNpScoreGetFriendsRankingAsync);
SCORE_FRIENDS_DECL(sceNpScoreGetFriendsRankingA);
SCORE_FRIENDS_DECL(sceNpScoreGetFriendsRankingAAsync);
SCORE_IDS_DECL(sceNpScoreGetRankingByNpId, OrbisNpId);
SCORE_IDS_DECL(sceNpScoreGetRankingByNpIdAsync, OrbisNpId);
SCORE_IDS_DECL(sceNpScoreGetRankingByNpIdPcId, OrbisNpScoreNpIdPcId);
SCORE_IDS_DECL(sceNpScoreGetRankingByNpIdPcIdAsync, OrbisNpScoreNpIdPcId);
SCORE_IDS_DECL(sceNpScoreGetRankingByAccountId, std::uint64_t);
SCORE_IDS_DECL(sceNpScoreGetRankingByAccountIdAsync, std::uint64_t);
SCORE_IDS_DECL(sceNpScoreGetRankingByAccountIdPcId, OrbisNpScoreAccountIdPcId);
SCORE_IDS_DECL(sceNpScoreGetRankingByAccountIdPcIdAsync, OrbisNpScoreAccountIdPcId);
std::int32_t sceNpScoreGetBoardInfo(std::int32_t req_id, std::uint32_t board_id, void* board_info,
                                    void* option);
std::int32_t sceNpScoreGetBoardInfoAsync(std::int32_t req_id, std::uint32_t board_id,
                                         void* board_info, void* option);

// Game data, read in pieces through the request's cache and uploaded in gathered pieces; and
// the comment checks, which accept every comment of at most 255 bytes as it is.
std::int32_t GetGameDataImpl(std::int32_t req_id, std::uint32_t board_id, const OrbisNpId* np_id,
                             std::uint64_t* total_size, std::uint64_t recv_size, void* data,
                             void* option, bool async);
std::int32_t GetGameDataByAccountIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                        std::uint64_t account_id, std::uint64_t* total_size,
                                        std::uint64_t recv_size, void* data, void* option,
                                        bool async);
std::int32_t RecordGameDataImpl(std::int32_t req_id, std::uint32_t board_id, std::int64_t score,
                                std::uint64_t total_size, std::uint64_t send_size, const void* data,
                                void* option, bool async);
std::int32_t CensorCommentImpl(std::int32_t req_id, const char* comment, void* option, bool async);
std::int32_t SanitizeCommentImpl(std::int32_t req_id, const char* comment, char* sanitized_comment,
                                 void* option, bool async);
#define SCORE_GAME_DATA_DECL(name, key_type)                                                       \
    std::int32_t name(std::int32_t req_id, std::uint32_t board_id, key_type key,                   \
                      std::uint64_t* total_size, std::uint64_t recv_size, void* data,              \
                      void* option)
SCORE_GAME_DATA_DECL(sceNpScoreGetGameData, const OrbisNpId*);
SCORE_GAME_DATA_DECL(sceNpScoreGetGameDataAsync, const OrbisNpId*);
SCORE_GAME_DATA_DECL(sceNpScoreGetGameDataByAccountId, std::uint64_t);
SCORE_GAME_DATA_DECL(sceNpScoreGetGameDataByAccountIdAsync, std::uint64_t);
#undef SCORE_GAME_DATA_DECL
std::int32_t sceNpScoreRecordGameData(std::int32_t req_id, std::uint32_t board_id,
                                      std::int64_t score, std::uint64_t total_size,
                                      std::uint64_t send_size, const void* data, void* option);
std::int32_t sceNpScoreRecordGameDataAsync(std::int32_t req_id, std::uint32_t board_id,
                                           std::int64_t score, std::uint64_t total_size,
                                           std::uint64_t send_size, const void* data, void* option);
std::int32_t sceNpScoreCensorComment(std::int32_t req_id, const char* comment, void* option);
std::int32_t sceNpScoreCensorCommentAsync(std::int32_t req_id, const char* comment, void* option);
std::int32_t sceNpScoreSanitizeComment(std::int32_t req_id, const char* comment,
                                       char* sanitized_comment, void* option);
std::int32_t sceNpScoreSanitizeCommentAsync(std::int32_t req_id, const char* comment,
                                            char* sanitized_comment, void* option);

// Accepted, logged and answered with 0. A cross-save ranking gives a request the game may wait
// on the result 0 unless it already holds one; nothing is sent or written.
std::int32_t sceNpScoreChangeModeForOtherSaveDataOwners();
std::int32_t sceNpScoreCreateTitleCtx();
std::int32_t sceNpScoreGetFriendsRankingForCrossSave(std::int32_t req_id, std::uint32_t board_id,
                                                     std::int32_t include_self,
                                                     SCORE_RANK_OUT_PARAMS, void* option);
std::int32_t sceNpScoreGetFriendsRankingForCrossSaveAsync(std::int32_t req_id,
                                                          std::uint32_t board_id,
                                                          std::int32_t include_self,
                                                          SCORE_RANK_OUT_PARAMS, void* option);
SCORE_RANGE_DECL(sceNpScoreGetRankingByRangeForCrossSave);
SCORE_RANGE_DECL(sceNpScoreGetRankingByRangeForCrossSaveAsync);
SCORE_IDS_DECL(sceNpScoreGetRankingByAccountIdForCrossSave, std::uint64_t);
SCORE_IDS_DECL(sceNpScoreGetRankingByAccountIdForCrossSaveAsync, std::uint64_t);
SCORE_IDS_DECL(sceNpScoreGetRankingByAccountIdPcIdForCrossSave, OrbisNpScoreAccountIdPcId);
SCORE_IDS_DECL(sceNpScoreGetRankingByAccountIdPcIdForCrossSaveAsync, OrbisNpScoreAccountIdPcId);
std::int32_t sceNpScoreSetThreadParam(std::int32_t thread_priority,
                                      std::uint64_t cpu_affinity_mask);
std::int32_t sceNpScoreSetTimeout(std::int32_t id, std::int32_t resolve_retry,
                                  std::int32_t resolve_timeout, std::int32_t conn_timeout,
                                  std::int32_t send_timeout, std::int32_t recv_timeout);
#undef SCORE_RANGE_DECL
#undef SCORE_FRIENDS_DECL
#undef SCORE_IDS_DECL

} // namespace Libraries::Np::NpScore
