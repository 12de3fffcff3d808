// Rankings and board information: each worker checks and clears the game's arrays, then runs
// the request through the handler; its reply fills the arrays.
#include <cstring>
#include <string>
#include <vector>

#include "common/logging/log.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_handler/np_score_requests.h"
#include "core/libraries/np/np_score/np_score.h"
#include "core/memory.h"

namespace Libraries::Np::NpScore {

namespace {

constexpr auto ErrorInsufficient = static_cast<std::int32_t>(0x8055070c);
constexpr auto ErrorArraySize = static_cast<std::int32_t>(0x80550714);
constexpr auto ErrorTooManyPlayers = static_cast<std::int32_t>(0x80550719);
constexpr std::uint64_t MaxRankEntries = 100;
constexpr std::uint64_t MaxPlayers = 101;
constexpr std::uint32_t BoardInfoNullSdk = 0x02500000;

std::int32_t g_sdk_version = 0;

// Zero-fills what the game passed; false (logged) when that is not the game's writable memory.
bool Clear(void* array, std::uint64_t size) {
    if (array == nullptr || size == 0) {
        return true;
    }
    if (!Core::GuestCanWrite(array, size)) {
        LOG_ERROR(Lib_NpScore, "array at {} of {} bytes is not writable", array, size);
        return false;
    }
    std::memset(array, 0, size);
    return true;
}

// How a worker words a comment or info array of the wrong size.
enum class SizeText { Plain, WithSize, WithExpected };

void LogExtraSize(SizeText text, const char* name, std::uint64_t size, std::uint64_t expected) {
    switch (text) {
    case SizeText::Plain:
        LOG_ERROR(Lib_NpScore, "Invalid alignment for {}", name);
        break;
    case SizeText::WithSize:
        LOG_ERROR(Lib_NpScore, "Invalid alignment: {}Size={}", name, size);
        break;
    case SizeText::WithExpected:
        LOG_ERROR(Lib_NpScore, "Invalid alignment for {}: size {} does not match expected {}", name,
                  size, expected);
        break;
    }
}

// The comment and info arrays: each checked against arrayNum, then cleared.
std::int32_t CheckExtras(void* comments, std::uint64_t comments_size, void* infos,
                         std::uint64_t infos_size, std::uint64_t array_num, SizeText text) {
    if (comments != nullptr) {
        if (comments_size != array_num * ScoreCommentSize) {
            LogExtraSize(text, "commentArray", comments_size, array_num * ScoreCommentSize);
            return ErrorArraySize;
        }
        if (!Clear(comments, comments_size)) {
            return ErrorInvalidArgument;
        }
    }
    if (infos != nullptr) {
        if (infos_size != array_num * ScoreGameInfoSize) {
            LogExtraSize(text, "infoArray", infos_size, array_num * ScoreGameInfoSize);
            return ErrorArraySize;
        }
        if (!Clear(infos, infos_size)) {
            return ErrorInvalidArgument;
        }
    }
    return 0;
}

// A count past any real size cannot match; the product is formed only when it can.
bool RankSizeMatches(bool a_form, std::uint64_t size, std::uint64_t array_num) {
    const std::uint64_t slot = a_form ? ScoreRankDataASize : ScoreRankDataSize;
    if (array_num <= size / slot && size == array_num * slot) {
        return true;
    }
    LOG_ERROR(Lib_NpScore, "Invalid alignment for rankArray (got {}, expected {} for {} variant)",
              size, array_num * slot, a_form ? "A" : "non-A");
    return false;
}

// Range and friends: the rank array cleared, then the comment and info arrays checked.
std::int32_t ClearRankArrays(void* ranks, std::uint64_t ranks_size, void* comments,
                             std::uint64_t comments_size, void* infos, std::uint64_t infos_size,
                             std::uint64_t array_num) {
    if (!Clear(ranks, ranks_size)) {
        return ErrorInvalidArgument;
    }
    return CheckExtras(comments, comments_size, infos, infos_size, array_num, SizeText::Plain);
}

// The request protocol around one handler call.
template <typename Send>
std::int32_t RunRequest(std::int32_t req_id, bool log_unknown, bool async, Send send) {
    std::shared_ptr<ScoreRequestCtx> request;
    std::int32_t code = StartOperation(req_id, log_unknown, request);
    if (code != 0) {
        return code;
    }
    code = send(request->user_id, GetServiceLabel(request), std::shared_ptr{request});
    return EndOperation(*request, code, async);
}

} // namespace

void SetCompiledSdkVersion(std::int32_t version) {
    g_sdk_version = version;
}

std::int32_t GetRankingByRangeImpl(std::int32_t req_id, std::uint32_t board_id,
                                   std::uint32_t start_rank, void* rank_array, void* a_rank_array,
                                   std::uint64_t rank_array_size, void* comment_array,
                                   std::uint64_t comment_array_size, void* info_array,
                                   std::uint64_t info_array_size, std::uint64_t array_num,
                                   std::uint64_t* last_sort_date, std::uint32_t* total_record,
                                   void* option, bool async) {
    if (option != nullptr) {
        LOG_ERROR(Lib_NpScore, "option argument is not supported");
        return ErrorInvalidArgument;
    }
    if (array_num > MaxRankEntries) {
        LOG_ERROR(Lib_NpScore, "arrayNum {} exceeds max {}", array_num, MaxRankEntries);
        return ErrorInvalidArgument;
    }
    if (start_rank == 0) {
        LOG_ERROR(Lib_NpScore, "startSerialRank must be 1 or higher");
        return ErrorInvalidArgument;
    }
    if ((rank_array == nullptr) == (a_rank_array == nullptr)) {
        LOG_ERROR(Lib_NpScore,
                  "GetRankingByRangeImpl: exactly one of rankArray ({}) and aRankArray ({}) "
                  "must be non-null",
                  rank_array, a_rank_array);
        return ErrorInsufficient;
    }
    if (array_num == 0) {
        LOG_ERROR(Lib_NpScore, "arrayNum must be > 0");
        return ErrorInsufficient;
    }
    const bool a_form = a_rank_array != nullptr;
    if (!RankSizeMatches(a_form, rank_array_size, array_num)) {
        return ErrorArraySize;
    }
    void* const ranks = a_form ? a_rank_array : rank_array;
    if (const std::int32_t code =
            ClearRankArrays(ranks, rank_array_size, comment_array, comment_array_size, info_array,
                            info_array_size, array_num);
        code != 0) {
        return code;
    }
    const NpHandler::RankingOut out{ranks, comment_array, info_array, last_sort_date, total_record};
    const auto num = static_cast<std::uint32_t>(array_num);
    return RunRequest(req_id, true, async, [&](std::int32_t user, std::uint32_t label, auto ctx) {
        auto& handler = NpHandler::Instance();
        return a_form ? handler.GetRankingByRangeA(user, label, board_id, start_rank, num, out,
                                                   std::move(ctx))
                      : handler.GetRankingByRange(user, label, board_id, start_rank, num, out,
                                                  std::move(ctx));
    });
}

std::int32_t GetFriendsRankingImpl(std::int32_t req_id, std::uint32_t board_id,
                                   std::int32_t include_self, void* rank_array, void* a_rank_array,
                                   std::uint64_t rank_array_size, void* comment_array,
                                   std::uint64_t comment_array_size, void* info_array,
                                   std::uint64_t info_array_size, std::uint64_t array_num,
                                   std::uint64_t* last_sort_date, std::uint32_t* total_record,
                                   const OrbisNpScoreFriendsRankingOption* option, bool async) {
    if ((rank_array == nullptr) == (a_rank_array == nullptr)) {
        LOG_ERROR(Lib_NpScore,
                  "GetFriendsRankingImpl: exactly one of rankArray ({}) and aRankArray ({}) "
                  "must be non-null",
                  rank_array, a_rank_array);
        return ErrorInsufficient;
    }
    const bool a_form = a_rank_array != nullptr;
    // Checked before the count limit.
    if (!RankSizeMatches(a_form, rank_array_size, array_num)) {
        return ErrorArraySize;
    }
    std::uint32_t start_rank = 1;
    if (include_self == 0) {
        if (option != nullptr) {
            LOG_ERROR(Lib_NpScore, "includeSelf is 0 but option struct is not null");
            return ErrorInvalidArgument;
        }
    } else if (option != nullptr) {
        if (!Core::GuestCanRead(option, sizeof(*option))) {
            LOG_ERROR(Lib_NpScore, "option struct is not readable");
            return ErrorInvalidArgument;
        }
        if (option->size != sizeof(*option)) {
            LOG_ERROR(Lib_NpScore, "Invalid size for option struct: {}", option->size);
            return ErrorInvalidArgument;
        }
        if (option->start_serial_rank != nullptr) {
            if (!Core::GuestCanRead(option->start_serial_rank, 4)) {
                LOG_ERROR(Lib_NpScore, "option startSerialRank is not readable");
                return ErrorInvalidArgument;
            }
            start_rank = *option->start_serial_rank;
        }
    }
    if (array_num > MaxRankEntries) {
        LOG_ERROR(Lib_NpScore, "arrayNum {} exceeds max {}", array_num, MaxRankEntries);
        return ErrorInvalidArgument;
    }
    if (start_rank == 0) {
        LOG_ERROR(Lib_NpScore, "startSerialRank must be 1 or higher");
        return ErrorInvalidArgument;
    }
    if (array_num == 0) {
        LOG_ERROR(Lib_NpScore, "arrayNum must be greater than 0");
        return ErrorInsufficient;
    }
    void* const ranks = a_form ? a_rank_array : rank_array;
    if (const std::int32_t code =
            ClearRankArrays(ranks, rank_array_size, comment_array, comment_array_size, info_array,
                            info_array_size, array_num);
        code != 0) {
        return code;
    }
    const NpHandler::RankingOut out{ranks, comment_array, info_array, last_sort_date, total_record};
    const auto num = static_cast<std::uint32_t>(array_num);
    return RunRequest(req_id, true, async, [&](std::int32_t user, std::uint32_t label, auto ctx) {
        auto& handler = NpHandler::Instance();
        return a_form ? handler.GetFriendsRankingA(user, label, board_id, include_self != 0,
                                                   start_rank, num, out, std::move(ctx))
                      : handler.GetFriendsRanking(user, label, board_id, include_self != 0,
                                                  start_rank, num, out, std::move(ctx));
    });
}

std::int32_t GetBoardInfoImpl(std::int32_t req_id, std::uint32_t board_id, void* board_info,
                              void* option, bool async) {
    if (option != nullptr) {
        LOG_ERROR(Lib_NpScore, "GetBoardInfo: option must be null, got {}", option);
        return ErrorInvalidArgument;
    }
    if (board_info == nullptr && g_sdk_version >= static_cast<std::int32_t>(BoardInfoNullSdk)) {
        LOG_ERROR(Lib_NpScore, "GetBoardInfo: boardInfo must be non-null");
        return ErrorInsufficient;
    }
    std::shared_ptr<ScoreRequestCtx> request;
    if (const std::int32_t code = StartOperation(req_id, true, request); code != 0) {
        return code;
    }
    if (board_info == nullptr) {
        LOG_INFO(Lib_NpScore, "GetBoardInfo: legacy SDK with null boardInfo — no-op success");
        request->Complete(0);
        return 0;
    }
    if (!Clear(board_info, ScoreBoardInfoSize)) {
        request->Complete(ErrorInvalidArgument);
        return ErrorInvalidArgument;
    }
    const std::int32_t code = NpHandler::Instance().GetBoardInfo(
        request->user_id, GetServiceLabel(request), board_id, board_info, std::shared_ptr{request});
    return EndOperation(*request, code, async);
}

namespace {

// The online id of a record: its characters up to the first NUL, at most 16.
std::string OnlineIdOf(const OrbisNpId& id) {
    return std::string(id.handle.data, strnlen(id.handle.data, sizeof(id.handle.data)));
}

// By online id, with or without pcIds: `pairs` set means the 44-byte pairs.
std::int32_t GetRankingByNpIdCommon(std::int32_t req_id, std::uint32_t board_id, bool with_pc,
                                    const void* ids, std::uint64_t ids_size, void* rank_array,
                                    std::uint64_t rank_array_size, void* comment_array,
                                    std::uint64_t comment_array_size, void* info_array,
                                    std::uint64_t info_array_size, std::uint64_t array_num,
                                    std::uint64_t* last_sort_date, std::uint32_t* total_record,
                                    void* option, bool async) {
    if (with_pc) {
        if (option != nullptr) {
            LOG_ERROR(Lib_NpScore, "Invalid argument: option must be NULL");
            return ErrorInvalidArgument;
        }
        if (rank_array == nullptr || ids == nullptr || array_num == 0) {
            LOG_ERROR(Lib_NpScore, "insufficient argument: idArray={}, arrayNum={}, rankArray={}",
                      ids, array_num, rank_array);
            return ErrorInsufficient;
        }
    } else if (option != nullptr) {
        LOG_ERROR(Lib_NpScore, "Invalid argument");
        return ErrorInvalidArgument;
    }
    if (array_num > MaxPlayers) {
        LOG_ERROR(Lib_NpScore, "Too many npIds requested: {}", array_num);
        return ErrorTooManyPlayers;
    }
    if (!with_pc && (ids == nullptr || rank_array == nullptr)) {
        LOG_ERROR(Lib_NpScore, "insufficient argument: npIdArray={}, rankArray={}", ids,
                  rank_array);
        return ErrorInsufficient;
    }
    const std::uint64_t id_size = with_pc ? sizeof(OrbisNpScoreNpIdPcId) : sizeof(OrbisNpId);
    if (ids_size != array_num * id_size || rank_array_size != array_num * ScorePlayerRankDataSize) {
        LOG_ERROR(Lib_NpScore, "Invalid alignment: {}={}, rankArraySize={}",
                  with_pc ? "idArraySize" : "npIdArraySize", ids_size, rank_array_size);
        return ErrorArraySize;
    }
    if (!Clear(rank_array, rank_array_size)) {
        return ErrorInvalidArgument;
    }
    if (const std::int32_t code = CheckExtras(comment_array, comment_array_size, info_array,
                                              info_array_size, array_num, SizeText::WithSize);
        code != 0) {
        return code;
    }
    if (array_num != 0 && !Core::GuestCanRead(ids, ids_size)) {
        LOG_ERROR(Lib_NpScore, "id array is not readable");
        return ErrorInvalidArgument;
    }
    std::vector<std::string> online_ids;
    std::vector<std::int32_t> pc_ids;
    for (std::uint64_t i = 0; i < array_num; ++i) {
        if (with_pc) {
            const auto& pair = static_cast<const OrbisNpScoreNpIdPcId*>(ids)[i];
            online_ids.push_back(OnlineIdOf(pair.np_id));
            pc_ids.push_back(pair.pc_id);
        } else {
            online_ids.push_back(OnlineIdOf(static_cast<const OrbisNpId*>(ids)[i]));
        }
    }
    const NpHandler::RankingOut out{rank_array, comment_array, info_array, last_sort_date,
                                    total_record};
    return RunRequest(req_id, true, async, [&](std::int32_t user, std::uint32_t label, auto ctx) {
        return NpHandler::Instance().GetRankingByNpId(user, label, board_id, online_ids, pc_ids,
                                                      out, std::move(ctx));
    });
}

// By account id, with or without pcIds.
std::int32_t GetRankingByAccountIdCommon(std::int32_t req_id, std::uint32_t board_id, bool with_pc,
                                         const void* ids, std::uint64_t ids_size, void* rank_array,
                                         std::uint64_t rank_array_size, void* comment_array,
                                         std::uint64_t comment_array_size, void* info_array,
                                         std::uint64_t info_array_size, std::uint64_t array_num,
                                         std::uint64_t* last_sort_date, std::uint32_t* total_record,
                                         void* option, bool async) {
    if (option != nullptr) {
        LOG_ERROR(Lib_NpScore, "{}",
                  with_pc ? "Invalid argument: option must be NULL" : "Invalid argument");
        return ErrorInvalidArgument;
    }
    if (array_num > MaxPlayers) {
        LOG_ERROR(Lib_NpScore, "Too many accountIds requested: {}", array_num);
        return ErrorTooManyPlayers;
    }
    if (ids == nullptr || rank_array == nullptr || array_num == 0) {
        LOG_ERROR(Lib_NpScore, "Insufficient arguments: arrayNum={}, rankArray={}, {}={}",
                  array_num, rank_array, with_pc ? "idArray" : "accountIdArray", ids);
        return ErrorInsufficient;
    }
    const std::uint64_t id_size = with_pc ? sizeof(OrbisNpScoreAccountIdPcId) : 8;
    if (ids_size != array_num * id_size) {
        LOG_ERROR(Lib_NpScore, "Invalid alignment for {}: size {} does not match expected {}",
                  with_pc ? "idArray" : "accountIdArray", ids_size, array_num * id_size);
        return ErrorArraySize;
    }
    if (rank_array_size != array_num * ScorePlayerRankDataASize) {
        LOG_ERROR(Lib_NpScore,
                  "Invalid alignment for rankArray: size {} does not match expected {}",
                  rank_array_size, array_num * ScorePlayerRankDataASize);
        return ErrorArraySize;
    }
    if (!Clear(rank_array, rank_array_size)) {
        return ErrorInvalidArgument;
    }
    if (const std::int32_t code = CheckExtras(comment_array, comment_array_size, info_array,
                                              info_array_size, array_num, SizeText::WithExpected);
        code != 0) {
        return code;
    }
    if (!Core::GuestCanRead(ids, ids_size)) {
        LOG_ERROR(Lib_NpScore, "id array is not readable");
        return ErrorInvalidArgument;
    }
    std::vector<std::int64_t> accounts;
    std::vector<std::int32_t> pc_ids;
    for (std::uint64_t i = 0; i < array_num; ++i) {
        if (with_pc) {
            const auto& pair = static_cast<const OrbisNpScoreAccountIdPcId*>(ids)[i];
            accounts.push_back(static_cast<std::int64_t>(pair.account_id));
            pc_ids.push_back(pair.pc_id);
        } else {
            accounts.push_back(
                static_cast<std::int64_t>(static_cast<const std::uint64_t*>(ids)[i]));
        }
    }
    const NpHandler::RankingOut out{rank_array, comment_array, info_array, last_sort_date,
                                    total_record};
    return RunRequest(req_id, false, async, [&](std::int32_t user, std::uint32_t label, auto ctx) {
        return NpHandler::Instance().GetRankingByAccountId(user, label, board_id, accounts, pc_ids,
                                                           out, std::move(ctx));
    });
}

} // namespace

std::int32_t GetRankingByNpIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                  const OrbisNpId* np_ids, std::uint64_t np_ids_size,
                                  void* rank_array, std::uint64_t rank_array_size,
                                  void* comment_array, std::uint64_t comment_array_size,
                                  void* info_array, std::uint64_t info_array_size,
                                  std::uint64_t array_num, std::uint64_t* last_sort_date,
                                  std::uint32_t* total_record, void* option, bool async) {
    return GetRankingByNpIdCommon(req_id, board_id, false, np_ids, np_ids_size, rank_array,
                                  rank_array_size, comment_array, comment_array_size, info_array,
                                  info_array_size, array_num, last_sort_date, total_record, option,
                                  async);
}

std::int32_t GetRankingByNpIdPcIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                      const OrbisNpScoreNpIdPcId* ids, std::uint64_t ids_size,
                                      void* rank_array, std::uint64_t rank_array_size,
                                      void* comment_array, std::uint64_t comment_array_size,
                                      void* info_array, std::uint64_t info_array_size,
                                      std::uint64_t array_num, std::uint64_t* last_sort_date,
                                      std::uint32_t* total_record, void* option, bool async) {
    return GetRankingByNpIdCommon(req_id, board_id, true, ids, ids_size, rank_array,
                                  rank_array_size, comment_array, comment_array_size, info_array,
                                  info_array_size, array_num, last_sort_date, total_record, option,
                                  async);
}

std::int32_t GetRankingByAccountIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                       const std::uint64_t* account_ids,
                                       std::uint64_t account_ids_size, void* rank_array,
                                       std::uint64_t rank_array_size, void* comment_array,
                                       std::uint64_t comment_array_size, void* info_array,
                                       std::uint64_t info_array_size, std::uint64_t array_num,
                                       std::uint64_t* last_sort_date, std::uint32_t* total_record,
                                       void* option, bool async) {
    return GetRankingByAccountIdCommon(req_id, board_id, false, account_ids, account_ids_size,
                                       rank_array, rank_array_size, comment_array,
                                       comment_array_size, info_array, info_array_size, array_num,
                                       last_sort_date, total_record, option, async);
}

std::int32_t GetRankingByAccountIdPcIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                           const OrbisNpScoreAccountIdPcId* ids,
                                           std::uint64_t ids_size, void* rank_array,
                                           std::uint64_t rank_array_size, void* comment_array,
                                           std::uint64_t comment_array_size, void* info_array,
                                           std::uint64_t info_array_size, std::uint64_t array_num,
                                           std::uint64_t* last_sort_date,
                                           std::uint32_t* total_record, void* option, bool async) {
    return GetRankingByAccountIdCommon(req_id, board_id, true, ids, ids_size, rank_array,
                                       rank_array_size, comment_array, comment_array_size,
                                       info_array, info_array_size, array_num, last_sort_date,
                                       total_record, option, async);
}

} // namespace Libraries::Np::NpScore
