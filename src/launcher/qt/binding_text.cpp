/*
 * Turns the names stored in bindings into words for the player and answers which console button an
 * action uses in a control type. BindingText splits a combination and hands each name to
 * PadButtonText or KeyText, which search fixed tables and fall back to the name itself. Labels go
 * through the text lookup for translation. DefaultPadButton is the base of FunctionsOnButton, and
 * PhotoComboKey links an action to its photo pad key for PhotoComboLabel. No state is kept between
 * calls.
 */
#include "launcher/qt/binding_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "input/pad_remap.h"
#include "launcher/qt/style.h"

namespace Orvane::Launcher {
namespace {

// Stands for "no button"; a missing key is written as "None" instead.
constexpr std::string_view EmDash = "\u2014";

// One pad button with its label in each layout. The label position must match the position of the
// layout in PadLayoutKeys, as LayoutColumn returns that index.
struct PadRow {
    std::string_view name;
    std::array<std::string_view, 5> labels;
};

// Columns in the order of PadLayoutKeys.
constexpr std::array<PadRow, 16> PadLayoutNames{{
    {"cross", {"Cross", "A", "B", "A", "A"}},
    {"circle", {"Circle", "B", "A", "B", "B"}},
    {"square", {"Square", "X", "Y", "X", "X"}},
    {"triangle", {"Triangle", "Y", "X", "Y", "Y"}},
    {"l1", {"L1", "LB", "L", "L1", "LB"}},
    {"r1", {"R1", "RB", "R", "R1", "RB"}},
    {"l2", {"L2", "LT", "ZL", "L2", "LT"}},
    {"r2", {"R2", "RT", "ZR", "R2", "RT"}},
    {"l3", {"L3", "LS", "LS", "L3", "Stick"}},
    {"r3", {"R3", "RS", "RS", "R3", "Right Pad"}},
    {"options", {"OPTIONS", "Menu", "+", "Menu", "Start"}},
    {"back", {"SHARE", "View", "\u2212", "View", "Back"}},
    {"lpaddle_high", {"LB", "P3", "GL", "L4", "L4"}},
    {"rpaddle_high", {"RB", "P1", "GR", "R4", "R4"}},
    {"lpaddle_low", {"L Fn", "P4", "SR", "L5", "L5"}},
    {"rpaddle_low", {"R Fn", "P2", "SL", "R5", "R5"}},
}};

// Holds only names whose label KeyText cannot work out by rule, so letters, digits, function keys
// and keypad digits are absent. The array size is written out and has to grow with each new entry.
constexpr std::array<std::pair<std::string_view, std::string_view>, 49> KeyLabels{{
    {"space", "Space"},
    {"escape", "Esc"},
    {"enter", "Enter"},
    {"backspace", "Backspace"},
    {"tab", "Tab"},
    {"capslock", "Caps Lock"},
    {"lshift", "Left Shift"},
    {"rshift", "Right Shift"},
    {"lctrl", "Left Ctrl"},
    {"rctrl", "Right Ctrl"},
    {"lalt", "Left Alt"},
    {"ralt", "Right Alt"},
    {"lwin", "Left Windows"},
    {"rwin", "Right Windows"},
    {"up", "Up Arrow"},
    {"down", "Down Arrow"},
    {"left", "Left Arrow"},
    {"right", "Right Arrow"},
    {"pgup", "Page Up"},
    {"pgdown", "Page Down"},
    {"printscreen", "Print Screen"},
    {"scrolllock", "Scroll Lock"},
    {"pausebreak", "Pause"},
    {"grave", "`"},
    {"minus", "-"},
    {"equals", "="},
    {"lbracket", "["},
    {"rbracket", "]"},
    {"backslash", "\\"},
    {"semicolon", ";"},
    {"apostrophe", "'"},
    {"comma", ","},
    {"period", "."},
    {"slash", "/"},
    {"kpperiod", "Num ."},
    {"kpslash", "Num /"},
    {"kpasterisk", "Num *"},
    {"kpminus", "Num -"},
    {"kpplus", "Num +"},
    {"kpenter", "Num Enter"},
    {"leftbutton", "Left Mouse Button"},
    {"rightbutton", "Right Mouse Button"},
    {"middlebutton", "Middle Mouse Button"},
    {"sidebuttonback", "Mouse Back"},
    {"sidebuttonforward", "Mouse Forward"},
    {"mousewheelup", "Mouse Wheel Up"},
    {"mousewheeldown", "Mouse Wheel Down"},
    {"mousewheelleft", "Mouse Wheel Left"},
    {"mousewheelright", "Mouse Wheel Right"},
}};

// Passes the length along because a string_view need not end in a zero.
QString PlainText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString TextOfKey(std::string_view key, const std::vector<std::string>& arguments = {}) {
    return LookUpText(std::string{key}, arguments);
}

// An unknown or empty layout gives column 0, PlayStation. The search can start at 1 because column
// 0 is the fallback anyway.
std::size_t LayoutColumn(std::string_view layout) {
    for (std::size_t column = 1; column < std::size(PadLayoutKeys); ++column) {
        if (PadLayoutKeys[column] == layout) {
            return column;
        }
    }
    return 0;
}

} // namespace

// Takes one name per turn up to the next comma, drops its white space and skips empty parts. With
// pad false, "lctrl, ,f" gives "Left Ctrl + F" before translation.
QString BindingText(std::string_view binding, bool pad, std::string_view layout) {
    QStringList parts;
    while (true) {
        const std::size_t comma = binding.find(',');
        std::string name;
        for (const char c : binding.substr(0, comma)) {
            if (!std::isspace(static_cast<unsigned char>(c))) {
                name += c;
            }
        }
        if (!name.empty()) {
            parts.push_back(pad ? PadButtonText(layout, name) : KeyText(name));
        }
        // The last name has no comma after it. Leaving here is essential: npos + 1 wraps to 0, so
        // remove_prefix would remove nothing and the loop would not end.
        if (comma == std::string_view::npos) {
            break;
        }
        binding.remove_prefix(comma + 1);
    }
    return parts.isEmpty() ? TextOfKey("None") : parts.join(" + ");
}

// Searches the layout table first, then the D-pad names, which read the same in every layout. A
// name in neither, such as "touchpad_center", is shown as it is, without translation.
QString PadButtonText(std::string_view layout, std::string_view button) {
    if (button.empty()) {
        return PlainText(EmDash);
    }
    for (const PadRow& row : PadLayoutNames) {
        if (row.name == button) {
            return TextOfKey(row.labels[LayoutColumn(layout)]);
        }
    }
    constexpr std::pair<std::string_view, std::string_view> Directions[] = {
        {"pad_up", "D-pad up"},
        {"pad_down", "D-pad down"},
        {"pad_left", "D-pad left"},
        {"pad_right", "D-pad right"},
    };
    for (const auto& [name, label] : Directions) {
        if (name == button) {
            return TextOfKey(label);
        }
    }
    return PlainText(button);
}

// Tries the label table, then the keypad digits, then a general rule for the remaining names.
QString KeyText(std::string_view key) {
    if (key.empty()) {
        return TextOfKey("None");
    }
    for (const auto& [name, label] : KeyLabels) {
        if (name == key) {
            return TextOfKey(label);
        }
    }
    // "kp7" becomes "Num 7". Names like "kpplus" were already found in the table.
    if (key.size() == 3 && key.starts_with("kp") && std::isdigit(static_cast<unsigned char>(key[2]))) {
        return TextOfKey("Num {0}", {std::string(1, key[2])});
    }
    std::string shown{key};
    // Function keys and the letter f are raised as a whole, "f12" to "F12"; other names get only a
    // capital first letter, "insert" to "Insert". The empty name has returned above, so front()
    // has a character to read.
    if (shown.size() <= 3 && shown.front() == 'f') {
        std::transform(shown.begin(), shown.end(), shown.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    } else {
        shown.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(shown.front())));
    }
    return PlainText(shown);
}

