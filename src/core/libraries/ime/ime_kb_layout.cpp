/*
 * Builds the built-in on-screen keyboard layouts as tables of keys and holds the rules for
 * choosing a layout, changing its state and turning a pressed key into a usage and a character.
 * Small helpers append keys row by row, and the finished tables sit in one static array created on
 * first use. A layout state of mode, shift and page selects an entry of that array, so the state
 * functions and the array order have to agree. The rest serves drawing: substituted labels, panel
 * colours, a pulse curve and the glyphs the font needs.
 */
#include "core/libraries/ime/ime_kb_layout.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>
#include <vector>

namespace Libraries::Ime {

namespace {

using Kind = ImeKbKeyKind;
using Row = std::array<const char*, 10>;

// Matches the size of Row, so AddCharRow with its default count reads exactly the ten labels.
constexpr std::uint8_t Columns = 10;

// layout points into the heap buffer of keys. Moving the struct keeps that buffer and the pointer
// valid, but a copy would still point at the keys of its source.
struct LayoutKeys {
    std::vector<ImeKbKey> keys;
    ImeKbLayout layout{};
};

// The label and hint pointers are stored without copying the text, so pass string literals or
// other text that outlives the layouts. Positions and spans are narrowed to 8 bits.
void Add(std::vector<ImeKbKey>& keys, int row, int column, int span, int row_span,
         const char* label, const char* hint, Kind kind, std::uint8_t icon = ImeKbIcon::None) {
    keys.push_back(ImeKbKey{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column),
                            static_cast<std::uint8_t>(span), static_cast<std::uint8_t>(row_span),
                            label, hint, kind, icon});
}

// A row of Char keys; a null label is a Blank key.
void AddCharRow(std::vector<ImeKbKey>& keys, int row, const Row& labels, int count = Columns) {
    // A count below ten leaves the last columns without any key, which is how Symbols frees column
    // 9 for a key two rows high.
    for (int column = 0; column < count; ++column) {
        const char* label = labels[column];
        Add(keys, row, column, 1, 1, label, nullptr, label != nullptr ? Kind::Char : Kind::Blank);
    }
}

void AddBlankRow(std::vector<ImeKbKey>& keys, int row) {
    for (int column = 0; column < Columns; ++column) {
        Add(keys, row, column, 1, 1, nullptr, nullptr, Kind::Blank);
    }
}

// The spans fill the ten columns: three single keys, Space over 3 to 6, a Blank at 7 and Backspace
// over 8 and 9.
void AddFunctionRowA(std::vector<ImeKbKey>& keys, int row, bool accents) {
    Add(keys, row, 0, 1, 1, nullptr, "L2", Kind::Shift);
    Add(keys, row, 1, 1, 1, "@#:", "L2+\u25B3", Kind::Symbols);
    // The label is more than decoration: ImeKbReportOf compares it with "ABC" and reports usage 60
    // for it, 59 for any other text.
    Add(keys, row, 2, 1, 1, accents ? "ABC" : "\u00E0", "L3", Kind::Accents);
    Add(keys, row, 3, 4, 1, "Space", "\u25B3", Kind::Space);
    Add(keys, row, 7, 1, 1, nullptr, nullptr, Kind::Blank);
    Add(keys, row, 8, 2, 1, nullptr, "\u25A2", Kind::Backspace, ImeKbIcon::Backspace);
}

// Eight single keys and a two-column Done key make up ten columns. Done has no label here; the
// texts that ImeKbEnterLabelText returns are kept apart from the tables.
void AddFunctionRowB(std::vector<ImeKbKey>& keys, int row) {
    Add(keys, row, 0, 1, 1, nullptr, nullptr, Kind::CursorDown, ImeKbIcon::Down);
    Add(keys, row, 1, 1, 1, nullptr, nullptr, Kind::CursorUp, ImeKbIcon::Up);
    Add(keys, row, 2, 1, 1, nullptr, "L1", Kind::CursorLeft, ImeKbIcon::Left);
    Add(keys, row, 3, 1, 1, nullptr, "R1", Kind::CursorRight, ImeKbIcon::Right);
    Add(keys, row, 4, 1, 1, "\u2328", nullptr, Kind::Keyboard);
    Add(keys, row, 5, 1, 1, "...", nullptr, Kind::Menu);
    Add(keys, row, 6, 1, 1, "\u2609/\u2316", "R3", Kind::Pointer);
    Add(keys, row, 7, 1, 1, nullptr, nullptr, Kind::Blank);
    Add(keys, row, 8, 2, 1, nullptr, "R2", Kind::Done);
}

// Call this after the last Add. A later push_back could reallocate the vector and leave the layout
// with a dangling pointer, and its key count would be stale in any case.
void Finish(LayoutKeys& out, std::uint8_t rows) {
    out.layout = ImeKbLayout{out.keys.data(), out.keys.size(), Columns, rows, 2};
}

// Four character rows at 0 to 3 and the function rows at 4 and 5 give the six rows passed to
// Finish.
LayoutKeys Letters(const std::array<Row, 4>& rows) {
    LayoutKeys out;
    for (int row = 0; row < 4; ++row) {
        AddCharRow(out.keys, row, rows[row]);
    }
    AddFunctionRowA(out.keys, 4, false);
    AddFunctionRowB(out.keys, 5);
    Finish(out, 6);
    return out;
}

// Both pages share this shape and differ in their characters and in the page key, which is
// PageNext on the first and PagePrev on the second.
LayoutKeys Symbols(const std::array<Row, 4>& rows, bool second_page) {
    LayoutKeys out;
    AddCharRow(out.keys, 0, rows[0]);
    AddCharRow(out.keys, 1, rows[1]);
    // Nine keys, because column 9 of rows 2 and 3 belongs to the page key with a row span of 2.
    // The tenth label of both rows is therefore not read.
    AddCharRow(out.keys, 2, rows[2], 9);
    if (second_page) {
        Add(out.keys, 2, 9, 1, 2, "<", nullptr, Kind::PagePrev);
    } else {
        Add(out.keys, 2, 9, 1, 2, ">", nullptr, Kind::PageNext);
    }
    AddCharRow(out.keys, 3, rows[3], 9);
    // This row is written out instead of using AddFunctionRowA, as it has no Shift or Accents key.
    // Columns 0, 2 and 7 get no entry at all, not even a Blank one. The "ABC" label makes
    // ImeKbReportOf return 60 instead of 58.
    Add(out.keys, 4, 1, 1, 1, "ABC", "L2+\u25B3", Kind::Symbols);
    Add(out.keys, 4, 3, 4, 1, "Space", "\u25B3", Kind::Space);
    Add(out.keys, 4, 8, 2, 1, nullptr, "\u25A2", Kind::Backspace, ImeKbIcon::Backspace);
    AddFunctionRowB(out.keys, 5);
    Finish(out, 6);
    return out;
}

// Has one character row more than Letters, so the function rows move down to 5 and 6 and the
// layout has seven rows.
LayoutKeys AccentsFirst(const std::array<Row, 5>& rows) {
    LayoutKeys out;
    for (int row = 0; row < 5; ++row) {
        AddCharRow(out.keys, row, rows[row]);
    }
    AddFunctionRowA(out.keys, 5, true);
    AddFunctionRowB(out.keys, 6);
    Finish(out, 7);
    return out;
}

// Starts with the row that closes the first accents page. The function rows stay at 5 and 6 as in
// AccentsFirst, so those keys keep their place when the page turns.
LayoutKeys AccentsSecond(const Row& first_row) {
    LayoutKeys out;
    AddCharRow(out.keys, 0, first_row);
    for (int row = 1; row <= 3; ++row) {
        AddBlankRow(out.keys, row);
    }
    AddFunctionRowA(out.keys, 5, true);
    AddFunctionRowB(out.keys, 6);
    Finish(out, 7);
    return out;
}

const Row DigitRow{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
// Used twice, as the last character row of the first accents page and the top row of the second.
// The null entries become Blank keys.
const Row LowerLastAccents{"\u00FF", "\u017A", "\u017C", "\u017E", "\u00F0",
                           "\u00FE", nullptr,  nullptr,  nullptr,  nullptr};
const Row UpperLastAccents{"\u0178", "\u0179", "\u017B", "\u017D", "\u00D0",
                           "\u00DE", nullptr,  nullptr,  nullptr,  nullptr};

// The order is a contract with SelectImeKbLayout: 0 and 1 are lower and upper case letters, 2 and
// 3 the symbol pages, 4 and 5 the lower case accents, 6 and 7 the upper case ones. Inserting an
// entry in the middle shifts the indices used there.
const std::array<LayoutKeys, ImeKbLayoutCount>& Layouts() {
    // Built once on the first call and kept until the program ends, so references to a layout and
    // its key pointers stay valid between frames.
    static const std::array<LayoutKeys, ImeKbLayoutCount> layouts{
        Letters({DigitRow, Row{"q", "w", "e", "r", "t", "y", "u", "i", "o", "p"},
                 Row{"a", "s", "d", "f", "g", "h", "j", "k", "l", "'"},
                 Row{"z", "x", "c", "v", "b", "n", "m", ",", ".", "?"}}),
        Letters({DigitRow, Row{"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"},
                 Row{"A", "S", "D", "F", "G", "H", "J", "K", "L", "\""},
                 Row{"Z", "X", "C", "V", "B", "N", "M", "-", "_", "/"}}),
        Symbols({Row{"!", "?", "\"", "'", "#", "%", "(", ")", "()", "/"},
                 Row{"-", "_", ",", ".", ":", ";", "*", "+", "=", "&"},
                 Row{"<", ">", "@", "[", "]", "[]", "{", "}", "{}", nullptr},
                 Row{"\\", "|", "^", "`", "$", "\u20AC", "\u00B4", "\u2018", "\u2019", nullptr}},
                false),
        Symbols({Row{"\u201A", "\u201C", "\u201D", "\u201E", "~", "\u00A1", "\u00A1!", "\u00BF",
                     "\u00BF?", "\u2039"},
                 Row{"\u203A", "\u00AB", "\u00BB", "\u00B0", "\u00AA", "\u00BA", "\u00D7", "\u00F7",
                     "\u00A4", "\u00A2"},
                 Row{"\u00A5", "\u00A3", "\u20A9", "\u00A7", "\u00A6", "\u00B5", "\u00AC", "\u00B9",
                     "\u00B2", nullptr},
                 Row{"\u00B3", "\u00BC", "\u00BD", "\u00BE", "\u2116", "\u00B7", nullptr, nullptr,
                     nullptr, nullptr}},
                true),
        AccentsFirst({Row{"\u00E0", "\u00E1", "\u00E2", "\u00E3", "\u00E4", "\u00E5", "\u0105",
                          "\u00E6", "\u00E7", "\u0107"},
                      Row{"\u00E8", "\u00E9", "\u00EA", "\u00EB", "\u0119", "\u011F", "\u00EC",
                          "\u00ED", "\u00EE", "\u00EF"},
                      Row{"\u0131", "\u0142", "\u00F1", "\u0144", "\u00F2", "\u00F3", "\u00F4",
                          "\u00F5", "\u00F6", "\u00F8"},
                      Row{"\u0153", "\u015B", "\u015F", "\u0161", "\u00DF", "\u00F9", "\u00FA",
                          "\u00FB", "\u00FC", "\u00FD"},
                      LowerLastAccents}),
        AccentsSecond(LowerLastAccents),
        AccentsFirst({Row{"\u00C0", "\u00C1", "\u00C2", "\u00C3", "\u00C4", "\u00C5", "\u0104",
                          "\u00C6", "\u00C7", "\u0106"},
                      Row{"\u00C8", "\u00C9", "\u00CA", "\u00CB", "\u0118", "\u011E", "\u00CC",
                          "\u00CD", "\u00CE", "\u00CF"},
                      Row{"\u0130", "\u0141", "\u00D1", "\u0143", "\u00D2", "\u00D3", "\u00D4",
                          "\u00D5", "\u00D6", "\u00D8"},
                      Row{"\u0152", "\u015A", "\u015E", "\u0160", "\u00DF", "\u00D9", "\u00DA",
                          "\u00DB", "\u00DC", "\u00DD"},
                      UpperLastAccents}),
        AccentsSecond(UpperLastAccents),
    };
    return layouts;
}

// The order is the one ImeKbCurrencySymbol indexes; the last entry is its fallback.
constexpr std::array<const char*, 5> CurrencySymbols{"\u20A9", "\u00A5", "\u00A3", "$", "\u20AC"};
constexpr std::array<const char*, 4> EnterLabels{"Done", "Send", "Search", "Go"};
constexpr std::array<const char*, 4> ArrowGlyphs{"\u25B2", "\u25B6", "\u25BC", "\u25C0"};

} // namespace

// An index out of range gives the lower case letters instead of reading past the array.
const ImeKbLayout& ImeKbBuiltInLayout(std::size_t index) {
    return Layouts()[index < ImeKbLayoutCount ? index : 0].layout;
}

const ImeKbLayout& SelectImeKbLayout(const ImeKbLayoutState& state) {
    // Just the lowest bit of page counts, so page 2 shows the first page again. Letters ignore the
    // page.
    const bool second = (state.page & 1) != 0;
    switch (state.mode) {
    case 2:
        // Any nonzero shift selects upper case accents, while the letters below accept 1 and 2 and
        // treat other values as lower case.
        if (state.shift != 0) {
            return ImeKbBuiltInLayout(second ? 7 : 6);
        }
        return ImeKbBuiltInLayout(second ? 5 : 4);
    case 1:
        return ImeKbBuiltInLayout(second ? 3 : 2);
    case 0:
        return ImeKbBuiltInLayout(state.shift == 1 || state.shift == 2 ? 1 : 0);
    default:
        return ImeKbBuiltInLayout(0);
    }
}

// Requesting mode 1 toggles it and returns to the mode it was opened from: from mode 2, one
// request saves 2 and enters 1, the next restores 2. Another mode is entered directly, and
// requesting it again falls back to 0. The caller has to keep saved_mode between calls.
void ImeKbSwitchMode(ImeKbLayoutState& state, std::uint8_t& saved_mode, std::uint8_t requested) {
    if (requested == 1) {
        if (state.mode == 1) {
            state.mode = saved_mode;
        } else {
            saved_mode = state.mode;
            state.mode = 1;
        }
    } else if (state.mode != requested) {
        state.mode = requested;
        // Saving the new mode too means that a later trip through mode 1 cannot bring back an
        // older one.
        saved_mode = requested;
    } else {
        state.mode = 0;
        saved_mode = 0;
    }
    // Runs on every path, so a newly shown mode starts on its first page. Shift is left as it was.
    state.page = 0;
}

void ImeKbCycleShift(ImeKbLayoutState& state) {
    // Steps 0, 1, 2 and back to 0. A value above 2 also returns to 0, which brings a bad state
    // back into range.
    state.shift = static_cast<std::uint8_t>(state.shift >= 2 ? 0 : state.shift + 1);
}

void ImeKbTurnPage(ImeKbLayoutState& state, int delta) {
    if (state.mode != 1 && state.mode != 2) {
        return;
    }
    // The remainder of a negative number is negative in C++, hence the added 2 and the second
    // modulo. From page 0 with delta -1: -1 % 2 is -1, plus 2 is 1, so the page becomes 1.
    const int page = ((static_cast<int>(state.page) + delta) % 2 + 2) % 2;
    state.page = static_cast<std::uint8_t>(page);
}

// Searches the layout that state selects, in the order its keys were added, and returns the top
// left cell of the first match. Done, for example, is at row 5, column 8 for letters but at row 6
// for accents, so look it up again after a mode change. Without a match, row and column keep their
// old values.
bool ImeKbFindKeyOfKind(const ImeKbLayoutState& state, ImeKbKeyKind kind, int& row, int& column) {
    for (const ImeKbKey& key : SelectImeKbLayout(state).Keys()) {
        if (key.kind == kind) {
            row = key.row;
            column = key.column;
            return true;
        }
    }
    return false;
}

// The tests run in order of priority, so with several bits set the first match wins: 0x6000
// contains both 0x4000 and 0x2000 and gives the won sign. A mask with none of the tested bits,
// zero included, gives the euro sign.
const char* ImeKbCurrencySymbol(std::uint64_t supported_languages) {
    if ((supported_languages & 0x4000) != 0) {
        return CurrencySymbols[0];
    }
    if ((supported_languages & 0x2000) != 0) {
        return CurrencySymbols[1];
    }
    if ((supported_languages & 0x40000) != 0) {
        return CurrencySymbols[2];
    }
    if ((supported_languages & (0x4 | 0x20000 | 0x100000)) != 0) {
        return CurrencySymbols[3];
    }
    return CurrencySymbols[4];
}

// The cell of the euro sign on the first symbols page, the sixth label of its fourth row. Moving
// that label in Layouts means changing these numbers as well.
bool ImeKbIsCurrencyKey(std::uint8_t mode, std::uint8_t page, int row, int column) {
    return mode == 1 && (page & 1) == 0 && row == 3 && column == 5;
}

const char* ImeKbEnterLabelText(std::uint32_t enter_label) {
    // MaxImeEnterLabel must not exceed 3, the last index of EnterLabels. Larger requests fall back
    // to "Done".
    return enter_label <= MaxImeEnterLabel ? EnterLabels[enter_label] : EnterLabels[0];
}

// Decodes UTF-8 sequences of one to three bytes, so the result fits in 16 bits. Null or empty
// text, a stray continuation byte, a broken sequence and a four-byte lead all give 0. Of a label
// such as "()" just the first character is returned.
std::uint32_t ImeKbFirstCodePoint(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const unsigned lead = bytes[0];
    const auto continuation = [](unsigned byte) { return (byte & 0xC0) == 0x80; };
    if (lead == 0) {
        return 0;
    }
    if (lead < 0x80) {
        return lead;
    }
    if (lead >= 0xC0 && lead <= 0xDF) {
        return continuation(bytes[1]) ? ((lead & 0x1F) << 6) | (bytes[1] & 0x3F) : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The terminating zero is not a continuation byte, and the short circuit stops at it, so
        // text cut off in the middle is not read past its end.
        if (!continuation(bytes[1]) || !continuation(bytes[2])) {
            return 0;
        }
        // For the euro sign, bytes E2 82 AC: 2 << 12 is 0x2000, 2 << 6 is 0x80 and the last six
        // bits are 0x2C, together 0x20AC.
        return ((lead & 0x0F) << 12) | ((bytes[1] & 0x3F) << 6) | (bytes[2] & 0x3F);
    }
    return 0;
}

// Gives the USB HID keyboard usage of the key that types c on a US layout. Characters that share a
// key share a usage, so 'a' and 'A' both give 4, and the character has to be passed along
// separately to tell them apart. Characters without such a key, accented letters among them, give
// 0.
std::uint16_t ImeKbCharUsage(std::uint32_t c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<std::uint16_t>(4 + (c - 'a'));
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<std::uint16_t>(4 + (c - 'A'));
    }
    if (c >= '1' && c <= '9') {
        // '1' to '9' map to 30 to 38. '0' comes after '9' on the keyboard, so it cannot use this
        // formula and gets 39 in the switch.
        return static_cast<std::uint16_t>(30 + (c - '1'));
    }
    switch (c) {
    case '0':
        return 39;
    case '!':
        return 30;
    case '@':
        return 31;
    case '#':
        return 32;
    case '$':
        return 33;
    case '%':
        return 34;
    case '^':
        return 35;
    case '&':
        return 36;
    case '*':
        return 37;
    case '(':
        return 38;
    case ')':
        return 39;
    case '\n':
    case '\r':
        return 40;
    case 8:
        return 42;
    case ' ':
        return 44;
    case '-':
    case '_':
        return 45;
    case '=':
    case '+':
        return 46;
    case '[':
    case '{':
        return 47;
    case ']':
    case '}':
        return 48;
    case '\\':
    case '|':
        return 49;
    case ';':
    case ':':
        return 51;
    case '\'':
    case '"':
        return 52;
    case '`':
    case '~':
        return 53;
    case ',':
    case '<':
        return 54;
    case '.':
    case '>':
        return 55;
    case '/':
    case '?':
        return 56;
    default:
        return 0;
    }
}

