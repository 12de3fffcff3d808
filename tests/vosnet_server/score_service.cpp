/*
 * Keeps score boards and their entries in memory and answers the score commands from them. A
 * request enters through Handle, which counts it, lets a scripted fault take the place of the real
 * reply, checks the framing and passes the message to Answer. Answer reads or changes the entries
 * and takes every ranking from Ranked, which sorts a fresh copy on each call, so no rank is ever
 * stored. The public methods lock the one mutex, and the private ones rely on that lock being
 * held. Dates come from a counter that grows with each record, which makes ties between equal
 * scores repeatable.
 */
#include "vosnet_server/score_service.h"

#include <algorithm>

#include "vosnet/vosnet.pb.h"
#include "vosnet_server/replies.h"
#include "vosnet_server/server.h"

namespace VosNetTest {

namespace {

// Gives the length-prefixed form of a message. ErrorReply then puts the error byte in front, so a
// successful reply reads error byte, length, message.
template <typename Message>
VosNet::Bytes Framed(const Message& message) {
    return VosNet::SerializeWithLength(message);
}

// Appends one player to the response. The comment and info arrays run parallel to the rank array,
// so an entry adds an element to each requested one even when its text is empty; skipping one
// would shift the texts of the players after it.
void AddRank(vosnet::GetScoreResponse& response, const ScoreEntry& entry, std::uint32_t rank,
             bool with_comment, bool with_info) {
    auto* out = response.add_rankarray();
    out->set_npid(entry.npid);
    out->set_pcid(entry.pc_id);
    out->set_serialrank(rank);
    out->set_rank(rank);
    out->set_score(entry.score);
    out->set_hasgamedata(!entry.game_data.empty());
    out->set_recorddate(entry.record_date);
    out->set_accountid(static_cast<std::int64_t>(entry.account_id));
    if (with_comment) {
        response.add_commentarray(entry.comment);
    }
    if (with_info) {
        response.add_infoarray()->set_data(entry.game_info);
    }
}

} // namespace

// Replaces the settings only. Entries live in a separate map and survive, so a changed sort mode
// reorders the existing scores at the next ranking.
void ScoreService::SetBoard(std::uint32_t board_id, const ScoreBoard& board) {
    std::lock_guard lock{mutex};
    boards[board_id] = board;
}

// The fault stays in force for every later request of the command until another call replaces it.
// The error value matters only for ErrorByte.
void ScoreService::SetFault(std::uint16_t command, ScoreFault fault, std::uint8_t error) {
    std::lock_guard lock{mutex};
    faults[command] = {fault, error};
}

void ScoreService::AddEntry(std::uint32_t board_id, const ScoreEntry& entry) {
    std::lock_guard lock{mutex};
    auto copy = entry;
    // A zero date means "now" and takes the next counter value, the first being 1001. Any other
    // date is kept, which lets a caller decide who wins a tie.
    if (copy.record_date == 0) {
        copy.record_date = ++clock;
    }
    // No earlier entry is removed here, unlike in command 31, so adding the same npid and pcId
    // twice leaves two entries in the ranking.
    entries[board_id].push_back(copy);
}

std::optional<VosNet::Bytes> ScoreService::GameData(std::uint32_t board_id, const std::string& npid,
                                                    std::int32_t pc_id) const {
    std::lock_guard lock{mutex};
    const auto it = entries.find(board_id);
    if (it == entries.end()) {
        return std::nullopt;
    }
    for (const auto& entry : it->second) {
        if (entry.npid == npid && entry.pc_id == pc_id) {
            // An entry that exists without game data gives an empty value, while a missing entry
            // or board gives nullopt.
            return entry.game_data;
        }
    }
    return std::nullopt;
}

// Must be called with the mutex held. It does not lock, because Answer calls it under Handle's
// lock and std::mutex cannot be locked twice by one thread. An unknown board gives an empty list.
std::vector<ScoreEntry> ScoreService::Ranked(std::uint32_t board_id) const {
    std::vector<ScoreEntry> list;
    if (const auto it = entries.find(board_id); it != entries.end()) {
        list = it->second;
    }
    const auto board = boards.find(board_id);
    // A board that has entries but no settings sorts with higher scores first.
    const bool ascending = board != boards.end() && board->second.sort_mode != 0;
    std::stable_sort(list.begin(), list.end(), [ascending](const auto& a, const auto& b) {
        if (a.score != b.score) {
            return ascending ? a.score < b.score : a.score > b.score;
        }
        // Between equal scores the earlier record ranks first. If the dates match as well, the
        // stable sort keeps the order of insertion.
        return a.record_date < b.record_date;
    });
    return list;
}

std::size_t ScoreService::Handled(std::uint16_t command) const {
    std::lock_guard lock{mutex};
    const auto it = handled.find(command);
    return it != handled.end() ? it->second : 0;
}

std::optional<VosNet::Bytes> ScoreService::Handle(std::uint16_t command,
                                                  std::span<const std::uint8_t> body,
                                                  const Account* self,
                                                  const std::map<std::string, Account>& accounts) {
    if (command < 30 || command > 38) {
        return std::nullopt;
    }
    std::lock_guard lock{mutex};
    // Counted before the faults and the size checks, so spoiled and malformed requests are
    // included.
    ++handled[command];
    if (const auto it = faults.find(command); it != faults.end()) {
        switch (it->second.first) {
        case ScoreFault::None:
            break;
        case ScoreFault::ErrorByte:
            return ErrorReply(it->second.second);
        case ScoreFault::Short:
            return ErrorReply(0, {1, 2});
        case ScoreFault::LengthPast:
            return ErrorReply(0, {9, 0, 0, 0, 1, 2});
        case ScoreFault::Unparsable:
            // The length 3 matches the three bytes after it, so the framing holds and only parsing
            // the message fails.
            return ErrorReply(0, {3, 0, 0, 0, 0x0a, 0x7f, 0x41});
        }
    }
    // Communication id (12 bytes), then the board id (30) or a u32-framed message.
    if (body.size() < 16) {
        return ErrorReply(1);
    }
    if (command == 30) {
        return Answer(command, body.subspan(12, 4), self, accounts);
    }
    // Held in 64 bits so that adding 16 to a length near the 32-bit maximum cannot wrap and pass
    // the check. A length of 20 needs a body of at least 36 bytes.
    const std::uint64_t length = VosNet::ReadU32(body, 12);
    if (length + 16 > body.size()) {
        return ErrorReply(1);
    }
    if (command == 32) {
        // The length and message, then the game data to the end of the body.
        return Answer(command, body.subspan(12), self, accounts);
    }
    // Bytes after the framed message are left out and do not cause an error.
    return Answer(command, body.subspan(16, static_cast<std::size_t>(length)), self, accounts);
}

VosNet::Bytes ScoreService::Answer(std::uint16_t command, std::span<const std::uint8_t> message,
                                   const Account* self,
                                   const std::map<std::string, Account>& accounts) {
    // Without an account the request acts as an empty npid with account id 0.
    const std::string self_npid = self != nullptr ? self->npid : std::string{};
    const std::uint64_t self_account = self != nullptr ? self->account_id : 0;
    switch (command) {
    case 30: {
        const auto it = boards.find(VosNet::ReadU32(message, 0));
        if (it == boards.end()) {
            return ErrorReply(26);
        }
        vosnet::BoardInfo info;
        info.set_ranklimit(it->second.rank_limit);
        info.set_updatemode(it->second.update_mode);
        info.set_sortmode(it->second.sort_mode);
        info.set_uploadnumlimit(it->second.upload_num_limit);
        info.set_uploadsizelimit(it->second.upload_size_limit);
        return ErrorReply(0, Framed(info));
    }
    case 31: {
        vosnet::RecordScoreRequest request;
        if (!ParseRequest(message, request) || !boards.contains(request.boardid())) {
            return ErrorReply(26);
        }
        auto& list = entries[request.boardid()];
        // Removing the old record first keeps one entry per npid and pcId. The new one replaces it
        // whatever its score and starts without game data, so command 32 has to come after this
        // one.
        std::erase_if(list, [&](const ScoreEntry& e) {
            return e.npid == self_npid && e.pc_id == request.pcid();
        });
        list.push_back({self_npid,
                        self_account,
                        request.pcid(),
                        request.score(),
                        request.comment(),
                        request.gameinfo(),
                        ++clock,
                        {}});
        // Ranks count from 1. With 300, 200 and 100 on the board, another player's new 200 has the
        // later date, follows the older 200 and gets rank 3.
        const auto ranked = Ranked(request.boardid());
        std::uint32_t rank = 0;
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            if (ranked[i].npid == self_npid && ranked[i].pc_id == request.pcid()) {
                rank = static_cast<std::uint32_t>(i + 1);
            }
        }
        VosNet::Bytes payload(4);
        // The rank goes out as four bare bytes, with no length in front.
        VosNet::WriteU32(payload.data(), rank);
        return ErrorReply(0, payload);
    }
    case 32: {
        const std::uint64_t length = VosNet::ReadU32(message, 0);
        vosnet::RecordScoreGameDataRequest request;
        if (message.size() < 4 || length + 4 > message.size() ||
            !ParseRequest(message.subspan(4, static_cast<std::size_t>(length)), request)) {
            return ErrorReply(1);
        }
        for (auto& entry : entries[request.boardid()]) {
            // The score must equal the recorded one too, so game data for a replaced score is
            // refused.
            if (entry.npid == self_npid && entry.pc_id == request.pcid() &&
                entry.score == request.score()) {
                // The game data is whatever follows the message: with a length of 10 and 30 bytes
                // in all, the last 16 are stored.
                entry.game_data.assign(message.begin() + 4 + static_cast<std::ptrdiff_t>(length),
                                       message.end());
                return ErrorReply(0);
            }
        }
        return ErrorReply(26);
    }
    case 33:
    case 38: {
        std::uint32_t board_id = 0;
        std::int32_t pc_id = 0;
        std::string npid;
        std::uint64_t account = 0;
        if (command == 33) {
            vosnet::GetScoreGameDataRequest request;
            if (!ParseRequest(message, request)) {
                return ErrorReply(1);
            }
            board_id = request.boardid();
            pc_id = request.pcid();
            npid = request.npid();
        } else {
            vosnet::GetScoreGameDataByAccountIdRequest request;
            if (!ParseRequest(message, request)) {
                return ErrorReply(1);
            }
            board_id = request.boardid();
            pc_id = request.pcid();
            account = static_cast<std::uint64_t>(request.accountid());
        }
        for (const auto& entry : entries[board_id]) {
            const bool who = command == 33 ? entry.npid == npid : entry.account_id == account;
            // An entry whose game data is empty counts as not found.
            if (who && entry.pc_id == pc_id && !entry.game_data.empty()) {
                return ErrorReply(0, VosNet::WithLength(entry.game_data));
            }
        }
        return ErrorReply(26);
    }
    case 34:
    case 35: {
        std::uint32_t board_id = 0;
        std::uint32_t start = 1;
        std::uint32_t count = 0;
        bool with_comment = false;
        bool with_info = false;
        bool include_self = false;
        if (command == 34) {
            vosnet::GetScoreRangeRequest request;
            if (!ParseRequest(message, request)) {
                return ErrorReply(1);
            }
            board_id = request.boardid();
            start = request.startrank();
            count = request.numranks();
            with_comment = request.withcomment();
            with_info = request.withgameinfo();
        } else {
            vosnet::GetScoreFriendsRequest request;
            if (!ParseRequest(message, request)) {
                return ErrorReply(1);
            }
            board_id = request.boardid();
            start = request.startrank();
            count = request.arraynum();
            with_comment = request.withcomment();
            with_info = request.withgameinfo();
            include_self = request.includeself();
        }
        if (!boards.contains(board_id)) {
            return ErrorReply(26);
        }
        auto ranked = Ranked(board_id);
        vosnet::GetScoreResponse response;
        // Counts the whole board, for the friends command as well.
        response.set_totalrecord(static_cast<std::uint32_t>(ranked.size()));
        response.set_lastsortdate(clock);
        std::vector<std::pair<const ScoreEntry*, std::uint32_t>> chosen;
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            bool take = true;
            if (command == 35) {
                take = include_self && ranked[i].npid == self_npid;
                if (self != nullptr) {
                    for (const auto& f : self->friends) {
                        take = take || f.npid == ranked[i].npid;
                    }
                }
            }
            if (take) {
                // Keeps the rank on the whole board, not the place among the chosen. The pointers
                // refer into `ranked`, which must stay unchanged until the response is filled.
                chosen.emplace_back(&ranked[i], static_cast<std::uint32_t>(i + 1));
            }
        }
        // The start counts from 1 within the chosen players, and 0 is treated as 1. With friends
        // at board ranks 2, 5 and 7, start 2 and count 2 return ranks 5 and 7.
        for (std::size_t i = start == 0 ? 0 : start - 1; i < chosen.size() && count != 0;
             ++i, --count) {
            AddRank(response, *chosen[i].first, chosen[i].second, with_comment, with_info);
        }
        return ErrorReply(0, Framed(response));
    }
    case 36:
    case 37: {
        std::uint32_t board_id = 0;
        bool with_comment = false;
        bool with_info = false;
        std::vector<std::pair<std::string, std::uint64_t>> wanted; // npid or account id
        std::vector<std::int32_t> pc_ids;
        if (command == 36) {
            vosnet::GetScoreNpIdRequest request;
            if (!ParseRequest(message, request)) {
                return ErrorReply(1);
            }
            board_id = request.boardid();
            with_comment = request.withcomment();
            with_info = request.withgameinfo();
            for (const auto& id : request.npids()) {
                // `wanted` and `pc_ids` are filled together, so the same index in both describes
                // one requested player.
                wanted.emplace_back(id.npid(), 0);
                pc_ids.push_back(id.pcid());
            }
        } else {
            vosnet::GetScoreAccountIdRequest request;
            if (!ParseRequest(message, request)) {
                return ErrorReply(1);
            }
            board_id = request.boardid();
            with_comment = request.withcomment();
            with_info = request.withgameinfo();
            for (const auto& id : request.accountids()) {
                wanted.emplace_back(std::string{}, static_cast<std::uint64_t>(id.accountid()));
                pc_ids.push_back(id.pcid());
            }
        }
        (void)accounts;
        // The board's settings are not checked here, so an unknown board gives a total of 0 and
        // empty entries instead of an error.
        const auto ranked = Ranked(board_id);
        vosnet::GetScoreResponse response;
        response.set_totalrecord(static_cast<std::uint32_t>(ranked.size()));
        response.set_lastsortdate(clock);
        for (std::size_t w = 0; w < wanted.size(); ++w) {
            const ScoreEntry* found = nullptr;
            std::uint32_t rank = 0;
            for (std::size_t i = 0; i < ranked.size() && found == nullptr; ++i) {
                const bool who = command == 36 ? ranked[i].npid == wanted[w].first
                                               : ranked[i].account_id == wanted[w].second;
                if (who && ranked[i].pc_id == pc_ids[w]) {
                    found = &ranked[i];
                    rank = static_cast<std::uint32_t>(i + 1);
                }
            }
            // A player without a score keeps its position with an empty entry.
            const ScoreEntry none{};
            // Results follow the order of the request. For a player not found the rank is still 0.
            AddRank(response, found ? *found : none, rank, with_comment, with_info);
        }
        return ErrorReply(0, Framed(response));
    }
    default:
        return ErrorReply(1);
    }
}

} // namespace VosNetTest
