// Slider rows on two of the game's option pages in the System Menu ("Camera Configuration" and
// "Sound"), made from the game's slider class, scrolled with the page's list, applied at once and
// saved when the page is left. The Graphics Settings page drives them at the points of the
// menu's life where it handles its own rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "graphics/orvane/hooks.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::PageSliders {

// The two pages' game functions: Camera Configuration, then Sound.
extern const std::array<Hooks::Place, 2> kPlaces;

// True when both pages were redirected; a page that is not the expected code runs unchanged.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
void MakeRows(void* menu);
// True once the slider rows have loaded (or there are none).
bool RowsReady();
void Arrange(void* menu);
// Before and after the game's focus change of the menu.
void MarkRows(void* menu, std::int32_t mode);
void EnterPage(void* menu, std::int32_t flag);
// The game's element update run on each slider row.
void ForEachRow(void* menu, std::uint64_t argument, void (*update)(void*, std::uint64_t));
void Close(void* menu);

// The save job of a page's sliders (page number 3 or 4): only the newest generation stores.
bool RunSave(std::int32_t page_number, const std::array<std::uint32_t, 2>& values,
             std::uint64_t generation);
std::uint64_t NextSaveGeneration(std::int32_t page_number);

struct SliderView {
    void* row = nullptr;
    bool made = false;
    std::int32_t first_visible = 0;
};
SliderView ViewForTests(std::int32_t page_number, std::size_t slider);
// No pages redirected, no rows, no menu; for tests.
void ResetForTests();

} // namespace Orvane::PageSliders
