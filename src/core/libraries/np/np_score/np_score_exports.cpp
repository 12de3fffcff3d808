// The ranking, game-data and comment exports over their workers, the exports this library
// accepts without serving, and the library's registration with the loader.
#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_score/np_score.h"
#include "core/memory.h"

namespace Libraries::Np::NpScore {

// The ranking exports' output half as logged arguments and in the log line.
#define SCORE_RANK_OUT_LOG_ARGS                                                                    \
    rank_array, rank_array_size, comment_array, comment_array_size, info_array, info_array_size,   \
        array_num, fmt::ptr(last_sort_date), fmt::ptr(total_record)
// Holds ten placeholders, while SCORE_RANK_OUT_LOG_ARGS supplies nine values, so a log call must
// add its own `option` as the last argument. The tail is joined by literal concatenation, which
// means the text before it has to be a string literal as well, ending in a comma and a space. An
// output added to one macro has to be added to the other at the same place.
#define SCORE_RANK_OUT_TAIL                                                                        \
    "rankArray={}, rankArraySize={}, commentArray={}, commentArraySize={}, infoArray={}, "         \
    "infoArraySize={}, arrayNum={}, lastSortDate={}, totalRecord={}, option={}"

namespace {

// A request the game may wait on next gets a result, so that wait ends; one that already holds
// a result keeps it.
void CompleteCrossSave(std::int32_t req_id) {
    // The lookup takes the library lock itself, so the caller must not hold it. The shared pointer
    // keeps the request alive through the completion even if another thread deletes its id
    // meanwhile. An unknown id gives an empty pointer and is passed over silently; the export
    // still answers 0.
    if (const auto request = LookupRequest(req_id)) {
        request->Complete(0);
    }
}

// Turns the one rank array of an export into the worker's two slots, of which one stays null. With
// `a_form` false an array P becomes (P, nullptr), with `a_form` true it becomes (nullptr, P). A
// null array from the game leaves both slots null in either form. Nothing is logged here, so the
// exports that call it write their own line.
std::int32_t RangeExport(std::int32_t req_id, std::uint32_t board_id, std::uint32_t start_rank,
                         SCORE_RANK_OUT_PARAMS, void* option, bool a_form, bool async) {
    // The plain array goes first and the A array second. Both are void pointers, so swapping them
    // would still compile and make the worker take one record layout for the other. The single
    // `rank_array_size` describes whichever slot is filled.
    return GetRankingByRangeImpl(req_id, board_id, start_rank, a_form ? nullptr : rank_array,
                                 a_form ? rank_array : nullptr, rank_array_size, comment_array,
                                 comment_array_size, info_array, info_array_size, array_num,
                                 last_sort_date, total_record, option, async);
}

// Serves all four friends exports, which differ in the two flags alone, and logs for them. Its
// option is a typed structure and not a bare void pointer, hence the `fmt::ptr` around it in the
// log call: fmt refuses to format object pointers other than void ones.
std::int32_t FriendsExport(std::int32_t req_id, std::uint32_t board_id, std::int32_t include_self,
                           SCORE_RANK_OUT_PARAMS, const OrbisNpScoreFriendsRankingOption* option,
                           bool a_form, bool async) {
    LOG_INFO(Lib_NpScore, "called reqId={}, boardId={}, includeSelf={}, " SCORE_RANK_OUT_TAIL,
             req_id, board_id, include_self, SCORE_RANK_OUT_LOG_ARGS, fmt::ptr(option));
    // The same split as in RangeExport: one of the two rank slots carries the array and the other
    // is null. `include_self` is handed on as the game gave it, without being reduced to 0 or 1.
    return GetFriendsRankingImpl(req_id, board_id, include_self, a_form ? nullptr : rank_array,
                                 a_form ? rank_array : nullptr, rank_array_size, comment_array,
                                 comment_array_size, info_array, info_array_size, array_num,
                                 last_sort_date, total_record, option, async);
}

// Has no `a_form` flag, since the account-id worker takes a single rank array. The plain and Async
// exports therefore differ here only in `async`. The id array and its size are passed on
// unchecked, so judging a null or odd-sized array is left to the worker.
std::int32_t AccountIdExport(std::int32_t req_id, std::uint32_t board_id,
                             const std::uint64_t* account_ids, std::uint64_t account_ids_size,
                             SCORE_RANK_OUT_PARAMS, void* option, bool async) {
    LOG_INFO(Lib_NpScore,
             "called reqId={}, boardId={}, accountIdArray={}, accountIdArraySize={}, "
             "" SCORE_RANK_OUT_TAIL,
             req_id, board_id, fmt::ptr(account_ids), account_ids_size, SCORE_RANK_OUT_LOG_ARGS,
             option);
    // SCORE_RANK_OUT_ARGS expands to nine plain identifiers, so it works only where the parameters
    // come from SCORE_RANK_OUT_PARAMS or carry the same names. Renaming a parameter in one of the
    // two macros breaks each function that uses this shorthand.
    return GetRankingByAccountIdImpl(req_id, board_id, account_ids, account_ids_size,
                                     SCORE_RANK_OUT_ARGS, option, async);
}

// Each entry is a 16-byte record, an 8-byte account id followed by a 4-byte character id and 4
// bytes of padding, so three entries span 48 bytes. The array of AccountIdExport has a stride of
// 8, which is why the two need separate workers and cannot share one pointer type.
std::int32_t AccountIdPcIdExport(std::int32_t req_id, std::uint32_t board_id,
                                 const OrbisNpScoreAccountIdPcId* ids, std::uint64_t ids_size,
                                 SCORE_RANK_OUT_PARAMS, void* option, bool async) {
    LOG_INFO(Lib_NpScore,
             "called reqId={}, boardId={}, idArray={}, idArraySize={}, " SCORE_RANK_OUT_TAIL,
             req_id, board_id, fmt::ptr(ids), ids_size, SCORE_RANK_OUT_LOG_ARGS, option);
    return GetRankingByAccountIdPcIdImpl(req_id, board_id, ids, ids_size, SCORE_RANK_OUT_ARGS,
                                         option, async);
}

// The board-information path has one output buffer and none of the shared ranking outputs.
// `board_info` is logged as an address and not read here, so a null pointer reaches the worker as
// it is.
std::int32_t BoardInfoExport(std::int32_t req_id, std::uint32_t board_id, void* board_info,
                             void* option, bool async) {
    LOG_INFO(Lib_NpScore, "called reqId={}, boardId={}, boardInfo={}, option={}", req_id, board_id,
             board_info, option);
    return GetBoardInfoImpl(req_id, board_id, board_info, option, async);
}

} // namespace

// Stands outside the macro below because its log line carries four values where the macro's
// carries thirteen. The two closing flags of the call select the plain record form and the form
// that waits for the result.
std::int32_t sceNpScoreGetRankingByRange(std::int32_t req_id, std::uint32_t board_id,
                                         std::uint32_t start_rank, SCORE_RANK_OUT_PARAMS,
                                         void* option) {
    LOG_INFO(Lib_NpScore, "called reqId={}, boardId={}, startSerialRank={}, arrayNum={}", req_id,
             board_id, start_rank, array_num);
    return RangeExport(req_id, board_id, start_rank, SCORE_RANK_OUT_ARGS, option, false, false);
}

// Each expansion logs the call once and then goes through RangeExport, which adds no line of its
// own. `a_form` and `async` are macro parameters, so the literals true or false are pasted
// straight into the call. All outputs are named one by one and must stay in the order of
// SCORE_RANK_OUT_PARAMS, since several neighbours share a type and a swap would compile.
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
// The flags have to agree with the name by hand: A in the suffix means `a_form` true, Async means
// `async` true, and AAsync means both. Nothing checks this, so a wrong pair would build and answer
// with the other record layout or the other waiting behaviour.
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
    // The id array is shown as an address through `fmt::ptr` and its entries are not read for the
    // log, so a bad pointer from the game does no harm at this point.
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
    // Goes to the same worker as the plain export; only the last argument differs. With `async`
    // true the call returns without waiting for the reply, and the game collects the result later
    // through the poll or wait export with the same request id.
    return GetRankingByNpIdImpl(req_id, board_id, np_ids, np_ids_size, SCORE_RANK_OUT_ARGS, option,
                                true);
}

