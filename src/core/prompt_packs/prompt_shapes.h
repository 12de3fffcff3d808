// The vector icons that keyboard and pad prompts draw instead of text: 29 outlines in a box of
// 1000 units with y pointing up, every point a corner, filled by the non-zero rule.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace PromptPacks {

struct PromptShape {
    std::string_view name;
    // Multiples of a slot's "cap": the icon's height, and its width before "max_width".
    float height;
    float width;
    // Per contour, the index of its last point plus one.
    std::span<const std::uint16_t> contour_ends;
    // x, y pairs.
    std::span<const std::int16_t> points;
};

std::span<const PromptShape> PromptShapes();

// The first row of that exact name, or null.
const PromptShape* FindPromptShape(std::string_view name);

} // namespace PromptPacks
