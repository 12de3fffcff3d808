/*
 * Fills the Active Gamepad box, shows the chosen pad's id and keeps track of the default
 * controller in dialog.pads. ListGamepads starts the source if it is not running, rebuilds the pad
 * vector and the box entries together, then refreshes both descriptions. The pick, set and remove
 * functions change one field and redraw the lines that depend on it. StopGamepads ends what
 * ListGamepads started.
 */
#include "launcher/qt/gamepad_list.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "core/emulator_settings.h"
#include "input/controller.h"
#include "launcher/qt/setup_dialog.h"
#include "sdl_window/input_glue.h"

namespace Orvane::Launcher {
namespace {

namespace PadGlue = Frontend::InputGlue;

// Not owned; when set, it has to stay alive for as long as functions here can reach it.
const GamepadSource* gamepad_source = nullptr;

const GamepadSource& GamepadSourceInUse() {
    static const GamepadSource platform{
        [] { return PadGlue::InitGamepadSubsystem(); },
        [] { PadGlue::QuitGamepadSubsystem(); },
        [] {
            PadGlue::UpdateGamepads();
            std::vector<Gamepad> pads;
            for (const PadGlue::JoystickId id : PadGlue::GetGamepads()) {
                pads.push_back({PadGlue::GetGamepadNameForID(id), Input::GamepadGuidString(id)});
            }
            return pads;
        },
    };
    return gamepad_source != nullptr ? *gamepad_source : platform;
}

// Null when the index is -1 or when only the placeholder entry is shown, since the vector is then
// empty. The pointer goes into rows.gamepads and dies when that vector is replaced.
const Gamepad* ChosenPad(const Dialog& dialog) {
    const GamepadRows& rows = dialog.pads;
    const int index = rows.active->currentIndex();
    return index >= 0 && static_cast<std::size_t>(index) < rows.gamepads.size()
               ? &rows.gamepads[static_cast<std::size_t>(index)]
               : nullptr;
}

} // namespace

// The length check keeps size() - 16 from wrapping on a short id; a 32-character id loses its
// first 16 characters.
Text IdText(const std::string& id) {
    return {"ID: {0}", {id.size() > 16 ? id.substr(id.size() - 16) : id}};
}

void LoadDefaultGamepad(Dialog& dialog) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    dialog.pads.default_gamepad = settings->input.default_controller_id.Get(settings->config_mode);
}

void ListGamepads(Dialog& dialog) {
    GamepadRows& rows = dialog.pads;
    if (rows.active == nullptr) {
        return;
    }
    const GamepadSource& source = GamepadSourceInUse();
    // A failed start leaves the flag false, so the next listing tries again.
    if (!rows.started) {
        rows.started = source.start();
    }
    const Gamepad* chosen = ChosenPad(dialog);
    // Copied as a string because the next line replaces the vector that chosen points into.
    const std::string remembered = chosen != nullptr ? chosen->id : Input::GetSelectedGamepadId();
    rows.gamepads = rows.started ? source.pads() : std::vector<Gamepad>{};
    dialog.ClearEntries(rows.active);
    if (rows.gamepads.empty()) {
        dialog.AddEntry(rows.active, {"No gamepads detected", {}});
    }
    // Without a match the first entry is selected; of several pads with the same id, the first
    // wins.
    int select = 0;
    bool matched = false;
    for (std::size_t i = 0; i < rows.gamepads.size(); ++i) {
        dialog.AddEntry(rows.active, {"{0}: {1}", {std::to_string(i + 1), rows.gamepads[i].name}});
        if (!matched && rows.gamepads[i].id == remembered) {
            select = static_cast<int>(i);
            matched = true;
        }
    }
    rows.active->setCurrentIndex(select);
    if (rows.set_default != nullptr) {
        rows.set_default->setEnabled(!rows.gamepads.empty());
    }
    ShowActiveGamepad(dialog);
    ShowDefaultGamepad(dialog);
}

void ShowActiveGamepad(Dialog& dialog) {
    if (dialog.pads.active_id == nullptr) {
        return;
    }
    const Gamepad* chosen = ChosenPad(dialog);
    SetText(dialog, dialog.pads.active_id,
            chosen != nullptr ? IdText(chosen->id) : Text{"n/a", {}});
}

void ShowDefaultGamepad(Dialog& dialog) {
    GamepadRows& rows = dialog.pads;
    if (rows.default_name == nullptr || rows.default_id == nullptr) {
        return;
    }
    const Gamepad* found = nullptr;
    // A default that is set but absent from the last listing keeps its id and is reported as not
    // connected.
    if (!rows.default_gamepad.empty()) {
        for (const Gamepad& pad : rows.gamepads) {
            if (pad.id == rows.default_gamepad) {
                found = &pad;
                break;
            }
        }
    }
    if (found != nullptr) {
        SetText(dialog, rows.default_name, {"{0}", {found->name}});
        SetText(dialog, rows.default_id, IdText(found->id));
        return;
    }
    SetText(
        dialog, rows.default_name,
        {rows.default_gamepad.empty() ? "No default selected" : "Default controller not connected",
         {}});
    SetText(dialog, rows.default_id, {"n/a", {}});
}

void PickGamepad(Dialog& dialog) {
    dialog.pads.picked = true;
    ShowActiveGamepad(dialog);
}

// With the placeholder shown there is no pad, and the earlier default stays. The change stays in
// the dialog; nothing here writes it to the settings store.
void SetDefaultGamepad(Dialog& dialog) {
    if (dialog.pads.active == nullptr) {
        return;
    }
    if (const Gamepad* chosen = ChosenPad(dialog)) {
        dialog.pads.default_gamepad = chosen->id;
        ShowDefaultGamepad(dialog);
    }
}

void RemoveDefaultGamepad(Dialog& dialog) {
    dialog.pads.default_gamepad.clear();
    ShowDefaultGamepad(dialog);
}

void StopGamepads(Dialog& dialog) {
    if (dialog.pads.started) {
        GamepadSourceInUse().stop();
        // Makes a second call do nothing and lets a later ListGamepads start the source again.
        dialog.pads.started = false;
    }
}

void SetGamepadSource(const GamepadSource* source) {
    gamepad_source = source;
}

} // namespace Orvane::Launcher
