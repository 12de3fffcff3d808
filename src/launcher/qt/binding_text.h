// Display text of the names in the input files: keys in the words of a keyboard, pad buttons in
// those of a controller family, and the small questions the binding editors ask about which
// console button a game function uses in each control type.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QtCore/QString>

#include "input/game_functions.h"

namespace Orvane::Launcher {

// Pad layout keys: "playstation", "xbox", "switch", "steamdeck", "steamcontroller".
inline constexpr std::string_view PadLayoutKeys[] = {"playstation", "xbox", "switch", "steamdeck",
                                                     "steamcontroller"};

// The names of a comma-separated binding joined by " + "; "None" when it names nothing.
QString BindingText(std::string_view binding, bool pad, std::string_view layout);
QString PadButtonText(std::string_view layout, std::string_view button);
QString KeyText(std::string_view key);
// The photo pad key of an action ("qln_hide_ui" gives "qln_hide_ui_pad"), or empty.
std::string PhotoComboKey(std::string_view action_key);
QString ComboText(const std::map<std::string, std::string>& combos, std::string_view pad_key,
                  std::string_view layout);
// The console button an action uses in control type 0..4, or nothing.
std::optional<std::string> DefaultPadButton(const Input::GameAction& action, int type);
// Translated labels of the actions on `button` in `type`, joined by ", ".
QString FunctionsOnButton(int type, std::string_view button);
QString PhotoComboLabel(std::string_view pad_key);
// UTF-8 text; a negative length reads up to the terminating zero.
QString Utf8Text(const char* text, int length);

} // namespace Orvane::Launcher
