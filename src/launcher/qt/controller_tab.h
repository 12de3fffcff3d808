// The Setup dialog's Controller page: motion switches, the active and default gamepad, the
// analog dead zones, the camera and motion sensitivities, the button prompts and the entry to
// the controller bindings editor. Also the button-prompt table both prompt rows share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class QComboBox;
class QWidget;
class EmulatorSettingsImpl;

namespace Orvane::Launcher {

struct Dialog;

struct PromptChoice {
    std::string_view key;
    std::string_view value;
};
inline constexpr std::array<PromptChoice, 7> PromptChoices{{
    {"Automatic", "auto"},
    {"PlayStation", "playstation"},
    {"Xbox", "xbox"},
    {"Nintendo Switch", "switch"},
    {"Steam Deck", "steamdeck"},
    {"Steam Controller", "steamcontroller"},
    {"Keyboard and Mouse", "keyboard"},
}};

// One motion switch of the settings store's "Input" group.
struct MotionSwitch {
    const char* key;
    bool (*get)(const EmulatorSettingsImpl& store);
    // The user's value, or the game's own when `game_specific`.
    void (*set)(EmulatorSettingsImpl& store, bool value, bool game_specific);
    bool fallback;
};
const std::array<MotionSwitch, 6>& MotionSwitches();

// The prompt table's texts as the row's entries.
void FillPromptRow(Dialog& dialog, QComboBox* row);
// What a stored sensitivity (percent, 0 to 200) shows on its 0 to 100 slider.
int SensitivityShown(std::uint32_t stored);
// The item of the prompt table for `prompts`; 0 when none matches.
int PromptIndex(std::string_view prompts);
// The layout whose button names a prompt row's choice shows: the connected pad's for
// Automatic, PlayStation's for Keyboard and Mouse.
std::string PromptLayoutName(QComboBox* combo);

void BuildController(Dialog& dialog, QWidget* page);
// The switches and gyro slider from the store, the sensitivities and prompts from the
// dialog's settings, the dead zones from what the dialog read of the input file.
void LoadController(Dialog& dialog);
void ConnectController(Dialog& dialog);
// Item 0 of both prompt rows as "Automatic ({0})" with the connected pad's family.
void ShowAutomaticPrompt(Dialog& dialog);
// Selects `index` on both prompt rows and shows the trophy keys in its names.
void SelectPrompt(Dialog& dialog, int index);

// Test seam: the connected pad's prompt layout (null: the prompt packs' detection).
void SetPadLayoutSource(std::string (*source)());

} // namespace Orvane::Launcher
