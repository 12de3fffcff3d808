/*
 * Turns bindings into button labels in two ways. For the keyboard it gives each line of an input
 * file the label of one of its keys, files that label under pad input names, then picks one input
 * for each prompt button; precedence is therefore settled twice, by line order and then by the
 * order of PromptButtonSources. For a pad it looks up the bound control in a table with one column
 * per layout family. A button that nothing labels is left out of the result, but the two sticks
 * get a label regardless. The only state kept between calls is the pad label table, built on first
 * use and not changed afterwards.
 */
#include "core/prompt_packs/prompt_labels.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "graphics/orvane/settings.h"
#include "input/game_functions.h"
#include "input/pad_remap.h"

namespace PromptPacks {

namespace {

// A row fills either `text` or `shape` and leaves the other empty. LeftStickLabel relies on this
// when it tells letters from drawn symbols.
struct KeyLabel {
    // Compared exactly, so a key must be written here in the same lower case as in the input file.
    std::string_view key;
    std::string_view text;
    std::string_view shape;
};

// Punctuation is written by name in input files, so a bare ';' labels nothing.
constexpr std::array<KeyLabel, 88> KeyLabelTable{{
    {"grave", "`", ""},
    {"tilde", "~", ""},
    {"exclamation", "!", ""},
    {"at", "@", ""},
    {"hash", "#", ""},
    {"dollar", "$", ""},
    {"percent", "%", ""},
    {"caret", "^", ""},
    {"ampersand", "&", ""},
    {"asterisk", "*", ""},
    {"lparen", "(", ""},
    {"rparen", ")", ""},
    {"minus", "-", ""},
    {"underscore", "_", ""},
    {"equals", "=", ""},
    {"plus", "+", ""},
    {"lbracket", "[", ""},
    {"rbracket", "]", ""},
    {"lbrace", "{", ""},
    {"rbrace", "}", ""},
    {"backslash", "\\", ""},
    {"pipe", "|", ""},
    {"semicolon", ";", ""},
    {"colon", ":", ""},
    {"apostrophe", "'", ""},
    {"quote", "\"", ""},
    {"comma", ",", ""},
    {"less", "<", ""},
    {"period", ".", ""},
    {"greater", ">", ""},
    {"slash", "/", ""},
    {"question", "?", ""},
    {"escape", "ESC", ""},
    {"printscreen", "PRTSC", ""},
    {"scrolllock", "SCRLK", ""},
    {"pausebreak", "PAUSE", ""},
    {"backspace", "BKSP", ""},
    {"delete", "DEL", ""},
    {"insert", "INS", ""},
    {"home", "HOME", ""},
    {"end", "END", ""},
    {"pgup", "PGUP", ""},
    {"pgdown", "PGDN", ""},
    {"tab", "TAB", ""},
    {"capslock", "CAPS", ""},
    {"enter", "ENTER", ""},
    {"lshift", "", "shift"},
    {"rshift", "", "shift"},
    {"lctrl", "CTRL", ""},
    {"rctrl", "CTRL", ""},
    {"lalt", "ALT", ""},
    {"ralt", "ALT", ""},
    {"lmeta", "WIN", ""},
    {"rmeta", "WIN", ""},
    {"lwin", "WIN", ""},
    {"rwin", "WIN", ""},
    {"space", "", "space"},
    {"up", "", "arrow_up"},
    {"down", "", "arrow_down"},
    {"left", "", "arrow_left"},
    {"right", "", "arrow_right"},
    {"kp0", "NUM0", ""},
    {"kp1", "NUM1", ""},
    {"kp2", "NUM2", ""},
    {"kp3", "NUM3", ""},
    {"kp4", "NUM4", ""},
    {"kp5", "NUM5", ""},
    {"kp6", "NUM6", ""},
    {"kp7", "NUM7", ""},
    {"kp8", "NUM8", ""},
    {"kp9", "NUM9", ""},
    {"kpperiod", "NUM.", ""},
    {"kpcomma", "NUM,", ""},
    {"kpslash", "NUM/", ""},
    {"kpasterisk", "NUM*", ""},
    {"kpminus", "NUM-", ""},
    {"kpplus", "NUM+", ""},
    {"kpequals", "NUM=", ""},
    {"kpenter", "NUMENT", ""},
    {"leftbutton", "", "lmb"},
    {"rightbutton", "", "rmb"},
    {"middlebutton", "", "mmb"},
    {"sidebuttonback", "", "mouse_back"},
    {"sidebuttonforward", "", "mouse_forward"},
    {"mousewheelup", "", "wheel_up"},
    {"mousewheeldown", "", "wheel_down"},
    {"mousewheelleft", "", "wheel_left"},
    {"mousewheelright", "", "wheel_right"},
}};

// Input name to prompt button; where several lead to one button the first labelled one wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> PromptButtonSources{{
    {"cross", "cross"},
    {"circle", "circle"},
    {"square", "square"},
    {"triangle", "triangle"},
    {"l1", "L1"},
    {"r1", "R1"},
    {"l2", "L2"},
    {"qln_zoom_in", "R2"},
    {"r2", "R2"},
    {"l3", "L3"},
    {"r3", "R3"},
    {"options", "OPTIONS"},
    {"touchpad_center", "touchpad"},
    {"touchpad_left", "touchpad"},
    {"touchpad_right", "touchpad"},
    {"touchpad", "touchpad"},
    {"touchpad_swipe_up", "swipe_up"},
    {"touchpad_swipe_down", "swipe_down"},
    {"qln_hide_ui", "hide_ui"},
    {"qln_collection", "collection"},
    {"qln_picture_roll", "picture_roll"},
    {"qln_rotate_camera", "rotate_camera"},
}};

