// What the redrawn prompts show: the keys and mouse buttons that the player's input file binds
// (keyboard mode), and each pad button's name and colour on a controller layout (pad mode), as
// the maps of button name to label that the composer draws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/prompt_packs/keyboard_prompts.h"

namespace PromptPacks {

// Pad input name to the control bound to it; an empty value binds nothing.
using BindingMap = std::map<std::string, std::string>;

// The keyboard labels of the player's input file ("default", or the game's serial when the
// unified file is off) under the port's control type. "Lstick" and "Rstick" are always there.
PromptLabels KeyboardPromptLabels();
// The same from a given file and control type; a file that cannot be read has no lines.
PromptLabels KeyboardPromptLabelsFrom(const std::filesystem::path& input_file,
                                      std::uint32_t control_type);

// A control's label on a layout ("xbox", "switch", "steamcontroller", "steamdeck"; any other
// name is the PlayStation one). Control names are case-sensitive ("L1", not "l1").
std::optional<PromptLabel> PadButtonLabel(std::string_view control, std::string_view layout);
// The sticks', share's and swipes' labels, and for every bound prompt button the label of the
// control it is bound to.
PromptLabels PadButtonLabels(std::string_view layout, const BindingMap& bindings);
// The prompt buttons whose binding is missing or differs from the default.
std::set<std::string> RemappedPromptButtons(const BindingMap& bindings);

} // namespace PromptPacks
