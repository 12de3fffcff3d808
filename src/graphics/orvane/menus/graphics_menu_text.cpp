/*
 * Supplies the page's texts by id and lays out the scroll bar and the tip panel beside the rows.
 * UpdatePanel places both and, when the selected row has no layout yet, has its label measured and
 * its tip wrapped and stored. DrawTip then asks for the label and tip by id, and Text answers such
 * ids by pairing a game template with the page's words and caching the finished record. Updating
 * and drawing share the panel without a lock, so they must stay on the one menu thread, while the
 * tips and the text cache each have their own lock.
 */
#include "graphics/orvane/menus/graphics_menu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "common/spin_lock.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/menus/graphics_rows.h"
#include "graphics/orvane/menus/menu_text.h"

namespace Orvane::GraphicsMenu {

namespace {

constexpr std::string_view Prefix = "orvane_gfx_";
constexpr std::string_view BlankPrefix = "orvane_gfx_blank_";
constexpr std::string_view TipPrefix = "orvane_gfx_tip_";
constexpr std::string_view LabelPrefix = "orvane_gfx_l_";
constexpr std::string_view Value1Prefix = "orvane_gfx_v1_";
constexpr std::string_view Value2Prefix = "orvane_gfx_v2_";
constexpr std::string_view SliderPrefix = "orvane_gfx_slider_";

constexpr const char* PlainTemplate = "ui_system_menu_3_4_1";
constexpr const char* Value1Template = "ui_system_menu_1_6_4";
constexpr const char* Value2Template = "ui_system_menu_2_6_4";

constexpr float TipScale = 0.8f;
// Time constant of the scroll easing: after 0.06 s about 63% of the remaining distance is covered.
constexpr float ScrollSeconds = 0.06f;
constexpr int LayoutBytes = 768;

constexpr std::array<const char*, 5> EffectNames{"", "No Effect", "Minor", "Moderate", "Major"};
constexpr std::array<const char*, 3> Resources{"GPU", "VRAM", "CPU"};

// Layout of one row, measured at full size. A scale of 0 marks a row not composed yet, which
// UpdatePanel and DrawTip both test.
struct TipEntry {
    float width = 0.0f;
    float height = 0.0f;
    float scale = 0.0f;
    std::string tip;
};

struct State {
    // The text cache is read on every lookup of a page text: a short lock of its own, never
    // held across a call into the game.
    Common::SpinLock texts_lock;
    // Text hands out pointers into these vectors. Map nodes stay put when others are added, so the
    // pointers hold until the map is cleared. std::less<> lets a string_view be looked up without
    // building a string.
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> texts;
    // Guards tips only; panel and updated are used without it.
    std::mutex mutex;
    std::array<TipEntry, 37> tips;
    // Written by the page's update and read by its draw, both on the game's menu thread.
    Panel panel;
    std::chrono::steady_clock::time_point updated;
};
// Row numbers index tips directly, so a row added to the table must enlarge the array too.
static_assert(std::tuple_size_v<decltype(kRows)> == 37);

State& TheState() {
    static State state;
    return state;
}

struct Answer {
    const char* template_id;
    std::string words;
    bool translate;
};

// Writes rest only on a match, so a failed test leaves the caller's view as it was.
bool Starts(std::string_view id, std::string_view prefix, std::string_view* rest) {
    if (id.substr(0, prefix.size()) != prefix) {
        return false;
    }
    *rest = id.substr(prefix.size());
    return true;
}

// Under the mutex: what the table gives for the id.
std::optional<Answer> Classify(State& s, std::string_view id) {
    if (id == "orvane_gfx_menu_1") {
        return Answer{"ui_system_menu_1_1_6", "Graphics Settings", true};
    }
    if (id == "orvane_gfx_menu_2") {
        return Answer{"ui_system_menu_2_1_6", "Graphics Settings", true};
    }
    if (id == "orvane_gfx_header") {
        return Answer{"ui_system_menu_header_2_6", "Graphics Settings", true};
    }
    if (id == "orvane_gfx_restart") {
        return Answer{"ui_menu_yesno_system_1",
                      "Some changes take effect the next time the game starts.", true};
    }
    std::string_view rest;
    if (Starts(id, BlankPrefix, &rest)) {
        // An empty or one-character ending is accepted, so several blank ids can share a template:
        // "1" and "2" pick the value templates and the others the plain one.
        if (rest.size() > 1) {
            return std::nullopt;
        }
        const char* chosen = rest == "1"   ? Value1Template
                             : rest == "2" ? Value2Template
                                           : PlainTemplate;
        return Answer{chosen, "", false};
    }
    if (Starts(id, TipPrefix, &rest)) {
        const auto row = FindRow(rest);
        // A tip not composed yet gets no answer, and Text caches no failure, so the same id
        // succeeds once Compose has stored the tip.
        if (!row || s.tips[static_cast<std::size_t>(*row)].tip.empty()) {
            return std::nullopt;
        }
        return Answer{PlainTemplate, s.tips[static_cast<std::size_t>(*row)].tip, false};
    }
    if (Starts(id, LabelPrefix, &rest)) {
        return Answer{PlainTemplate, std::string(rest), true};
    }
    if (Starts(id, Value1Prefix, &rest)) {
        return Answer{Value1Template, std::string(rest), true};
    }
    if (Starts(id, Value2Prefix, &rest)) {
        return Answer{Value2Template, std::string(rest), true};
    }
    if (Starts(id, SliderPrefix, &rest)) {
        return Answer{"ui_system_menu_1_5_2", std::string(rest), true};
    }
    return std::nullopt;
}

std::size_t CharacterBytes(std::uint8_t lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The code point of a character (a malformed sequence counts as its lead byte).
char32_t CodePoint(std::string_view c) {
    const auto lead = static_cast<std::uint8_t>(c[0]);
    if (c.size() == 1) {
        return lead;
    }
    // Drops the length bits of the lead byte, then adds six bits per following byte: E3 81 82
    // gives 3, then 0xC1, then 0x3042.
    char32_t value = lead & (c.size() == 2 ? 0x1F : c.size() == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < c.size(); ++i) {
        value = (value << 6) | (static_cast<std::uint8_t>(c[i]) & 0x3F);
    }
    return value;
}

// Characters that Wrap may break between without a space. Hangul syllables lie outside these
// ranges, so Korean text breaks at its spaces.
bool IsWide(char32_t c) {
    return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

// Steps by whole characters, so a match cannot begin in the middle of one.
bool OneOf(std::string_view c, std::string_view set) {
    for (std::size_t i = 0; i < set.size();) {
        const std::size_t n = CharacterBytes(static_cast<std::uint8_t>(set[i]));
        if (set.substr(i, n) == c) {
            return true;
        }
        i += n;
    }
    return false;
}

// Wrap keeps these with the character before them, and those in NoLineEnd with the character after
// them.
constexpr std::string_view NoLineStart = "、。，．：；？！ー）」』】〕〉》”";
constexpr std::string_view NoLineEnd = "「『【〔〈《（“";

float MeasureWithGame(const std::string& text, void* user) {
    auto* style = static_cast<MenuText::TextStyle*>(user);
    return MenuText::MeasureText(style, text.c_str()).first;
}

// Composes a row's tip; false when its label cannot be laid out yet.
bool Compose(State& s, int row, float panel_width) {
    MenuText::TextStyle style = MenuText::FontStyle(1.0f);
    const std::string label_id = std::string(LabelPrefix) + RowName(row);
    std::array<char, LayoutBytes> buffer{};
    const char* laid = MenuText::FormatText(&style, label_id.c_str(), buffer.data(), LayoutBytes);
    if (laid == nullptr) {
        return false;
    }
    const auto [width, height] = MenuText::MeasureText(&style, laid);
    // The words are measured at full size but drawn at TipScale, so the limit is widened to match:
    // a panel 800 wide allows lines of 1000, which shrink back to 800.
    std::string tip =
        Wrap(MenuText::Text(RowTip(row)), panel_width / TipScale, &MeasureWithGame, &style);
    const auto& effects = kRows[static_cast<std::size_t>(row)].effects;
    // A zero first effect leaves out the whole performance section, whatever the other two hold.
    if (effects[0] != 0) {
        tip += "\n\n" + MenuText::Text("Effect on performance:");
        for (std::size_t i = 0; i < Resources.size(); ++i) {
            const std::size_t level = std::min<std::size_t>(effects[i], EffectNames.size() - 1);
            tip += "\n" + std::string(Resources[i]) + ": " + MenuText::Text(EffectNames[level]);
        }
    }
    // Locked only now, so that none of the layout and text calls above runs under a mutex that
    // Text takes as well.
    std::scoped_lock lock{s.mutex};
    TipEntry& entry = s.tips[static_cast<std::size_t>(row)];
    entry.width = width;
    entry.height = height;
    // Shrinks a long label to fit and enlarges a short one by at most 1.1: in a panel 400 wide, a
    // label of 500 gets 0.8 and one of 100 gets 1.1. The floor of 1 avoids dividing by zero.
    entry.scale = std::min(panel_width / std::max(1.0f, width), 1.1f);
    entry.tip = std::move(tip);
    return true;
}

} // namespace

std::optional<int> FindRow(std::string_view name) {
    for (int row = 0; row < RowCount(); ++row) {
        if (name == RowName(row)) {
            return row;
        }
    }
    return std::nullopt;
}

// Returns null for ids outside the page's prefix and whenever a step fails. The cache is tried
// first, so the template lookup runs only for ids with no stored record.
const void* Text(const void* context, const char* id, Lookup lookup) {
    if (id == nullptr || lookup == nullptr) {
        return nullptr;
    }
    const std::string_view wanted{id};
    if (wanted.substr(0, Prefix.size()) != Prefix) {
        return nullptr;
    }
    State& s = TheState();
    {
        std::scoped_lock lock{s.texts_lock};
        if (const auto it = s.texts.find(wanted); it != s.texts.end()) {
            return it->second.data();
        }
    }
    // The answer owns a copy of its words, so the mutex can be released before the calls below.
    std::optional<Answer> answer;
    {
        std::scoped_lock lock{s.mutex};
        answer = Classify(s, wanted);
    }
    if (!answer) {
        return nullptr;
    }
    const void* record = lookup(context, answer->template_id);
    if (record == nullptr) {
        return nullptr;
    }
    // Tips arrive with translate false because Compose has already passed their parts through
    // MenuText::Text.
    auto made = MenuText::MakeText(record, answer->translate ? MenuText::Text(answer->words)
                                                             : answer->words);
    if (made.empty()) {
        return nullptr;
    }
    // Another thread may have made it meanwhile: the first one stored stays.
    std::scoped_lock lock{s.texts_lock};
    return s.texts.emplace(std::string(wanted), std::move(made)).first->second.data();
}

// Fills each line greedily and breaks before the word that would overflow. A word wider than the
// limit is not split but gets a line to itself.
std::string Wrap(std::string_view text, float width, Measure measure, void* user) {
    std::string finished;
    std::string line;
    std::string word;
    bool spaced = false;
    const auto end_word = [&] {
        if (word.empty()) {
            return;
        }
        if (line.empty()) {
            line = std::move(word);
        } else {
            // The space is measured with the word but belongs to neither line when a break falls
            // there.
            std::string candidate = line + (spaced ? " " : "") + word;
            if (measure(candidate, user) > width) {
                finished += line + "\n";
                line = std::move(word);
            } else {
                line = std::move(candidate);
            }
        }
        word.clear();
        spaced = false;
    };
    bool previous_wide = false;
    std::string_view previous;
    for (std::size_t i = 0; i < text.size();) {
        // The cap keeps a character cut off at the end of the text from reading past it.
        const std::size_t n =
            std::min(CharacterBytes(static_cast<std::uint8_t>(text[i])), text.size() - i);
        const std::string_view c = text.substr(i, n);
        i += n;
        if (c == " ") {
            end_word();
            // Spaces before the first word vanish and a run of them counts as one.
            spaced = !line.empty();
            previous_wide = false;
            previous = c;
            continue;
        }
        const bool wide = IsWide(CodePoint(c));
        // Wide text may break on either side of a character, except where the two sets forbid it:
        // in "あ。い" the stop stays with あ, and い starts a new word, joined without a space.
        if ((wide || previous_wide) && !OneOf(c, NoLineStart) &&
            !(previous.size() > 0 && OneOf(previous, NoLineEnd))) {
            end_word();
        }
        word += c;
        previous_wide = wide;
        previous = c;
    }
    end_word();
    return finished + line;
}

UiCapture::ScrollBar UpdatePanel(const PanelInput& input,
                                 std::chrono::steady_clock::time_point now) {
    State& s = TheState();
    if (!input.active) {
        // A negative scroll marks the position as unset, so the next active update jumps to its
        // target instead of gliding from an old place.
        s.panel.scroll = -1.0f;
        s.panel.opacity = 0.0f;
        s.updated = now;
        const UiCapture::ScrollBar hidden{};
        UiCapture::ShowScrollBar(hidden);
        return hidden;
    }
    const float target = static_cast<float>(input.top_row) / 32.0f;
    if (s.panel.scroll < 0.0f) {
        s.panel.scroll = target;
    } else {
        // Easing by elapsed time keeps the speed the same at any frame rate. With dt 0.06 the
        // thumb covers 63% of the gap; a zero or negative dt leaves it still.
        const float dt = std::chrono::duration<float>(now - s.updated).count();
        s.panel.scroll +=
            (target - s.panel.scroll) * (1.0f - std::exp(-std::max(0.0f, dt) / ScrollSeconds));
    }
    s.updated = now;

    const float f =
        Ui::ScreenKeepsShape() && input.aspect_factor > 1.0f ? input.aspect_factor : 1.0f;
    const float top = (-100.0f * input.y1 - 58.0f) * f + 540.0f;
    const float bottom = (-100.0f * input.y5 + 52.0f) * f + 540.0f;
    const float length = bottom - top;
    // The thumb takes 5/37 of the bar, so a length of 740 gives 100, but it never gets shorter
    // than 48. At scroll 1 its lower end meets bottom.
    const float thumb = std::max(48.0f, length * 5.0f / 37.0f);
    const float thumb_top = top + (length - thumb) * s.panel.scroll;
    const float x = 330.0f * f + 100.0f * input.x1 + 960.0f;
    const float shown =
        std::clamp(input.row_opacity, 0.0f, 1.0f) * std::clamp(input.element_opacity, 0.0f, 1.0f);
    const UiCapture::ScrollBar bar{x,
                                   10.0f * f,
                                   top,
                                   bottom,
                                   thumb_top,
                                   thumb_top + thumb,
                                   shown * (input.notice_open ? 0.12f : 1.0f)};
    UiCapture::ShowScrollBar(bar);

    // The panel starts beside the bar and its width is what remains up to 1840, so moving the bar
    // changes both.
    s.panel.x = x + 45.0f * f;
    s.panel.y = std::max(220.0f, top);
    s.panel.width = 1840.0f - s.panel.x;
    // An open notice dims the bar to 12% but hides the tip entirely, which also holds back
    // composing.
    s.panel.opacity = input.notice_open ? 0.0f : shown;
    // DrawTip uses this row as an array index without a check of its own.
    s.panel.row = std::clamp(input.selected_row, 0, RowCount() - 1);
    // The result can be ignored: a failed attempt leaves the scale at 0, so the next update tries
    // again.
    if (s.panel.opacity > 0.0f && LabelScale(s.panel.row) <= 0.0f) {
        Compose(s, s.panel.row, s.panel.width);
    }
    return bar;
}

Panel CurrentPanel() {
    return TheState().panel;
}

void DrawTip() {
    State& s = TheState();
    const Panel panel = s.panel;
    float scale;
    float height;
    {
        std::scoped_lock lock{s.mutex};
        const TipEntry& entry = s.tips[static_cast<std::size_t>(panel.row)];
        scale = entry.scale;
        height = entry.height;
    }
    if (panel.opacity <= 0.0f || scale <= 0.0f) {
        return;
    }
    MenuText::TextStyle style = MenuText::FontStyle(panel.opacity);
    std::array<char, LayoutBytes> buffer{};
    const std::string label_id = std::string(LabelPrefix) + RowName(panel.row);
    // Label and tip share one buffer, so the label must be drawn before the tip is formatted.
    if (const char* label =
            MenuText::FormatText(&style, label_id.c_str(), buffer.data(), LayoutBytes)) {
        MenuText::DrawText(&style, label, panel.x, panel.y, scale);
    }
    const std::string tip_id = std::string(TipPrefix) + RowName(panel.row);
    if (const char* tip =
            MenuText::FormatText(&style, tip_id.c_str(), buffer.data(), LayoutBytes)) {
        // The tip sits 16 below the scaled label: height 30 at scale 1.1 puts it 49 below panel.y.
        MenuText::DrawText(&style, tip, panel.x, panel.y + height * scale + 16.0f, TipScale);
    }
}

std::string ComposedTip(int row) {
    if (row < 0 || row >= RowCount()) {
        return {};
    }
    State& s = TheState();
    std::scoped_lock lock{s.mutex};
    return s.tips[static_cast<std::size_t>(row)].tip;
}

// Takes the mutex itself, so it must not be called with the mutex held. Returns 0 both for a row
// out of range and for one not composed.
float LabelScale(int row) {
    if (row < 0 || row >= RowCount()) {
        return 0.0f;
    }
    State& s = TheState();
    std::scoped_lock lock{s.mutex};
    return s.tips[static_cast<std::size_t>(row)].scale;
}

// Clearing the map ends the life of every pointer Text has returned. Taking both locks in one
// scoped_lock avoids a deadlock over their order.
void ResetTextsForTests() {
    State& s = TheState();
    std::scoped_lock lock{s.mutex, s.texts_lock};
    s.texts.clear();
    s.tips = {};
    s.panel = {};
}

} // namespace Orvane::GraphicsMenu
