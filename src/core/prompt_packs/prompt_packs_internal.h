// State the prompt-pack sources share among themselves.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/prompt_packs/prompt_packs.h"

namespace PromptPacks {

// Set while the overlay build opens archives itself, so the open hook hands them back as they are.
extern thread_local bool t_building;

inline constexpr std::uint64_t GnfHeaderSize = 256;
// The glyph font of the keyboard prompts.
inline constexpr std::string_view GlyphArchive = "quillarc_chunk0.psarc";
inline constexpr std::string_view GlyphArchiveFile = "Quillarc_Chunk0.psarc";
inline constexpr std::string_view GlyphFontPath = "font/dinroundoffcpro-bold.ttf";

inline std::uint32_t ReadLittle32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Forgets the overlays and the switching state (the rest of ResetForTest).
void ResetOverlaysForTest();
void ResetSwitchingForTest();
void ResetLiveForTest();

} // namespace PromptPacks
