// Inside the input files' parser and the binding engine only: what the parse sets and the
// engine reads, and the engine's lists. Main thread only.
#pragma once

#include <array>
#include <list>
#include <vector>

#include "input/input_handler.h"

namespace Input::Handler {

struct PhotoCombo {
    InputKey first{};
    InputKey second{};
    bool set = false;
};

struct SwipeEdge {
    bool pressed_before = false;
    bool swiped = false;
};

struct PhotoEdge {
    bool second_before = false;
    bool active = false;
};

struct Deadzone {
    int min = 1;
    int max = 127;
};

inline constexpr std::size_t DeadzoneGamepads = 4;
// "leftjoystick", "rightjoystick", "l2", "r2".
inline constexpr std::size_t DeadzoneGroups = 4;

// Reset by every parse.
struct ParsedSettings {
    std::array<std::array<Deadzone, DeadzoneGamepads>, DeadzoneGroups> deadzones{};
    bool swipe_combo_enabled = false;
    bool swipe_combo_passthrough = false;
    InputKey swipe_hold{InputKind::Controller, 7, 1};
    // Up, down, left, right.
    std::array<InputKey, 4> swipe_keys{InputKey{InputKind::Controller, 3, 1},
                                       InputKey{InputKind::Controller, 0, 1},
                                       InputKey{InputKind::Controller, 2, 1},
                                       InputKey{InputKind::Controller, 1, 1}};
    // Hide UI, collection, picture roll.
    std::array<PhotoCombo, 3> photo{};
    InputKey rotate_camera{};
    bool rotate_camera_set = false;
    bool evade_shares_l2 = false;
    std::array<SwipeEdge, 4> swipe_edges{};
};

struct PressedEntry {
    InputEvent event;
    bool used = false;
};

struct State {
    ParsedSettings settings;
    std::vector<Binding> bindings;
    std::array<std::array<PadOutput, OutputsPerSet>, OutputSetCount> sets{};
    std::vector<PressedEntry> pressed;
    std::list<InputKey> toggled;
    std::array<PhotoEdge, 3> photo_edges{};
    bool left_half = false;
    bool right_half = false;
};

State& TheState();

} // namespace Input::Handler
