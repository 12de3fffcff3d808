// The named tables that the graphics menu, the launcher and the game checks share: aspect
// ratios, render sizes and frame rates, each with the built-in game patch that serves it. Entries
// are laid out as the readers expect them (a text is its length, then its pointer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graphics/orvane/settings.h"

namespace Orvane::GamePatches {

struct AspectRow {
    std::string_view name;
    // The category of the resolution patches that serve this aspect.
    std::string_view patch_name;
    // Width over height.
    float ratio;
    // 1: the game's 2D screen drawing keeps its 16:9 shape in the middle of the screen.
    std::uint8_t flag;
    std::uint8_t zero[3];
};
static_assert(sizeof(AspectRow) == 40 && offsetof(AspectRow, patch_name) == 16 &&
              offsetof(AspectRow, ratio) == 32 && offsetof(AspectRow, flag) == 36);

struct RenderSizeRow {
    std::string_view name;
    std::uint32_t height;
    std::uint32_t width;
};
static_assert(sizeof(RenderSizeRow) == 24 && offsetof(RenderSizeRow, height) == 16 &&
              offsetof(RenderSizeRow, width) == 20);

struct FrameRateRow {
    std::uint32_t frame_rate;
    std::uint32_t zero;
    // Empty: the game runs as it is.
    std::string_view patch_name;
};
static_assert(sizeof(FrameRateRow) == 24 && offsetof(FrameRateRow, patch_name) == 8);

// clang-format off
inline constexpr std::array<AspectRow, 13> kAspects{{
    {"16:9", "Resolution/No upscaling/16:9", 16.0f / 9.0f, 0, {}},
    {"4:3", "Resolution/No upscaling/4:3", 4.0f / 3.0f, 0, {}},
    {"3:2", "Resolution/No upscaling/3:2", 1.5f, 0, {}},
    {"16:10", "Resolution/No upscaling/16:10", 1.6f, 1, {}},
    {"18:9", "Resolution/No upscaling/18:9", 2.0f, 1, {}},
    {"21:10", "Resolution/No upscaling/Ultrawide 21:10", 2.1f, 1, {}},
    {"19:9", "Resolution/No upscaling/19:9", 19.0f / 9.0f, 1, {}},
    {"19.5:9", "Resolution/No upscaling/19.5:9", 19.5f / 9.0f, 1, {}},
    {"20:9", "Resolution/No upscaling/20:9", 20.0f / 9.0f, 1, {}},
    {"21:9", "Resolution/No upscaling/Ultrawide 21:9", 7.0f / 3.0f, 1, {}},
    {"2.39:1", "Resolution/No upscaling/Ultrawide 2.39:1", 2.39f, 1, {}},
    {"32:10", "Resolution/No upscaling/Super ultrawide 32:10", 3.2f, 1, {}},
    {"32:9", "Resolution/No upscaling/Super ultrawide 32:9", 32.0f / 9.0f, 1, {}},
}};

inline constexpr std::array<RenderSizeRow, 8> kRenderSizes{{
    {"544p", 544, 968}, {"720p", 720, 1280}, {"900p", 900, 1600}, {"1080p", 1080, 1920},
    {"1440p", 1440, 2560}, {"4K", 2160, 3840}, {"5K", 2880, 5120}, {"8K", 4320, 7680},
}};

inline constexpr std::array<FrameRateRow, 9> kFrameRates{{
    {30, 0, ""},
    {40, 0, "40fps v6.0 test (READ NOTES)"},
    {60, 0, "60fps v6.0 test (READ NOTES)"},
    {90, 0, "90fps v6.0 test (READ NOTES)"},
    {120, 0, "120fps v6.0 test (READ NOTES)"},
    {144, 0, "144fps v6.0 test (READ NOTES)"},
    {165, 0, "165fps v6.0 test (READ NOTES)"},
    {240, 0, "240fps v6.0 test (READ NOTES)"},
    {360, 0, "360fps v6.0 test (READ NOTES)"},
}};
// clang-format on

} // namespace Orvane::GamePatches

namespace Orvane::GraphicsMenu {

// The index of the entry named `name` (same length, same bytes), -1 when none is; presets go by
// their key.
template <typename Row, std::size_t N>
constexpr int FindNamed(const std::array<Row, N>& table, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if constexpr (requires { table[i].key; }) {
            if (table[i].key == name) {
                return static_cast<int>(i);
            }
        } else if (table[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace Orvane::GraphicsMenu