// Up, left, down, right.
constexpr std::array<std::string_view, 4> StickDirectionNames{
    "axis_left_y_minus", "axis_left_x_minus", "axis_left_y_plus", "axis_left_x_plus"};

PromptLabel TextLabel(std::string text) {
    PromptLabel label;
    label.text = std::move(text);
    return label;
}

PromptLabel ShapeLabel(std::string_view shape) {
    PromptLabel label;
    label.shape = shape;
    return label;
}

// Tries three forms in turn: one letter or digit, a function key, then a row of the table. Nothing
// comes back for an unknown name, which lets the caller skip controls that have no key label.
std::optional<PromptLabel> KeyLabelOf(std::string_view part) {
    // The casts to unsigned char matter: isalnum and toupper are undefined for a negative char,
    // which a non-ASCII byte in the file can be.
    if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
        return TextLabel(
            std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])))));
    }
    // The length limit leaves at most two characters after the 'f', so `number` cannot overflow
    // even when they are not digits; `digits` then rejects the meaningless sum. "f12" gives 1,
    // then 1 * 10 + 2 = 12, and the label "F12". A lone "f" was already taken as a letter above.
    if ((part.size() == 2 || part.size() == 3) && part[0] == 'f') {
        int number = 0;
        bool digits = true;
        for (const char c : part.substr(1)) {
            digits = digits && c >= '0' && c <= '9';
            number = number * 10 + (c - '0');
        }
        // "f0" and "f13" fall through to the table, which has no row for them, and end up without
        // a label.
        if (digits && number >= 1 && number <= 12) {
            return TextLabel("F" + std::to_string(number));
        }
    }
    for (const KeyLabel& row : KeyLabelTable) {
        if (row.key == part) {
            PromptLabel label;
            label.text = row.text;
            label.shape = row.shape;
            return label;
        }
    }
    return std::nullopt;
}