// Most kinds have a fixed report; the label matters for Char, Symbols and Accents. Some kinds
// share one, such as CursorLeft and PagePrev with 80, so a caller that must tell them apart needs
// the kind too.
ImeKbKeyReport ImeKbReportOf(ImeKbKeyKind kind, const char* label) {
    const bool abc = label != nullptr && std::string_view{label} == "ABC";
    switch (kind) {
    case Kind::Char: {
        const std::uint32_t c = ImeKbFirstCodePoint(label);
        // The cast loses nothing, since ImeKbFirstCodePoint returns at most 0xFFFF. An accented
        // letter reports usage 0 with its character, so a zero usage alone does not mean that
        // nothing was pressed.
        return {ImeKbCharUsage(c), static_cast<std::uint16_t>(c)};
    }
    case Kind::Shift:
        return {225, 0};
    case Kind::Symbols:
        return {static_cast<std::uint16_t>(abc ? 60 : 58), 0};
    case Kind::Accents:
        return {static_cast<std::uint16_t>(abc ? 60 : 59), 0};
    case Kind::Space:
        return {44, 32};
    case Kind::Backspace:
        return {42, 0};
    case Kind::CursorLeft:
    case Kind::PagePrev:
        return {80, 0};
    case Kind::CursorRight:
    case Kind::PageNext:
        return {79, 0};
    case Kind::CursorUp:
        return {82, 0};
    case Kind::CursorDown:
        return {81, 0};
    case Kind::Keyboard:
        return {61, 0};
    case Kind::Menu:
        return {118, 0};
    case Kind::Pointer:
        return {62, 0};
    case Kind::Enter:
    case Kind::Done:
        return {40, 13};
    case Kind::Blank:
    default:
        return {0, 0};
    }
}

