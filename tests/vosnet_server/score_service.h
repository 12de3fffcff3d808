// The test server's score boards (commands 30 to 38): boards the tests configure, scores and
// game data per board, account and pcId, rankings in the board's sort order, and scripted
// failures. Memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vosnet/packet.h"

namespace VosNetTest {

struct Account;

struct ScoreEntry {
    std::string npid;
    std::uint64_t account_id = 0;
    std::int32_t pc_id = 0;
    std::int64_t score = 0;
    std::string comment;
    std::string game_info;
    std::uint64_t record_date = 0;
    VosNet::Bytes game_data;
};

struct ScoreBoard {
    std::uint32_t rank_limit = 100;
    std::uint32_t update_mode = 0;
    std::uint32_t sort_mode = 0; // 0: higher scores first; else lower first
    std::uint32_t upload_num_limit = 10;
    std::uint64_t upload_size_limit = 1u << 20;
};

// How a command's reply is spoiled.
enum class ScoreFault {
    None,
    ErrorByte,  // the given error byte alone
    Short,      // two payload bytes
    LengthPast, // a length field past the body
    Unparsable, // a message that does not parse
};

class ScoreService {
public:
    void SetBoard(std::uint32_t board_id, const ScoreBoard& board);
    void SetFault(std::uint16_t command, ScoreFault fault, std::uint8_t error = 0);
    // A score as if recorded earlier, for rankings with several players.
    void AddEntry(std::uint32_t board_id, const ScoreEntry& entry);
    // The last game data command 32 stored for (board, npid, pcId), if any.
    std::optional<VosNet::Bytes> GameData(std::uint32_t board_id, const std::string& npid,
                                          std::int32_t pc_id) const;

    // How many requests of `command` reached the service.
    std::size_t Handled(std::uint16_t command) const;

    // The reply body (error byte and payload) of a score request from `self`; none for a
    // command outside 30 to 38. `accounts` is the server's table, read under its lock.
    std::optional<VosNet::Bytes> Handle(std::uint16_t command, std::span<const std::uint8_t> body,
                                        const Account* self,
                                        const std::map<std::string, Account>& accounts);

private:
    std::vector<ScoreEntry> Ranked(std::uint32_t board_id) const;
    VosNet::Bytes Answer(std::uint16_t command, std::span<const std::uint8_t> message,
                         const Account* self, const std::map<std::string, Account>& accounts);

    mutable std::mutex mutex;
    std::map<std::uint32_t, ScoreBoard> boards;
    std::map<std::uint32_t, std::vector<ScoreEntry>> entries;
    std::map<std::uint16_t, std::pair<ScoreFault, std::uint8_t>> faults;
    std::map<std::uint16_t, std::size_t> handled;
    std::uint64_t clock = 1000;
};

} // namespace VosNetTest
