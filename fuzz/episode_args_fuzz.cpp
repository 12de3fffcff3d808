// Arbitrary bytes as the game's args.txt, rewritten for the episode select. The result is one
// line of single-space-separated arguments ending in CR LF, holds the episode-select start, no
// "-disable_sce_dbg", never grows past a fixed multiple of the input, and is its own rewrite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/game_check/episode_select.h"
#include "fuzz_support.h"

namespace {

constexpr std::string_view Replacement = "-enter_world LaunchScript free_all_comp";

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Orvane::EpisodeSelectDetail::RewriteArgs;
    const std::string text = RewriteArgs(std::span{data, size});

    Check(text.size() >= Replacement.size() + 2 && text.ends_with("\r\n"));
    const std::string_view line = std::string_view{text}.substr(0, text.size() - 2);
    // "-enter_world " (13 bytes) becomes the replacement and a space (40): never more than 4x.
    Check(line.size() <= 4 * size + Replacement.size());
    Check(line.find_first_of(std::string_view{"\r\n\0", 3}) == std::string_view::npos);
    Check(line.front() != ' ' && line.back() != ' ' && line.find("  ") == std::string_view::npos);
    Check((" " + std::string{line} + " ").find(" -disable_sce_dbg ") == std::string::npos);
    Check(line.find(Replacement) != std::string_view::npos);
    // Every "-enter_world" left is the start of a replacement.
    for (std::size_t at = line.find("-enter_world"); at != std::string_view::npos;
         at = line.find("-enter_world", at + 1)) {
        const bool token = (at == 0 || line[at - 1] == ' ') &&
                           (at + 12 == line.size() || line[at + 12] == ' ');
        Check(!token || line.substr(at, Replacement.size()) == Replacement);
    }
    Check(RewriteArgs(Bytes(text)) == text);
    return 0;
}
