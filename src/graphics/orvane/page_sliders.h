// Slider rows on two of the game's option pages in the System Menu, which the Graphics Settings
// page drives at the points of the menu's life where it handles its own rows.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::PageSliders {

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

} // namespace Orvane::PageSliders
