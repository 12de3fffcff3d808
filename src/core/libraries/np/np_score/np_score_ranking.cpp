// Rankings and board information: each worker checks and clears the game's arrays, then runs
// the request through the handler; its reply fills the arrays.
#include <cstring>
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

// The comment and info arrays: each checked against arrayNum, then cleared.
std::int32_t CheckExtras(void* comments, std::uint64_t comments_size, void* infos,
                         std::uint64_t infos_size, std::uint64_t array_num,
                         const char* comment_text, const char* info_text, bool with_sizes) {
    if (comments != nullptr) {
        if (comments_size != array_num * ScoreCommentSize) {
            if (with_sizes) {
                LOG_ERROR(Lib_NpScore, "{}{}{}", comment_text, comments_size,
                          array_num * ScoreCommentSize);
            } else {
                LOG_ERROR(Lib_NpScore, "{}", comment_text);
            }
            return ErrorArraySize;
        }
        if (!Clear(comments, comments_size)) {
            return ErrorInvalidArgument;
        }
    }
    if (infos != nullptr) {
        if (infos_size != array_num * ScoreGameInfoSize) {
            if (with_sizes) {
                LOG_ERROR(Lib_NpScore, "{}{}{}", info_text, infos_size,
                          array_num * ScoreGameInfoSize);
            } else {
                LOG_ERROR(Lib_NpScore, "{}", info_text);
            }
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
    return CheckExtras(comments, comments_size, infos, infos_size, array_num,
                       "Invalid alignment for commentArray", "Invalid alignment for infoArray",
                       false);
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

} // namespace Libraries::Np::NpScore
