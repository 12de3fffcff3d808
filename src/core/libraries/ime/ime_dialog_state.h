// The edit state of the one text-input dialog: its parameters, the text being edited as UTF-8,
// the game's original UTF-16 text, the caret and the panel's place. The game's buffer is only
// ever written while the state holds it, and it holds it only when the whole buffer is the
// game's writable memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/libraries/ime/ime_dialog.h"
#include "core/libraries/ime/ime_kb_layout.h"

namespace Libraries::ImeDialog {

// UTF-16 <-> UTF-8, bounded by their destinations. A lone surrogate reads as U+FFFD; a code
// point that does not fit whole is left out with all after it. Both always terminate (a
// destination of size 0 gets nothing) and return what they wrote, without the terminator.
std::size_t Utf16ToUtf8(const char16_t* text, std::size_t units, char* out, std::size_t out_size);
std::size_t Utf8ToUtf16(const char* text, std::size_t bytes, char16_t* out, std::size_t out_size);
// UTF-16 units of NUL-terminated UTF-8 text; a code point above U+FFFF counts two.
std::size_t Utf8Utf16Units(const char* text);
// The byte offset at which the first `units` UTF-16 units of NUL-terminated UTF-8 text end; a
// code point whose second unit would pass `units` is not included.
std::size_t Utf8OffsetOfUnits(const char* text, std::size_t units);

class ImeDialogState {
public:
    static constexpr std::size_t TextCapacity = 8193;
    static constexpr std::uint32_t MaxTextLength = 2048;

    ImeDialogState();
    ImeDialogState(const OrbisImeDialogParam* param, const OrbisImeParamExtended* extended);
    ImeDialogState(ImeDialogState&& other) noexcept;
    ImeDialogState& operator=(ImeDialogState&& other) noexcept;
    ImeDialogState(const ImeDialogState&) = delete;
    ImeDialogState& operator=(const ImeDialogState&) = delete;

    void CopyTextToOrbisBuffer(bool restore_original);
    // Runs the game's text filter on the calling thread. False when the filter refused.
    bool ApplyTextFilter();
    bool NormalizeLineEndings();
    bool ClampToMaxLength();
    std::int32_t Utf16Length() const;
    // Replaces the edit text with at most TextCapacity - 1 bytes of `text`.
    void SetText(const char* text, std::size_t bytes);

    bool filter_pending = false;
    std::int32_t caret_utf16 = 0;
    std::int32_t caret_byte = 0;
    bool caret_dirty = false;
    bool is_over2k = false;
    OrbisImeDialogPositionAndForm panel{};
    bool panel_valid = false;
    std::uint32_t panel_width = 0;
    std::uint32_t panel_height = 0;
    std::uint32_t extended_option = 0;
    std::uint32_t disable_device = 0;
    std::uint32_t priority = 0;
    Ime::ImePanelColors colors{};
    std::int32_t user_id = 0;
    bool is_multiline = false;
    bool is_numeric = false;
    bool fixed_position = false;
    std::uint32_t type = 0;
    std::uint64_t supported_languages = 0;
    std::uint32_t enter_label = 0;
    OrbisImeTextFilter text_filter = nullptr;
    Ime::OrbisImeExtKeyboardFilter keyboard_filter = nullptr;
    std::uint32_t max_text_length = MaxTextLength;
    char16_t* input_text_buffer = nullptr;
    std::vector<char16_t> original_text;
    std::vector<char> title;
    std::vector<char> placeholder;
    std::array<char, TextCapacity> current_text{};
};

} // namespace Libraries::ImeDialog
