/*
 * Builds the edit state from the game's parameters, keeps the edited UTF-8 text within its limits
 * and copies it back to the game's UTF-16 buffer. The parameter constructor clamps the length,
 * checks the buffer and saves the original text, and the later methods rely on those three
 * results. After an edit, the window code runs ClampToMaxLength and CopyTextToOrbisBuffer and sets
 * filter_pending, which ApplyTextFilter consumes. Caret changes made here raise caret_dirty, so
 * that the input field picks up the new place.
 */
#include "core/libraries/ime/ime_dialog_state.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/ime/ime_panel_shared.h"
#include "core/memory.h"

namespace Libraries::ImeDialog {

namespace {

// Titles and placeholders are read up to their terminator, but never further than this.
constexpr std::size_t MaxGuestTextUnits = 2048;

// The guest's NUL-terminated UTF-16 text, read only where the guest may read it.
std::vector<char16_t> ReadGuestText(const char16_t* text) {
    std::vector<char16_t> units;
    for (std::size_t i = 0; i < MaxGuestTextUnits; ++i) {
        // Readability is tested one unit at a time, before the unit is loaded, so a text that runs
        // into unreadable memory still yields the units in front of it.
        if (!Core::GuestCanRead(text + i, sizeof(char16_t)) || text[i] == 0) {
            break;
        }
        units.push_back(text[i]);
    }
    return units;
}

// A null pointer gives an empty vector, while an empty text gives one byte holding the terminator,
// so a user of the result has to test both the size and the first byte.
std::vector<char> GuestTextAsUtf8(const char16_t* text) {
    if (text == nullptr) {
        return {};
    }
    const std::vector<char16_t> units = ReadGuestText(text);
    // Four bytes per unit is enough, since a lone unit takes at most three in UTF-8 and a
    // surrogate pair takes four for two units. The extra byte holds the terminator: 3 units give
    // 13 bytes.
    std::vector<char> utf8(units.size() * 4 + 1, '\0');
    Ime::ImeUtf16ToUtf8(units.data(), static_cast<int>(units.size()), utf8.data(),
                        static_cast<int>(utf8.size()));
    return utf8;
}

} // namespace

ImeDialogState::ImeDialogState() {
    Ime::InitImePanelColors(colors, nullptr);
}

ImeDialogState::ImeDialogState(const OrbisImeDialogParam* param,
                               const OrbisImeParamExtended* extended) {
    LOG_INFO(Lib_ImeDialog, "param={}, text_buffer={}", fmt::ptr(param),
             fmt::ptr(param != nullptr ? param->input_text_buffer : nullptr));
    Ime::InitImePanelColors(colors, extended);
    if (param == nullptr) {
        LOG_ERROR(Lib_ImeDialog, "param==nullptr, returning without init");
        // With no buffer stored, a later CopyTextToOrbisBuffer returns without writing.
        max_text_length = 0;
        return;
    }
    const std::uint32_t option = param->option;
    user_id = param->user_id;
    type = param->type;
    supported_languages = param->supported_languages;
    enter_label = param->enter_label;
    text_filter = param->filter;
    // The cap keeps the length within the fixed arrays: a request for 5000 becomes 2048, and 2048
    // units at four bytes plus a terminator are the 8193 bytes of current_text.
    max_text_length = std::min(param->max_text_length, MaxTextLength);
    input_text_buffer = param->input_text_buffer;
    is_multiline = (option & Ime::OrbisImeOption::Multiline) != 0;
    is_numeric = type == static_cast<std::uint32_t>(Ime::OrbisImeType::Number);
    fixed_position = (option & Ime::OrbisImeOption::FixedPosition) != 0;
    is_over2k = (option & Ime::OrbisImeOption::Over2k) != 0;
    if (extended != nullptr) {
        extended_option = extended->option;
        disable_device = extended->disable_device;
        priority = extended->priority;
        keyboard_filter = extended->ext_keyboard_filter;
    }
    LOG_INFO(Lib_ImeDialog,
             "ImeDialogState: option=0x{:X} (multiline={}, password={}, ext_kbd={}, "
             "fixed_pos={}, over2k={}), enter_label={}, type={}",
             option, is_multiline, (option & Ime::OrbisImeOption::Password) != 0,
             (option & Ime::OrbisImeOption::ExtKeyboard) != 0, fixed_position, is_over2k,
             enter_label, type);
    LOG_DEBUG(Lib_ImeDialog,
              "ImeDialogState: user_id={}, type={}, enter_label={}, multiline={}, numeric={}, "
              "max_len={}, text_filter={}, keyboard_filter={}",
              user_id, type, enter_label, is_multiline, is_numeric, max_text_length,
              text_filter != nullptr, keyboard_filter != nullptr);
    title = GuestTextAsUtf8(param->title);
    placeholder = GuestTextAsUtf8(param->placeholder);

    std::size_t initial_length = 0;
    // The limit plus a terminator, two bytes per unit: a limit of 10 asks for 22 writable bytes.
    // CopyTextToOrbisBuffer writes this whole range without testing it again, so max_text_length
    // must not grow afterwards.
    const std::size_t buffer_bytes = 2 * (static_cast<std::size_t>(max_text_length) + 1);
    if (input_text_buffer != nullptr && !Core::GuestCanWrite(input_text_buffer, buffer_bytes)) {
        LOG_ERROR(Lib_ImeDialog, "ImeDialogState: input_text_buffer not mapped");
        // Dropping the pointer turns later copies into no-ops and starts the edit with an empty
        // text.
        input_text_buffer = nullptr;
    }
    // Has as many units as the game's buffer, so a restore can copy the full range; units behind
    // the text stay zero.
    original_text.assign(static_cast<std::size_t>(max_text_length) + 1, 0);
    if (input_text_buffer != nullptr) {
        // Stops at max_text_length at the latest, which leaves the last unit of original_text as
        // its terminator.
        while (initial_length < max_text_length && input_text_buffer[initial_length] != 0) {
            original_text[initial_length] = input_text_buffer[initial_length];
            ++initial_length;
        }
    }
    const int bytes =
        Ime::ImeUtf16ToUtf8(original_text.data(), static_cast<int>(initial_length),
                            current_text.data(), static_cast<int>(current_text.size()));
    // The caret starts behind the last character, held in UTF-16 units and in bytes: for a lone
    // "é" that is 1 and 2.
    caret_utf16 = Utf16Length();
    caret_byte = bytes;
    caret_dirty = true;

    // If the query fails, the window takes the size computed below and centres itself.
    panel_valid = sceImeDialogGetPanelPositionAndForm(&panel) == 0;
    if (extended != nullptr) {
        ComputeImeDialogPanelSizeExtended(param, extended, &panel_width, &panel_height, true);
    } else {
        ComputeImeDialogPanelSize(param, &panel_width, &panel_height, true);
    }
    LOG_DEBUG(Lib_ImeDialog, "ImeDialogState: initial_text_len={}", bytes);
}

ImeDialogState::ImeDialogState(ImeDialogState&& other) noexcept {
    *this = std::move(other);
}

// Works field by field, so a new member must be added here too, or the target keeps its old value.
// The self check is needed because moving a vector onto itself may lose its contents.
ImeDialogState& ImeDialogState::operator=(ImeDialogState&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    filter_pending = other.filter_pending;
    caret_utf16 = other.caret_utf16;
    caret_byte = other.caret_byte;
    caret_dirty = other.caret_dirty;
    is_over2k = other.is_over2k;
    panel = other.panel;
    panel_valid = other.panel_valid;
    panel_width = other.panel_width;
    panel_height = other.panel_height;
    extended_option = other.extended_option;
    disable_device = other.disable_device;
    priority = other.priority;
    colors = other.colors;
    user_id = other.user_id;
    is_multiline = other.is_multiline;
    is_numeric = other.is_numeric;
    fixed_position = other.fixed_position;
    type = other.type;
    supported_languages = other.supported_languages;
    enter_label = other.enter_label;
    text_filter = other.text_filter;
    keyboard_filter = other.keyboard_filter;
    max_text_length = other.max_text_length;
    // The source gives up the pointer, so two states cannot both write the game's buffer after a
    // move.
    input_text_buffer = std::exchange(other.input_text_buffer, nullptr);
    original_text = std::move(other.original_text);
    title = std::move(other.title);
    placeholder = std::move(other.placeholder);
    current_text = other.current_text;
    return *this;
}

std::int32_t ImeDialogState::Utf16Length() const {
    return Ime::ImeUtf16Length(current_text.data());
}

void ImeDialogState::SetText(const char* text, std::size_t bytes) {
    // One byte is held back for the terminator, so at most 8192 bytes are kept. The copy below is
    // a memmove, which allows the source to lie inside current_text.
    const std::size_t kept = std::min(bytes, current_text.size() - 1);
    std::memmove(current_text.data(), text, kept);
    current_text[kept] = '\0';
}

void ImeDialogState::CopyTextToOrbisBuffer(bool restore_original) {
    if (input_text_buffer == nullptr) {
        LOG_DEBUG(Lib_ImeDialog, "CopyTextToOrbisBuffer: no text_buffer");
        return;
    }
    const std::size_t units = static_cast<std::size_t>(max_text_length) + 1;
    if (restore_original) {
        std::memcpy(input_text_buffer, original_text.data(), units * sizeof(char16_t));
        LOG_DEBUG(Lib_ImeDialog, "CopyTextToOrbisBuffer: restored original");
        return;
    }
    // Clearing first removes the tail of a longer earlier text: when "hello" becomes "hi", no
    // "llo" stays behind.
    std::memset(input_text_buffer, 0, units * sizeof(char16_t));
    Ime::ImeUtf8ToUtf16(current_text.data(), input_text_buffer, static_cast<int>(units));
    LOG_DEBUG(Lib_ImeDialog, "CopyTextToOrbisBuffer: ok");
}

bool ImeDialogState::ApplyTextFilter() {
    if (text_filter == nullptr || !filter_pending) {
        return true;
    }
    // Cleared before the call, so a text the filter refused is not offered again until another
    // edit sets the flag.
    filter_pending = false;
    constexpr std::size_t Units = MaxTextLength + 1;
    std::array<char16_t, Units> in{};
    std::array<char16_t, Units> out{};
    const auto in_length = static_cast<std::uint32_t>(
        Ime::ImeUtf8ToUtf16(current_text.data(), in.data(), static_cast<int>(Units)));
    // Goes in as the room in units without the terminator and is read back as the length of the
    // filter's result.
    std::uint32_t out_length = MaxTextLength;
    if (text_filter(out.data(), &out_length, in.data(), in_length) != 0) {
        return false;
    }
    // A filter may claim more than the buffer it was given.
    out_length = std::min(out_length, MaxTextLength);
    current_text.fill('\0');
    Ime::ImeUtf16ToUtf8(out.data(), static_cast<int>(out_length), current_text.data(),
                        static_cast<int>(current_text.size()));
    bool changed = NormalizeLineEndings();
    // The clamp stands first in the expression, because the other order would skip it whenever
    // line endings had changed.
    changed = ClampToMaxLength() || changed;
    const std::int32_t length = Utf16Length();
    // A caret behind the shortened text moves to its end: at unit 10 with 7 units left, it becomes
    // 7.
    if (length < caret_utf16) {
        caret_utf16 = length;
        caret_byte = static_cast<std::int32_t>(std::strlen(current_text.data()));
        caret_dirty = true;
    } else if (changed) {
        caret_dirty = true;
    }
    CopyTextToOrbisBuffer(false);
    return true;
}

// Turns "\r\n" and a lone "\r" into "\n", so "a\r\nb\rc" becomes "a\nb\nc". Returns whether the
// text changed.
bool ImeDialogState::NormalizeLineEndings() {
    const char* text = current_text.data();
    if (std::strchr(text, '\r') == nullptr) {
        return false;
    }
    std::array<char, TextCapacity> normalized{};
    std::size_t written = 0;
    // The result is built in a second array because text points into current_text. Looking at
    // text[i + 1] stays in bounds, since text[i] is not the terminator there.
    for (std::size_t i = 0; text[i] != '\0' && written + 1 < normalized.size(); ++i) {
        if (text[i] == '\r') {
            normalized[written++] = '\n';
            if (text[i + 1] == '\n') {
                ++i;
            }
        } else {
            normalized[written++] = text[i];
        }
    }
    current_text = normalized;
    return true;
}

bool ImeDialogState::ClampToMaxLength() {
    if (current_text[0] == '\0' || max_text_length == 0 ||
        Utf16Length() <= static_cast<std::int32_t>(max_text_length)) {
        return false;
    }
    // The limit counts UTF-16 units but the cut needs a byte offset: with a limit of 2, "éab" is
    // cut at byte 3 and leaves "éa".
    current_text[Ime::Utf16UnitsToByteOffset(current_text.data(),
                                             static_cast<int>(max_text_length))] = '\0';
    return true;
}

} // namespace Libraries::ImeDialog