// The input names a line of `name` labels.
std::vector<std::string> TargetsOf(const std::string& name, std::uint32_t control_type) {
    std::vector<std::string> targets;
    const Input::GameAction* action = Input::FindGameAction(name);
    // The zoom action is filed under its own name as well as its pad binding, because
    // PromptButtonSources asks for "qln_zoom_in" before "r2": a zoom key labels R2 even when
    // another line is bound to r2. A name that is no game action is taken to be a pad input
    // already.
    if (action == nullptr || name == "qln_zoom_in") {
        targets.push_back(name);
    }
    if (action == nullptr) {
        return targets;
    }
    // May name the same input as one of the targets added below; the duplicate is harmless, since
    // the caller keeps the first entry and both carry the same label.
    if (!action->pad_binding.empty()) {
        targets.emplace_back(action->pad_binding);
    }
    // Control type 0 puts evade on r2 and the styles on the touchpad. With other types evade takes
    // the touchpad press and both swipes, normal style moves to r2, and the other two styles get
    // no extra target, so they do not compete with evade for the swipes.
    const bool touch = control_type == 0;
    if (name == "qln_evade") {
        if (touch) {
            targets.emplace_back("r2");
        } else {
            targets.insert(targets.end(),
                           {"touchpad_center", "touchpad_swipe_up", "touchpad_swipe_down"});
        }
    } else if (name == "qln_normal_style") {
        targets.emplace_back(touch ? "touchpad_center" : "r2");
    } else if (name == "qln_lunar_style") {
        if (touch) {
            targets.emplace_back("touchpad_swipe_up");
        }
    } else if (name == "qln_jupiter_style") {
        if (touch) {
            targets.emplace_back("touchpad_swipe_down");
        }
    } else if (name == "qln_hide_ui" || name == "qln_collection" || name == "qln_picture_roll" ||
               name == "qln_rotate_camera") {
        // These have their own prompt buttons, found in PromptButtonSources under the action's
        // name rather than under a pad input.
        targets.push_back(name);
    }
    return targets;
}

// Folds four direction labels into one for the whole stick. The pointers in `dirs` point into
// `by_input`, which must stay unchanged while they are used.
PromptLabel LeftStickLabel(const PromptLabels& by_input) {
    std::array<const PromptLabel*, 4> dirs{};
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const auto found = by_input.find(std::string{StickDirectionNames[i]});
        if (found == by_input.end()) {
            // One unlabelled direction is enough to give up on a combined label.
            return ShapeLabel("minus");
        }
        dirs[i] = &found->second;
    }
    // Same order as StickDirectionNames, since both are walked with one index.
    constexpr std::array<std::string_view, 4> arrows{"arrow_up", "arrow_left", "arrow_down",
                                                     "arrow_right"};
    bool all_arrows = true;
    bool all_single = true;
    std::string joined;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        all_arrows = all_arrows && dirs[i]->shape == arrows[i];
        // A shape label has empty text, so its size of 0 fails this test and a mix of letters and
        // arrows is never joined.
        all_single = all_single && dirs[i]->text.size() == 1;
        joined += dirs[i]->text;
    }
    if (all_arrows) {
        return ShapeLabel("arrows");
    }
    if (all_single) {
        // With w, a, s and d bound to up, left, down and right, this gives "WASD".
        return TextLabel(std::move(joined));
    }
    // For mixed or longer names the up direction stands for the stick: "lshift" on up with letters
    // elsewhere shows the shift shape.
    PromptLabel up;
    up.text = dirs[0]->text;
    up.shape = dirs[0]->shape;
    return up;
}

} // namespace

