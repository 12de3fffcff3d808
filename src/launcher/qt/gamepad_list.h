// The Controller tab's gamepad rows: the connected pads in the Active Gamepad row with the
// chosen pad's id, and the default controller with its two lines. The Controller tab builds
// the widgets and puts them here; until it has, nothing is listed.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace Orvane::Launcher {

struct Dialog;
struct Text;

struct Gamepad {
    // Empty when the platform has none.
    std::string name;
    // The pad's GUID as text.
    std::string id;
};

struct GamepadRows {
    QComboBox* active = nullptr;
    QLabel* active_id = nullptr;
    QLabel* default_name = nullptr;
    QLabel* default_id = nullptr;
    QPushButton* set_default = nullptr;
    std::vector<Gamepad> gamepads;
    // Empty when no default controller is set.
    std::string default_gamepad;
    // The player chose an Active Gamepad entry by hand.
    bool picked = false;
    // This dialog started the platform's gamepad subsystem; its runner stops it.
    bool started = false;
};

// "ID: {0}" with the id's last 16 characters.
Text IdText(const std::string& id);
// The default controller id from the settings store.
void LoadDefaultGamepad(Dialog& dialog);
// Lists the pads again (starting the platform's gamepads once) and shows both descriptions.
void ListGamepads(Dialog& dialog);
void ShowActiveGamepad(Dialog& dialog);
void ShowDefaultGamepad(Dialog& dialog);
void PickGamepad(Dialog& dialog);
void SetDefaultGamepad(Dialog& dialog);
void RemoveDefaultGamepad(Dialog& dialog);
// Stops the platform's gamepads when the dialog started them.
void StopGamepads(Dialog& dialog);

// What the list is made from: the platform's gamepad subsystem and its pads.
struct GamepadSource {
    std::function<bool()> start;
    std::function<void()> stop;
    std::function<std::vector<Gamepad>()> pads;
};
// Test seam: null goes back to the platform's gamepads.
void SetGamepadSource(const GamepadSource* source);

} // namespace Orvane::Launcher
