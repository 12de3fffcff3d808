// Score reply bodies into the NP handler for every score command, each answering a live request
// whose game arrays are exactly as large as the request said. Whatever the body, the request
// ends with a result, nothing is written past the arrays (the address checker sees that), and a
// server error writes nothing at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_handler/np_score_requests.h"
#include "core/libraries/np/np_request.h"

namespace {

using Libraries::Np::NpHandler;
namespace Np = Libraries::Np;

// One user id serves the record, the key it is filed under and the reply. If they differed, the
// reply would not belong to the request filed here.
constexpr std::int32_t User = 1;

// The game's side of one request. Everything starts at zero, resized vectors included, so a
// nonzero byte afterwards was written by the handler.
struct Buffers {
    std::vector<std::uint8_t> ranks;
    std::vector<std::uint8_t> comments;
    std::vector<std::uint8_t> infos;
    std::vector<std::uint8_t> board;
    std::vector<std::uint8_t> data;
    std::uint64_t total_size = 0;
    std::uint64_t last_sort_date = 0;
    std::uint32_t total_record = 0;
    std::uint32_t tmp_rank = 0;

    bool Untouched() const {
        const auto zero = [](const std::vector<std::uint8_t>& bytes) {
            return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
        };
        return zero(ranks) && zero(comments) && zero(infos) && zero(board) && zero(data) &&
               total_size == 0 && last_sort_date == 0 && total_record == 0 && tmp_rank == 0;
    }
};

// Only 34 and 35 heed a_form. The size must belong to the same record form as the pointer set in
// the target, or the array would no longer be exactly as large as the request says.
std::size_t RankRecordSize(std::uint16_t command, bool a_form) {
    switch (command) {
    case 34:
    case 35:
        return a_form ? Np::ScoreRankDataASize : Np::ScoreRankDataSize;
    case 36:
        return Np::ScorePlayerRankDataSize;
    default:
        return Np::ScorePlayerRankDataASize;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    // Gives 30 to 38: a first byte of 13 leaves 4, so command 34.
    const auto command = static_cast<std::uint16_t>(30 + data[0] % 9);
    const std::uint8_t error = data[1];
    // 0 to 11 entries; zero tests a request with no room at all.
    const std::uint64_t array_num = data[2] % 12;
    const bool a_form = (data[3] & 1) != 0;
    const bool with_extras = (data[3] & 2) != 0;
    const std::span<const std::uint8_t> body{data + 4, size - 4};

    // The handler outlives each input, so a fresh number keeps this request's key apart from
    // earlier ones.
    static std::uint64_t packet_id = 0;
    ++packet_id;
    Buffers out;
    NpHandler::PendingScore record;
    record.ctx = std::make_shared<Np::NpScore::ScoreRequestCtx>();
    record.ctx->tmp_rank = &out.tmp_rank;
    record.command = command;
    record.user_id = User;
    record.array_num = array_num;
    record.last_sort_date = &out.last_sort_date;
    record.total_record = &out.total_record;
    record.total_size = &out.total_size;
    if (command >= 34) {
        out.ranks.resize(array_num * RankRecordSize(command, a_form));
        // An empty vector's data() need not be null, so null is passed explicitly.
        void* ranks = out.ranks.empty() ? nullptr : out.ranks.data();
        if (command == 34 || command == 35) {
            (a_form ? record.rank_array_a : record.rank_array) = ranks;
        } else if (command == 36) {
            record.player_rank_array = ranks;
            // One id per array slot, "player0" upwards, so ids and slots stay equal in number.
            for (std::uint64_t i = 0; i < array_num; ++i) {
                record.np_ids.push_back("player" + std::to_string(i));
            }
        } else {
            record.player_rank_array_a = ranks;
        }
        if (with_extras && array_num != 0) {
            out.comments.resize(array_num * Np::ScoreCommentSize);
            out.infos.resize(array_num * Np::ScoreGameInfoSize);
            record.comment_array = out.comments.data();
            record.info_array = out.infos.data();
        }
    } else if (command == 30) {
        out.board.resize(Np::ScoreBoardInfoSize);
        record.board_info = out.board.data();
    } else if (command == 33 || command == 38) {
        // From 0 to 407 bytes (11 * 37), with recv_size naming the exact length.
        out.data.resize(array_num * 37);
        record.data_buffer = out.data.empty() ? nullptr : out.data.data();
        record.recv_size = out.data.size();
    }
    // Taken before the move below empties the record; the result is read through this copy.
    const auto ctx = record.ctx;
    NpHandler& handler = NpHandler::Instance();
    if (!handler.AddPendingScoreForTests({User, packet_id}, std::move(record))) {
        std::abort();
    }
    // The result is checked right after this call, so the request has to be finished by the time
    // it returns.
    handler.OnScoreReply(User, command, packet_id, error, body);
    {
        std::lock_guard lock{ctx->mutex};
        if (!ctx->result.has_value()) {
            std::abort(); // a waiting game would wait for ever
        }
        // An error byte demands a negative result and untouched buffers. Without one, either sign
        // passes, since the body itself may be unusable.
        if (error != 0 && (*ctx->result >= 0 || !out.Untouched())) {
            std::abort();
        }
    }
    return 0;
}