PromptLabels KeyboardPromptLabelsFrom(const std::filesystem::path& input_file,
                                      std::uint32_t control_type) {
    PromptLabels by_input;
    for (const std::string& raw :
         Input::ReadConfigLines(input_file).value_or(std::vector<std::string>{})) {
        const std::string line = Input::StripConfigLine(raw);
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, equals);
        const std::string_view value = std::string_view{line}.substr(equals + 1);
        std::optional<PromptLabel> label;
        // Runs over the comma-separated parts and lets the last one with a label win, so "lctrl,c"
        // is shown as "C", and an unknown last part leaves the earlier label in place. After the
        // last comma `comma - start` is a huge count, which substr cuts to the end of the text.
        for (std::size_t start = 0;;) {
            const std::size_t comma = value.find(',', start);
            if (auto part = KeyLabelOf(value.substr(start, comma - start))) {
                label = std::move(part);
            }
            if (comma == std::string_view::npos) {
                break;
            }
            start = comma + 1;
        }
        if (!label) {
            continue;
        }
        for (std::string& target : TargetsOf(name, control_type)) {
            // The first line to reach a target keeps it; later lines for the same input change
            // nothing. The label is copied because one line can have several targets.
            by_input.try_emplace(std::move(target), *label);
        }
    }

    PromptLabels result;
    // Walks the sources in table order, not file order, so a key on touchpad_center is preferred
    // to one on touchpad_left wherever the lines stand.
    for (const auto& [input, button] : PromptButtonSources) {
        const auto found = by_input.find(std::string{input});
        if (found != by_input.end()) {
            result.try_emplace(std::string{button}, found->second);
        }
    }
    // Built from `by_input`, because the axis names have no row in PromptButtonSources and never
    // reach `result`.
    result.insert_or_assign("Lstick", LeftStickLabel(by_input));
    result.insert_or_assign("Rstick", ShapeLabel("mouse"));
    return result;
}

PromptLabels KeyboardPromptLabels() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const bool unified = settings->input.use_unified_input_config.Get(settings->config_mode);
    const std::string name =
        unified ? std::string{"default"} : std::string{Common::ElfInfo::Instance().GameSerial()};
    // A serial that is no plain file name gets an empty path, a file without lines.
    return KeyboardPromptLabelsFrom(Input::GetInputConfigFile(name),
                                    Orvane::Settings::Get().control_type);
}

namespace {

// The order of `columns` is fixed by the indices that PadButtonLabel picks; a change to one needs
// the same change to the other.
struct PadLabelRow {
    std::string_view control;
    // PlayStation (and any other layout), "xbox", "switch", "steamcontroller"/"steamdeck".
    std::array<PromptLabel, 4> columns;
};

PromptLabel Coloured(PromptLabel label, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    label.colour = {r, g, b};
    label.coloured = true;
    return label;
}

// The static is initialised once, on the first call, and C++ makes that initialisation
// thread-safe. Face buttons are matched by position, not by letter: the bottom one, "cross", is
// "A" on an Xbox pad and "B" on a Switch pad.
const std::vector<PadLabelRow>& PadLabelTable() {
    static const std::vector<PadLabelRow> table = [] {
        auto t = [](const char* text) { return TextLabel(text); };
        auto s = [](const char* shape) { return ShapeLabel(shape); };
        return std::vector<PadLabelRow>{
            {"cross",
             {Coloured(s("ps_cross"), 82, 161, 251), Coloured(t("A"), 102, 209, 109), t("B"),
              t("A")}},
            {"circle",
             {Coloured(s("ps_circle"), 255, 64, 0), Coloured(t("B"), 240, 90, 81), t("A"),
              t("B")}},
            {"square",
             {Coloured(s("ps_square"), 255, 95, 255), Coloured(t("X"), 83, 169, 250), t("Y"),
              t("X")}},
            {"triangle",
             {Coloured(s("ps_triangle"), 53, 230, 154), Coloured(t("Y"), 246, 214, 74), t("X"),
              t("Y")}},
            {"L1", {t("L1"), t("LB"), t("L"), t("L1")}},
            {"R1", {t("R1"), t("RB"), t("R"), t("R1")}},
            {"L2", {t("L2"), t("LT"), t("ZL"), t("L2")}},
            {"R2", {t("R2"), t("RT"), t("ZR"), t("R2")}},
            {"L3", {t("L3"), t("LS"), t("L"), t("L")}},
            {"R3", {t("R3"), t("RS"), t("R"), t("R")}},
            {"Lstick", {t("L"), t("LS"), t("L"), t("L")}},
            {"Rstick", {t("R"), t("RS"), t("R"), t("R")}},
            {"OPTIONS", {t("OPTIONS"), s("menu"), s("plus"), s("menu")}},
            {"SHARE", {t("SHARE"), s("share"), s("capture"), s("qam")}},
            {"touchpad", {s("touchpad"), s("view"), s("minus"), s("view")}},
            {"back", {t("SHARE"), s("view"), s("minus"), s("view")}},
        };
    }();
    return table;
}

// Prompt button and the pad input it stands for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> PromptButtons{{
    {"cross", "cross"},
    {"circle", "circle"},
    {"square", "square"},
    {"triangle", "triangle"},
    {"L1", "l1"},
    {"R1", "r1"},
    {"L2", "l2"},
    {"R2", "r2"},
    {"L3", "l3"},
    {"R3", "r3"},
    {"OPTIONS", "options"},
    {"touchpad", "touchpad_center"},
}};

