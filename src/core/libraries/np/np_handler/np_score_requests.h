// The score records the game hands the handler, in the console's layouts, and the fillers that
// write a ranking reply into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vosnet {
class GetScoreResponse;
}

namespace Libraries::Np {

inline constexpr std::size_t ScoreRankDataSize = 128;
inline constexpr std::size_t ScoreRankDataASize = 144;
inline constexpr std::size_t ScorePlayerRankDataSize = 136;
inline constexpr std::size_t ScorePlayerRankDataASize = 152;
inline constexpr std::size_t ScoreCommentSize = 64;
inline constexpr std::size_t ScoreGameInfoSize = 200;
inline constexpr std::size_t ScoreBoardInfoSize = 24;
inline constexpr std::size_t MaxScoreGameInfo = 189;
inline constexpr std::size_t MaxScoreComment = 63;

// Positional: slot i answers request position i; entries without an online id stay hasData 0.
std::int32_t FillRankArrayFromProto(const vosnet::GetScoreResponse& response,
                                    const std::vector<std::string>& np_ids, void* rank_array,
                                    void* comment_array, void* info_array);
std::int32_t FillPlayerRankArrayAFromProto(const vosnet::GetScoreResponse& response,
                                           std::uint64_t array_num, void* rank_array,
                                           void* comment_array, void* info_array);
// Compacting: entries without an online id are skipped.
std::int32_t FillPlainRankArrayFromProto(const vosnet::GetScoreResponse& response,
                                         std::uint64_t array_num, void* rank_array,
                                         void* comment_array, void* info_array);
std::int32_t FillPlainRankArrayAFromProto(const vosnet::GetScoreResponse& response,
                                          std::uint64_t array_num, void* rank_array,
                                          void* comment_array, void* info_array);

// The largest game-data blob one upload packet carries beside its header, communication id and
// message; the library refuses larger uploads before gathering them.
std::uint64_t MaxScoreGameDataSize();

// The code a score server's error byte means for a command.
std::int32_t MapScoreError(std::uint16_t command, std::uint8_t error);

} // namespace Libraries::Np
