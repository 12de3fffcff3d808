// The ranking, game-data and comment exports over their workers, the exports this library
// accepts without serving, and the library's registration with the loader.
#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_export_rows.h"
#include "core/libraries/np/np_score/np_score.h"
#include "core/memory.h"

namespace Libraries::Np::NpScore {

// The ranking exports' output half as logged arguments and in the log line.
#define SCORE_RANK_OUT_LOG_ARGS                                                                    \
    rank_array, rank_array_size, comment_array, comment_array_size, info_array, info_array_size,   \
        array_num, fmt::ptr(last_sort_date), fmt::ptr(total_record)
#define SCORE_RANK_OUT_TAIL                                                                        \
    "rankArray={}, rankArraySize={}, commentArray={}, commentArraySize={}, infoArray={}, "         \
    "infoArraySize={}, arrayNum={}, lastSortDate={}, totalRecord={}, option={}"

namespace {

// A request the game may wait on next gets a result, so that wait ends; one that already holds
// a result keeps it.
void CompleteCrossSave(std::int32_t req_id) {
    if (const auto request = LookupRequest(req_id)) {
        request->Complete(0);
    }
}

std::int32_t RangeExport(std::int32_t req_id, std::uint32_t board_id, std::uint32_t start_rank,
                         SCORE_RANK_OUT_PARAMS, void* option, bool a_form, bool async) {
    return GetRankingByRangeImpl(req_id, board_id, start_rank, a_form ? nullptr : rank_array,
                                 a_form ? rank_array : nullptr, rank_array_size, comment_array,
                                 comment_array_size, info_array, info_array_size, array_num,
                                 last_sort_date, total_record, option, async);
}

std::int32_t FriendsExport(std::int32_t req_id, std::uint32_t board_id, std::int32_t include_self,
                           SCORE_RANK_OUT_PARAMS, const OrbisNpScoreFriendsRankingOption* option,
                           bool a_form, bool async) {
    LOG_INFO(Lib_NpScore, "called reqId={}, boardId={}, includeSelf={}, " SCORE_RANK_OUT_TAIL,
             req_id, board_id, include_self, SCORE_RANK_OUT_LOG_ARGS, fmt::ptr(option));
    return GetFriendsRankingImpl(req_id, board_id, include_self, a_form ? nullptr : rank_array,
                                 a_form ? rank_array : nullptr, rank_array_size, comment_array,
                                 comment_array_size, info_array, info_array_size, array_num,
                                 last_sort_date, total_record, option, async);
}

std::int32_t AccountIdExport(std::int32_t req_id, std::uint32_t board_id,
                             const std::uint64_t* account_ids, std::uint64_t account_ids_size,
                             SCORE_RANK_OUT_PARAMS, void* option, bool async) {
    LOG_INFO(Lib_NpScore,
             "called reqId={}, boardId={}, accountIdArray={}, accountIdArraySize={}, "
             "" SCORE_RANK_OUT_TAIL,
             req_id, board_id, fmt::ptr(account_ids), account_ids_size, SCORE_RANK_OUT_LOG_ARGS,
             option);
    return GetRankingByAccountIdImpl(req_id, board_id, account_ids, account_ids_size,
                                     SCORE_RANK_OUT_ARGS, option, async);
}

std::int32_t AccountIdPcIdExport(std::int32_t req_id, std::uint32_t board_id,
                                 const OrbisNpScoreAccountIdPcId* ids, std::uint64_t ids_size,
                                 SCORE_RANK_OUT_PARAMS, void* option, bool async) {
    LOG_INFO(Lib_NpScore,
             "called reqId={}, boardId={}, idArray={}, idArraySize={}, " SCORE_RANK_OUT_TAIL,
             req_id, board_id, fmt::ptr(ids), ids_size, SCORE_RANK_OUT_LOG_ARGS, option);
    return GetRankingByAccountIdPcIdImpl(req_id, board_id, ids, ids_size, SCORE_RANK_OUT_ARGS,
                                         option, async);
}

std::int32_t BoardInfoExport(std::int32_t req_id, std::uint32_t board_id, void* board_info,
                             void* option, bool async) {
    LOG_INFO(Lib_NpScore, "called reqId={}, boardId={}, boardInfo={}, option={}", req_id, board_id,
             board_info, option);
    return GetBoardInfoImpl(req_id, board_id, board_info, option, async);
}

} // namespace

std::int32_t sceNpScoreGetRankingByRange(std::int32_t req_id, std::uint32_t board_id,
                                         std::uint32_t start_rank, SCORE_RANK_OUT_PARAMS,
                                         void* option) {
    LOG_INFO(Lib_NpScore, "called reqId={}, boardId={}, startSerialRank={}, arrayNum={}", req_id,
             board_id, start_rank, array_num);
    return RangeExport(req_id, board_id, start_rank, SCORE_RANK_OUT_ARGS, option, false, false);
}

#define SCORE_RANGE_EXPORT(name, a_form, async)                                                    \
    std::int32_t name(std::int32_t req_id, std::uint32_t board_id, std::uint32_t start_rank,       \
                      SCORE_RANK_OUT_PARAMS, void* option) {                                       \
        LOG_INFO(Lib_NpScore,                                                                      \
                 "called reqId={}, boardId={}, startSerialRank={}, " SCORE_RANK_OUT_TAIL, req_id,  \
                 board_id, start_rank, SCORE_RANK_OUT_LOG_ARGS, option);                           \
        return RangeExport(req_id, board_id, start_rank, rank_array, rank_array_size,              \
                           comment_array, comment_array_size, info_array, info_array_size,         \
                           array_num, last_sort_date, total_record, option, a_form, async);        \
    }
SCORE_RANGE_EXPORT(sceNpScoreGetRankingByRangeAsync, false, true)
SCORE_RANGE_EXPORT(sceNpScoreGetRankingByRangeA, true, false)
SCORE_RANGE_EXPORT(sceNpScoreGetRankingByRangeAAsync, true, true)
#undef SCORE_RANGE_EXPORT

#define SCORE_FRIENDS_EXPORT(name, a_form, async)                                                  \
    std::int32_t name(std::int32_t req_id, std::uint32_t board_id, std::int32_t include_self,      \
                      SCORE_RANK_OUT_PARAMS, const OrbisNpScoreFriendsRankingOption* option) {     \
        return FriendsExport(req_id, board_id, include_self, rank_array, rank_array_size,          \
                             comment_array, comment_array_size, info_array, info_array_size,       \
                             array_num, last_sort_date, total_record, option, a_form, async);      \
    }
SCORE_FRIENDS_EXPORT(sceNpScoreGetFriendsRanking, false, false)
SCORE_FRIENDS_EXPORT(sceNpScoreGetFriendsRankingAsync, false, true)
SCORE_FRIENDS_EXPORT(sceNpScoreGetFriendsRankingA, true, false)
SCORE_FRIENDS_EXPORT(sceNpScoreGetFriendsRankingAAsync, true, true)
#undef SCORE_FRIENDS_EXPORT

std::int32_t sceNpScoreGetRankingByNpId(std::int32_t req_id, std::uint32_t board_id,
                                        const OrbisNpId* np_ids, std::uint64_t np_ids_size,
                                        SCORE_RANK_OUT_PARAMS, void* option) {
    LOG_INFO(Lib_NpScore,
             "called reqId={}, boardId={}, npIdArray={}, npIdArraySize={}, " SCORE_RANK_OUT_TAIL,
             req_id, board_id, fmt::ptr(np_ids), np_ids_size, SCORE_RANK_OUT_LOG_ARGS, option);
    return GetRankingByNpIdImpl(req_id, board_id, np_ids, np_ids_size, SCORE_RANK_OUT_ARGS, option,
                                false);
}

std::int32_t sceNpScoreGetRankingByNpIdAsync(std::int32_t req_id, std::uint32_t board_id,
                                             const OrbisNpId* np_ids, std::uint64_t np_ids_size,
                                             SCORE_RANK_OUT_PARAMS, void* option) {
    LOG_INFO(Lib_NpScore, "called reqId={}, boardId={}, arrayNum={}", req_id, board_id, array_num);
    return GetRankingByNpIdImpl(req_id, board_id, np_ids, np_ids_size, SCORE_RANK_OUT_ARGS, option,
                                true);
}

std::int32_t sceNpScoreGetRankingByNpIdPcId(std::int32_t req_id, std::uint32_t board_id,
                                            const OrbisNpScoreNpIdPcId* ids, std::uint64_t ids_size,
                                            SCORE_RANK_OUT_PARAMS, void* option) {
    LOG_ERROR(Lib_NpScore,
              "called reqId={}, boardId={}, idArray={}, idArraySize={}, rankArray={}, "
              "rankArraySize={}, arrayNum={}",
              req_id, board_id, fmt::ptr(ids), ids_size, rank_array, rank_array_size, array_num);
    return GetRankingByNpIdPcIdImpl(req_id, board_id, ids, ids_size, SCORE_RANK_OUT_ARGS, option,
                                    false);
}

std::int32_t sceNpScoreGetRankingByNpIdPcIdAsync(std::int32_t req_id, std::uint32_t board_id,
                                                 const OrbisNpScoreNpIdPcId* ids,
                                                 std::uint64_t ids_size, SCORE_RANK_OUT_PARAMS,
                                                 void* option) {
    LOG_ERROR(Lib_NpScore, "called reqId={}, boardId={}, arrayNum={}", req_id, board_id, array_num);
    return GetRankingByNpIdPcIdImpl(req_id, board_id, ids, ids_size, SCORE_RANK_OUT_ARGS, option,
                                    true);
}

std::int32_t sceNpScoreGetRankingByAccountId(std::int32_t req_id, std::uint32_t board_id,
                                             const std::uint64_t* account_ids,
                                             std::uint64_t account_ids_size, SCORE_RANK_OUT_PARAMS,
                                             void* option) {
    return AccountIdExport(req_id, board_id, account_ids, account_ids_size, SCORE_RANK_OUT_ARGS,
                           option, false);
}

std::int32_t sceNpScoreGetRankingByAccountIdAsync(std::int32_t req_id, std::uint32_t board_id,
                                                  const std::uint64_t* account_ids,
                                                  std::uint64_t account_ids_size,
                                                  SCORE_RANK_OUT_PARAMS, void* option) {
    LOG_INFO(Lib_NpScore,
             "reqId={} boardId={} accountIdArray={} accountIdArraySize={} arrayNum={} option={}",
             req_id, board_id, fmt::ptr(account_ids), account_ids_size, array_num, option);
    return AccountIdExport(req_id, board_id, account_ids, account_ids_size, SCORE_RANK_OUT_ARGS,
                           option, true);
}

std::int32_t sceNpScoreGetRankingByAccountIdPcId(std::int32_t req_id, std::uint32_t board_id,
                                                 const OrbisNpScoreAccountIdPcId* ids,
                                                 std::uint64_t ids_size, SCORE_RANK_OUT_PARAMS,
                                                 void* option) {
    return AccountIdPcIdExport(req_id, board_id, ids, ids_size, SCORE_RANK_OUT_ARGS, option, false);
}

std::int32_t sceNpScoreGetRankingByAccountIdPcIdAsync(std::int32_t req_id, std::uint32_t board_id,
                                                      const OrbisNpScoreAccountIdPcId* ids,
                                                      std::uint64_t ids_size, SCORE_RANK_OUT_PARAMS,
                                                      void* option) {
    return AccountIdPcIdExport(req_id, board_id, ids, ids_size, SCORE_RANK_OUT_ARGS, option, true);
}

std::int32_t sceNpScoreGetBoardInfo(std::int32_t req_id, std::uint32_t board_id, void* board_info,
                                    void* option) {
    return BoardInfoExport(req_id, board_id, board_info, option, false);
}

std::int32_t sceNpScoreGetBoardInfoAsync(std::int32_t req_id, std::uint32_t board_id,
                                         void* board_info, void* option) {
    return BoardInfoExport(req_id, board_id, board_info, option, true);
}

// Game data and comments. The key of a read shows as the record's address or the number.
namespace {
const void* Shown(const OrbisNpId* np_id) {
    return np_id;
}
std::uint64_t Shown(std::uint64_t account_id) {
    return account_id;
}
} // namespace

#define SCORE_GAME_DATA_EXPORT(name, impl, key_type, key_name, key_text, async)                    \
    std::int32_t name(std::int32_t req_id, std::uint32_t board_id, key_type key_name,              \
                      std::uint64_t* total_size, std::uint64_t recv_size, void* data,              \
                      void* option) {                                                              \
        LOG_INFO(Lib_NpScore,                                                                      \
                 "called reqId={}, boardId={}, " key_text                                          \
                 "={}, totalSize={}, recvSize={}, data={}, option={}",                             \
                 req_id, board_id, Shown(key_name), fmt::ptr(total_size), recv_size, data,         \
                 option);                                                                          \
        return impl(req_id, board_id, key_name, total_size, recv_size, data, option, async);       \
    }
#define SCORE_GAME_DATA_PAIR(name, impl, key_type, key_name, key_text)                             \
    SCORE_GAME_DATA_EXPORT(name, impl, key_type, key_name, key_text, false)                        \
    SCORE_GAME_DATA_EXPORT(name##Async, impl, key_type, key_name, key_text, true)
SCORE_GAME_DATA_PAIR(sceNpScoreGetGameData, GetGameDataImpl, const OrbisNpId*, np_id, "npId")
SCORE_GAME_DATA_PAIR(sceNpScoreGetGameDataByAccountId, GetGameDataByAccountIdImpl, std::uint64_t,
                     account_id, "accountId")
#undef SCORE_GAME_DATA_PAIR
#undef SCORE_GAME_DATA_EXPORT

namespace {

std::int32_t RecordGameDataExport(std::int32_t req_id, std::uint32_t board_id, std::int64_t score,
                                  std::uint64_t total_size, std::uint64_t send_size,
                                  const void* data, void* option, bool async) {
    LOG_INFO(Lib_NpScore,
             "called reqId={}, boardId={}, score={}, totalSize={}, sendSize={}, data={}, option={}",
             req_id, board_id, score, total_size, send_size, data, option);
    return RecordGameDataImpl(req_id, board_id, score, total_size, send_size, data, option, async);
}

// A comment as the call's line shows it: its text up to the longest accepted and one byte more.
std::string CommentText(const char* comment) {
    if (comment == nullptr) {
        return "null";
    }
    const auto length = Core::GuestStringLength(comment, 256);
    return length ? std::string(comment, *length) : std::string("(unreadable)");
}

} // namespace

std::int32_t sceNpScoreRecordGameData(std::int32_t req_id, std::uint32_t board_id,
                                      std::int64_t score, std::uint64_t total_size,
                                      std::uint64_t send_size, const void* data, void* option) {
    return RecordGameDataExport(req_id, board_id, score, total_size, send_size, data, option,
                                false);
}

std::int32_t sceNpScoreRecordGameDataAsync(std::int32_t req_id, std::uint32_t board_id,
                                           std::int64_t score, std::uint64_t total_size,
                                           std::uint64_t send_size, const void* data,
                                           void* option) {
    return RecordGameDataExport(req_id, board_id, score, total_size, send_size, data, option, true);
}

std::int32_t sceNpScoreCensorComment(std::int32_t req_id, const char* comment, void* option) {
    LOG_INFO(Lib_NpScore, "called reqId={}, comment={}, option={}", req_id, CommentText(comment),
             option);
    return CensorCommentImpl(req_id, comment, option, false);
}

std::int32_t sceNpScoreCensorCommentAsync(std::int32_t req_id, const char* comment, void* option) {
    LOG_INFO(Lib_NpScore, "called reqId={}, comment={}, option={}", req_id, CommentText(comment),
             option);
    return CensorCommentImpl(req_id, comment, option, true);
}

std::int32_t sceNpScoreSanitizeComment(std::int32_t req_id, const char* comment,
                                       char* sanitized_comment, void* option) {
    LOG_INFO(Lib_NpScore, "called reqId={}, comment={}, sanitizedComment={}, option={}", req_id,
             CommentText(comment), fmt::ptr(sanitized_comment), option);
    return SanitizeCommentImpl(req_id, comment, sanitized_comment, option, false);
}

std::int32_t sceNpScoreSanitizeCommentAsync(std::int32_t req_id, const char* comment,
                                            char* sanitized_comment, void* option) {
    LOG_INFO(Lib_NpScore, "called reqId={}, comment={}, sanitizedComment={}, option={}", req_id,
             CommentText(comment), fmt::ptr(sanitized_comment), option);
    return SanitizeCommentImpl(req_id, comment, sanitized_comment, option, true);
}

LIB_STUB(Lib_NpScore, sceNpScoreChangeModeForOtherSaveDataOwners)

LIB_STUB(Lib_NpScore, sceNpScoreCreateTitleCtx)

// The plain and Async forms of each cross-save pair answer alike.
#define SCORE_CROSS_SAVE_PAIR(name, first_param, first_text, first_arg)                            \
    std::int32_t name(std::int32_t req_id, std::uint32_t board_id, first_param,                    \
                      SCORE_RANK_OUT_PARAMS, void* option) {                                       \
        LOG_ERROR(Lib_NpScore,                                                                     \
                  "(STUBBED) called reqId={}, boardId={}, " first_text SCORE_RANK_OUT_TAIL,        \
                  req_id, board_id, first_arg, SCORE_RANK_OUT_LOG_ARGS, option);                   \
        CompleteCrossSave(req_id);                                                                 \
        return 0;                                                                                  \
    }                                                                                              \
    std::int32_t name##Async(std::int32_t req_id, std::uint32_t board_id, first_param,             \
                             SCORE_RANK_OUT_PARAMS, void* option) {                                \
        return name(req_id, board_id, first_arg, rank_array, rank_array_size, comment_array,       \
                    comment_array_size, info_array, info_array_size, array_num, last_sort_date,    \
                    total_record, option);                                                         \
    }
SCORE_CROSS_SAVE_PAIR(sceNpScoreGetFriendsRankingForCrossSave, std::int32_t include_self,
                      "includeSelf={}, ", include_self)
SCORE_CROSS_SAVE_PAIR(sceNpScoreGetRankingByRangeForCrossSave, std::uint32_t start_rank,
                      "startSerialRank={}, ", start_rank)
#undef SCORE_CROSS_SAVE_PAIR

// The id-array pairs: an array and its size before the outputs.
#define SCORE_CROSS_SAVE_IDS_PAIR(name, id_type, ids_text)                                         \
    std::int32_t name(std::int32_t req_id, std::uint32_t board_id, const id_type* ids,             \
                      std::uint64_t ids_size, SCORE_RANK_OUT_PARAMS, void* option) {               \
        LOG_ERROR(Lib_NpScore,                                                                     \
                  "(STUBBED) called reqId={}, boardId={}, " ids_text SCORE_RANK_OUT_TAIL, req_id,  \
                  board_id, fmt::ptr(ids), ids_size, SCORE_RANK_OUT_LOG_ARGS, option);             \
        CompleteCrossSave(req_id);                                                                 \
        return 0;                                                                                  \
    }                                                                                              \
    std::int32_t name##Async(std::int32_t req_id, std::uint32_t board_id, const id_type* ids,      \
                             std::uint64_t ids_size, SCORE_RANK_OUT_PARAMS, void* option) {        \
        return name(req_id, board_id, ids, ids_size, rank_array, rank_array_size, comment_array,   \
                    comment_array_size, info_array, info_array_size, array_num, last_sort_date,    \
                    total_record, option);                                                         \
    }
