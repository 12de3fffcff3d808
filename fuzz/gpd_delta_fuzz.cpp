// Applies arbitrary bytes as a GPD1 delta to a stand-in member of the length the delta names,
// promising the output length it names (as a pack whose pack.json agrees with its delta
// would), and once promising one byte more. Output, when there is one, is exactly as promised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/prompt_packs/prompt_packs.h"

namespace {

// Real members are larger; this keeps the stand-in cheap to make for every input.
constexpr std::uint32_t LargestSource = 1u << 20;

std::uint32_t Little32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PromptPacks::Bytes delta(data, data + size);
    std::uint32_t source_length = 0;
    std::uint64_t promised = 0;
    if (size >= 16) {
        source_length = Little32(data + 4) <= LargestSource ? Little32(data + 4) : 0;
        promised = Little32(data + 8);
    }
    PromptPacks::Bytes source(source_length);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    for (const std::uint64_t expected : {promised, promised + 1}) {
        const auto output = PromptPacks::ApplyDelta(delta, source, expected);
        if (output && output->size() != expected) {
            std::abort();
        }
    }
    return 0;
}
