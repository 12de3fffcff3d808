// Indexes arbitrary bytes as a game archive (PSARC) the way the overlay build does when the game
// opens one a pack names, then reads the members the packs ask for by name and the first
// entries by number. A member that reads has the length its entry gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/prompt_packs/prompt_packs.h"
#include "support/memory_file.h"

namespace {

constexpr const char* Key = "quillarc_chunk0.psarc";
constexpr const char* FileName = "Quillarc_Chunk0.psarc";
constexpr const char* Paths[] = {"gui/prompts/button_cross.gnf", "gui/prompts/keyboard_keys.gnf",
                                 "font/dinroundoffcpro-bold.ttf"};
// Enough to reach every kind of entry without reading thousands per input.
constexpr std::uint64_t EntriesRead = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace PromptPacks;
    Test::MemoryFile file(data, size);
    ArchiveRegistry registry;
    for (const char* path : Paths) {
        WantMember(registry, Key, FileName, path);
    }
    OpenArchives(registry, "/app0/Quillarc_Chunk0.psarc", Key, &file);
    Archive& archive = registry.archives.at(Key);
    if (archive.file == nullptr) {
        return 0;
    }
    for (const char* path : Paths) {
        const auto member = ReadOriginal(registry, Key, path);
        const std::uint64_t index = archive.names.at(path);
        if (member && member->size() != ReadEntry(archive, index).length) {
            std::abort();
        }
    }
    for (std::uint64_t entry = 0; entry < std::min(archive.entry_count, EntriesRead); ++entry) {
        const auto member = ReadMember(archive, entry);
        if (member && member->size() != ReadEntry(archive, entry).length) {
            std::abort();
        }
    }
    return 0;
}
