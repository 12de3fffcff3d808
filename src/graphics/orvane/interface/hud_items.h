// Which stretches of the game's draw-item arena the HUD's widgets wrote, per frame slot, so
// that every interface draw item can be asked whether it belongs to the HUD. With frame
// generation on, the interface pass takes the picture for frame generation before the HUD.
#pragma once

#include <array>
#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::HudItems {

constexpr std::uint32_t MaxRanges = 49;
// Widgets with these indices never make HUD items.
constexpr std::uint32_t SkippedWidgets[] = {28, 44};

struct Range {
    std::uint64_t begin;
    std::uint64_t end; // exclusive
};

struct Ranges {
    std::uint32_t count = 0;
    std::array<Range, MaxRanges> ranges{};
};

// Redirects the HUD's drawing and its widgets' draw call; only when frame generation is on as
// the game starts.
void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
// The start of the HUD's drawing: the current slot's ranges are emptied.
void BeginFrame();
// In place of the HUD's call of a widget's draw operation; `index` is the widget's index × 8.
void OnWidgetDraw(std::uint64_t widget, std::uint64_t index);
// Whether the draw item lies in a range of any of the three slots.
bool IsHudItem(std::uint64_t item);

// A copy of the ranges of a slot (below 3); for tests.
Ranges RangesOf(std::uint32_t slot);
// No game and no ranges, as before Install; for tests.
void ResetForTests();

} // namespace Orvane::HudItems
