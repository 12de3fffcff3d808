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
