// The rewrite of the argument text on its own, so the fuzz target can take it without the rest.
#include <string_view>

#include "core/game_check/episode_select.h"

namespace Orvane::EpisodeSelectDetail {

namespace {

constexpr std::string_view Replacement = "-enter_world LaunchScript free_all_comp";

bool IsSeparator(std::uint8_t byte) {
    return byte == ' ' || byte == '\r' || byte == '\n' || byte == '\0';
}

void Append(std::string& text, std::string_view token) {
    if (!text.empty()) {
        text += ' ';
    }
    text += token;
}

} // namespace

std::string RewriteArgs(std::span<const std::uint8_t> bytes) {
    const std::string_view all{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    std::string text;
    text.reserve(all.size() + Replacement.size() + 3);
    // The world to enter comes as the two arguments after "-enter_world"; they go with it.
    int skip = 0;
    bool placed = false;
    std::size_t at = 0;
    while (at < all.size()) {
        while (at < all.size() && IsSeparator(static_cast<std::uint8_t>(all[at]))) {
            ++at;
        }
        const std::size_t start = at;
        while (at < all.size() && !IsSeparator(static_cast<std::uint8_t>(all[at]))) {
            ++at;
        }
        if (at == start) {
            break;
        }
        const std::string_view token = all.substr(start, at - start);
        if (skip > 0) {
            --skip;
        } else if (token == "-enter_world") {
            Append(text, Replacement);
            skip = 2;
            placed = true;
        } else if (token != "-disable_sce_dbg") {
            Append(text, token);
        }
    }
    if (!placed) {
        Append(text, Replacement);
    }
    text += "\r\n";
    return text;
}

} // namespace Orvane::EpisodeSelectDetail