void InitImePanelColors(ImePanelColors& colors, const OrbisImeParamExtended* extended) {
    // The values are positional and must follow the member order of ImePanelColors, as in the
    // second list below. ImGui's default packing has alpha in the top byte and red in the lowest,
    // so 0xFF3C2516 is an opaque dark blue.
    colors = ImePanelColors{0xFF121212, 0xFF464646, 0xFF3C2516, 0xFF232323, 0xFF232323,
                            0xFF3C3C3C, 0xFF4E4E4E, 0xFFE6E6E6, 0xFFAA5A1E};
    // The colours are taken as a set: without the option flag all nine defaults stay, and with it
    // all nine are replaced, alpha included.
    if (extended == nullptr || (extended->option & OrbisImeExtOption::UseColors) == 0) {
        return;
    }
    // The console's R, G, B, A bytes are ImGui's colour layout already.
    const auto take = [](const OrbisImeColor& c) {
        ImU32 value = 0;
        // Copying the bytes avoids reading the struct through an unrelated pointer type.
        // OrbisImeColor has to be at least as large as ImU32.
        std::memcpy(&value, &c, sizeof(value));
        return value;
    };
    colors =
        ImePanelColors{take(extended->color_base),           take(extended->color_line),
                       take(extended->color_text_field),     take(extended->color_preedit),
                       take(extended->color_button_default), take(extended->color_button_function),
                       take(extended->color_button_symbol),  take(extended->color_text),
                       take(extended->color_special)};
}