// Builds the key and accepts it only if it is among the photo pad actions. Callers use an empty
// result as the test for "not a photo action".
std::string PhotoComboKey(std::string_view action_key) {
    std::string key = std::string{action_key} + "_pad";
    const auto actions = Input::PhotoPadActions();
    return std::find(actions.begin(), actions.end(), key) != actions.end() ? key : std::string{};
}

// A missing entry and an empty one look alike here. FillBindingTable makes that distinction itself
// before calling.
QString ComboText(const std::map<std::string, std::string>& combos, std::string_view pad_key,
                  std::string_view layout) {
    const auto found = combos.find(std::string{pad_key});
    if (found == combos.end() || found->second.empty()) {
        return PlainText(EmDash);
    }
    return BindingText(found->second, true, layout);
}

// An action whose own pad binding is a plain button name uses that button in every type. The two
// actions named below are the exceptions that depend on the type.
std::optional<std::string> DefaultPadButton(const Input::GameAction& action, int type) {
    const auto outputs = Input::PadButtonNames();
    if (std::find(outputs.begin(), outputs.end(), action.pad_binding) != outputs.end()) {
        return std::string{action.pad_binding};
    }
    // The button r2 changes hands with the type: it belongs to this action in type 0 and to
    // qln_normal_style in types 2 to 4. In type 1 neither of them has a button.
    if (action.key == "qln_evade") {
        return type == 0 ? std::optional<std::string>{"r2"} : std::nullopt;
    }
    if (action.key == "qln_normal_style") {
        if (type == 0) {
            return "touchpad_center";
        }
        if (type >= 2 && type <= 4) {
            return "r2";
        }
    }
    return std::nullopt;
}

// Several actions can share a button, so all matches are collected. An action without a button in
// this type compares unequal to every name, and no match gives an empty text.
QString FunctionsOnButton(int type, std::string_view button) {
    QStringList labels;
    for (const Input::GameAction& action : Input::GameActions()) {
        if (DefaultPadButton(action, type) == button) {
            labels.push_back(TextOfKey(action.label));
        }
    }
    return labels.join(", ");
}

QString PhotoComboLabel(std::string_view pad_key) {
    for (const Input::GameAction& action : Input::GameActions()) {
        // The empty key must be ruled out first: PhotoComboKey returns an empty string for
        // ordinary actions, so an empty pad_key would match the first of them.
        if (!pad_key.empty() && PhotoComboKey(action.key) == pad_key) {
            return TextOfKey(action.label);
        }
    }
    return {};
}

// With a length of zero or more the text needs no terminating zero, and a null pointer gives an
// empty string whatever the length.
QString Utf8Text(const char* text, int length) {
    if (text == nullptr) {
        return {};
    }
    const std::size_t size = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    return QString::fromUtf8(text, static_cast<qsizetype>(size));
}

} // namespace Orvane::Launcher
