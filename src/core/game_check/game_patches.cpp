#include <optional>
#include <string>

#include "common/memory_patcher.h"
#include "core/emulator_state.h"
#include "core/file_format/psf.h"
#include "core/game_check/game_patches.h"
#include "core/memory.h"
#include "resources/embedded_fs.h"

namespace Orvane::GamePatches {

namespace GamePatchesDetail {

constexpr const char* BuiltInPatchListPath = "src/resources/patches/Quillon-Orbis.xml";

std::optional<std::string> GameVersion() {
    const auto version = PSF::Instance().GetString("APP_VER");
    return version ? std::optional<std::string>{*version} : std::nullopt;
}

bool AutoPatchEnabled() {
    return EmulatorState::GetInstance()->IsAutoPatchEnabled();
}

Common::SharedMutex* GuestMemoryLock() {
    return &Core::MemoryManager::Instance().GetMutex();
}

} // namespace GamePatchesDetail

std::string_view BuiltInPatchXml() {
    const Resources::FileView file =
        Resources::PatchesFilesystem().Open(GamePatchesDetail::BuiltInPatchListPath);
    return {reinterpret_cast<const char*>(file.begin), file.size()};
}

bool IsPatchWanted(std::string_view name, std::string_view category, bool enabled) {
    // The port settings will decide here once they exist; until then the patch's default holds.
    (void)name;
    (void)category;
    return enabled;
}

void ConnectMemoryPatcher() {
    MemoryPatcher::SetHooks({
        .game_version = &GamePatchesDetail::GameVersion,
        .auto_patch_enabled = &GamePatchesDetail::AutoPatchEnabled,
        .built_in_patch_xml = &BuiltInPatchXml,
        .is_patch_wanted = &IsPatchWanted,
        .guest_memory_lock = &GamePatchesDetail::GuestMemoryLock,
    });
}

} // namespace Orvane::GamePatches
