// Checks arbitrary bytes as a game archive against a reference made from the archive's own
// entries: half of the entries listed at their size, half at another, and a few missing, so
// that every step of the check runs, the manifest's included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/game_check/dump_reference.h"
#include "dump_reference_fuzz.h"

namespace {

// Enough entries to reach every kind without spending each input on thousands.
constexpr std::uint64_t ListedEntries = 64;

std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

std::string Reference(const std::uint8_t* data, std::size_t size) {
    std::string list = fmt::format("archive Quillarc_Chunk0\nform {} {}\ntitles CUSA00001\n",
                                   size + 1, std::string(64, '0'));
    list += "7 00000000000000000000000000000000\n5,6 NOT-A-DIGEST\n";
    if (size < 32) {
        return list;
    }
    const std::uint64_t entry_size = BigEndian(data + 16, 4);
    const std::uint64_t count = BigEndian(data + 20, 4);
    if (entry_size < 30) {
        return list;
    }
    for (std::uint64_t i = 1; i < std::min(count, ListedEntries); ++i) {
        const std::uint64_t at = 32 + i * entry_size;
        if (at + 30 > size) {
            break;
        }
        const std::uint64_t entry_bytes = BigEndian(data + at + 20, 5);
        list += fmt::format("{},{} {}\n", entry_bytes + (i % 2), entry_bytes,
                            Orvane::DumpReference::ToHex({data + at, 16}));
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Orvane::DumpReference;
    const std::string list = Reference(data, size);
    const std::vector<Archive> reference = ParseList(list);
    Fuzz::ArchiveBackend game(data, size);
    for (const char* title : {"CUSA00001", "CUSA00009"}) {
        const auto result = CheckArchives(reference, title, game, nullptr, true);
        // At most the six named files and the count of the rest, or the archive alone.
        if (result.size() > 7) {
            std::abort();
        }
    }
    Write(); // the kept lines do not pile up over the run
    return 0;
}
