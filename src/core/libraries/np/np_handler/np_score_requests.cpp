// Score requests (commands 30 to 38) and their replies: each request goes out with a pending
// record that names the game's buffers; the reply writes them, under the context's lock and
// only while the context holds no result, then completes it.
#include "core/libraries/np/np_handler/np_score_requests.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/memory.h"
#include "vosnet/client.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"

namespace Libraries::Np {

namespace {

// Each request method builds a message and a pending record, and SendScore finds the user's client
// and passes both on to be packed and sent. The record is stored under user and packet id in
// pending_score, guarded by score_mutex, and that pair leads OnScoreReply back to it. A reply
// without an error is decoded by command, and the game's memory is checked before its arrays are
// written. Rankings are filled in one of two ways: by position for players asked for by id, or
// packed together for ranges and friends.
constexpr std::size_t CommIdSize = 12;

// The buffer is sized from ByteSizeLong first, because SerializeToArray needs room for the whole
// message. A message with all fields at their defaults can give zero bytes.
template <typename Message>
VosNet::Bytes Serialize(const Message& message) {
    VosNet::Bytes bytes(message.ByteSizeLong());
    message.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

constexpr auto ScoreRecord = &NpHandler::PendingFor<NpHandler::PendingScore>;

using ArraySlot = void* NpHandler::PendingScore::*;

// `slot` is a pointer to member that picks which of the record's rank arrays receives
// out.rank_array. The reply side relies on this choice: it fills the array that belongs to the
// command and takes a set rank_array_a as the sign of the A form.
NpHandler::PendingScore RankingRecord(std::uint16_t command, std::int32_t user_id, ArraySlot slot,
                                      std::uint64_t array_num, const NpHandler::RankingOut& out) {
    NpHandler::PendingScore record = ScoreRecord(command, user_id);
    record.*slot = out.rank_array;
    record.comment_array = out.comment_array;
    record.info_array = out.info_array;
    record.last_sort_date = out.last_sort_date;
    record.total_record = out.total_record;
    record.array_num = array_num;
    return record;
}

// A ranking record whose ranks go into the plain rank array, or the A form's.
NpHandler::PendingScore RankArrayRecord(std::uint16_t command, std::int32_t user_id, bool a_form,
                                        std::uint64_t array_num, const NpHandler::RankingOut& out) {
    return RankingRecord(command, user_id,
                         a_form ? &NpHandler::PendingScore::rank_array_a
                                : &NpHandler::PendingScore::rank_array,
                         array_num, out);
}

// recv_size is the room in data_buffer, while total_size receives the size of the whole blob. The
// pointers are the game's and are used only when the reply arrives, so they have to stay valid
// until then.
NpHandler::PendingScore GameDataRecord(std::uint16_t command, std::int32_t user_id,
                                       void* data_buffer, std::uint64_t recv_size,
                                       std::uint64_t* total_size) {
    NpHandler::PendingScore record = ScoreRecord(command, user_id);
    record.data_buffer = data_buffer;
    record.recv_size = recv_size;
    record.total_size = total_size;
    return record;
}

// Counts in bytes because the record types are known here only by their sizes: index 2 with a size
// of 100 is byte 200.
std::uint8_t* Slot(void* base, std::size_t index, std::size_t size) {
    return static_cast<std::uint8_t*>(base) + index * size;
}

void Put32(std::uint8_t* out, std::uint32_t value) {
    VosNet::WriteU32(out, value);
}

// Writes one rank record at fixed offsets, up to byte 128, or 136 with the account id. The caller
// must have checked that much writable memory. FillPositional passes an address eight bytes into
// its slot, FillCompacting the slot's start.
void FillRankRecord(std::uint8_t* out, const vosnet::ScoreRankData& entry, bool with_account) {
    const std::string& npid = entry.npid();
    // At most 16 characters are taken; byte 16 then always ends the name, even one that was cut.
    const std::size_t length = std::min<std::size_t>(npid.size(), 16);
    std::memcpy(out, npid.data(), length);
    out[16] = 0;
    Put32(out + 88, static_cast<std::uint32_t>(entry.pcid()));
    Put32(out + 92, entry.serialrank());
    // A rank of 0 counts as not given and the serial rank stands in. With serial rank 7 and rank
    // 0, the offsets 92, 96 and 100 all hold 7.
    const std::uint32_t rank = entry.rank() != 0 ? entry.rank() : entry.serialrank();
    Put32(out + 96, rank);
    Put32(out + 100, rank);
    Put32(out + 104, entry.hasgamedata() ? 1 : 0);
    VosNet::WriteU64(out + 112, static_cast<std::uint64_t>(entry.score()));
    VosNet::WriteU64(out + 120, entry.recorddate());
    // Only the A forms ask for this, and their larger slot size goes with it; the two arguments
    // must change together.
    if (with_account) {
        VosNet::WriteU64(out + 128, static_cast<std::uint64_t>(entry.accountid()));
    }
}

// The comment and game-info slots of response entry `from` into slot `to`.
void FillExtras(const vosnet::GetScoreResponse& response, int from, std::size_t to,
                void* comment_array, void* info_array) {
    // The two indexes differ when empty entries were skipped: `from` follows the response and `to`
    // the game's array. A null array, or a response with fewer comments than ranks, just leaves
    // the slot as it was.
    if (comment_array != nullptr && from < response.commentarray_size()) {
        const std::string& comment = response.commentarray(from);
        std::memcpy(Slot(comment_array, to, ScoreCommentSize), comment.data(),
                    std::min(comment.size(), MaxScoreComment));
    }
    if (info_array != nullptr && from < response.infoarray_size()) {
        const std::string& data = response.infoarray(from).data();
        // The slot holds a 64-bit size and then the data, so 10 bytes of info put 10 at offset 0
        // and the data at 8 to 17. The size stored is the one after cutting to MaxScoreGameInfo.
        const std::size_t size = std::min(data.size(), MaxScoreGameInfo);
        std::uint8_t* out = Slot(info_array, to, ScoreGameInfoSize);
        VosNet::WriteU64(out, size);
        std::memcpy(out + 8, data.data(), size);
    }
}

// Entry i of the response answers player i of the request, so gaps must stay gaps. For the names
// a, empty, c the slots 0 and 2 are filled, slot 1 is left alone and the result is 2. The result
// is the number of players found, not an end index.
std::int32_t FillPositional(const vosnet::GetScoreResponse& response, std::uint64_t requested,
                            void* rank_array, std::size_t slot_size, bool with_account,
                            void* comment_array, void* info_array) {
    const auto count = static_cast<std::uint64_t>(response.rankarray_size());
    if (count != requested) {
        LOG_WARNING(NpHandler,
                    "response count {} != request count {} — will fill up to min() and leave "
                    "extras at hasData=0",
                    count, requested);
    }
    std::int32_t filled = 0;
    // Keeps i inside both the response and the game's arrays; a server that returns more entries
    // than were asked for must not write past them.
    const std::uint64_t n = std::min(count, requested);
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto& entry = response.rankarray(static_cast<int>(i));
        if (entry.npid().empty() || rank_array == nullptr) {
            continue;
        }
        std::uint8_t* slot = Slot(rank_array, i, slot_size);
        // Marks the slot as holding data; the rank record itself starts eight bytes in. A slot
        // without an entry never gets this mark.
        Put32(slot, 1);
        FillRankRecord(slot + 8, entry, with_account);
        FillExtras(response, static_cast<int>(i), i, comment_array, info_array);
        ++filled;
    }
    return filled;
}

// Packs the entries that have a name together at the front: a, empty, c gives slots 0 and 1 and
// the result 2. There is no mark in the slots, so the returned count is what tells the game how
// many are valid.
std::int32_t FillCompacting(const vosnet::GetScoreResponse& response, std::uint64_t array_num,
                            void* rank_array, std::size_t slot_size, bool with_account,
                            void* comment_array, void* info_array) {
    if (response.rankarray_size() == 0 || array_num == 0 || rank_array == nullptr) {
        return 0;
    }
    std::uint64_t j = 0;
    // The bound on j is checked against filled slots, not response entries, so skipped entries do
    // not use up the game's room.
    for (int i = 0; i < response.rankarray_size() && j < array_num; ++i) {
        const auto& entry = response.rankarray(i);
        if (entry.npid().empty()) {
            continue;
        }
        FillRankRecord(Slot(rank_array, j, slot_size), entry, with_account);
        // Copies the extras of entry i beside rank j, which keeps comment and info with their
        // player after a skip.
        FillExtras(response, i, j, comment_array, info_array);
        const VosNet::LogSafe npid{entry.npid()};
        if (with_account) {
            LOG_INFO(
                NpHandler, "out[{}] (resp[{}]) npid='{}' (len={}) rank={} score={} accountId={}", j,
                i, npid, entry.npid().size(), entry.serialrank(), entry.score(), entry.accountid());
        } else {
            LOG_INFO(NpHandler, "out[{}] (resp[{}]) npid='{}' (len={}) rank={} score={}", j, i,
                     npid, entry.npid().size(), entry.serialrank(), entry.score());
        }
        ++j;
    }
    return static_cast<std::int32_t>(j);
}

// The message of a reply that starts with its u32 length; false with the name's Error line,
// `too_long` (the name, the length and the body's size) for a length beyond the body.
bool ReadLengthPrefixed(std::span<const std::uint8_t> body, const char* name,
                        fmt::format_string<const char*, std::uint64_t, std::size_t> too_long,
                        std::span<const std::uint8_t>& message) {
    if (body.size() < 4) {
        LOG_ERROR(NpHandler, "{} body too small ({})", name, body.size());
        return false;
    }
    // Held in 64 bits so that adding 4 cannot wrap. In 32 bits a length of 0xFFFFFFFF plus 4 would
    // be 3 and pass the check below.
    const std::uint64_t length = VosNet::ReadU32(body, 0);
    if (length + 4 > body.size()) {
        // Checked against these values where the reply's reader wrote it.
        LOG_ERROR(NpHandler, fmt::runtime(too_long), name, length, body.size());
        return false;
    }
    // Only a view into the body, so it must not outlive it. Bytes behind the stated length are
    // ignored.
    message = body.subspan(4, static_cast<std::size_t>(length));
    return true;
}

// False means that the reason is already logged; the callers turn it into ErrorServer.
bool ParseResponse(std::span<const std::uint8_t> body, const char* name,
                   vosnet::GetScoreResponse& response) {
    std::span<const std::uint8_t> message;
    if (!ReadLengthPrefixed(body, name, "{} proto size {} exceeds body size {}", message)) {
        return false;
    }
    if (!response.ParseFromArray(message.data(), static_cast<int>(message.size()))) {
        LOG_ERROR(NpHandler, "{} proto parse failed", name);
        return false;
    }
    return true;
}

// Whether every array of a ranking record lies in writable game memory.
bool RankingWritable(const NpHandler::PendingScore& record) {
    // array_num applies to every array, since ranks, comments and infos run in parallel. A null
    // array passes, as the game may leave out what it does not want. Checking all of them up front
    // means a reply never stops halfway through its writes.
    const std::uint64_t n = record.array_num;
    return GuestArrayWritableOrNull(record.player_rank_array, n, ScorePlayerRankDataSize) &&
           GuestArrayWritableOrNull(record.rank_array, n, ScoreRankDataSize) &&
           GuestArrayWritableOrNull(record.rank_array_a, n, ScoreRankDataASize) &&
           GuestArrayWritableOrNull(record.player_rank_array_a, n, ScorePlayerRankDataASize) &&
           GuestArrayWritableOrNull(record.comment_array, n, ScoreCommentSize) &&
           GuestArrayWritableOrNull(record.info_array, n, ScoreGameInfoSize);
}

// The ranking a reply carries, for arrays of the game that may all be written: 0, or the code
// the request fails with.
std::int32_t ReadRanking(const NpHandler::PendingScore& record, std::span<const std::uint8_t> body,
                         const char* name, vosnet::GetScoreResponse& response) {
    // Parsing comes first, so a broken reply is reported as a server error even if the game's
    // arrays are bad too. Neither step writes to the game's memory.
    if (!ParseResponse(body, name, response)) {
        return ErrorServer;
    }
    if (!RankingWritable(record)) {
        LOG_ERROR(NpHandler, "{} arrays of the game are not writable", name);
        return ErrorInvalidArgument;
    }
    return 0;
}

// Reads a successful reply into the game's buffers; the caller holds the context's lock.
std::int32_t ReadScoreReply(NpHandler::PendingScore& record, std::int32_t user_id,
                            std::uint64_t packet_id, std::span<const std::uint8_t> body) {
    NpScore::ScoreRequestCtx& ctx = *record.ctx;
    switch (record.command) {
    case 30: {
        vosnet::BoardInfo info;
        std::span<const std::uint8_t> message;
        if (!ReadLengthPrefixed(body, "GetBoardInfos", "{} proto size {} exceeds body size {}",
                                message)) {
            return ErrorServer;
        }
        if (!info.ParseFromArray(message.data(), static_cast<int>(message.size()))) {
            LOG_ERROR(NpHandler, "GetBoardInfos proto parse failed");
            return ErrorServer;
        }
        // Without a record to fill, the request still succeeds and the values are only logged.
        if (record.board_info != nullptr) {
            if (!Core::GuestCanWrite(record.board_info, ScoreBoardInfoSize)) {
                LOG_ERROR(NpHandler, "board info record of the game is not writable");
                return ErrorInvalidArgument;
            }
            // The record is four 32-bit values at offsets 0 to 12 followed by a 64-bit one at 16,
            // 24 bytes in all.
            auto* out = static_cast<std::uint8_t*>(record.board_info);
            Put32(out, info.ranklimit());
            Put32(out + 4, info.updatemode());
            Put32(out + 8, info.sortmode());
            Put32(out + 12, info.uploadnumlimit());
            VosNet::WriteU64(out + 16, info.uploadsizelimit());
        }
        LOG_INFO(NpHandler,
                 "GetBoardInfos user_id={} pkt_id={} rankLimit={} updateMode={} sortMode={} "
                 "uploadNumLimit={} uploadSizeLimit={}",
                 user_id, packet_id, info.ranklimit(), info.updatemode(), info.sortmode(),
                 info.uploadnumlimit(), info.uploadsizelimit());
        return 0;
    }
    case 31:
        // The rank is an extra: when there is nowhere to put it, or the body is too short to hold
        // one, the request still completes with 0. The body starts with the rank itself, without a
        // length in front.
        if (ctx.tmp_rank != nullptr && body.size() >= 4 &&
            Core::GuestCanWrite(ctx.tmp_rank, sizeof(*ctx.tmp_rank))) {
            const std::uint32_t rank = VosNet::ReadU32(body, 0);
            *ctx.tmp_rank = rank;
            LOG_INFO(NpHandler, "RecordScore user_id={} pkt_id={} rank={}", user_id, packet_id,
                     rank);
        }
        return 0;
    // Nothing is read from the body; a reply without an error is all the game needs to know.
    case 32:
        LOG_INFO(NpHandler, "RecordScoreData user_id={} pkt_id={} ok", user_id, packet_id);
        return 0;
    case 33:
    // Both commands return the same length-prefixed blob and differ only in how the player was
    // named, so one branch serves them.
    case 38: {
        const char* name = record.command == 33 ? "GetScoreData" : "GetScoreGameDataByAccId";
        std::span<const std::uint8_t> blob;
        if (!ReadLengthPrefixed(body, name, "{} blob size {} exceeds body size {}", blob)) {
            return ErrorServer;
        }
        // Covers the whole of recv_size, even when the blob turns out shorter, and runs before
        // anything is written.
        if (record.data_buffer != nullptr && record.recv_size != 0 &&
            !Core::GuestCanWrite(record.data_buffer, record.recv_size)) {
            LOG_ERROR(NpHandler, "game data buffer of the game is not writable");
            return ErrorInvalidArgument;
        }
        // The full size of the blob, not the part copied, so the game can tell that more is left
        // than its buffer took.
        StoreIfWritable(record.total_size, blob.size());
        std::uint64_t copied = 0;
        if (record.data_buffer != nullptr && record.recv_size != 0) {
            copied = std::min<std::uint64_t>(record.recv_size, blob.size());
            std::memcpy(record.data_buffer, blob.data(), static_cast<std::size_t>(copied));
        }
        // A buffer that was not filled has received the end of the blob, so nothing is kept.
        // Otherwise the blob stays in the context with the number of bytes already handed over:
        // for 100 bytes and a buffer of 40, the cache holds 100 and the offset is 40. An exact fit
        // is cached too, with the offset at its end.
        if (copied < record.recv_size) {
            ctx.game_data_offset = 0;
            ctx.game_data_cache.clear();
        } else {
            ctx.game_data_offset = copied;
            ctx.game_data_cache.assign(blob.begin(), blob.end());
        }
        LOG_INFO(NpHandler, "{} user_id={} pkt_id={} storedSize={} recvSize={} got={}", name,
                 user_id, packet_id, blob.size(), record.recv_size, copied);
        // A byte count: at most the game's u32-sized buffer of one call.
        return static_cast<std::int32_t>(std::min<std::uint64_t>(copied, 0x7fffffff));
    }
    case 34:
    case 35:
    case 36:
    case 37: {
        constexpr std::array<const char*, 4> Names{"GetScoreRange", "GetScoreFriends",
                                                   "GetScoreNpid", "GetScoreAccountId"};
        // The case labels limit the index to 0 to 3; a new command in this branch needs a name in
        // the array as well.
        const char* name = Names[record.command - 34];
        vosnet::GetScoreResponse response;
        // No game buffer has been touched when this returns early, so a failed request leaves them
        // as they were.
        if (const std::int32_t code = ReadRanking(record, body, name, response); code != 0) {
            return code;
        }
        // 36 and 37 ask for particular players and are filled by position; 34 and 35 below return
        // a list and are packed.
        if (record.command >= 36) {
            const std::int32_t n =
                record.command == 36
                    ? FillRankArrayFromProto(response, record.np_ids, record.player_rank_array,
                                             record.comment_array, record.info_array)
                    : FillPlayerRankArrayAFromProto(response, record.array_num,
                                                    record.player_rank_array_a,
                                                    record.comment_array, record.info_array);
            // Stored here even when no player was found, unlike in the friends ranking below.
            StoreIfWritable(record.last_sort_date, response.lastsortdate());
            StoreIfWritable(record.total_record, response.totalrecord());
            LOG_INFO(NpHandler, "{} user_id={} pkt_id={} found={}/{} totalRecord={}", name, user_id,
                     packet_id, n, record.array_num, response.totalrecord());
            // When none of the players has a score, the game gets this code instead of 0. The
            // range and friends requests return a plain 0 for an empty list.
            return n != 0 ? n : static_cast<std::int32_t>(0x80550812);
        }
        // The form is not stored as a flag: it follows from the array that RankArrayRecord set
        // when the request was made.
        const bool a_form = record.rank_array_a != nullptr;
        const std::int32_t n =
            a_form ? FillPlainRankArrayAFromProto(response, record.array_num, record.rank_array_a,
                                                  record.comment_array, record.info_array)
                   : FillPlainRankArrayFromProto(response, record.array_num, record.rank_array,
                                                 record.comment_array, record.info_array);
        // A range reply stores the date and the total even if it is empty. For friends with no
        // entries both of the game's variables keep their old values.
        if (record.command == 34 || n != 0) {
            StoreIfWritable(record.last_sort_date, response.lastsortdate());
            StoreIfWritable(record.total_record, response.totalrecord());
        }
        if (a_form) {
            LOG_INFO(NpHandler, "{} user_id={} pkt_id={} found={}/{} totalRecord={} (A-variant)",
                     name, user_id, packet_id, n, record.array_num, response.totalrecord());
        } else {
            LOG_INFO(NpHandler, "{} user_id={} pkt_id={} found={}/{} totalRecord={}", name, user_id,
                     packet_id, n, record.array_num, response.totalrecord());
        }
        return n;
    }
    default:
        LOG_WARNING(NpHandler, "unexpected cmd={} pkt_id={}", record.command, packet_id);
        return ErrorServer;
    }
}

} // namespace

// The ids serve only for their number here: the response is matched to them by index, not by name.
std::int32_t FillRankArrayFromProto(const vosnet::GetScoreResponse& response,
                                    const std::vector<std::string>& np_ids, void* rank_array,
                                    void* comment_array, void* info_array) {
    return FillPositional(response, np_ids.size(), rank_array, ScorePlayerRankDataSize, false,
                          comment_array, info_array);
}

// The account id form of the fill above: slots are larger and each record also carries the account
// id.
std::int32_t FillPlayerRankArrayAFromProto(const vosnet::GetScoreResponse& response,
                                           std::uint64_t array_num, void* rank_array,
                                           void* comment_array, void* info_array) {
    return FillPositional(response, array_num, rank_array, ScorePlayerRankDataASize, true,
                          comment_array, info_array);
}

// For ranges and friends, where array_num is the room the game has and not the number of players
// it named.
std::int32_t FillPlainRankArrayFromProto(const vosnet::GetScoreResponse& response,
                                         std::uint64_t array_num, void* rank_array,
                                         void* comment_array, void* info_array) {
    return FillCompacting(response, array_num, rank_array, ScoreRankDataSize, false, comment_array,
                          info_array);
}

// Like the plain fill, with the A slot size and the account id in each record.
std::int32_t FillPlainRankArrayAFromProto(const vosnet::GetScoreResponse& response,
                                          std::uint64_t array_num, void* rank_array,
                                          void* comment_array, void* info_array) {
    return FillCompacting(response, array_num, rank_array, ScoreRankDataASize, true, comment_array,
                          info_array);
}

// Error 26 is the one code whose meaning depends on the request: it gives 0x80550814 for command
// 32, 0x80550818 for 33 and 38, and 0x80550817 for the rest. The others map the same way for each
// command, and codes not listed go to the mapping shared with other services.
std::int32_t MapScoreError(std::uint16_t command, std::uint8_t error) {
    switch (error) {
    case 26:
        if (command == 32) {
            return static_cast<std::int32_t>(0x80550814);
        }
        if (command == 33 || command == 38) {
            return static_cast<std::int32_t>(0x80550818);
        }
        return static_cast<std::int32_t>(0x80550817);
    case 29:
        return static_cast<std::int32_t>(0x80550815);
    case 30:
        return static_cast<std::int32_t>(0x80550823);
    case 31:
        return static_cast<std::int32_t>(0x8055082c);
    case 34:
        return static_cast<std::int32_t>(0x8055081a);
    default:
        return MapSharedServerError(error);
    }
}

// The user and packet id find the pending record, and the lambda's value becomes the result the
// game sees: 0 or a count on success, a negative code otherwise. The lambda runs only for a record
// that still waits for its result, so a late reply does not write into buffers the game has taken
// back.
void NpHandler::OnScoreReply(std::int32_t user_id, std::uint16_t command, std::uint64_t packet_id,
                             std::uint8_t error, std::span<const std::uint8_t> body) {
    SettlePending(
        score_mutex, pending_score, {user_id, packet_id}, command, [&](PendingScore& record) {
            if (error == 0) {
                return ReadScoreReply(record, user_id, packet_id, body);
            }
            // With a server error the body is not read and the game's buffers stay untouched.
            const std::int32_t code = MapScoreError(record.command, error);
            LOG_WARNING(NpHandler, "user_id={} pkt_id={} cmd={} server_error={} → orbis_err={:#x}",
                        user_id, packet_id, record.command, error,
                        static_cast<std::uint32_t>(code));
            return code;
        });
}

// Adds a record without sending a packet, so that a reply with the same key can be given to
// OnScoreReply directly.
bool NpHandler::AddPendingScoreForTests(PendingKey key, PendingScore record) {
    return AddPending(score_mutex, pending_score, key, std::move(record));
}

// Tells two failures apart: no client for the user gives ErrorSignedOut, a client that has not
// finished its login gives ErrorNotLoggedIn. `client` may be set in the second case, so the code
// and not the pointer says whether it can be used.
std::int32_t NpHandler::ScoreClient(std::int32_t user_id, bool log_unauthenticated,
                                    std::shared_ptr<VosNet::VosNetClient>& client) const {
    client = FindClient(user_id);
    if (!client) {
        LOG_WARNING(NpHandler, "user_id={} not connected", user_id);
        return ErrorSignedOut;
    }
    if (!client->IsLoggedIn()) {
        // Only the log line depends on the flag; the error is returned either way.
        if (log_unauthenticated) {
            LOG_WARNING(NpHandler, "user_id={} not authenticated", user_id);
        }
        return ErrorNotLoggedIn;
    }
    return 0;
}

std::uint64_t MaxScoreGameDataSize() {
    // Board id, pcId and score with their tags, each at its longest varint.
    constexpr std::uint64_t MaxUploadMessage = 32;
    // Takes 12 + 4 + 32 = 48 bytes off a packet's payload. Data up to this size therefore passes
    // the size check in PackAndQueueScore, which adds up the same parts with the real message
    // length.
    return VosNet::MaxPacketSize - VosNet::HeaderSize - CommIdSize - 4 - MaxUploadMessage;
}

// `ctx` is a reference so that ownership can go either way: once the request is queued the pending
// record holds it, and on failure it is still with the caller. The spans need to last only for
// this call, as their bytes are copied into the payload.
NpHandler::ScoreSent NpHandler::SendScore(PendingScore&& record, std::uint32_t service_label,
                                          std::span<const std::uint8_t> message,
                                          std::span<const std::uint8_t> trailer, ScoreCtxPtr& ctx,
                                          bool log_unauthenticated) {
    ScoreSent sent;
    // Read before the record is moved away further down.
    const std::int32_t user_id = record.user_id;
    std::shared_ptr<VosNet::VosNetClient> client;
    sent.code = ScoreClient(user_id, log_unauthenticated, client);
    if (sent.code != 0) {
        return sent;
    }
    // Has to happen before the request is sent: the reply may come at once, and by then the
    // pointer has been moved into the record.
    if (ctx) {
        ctx->SetReplyClient(client);
    }
    sent.code =
        PackAndQueueScore(*client, std::move(record), service_label, message, trailer, ctx, sent);
    return sent;
}

// The payload is the communication id in 12 bytes, the message length in 4, the message and the
// trailer. Command 30 carries its message right after the id, without length or trailer. A result
// of 0 means that the packet is queued and its record stored; any other result leaves no record
// behind.
std::int32_t NpHandler::PackAndQueueScore(VosNet::VosNetClient& client, PendingScore&& record,
                                          std::uint32_t service_label,
                                          std::span<const std::uint8_t> message,
                                          std::span<const std::uint8_t> trailer, ScoreCtxPtr& ctx,
                                          ScoreSent& sent) {
    // These two names refer into `sent`, which is how the caller gets the values for its log line.
    std::string& comm_id = sent.comm_id;
    std::uint64_t& packet_id = sent.packet_id;
    comm_id = GetNpCommId(service_label);
    if (!IsCommIdValid(comm_id)) {
        LOG_ERROR(NpHandler,
                  "no valid NP Communication ID (npbind.dat missing or blank); rejecting request");
        return ErrorInvalidArgument;
    }
    const std::uint16_t command = record.command;
    const std::int32_t user_id = record.user_id;
    // The total size field is a u32 limited to one packet: a larger upload would wrap it.
    const std::uint64_t size = CommIdSize + 4 + message.size() + trailer.size();
    if (size > VosNet::MaxPacketSize - VosNet::HeaderSize) {
        LOG_ERROR(NpHandler, "user_id={} cmd={} payload of {} bytes exceeds one packet", user_id,
                  command, size);
        return ErrorInvalidArgument;
    }
    VosNet::Bytes payload(comm_id.begin(), comm_id.end());
    // Fixes the id at 12 bytes by padding it with zeros, since the fields behind it are found by
    // position.
    payload.resize(CommIdSize, 0);
    if (command == 30) {
        payload.insert(payload.end(), message.begin(), message.end());
    } else {
        // The length covers the message alone; the trailer is whatever follows it in the packet.
        VosNet::AppendU32(payload, static_cast<std::uint32_t>(message.size()));
        payload.insert(payload.end(), message.begin(), message.end());
        payload.insert(payload.end(), trailer.begin(), trailer.end());
    }
    // The reply handler takes the same lock, so it never looks before the record exists.
    std::lock_guard lock{score_mutex};
    // A packet id of 0 means that the client did not take the request, so no record is stored.
    packet_id = client.SendRequest(command, payload);
    if (packet_id != 0) {
        record.ctx = std::move(ctx);
        // try_emplace leaves the record alone if the key is already taken. That is why the context
        // can still be fetched out of it below.
        if (pending_score.try_emplace({user_id, packet_id}, std::move(record)).second) {
            return 0;
        }
        // Gives the context back, so that the caller still owns it when the request fails.
        ctx = std::move(record.ctx);
    }
    LOG_ERROR(NpHandler, "user_id={} score request cmd={} could not be queued", user_id, command);
    return ErrorServer;
}

namespace {

// Four raw bytes and not a protobuf message, matching the form that command 30 is packed in.
VosNet::Bytes BoardIdMessage(std::uint32_t board_id) {
    VosNet::Bytes bytes(4);
    VosNet::WriteU32(bytes.data(), board_id);
    return bytes;
}

// Going through c_str cuts the text at its first zero byte, so an id padded with zeros is logged
// without them.
std::string CommIdText(const std::string& comm_id) {
    return VosNet::EscapeForLog(std::string(comm_id.c_str()));
}

// A ranking request asks for comments and game infos where the game gave arrays for them.
template <typename Request>
void AskExtras(Request& request, const NpHandler::RankingOut& out) {
    request.set_withcomment(out.comment_array != nullptr);
    request.set_withgameinfo(out.info_array != nullptr);
}

// A request's outcome as its caller returns it; once queued, logged under the caller's name:
// the user, label and board, the request's own `fields`, then the packet it went out in.
template <typename Sent, typename... Args>
std::int32_t Logged(const char* function, const Sent& sent, std::int32_t user_id,
                    std::uint32_t service_label, std::uint32_t board_id,
                    fmt::format_string<Args...> fields, Args&&... args) {
    using namespace Common::Log;
    // A failure was logged where it arose, so only its code is passed on. With Info switched off
    // the fields are not even formatted.
    if (sent.code != 0 || !IsEnabled(Class::NpHandler, Level::Info)) {
        return sent.code;
    }
    // Formatted apart from the rest so that an empty `fields`, as in GetBoardInfo, does not leave
    // a second space before pkt_id.
    const std::string text = fmt::format(fields, std::forward<Args>(args)...);
    FmtLogMessage(Class::NpHandler, Level::Info, __FILE__, __LINE__, function,
                  "user_id={} service_label={} board={} {}{}pkt_id={} com_id='{}'", user_id,
                  service_label, board_id, text, text.empty() ? "" : " ", sent.packet_id,
                  CommIdText(sent.comm_id));
    return 0;
}

} // namespace

// Sends the score with its optional comment and game info in one message. The rank in the reply
// goes to the context's tmp_rank, so the record needs no buffer of its own.
std::int32_t NpHandler::RecordScore(std::int32_t user_id, std::uint32_t service_label,
                                    std::uint32_t board_id, std::int32_t pc_id, std::int64_t score,
                                    const char* comment, std::size_t comment_length,
                                    const std::uint8_t* game_info, std::size_t game_info_size,
                                    std::uint64_t compare_date, ScoreCtxPtr&& ctx) {
    vosnet::RecordScoreRequest request;
    request.set_boardid(board_id);
    request.set_pcid(pc_id);
    request.set_score(score);
    request.set_comparedate(compare_date);
    // The length decides, not a terminator. A null pointer or a length of 0 leaves the field
    // unset, so no empty comment is sent.
    if (comment != nullptr && comment_length != 0) {
        request.set_comment(std::string(comment, comment_length));
    }
    if (game_info != nullptr && game_info_size != 0) {
        // Game info is binary: passing the size keeps zero bytes that a C string would end at.
        request.set_gameinfo(std::string(reinterpret_cast<const char*>(game_info), game_info_size));
    }
    const VosNet::Bytes message = Serialize(request);
    return Logged(__func__, SendScore(ScoreRecord(31, user_id), service_label, message, {}, ctx),
                  user_id, service_label, board_id,
                  "pcId={} score={} commentLen={} gameInfoSize={}", pc_id, score,
                  comment ? comment_length : 0, game_info ? game_info_size : 0);
}

// The message only says which score the data belongs to. The data itself travels behind it as the
// trailer, so its size counts against the one-packet limit.
std::int32_t NpHandler::RecordGameData(std::int32_t user_id, std::uint32_t service_label,
                                       std::uint32_t board_id, std::int32_t pc_id,
                                       std::int64_t score, const std::uint8_t* data,
                                       std::size_t size, ScoreCtxPtr&& ctx) {
    vosnet::RecordScoreGameDataRequest request;
    request.set_boardid(board_id);
    request.set_pcid(pc_id);
    request.set_score(score);
    const VosNet::Bytes message = Serialize(request);
    // A null pointer gives an empty trailer whatever `size` says, and the log line reports the
    // trailer's size for that reason.
    const std::span<const std::uint8_t> trailer = data != nullptr
                                                      ? std::span<const std::uint8_t>(data, size)
                                                      : std::span<const std::uint8_t>{};
    return Logged(__func__,
                  SendScore(ScoreRecord(32, user_id), service_label, message, trailer, ctx),
                  user_id, service_label, board_id, "pcId={} score={} dataSize={}", pc_id, score,
                  trailer.size());
}

// recv_size is not part of the request: the server sends the whole blob and ReadScoreReply cuts it
// to the buffer. The pointers go into the record and are written when the reply comes, after this
// call has returned.
std::int32_t NpHandler::GetGameData(std::int32_t user_id, std::uint32_t service_label,
                                    std::uint32_t board_id, const std::string& np_id,
                                    std::int32_t pc_id, void* data_buffer, std::uint64_t recv_size,
                                    std::uint64_t* total_size, ScoreCtxPtr&& ctx) {
    vosnet::GetScoreGameDataRequest request;
    request.set_boardid(board_id);
    request.set_npid(np_id);
    request.set_pcid(pc_id);
    PendingScore record = GameDataRecord(33, user_id, data_buffer, recv_size, total_size);
    return Logged(__func__,
                  SendScore(std::move(record), service_label, Serialize(request), {}, ctx), user_id,
                  service_label, board_id, "npId='{}' pcId={} recvSize={}",
                  VosNet::EscapeForLog(np_id), pc_id, recv_size);
}

// The same request with the player named by account id. Its reply takes the same branch as command
// 33, so buffer and cache behave alike.
std::int32_t NpHandler::GetGameDataByAccountId(std::int32_t user_id, std::uint32_t service_label,
                                               std::uint32_t board_id, std::int64_t account_id,
                                               std::int32_t pc_id, void* data_buffer,
                                               std::uint64_t recv_size, std::uint64_t* total_size,
                                               ScoreCtxPtr&& ctx) {
    vosnet::GetScoreGameDataByAccountIdRequest request;
    request.set_boardid(board_id);
    request.set_accountid(account_id);
    request.set_pcid(pc_id);
    PendingScore record = GameDataRecord(38, user_id, data_buffer, recv_size, total_size);
    return Logged(
        __func__, SendScore(std::move(record), service_label, Serialize(request), {}, ctx), user_id,
        service_label, board_id, "accountId={} pcId={} recvSize={}", account_id, pc_id, recv_size);
}

// The one request whose message is not protobuf. board_info may be null, in which case the reply
// is only logged.
std::int32_t NpHandler::GetBoardInfo(std::int32_t user_id, std::uint32_t service_label,
                                     std::uint32_t board_id, void* board_info, ScoreCtxPtr&& ctx) {
    PendingScore record = ScoreRecord(30, user_id);
    record.board_info = board_info;
    return Logged(__func__,
                  SendScore(std::move(record), service_label, BoardIdMessage(board_id), {}, ctx),
                  user_id, service_label, board_id, "");
}

// Asks for particular players, each with an optional pc id. The reply fills one slot per entry of
// np_ids in the same order, so the game's arrays must hold np_ids.size() slots.
std::int32_t NpHandler::GetRankingByNpId(std::int32_t user_id, std::uint32_t service_label,
                                         std::uint32_t board_id,
                                         const std::vector<std::string>& np_ids,
                                         const std::vector<std::int32_t>& pc_ids,
                                         const RankingOut& out, ScoreCtxPtr&& ctx) {
    // An empty list means pc id 0 for all. Any other mismatch is refused before sending, which
    // also keeps the index in the loop below within pc_ids.
    if (!pc_ids.empty() && pc_ids.size() != np_ids.size()) {
        LOG_ERROR(NpHandler, "pcIds size {} != npIds size {}", pc_ids.size(), np_ids.size());
        return ErrorInvalidArgument;
    }
    vosnet::GetScoreNpIdRequest request;
    request.set_boardid(board_id);
    for (std::size_t i = 0; i < np_ids.size(); ++i) {
        auto* entry = request.add_npids();
        entry->set_npid(np_ids[i]);
        entry->set_pcid(pc_ids.empty() ? 0 : pc_ids[i]);
    }
    AskExtras(request, out);
    PendingScore record =
        RankingRecord(36, user_id, &PendingScore::player_rank_array, np_ids.size(), out);
    // Kept for the reply, which takes the number of slots from this copy; without it no slot would
    // be filled.
    record.np_ids = np_ids;
    return Logged(
        __func__, SendScore(std::move(record), service_label, Serialize(request), {}, ctx), user_id,
        service_label, board_id, "npIdCount={} withPcId={} withComment={} withGameInfo={}",
        np_ids.size(), !pc_ids.empty(), out.comment_array != nullptr, out.info_array != nullptr);
}

// Like GetRankingByNpId, but filling the A form's slots and taking their number from array_num.
std::int32_t NpHandler::GetRankingByAccountId(std::int32_t user_id, std::uint32_t service_label,
                                              std::uint32_t board_id,
                                              const std::vector<std::int64_t>& account_ids,
                                              const std::vector<std::int32_t>& pc_ids,
                                              const RankingOut& out, ScoreCtxPtr&& ctx) {
    vosnet::GetScoreAccountIdRequest request;
    request.set_boardid(board_id);
    for (std::size_t i = 0; i < account_ids.size(); ++i) {
        auto* entry = request.add_accountids();
        entry->set_accountid(account_ids[i]);
        // Here a shorter pc_ids is accepted and the missing ones count as 0: three accounts with
        // the single pc id 5 are sent as 5, 0, 0.
        entry->set_pcid(i < pc_ids.size() ? pc_ids[i] : 0);
    }
    AskExtras(request, out);
    PendingScore record =
        RankingRecord(37, user_id, &PendingScore::player_rank_array_a, account_ids.size(), out);
    // This request alone goes out without a log line for a client not yet logged in.
    return Logged(
        __func__, SendScore(std::move(record), service_label, Serialize(request), {}, ctx, false),
        user_id, service_label, board_id, "accountIdCount={} withComment={} withGameInfo={}",
        account_ids.size(), out.comment_array != nullptr, out.info_array != nullptr);
}

// Differs from the plain call only in the last argument, which sends the ranks to rank_array_a.
// The log line therefore carries the name GetRankingByRange.
std::int32_t NpHandler::GetRankingByRangeA(std::int32_t user_id, std::uint32_t service_label,
                                           std::uint32_t board_id, std::uint32_t start_rank,
                                           std::uint32_t array_num, const RankingOut& out,
                                           ScoreCtxPtr&& ctx) {
    return GetRankingByRange(user_id, service_label, board_id, start_rank, array_num, out,
                             std::move(ctx), true);
}

// array_num is used twice: the server is asked for that many ranks, and the record limits the fill
// to it in case more come back.
std::int32_t NpHandler::GetRankingByRange(std::int32_t user_id, std::uint32_t service_label,
                                          std::uint32_t board_id, std::uint32_t start_rank,
                                          std::uint32_t array_num, const RankingOut& out,
                                          ScoreCtxPtr&& ctx, bool a_form) {
    vosnet::GetScoreRangeRequest request;
    request.set_boardid(board_id);
    request.set_startrank(start_rank);
    request.set_numranks(array_num);
    AskExtras(request, out);
    return Logged(__func__,
                  SendScore(RankArrayRecord(34, user_id, a_form, array_num, out), service_label,
                            Serialize(request), {}, ctx),
                  user_id, service_label, board_id,
                  "startRank={} numRanks={} withComment={} withGameInfo={}", start_rank, array_num,
                  out.comment_array != nullptr, out.info_array != nullptr);
}

// Filled like a range, packed from slot 0 and limited to array_num. An empty result returns 0 and,
// unlike a range, leaves the sort date and the total alone.
std::int32_t NpHandler::GetFriendsRanking(std::int32_t user_id, std::uint32_t service_label,
                                          std::uint32_t board_id, bool include_self,
                                          std::uint32_t start_rank, std::uint32_t array_num,
                                          const RankingOut& out, ScoreCtxPtr&& ctx, bool a_form) {
    vosnet::GetScoreFriendsRequest request;
    request.set_boardid(board_id);
    request.set_includeself(include_self);
    request.set_arraynum(array_num);
    AskExtras(request, out);
    request.set_startrank(start_rank);
    return Logged(__func__,
                  SendScore(RankArrayRecord(35, user_id, a_form, array_num, out), service_label,
                            Serialize(request), {}, ctx),
                  user_id, service_label, board_id,
                  "includeSelf={} arrayNum={} withComment={} withGameInfo={}", include_self,
                  array_num, out.comment_array != nullptr, out.info_array != nullptr);
}

} // namespace Libraries::Np
