/*
 * Shared helpers for the input panels: geometry, UTF-8 and UTF-16 conversion, text limits, pad
 * input and drawing. Pad data flows one way: ReadImePadSnapshot gathers buttons and sticks,
 * BuildImePadActions turns them into presses and repeats, and ImePadShortcuts maps those to key
 * kinds. The timers belong to the caller and must be the same objects from frame to frame, as
 * edges and repeats are found by comparing with the last call. Text helpers all walk through
 * DecodeUtf8, so they stop at the first invalid sequence. Focus rings alone are kept here, in a
 * table keyed by ImGui ID.
 */
#include "core/libraries/ime/ime_panel_shared.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include <imgui_internal.h>

#include "core/devtools/run_state.h"
#include "sdl_window/imgui_platform.h"

namespace Libraries::Ime {

namespace {

// Stick deflection up to this share of full travel counts as zero; DeadZoned stretches the rest
// back over 0 to 1.
constexpr float DeadZone = 0.24f;
constexpr double RingFadeSeconds = 0.2;

// One code point of UTF-8 at `text`: its value and length; length 0 at a NUL, past `end` or on
// an invalid sequence (overlong forms, surrogates and values past U+10FFFF included).
int DecodeUtf8(const char* text, const char* end, std::uint32_t& code_point) {
    // Read as unsigned, since a plain char may be signed and bytes from 0x80 up would then fail
    // the range tests below.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // Without an end the text must be NUL-terminated; 4 is the longest sequence, and the
    // continuation test stops at a NUL before anything behind it is read.
    const auto room = end != nullptr ? end - text : 4;
    if (room <= 0 || p[0] == 0) {
        return 0;
    }
    const unsigned lead = p[0];
    int length = 0;
    std::uint32_t value = 0;
    // The lead byte gives the length and the top bits. 0xC0 and 0xC1 fall through to the error
    // case because they could only begin overlong forms, and leads above 0xF4 would pass U+10FFFF.
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (room < length) {
        return 0;
    }
    // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and ends as
    // 0x20AC.
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone can't exclude these: E0 80 80 has the right shape but decodes to 0,
    // below the 0x800 a three-byte form must reach.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    // Written only on success, so a caller's variable keeps its old value when the length is 0.
    code_point = value;
    return length;
}

// Writes one to four bytes without a terminator and returns how many, so `out` needs room for
// four. It doesn't check for surrogates or values past U+10FFFF; the caller must pass a valid code
// point.
int EncodeUtf8(std::uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Counts up to `end`, a NUL or the first invalid sequence, whichever comes first; null text counts
// as 0.
int CodePoints(const char* text, const char* end) {
    int count = 0;
    std::uint32_t c = 0;
    for (int n; text != nullptr && (n = DecodeUtf8(text, end, c)) > 0; text += n) {
        ++count;
    }
    return count;
}

// Bytes of the first `count` code points.
int CodePointBytes(const char* text, const char* end, int count) {
    // The result always falls on a sequence boundary, so cutting there can't split a character. It
    // is less than asked for when the text ends early.
    int bytes = 0;
    std::uint32_t c = 0;
    for (int n; count > 0 && (n = DecodeUtf8(text + bytes, end, c)) > 0; --count) {
        bytes += n;
    }
    return bytes;
}

// Rescaling from the edge of the dead zone avoids a jump there: 0.24 gives 0, 0.62 gives 0.38 /
// 0.76 = 0.5, and 1 gives 1. The sign is put back at the end.
float DeadZoned(float v) {
    v = std::clamp(v, -1.0f, 1.0f);
    const float magnitude = std::fabs(v);
    if (magnitude <= DeadZone) {
        return 0.0f;
    }
    return std::copysign(std::min(1.0f, (magnitude - DeadZone) / (1.0f - DeadZone)), v);
}

// Down now: first press fires, then repeats after the delay and every rate.
void Repeat(bool down, bool first, double now, double& next, bool& repeat) {
    // `repeat` stays false on the first press; callers combine it with their own press test.
    repeat = false;
    if (!down) {
        // A negative time means not armed.
        next = -1.0;
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    // The second test covers a button already held when its timer was reset: it sends no press but
    // starts the delay, and repeats after that.
    if (first || next < 0.0) {
        next = now + io.KeyRepeatDelay;
        return;
    }
    if (io.KeyRepeatRate > 0.0f && now >= next) {
        repeat = true;
        next += io.KeyRepeatRate;
        // After a long frame the schedule restarts from now, so missed repeats are dropped and
        // don't come out as a burst.
        if (next <= now) {
            next = now + io.KeyRepeatRate;
        }
    }
}

// Rings outlive a frame because their fade and pulse need earlier state. References to elements of
// an unordered_map stay valid when it grows.
std::unordered_map<ImGuiID, ImeFocusRing>& Rings() {
    static std::unordered_map<ImGuiID, ImeFocusRing> rings;
    return rings;
}

} // namespace

// Finds the area the panels are laid out in and its scale against a 1920x1080 or 3840x2160
// reference. An area of 1920x1080 has a scale of 1 with the first and 0.5 with the second.
ImePanelViewport ComputeImePanelViewport(bool reference_4k) {
    ImePanelViewport view;
    const ImGuiViewport* main = ImGui::GetMainViewport();
    ImVec2 work_pos = main != nullptr ? main->WorkPos : ImVec2{};
    ImVec2 work_size = main != nullptr ? main->WorkSize : ImVec2{};
    const ImGuiIO& io = ImGui::GetIO();
    // With no usable work area the whole display is taken, from its origin.
    if (work_size.x <= 0.0f || work_size.y <= 0.0f) {
        work_pos = ImVec2{};
        work_size = io.DisplaySize;
    }
    view.position = work_pos;
    view.size = work_size;
    const auto& run = Core::Devtools::RunState::Instance();
    // Width and height are loaded separately with relaxed order, so nothing here relies on them
    // being published together. Zero in either one skips the fit.
    const auto out_w = static_cast<float>(run.output_width.load(std::memory_order_relaxed));
    const auto out_h = static_cast<float>(run.output_height.load(std::memory_order_relaxed));
    if (out_w != 0.0f && out_h != 0.0f) {
        // The overlay's display is fitted over the game's picture, whatever its pixels: the
        // panels take the picture's shape within it.
        const float fit = std::min(work_size.x / out_w, work_size.y / out_h);
        // The picture keeps its shape and is centred. For a 1920x1200 work area and 1280x720
        // output, fit is min(1.5, 1.67) = 1.5, the size 1920x1080, and the position moves down by
        // 60.
        view.size = ImVec2(out_w * fit, out_h * fit);
        view.position = ImVec2(work_pos.x + (work_size.x - view.size.x) * 0.5f,
                               work_pos.y + (work_size.y - view.size.y) * 0.5f);
    }
    view.reference = reference_4k ? ImVec2(3840.0f, 2160.0f) : ImVec2(1920.0f, 1080.0f);
    view.scale_x = view.size.x / view.reference.x;
    view.scale_y = view.size.y / view.reference.y;
    view.scale_min = std::min(view.scale_x, view.scale_y);
    return view;
}

// Splits a panel into title, text field, prediction row and key area, as fixed fractions of its
// width or height. `origin` is added to the positions, except text_pos_local, which stays relative
// to the panel.
ImePanelLayout ComputeImePanelLayout(ImVec2 size, bool multiline, bool title, float font_size,
                                     ImVec2 origin) {
    ImePanelLayout l;
    const float w = size.x;
    const float h = size.y;
    // Guards the font scales below against division by zero.
    const float s = font_size > 0.0f ? font_size : 1.0f;
    l.width = w;
    l.height = h;
    l.margin_x = w * 2.0f / 61.0f;
    l.margin_top = multiline ? h * 13.0f / 314.0f : h * 13.0f / 264.0f;
    // Without a title its band shrinks to the top margin, so the text field still starts below the
    // edge.
    l.title_height = title ? w * 57.0f / 793.0f : l.margin_top;
    l.text_height = multiline ? h * 151.0f / 628.0f : h * 25.0f / 264.0f;
    l.selector_height = multiline ? h * 53.0f / 628.0f : h * 53.0f / 528.0f;
    l.close_width = w * 53.0f / 793.0f;
    l.key_area_height = multiline ? h * 79.0f / 157.0f : h * 79.0f / 132.0f;
    l.key_gap = w * 9.0f / 793.0f;
    // Six rows share the key area with five gaps between them; the floor of 8 keeps rows from
    // vanishing or turning negative in a tiny panel.
    l.row_height = std::max(8.0f, (l.key_area_height - 5.0f * l.key_gap) / 6.0f);
    l.rounding = w * 0.004f;
    l.title_font_scale = l.title_height * 0.85f / s;
    // 0.2125 is a quarter of 0.85, so a multiline field has room for about four lines where a
    // single-line field has one.
    l.text_font_scale = multiline ? l.text_height * 0.2125f / s : l.text_height * 0.85f / s;
    l.key_font_scale = h * 0.042f / s;
    // Half of the unused height, placed once above and once below the prediction row. As
    // margin_top is subtracted too, that much stays free under the keys. A panel that is too short
    // gets no slack instead of a negative one.
    l.slack = std::max(0.0f, (h - (l.margin_top + l.title_height + l.text_height +
                                   l.selector_height + l.key_area_height)) /
                                 2.0f);
    const float t = l.title_height;
    const float r = l.text_height;
    const float g = l.slack;
    l.text_pos_local = ImVec2(l.margin_x, t);
    l.text_pos = ImVec2(origin.x + l.margin_x, origin.y + t);
    l.text_size = ImVec2(w - 2.0f * l.margin_x, r);
    l.predict_pos = ImVec2(origin.x, origin.y + t + r + g);
    // 740/793 of the width plus the close button's 53/793 fill the row exactly.
    l.predict_size = ImVec2(w * 740.0f / 793.0f, l.selector_height);
    l.close_pos = ImVec2(origin.x + w - l.close_width, origin.y + t + r + g);
    l.close_size = ImVec2(l.close_width, l.selector_height);
    l.keys_pos = ImVec2(origin.x + l.margin_x, origin.y + t + r + g + l.selector_height + g);
    l.keys_size = ImVec2(w - 2.0f * l.margin_x, l.key_area_height);
    return l;
}

// Code points above U+FFFF count as two units, being surrogate pairs in UTF-16. Null or empty text
// gives 0, and counting stops at an invalid sequence.
int ImeUtf16Length(const char* text, const char* end) {
    int units = 0;
    std::uint32_t c = 0;
    for (int n; text != nullptr && (n = DecodeUtf8(text, end, c)) > 0; text += n) {
        units += c > 0xFFFF ? 2 : 1;
    }
    return units;
}

int Utf16UnitsToByteOffset(const char* text, int units) {
    if (text == nullptr || units <= 0) {
        return 0;
    }
    int bytes = 0;
    int used = 0;
    std::uint32_t c = 0;
    for (int n; (n = DecodeUtf8(text + bytes, nullptr, c)) > 0;) {
        const int width = c > 0xFFFF ? 2 : 1;
        // A pair that would only half fit is left out, so the offset rounds down. With "a"
        // followed by U+1F600, 2 units give byte 1, and 3 units give byte 5.
        if (used + width > units) {
            break;
        }
        used += width;
        bytes += n;
    }
    return bytes;
}

// `capacity` counts units including the terminator; the result doesn't. With a null buffer or no
// capacity nothing is written, otherwise the output always ends in 0, cut short if needed.
int ImeUtf8ToUtf16(const char* text, char16_t* out, int capacity) {
    if (out == nullptr || capacity <= 0) {
        return 0;
    }
    int written = 0;
    std::uint32_t c = 0;
    for (int n; text != nullptr && (n = DecodeUtf8(text, nullptr, c)) > 0; text += n) {
        const int width = c > 0xFFFF ? 2 : 1;
        // One unit is kept for the terminator, and a surrogate pair is written whole or not at
        // all.
        if (written + width > capacity - 1) {
            break;
        }
        if (width == 2) {
            // The 20 bits above 0x10000 are split in halves: U+1F600 leaves 0xF600, giving 0xD83D
            // and 0xDE00.
            out[written++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[written++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[written++] = static_cast<char16_t>(c);
        }
    }
    out[written] = 0;
    return written;
}

// Stops at `units`, at a zero unit, at an unpaired surrogate or when the output is full.
// `capacity` is in bytes with the terminator included, and what was converted so far is kept and
// terminated.
int ImeUtf16ToUtf8(const char16_t* text, int units, char* out, int capacity) {
    if (out == nullptr || capacity <= 0) {
        return 0;
    }
    int written = 0;
    for (int i = 0; text != nullptr && i < units && text[i] != 0;) {
        std::uint32_t c = text[i];
        int width = 1;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs a low one right after it and within `units`; the bounds test
            // must come first, before text[i + 1] is read.
            if (i + 1 >= units || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                break;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            width = 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            break;
        }
        // Encoded aside first, so that a sequence too long for the remaining room never leaves
        // part of itself in `out`.
        char bytes[4];
        const int n = EncodeUtf8(c, bytes);
        if (written + n > capacity - 1) {
            break;
        }
        std::memcpy(out + written, bytes, static_cast<std::size_t>(n));
        written += n;
        i += width;
    }
    out[written] = 0;
    return written;
}

// Meant for the character filter: without a typed character, or with a negative limit, the text
// never counts as full.
bool ImeIsTextFull(const ImGuiInputTextCallbackData* data, int max_units) {
    if (data == nullptr || data->EventChar == 0 || max_units < 0) {
        return false;
    }
    // The selection's ends can be in either order, depending on which way it was made.
    const int a = std::min(data->SelectionStart, data->SelectionEnd);
    const int b = std::max(data->SelectionStart, data->SelectionEnd);
    const int selected = ImeUtf16Length(data->Buf + a, data->Buf + b);
    const int whole = ImeUtf16Length(data->Buf, data->Buf + data->BufTextLen);
    // Typing replaces the selection, so its units count as free. With a limit of 10 and 10 units
    // present, selecting 3 leaves room for 3; selecting none leaves 0, which is full.
    return max_units + selected - whole <= 0;
}

// Cuts the text to `max_units` UTF-16 units and returns whether it cut. A negative limit means
// none.
bool ImeTruncateText(ImGuiInputTextCallbackData* data, int max_units) {
    if (data == nullptr || max_units < 0 ||
        ImeUtf16Length(data->Buf, data->Buf + data->BufTextLen) <= max_units) {
        return false;
    }
    // The limit is in UTF-16 units but DeleteChars works in bytes. A pair across the limit is
    // dropped whole, so the result can be one unit shorter than allowed.
    const int keep = std::min(Utf16UnitsToByteOffset(data->Buf, max_units), data->BufTextLen);
    data->DeleteChars(keep, data->BufTextLen - keep);
    // Cursor and selection are byte offsets and must not point past the shortened text.
    data->CursorPos = std::min(data->CursorPos, keep);
    data->SelectionStart = std::min(data->SelectionStart, keep);
    data->SelectionEnd = std::min(data->SelectionEnd, keep);
    return true;
}

// Limits text by code points, unlike ImeTruncateText, which counts UTF-16 units. UserData must
// point to an ImeMaxLengthData or be null; another callback can be chained and runs first.
int ImeMaxLengthInputCallback(ImGuiInputTextCallbackData* data) {
    auto* user = static_cast<ImeMaxLengthData*>(data->UserData);
    if (user == nullptr) {
        return 0;
    }
    constexpr ImGuiInputTextFlags Chainable =
        ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_CallbackEdit |
        ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackCompletion |
        ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackResize;
    // The chained callback sees only the events it registered for in chained_events, not those
    // requested just for the limit.
    if (user->chained != nullptr && (data->EventFlag & Chainable & user->chained_events) != 0) {
        void* own = data->UserData;
        // The chained callback expects its own user data, so the pointer is swapped for the call
        // and put back afterwards.
        data->UserData = user->chained_data;
        const int answer = user->chained(data);
        data->UserData = own;
        // A nonzero answer ends the handling here; for a character filter event it means the
        // character is rejected.
        if (answer != 0) {
            return answer;
        }
    }
    if (user->max_code_points < 0) {
        return 0;
    }
    const char* end = data->Buf + data->BufTextLen;
    if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        // The edit event comes after the change, so surplus text, such as from a paste, is cut
        // from the end.
        if (CodePoints(data->Buf, end) > user->max_code_points) {
            const int keep = CodePointBytes(data->Buf, end, user->max_code_points);
            data->DeleteChars(keep, data->BufTextLen - keep);
            data->CursorPos = std::min(data->CursorPos, keep);
            data->SelectionStart = std::min(data->SelectionStart, keep);
            data->SelectionEnd = std::min(data->SelectionEnd, keep);
        }
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter && data->Buf != nullptr) {
        const int a = std::min(data->SelectionStart, data->SelectionEnd);
        const int b = std::max(data->SelectionStart, data->SelectionEnd);
        const int selected = CodePoints(data->Buf + a, data->Buf + b);
        // As in ImeIsTextFull, selected characters count as room because the new one replaces
        // them. Returning 1 discards the typed character.
        if (selected + user->max_code_points - CodePoints(data->Buf, end) < 1) {
            return 1;
        }
    }
    return 0;
}

// Draws a caret into the current window's draw list. `caret_byte` is a byte offset into `text`;
// nothing is drawn while a selection exists.
void ImeDrawCaret(ImVec2 rect_min, ImVec2 rect_max, const char* text, int caret_byte,
                  int selection_start, int selection_end, bool multiline) {
    if (selection_start != selection_end || text == nullptr) {
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    // Each 1.2 second cycle shows the caret for 0.8 seconds and hides it for 0.4.
    if (io.ConfigInputTextCursorBlink && std::fmod(ImGui::GetTime(), 1.2) > 0.8) {
        return;
    }
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 inner_min{rect_min.x + pad.x, rect_min.y + pad.y};
    const ImVec2 inner_max{rect_max.x - pad.x, rect_max.y - pad.y};
    const int length = static_cast<int>(std::strlen(text));
    // An offset beyond the text would make the loop and the width measurement below read past its
    // end.
    const int caret = std::clamp(caret_byte, 0, length);
    const char* line = text;
    int line_feeds = 0;
    if (multiline) {
        // Finds the start of the caret's line, so that only the text between it and the caret is
        // measured. Only '\n' begins a new line here; a caret just after one sits at the left edge
        // of the next.
        for (int i = 0; i < caret; ++i) {
            if (text[i] == '\n') {
                ++line_feeds;
                line = text + i + 1;
            }
        }
    }
    const float x = inner_min.x + ImGui::CalcTextSize(line, text + caret).x;
    const float line_height = ImGui::GetTextLineHeight();
    float top = inner_min.y + (multiline ? line_height * static_cast<float>(line_feeds) : 0.0f);
    float bottom = multiline ? top + line_height : inner_max.y;
    // Keeps the caret inside the field when the text is wider or taller than it.
    top = std::clamp(top, rect_min.y, rect_max.y);
    bottom = std::clamp(bottom, rect_min.y, rect_max.y);
    const float cx = std::clamp(x, rect_min.x, rect_max.x);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(cx, top), ImVec2(cx, bottom),
                                        ImGui::GetColorU32(ImGuiCol_Text), 1.5f);
}

// The user's own pad comes first; if it has no slot or isn't connected, the first connected pad in
// slot order stands in. The state is returned as a copy, or nullopt if no pad is connected.
std::optional<Input::ControllerState> ReadUserPadState(std::int32_t user_id) {
    Input::GameControllers* set = Input::GameControllers::GetInstance();
    if (set == nullptr) {
        return std::nullopt;
    }
    if (const std::optional<std::uint8_t> slot = Input::GetPlayerSlotForUser(user_id)) {
        Input::ControllerState state = (*set)[*slot]->GetLastState();
        if (state.connected) {
            return state;
        }
    }
    for (std::size_t slot = 0; slot < Input::GameControllers::SlotCount; ++slot) {
        Input::ControllerState state = (*set)[slot]->GetLastState();
        if (state.connected) {
            return state;
        }
    }
    return std::nullopt;
}

// Maps 0 to 255, centred on 128, to -1 to 1. 0 gives slightly less than -1, which DeadZoned
// clamps.
float ImeStickAxis(int value) {
    return DeadZoned((static_cast<float>(value) - 128.0f) / 127.0f);
}

ImePadSnapshot ReadImePadSnapshot(std::int32_t user_id, bool merge_imgui, float frame_time) {
    ImePadSnapshot snap;
    float right_x = 0.0f;
    float right_y = 0.0f;
    if (const std::optional<Input::ControllerState> state = ReadUserPadState(user_id)) {
        using Input::Axis;
        const auto axis = [&state](Axis a) { return state->axes[static_cast<std::size_t>(a)]; };
        snap.buttons = state->buttons;
        snap.left_x = ImeStickAxis(axis(Axis::LeftX));
        snap.left_y = ImeStickAxis(axis(Axis::LeftY));
        right_x = ImeStickAxis(axis(Axis::RightX));
        right_y = ImeStickAxis(axis(Axis::RightY));
        snap.l2 = std::clamp(static_cast<float>(axis(Axis::TriggerLeft)) / 255.0f, 0.0f, 1.0f);
    }
    // ImGui's gamepad keys are added to the pad's state, not put in its place: buttons are joined,
    // and the stronger trigger or axis value wins.
    if (merge_imgui) {
        namespace Platform = Frontend::ImGuiPlatform;
        using Key = Platform::Key;
        const struct {
            Key key;
            std::uint32_t bit;
        } keys[] = {{Key::GamepadDpadUp, ImePad::Up},       {Key::GamepadDpadRight, ImePad::Right},
                    {Key::GamepadDpadDown, ImePad::Down},   {Key::GamepadDpadLeft, ImePad::Left},
                    {Key::GamepadFaceDown, ImePad::Cross},  {Key::GamepadFaceUp, ImePad::Triangle},
                    {Key::GamepadFaceLeft, ImePad::Square}, {Key::GamepadFaceRight, ImePad::Circle},
                    {Key::GamepadL1, ImePad::L1},           {Key::GamepadR1, ImePad::R1},
                    {Key::GamepadL3, ImePad::L3},           {Key::GamepadR3, ImePad::R3}};
        for (const auto& k : keys) {
            if (Platform::IsKeyDown(k.key)) {
                snap.buttons |= k.bit;
            }
        }
        const float l2 = Platform::GetKeyAnalog(Key::GamepadL2);
        const float r2 = Platform::GetKeyAnalog(Key::GamepadR2);
        // An analog pull of a quarter or more also counts as the button.
        if (l2 >= 0.25f) {
            snap.buttons |= ImePad::L2;
        }
        if (r2 >= 0.25f) {
            snap.buttons |= ImePad::R2;
        }
        snap.l2 = std::max(snap.l2, l2);
        // ImGui reports each stick direction as its own value from 0 up, so the difference gives a
        // signed axis.
        const float lx = DeadZoned(Platform::GetKeyAnalog(Key::GamepadLStickRight) -
                                   Platform::GetKeyAnalog(Key::GamepadLStickLeft));
        const float ly = DeadZoned(Platform::GetKeyAnalog(Key::GamepadLStickDown) -
                                   Platform::GetKeyAnalog(Key::GamepadLStickUp));
        if (std::fabs(lx) > std::fabs(snap.left_x)) {
            snap.left_x = lx;
        }
        if (std::fabs(ly) > std::fabs(snap.left_y)) {
            snap.left_y = ly;
        }
    }
    // Full deflection moves 900 units a second, whatever the frame rate: 15 in a frame of 1/60
    // second.
    if (frame_time > 0.0f) {
        snap.right_dx = right_x * 900.0f * frame_time;
        snap.right_dy = right_y * 900.0f * frame_time;
    }
    return snap;
}

// Call once a frame with the same `timers`. `pressed` marks the frame an input goes down, `repeat`
// a later one while it is held.
ImePadActions BuildImePadActions(const ImePadSnapshot& snapshot, bool enabled, bool first_frame,
                                 ImePadTimers& timers, double now) {
    ImePadActions a;
    if (!enabled) {
        timers = ImePadTimers{};
        // Buttons are remembered even while disabled, so one still held when input is enabled
        // again isn't taken for a new press.
        timers.previous_buttons = snapshot.buttons;
        a.buttons = a.previous = snapshot.buttons;
        return a;
    }
    a.buttons = snapshot.buttons;
    // On the first frame held buttons count as old, so the press that opened a panel doesn't act
    // inside it.
    a.previous = first_frame ? snapshot.buttons : timers.previous_buttons;
    const auto first = [&a](std::uint32_t bit) {
        return (a.buttons & bit) != 0 && (a.previous & bit) == 0;
    };
    a.cross_held = (a.buttons & ImePad::Cross) != 0;
    a.cross_pressed = first(ImePad::Cross);
    Repeat(a.cross_held, a.cross_pressed, now, timers.cross_next, a.cross_repeat);

    // This order must match `bits` and the values of ImeStickDirection, since the stick's value
    // minus one indexes both arrays below.
    ImeDirectionActions* directions[] = {&a.left, &a.right, &a.up, &a.down};
    constexpr std::uint32_t bits[] = {ImePad::Left, ImePad::Right, ImePad::Up, ImePad::Down};
    for (int i = 0; i < 4; ++i) {
        ImeDirectionActions& d = *directions[i];
        d.dpad_pressed = first(bits[i]);
        Repeat((a.buttons & bits[i]) != 0, d.dpad_pressed, now, timers.dpad_next[i], d.dpad_repeat);
    }

    // The stick's direction: the larger axis past half deflection.
    ImeStickDirection stick = ImeStickDirection::None;
    const float ax = std::fabs(snapshot.left_x);
    const float ay = std::fabs(snapshot.left_y);
    const float deflection = std::max(ax, ay);
    if (deflection >= 0.5f) {
        if (ax >= ay) {
            stick = snapshot.left_x < 0.0f ? ImeStickDirection::Left : ImeStickDirection::Right;
        } else {
            stick = snapshot.left_y < 0.0f ? ImeStickDirection::Up : ImeStickDirection::Down;
        }
    }
    // A stronger push repeats faster. At half deflection the delay is 0.26 and the rate 0.2
    // seconds, at 0.75 they are 0.21 and 0.155, and at full 0.16 and 0.11.
    const float k = std::clamp((deflection - 0.5f) * 2.0f, 0.0f, 1.0f);
    const double first_delay = std::max(0.26 - 0.1 * k, 0.16);
    const double rate = std::max(0.2 - 0.09 * k, 0.11);
    bool stick_first = false;
    bool stick_repeat = false;
    if (stick == ImeStickDirection::None) {
        timers.stick_next = -1.0;
    } else if (timers.stick == ImeStickDirection::None) {
        stick_first = true;
        timers.stick_next = now + first_delay;
    } else if (stick != timers.stick) {
        // A swing straight to another direction fires at once only while the old one had not
        // yet repeated its way on.
        if (timers.stick_next >= 0.0 && now < timers.stick_next) {
            stick_first = true;
        }
        timers.stick_next = now + first_delay;
    } else if (timers.stick_next >= 0.0 && now >= timers.stick_next) {
        stick_repeat = true;
        timers.stick_next += rate;
        if (timers.stick_next <= now) {
            timers.stick_next = now + rate;
        }
    }
    // Stored only after the comparisons above, which need the direction of the last call.
    timers.stick = stick;
    if (stick != ImeStickDirection::None) {
        ImeDirectionActions& d = *directions[static_cast<int>(stick) - 1];
        const bool dpad = (a.buttons & bits[static_cast<int>(stick) - 1]) != 0;
        d.stick_pressed = stick_first;
        // While the d-pad holds the same direction its own repeats count, and the stick's would
        // double them.
        d.stick_repeat = stick_repeat && !dpad;
    }
    for (ImeDirectionActions* d : directions) {
        d->pressed = d->dpad_pressed || d->stick_pressed;
        // A press from one source hides a repeat from the other, so a direction never reports both
        // in one frame.
        d->repeat = !d->pressed && (d->dpad_repeat || d->stick_repeat);
        a.any_input = a.any_input || d->pressed;
    }
    constexpr std::uint32_t NewButtons = ImePad::Cross | ImePad::Triangle | ImePad::Square |
                                         ImePad::Circle | ImePad::L1 | ImePad::R1 | ImePad::L2 |
                                         ImePad::R2 | ImePad::L3 | ImePad::R3;
    // any_input covers every new button and direction press, while any_new_button leaves out the
    // d-pad. Repeats set neither.
    const std::uint32_t fresh = a.buttons & ~a.previous;
    a.any_new_button = (fresh & NewButtons) != 0;
    a.any_input = a.any_input || fresh != 0;
    timers.previous_buttons = a.buttons;
    return a;
}

bool ImeButtonPressed(const ImePadActions& actions, std::uint32_t bit) {
    return (actions.buttons & bit) != 0 && (actions.previous & bit) == 0;
}

// Returns the ImeKbKeyKind to perform as a number, ImeShortcutClear, or 0 for nothing. Only one
// shortcut results per call, so the order of the tests is their priority: chords stand before the
// single buttons they contain.
int ImePadShortcuts(bool enabled, bool menu_open, bool grid_pressed_nothing,
                    const ImePadActions& actions, float l2_analog, ImeShortcutTimers& timers,
                    std::uint8_t mode, double now) {
    if (!enabled || menu_open) {
        timers = ImeShortcutTimers{};
        return 0;
    }
    const auto held = [&actions](std::uint32_t bit) { return (actions.buttons & bit) != 0; };
    const auto fresh = [&actions](std::uint32_t bit) { return ImeButtonPressed(actions, bit); };
    const auto edge = [&](std::uint32_t bit, double& next) {
        bool repeat = false;
        Repeat(held(bit), fresh(bit), now, next, repeat);
        return fresh(bit) || repeat;
    };
    // All four run before any return, so their repeat timers stay current even when another
    // shortcut wins or the grid takes the press.
    const bool l1 = edge(ImePad::L1, timers.l1_next);
    const bool r1 = edge(ImePad::R1, timers.r1_next);
    const bool square = edge(ImePad::Square, timers.square_next);
    const bool triangle = edge(ImePad::Triangle, timers.triangle_next);
    // Shift waits for the trigger to have been fully up since its last press.
    const bool l2_fresh = fresh(ImePad::L2) && timers.l2_seen_up;
    if (fresh(ImePad::L2)) {
        timers.l2_seen_up = false;
    }
    // Both the button and the analog value must be low, so a trigger hovering around its threshold
    // can't toggle shift again and again.
    if (!held(ImePad::L2) && l2_analog <= 0.2f) {
        timers.l2_seen_up = true;
    }
    if (!grid_pressed_nothing) {
        return 0;
    }
    // Either button may come first; the chord fires when the second goes down.
    if ((fresh(ImePad::Triangle) && held(ImePad::L2)) ||
        (fresh(ImePad::L2) && held(ImePad::Triangle))) {
        return static_cast<int>(ImeKbKeyKind::Symbols);
    }
    // Excluding L2 keeps a held chord from typing spaces through Triangle's repeat.
    if (triangle && !held(ImePad::L2)) {
        return static_cast<int>(ImeKbKeyKind::Space);
    }
    // Mode 1 is the symbol layouts, where the stick button and L2 request neither accents nor
    // shift.
    if (fresh(ImePad::L3) && mode != 1) {
        return static_cast<int>(ImeKbKeyKind::Accents);
    }
    if (fresh(ImePad::R2)) {
        return static_cast<int>(ImeKbKeyKind::Done);
    }
    if ((held(ImePad::L1) && fresh(ImePad::Square)) ||
        (fresh(ImePad::L1) && held(ImePad::Square))) {
        return ImeShortcutClear;
    }
    if (square) {
        return static_cast<int>(ImeKbKeyKind::Backspace);
    }
    if (l1) {
        return static_cast<int>(ImeKbKeyKind::CursorLeft);
    }
    if (r1) {
        return static_cast<int>(ImeKbKeyKind::CursorRight);
    }
    if (l2_fresh && mode != 1) {
        return static_cast<int>(ImeKbKeyKind::Shift);
    }
    if (fresh(ImePad::R3)) {
        return static_cast<int>(ImeKbKeyKind::Pointer);
    }
    return 0;
}

void ImeFocusRing::MarkPress(double now) {
    press_time = now;
}

// Call every frame, also when not selected: the change from shown to hidden is what starts the
// fade.
void ImeFocusRing::Update(bool selected, ImVec2 pos, ImVec2 size, float layout_rounding,
                          double now) {
    // The ring is inset by 2 on each side, so a size of 4 or less would leave no area.
    const bool show = selected && size.x > 4.0f && size.y > 4.0f;
    if (show) {
        min = ImVec2(pos.x + 2.0f, pos.y + 2.0f);
        max = ImVec2(pos.x + size.x - 2.0f, pos.y + size.y - 2.0f);
        rounding = std::max(0.0f, layout_rounding - 2.0f);
    } else if (shown) {
        // Keeps the last visible rectangle for fading, as min and max may be reused if the ring is
        // shown again elsewhere meanwhile.
        fade_min = min;
        fade_max = max;
        fade_rounding = rounding;
        fading = true;
        fade_start = now;
    }
    // Set last, because the branch above needs the value from the previous call.
    shown = show;
}

void ImeFocusRing::Draw(ImDrawList* draw, double now) const {
    const auto ring = [draw](ImVec2 a, ImVec2 b, float r, float alpha) {
        ImVec4 fill = ImGui::ColorConvertU32ToFloat4(0x12FFFFFF);
        ImVec4 line = ImGui::ColorConvertU32ToFloat4(0xFFF8F8F8);
        fill.w *= alpha;
        line.w *= alpha;
        draw->AddRectFilled(a, b, ImGui::ColorConvertFloat4ToU32(fill), r);
        draw->AddRect(a, b, ImGui::ColorConvertFloat4ToU32(line), r, 0, 2.0f);
    };
    // `fading` isn't cleared when the fade ends; the time test is what stops it. Opacity falls
    // linearly, so 0.1 seconds in it is half.
    if (fading && now - fade_start < RingFadeSeconds && now >= fade_start) {
        ring(fade_min, fade_max, fade_rounding,
             static_cast<float>(1.0 - (now - fade_start) / RingFadeSeconds));
    }
    if (shown) {
        // After MarkPress the ring swells outwards by up to 2 units and returns within 0.2
        // seconds; the corner radius grows along to keep its shape.
        const float p = ImePulse(press_time, now, 0.2, 2.0f);
        ring(ImVec2(min.x - p, min.y - p), ImVec2(max.x + p, max.y + p), rounding + p, 1.0f);
    }
}

// GetID mixes in the current window and ID stack, so the same `id` in two windows has two rings.
// The call must be made inside the window that holds the item.
void ImeSelectorRing(const ImePanelLayout& layout, const char* id, bool selected, bool pressed,
                     ImVec2 pos, ImVec2 size) {
    ImeFocusRing& ring = Rings()[ImGui::GetID(id)];
    const double now = ImGui::GetTime();
    // Marked before Draw so the pulse's time starts in the same frame.
    if (pressed && selected) {
        ring.MarkPress(now);
    }
    ring.Update(selected, pos, size, layout.rounding, now);
    ring.Draw(ImGui::GetWindowDrawList(), now);
}

// Adds `amount` to red, green and blue alike, darkening when negative, and leaves alpha unchanged.
ImVec4 ImeShadeColor(ImU32 color, float amount) {
    ImVec4 c = ImGui::ColorConvertU32ToFloat4(color);
    c.x = std::clamp(c.x + amount, 0.0f, 1.0f);
    c.y = std::clamp(c.y + amount, 0.0f, 1.0f);
    c.z = std::clamp(c.z + amount, 0.0f, 1.0f);
    return c;
}

void ImeDrawPanelBackground(ImDrawList* draw, ImVec2 min, ImVec2 max, double time) {
    const double c = std::cos(time / 1.5);
    // Turns the cosine into `e`, which moves between 0 and 1: `base` runs from about -0.7937 to
    // 0.7937, whose cube is about 0.5 either way. A full cycle takes 1.5 times 2 pi, about 9.4
    // seconds.
    const double base = (c + 1.0) * 0.5 * 1.587401 - 0.7937;
    const double e = base * base * base + 0.5;
    const auto grey = [](double level) {
        const int v = std::clamp(static_cast<int>(level), 0, 255);
        return IM_COL32(v, v, v, 255);
    };
    // Corners go clockwise from the top left. As `e` goes from 0 to 1 their greys move from 19 to
    // 5, 0 to 7, 3 to 39 and 5 to 0.
    draw->AddRectFilledMultiColor(min, max, grey(19.0 - 14.0 * e), grey(7.0 * e),
                                  grey(3.0 + 36.0 * e), grey(5.0 - 5.0 * e));
}

// Without the Priority option the keyboard starts with unshifted letters, whatever `priority`
// says.
ImeKbLayoutState ImeInitialLayoutState(std::uint32_t ext_option, std::uint32_t priority) {
    ImeKbLayoutState state{};
    if ((ext_option & OrbisImeExtOption::Priority) == 0) {
        return state;
    }
    state.mode = priority == 2 ? 1 : priority == 3 ? 2 : 0;
    // The condition as a whole picks between 2, locked, and 0. Symbols always start unshifted.
    state.shift = priority != 2 && (ext_option & OrbisImeExtOption::PriorityShift) != 0 ? 2 : 0;
    return state;
}

int ImeMapColumn(int column, int from_columns, int to_columns) {
    if (from_columns <= 1 || to_columns <= 1) {
        return 0;
    }
    // Keeps the relative position and maps edges to edges, rounding down. From 10 columns to 4,
    // column 9 gives 3 and column 5 gives 5 * 3 / 9 = 1.
    return std::clamp(column, 0, from_columns - 1) * (to_columns - 1) / (from_columns - 1);
}

// Tells whether moving up or down from a cell finds no other key before the layout's edge. `step`
// must not be 0, or the search would never advance.
bool ImeKbWouldWrap(const ImeKbLayout& layout, int row, int column, int step) {
    const auto key_at = [&layout](int r, int c) -> const ImeKbKey* {
        for (const ImeKbKey& key : layout.Keys()) {
            if (r >= key.row && r < key.row + key.row_span && c >= key.column &&
                c < key.column + key.column_span) {
                // A Blank key counts as a gap, so the search goes on past it.
                return key.kind != ImeKbKeyKind::Blank ? &key : nullptr;
            }
        }
        return nullptr;
    };
    const ImeKbKey* current = key_at(row, column);
    for (int r = row + step; r >= 0 && r < layout.rows; r += step) {
        const ImeKbKey* key = key_at(r, column);
        // A key spanning several rows is met again on the way and must not count as its own
        // neighbour.
        if (key != nullptr && key != current) {
            return false;
        }
    }
    return true;
}

// Lets a fresh press wrap at once but makes a held direction wait half a second at the edge. A
// repeat at 1.0 is refused and sets the deadline to 1.5; the first repeat from then on passes.
bool ImeWrapHold::Allows(int new_direction, bool is_repeat, double now) {
    if (direction != new_direction) {
        direction = new_direction;
        deadline = -1.0;
    }
    if (!is_repeat) {
        deadline = -1.0;
        return true;
    }
    if (deadline < 0.0) {
        deadline = now + 0.5;
        return false;
    }
    if (now >= deadline) {
        // Cleared so that the next wrap while still holding has to wait again.
        deadline = -1.0;
        return true;
    }
    return false;
}

// These settings apply to the next window begun, so call this directly before its Begin.
void ImePlacePanelWindow(ImVec2 position, ImVec2 size, bool focus) {
    ImGui::SetNextWindowPos(position);
    ImGui::SetNextWindowSize(size);
    if (focus) {
        ImGui::SetNextWindowFocus();
    }
}

void ImeTogglePointerMode(bool& pointer_mode, bool& text_field_active, int& focus_area) {
    pointer_mode = !pointer_mode;
    // Only leaving pointer mode resets the focus; entering it keeps the text field and focus area
    // as they were.
    if (!pointer_mode) {
        text_field_active = false;
        focus_area = 3;
    }
}

} // namespace Libraries::Ime
