#include "core/libraries/ime/ime_dialog_state.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/logging/log.h"
#include "core/memory.h"

namespace Libraries::ImeDialog {

namespace {

constexpr char32_t Replacement = 0xFFFD;
// Titles and placeholders are read up to their terminator, but never further than this.
constexpr std::size_t MaxGuestTextUnits = 2048;

// The code point at `text`: the bytes it takes, 0 at the end, at a NUL or where the text cannot
// be decoded (overlong forms, surrogates and values above U+10FFFF included).
std::size_t DecodeUtf8(const char* text, std::size_t bytes, char32_t& code_point) {
    if (bytes == 0 || text[0] == '\0') {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (bytes < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
        return 0;
    }
    code_point = value;
    return length;
}

std::size_t EncodeUtf8(char32_t code_point, char* out) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

// The guest's NUL-terminated UTF-16 text, read only where the guest may read it.
std::vector<char16_t> ReadGuestText(const char16_t* text) {
    std::vector<char16_t> units;
    for (std::size_t i = 0; i < MaxGuestTextUnits; ++i) {
        if (!Core::GuestCanRead(text + i, sizeof(char16_t)) || text[i] == 0) {
            break;
        }
        units.push_back(text[i]);
    }
    return units;
}

std::vector<char> GuestTextAsUtf8(const char16_t* text) {
    if (text == nullptr) {
        return {};
    }
    const std::vector<char16_t> units = ReadGuestText(text);
    std::vector<char> utf8(units.size() * 4 + 1, '\0');
    Utf16ToUtf8(units.data(), units.size(), utf8.data(), utf8.size());
    return utf8;
}

} // namespace

std::size_t Utf16ToUtf8(const char16_t* text, std::size_t units, char* out, std::size_t out_size) {
    if (out_size == 0) {
        return 0;
    }
    std::size_t written = 0;
    for (std::size_t i = 0; text != nullptr && i < units && text[i] != 0; ++i) {
        char32_t code_point = text[i];
        if (code_point >= 0xD800 && code_point < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code_point >= 0xD800 && code_point < 0xE000) {
            code_point = Replacement;
        }
        char encoded[4];
        const std::size_t length = EncodeUtf8(code_point, encoded);
        if (written + length >= out_size) {
            break;
        }
        std::memcpy(out + written, encoded, length);
        written += length;
    }
    out[written] = '\0';
    return written;
}

std::size_t Utf8ToUtf16(const char* text, std::size_t bytes, char16_t* out, std::size_t out_size) {
    if (out_size == 0) {
        return 0;
    }
    std::size_t written = 0;
    std::size_t at = 0;
    char32_t code_point = 0;
    while (text != nullptr) {
        const std::size_t length = DecodeUtf8(text + at, bytes - at, code_point);
        if (length == 0) {
            break;
        }
        const std::size_t needed = code_point >= 0x10000 ? 2 : 1;
        if (written + needed >= out_size) {
            break;
        }
        if (needed == 2) {
            out[written++] = static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10));
            out[written++] = static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        } else {
            out[written++] = static_cast<char16_t>(code_point);
        }
        at += length;
    }
    out[written] = 0;
    return written;
}

std::size_t Utf8Utf16Units(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const std::size_t bytes = std::strlen(text);
    std::size_t units = 0;
    char32_t code_point = 0;
    for (std::size_t at = 0, length = 0; (length = DecodeUtf8(text + at, bytes - at, code_point));
         at += length) {
        units += code_point >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::size_t Utf8OffsetOfUnits(const char* text, std::size_t units) {
    if (text == nullptr) {
        return 0;
    }
    const std::size_t bytes = std::strlen(text);
    std::size_t at = 0;
    std::size_t counted = 0;
    char32_t code_point = 0;
    while (counted < units) {
        const std::size_t length = DecodeUtf8(text + at, bytes - at, code_point);
        const std::size_t needed = code_point >= 0x10000 ? 2 : 1;
        if (length == 0 || counted + needed > units) {
            break;
        }
        counted += needed;
        at += length;
    }
    return at;
}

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
        max_text_length = 0;
        return;
    }
    const std::uint32_t option = param->option;
    user_id = param->user_id;
    type = param->type;
    supported_languages = param->supported_languages;
    enter_label = param->enter_label;
    text_filter = param->filter;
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
    const std::size_t buffer_bytes = 2 * (static_cast<std::size_t>(max_text_length) + 1);
    if (input_text_buffer != nullptr && !Core::GuestCanWrite(input_text_buffer, buffer_bytes)) {
        LOG_ERROR(Lib_ImeDialog, "ImeDialogState: input_text_buffer not mapped");
        input_text_buffer = nullptr;
    }
    original_text.assign(static_cast<std::size_t>(max_text_length) + 1, 0);
    if (input_text_buffer != nullptr) {
        while (initial_length < max_text_length && input_text_buffer[initial_length] != 0) {
            original_text[initial_length] = input_text_buffer[initial_length];
            ++initial_length;
        }
    }
    const std::size_t bytes =
        Utf16ToUtf8(original_text.data(), initial_length, current_text.data(), current_text.size());
    caret_utf16 = Utf16Length();
    caret_byte = static_cast<std::int32_t>(bytes);
    caret_dirty = true;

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
    input_text_buffer = std::exchange(other.input_text_buffer, nullptr);
    original_text = std::move(other.original_text);
    title = std::move(other.title);
    placeholder = std::move(other.placeholder);
    current_text = other.current_text;
    return *this;
}

std::int32_t ImeDialogState::Utf16Length() const {
    return static_cast<std::int32_t>(Utf8Utf16Units(current_text.data()));
}

void ImeDialogState::SetText(const char* text, std::size_t bytes) {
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
    std::memset(input_text_buffer, 0, units * sizeof(char16_t));
    Utf8ToUtf16(current_text.data(), std::strlen(current_text.data()), input_text_buffer, units);
    LOG_DEBUG(Lib_ImeDialog, "CopyTextToOrbisBuffer: {}", "ok");
}

bool ImeDialogState::ApplyTextFilter() {
    if (text_filter == nullptr || !filter_pending) {
        return true;
    }
    filter_pending = false;
    constexpr std::size_t Units = MaxTextLength + 1;
    std::array<char16_t, Units> in{};
    std::array<char16_t, Units> out{};
    const auto in_length = static_cast<std::uint32_t>(
        Utf8ToUtf16(current_text.data(), std::strlen(current_text.data()), in.data(), Units));
    std::uint32_t out_length = MaxTextLength;
    if (text_filter(out.data(), &out_length, in.data(), in_length) != 0) {
        return false;
    }
    // A filter may claim more than the buffer it was given.
    out_length = std::min(out_length, MaxTextLength);
    current_text.fill('\0');
    Utf16ToUtf8(out.data(), out_length, current_text.data(), current_text.size());
    bool changed = NormalizeLineEndings();
    changed = ClampToMaxLength() || changed;
    const std::int32_t length = Utf16Length();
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

bool ImeDialogState::NormalizeLineEndings() {
    const char* text = current_text.data();
    if (std::strchr(text, '\r') == nullptr) {
        return false;
    }
    std::array<char, TextCapacity> normalized{};
    std::size_t written = 0;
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
    current_text[Utf8OffsetOfUnits(current_text.data(), max_text_length)] = '\0';
    return true;
}

} // namespace Libraries::ImeDialog
