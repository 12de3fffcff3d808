// The input files and the binding engine. ParseInputConfig reads the running game's three input
// files (the global file, the game's own or "default.ini", the prompt pack's) into the binding
// list and the input settings; the event loop turns each host key, mouse and gamepad event into
// an InputEvent, records it in the pressed-input list and, when the list changed, runs one
// update pass that drives the pad slots, the mouse modes, the game actions and the hotkeys.
//
// Parses, events and passes belong to the main thread and take no lock; a parse never overlaps
// a pass.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

union SDL_Event;

namespace Input {

enum class InputKind : std::uint32_t {
    Axis = 0,
    KBM = 1,
    Controller = 2,
    Unknown = 3,
};

inline constexpr std::uint32_t NoCode = 0xFFFFFFFF;
inline constexpr std::uint32_t UnmappedCode = 0xFFFFFFFE;

// One host input; gamepad is the 1-based gamepad number.
struct InputKey {
    InputKind kind = InputKind::Unknown;
    std::uint32_t code = NoCode;
    std::uint8_t gamepad = 1;

    bool IsEmpty() const {
        return kind == InputKind::Unknown && code == NoCode;
    }
    // "({}. {}: {:x})": gamepad, kind name, code.
    std::string ToString() const;
    bool operator==(const InputKey&) const = default;
};

// Up to three keys held together, normalised: repeats emptied, sorted by gamepad, kind, code.
struct KeyCombo {
    std::array<InputKey, 3> keys{};

    KeyCombo() = default;
    KeyCombo(const InputKey& first, const InputKey& second = {}, const InputKey& third = {});
    bool IsEmpty() const;
    int Count() const;
    std::string ToString() const;
    bool operator==(const KeyCombo&) const = default;
};

// One thing the pad can be made to do: a button output (axis NoCode) or an axis output (button
// NoCode), in one of the nine output sets; the rest is the engine's state of the output.
struct PadOutput {
    std::uint32_t button = NoCode;
    std::uint32_t axis = NoCode;
    std::uint8_t set = 0;
    std::int16_t old_param = 0;
    std::int16_t new_param = 0;
    bool old_state = false;
    bool new_state = false;
    bool changed = false;
    bool positive = true;
    bool analog = false;
};

inline constexpr std::size_t OutputSetCount = 9;
inline constexpr std::size_t OutputsPerSet = 56;
inline constexpr std::uint32_t KeyToggleOutput = 0x200000;

struct Binding {
    KeyCombo combo;
    PadOutput* output = nullptr;
    std::int32_t axis_param = 0;
    // The key a key-toggle binding toggles; empty otherwise.
    InputKey toggle{};
};

struct InputEvent {
    InputKey key{};
    bool active = false;
    std::int8_t axis_value = 0;

    static InputEvent FromSDLEvent(const SDL_Event& event);
};

// Reads the input files of `id` (the game serial). An id that is not a plain file name is
// refused with a Warning and changes nothing.
void ParseInputConfig(const std::string& id);
KeyCombo GetBindingFromString(std::string_view text);
InputKey ParseSwipeComboInput(std::string_view text, std::string_view slot, int line_number);
InputKey ParsePadInput(std::string_view text, std::string_view name, int line_number);
std::pair<InputKey, InputKey> ParsePhotoBinding(std::string_view text, std::string_view name,
                                                int line_number);
// The input files' light bar colour of pad slot `slot` (0..4).
void OverrideLightBarColor(int slot, int r, int g, int b);

// The list the last parse built, in priority order.
const std::vector<Binding>& CurrentBindings();
// The output `button` (or `axis`, with button NoCode) of output set `set`.
PadOutput* FindOutput(std::size_t set, std::uint32_t button, std::uint32_t axis = NoCode);
// Deadzone {min, max} of "leftjoystick", "rightjoystick", "l2" or "r2" for gamepad 1..4.
std::pair<int, int> GetDeadzone(std::string_view name, int gamepad);
// Evade took over the key of the vell slide (L2) in the last parse.
bool EvadeSharesL2();

// Records the event; true when the pressed-input list changed.
bool UpdatePressedKeys(const InputEvent& event);
// One update pass over the nine output sets.
void ApplyBindings();
void ToggleKeyInList(const InputKey& key);
// The arrow key (an SDL key code) a keyboard key stands for, or 0.
std::uint32_t ArrowKeyForKey(std::uint32_t code);
// In Touchpad mouse mode the left and right mouse buttons drive the touchpad, not bindings.
void ConsumeTouchpadMouseButtons();

// The engine as a fresh process has it: no bindings, nothing pressed or toggled, every output at
// rest. For test programs, which run many cases in one process.
void ResetEngineForTests();

} // namespace Input
