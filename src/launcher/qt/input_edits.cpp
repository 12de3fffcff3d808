#include "launcher/qt/input_edits.h"

#include <algorithm>
#include <span>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QSlider>

#include "core/emulator_settings.h"
#include "core/game_check/game_check.h"
#include "input/game_functions.h"
#include "launcher/qt/binding_dialogs.h"
#include "launcher/qt/controller_tab.h"
#include "launcher/qt/setup_dialog.h"

namespace Orvane::Launcher {
namespace {

// Bindings compare by their names: "l3, r3" as captured is the "l3,r3" the file was read as.
bool SameBindings(std::span<const std::string> a, std::span<const std::string> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) {
                          return NormaliseLine(x) == NormaliseLine(y);
                      });
}

} // namespace

std::filesystem::path GameInputFile() {
    const auto store = EmulatorSettingsImpl::GetInstance();
    if (store->input.use_unified_input_config.Get(store->config_mode)) {
        return Input::GetInputConfigFile("default");
    }
    // Before a dump passed its check there is no game id: the unified file stands in.
    const std::string id = GameCheck::CheckedTitleId();
    return Input::GetInputConfigFile(Input::IsPlainInputFileName(id) ? id : "default");
}

void LoadInputFiles(Dialog& dialog) {
    InputEdits& input = dialog.input;
    input.game = GameInputFile();
    input.global = Input::GetInputConfigFile("global");
    const Deadzones deadzones = ReadDeadzones(input.game);
    for (std::size_t i = 0; i < deadzones.pairs.size(); ++i) {
        input.deadzones[2 * i] = deadzones.pairs[i].first;
        input.deadzones[2 * i + 1] = deadzones.pairs[i].second;
    }
    input.swipe = ReadTouchpadSwipe(input.game);
    input.hotkeysRead = ReadHotkeyBindings(input.global);
    input.hotkeys = input.hotkeysRead;
    const TrophyListHotkeys trophy = ReadTrophyListHotkeys(input.global);
    dialog.trophyKeysRead = {trophy.keyboard, trophy.controller};
    dialog.trophyKeys = dialog.trophyKeysRead;
}

void ShowDeadzones(Dialog& dialog, const std::array<int, 8>& values) {
    // Minimum first: the trigger coupling then never bends a valid pair.
    for (std::size_t i = 0; i < values.size(); ++i) {
        dialog.deadzones[i]->setValue(values[i]);
    }
}

std::array<int, 8> ShownDeadzones(const Dialog& dialog) {
    std::array<int, 8> shown{};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i] = dialog.deadzones[i]->value();
    }
    return shown;
}

std::vector<std::string> KeyBindingsInUse(const Dialog& dialog) {
    return dialog.input.keys ? *dialog.input.keys : ReadKeyBindings(dialog.input.game);
}

PadMaps PadMapsInUse(const Dialog& dialog) {
    return dialog.input.buttons ? *dialog.input.buttons : ReadPadMaps(dialog.input.game);
}

void EditKeyBindings(Dialog& dialog) {
    std::vector<std::string> hotkeys = dialog.input.hotkeys;
    auto keys = RunKeyBindings(dialog.window, KeyBindingsInUse(dialog),
                               static_cast<int>(dialog.settings.control_type),
                               PadMapsInUse(dialog), hotkeys, dialog.trophyKeys[0]);
    if (keys) {
        dialog.input.keys = std::move(*keys);
        dialog.input.hotkeys = std::move(hotkeys);
    }
}

void EditButtonBindings(Dialog& dialog) {
    auto maps = RunButtonBindings(dialog.window, PadMapsInUse(dialog),
                                  static_cast<int>(dialog.settings.control_type),
                                  PromptLayoutName(dialog.prompts[0]));
    if (maps) {
        dialog.input.buttons = std::move(*maps);
    }
}

void WriteInputFiles(Dialog& dialog) {
    InputEdits& input = dialog.input;
    std::vector<InputLine> game_lines;
    const std::array<int, 8> shown = ShownDeadzones(dialog);
    if (shown != input.deadzones) {
        Deadzones deadzones;
        for (std::size_t i = 0; i < deadzones.pairs.size(); ++i) {
            deadzones.pairs[i] = {shown[2 * i], shown[2 * i + 1]};
        }
        game_lines = DeadzoneLines(deadzones);
    }
    if (dialog.swipe->isChecked() != input.swipe) {
        game_lines.push_back(TouchpadSwipeLine(dialog.swipe->isChecked()));
    }
    if (!game_lines.empty() && !UpdateInputLines(input.game, game_lines)) {
        ShowWarning(dialog.window, "Controller", "The input config could not be saved.");
    }
    if (input.keys && !WriteKeyBindings(input.game, *input.keys)) {
        ShowWarning(dialog.window, "Key Bindings", "The key bindings could not be saved.");
    }
    if (input.buttons && !WritePadMaps(input.game, *input.buttons)) {
        ShowWarning(dialog.window, "Button Bindings", "The button bindings could not be saved.");
    }
    if (!SameBindings(input.hotkeys, input.hotkeysRead) &&
        !UpdateInputLines(input.global, HotkeyLines(input.hotkeys))) {
        ShowWarning(dialog.window, "Key Bindings", "The input config could not be saved.");
    }
    if (!SameBindings(dialog.trophyKeys, dialog.trophyKeysRead) &&
        !UpdateInputLines(input.global,
                          TrophyListHotkeyLines(dialog.trophyKeys[0], dialog.trophyKeys[1]))) {
        ShowWarning(dialog.window, "Trophies", "The input config could not be saved.");
    }
}

} // namespace Orvane::Launcher
