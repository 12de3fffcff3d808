// What the port knows of the game's photo mode: whether it is open, which filter is selected,
// whether the player hid its interface (everything but the gesture window) or holds the mouse
// binding that turns its camera; the two rows it adds to the control list, and the routing of
// every draw item through the interface capture, marking the gesture window's items.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::PhotoUi {

// Keeps the game and hands the input code its photo-mode answers.
void SetGame(std::uint64_t base);
bool InPhotoMode();
void SetMouseHeld(bool held);
bool MouseHeldInPhotoMode();
// In photo mode only.
void ToggleHidden();
// Outside photo mode only; on every pad read.
void ResetHidden();
bool Hidden();
// Forgets the gesture window's items of a draw buffer (0 to 2).
void ClearRange(std::uint32_t buffer);
// The selected filter, 0 to 4; 5 for none or outside photo mode.
std::uint32_t FilterIndex();

// The game's text lookup: text table and id to a text entry (or null).
using Lookup = const void* (*)(const void* table, const char* id);
// For ids that begin with "orvane_photo_": the two rows' texts, built from the game's template
// entry in the game's language; any other id goes to the game.
const void* Text(const void* table, const char* id, Lookup game_lookup);

// Installers; each returns whether its hooks went in.
bool WatchCamera(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
bool AddRow(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
bool RouteItems(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);

// The game's row record (40 bytes) of the two rows.
struct Row {
    std::uint32_t kind;
    std::int32_t a;
    std::int64_t b;
    const char* text_id;
    const char* glyph;
    const char* glyph_pressed;
};
static_assert(sizeof(Row) == 40);
const Row* HideRow();
const Row* RotateRow();
// The rotate row's layout block (224 bytes).
const std::uint8_t* RotateLayout();

struct Range {
    std::uint64_t begin;
    std::uint64_t end;
};
Range RangeOf(std::uint32_t buffer);
// The photo object last seen.
std::uint64_t PhotoObject();
// The installed hooks' bodies.
void OnPhotoFrame(std::uint64_t photo_object);
void OnControlList(std::uint64_t list);
void OnControlLayout(std::uint64_t object);
// No game, nothing hidden or held, no ranges, no cached texts; for tests.
void ResetForTests();

} // namespace Orvane::PhotoUi
