// State the prompt-pack sources share among themselves.
#pragma once

#include <cstdint>

#include "core/prompt_packs/prompt_packs.h"

namespace PromptPacks {

// Set while the overlay build opens archives itself, so the open hook hands them back as they are.
extern thread_local bool t_building;

inline std::uint32_t ReadLittle32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Forgets the overlays and the switching state (the rest of ResetForTest).
void ResetOverlaysForTest();
void ResetSwitchingForTest();
void ResetLiveForTest();

} // namespace PromptPacks