// Bindings write these controls in lower case; the label table does not.
std::string_view TableForm(std::string_view control) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 7> forms{{
        {"l1", "L1"},
        {"r1", "R1"},
        {"l2", "L2"},
        {"r2", "R2"},
        {"l3", "L3"},
        {"r3", "R3"},
        {"options", "OPTIONS"},
    }};
    for (const auto& [lower, table] : forms) {
        if (lower == control) {
            // The view refers to a string literal, so it outlives the local array. The fallback
            // below returns the caller's own view, which is valid only as long as the caller's
            // string.
            return table;
        }
    }
    return control;
}

} // namespace

std::optional<PromptLabel> PadButtonLabel(std::string_view control, std::string_view layout) {
    // Directions and swipes look the same on every layout, so they are answered before a column is
    // chosen.
    if (control == "pad_up" || control == "swipe_up") {
        return ShapeLabel("arrow_up");
    }
    if (control == "pad_down" || control == "swipe_down") {
        return ShapeLabel("arrow_down");
    }
    if (control == "pad_left") {
        return ShapeLabel("arrow_left");
    }
    if (control == "pad_right") {
        return ShapeLabel("arrow_right");
    }
    std::size_t column = 0;
    if (layout == "xbox") {
        column = 1;
    } else if (layout == "switch") {
        column = 2;
    } else if (layout == "steamcontroller" || layout == "steamdeck") {
        column = 3;
    }
    for (const PadLabelRow& row : PadLabelTable()) {
        if (row.control == control) {
            return row.columns[column];
        }
    }
    return std::nullopt;
}

PromptLabels PadButtonLabels(std::string_view layout, const BindingMap& bindings) {
    PromptLabels labels;
    // These five are looked up by their own names and ignore the bindings, so they are present
    // even when the map is empty.
    for (const std::string_view name : {"Lstick", "Rstick", "SHARE", "swipe_up", "swipe_down"}) {
        if (auto label = PadButtonLabel(name, layout)) {
            labels.try_emplace(std::string{name}, std::move(*label));
        }
    }
    if (bindings.empty()) {
        return labels;
    }
    for (const auto& [button, input] : PromptButtons) {
        const auto bound = bindings.find(std::string{input});
        if (bound == bindings.end() || bound->second.empty()) {
            continue;
        }
        // With "cross" bound to "l2" on "xbox", TableForm gives "L2" and column 1 gives "LT",
        // which becomes the label of the cross prompt. A control without a row adds no entry.
        if (auto label = PadButtonLabel(TableForm(bound->second), layout)) {
            labels.try_emplace(std::string{button}, std::move(*label));
        }
    }
    return labels;
}

std::set<std::string> RemappedPromptButtons(const BindingMap& bindings) {
    const Input::NameMap defaults = Input::DefaultPadButtonMap();
    std::set<std::string> remapped;
    for (const auto& [button, input] : PromptButtons) {
        const std::string key{input};
        const auto bound = bindings.find(key);
        const auto standard = defaults.find(key);
        // A button missing from the defaults also counts as remapped. The comparison is exact, so
        // a difference in case is enough, and an empty map reports all the buttons of
        // PromptButtons.
        if (bound == bindings.end() || standard == defaults.end() ||
            bound->second != standard->second) {
            remapped.emplace(button);
        }
    }
    return remapped;
}

} // namespace PromptPacks
