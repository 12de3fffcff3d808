// The on-screen keyboard's eight built-in layouts (letters, symbols and accents, each with its
// shifted or second page), the choice among them, the small changes of the layout state, what a
// pressed key reports, the panels' colours, and the characters the overlay font must hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <imgui.h>

#include "core/libraries/ime/ime_common.h"

namespace Libraries::Ime {

enum class ImeKbKeyKind : std::uint8_t {
    Blank = 0,
    Char = 1,
    Shift = 2,
    Symbols = 3,
    Accents = 4,
    Space = 5,
    Backspace = 6,
    CursorLeft = 7,
    CursorRight = 8,
    CursorUp = 9,
    CursorDown = 10,
    Keyboard = 11,
    Menu = 12,
    Pointer = 13,
    Enter = 14,
    Done = 15,
    PagePrev = 16,
    PageNext = 17,
};

// Icons drawn when a key has no label; the shift key's is chosen by the shift state.
namespace ImeKbIcon {
constexpr std::uint8_t None = 0;
constexpr std::uint8_t Backspace = 1;
constexpr std::uint8_t Left = 2;
constexpr std::uint8_t Right = 3;
constexpr std::uint8_t Up = 4;
constexpr std::uint8_t Down = 5;
constexpr std::uint8_t ShiftOff = 6;
constexpr std::uint8_t ShiftOnce = 7;
constexpr std::uint8_t ShiftLocked = 8;
} // namespace ImeKbIcon

struct ImeKbKey {
    std::uint8_t row;
    std::uint8_t column;
    std::uint8_t column_span;
    std::uint8_t row_span;
    const char* label;
    const char* hint;
    ImeKbKeyKind kind;
    std::uint8_t icon;
};
static_assert(sizeof(ImeKbKey) == 32);

struct ImeKbLayout {
    const ImeKbKey* keys;
    std::uint64_t key_count;
    std::uint8_t columns;
    std::uint8_t rows;
    std::uint8_t function_rows;

    std::span<const ImeKbKey> Keys() const {
        return {keys, static_cast<std::size_t>(key_count)};
    }
};

// mode: 0 letters, 1 symbols, 2 accents; shift: 0 off, 1 once, 2 locked; page bit 0 picks the
// second page.
struct ImeKbLayoutState {
    std::uint8_t mode;
    std::uint8_t shift;
    std::uint8_t page;
};

// The eight layouts, L0 to L7.
const ImeKbLayout& ImeKbBuiltInLayout(std::size_t index);
constexpr std::size_t ImeKbLayoutCount = 8;

const ImeKbLayout& SelectImeKbLayout(const ImeKbLayoutState& state);
void ImeKbSwitchMode(ImeKbLayoutState& state, std::uint8_t& saved_mode, std::uint8_t requested);
void ImeKbCycleShift(ImeKbLayoutState& state);
void ImeKbTurnPage(ImeKbLayoutState& state, int delta);
bool ImeKbFindKeyOfKind(const ImeKbLayoutState& state, ImeKbKeyKind kind, int& row, int& column);

// The symbol the currency key shows for the owner's supported languages.
const char* ImeKbCurrencySymbol(std::uint64_t supported_languages);
// Whether the key at (row, column) of a symbol layout on `page` is the currency key.
bool ImeKbIsCurrencyKey(std::uint8_t mode, std::uint8_t page, int row, int column);
// The label the Done key shows for an OrbisImeEnterLabel.
const char* ImeKbEnterLabelText(std::uint32_t enter_label);

// What a press of a key reports: the HID usage and one UTF-16 unit. `label` is the label as
// shown.
struct ImeKbKeyReport {
    std::uint16_t usage;
    std::uint16_t character;
};
ImeKbKeyReport ImeKbReportOf(ImeKbKeyKind kind, const char* label);
// The HID usage of a Char key's first code point; 0 for the ones without a key.
std::uint16_t ImeKbCharUsage(std::uint32_t code_point);
// The first code point of UTF-8 text of one to three bytes; 0 for four-byte, cut or empty text.
std::uint32_t ImeKbFirstCodePoint(const char* text);

// The nine colours of a panel, in the order of the extended record's colours.
struct ImePanelColors {
    ImU32 base;
    ImU32 line;
    ImU32 text_field;
    ImU32 preedit;
    ImU32 button_default;
    ImU32 button_function;
    ImU32 button_symbol;
    ImU32 text;
    ImU32 special;
};
void InitImePanelColors(ImePanelColors& colors, const OrbisImeParamExtended* extended);

// A rise and fall of `amplitude` over `duration` seconds from `start`; 0 outside it.
float ImePulse(double start, double now, double duration, float amplitude);

// Adds every character the keyboard can show to the overlay font's ranges.
void CollectImeKbGlyphs(ImFontGlyphRangesBuilder& builder);

} // namespace Libraries::Ime