// Half a sine wave that rises from 0 to amplitude at mid-duration and falls back to 0. With
// duration 0.2 and amplitude 4, an elapsed 0.05 gives about 2.83 and 0.1 gives 4. A negative start
// means no pulse is running, and start, now and duration must share one time unit.
float ImePulse(double start, double now, double duration, float amplitude) {
    if (start < 0.0 || duration <= 0.0 || amplitude <= 0.0f) {
        return 0.0f;
    }
    const double t = now - start;
    // Outside this window the sine would turn negative or repeat, so a finished pulse stays at 0
    // without its start being cleared.
    if (t < 0.0 || t >= duration) {
        return 0.0f;
    }
    const double wave = std::sin(std::numbers::pi * t / duration);
    return static_cast<float>(wave > 0.0 ? wave : 0.0) * amplitude;
}

// Gathers the text of the built-in layouts for the font's glyph ranges, so it has to run before
// the font atlas is built; characters left out of the atlas are drawn as a fallback glyph.
// Repeated characters are harmless because the builder keeps one bit per character.
void CollectImeKbGlyphs(ImFontGlyphRangesBuilder& builder) {
    for (const LayoutKeys& layout : Layouts()) {
        for (const ImeKbKey& key : layout.keys) {
            if (key.kind == Kind::Shift && key.label != nullptr && key.label[0] != '\0') {
                builder.AddText("SHIFT");
                builder.AddText("shift");
            } else if (key.label != nullptr) {
                builder.AddText(key.label);
            }
            if (key.hint != nullptr) {
                builder.AddText(key.hint);
            }
        }
    }
    // These strings replace labels or are drawn beside them, so the walk over the layouts does not
    // find them all. A new substitute text has to be added here as well.
    for (const char* text : CurrencySymbols) {
        builder.AddText(text);
    }
    for (const char* text : EnterLabels) {
        builder.AddText(text);
    }
    for (const char* text : ArrowGlyphs) {
        builder.AddText(text);
    }
}

} // namespace Libraries::Ime