SCORE_CROSS_SAVE_IDS_PAIR(sceNpScoreGetRankingByAccountIdForCrossSave, std::uint64_t,
                          "accountIdArray={}, accountIdArraySize={}, ")
SCORE_CROSS_SAVE_IDS_PAIR(sceNpScoreGetRankingByAccountIdPcIdForCrossSave,
                          OrbisNpScoreAccountIdPcId, "idArray={}, idArraySize={}, ")
#undef SCORE_CROSS_SAVE_IDS_PAIR

LIB_STUB_LOGGED(Lib_NpScore, sceNpScoreSetThreadParam,
                (std::int32_t thread_priority, std::uint64_t cpu_affinity_mask),
                "(STUBBED) called threadPriority={}, cpuAffinityMask={:#x}", thread_priority,
                cpu_affinity_mask)

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    std::uint32_t version = 0;
    ASSERT_MSG(Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version) == 0,
               "Failed to get compiled SDK version.");
    SetCompiledSdkVersion(static_cast<std::int32_t>(version));

    const auto row = [](const char* name, auto function, bool compat = false) {
        return MakeExportRow(name, function, compat);
    };
    // In the ASCII order of the names.
    const ExportRow rows[] = {
        row("sceNpScoreAbortRequest", sceNpScoreAbortRequest),
        row("sceNpScoreCensorComment", sceNpScoreCensorComment),
        row("sceNpScoreCensorCommentAsync", sceNpScoreCensorCommentAsync),
        row("sceNpScoreChangeModeForOtherSaveDataOwners",
            sceNpScoreChangeModeForOtherSaveDataOwners),
        row("sceNpScoreCreateNpTitleCtx", sceNpScoreCreateNpTitleCtx, true),
        row("sceNpScoreCreateNpTitleCtxA", sceNpScoreCreateNpTitleCtxA),
        row("sceNpScoreCreateRequest", sceNpScoreCreateRequest),
        row("sceNpScoreCreateTitleCtx", sceNpScoreCreateTitleCtx),
        row("sceNpScoreDeleteNpTitleCtx", sceNpScoreDeleteNpTitleCtx),
        row("sceNpScoreDeleteRequest", sceNpScoreDeleteRequest),
        row("sceNpScoreGetBoardInfo", sceNpScoreGetBoardInfo),
        row("sceNpScoreGetBoardInfoAsync", sceNpScoreGetBoardInfoAsync),
        row("sceNpScoreGetFriendsRanking", sceNpScoreGetFriendsRanking, true),
        row("sceNpScoreGetFriendsRankingA", sceNpScoreGetFriendsRankingA),
        row("sceNpScoreGetFriendsRankingAAsync", sceNpScoreGetFriendsRankingAAsync),
        row("sceNpScoreGetFriendsRankingAsync", sceNpScoreGetFriendsRankingAsync, true),
        row("sceNpScoreGetFriendsRankingForCrossSave", sceNpScoreGetFriendsRankingForCrossSave),
        row("sceNpScoreGetFriendsRankingForCrossSaveAsync",
            sceNpScoreGetFriendsRankingForCrossSaveAsync),
        row("sceNpScoreGetGameData", sceNpScoreGetGameData, true),
        row("sceNpScoreGetGameDataAsync", sceNpScoreGetGameDataAsync, true),
        row("sceNpScoreGetGameDataByAccountId", sceNpScoreGetGameDataByAccountId),
        row("sceNpScoreGetGameDataByAccountIdAsync", sceNpScoreGetGameDataByAccountIdAsync),
        row("sceNpScoreGetRankingByAccountId", sceNpScoreGetRankingByAccountId),
        row("sceNpScoreGetRankingByAccountIdAsync", sceNpScoreGetRankingByAccountIdAsync),
        row("sceNpScoreGetRankingByAccountIdForCrossSave",
            sceNpScoreGetRankingByAccountIdForCrossSave),
        row("sceNpScoreGetRankingByAccountIdForCrossSaveAsync",
            sceNpScoreGetRankingByAccountIdForCrossSaveAsync),
        row("sceNpScoreGetRankingByAccountIdPcId", sceNpScoreGetRankingByAccountIdPcId),
        row("sceNpScoreGetRankingByAccountIdPcIdAsync", sceNpScoreGetRankingByAccountIdPcIdAsync),
        row("sceNpScoreGetRankingByAccountIdPcIdForCrossSave",
            sceNpScoreGetRankingByAccountIdPcIdForCrossSave),
        row("sceNpScoreGetRankingByAccountIdPcIdForCrossSaveAsync",
            sceNpScoreGetRankingByAccountIdPcIdForCrossSaveAsync),
        row("sceNpScoreGetRankingByNpId", sceNpScoreGetRankingByNpId, true),
        row("sceNpScoreGetRankingByNpIdAsync", sceNpScoreGetRankingByNpIdAsync, true),
        row("sceNpScoreGetRankingByNpIdPcId", sceNpScoreGetRankingByNpIdPcId, true),
        row("sceNpScoreGetRankingByNpIdPcIdAsync", sceNpScoreGetRankingByNpIdPcIdAsync, true),
        row("sceNpScoreGetRankingByRange", sceNpScoreGetRankingByRange, true),
        row("sceNpScoreGetRankingByRangeA", sceNpScoreGetRankingByRangeA),
        row("sceNpScoreGetRankingByRangeAAsync", sceNpScoreGetRankingByRangeAAsync),
        row("sceNpScoreGetRankingByRangeAsync", sceNpScoreGetRankingByRangeAsync, true),
        row("sceNpScoreGetRankingByRangeForCrossSave", sceNpScoreGetRankingByRangeForCrossSave),
        row("sceNpScoreGetRankingByRangeForCrossSaveAsync",
            sceNpScoreGetRankingByRangeForCrossSaveAsync),
        row("sceNpScorePollAsync", sceNpScorePollAsync),
        row("sceNpScoreRecordGameData", sceNpScoreRecordGameData),
        row("sceNpScoreRecordGameDataAsync", sceNpScoreRecordGameDataAsync),
        row("sceNpScoreRecordScore", sceNpScoreRecordScore),
        row("sceNpScoreRecordScoreAsync", sceNpScoreRecordScoreAsync),
        row("sceNpScoreSanitizeComment", sceNpScoreSanitizeComment),
        row("sceNpScoreSanitizeCommentAsync", sceNpScoreSanitizeCommentAsync),
        row("sceNpScoreSetPlayerCharacterId", sceNpScoreSetPlayerCharacterId),
        row("sceNpScoreSetThreadParam", sceNpScoreSetThreadParam),
        row("sceNpScoreSetTimeout", sceNpScoreSetTimeout),
        row("sceNpScoreWaitAsync", sceNpScoreWaitAsync),
    };
    RegisterExportRows(sym, rows, "libSceNpScore", "libSceNpScoreCompat", "libSceNpScore");
}

#undef SCORE_RANK_OUT_TAIL
#undef SCORE_RANK_OUT_LOG_ARGS

} // namespace Libraries::Np::NpScore