std::int32_t sceNpScoreGetRankingByNpIdPcId(std::int32_t req_id, std::uint32_t board_id,
                                            const OrbisNpScoreNpIdPcId* ids, std::uint64_t ids_size,
                                            SCORE_RANK_OUT_PARAMS, void* option) {
    // Written on every call before the worker runs, so despite its error level this line says
    // nothing about whether the call succeeded. The same holds for the Async form below.
    LOG_ERROR(Lib_NpScore,
              "called reqId={}, boardId={}, idArray={}, idArraySize={}, rankArray={}, "
              "rankArraySize={}, arrayNum={}",
              req_id, board_id, fmt::ptr(ids), ids_size, rank_array, rank_array_size, array_num);
    // The entries are 44 bytes, an online id of 36 bytes, a 4-byte character id and 4 bytes of
    // padding. An array meant for the export without character ids has a stride of 36, so the two
    // must not be passed to each other's worker.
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
    // No log call is needed here, because AccountIdExport writes the line before it calls the
    // worker.
    return AccountIdExport(req_id, board_id, account_ids, account_ids_size, SCORE_RANK_OUT_ARGS,
                           option, false);
}

std::int32_t sceNpScoreGetRankingByAccountIdAsync(std::int32_t req_id, std::uint32_t board_id,
                                                  const std::uint64_t* account_ids,
                                                  std::uint64_t account_ids_size,
                                                  SCORE_RANK_OUT_PARAMS, void* option) {
    // Comes on top of the fuller line that AccountIdExport writes, so one Async call appears twice
    // in the log while the plain form appears once. Two lines with the same request id are not two
    // calls here.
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
// Lets one export macro log either kind of key: overload resolution picks this version for an
// online id and the next for an account number. The conversion to a void pointer is what fmt needs
// to print an address. The id itself is not read, so null is fine here.
const void* Shown(const OrbisNpId* np_id) {
    return np_id;
}
// Passes the number through unchanged, so that the macro can wrap its key in the same call
// whatever the key's type is. A new key type would need an overload of its own.
std::uint64_t Shown(std::uint64_t account_id) {
    return account_id;
}
} // namespace

