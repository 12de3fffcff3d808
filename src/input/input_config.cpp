// The input files' parser.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "input/binding_names.h"
#include "input/controller.h"
#include "input/game_functions.h"
#include "input/input_handler.h"
#include "input/input_handler_state.h"
#include "input/input_mouse.h"
#include "input/neighbours.h"
#include "input/pad_remap.h"

namespace Input {

namespace {

using Handler::TheState;

// The position of a name here is the first index into settings.deadzones, for ParseDeadzone when
// it writes and GetDeadzone when it reads, so the order must match that table.
constexpr std::string_view DeadzoneNames[] = {"leftjoystick", "rightjoystick", "l2", "r2"};

// The order of every output set.
constexpr std::array<std::uint32_t, OutputsPerSet - 7> ButtonOrder{
    0x10000, 0x20000, KeyToggleOutput, 0x400000, 0x4000000, 3, 1, 0, 2, 9, 7, 10, 8, 6,
    27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 11, 12, 13, 14, 0x800000, 0x1000000, 0x2000000,
    0x8000000, 0x8000001, 0x8000002, 0x8000003, 0x8000004, 0x8000005, 0x8000006, 0x8000007,
    // The hotkeys follow the six axes.
    0xF0000001, 0xF0000002, 0xF0000003, 0xF0000004, 0xF0000005, 0xF0000009, 0xF0000011,
    0xF000000A, 0xF000000B, 0xF0000012};
// The first 39 entries of ButtonOrder, up to and including 0x8000007. FreshState puts the axes
// after them, so an entry added to or taken from that part has to change this number too.
constexpr std::size_t ButtonsBeforeAxes = 39;

// The pad names that name host buttons only: nothing of the pad answers to them as outputs.
constexpr std::string_view InputOnlyNames[] = {
    "back", "share", "qam", "rpaddle_high", "r4", "lpaddle_high", "l4", "rpaddle_low", "r5",
    "lpaddle_low", "l5"};

// Only the exact texts "true" and "1" turn a setting on. Any other value, "True" or an empty one
// included, reads as false without a warning.
bool Flag(std::string_view value) {
    return value == "true" || value == "1";
}

// A leading decimal integer as std::stoi reads one: the whole 32-bit range, trailing text
// ignored.
std::optional<int> ReadInt(std::string_view text) {
    // strtol needs a terminated string, which a view into a longer line doesn't give, hence the
    // copy.
    const std::string copy{text};
    const char* begin = copy.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // `end` equal to `begin` means there were no digits at all. ERANGE catches what overflows a
    // long, and the two limits catch what fits a 64-bit long but not an int, such as 3000000000.
    if (end == begin || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// `count` floats, each but the last followed by one separator character.
std::optional<std::vector<float>> ReadFloats(std::string_view text, int count) {
    // Reading "0.5,1,0.125" with a count of 3 takes 0.5, a comma, 1, a comma, 0.125. The separator
    // may be any character that isn't white space, and text after the last number is not looked
    // at.
    std::istringstream in{std::string{text}};
    std::vector<float> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        in >> values[static_cast<std::size_t>(i)];
        if (i + 1 < count) {
            char separator = 0;
            in >> separator;
        }
    }
    // One check at the end is enough: once a read fails the stream stays failed, so a missing or
    // malformed number anywhere gives no values at all instead of a partly filled list.
    if (in.fail()) {
        return std::nullopt;
    }
    return values;
}

// A setting's `count` floats (the first above zero where `positive`), or the warning `unread`
// with the line they could not be read from.
std::optional<std::vector<float>> SettingFloats(std::string_view value, int count, bool positive,
                                                fmt::format_string<std::string> unread,
                                                const std::string& line) {
    auto values = ReadFloats(value, count);
    // `positive` tests the first value alone, and a zero is refused like a negative number. The
    // reader then gets nothing and leaves the setting as it was.
    if (values && (!positive || (*values)[0] > 0)) {
        return values;
    }
    // Checked against the line where the setting's reader wrote it.
    LOG_WARNING(Input, fmt::runtime(unread), line);
    return std::nullopt;
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one empty part, so the
// result is never empty. The parts are views into `text`, which has to outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The tables are tried in the order keys, axes, pad buttons, hotkeys, so a name present in two of
// them means the earlier one. The key starts out on gamepad 1; ParseBinding rewrites that when it
// spreads a line over the pads.
std::optional<InputKey> LookUpToken(std::string_view token) {
    if (const auto key = KeyCodes.find(token); key != KeyCodes.end()) {
        return InputKey{InputKind::KBM, key->second, 1};
    }
    if (const auto axis = AxisCodes.find(token); axis != AxisCodes.end()) {
        // Just the axis number is taken. The value that comes with the axis name matters for
        // outputs, where ParseBinding reads it from the same table.
        return InputKey{InputKind::Axis, axis->second.axis, 1};
    }
    if (const auto button = ButtonCodes.find(token); button != ButtonCodes.end()) {
        return InputKey{InputKind::Controller, button->second, 1};
    }
    if (const auto hotkey = HotkeyCodes.find(token); hotkey != HotkeyCodes.end()) {
        return InputKey{InputKind::Controller, hotkey->second, 1};
    }
    return std::nullopt;
}

// It only logs. The caller has to return by itself to really skip the line.
void InvalidFormat(int n, std::string_view line) {
    LOG_WARNING(Input, "Invalid format at line: {}, data: \"{}\", skipping line.", n, line);
}

// Output set of an output id read as a signed byte: 1..4, minus 1.
std::size_t SetOfOutputId(std::uint8_t id) {
    // The absent id 255 becomes -1 as a signed byte and is raised to 1, so it means set 0, as an
    // id of 0 does. An id of 3 gives set 2, and 7 is lowered to 4 and gives set 3.
    const int value = static_cast<std::int8_t>(id);
    return static_cast<std::size_t>(std::clamp(value, 1, 4) - 1);
}

// The two halves of a line with their ids cut off. An input_id of -1 and an output_id of 255 both
// stand for "no id given".
struct Sides {
    std::string output;
    std::string input;
    int input_id = -1;
    std::uint8_t output_id = 255;
    bool output_id_present = false;
};

// Splits "output[:id] = input[:id]".
Sides ReadSides(const std::string& line, int n) {
    // The line must hold a '=', which ParseLine checks first. The split is at the first one, so
    // any later '=' stays in the input half.
    const auto equals = line.find('=');
    Sides sides{line.substr(0, equals), line.substr(equals + 1)};
    const auto read_id = [&](std::string& side) -> std::optional<int> {
        const auto colon = side.find(':');
        if (colon == std::string::npos) {
            return std::nullopt;
        }
        // The number has to be read before the side is cut at its colon, since the cut drops the
        // digits. For "l2:3" this reads 3 and leaves "l2".
        const std::optional<int> id = ReadInt(std::string_view{side}.substr(colon + 1));
        side.resize(colon);
        if (!id) {
            LOG_WARNING(Input, "Invalid gamepad ID value at line {}: \"{}\"", n, line);
            // An unreadable id counts as absent after the warning: -1 is the default of input_id,
            // and cast to a byte it is 255 for the output. The line itself is still used.
            return -1;
        }
        return id;
    };
    if (const auto id = read_id(sides.input)) {
        sides.input_id = *id;
    }
    if (const auto id = read_id(sides.output)) {
        sides.output_id = static_cast<std::uint8_t>(*id);
        sides.output_id_present = sides.output_id != 255;
    }
    return sides;
}

// The gamepad number of a deadzone or colour line: the output id, 1 when absent.
int GamepadNumberOf(const Sides& sides) {
    // The id is read as signed, so 200 comes out as -56 and 0 stays 0. GamepadNumberInRange then
    // refuses both, where SetOfOutputId would have moved them into range.
    return sides.output_id_present ? static_cast<int>(static_cast<std::int8_t>(sides.output_id))
                                   : 1;
}

// Gamepad numbers count from 1 and `last` is itself allowed. Callers subtract 1 to index only
// after this has returned true, so it guards their array accesses.
bool GamepadNumberInRange(int gamepad, int last, int n, const std::string& line) {
    if (gamepad >= 1 && gamepad <= last) {
        return true;
    }
    LOG_WARNING(Input, "Gamepad number {} out of range at line {}: \"{}\", skipping line.",
                gamepad, n, line);
    return false;
}

// Takes "group,min,max", with the gamepad in the output id. Nothing is stored until the numbers,
// the name and the gamepad have all passed, so a bad line leaves the earlier deadzone in place.
void ParseDeadzone(const Sides& sides, int n, const std::string& line) {
    const auto parts = Split(sides.input, ',');
    if (parts.size() < 3) {
        LOG_WARNING(Input, "Malformed deadzone config at line {}: \"{}\"", n, line);
        return;
    }
    // The last part runs to the end of the value.
    const std::string_view max_text = std::string_view{sides.input}.substr(
        parts[0].size() + parts[1].size() + 2);
    // For "l2,10,120" the offset of the last part is 2 + 2 + 2 = 6, which leaves "120". With more
    // commas, as in "l2,10,120,5", that part is "120,5" and ReadInt still stops at 120.
    const auto min = ReadInt(parts[1]);
    const auto max = ReadInt(max_text);
    if (!min || !max) {
        LOG_WARNING(Input, "Invalid deadzone values at line {}: \"{}\"", n, line);
        return;
    }
    const auto group = std::find(std::begin(DeadzoneNames), std::end(DeadzoneNames), parts[0]);
    if (group == std::end(DeadzoneNames)) {
        LOG_WARNING(Input, "Invalid axis name at line {}: \"{}\", skipping line.", n, line);
        return;
    }
    const int gamepad = GamepadNumberOf(sides);
    if (!GamepadNumberInRange(gamepad, Handler::DeadzoneGamepads, n, line)) {
        return;
    }
    const auto index = static_cast<std::size_t>(group - std::begin(DeadzoneNames));
    // This overwrites the pair, so the last valid line for a group and gamepad wins, across all
    // the files of one parse.
    TheState().settings.deadzones[index][static_cast<std::size_t>(gamepad - 1)] = {*min, *max};
    LOG_DEBUG(Input, "Parsed deadzone: {} {} {}", parts[0], parts[1], max_text);
}

// Takes "enabled,r,g,b". The numbers and the gamepad are checked even when the override is off, so
// a malformed line is reported either way.
void ParseColor(const Sides& sides, int n, const std::string& line) {
    const auto parts = Split(sides.input, ',');
    if (parts.size() < 4) {
        LOG_WARNING(Input, "Malformed controller color config at line {}: \"{}\"", n, line);
        return;
    }
    const std::string_view blue_text = std::string_view{sides.input}.substr(
        parts[0].size() + parts[1].size() + parts[2].size() + 3);
    const auto r = ReadInt(parts[1]);
    const auto g = ReadInt(parts[2]);
    const auto b = ReadInt(blue_text);
    if (!r || !g || !b) {
        LOG_WARNING(Input, "Invalid RGB values at line {}: \"{}\", skipping line.", n, line);
        return;
    }
    const int gamepad = GamepadNumberOf(sides);
    if (!GamepadNumberInRange(gamepad, static_cast<int>(GameControllers::SlotCount), n, line)) {
        return;
    }
    const bool enabled = parts[0] == "true";
    if (enabled) {
        // The colour goes straight to the controller slot and isn't kept in ParsedSettings.
        // Gamepads count from 1 and slots from 0, hence the subtraction.
        OverrideLightBarColor(gamepad - 1, *r, *g, *b);
    }
    if (enabled) {
        LOG_DEBUG(Input, "Parsed color settings: override {} - {} {} {}", gamepad, *r, *g, *b);
    } else {
        LOG_DEBUG(Input, "Parsed color settings: no override {} - {} {} {}", gamepad, *r, *g, *b);
    }
}

// The value is cut at its first comma, so "a,b,c" leaves "b,c" as the second half, which is two
// keys and is refused. An unknown key name makes its half empty and is refused by the same test.
void ParseKeyToggle(const Sides& sides, int n, const std::string& line) {
    const auto comma = sides.input.find(',');
    if (comma == std::string::npos) {
        InvalidFormat(n, line);
        return;
    }
    const KeyCombo toggler = GetBindingFromString(std::string_view{sides.input}.substr(0, comma));
    const KeyCombo toggled = GetBindingFromString(std::string_view{sides.input}.substr(comma + 1));
    if (toggler.Count() != 1 || toggled.Count() != 1) {
        LOG_WARNING(Input,
                    "Syntax error: Please provide exactly 2 keys: first is the toggler, the "
                    "second is the key to toggle: {}",
                    line);
        return;
    }
    // The toggle joins the ordinary bindings, with the toggler as its combo and the toggled key as
    // extra data. It uses the output of set 0 whatever ids the line carries.
    TheState().bindings.push_back(
        Binding{toggler, FindOutput(0, KeyToggleOutput), 0, toggled.keys[0]});
}

// The order gives each direction its index in settings.swipe_keys, and in CheckSwipeCombos the
// earlier direction keeps an input that two of them claim.
constexpr std::string_view SwipeSlotNames[] = {"up", "down", "left", "right"};

// "touchpad_swipe_combo_down" gives 1. Names that share the prefix without being a direction, such
// as the one ending in "hold", give nothing.
std::optional<std::size_t> SwipeDirectionOf(std::string_view name) {
    constexpr std::string_view Prefix = "touchpad_swipe_combo_";
    if (!name.starts_with(Prefix)) {
        return std::nullopt;
    }
    const auto slot = std::find(std::begin(SwipeSlotNames), std::end(SwipeSlotNames),
                                name.substr(Prefix.size()));
    if (slot == std::end(SwipeSlotNames)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(slot - std::begin(SwipeSlotNames));
}

// An empty key is the result for "not mapped", whether the file asked for that or the value was
// refused. Callers store it either way, so a refused value also clears what an earlier file had
// set.
InputKey SwipeComboInput(std::string_view text, std::string_view slot, int n,
                         std::string_view line) {
    if (text.empty() || text == "unmapped") {
        return {};
    }
    const KeyCombo combo = GetBindingFromString(text);
    if (combo.Count() != 1) {
        LOG_WARNING(Input,
                    "touchpad_swipe_combo_{} at line {} must be a single input, got \"{}\"; "
                    "treating it as unmapped",
                    slot, n, line);
        return {};
    }
    const InputKey key = combo.keys[0];
    // Axes 4 and 5 are the triggers, which can be pressed like buttons. The other axes are
    // refused.
    if (key.kind == InputKind::Axis && key.code != 4 && key.code != 5) {
        LOG_WARNING(Input,
                    "touchpad_swipe_combo_{} at line {}: stick axes are not supported as combo "
                    "inputs, only buttons and triggers; treating \"{}\" as unmapped",
                    slot, n, line);
        return {};
    }
    // Pad codes from 26 up are names that exist only as outputs. No host button reports them, so a
    // combo waiting for one could never fire.
    if (key.kind == InputKind::Controller && key.code >= 26) {
        LOG_WARNING(Input,
                    "touchpad_swipe_combo_{} at line {}: \"{}\" is an output-only name and cannot "
                    "be used as a combo input; treating it as unmapped",
                    slot, n, line);
        return {};
    }
    // A name that resolves to the unmapped code still counts as one key, so it is turned into the
    // empty key that IsEmpty tests for.
    if (key.code == UnmappedCode) {
        return {};
    }
    return key;
}

// Accepts one pad button with a code below 26 or one of the two triggers; keyboard and mouse keys
// are refused. The photo and camera settings take out "unmapped" and empty values before they call
// it, because here those would count as errors.
InputKey PadInput(std::string_view text, std::string_view name, int n, std::string_view line) {
    const KeyCombo combo = GetBindingFromString(text);
    if (combo.Count() == 1) {
        const InputKey key = combo.keys[0];
        if ((key.kind == InputKind::Controller && key.code < 26) ||
            (key.kind == InputKind::Axis && (key.code == 4 || key.code == 5))) {
            return key;
        }
    }
    LOG_WARNING(Input, "{} at line {}: \"{}\" is not a pad button; the function is unbound", name,
                n, line);
    return {};
}

// Two different buttons come back as first and second. A single back paddle comes back in second
// with first empty, and a pair of empty keys means unbound, so a reader has to look at second to
// know whether anything is bound.
std::pair<InputKey, InputKey> PhotoBinding(std::string_view text, std::string_view name, int n,
                                           std::string_view line) {
    if (text.empty() || text == "unmapped") {
        return {};
    }
    std::vector<InputKey> keys;
    for (const std::string_view part : Split(text, ',')) {
        const InputKey key = PadInput(part, name, n, line);
        // PadInput has already warned about this part, so the whole binding is dropped without a
        // second message.
        if (key.IsEmpty()) {
            return {};
        }
        keys.push_back(key);
    }
    // The same button given twice is no combination. It fails this test and the paddle test below,
    // and ends at the warning, as three or more buttons do.
    if (keys.size() == 2 && !(keys[0] == keys[1])) {
        return {keys[0], keys[1]};
    }
    // Codes 16 to 19 are the back paddles. Any other button needs a partner, so alone it is
    // refused.
    if (keys.size() == 1 && keys[0].kind == InputKind::Controller && keys[0].code >= 16 &&
        keys[0].code <= 19) {
        return {InputKey{}, keys[0]};
    }
    LOG_WARNING(Input,
                "{} at line {}: \"{}\" is neither two buttons nor a back paddle; the function is "
                "unbound",
                name, n, line);
    return {};
}

// Returns true when the name is a setting, even if its value was refused. A bad setting line is
// therefore reported once and doesn't go on to ParseBinding, which would report it again as an
// unknown output.
bool ParseSetting(const Sides& sides, int n, const std::string& line) {
    Handler::ParsedSettings& settings = TheState().settings;
    const std::string& name = sides.output;
    const std::string& value = sides.input;
    if (name == "key_toggle") {
        ParseKeyToggle(sides, n, line);
    } else if (name == "mouse_to_joystick") {
        if (value == "left") {
            SetMouseJoystickStick(1);
        } else if (value == "right") {
            SetMouseJoystickStick(2);
        } else {
            LOG_WARNING(Input, "Invalid argument for mouse-to-joystick binding");
            SetMouseJoystickStick(0);
        }
    } else if (name == "mouse_movement_params") {
        // When the floats can't be read the setter isn't called, so the value from an earlier line
        // or file stays in force. The other float settings work the same way.
        if (const auto v = SettingFloats(
                value, 3, false, "Failed to parse mouse movement parameters from line: {}", line)) {
            SetMouseMovementParams((*v)[0], (*v)[1], (*v)[2]);
        }
    } else if (name == "mouse_sensitivity") {
        if (const auto v = SettingFloats(value, 3, false,
                                         "Failed to parse mouse sensitivity from line: {}", line)) {
            SetMouseSensitivity((*v)[0], (*v)[1], (*v)[2]);
        }
    } else if (name == "touchpad_swipe_speed") {
        if (const auto v = SettingFloats(
                value, 1, true, "Failed to parse touchpad swipe speed from line: {}", line)) {
            SetTouchpadSwipeSpeed((*v)[0]);
        }
    } else if (name == "touchpad_swipe_threshold") {
        if (const auto v = SettingFloats(
                value, 1, true, "Failed to parse touchpad swipe threshold from line: {}", line)) {
            SetTouchpadSwipeThreshold((*v)[0]);
        }
    } else if (name == "touchpad_swipe_enabled") {
        EnableTouchpadSwipe(Flag(value));
    } else if (name == "touchpad_swipe_button_delay") {
        const auto delay = ReadInt(value);
        // A delay has to be above zero, which also means the cast to unsigned can't turn a
        // negative number into a huge one.
        if (delay && *delay > 0) {
            SetTouchpadSwipeButtonDelay(static_cast<std::uint32_t>(*delay));
        } else {
            LOG_WARNING(Input, "Invalid touchpad_swipe_button_delay at line {}: \"{}\", skipping.",
                        n, line);
        }
    } else if (name == "touchpad_swipe_combo_enabled") {
        settings.swipe_combo_enabled = Flag(value);
    } else if (name == "touchpad_swipe_combo_hold_passthrough") {
        settings.swipe_combo_passthrough = Flag(value);
    } else if (name == "touchpad_swipe_combo_hold") {
        settings.swipe_hold = SwipeComboInput(value, "hold", n, line);
    } else if (const auto direction = SwipeDirectionOf(name)) {
        settings.swipe_keys[*direction] =
            SwipeComboInput(value, SwipeSlotNames[*direction], n, line);
    } else if (name == "qln_hide_ui_pad" || name == "qln_collection_pad" ||
               name == "qln_picture_roll_pad") {
        // Index 0 is hiding the UI, 1 the collection and 2 the picture roll. This is not the
        // numbering of PhotoTouch, where the collection is 0.
        const std::size_t index = name == "qln_hide_ui_pad" ? 0 : name == "qln_collection_pad" ? 1
                                                                                               : 2;
        const auto [first, second] = PhotoBinding(value, name, n, line);
        // The trailing true records that a line for this function was seen. It is set for an
        // unbound result too, so "unmapped" in a file can be told from a file that says nothing.
        settings.photo[index] = {first, second, true};
    } else if (name == "qln_rotate_camera_pad") {
        // Empty and "unmapped" are handled here because PadInput would warn about them.
        settings.rotate_camera = value.empty() || value == "unmapped"
                                     ? InputKey{}
                                     : PadInput(value, "qln_rotate_camera_pad", n, line);
        settings.rotate_camera_set = true;
    } else if (name == "mouse_default_mode") {
        if (value == "joystick") {
            SetMouseMode(MouseJoystick);
        } else if (value == "gyro") {
            SetMouseMode(MouseGyro);
        } else if (value == "touchpad") {
            SetMouseMode(MouseTouchpad);
        } else if (value == "touchpad_swipe") {
            EnableTouchpadSwipe(true);
        } else if (value == "off" || value == "none") {
            SetMouseMode(MouseOff);
            EnableTouchpadSwipe(false);
        } else {
            LOG_WARNING(Input, "Invalid mouse_default_mode value: {}", value);
            SetMouseMode(MouseOff);
        }
    } else if (name == "analog_deadzone") {
        ParseDeadzone(sides, n, line);
    } else if (name == "override_controller_color") {
        ParseColor(sides, n, line);
    } else {
        return false;
    }
    return true;
}

// Turns one line into bindings. An action name is first replaced by its pad name, then the output
// is looked up among buttons, hotkeys and axes, and FindOutput supplies the shared output object
// that the binding points to. `sides` isn't const because of that replacement.
void ParseBinding(Sides& sides, int n, const std::string& line) {
    // Actions played as moves have no pad name. They keep their own name and have to be found by
    // it in the tables below.
    if (const GameAction* action = FindGameAction(sides.output);
        action != nullptr && !action->pad_binding.empty()) {
        sides.output = std::string{action->pad_binding};
    }
    const KeyCombo combo = GetBindingFromString(sides.input);
    // An unknown name anywhere in the input makes the whole combo empty, so a line with one
    // misspelt key binds nothing.
    if (combo.IsEmpty()) {
        InvalidFormat(n, line);
        return;
    }
    std::uint32_t button = NoCode;
    std::uint32_t axis = NoCode;
    std::int32_t param = 0;
    const std::string_view output_name = sides.output;
    if (const auto pad = ButtonCodes.find(output_name); pad != ButtonCodes.end()) {
        // These names are in ButtonCodes because they are valid inputs, so finding them there is
        // not enough to accept them as outputs.
        if (std::find(std::begin(InputOnlyNames), std::end(InputOnlyNames), output_name) !=
            std::end(InputOnlyNames)) {
            InvalidFormat(n, line);
            return;
        }
        // FindOutput looks for this code in the set, which FreshState fills from ButtonOrder. A
        // code missing there would give a null output, which LetEvadeTakeL2 and the sorting
        // dereference; a new output name needs its code in both places.
        button = pad->second;
    } else if (const auto hotkey = HotkeyCodes.find(output_name); hotkey != HotkeyCodes.end()) {
        button = hotkey->second;
    } else if (const auto named = AxisCodes.find(output_name); named != AxisCodes.end()) {
        axis = named->second.axis;
        // A key or button bound to an axis has no position of its own, so the value that belongs
        // to the axis name is stored as param. When the third key is itself an axis, param is 0.
        param = combo.keys[2].kind == InputKind::Axis ? 0 : named->second.value;
    } else {
        InvalidFormat(n, line);
        return;
    }
    const std::size_t set = SetOfOutputId(sides.output_id);
    std::vector<Binding>& bindings = TheState().bindings;
    const bool has_pad_key = std::any_of(combo.keys.begin(), combo.keys.end(), [](const auto& k) {
        return k.kind == InputKind::Axis || k.kind == InputKind::Controller;
    });
    // A pad line without any id is meant for every pad. It becomes one binding per output set,
    // with gamepad 1 feeding set 0, gamepad 2 feeding set 1 and so on. A line of keyboard or mouse
    // keys alone takes the other branch and makes one binding, in the first set unless an id says
    // otherwise.
    if (sides.input_id == -1 && !sides.output_id_present && has_pad_key) {
        for (std::uint8_t gamepad = 1; gamepad <= OutputSetCount; ++gamepad) {
            std::array<InputKey, 3> keys = combo.keys;
            for (InputKey& key : keys) {
                // Only the pad keys of a mixed combo move to the other gamepad; its keyboard and
                // mouse keys are the same in each copy.
                if (key.kind == InputKind::Axis || key.kind == InputKind::Controller) {
                    key.gamepad = gamepad;
                }
            }
            bindings.push_back(Binding{KeyCombo{keys[0], keys[1], keys[2]},
                                       FindOutput(gamepad - 1u, button, axis), param, {}});
        }
    } else {
        bindings.push_back(Binding{combo, FindOutput(set, button, axis), param, {}});
    }
    LOG_DEBUG(Input, "Succesfully parsed line {}", n);
}

void ParseLine(std::string_view raw, int n) {
    const std::string line = StripConfigLine(raw);
    if (line.empty()) {
        return;
    }
    if (line.find('=') == std::string::npos) {
        InvalidFormat(n, line);
        return;
    }
    Sides sides = ReadSides(line, n);
    // Settings are tried first, so a name that is both a setting and an output counts as a
    // setting.
    if (!ParseSetting(sides, n, line)) {
        ParseBinding(sides, n, line);
    }
}

void ParseFile(const std::filesystem::path& file) {
    int n = 0;
    // A file that can't be read counts as one without lines, so what the files before it set
    // stays. Blank and comment lines are counted too, which keeps the numbers in the log equal to
    // those in an editor.
    for (const std::string& line : ReadConfigLines(file).value_or(std::vector<std::string>{})) {
        ParseLine(line, ++n);
    }
}

// Makes the hold input and the four directions distinct. It needs the final values, since a later
// file may replace any one of them, so it has to run after the last file.
void CheckSwipeCombos() {
    Handler::ParsedSettings& settings = TheState().settings;
    const auto& Slots = SwipeSlotNames;
    for (std::size_t d = 0; d < settings.swipe_keys.size(); ++d) {
        InputKey& key = settings.swipe_keys[d];
        if (key.IsEmpty()) {
            continue;
        }
        // The hold input wins over a direction. If both were the same button, holding it would
        // already trigger the swipe.
        if (!settings.swipe_hold.IsEmpty() && key == settings.swipe_hold) {
            LOG_WARNING(Input,
                        "touchpad_swipe_combo_{} is mapped to the same input as the hold button; "
                        "unmapping it",
                        Slots[d]);
            key = {};
            continue;
        }
        // The earlier direction keeps the input: with up and left on the same button, left is
        // unmapped. Slots before `d` have been cleaned by then, so one match settles it.
        for (std::size_t earlier = 0; earlier < d; ++earlier) {
            if (!settings.swipe_keys[earlier].IsEmpty() && settings.swipe_keys[earlier] == key) {
                LOG_WARNING(Input,
                            "touchpad_swipe_combo_{} duplicates touchpad_swipe_combo_{}; "
                            "unmapping the {} slot",
                            Slots[d], Slots[earlier], Slots[d]);
                key = {};
                break;
            }
        }
    }
    // This only warns. The enabled flag stays set, and it is the empty hold input that leaves the
    // layer without effect.
    if (settings.swipe_combo_enabled && settings.swipe_hold.IsEmpty()) {
        LOG_WARNING(Input, "touchpad_swipe_combo_enabled is true but the hold input is unmapped; "
                           "the combo layer is inert");
    }
}

// Compares two combos position by position, and an empty position agrees with anything. (A, B,
// empty) and (A, empty, empty) are compatible because one press can satisfy both; (A) and (B) are
// not.
bool Compatible(const KeyCombo& a, const KeyCombo& b) {
    for (std::size_t i = 0; i < a.keys.size(); ++i) {
        if (!(a.keys[i] == b.keys[i]) && !a.keys[i].IsEmpty() && !b.keys[i].IsEmpty()) {
            return false;
        }
    }
    return true;
}

// Drops the left trigger bindings that the same press as an evade binding could also set off, so
// that one press doesn't do both. It looks at the bindings of all files together, so an evade in
// the last file can remove a trigger line of the first.
void LetEvadeTakeL2() {
    std::vector<Binding>& bindings = TheState().bindings;
    // The combos are copied out first because remove_if moves the bindings around while the test
    // still needs them.
    std::vector<KeyCombo> evades;
    for (const Binding& binding : bindings) {
        if (binding.output->button == 0x8000000) {
            evades.push_back(binding.combo);
        }
    }
    const auto removed = std::remove_if(bindings.begin(), bindings.end(), [&](const Binding& b) {
        return b.output->axis == static_cast<std::uint32_t>(Axis::TriggerLeft) &&
               std::any_of(evades.begin(), evades.end(),
                           [&](const KeyCombo& evade) { return Compatible(b.combo, evade); });
    });
    // Has to be read before the erase, which makes `removed` invalid.
    TheState().settings.evade_shares_l2 = removed != bindings.end();
    bindings.erase(removed, bindings.end());
}

// Sticks come first among the axis numbers and the triggers after them. Outputs without an axis
// hold NoCode, which must stay above the stick numbers for buttons to fail this test.
bool IsStickOutput(const Binding& binding) {
    return binding.output->axis <= static_cast<std::uint32_t>(Axis::RightY);
}

} // namespace

namespace Handler {

namespace {

// Fills each set in the same order: 39 buttons at 0 to 38, the six axes at 39 to 44, the rest of
// ButtonOrder from 45, and an empty output last. Those six axes and the empty one are the 7 that
// ButtonOrder's size leaves out.
State FreshState() {
    State made;
    for (std::size_t set = 0; set < OutputSetCount; ++set) {
        std::size_t at = 0;
        const auto add = [&](std::uint32_t button, std::uint32_t axis) {
            made.sets[set][at++] = PadOutput{button, axis, static_cast<std::uint8_t>(set)};
        };
        for (std::size_t i = 0; i < ButtonsBeforeAxes; ++i) {
            add(ButtonOrder[i], NoCode);
        }
        for (std::uint32_t axis = 0; axis < 6; ++axis) {
            add(NoCode, axis);
        }
        for (std::size_t i = ButtonsBeforeAxes; i < ButtonOrder.size(); ++i) {
            add(ButtonOrder[i], NoCode);
        }
        add(NoCode, NoCode);
    }
    return made;
}

} // namespace

// The state is built on the first call and lives until the program ends, so bindings can hold
// plain pointers to its outputs.
State& TheState() {
    static State state = FreshState();
    return state;
}

} // namespace Handler

// Replaces outputs, bindings and parsed settings together. Mouse settings and light bar colours
// are kept elsewhere and are not touched.
void ResetEngineForTests() {
    Handler::TheState() = Handler::FreshState();
}

// A button code takes precedence, and `axis` is then ignored. With both at NoCode the search ends
// at the empty output that closes each set. Null means a set out of range or a code the set
// doesn't hold.
PadOutput* FindOutput(std::size_t set, std::uint32_t button, std::uint32_t axis) {
    if (set >= OutputSetCount) {
        return nullptr;
    }
    for (PadOutput& output : TheState().sets[set]) {
        const bool match = button != NoCode ? output.button == button && output.axis == NoCode
                                            : output.axis == axis && output.button == NoCode;
        if (match) {
            return &output;
        }
    }
    return nullptr;
}

KeyCombo GetBindingFromString(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    std::array<InputKey, 3> keys{};
    std::size_t filled = 0;
    // One unknown name voids the whole combo, because a combo with a key missing would fire on
    // fewer keys than the file asks for. Beyond three keys the names are still checked, but the
    // keys are dropped.
    for (const std::string_view token : Split(text, ',')) {
        const std::optional<InputKey> key = LookUpToken(token);
        if (!key) {
            LOG_DEBUG(Input, "Invalid token found: {}", token);
            return {};
        }
        if (filled < keys.size()) {
            keys[filled++] = *key;
        }
    }
    const KeyCombo combo{keys[0], keys[1], keys[2]};
    LOG_DEBUG(Input, "Parsed line: {}", combo.ToString());
    return combo;
}

// For callers that have only the value. The line is rebuilt from the name and the text so that the
// warnings read as they do for a file.
InputKey ParseSwipeComboInput(std::string_view text, std::string_view slot, int line_number) {
    return SwipeComboInput(text, slot, line_number,
                           fmt::format("touchpad_swipe_combo_{}={}", slot, text));
}

InputKey ParsePadInput(std::string_view text, std::string_view name, int line_number) {
    return PadInput(text, name, line_number, fmt::format("{}={}", name, text));
}

std::pair<InputKey, InputKey> ParsePhotoBinding(std::string_view text, std::string_view name,
                                                int line_number) {
    return PhotoBinding(text, name, line_number, fmt::format("{}={}", name, text));
}

void OverrideLightBarColor(int slot, int r, int g, int b) {
    // Slots count from 0 here, and a slot out of range is ignored without a message.
    if (slot < 0 || slot >= static_cast<int>(GameControllers::SlotCount)) {
        return;
    }
    (*GameControllers::GetInstance())[static_cast<std::size_t>(slot)]->OverrideLightBar(
        static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
}

// Rebuilds all bindings and parsed settings from the global file, the game's file and the active
// pack, in that order. Checks that need the whole picture run after the last file.
void ParseInputConfig(const std::string& id) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const std::string name =
        settings->input.use_unified_input_config.Get(settings->config_mode) ? "default" : id;
    // This returns before anything is cleared, so a refused name leaves the former bindings
    // working.
    if (!IsPlainInputFileName(name)) {
        LOG_WARNING(Input, "The input file name \"{}\" is not a plain file name; the input files "
                           "are not read",
                    name);
        return;
    }
    const std::filesystem::path game_file = GetInputConfigFile(name);
    const std::filesystem::path global_file = GetInputConfigFile("global");

    Handler::State& state = TheState();
    // Parsing adds to the list, so without this a second parse would double each binding. The
    // settings go back to their defaults so that a line removed from a file stops having an
    // effect.
    state.bindings.clear();
    state.settings = Handler::ParsedSettings{};

    // The order sets the priority of settings, since each later file overwrites the earlier ones.
    // Bindings aren't overwritten but add up over the files.
    ParseFile(global_file);
    ParseFile(game_file);
    if (const std::filesystem::path pack = Neighbours::ActiveInputIni(); !pack.empty()) {
        ParseFile(pack);
    }

    CheckSwipeCombos();
    if (!IsTouchpadSwipeEnabled()) {
        SetMouseJoystickStick(2);
        SetMouseMode(MouseJoystick);
    } else {
        SetMouseMode(MouseOff);
    }
    LetEvadeTakeL2();
    // Stable, with one order for every pair: buttons (and triggers) before sticks, then combos
    // of more keys before fewer.
    std::stable_sort(state.bindings.begin(), state.bindings.end(),
                     [](const Binding& a, const Binding& b) {
                         // A one-key button binding thus comes before a three-key stick binding,
                         // and among buttons a two-key combo comes before a single key. Two equal
                         // bindings compare false both ways, as the sort requires, and keep their
                         // file order.
                         const bool a_stick = IsStickOutput(a);
                         const bool b_stick = IsStickOutput(b);
                         if (a_stick != b_stick) {
                             return b_stick;
                         }
                         return a.combo.Count() > b.combo.Count();
                     });
    // Asking for the level first avoids walking the list and building each combo's text when
    // nobody would see it.
    if (Common::Log::IsEnabled(Common::Log::Class::Input, Common::Log::Level::Debug)) {
        for (const Binding& binding : state.bindings) {
            LOG_DEBUG(Input, "Binding: ({}, {}, {}) : {}", binding.output->button,
                      binding.output->axis, binding.output->new_param, binding.combo.ToString());
        }
        LOG_DEBUG(Input, "Done parsing the input config!");
    }
}

// The reference is to the live list, which the next ParseInputConfig clears and refills. Iterators
// and references to elements must not be kept across that call.
const std::vector<Binding>& CurrentBindings() {
    return TheState().bindings;
}

// `gamepad` counts from 1, as in the files. An unknown name or a gamepad out of range gives 1 to
// 127 instead of an error.
std::pair<int, int> GetDeadzone(std::string_view name, int gamepad) {
    const auto group = std::find(std::begin(DeadzoneNames), std::end(DeadzoneNames), name);
    if (group == std::end(DeadzoneNames) || gamepad < 1 ||
        gamepad > static_cast<int>(Handler::DeadzoneGamepads)) {
        return {1, 127};
    }
    const Handler::Deadzone zone =
        TheState().settings.deadzones[static_cast<std::size_t>(group - std::begin(DeadzoneNames))]
                                     [static_cast<std::size_t>(gamepad - 1)];
    return {zone.min, zone.max};
}

// True only if the last parse really removed a left trigger binding. An evade binding that clashes
// with none leaves it false.
bool EvadeSharesL2() {
    return TheState().settings.evade_shares_l2;
}

} // namespace Input
