// Loads arbitrary bytes as a prompt pack's pack.json, as the pack selection does for a layout.
// Whatever the file holds, a pack that loads names only deltas inside its own folder and code
// patches whose two byte strings have one length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/path_util.h"
#include "core/prompt_packs/prompt_packs.h"

namespace {

constexpr const char* Game = "QLN";

bool Inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto game = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "prompt_mods" / Game;
    // The bundled packs name themselves so: either is reached from its own file.
    for (const char* name : {"keyboard", "xbox"}) {
        const auto folder = game / name;
        std::filesystem::create_directories(folder);
        {
            std::ofstream out(folder / "pack.json", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
            if (!out) {
                std::abort();
            }
        }
        const auto pack = PromptPacks::LoadPack(Game, name, "layout");
        if (!pack) {
            continue;
        }
        for (const PromptPacks::Member& member : pack->members) {
            if (!Inside(member.delta, folder)) {
                std::abort();
            }
        }
        for (const PromptPacks::CodePatch& patch : pack->code) {
            if (patch.orig.size() != patch.replacement.size() || patch.orig.empty() ||
                patch.address < PromptPacks::LinkedBase) {
                std::abort();
            }
        }
    }
    return 0;
}