// `key_text` must be a string literal, since it is joined to its neighbours: "npId" gives the log
// text "boardId={}, npId={}, totalSize={}". The parameter is called by `key_name` throughout, and
// the header's name `key` for it does not matter to the declaration. `impl` must take the key as
// its third parameter.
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
// Makes the plain export and its twin from one line, pasting Async onto the name, so
// sceNpScoreGetGameData also yields sceNpScoreGetGameDataAsync. Both expansions use the same
// worker and log text and differ only in the final flag.
#define SCORE_GAME_DATA_PAIR(name, impl, key_type, key_name, key_text)                             \
    SCORE_GAME_DATA_EXPORT(name, impl, key_type, key_name, key_text, false)                        \
    SCORE_GAME_DATA_EXPORT(name##Async, impl, key_type, key_name, key_text, true)
// Each line here defines two exports, so a search for the Async name finds its declaration and
// registration but no written-out body.
SCORE_GAME_DATA_PAIR(sceNpScoreGetGameData, GetGameDataImpl, const OrbisNpId*, np_id, "npId")
SCORE_GAME_DATA_PAIR(sceNpScoreGetGameDataByAccountId, GetGameDataByAccountIdImpl, std::uint64_t,
                     account_id, "accountId")
#undef SCORE_GAME_DATA_PAIR
#undef SCORE_GAME_DATA_EXPORT

namespace {

// One call may bring only a piece of the blob: `send_size` is the length of this piece,
// `total_size` that of the whole. A blob of 300 bytes sent as three pieces of 100 logs three lines
// with totalSize=300 and sendSize=100. The pieces belong together through the request id, under
// which the game-data state is kept.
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
    // Null gets a word of its own, so the log tells a comment the game left out from one whose
    // address could not be read.
    if (comment == nullptr) {
        return "null";
    }
    // The bound keeps the log from running through an endless string, yet still shows that a
    // comment is too long. A comment of 255 bytes, the longest accepted, appears whole; one of 400
    // is cut to 256, which is already past the limit.
    const auto length = Core::GuestStringLength(comment, 256);
    // The test asks whether a length was found, not whether it is above zero, so an empty comment
    // shows as empty text and not as unreadable. The copy takes an explicit length because a text
    // cut at the bound has no terminator there.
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
    // The comment goes through CommentText and not straight to the formatter, which would read a
    // char pointer as a string up to its terminator and throws on null.
    LOG_INFO(Lib_NpScore, "called reqId={}, comment={}, option={}", req_id, CommentText(comment),
             option);
    // The worker receives the game's own pointer and not the text built for the log, so the cut at
    // 256 bytes affects what is shown and never what is checked.
    return CensorCommentImpl(req_id, comment, option, false);
}

std::int32_t sceNpScoreCensorCommentAsync(std::int32_t req_id, const char* comment, void* option) {
    LOG_INFO(Lib_NpScore, "called reqId={}, comment={}, option={}", req_id, CommentText(comment),
             option);
    return CensorCommentImpl(req_id, comment, option, true);
}

std::int32_t sceNpScoreSanitizeComment(std::int32_t req_id, const char* comment,
                                       char* sanitized_comment, void* option) {
    // The output buffer is a char pointer too, but it has not been filled yet. `fmt::ptr` prints
    // its address; without it the formatter would read whatever the buffer holds as text.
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

// This and the next stub need a body although they do no work, because RegisterLib takes the
// address of each and the program would not link without them.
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
    // The query sits inside the asserted condition and fills `version` as a side effect; 0 is its
    // success code. A failure is treated as fatal, as board information depends on the value.
    ASSERT_MSG(Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version) == 0,
               "Failed to get compiled SDK version.");
    // Stored before the first export is added, so no board-information call can arrive through
    // this table while the version is still unset.
    SetCompiledSdkVersion(static_cast<std::int32_t>(version));

    // In the ASCII order of the names.
    const LibExports add{sym, "libSceNpScore"};
    // Each line ties an import id to a function. Nothing here derives the id from the name, so a
    // wrong pairing still compiles and sends the game into a function with other parameters.
    // Renaming a function leaves its id as it is.
    add("1i7kmKbX6hk", sceNpScoreAbortRequest);
    add("2b3TI0mDYiI", sceNpScoreCensorComment);
    add("4eOvDyN-aZc", sceNpScoreCensorCommentAsync);
    add("dTXC+YcePtM", sceNpScoreChangeModeForOtherSaveDataOwners);
    add("KnNA1TEgtBI", sceNpScoreCreateNpTitleCtx);
    add("GWnWQNXZH5M", sceNpScoreCreateNpTitleCtxA);
    add("gW8qyjYrUbk", sceNpScoreCreateRequest);
    // Not to be confused with the two CreateNpTitleCtx exports above, which make title contexts.
    // This one is a stub that answers 0 and makes none.
    add("qW9M0bQ-Zx0", sceNpScoreCreateTitleCtx);
    add("G0pE+RNCwfk", sceNpScoreDeleteNpTitleCtx);
    add("dK8-SgYf6r4", sceNpScoreDeleteRequest);
    add("LoVMVrijVOk", sceNpScoreGetBoardInfo);
    add("Q0Avi9kebsY", sceNpScoreGetBoardInfoAsync);
    add("8kuIzUw6utQ", sceNpScoreGetFriendsRanking);
    add("gMbOn+-6eXA", sceNpScoreGetFriendsRankingA);
    add("6-G9OxL5DKg", sceNpScoreGetFriendsRankingAAsync);
    // The order is by byte value, where capitals precede small letters: after the common stem,
    // AAsync comes before Async because 'A' is 65 and 's' is 115, and both come before
    // ForCrossSave because 'A' sorts before 'F'.
    add("7SuMUlN7Q6I", sceNpScoreGetFriendsRankingAsync);
    add("AgcxgceaH8k", sceNpScoreGetFriendsRankingForCrossSave);
    add("m6F7sE1HQZU", sceNpScoreGetFriendsRankingForCrossSaveAsync);
    add("zKoVok6FFEI", sceNpScoreGetGameData);
    add("JjOFRVPdQWc", sceNpScoreGetGameDataAsync);
    add("Lmtc9GljeUA", sceNpScoreGetGameDataByAccountId);
    add("PP9jx8s0574", sceNpScoreGetGameDataByAccountIdAsync);
    add("K9tlODTQx3c", sceNpScoreGetRankingByAccountId);
    add("dRszNNyGWkw", sceNpScoreGetRankingByAccountIdAsync);
    add("3Ybj4E1qNtY", sceNpScoreGetRankingByAccountIdForCrossSave);
    add("Kc+3QK84AKM", sceNpScoreGetRankingByAccountIdForCrossSaveAsync);
    add("wJPWycVGzrs", sceNpScoreGetRankingByAccountIdPcId);
    add("bFVjDgxFapc", sceNpScoreGetRankingByAccountIdPcIdAsync);
    add("oXjVieH6ZGQ", sceNpScoreGetRankingByAccountIdPcIdForCrossSave);
    add("nXaF1Bxb-Nw", sceNpScoreGetRankingByAccountIdPcIdForCrossSaveAsync);
    add("9mZEgoiEq6Y", sceNpScoreGetRankingByNpId);
    add("Rd27dqUFZV8", sceNpScoreGetRankingByNpIdAsync);
    add("ETS-uM-vH9Q", sceNpScoreGetRankingByNpIdPcId);
    add("FsouSN0ykN8", sceNpScoreGetRankingByNpIdPcIdAsync);
    add("KBHxDjyk-jA", sceNpScoreGetRankingByRange);
    add("MA9vSt7JImY", sceNpScoreGetRankingByRangeA);
    add("y5ja7WI05rs", sceNpScoreGetRankingByRangeAAsync);
    add("rShmqXHwoQE", sceNpScoreGetRankingByRangeAsync);
    add("nRoYV2yeUuw", sceNpScoreGetRankingByRangeForCrossSave);
    add("AZ4eAlGDy-Q", sceNpScoreGetRankingByRangeForCrossSaveAsync);
    // The Async exports depend on this entry and on the wait entry at the end of the list: these
    // are the calls through which a game gets the result of a request it did not wait for.
    add("m1DfNRstkSQ", sceNpScorePollAsync);
    add("bcoVwcBjQ9E", sceNpScoreRecordGameData);
    add("1gL5PwYzrrw", sceNpScoreRecordGameDataAsync);
    add("zT0XBtgtOSI", sceNpScoreRecordScore);
    add("ANJssPz3mY0", sceNpScoreRecordScoreAsync);
    add("r4oAo9in0TA", sceNpScoreSanitizeComment);
    add("3UVqGJeDf30", sceNpScoreSanitizeCommentAsync);
    add("bygbKdHmjn4", sceNpScoreSetPlayerCharacterId);
    add("yxK68584JAU", sceNpScoreSetThreadParam);
    add("S3xZj35v8Z8", sceNpScoreSetTimeout);
    add("fqk8SC63p1U", sceNpScoreWaitAsync);
    // The eleven entries below repeat ids from the list above and lead to the same functions, so
    // both library names work on the same title contexts and requests. If an id or a function
    // changes above, its twin here has to change too. The A, account-id and cross-save exports
    // have no entry under this name.
    const LibExports compat{sym, "libSceNpScoreCompat", 1, "libSceNpScore"};
    compat("KnNA1TEgtBI", sceNpScoreCreateNpTitleCtx);
    compat("8kuIzUw6utQ", sceNpScoreGetFriendsRanking);
    compat("7SuMUlN7Q6I", sceNpScoreGetFriendsRankingAsync);
    compat("zKoVok6FFEI", sceNpScoreGetGameData);
    compat("JjOFRVPdQWc", sceNpScoreGetGameDataAsync);
    compat("9mZEgoiEq6Y", sceNpScoreGetRankingByNpId);
    compat("Rd27dqUFZV8", sceNpScoreGetRankingByNpIdAsync);
    compat("ETS-uM-vH9Q", sceNpScoreGetRankingByNpIdPcId);
    compat("FsouSN0ykN8", sceNpScoreGetRankingByNpIdPcIdAsync);
    compat("KBHxDjyk-jA", sceNpScoreGetRankingByRange);
    compat("rShmqXHwoQE", sceNpScoreGetRankingByRangeAsync);
}

#undef SCORE_RANK_OUT_TAIL
#undef SCORE_RANK_OUT_LOG_ARGS

} // namespace Libraries::Np::NpScore
