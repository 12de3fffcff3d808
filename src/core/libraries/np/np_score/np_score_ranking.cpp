// Rankings and board information: each worker checks and clears the game's arrays, then runs
// the request through the handler; its reply fills the arrays.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_handler/np_score_requests.h"
#include "core/libraries/np/np_score/np_score.h"
#include "core/memory.h"

namespace Libraries::Np::NpScore {

namespace {

// These codes have the top bit set, so the cast makes each a negative std::int32_t. The workers
// return 0 for success and hand such a code back unchanged, so a plain test against 0 tells the
// two apart.
constexpr auto ErrorInsufficient = static_cast<std::int32_t>(0x8055070c);
constexpr auto ErrorArraySize = static_cast<std::int32_t>(0x80550714);
constexpr auto ErrorTooManyPlayers = static_cast<std::int32_t>(0x80550719);
constexpr std::uint64_t MaxRankEntries = 100;
// The limit itself is accepted: 101 ids pass the check and 102 give ErrorTooManyPlayers. The limit
// also keeps the later size products small enough not to overflow.
constexpr std::uint64_t MaxPlayers = 101;
constexpr std::uint32_t BoardInfoNullSdk = 0x02500000;

// Read only by GetBoardInfoImpl. Until SetCompiledSdkVersion runs it is 0, which counts as older
// than BoardInfoNullSdk, so a null boardInfo is then accepted.
std::int32_t g_sdk_version = 0;

// Zero-fills what the game passed; false (logged) when that is not the game's writable memory.
bool Clear(void* array, std::uint64_t size) {
    // Nothing to clear counts as success, which lets optional arrays pass through. A caller that
    // needs the array must therefore refuse null itself before it gets here.
    if (array == nullptr || size == 0) {
        return true;
    }
    // The range is tested before memset touches it, so a bad pointer from the game becomes an
    // error code instead of a fault in the emulator.
    if (!Core::GuestCanWrite(array, size)) {
        LOG_ERROR(Lib_NpScore, "array at {} of {} bytes is not writable", array, size);
        return false;
    }
    std::memset(array, 0, size);
    return true;
}

// A ranking fills the plain or the A array: exactly one is given (logged when not).
bool OneRankArray(const void* rank_array, const void* a_rank_array, const char* worker) {
    // The two null tests differ only when one pointer is set and the other is not. Both null and
    // both set give equal tests and fall through to the error.
    if ((rank_array == nullptr) != (a_rank_array == nullptr)) {
        return true;
    }
    LOG_ERROR(Lib_NpScore, "{}: exactly one of rankArray ({}) and aRankArray ({}) must be non-null",
              worker, rank_array, a_rank_array);
    return false;
}

// How a worker words a comment or info array of the wrong size.
enum class SizeText { Plain, WithSize, WithExpected };

// Only the wording depends on `text`; the caller returns the same ErrorArraySize for each. `size`
// is unused by Plain, and `expected` is used by WithExpected alone.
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

// One optional array of `record`-byte entries: checked against arrayNum, then cleared.
std::int32_t CheckExtra(void* array, std::uint64_t size, std::uint64_t array_num,
                        std::uint64_t record, const char* name, SizeText text) {
    // An array the game left out is skipped whatever its size argument says, so a stray size
    // beside a null pointer is no error.
    if (array == nullptr) {
        return 0;
    }
    // The match must be exact, not just large enough: for 10 entries `size` has to be 10 *
    // `record`. The callers have already limited array_num to 100 or 101, so the product cannot
    // wrap.
    if (size != array_num * record) {
        LogExtraSize(text, name, size, array_num * record);
        return ErrorArraySize;
    }
    // A wrong size and unwritable memory give different codes: ErrorArraySize above,
    // ErrorInvalidArgument here.
    return Clear(array, size) ? 0 : ErrorInvalidArgument;
}

// The comment and info arrays, in that order.
std::int32_t CheckExtras(void* comments, std::uint64_t comments_size, void* infos,
                         std::uint64_t infos_size, std::uint64_t array_num, SizeText text) {
    // Comments are checked and cleared before the infos are looked at. If both sizes are wrong,
    // only commentArray is logged, and a bad infoArray leaves the comments already zeroed.
    if (const std::int32_t code =
            CheckExtra(comments, comments_size, array_num, ScoreCommentSize, "commentArray", text);
        code != 0) {
        return code;
    }
    return CheckExtra(infos, infos_size, array_num, ScoreGameInfoSize, "infoArray", text);
}

// The rank array cleared, then the comment and info arrays checked (their sizes logged as `text`
// says).
std::int32_t ClearRankArrays(void* ranks, std::uint64_t ranks_size, void* comments,
                             std::uint64_t comments_size, void* infos, std::uint64_t infos_size,
                             std::uint64_t array_num, SizeText text) {
    // The size of the rank array is not compared here, as its record size depends on the kind of
    // ranking. Callers must have matched it to array_num before this point.
    if (!Clear(ranks, ranks_size)) {
        return ErrorInvalidArgument;
    }
    return CheckExtras(comments, comments_size, infos, infos_size, array_num, text);
}

// Range and friends: at most 100 entries, from rank 1 or later.
bool CountAndStartValid(std::uint64_t array_num, std::uint32_t start_rank) {
    // A count of 0 passes this test. Both callers refuse it separately, because it has its own
    // code, ErrorInsufficient, rather than ErrorInvalidArgument.
    if (array_num > MaxRankEntries) {
        LOG_ERROR(Lib_NpScore, "arrayNum {} exceeds max {}", array_num, MaxRankEntries);
        return false;
    }
    if (start_rank == 0) {
        LOG_ERROR(Lib_NpScore, "startSerialRank must be 1 or higher");
        return false;
    }
    return true;
}

// A count past any real size cannot match; the product is formed only when it can.
bool RankSizeMatches(bool a_form, std::uint64_t size, std::uint64_t array_num) {
    // The two forms have records of different sizes, so the same byte count can be right for one
    // and wrong for the other.
    const std::uint64_t slot = a_form ? ScoreRankDataASize : ScoreRankDataSize;
    // The division comes first because the product could wrap for a huge count. With a slot size
    // divisible by 8, a count of 2^61 would multiply to 0 and match a size of 0; here size / slot
    // is 0, so the count is refused. A count of 0 with size 0 does match, which is why the callers
    // test for zero themselves.
    if (array_num <= size / slot && size == array_num * slot) {
        return true;
    }
    LOG_ERROR(Lib_NpScore, "Invalid alignment for rankArray (got {}, expected {} for {} variant)",
              size, array_num * slot, a_form ? "A" : "non-A");
    return false;
}

// The request protocol around one handler call.
template <typename Send>
std::int32_t RunRequest(std::int32_t req_id, bool log_unknown, bool async, Send send) {
    std::shared_ptr<ScoreRequestCtx> request;
    // When this fails there is no operation to end, so the code goes straight back and neither
    // `send` nor EndOperation runs.
    std::int32_t code = StartOperation(req_id, log_unknown, request);
    if (code != 0) {
        return code;
    }
    // The braces make a second shared_ptr to the same context for the handler to take. `request`
    // itself must stay set, since EndOperation uses it after the call.
    code = send(request->user_id, GetServiceLabel(request), std::shared_ptr{request});
    return EndOperation(*request, code, async);
}

// Range and friends: the rank array cleared and the comment and info arrays checked, then the
// request sent by `send(handler, user, label, count, out, ctx)`.
template <typename Send>
std::int32_t RunRanking(std::int32_t req_id, bool async, SCORE_RANK_OUT_PARAMS, Send send) {
    // The array names come from SCORE_RANK_OUT_PARAMS and are passed by position, so the order at
    // each call must follow the macro. This step runs before the request is started: a bad array
    // leaves the request untouched, while an unknown request id is reported only after the arrays
    // have been zeroed.
    if (const std::int32_t code =
            ClearRankArrays(rank_array, rank_array_size, comment_array, comment_array_size,
                            info_array, info_array_size, array_num, SizeText::Plain);
        code != 0) {
        return code;
    }
    // The record carries the game's own pointers, not copies, so the reply is written into the
    // arrays that were just cleared.
    const NpHandler::RankingOut out{rank_array, comment_array, info_array, last_sort_date,
                                    total_record};
    // Nothing is lost in the narrowing, because both callers have already held array_num to 100 or
    // less.
    const auto num = static_cast<std::uint32_t>(array_num);
    // Capturing by reference works because RunRequest calls the lambda before it returns, while
    // `num`, `out` and `send` are still alive.
    return RunRequest(req_id, true, async, [&](std::int32_t user, std::uint32_t label, auto ctx) {
        return send(NpHandler::Instance(), user, label, num, out, std::move(ctx));
    });
}

} // namespace

// The value matters from the next GetBoardInfoImpl call on; the rankings do not look at it.
void SetCompiledSdkVersion(std::int32_t version) {
    g_sdk_version = version;
}

std::int32_t GetRankingByRangeImpl(std::int32_t req_id, std::uint32_t board_id,
                                   std::uint32_t start_rank, SCORE_RANK_OR_A_OUT_PARAMS,
                                   void* option, bool async) {
    if (option != nullptr) {
        LOG_ERROR(Lib_NpScore, "option argument is not supported");
        return ErrorInvalidArgument;
    }
    // The order of these checks decides which code the game sees when several arguments are wrong.
    // Here the count limit comes first, so 101 entries with a wrong array size give
    // ErrorInvalidArgument; the friends ranking reports ErrorArraySize for the same mistake.
    if (!CountAndStartValid(array_num, start_rank)) {
        return ErrorInvalidArgument;
    }
    if (!OneRankArray(rank_array, a_rank_array, "GetRankingByRangeImpl")) {
        return ErrorInsufficient;
    }
    // A zero count has to be caught before the size check, which would accept it together with a
    // size of 0.
    if (array_num == 0) {
        LOG_ERROR(Lib_NpScore, "arrayNum must be > 0");
        return ErrorInsufficient;
    }
    const bool a_form = a_rank_array != nullptr;
    if (!RankSizeMatches(a_form, rank_array_size, array_num)) {
        return ErrorArraySize;
    }
    // From here on the two forms share one pointer, so `a_form` must travel to the handler as well
    // to tell it which record layout to write.
    return RunRanking(req_id, async, a_form ? a_rank_array : rank_array, rank_array_size,
                      comment_array, comment_array_size, info_array, info_array_size, array_num,
                      last_sort_date, total_record,
                      [&](NpHandler& handler, std::int32_t user, std::uint32_t label,
                          std::uint32_t num, const NpHandler::RankingOut& out, auto ctx) {
                          return handler.GetRankingByRange(user, label, board_id, start_rank, num,
                                                           out, std::move(ctx), a_form);
                      });
}

std::int32_t GetFriendsRankingImpl(std::int32_t req_id, std::uint32_t board_id,
                                   std::int32_t include_self, SCORE_RANK_OR_A_OUT_PARAMS,
                                   const OrbisNpScoreFriendsRankingOption* option, bool async) {
    // This must come before the size check, since `a_form` only means something when exactly one
    // of the two arrays is given.
    if (!OneRankArray(rank_array, a_rank_array, "GetFriendsRankingImpl")) {
        return ErrorInsufficient;
    }
    const bool a_form = a_rank_array != nullptr;
    // Checked before the count limit.
    if (!RankSizeMatches(a_form, rank_array_size, array_num)) {
        return ErrorArraySize;
    }
    // Rank 1 is the start unless the option names another one. An option whose start_serial_rank
    // is null keeps this default too.
    std::uint32_t start_rank = 1;
    // Without the player in the list no option is accepted, not even a well-formed one. The
    // pointer is refused without being read.
    if (include_self == 0) {
        if (option != nullptr) {
            LOG_ERROR(Lib_NpScore, "includeSelf is 0 but option struct is not null");
            return ErrorInvalidArgument;
        }
    } else if (option != nullptr) {
        // The struct must be readable before its size field is looked at, and the size must match
        // exactly before the pointer behind it is used.
        if (!Core::GuestCanRead(option, sizeof(*option))) {
            LOG_ERROR(Lib_NpScore, "option struct is not readable");
            return ErrorInvalidArgument;
        }
        if (option->size != sizeof(*option)) {
            LOG_ERROR(Lib_NpScore, "Invalid size for option struct: {}", option->size);
            return ErrorInvalidArgument;
        }
        if (option->start_serial_rank != nullptr) {
            // The rank lies at a separate address in the game's memory, so the test of the struct
            // says nothing about it. The 4 bytes are the std::uint32_t read below.
            if (!Core::GuestCanRead(option->start_serial_rank, 4)) {
                LOG_ERROR(Lib_NpScore, "option startSerialRank is not readable");
                return ErrorInvalidArgument;
            }
            start_rank = *option->start_serial_rank;
        }
    }
    // This waits until the option has been read so that a rank from the game is tested as well: an
    // option pointing at 0 is refused here.
    if (!CountAndStartValid(array_num, start_rank)) {
        return ErrorInvalidArgument;
    }
    if (array_num == 0) {
        LOG_ERROR(Lib_NpScore, "arrayNum must be greater than 0");
        return ErrorInsufficient;
    }
    // include_self arrives as an integer and becomes a bool for the handler, so any nonzero value
    // counts as yes.
    return RunRanking(
        req_id, async, a_form ? a_rank_array : rank_array, rank_array_size, comment_array,
        comment_array_size, info_array, info_array_size, array_num, last_sort_date, total_record,
        [&](NpHandler& handler, std::int32_t user, std::uint32_t label, std::uint32_t num,
            const NpHandler::RankingOut& out, auto ctx) {
            return handler.GetFriendsRanking(user, label, board_id, include_self != 0, start_rank,
                                             num, out, std::move(ctx), a_form);
        });
}

std::int32_t GetBoardInfoImpl(std::int32_t req_id, std::uint32_t board_id, void* board_info,
                              void* option, bool async) {
    if (!NoOption("GetBoardInfo", option)) {
        return ErrorInvalidArgument;
    }
    // From version 0x02500000 upward a null boardInfo is an error, found before the request is
    // started. For a lower version, such as 0x02000000, the call goes on and ends in the no-op
    // below.
    if (board_info == nullptr && g_sdk_version >= static_cast<std::int32_t>(BoardInfoNullSdk)) {
        LOG_ERROR(Lib_NpScore, "GetBoardInfo: boardInfo must be non-null");
        return ErrorInsufficient;
    }
    std::shared_ptr<ScoreRequestCtx> request;
    // Unlike in the rankings, the request is started before the game's memory is cleared, so a
    // refused request id leaves boardInfo as it was. Once this succeeds, every way out must finish
    // the request, through Complete or EndOperation.
    if (const std::int32_t code = StartOperation(req_id, true, request); code != 0) {
        return code;
    }
    if (board_info == nullptr) {
        LOG_INFO(Lib_NpScore, "GetBoardInfo: legacy SDK with null boardInfo — no-op success");
        // The request is completed even though nothing is sent, so that it does not stay open
        // after the call has reported success.
        request->Complete(0);
        return 0;
    }
    // The request gets the same code as the caller, so both views of the failure agree.
    if (!Clear(board_info, ScoreBoardInfoSize)) {
        request->Complete(ErrorInvalidArgument);
        return ErrorInvalidArgument;
    }
    const std::int32_t code = NpHandler::Instance().GetBoardInfo(
        request->user_id, GetServiceLabel(request), board_id, board_info, std::shared_ptr{request});
    return EndOperation(*request, code, async);
}

namespace {

// What differs between the rankings by online id and by account id once their sizes are checked:
// the records, how an id reaches the handler, how bad extra arrays are logged, and the call.
struct ByOnlineId {
    using Pair = OrbisNpScoreNpIdPcId;
    using Plain = OrbisNpId;
    // Text and LogUnknown keep the differences in logging inside the type, so that RunById needs
    // no branch on the kind of id.
    static constexpr SizeText Text = SizeText::WithSize;
    static constexpr bool LogUnknown = true;
    // The handler works with text, so the handle is turned from its field in the game's record
    // into an owned string, independent of the game's memory.
    static std::string FromPair(const Pair& pair) {
        return GuestFieldText(pair.np_id.handle.data);
    }
    static std::string FromPlain(const Plain& id) {
        return GuestFieldText(id.handle.data);
    }
    static std::int32_t Send(NpHandler& handler, std::int32_t user, std::uint32_t label,
                             std::uint32_t board_id, const std::vector<std::string>& ids,
                             const std::vector<std::int32_t>& pc_ids,
                             const NpHandler::RankingOut& out, NpHandler::ScoreCtxPtr ctx) {
        return handler.GetRankingByNpId(user, label, board_id, ids, pc_ids, out, std::move(ctx));
    }
};

struct ByAccountId {
    using Pair = OrbisNpScoreAccountIdPcId;
    using Plain = std::uint64_t;
    static constexpr SizeText Text = SizeText::WithExpected;
    static constexpr bool LogUnknown = false;
    // The cast keeps all 64 bits, but ids from 2^63 upward turn negative: 0xffffffffffffffff
    // becomes -1.
    static std::int64_t FromPair(const Pair& pair) {
        return static_cast<std::int64_t>(pair.account_id);
    }
    static std::int64_t FromPlain(Plain id) {
        return static_cast<std::int64_t>(id);
    }
    static std::int32_t Send(NpHandler& handler, std::int32_t user, std::uint32_t label,
                             std::uint32_t board_id, const std::vector<std::int64_t>& ids,
                             const std::vector<std::int32_t>& pc_ids,
                             const NpHandler::RankingOut& out, NpHandler::ScoreCtxPtr ctx) {
        return handler.GetRankingByAccountId(user, label, board_id, ids, pc_ids, out,
                                             std::move(ctx));
    }
};

// The rest of a ranking by ids: the game's arrays cleared and checked, its id array read (with
// the pcIds of its pairs when `with_pc`), then the request sent.
template <typename By>
std::int32_t RunById(std::int32_t req_id, std::uint32_t board_id, bool with_pc, const void* ids,
                     std::uint64_t ids_size, SCORE_RANK_OUT_PARAMS, bool async) {
    // The callers have matched the id and rank array sizes to array_num by now; only the optional
    // arrays still have to be checked.
    if (const std::int32_t code =
            ClearRankArrays(rank_array, rank_array_size, comment_array, comment_array_size,
                            info_array, info_array_size, array_num, By::Text);
        code != 0) {
        return code;
    }
    // One test covers every read in the loop, because ids_size equals array_num times the record
    // size. The count can be 0 only for plain online ids, the one form whose checks let it
    // through; the loop then does nothing and the handler gets empty lists.
    if (array_num != 0 && !Core::GuestCanRead(ids, ids_size)) {
        LOG_ERROR(Lib_NpScore, "id array is not readable");
        return ErrorInvalidArgument;
    }
    // The element type follows what By::FromPair returns: std::string for online ids, std::int64_t
    // for account ids. FromPlain must yield the same type, as both fill this vector.
    std::vector<decltype(By::FromPair(std::declval<const typename By::Pair&>()))> handler_ids;
    std::vector<std::int32_t> pc_ids;
    for (std::uint64_t i = 0; i < array_num; ++i) {
        // `with_pc` decides how the untyped array is read, so it must agree with the type the
        // entry point took. For pairs, element i of both vectors comes from the same record; for
        // plain ids pc_ids stays empty.
        if (with_pc) {
            const auto& pair = static_cast<const typename By::Pair*>(ids)[i];
            handler_ids.push_back(By::FromPair(pair));
            pc_ids.push_back(pair.pc_id);
        } else {
            handler_ids.push_back(By::FromPlain(static_cast<const typename By::Plain*>(ids)[i]));
        }
    }
    const NpHandler::RankingOut out{rank_array, comment_array, info_array, last_sort_date,
                                    total_record};
    return RunRequest(req_id, By::LogUnknown, async,
                      [&](std::int32_t user, std::uint32_t label, auto ctx) {
                          return By::Send(NpHandler::Instance(), user, label, board_id, handler_ids,
                                          pc_ids, out, std::move(ctx));
                      });
}

// By online id, with or without pcIds: `pairs` set means the 44-byte pairs.
std::int32_t GetRankingByNpIdCommon(std::int32_t req_id, std::uint32_t board_id, bool with_pc,
                                    const void* ids, std::uint64_t ids_size, SCORE_RANK_OUT_PARAMS,
                                    void* option, bool async) {
    if (with_pc) {
        if (option != nullptr) {
            LOG_ERROR(Lib_NpScore, "Invalid argument: option must be NULL");
            return ErrorInvalidArgument;
        }
        // The pair form tests for missing arguments before the player limit, the plain form after
        // it. With 102 ids and a null rankArray, pairs give ErrorInsufficient and plain ids give
        // ErrorTooManyPlayers.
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
    // Unlike the pair form, this does not refuse array_num == 0. Such a call passes if both array
    // sizes are 0 as well.
    if (!with_pc && (ids == nullptr || rank_array == nullptr)) {
        LOG_ERROR(Lib_NpScore, "insufficient argument: npIdArray={}, rankArray={}", ids,
                  rank_array);
        return ErrorInsufficient;
    }
    const std::uint64_t id_size = with_pc ? sizeof(OrbisNpScoreNpIdPcId) : sizeof(OrbisNpId);
    // Both sizes must be exact. Three pairs of 44 bytes need an ids_size of 132; one byte more or
    // less is refused. With at most 101 ids neither product can overflow.
    if (ids_size != array_num * id_size || rank_array_size != array_num * ScorePlayerRankDataSize) {
        LOG_ERROR(Lib_NpScore, "Invalid alignment: {}={}, rankArraySize={}",
                  with_pc ? "idArraySize" : "npIdArraySize", ids_size, rank_array_size);
        return ErrorArraySize;
    }
    return RunById<ByOnlineId>(req_id, board_id, with_pc, ids, ids_size, SCORE_RANK_OUT_ARGS,
                               async);
}

// By account id, with or without pcIds.
std::int32_t GetRankingByAccountIdCommon(std::int32_t req_id, std::uint32_t board_id, bool with_pc,
                                         const void* ids, std::uint64_t ids_size,
                                         SCORE_RANK_OUT_PARAMS, void* option, bool async) {
    // Both forms refuse an option with the same code; only the logged text differs.
    if (option != nullptr) {
        if (with_pc) {
            LOG_ERROR(Lib_NpScore, "Invalid argument: option must be NULL");
        } else {
            LOG_ERROR(Lib_NpScore, "Invalid argument");
        }
        return ErrorInvalidArgument;
    }
    if (array_num > MaxPlayers) {
        LOG_ERROR(Lib_NpScore, "Too many accountIds requested: {}", array_num);
        return ErrorTooManyPlayers;
    }
    // A count of 0 is refused for both forms here, while plain online ids allow it. The player
    // limit was tested first, so 102 ids with a null array count as too many rather than
    // insufficient.
    if (ids == nullptr || rank_array == nullptr || array_num == 0) {
        LOG_ERROR(Lib_NpScore, "Insufficient arguments: arrayNum={}, rankArray={}, {}={}",
                  array_num, rank_array, with_pc ? "idArray" : "accountIdArray", ids);
        return ErrorInsufficient;
    }
    // A plain account id takes 8 bytes, so five of them need an ids_size of exactly 40.
    const std::uint64_t id_size = with_pc ? sizeof(OrbisNpScoreAccountIdPcId) : 8;
    if (ids_size != array_num * id_size) {
        LOG_ERROR(Lib_NpScore, "Invalid alignment for {}: size {} does not match expected {}",
                  with_pc ? "idArray" : "accountIdArray", ids_size, array_num * id_size);
        return ErrorArraySize;
    }
    // Account id rankings use the A form of the player record, so this size differs in kind from
    // the one in the online id rankings. When the id array is wrong too, only that one is logged.
    if (rank_array_size != array_num * ScorePlayerRankDataASize) {
        LOG_ERROR(Lib_NpScore,
                  "Invalid alignment for rankArray: size {} does not match expected {}",
                  rank_array_size, array_num * ScorePlayerRankDataASize);
        return ErrorArraySize;
    }
    return RunById<ByAccountId>(req_id, board_id, with_pc, ids, ids_size, SCORE_RANK_OUT_ARGS,
                                async);
}

} // namespace

std::int32_t GetRankingByNpIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                  const OrbisNpId* np_ids, std::uint64_t np_ids_size,
                                  SCORE_RANK_OUT_PARAMS, void* option, bool async) {
    // The array loses its type on the way to the common function, so the flag must say what it
    // holds: false for bare OrbisNpId records.
    return GetRankingByNpIdCommon(req_id, board_id, false, np_ids, np_ids_size, SCORE_RANK_OUT_ARGS,
                                  option, async);
}

std::int32_t GetRankingByNpIdPcIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                      const OrbisNpScoreNpIdPcId* ids, std::uint64_t ids_size,
                                      SCORE_RANK_OUT_PARAMS, void* option, bool async) {
    // True makes RunById step through the array as OrbisNpScoreNpIdPcId and collect the pcIds too.
    return GetRankingByNpIdCommon(req_id, board_id, true, ids, ids_size, SCORE_RANK_OUT_ARGS,
                                  option, async);
}

std::int32_t GetRankingByAccountIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                       const std::uint64_t* account_ids,
                                       std::uint64_t account_ids_size, SCORE_RANK_OUT_PARAMS,
                                       void* option, bool async) {
    // False stands for bare 64-bit ids; a wrong flag would still compile, since the array is
    // passed as const void*.
    return GetRankingByAccountIdCommon(req_id, board_id, false, account_ids, account_ids_size,
                                       SCORE_RANK_OUT_ARGS, option, async);
}

std::int32_t GetRankingByAccountIdPcIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                           const OrbisNpScoreAccountIdPcId* ids,
                                           std::uint64_t ids_size, SCORE_RANK_OUT_PARAMS,
                                           void* option, bool async) {
    // True selects the pairs, for the size check as well as for the reading loop.
    return GetRankingByAccountIdCommon(req_id, board_id, true, ids, ids_size, SCORE_RANK_OUT_ARGS,
                                       option, async);
}

} // namespace Libraries::Np::NpScore
