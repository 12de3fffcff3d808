/*
 * Plays a game's own functions (evade, slide, style changes, photo-mode touches) as pad input on a
 * slot, and writes the input files that bind keys to them. The action table supplies both the text
 * of default.ini and the lines added to a game's file when its keys are absent. In play, the
 * stored control type decides which sticks, triggers or swipes stand for a function. Gestures that
 * need time go on in timer callbacks, which own a heap record and, for slides and style changes,
 * compare its number with a shared counter to see whether a later key event has overtaken them.
 * The style last reported through SetControlTypeAndStyle ends the repeated R2 taps of control type
 * 1.
 */
#include "input/game_functions.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "input/controller.h"
#include "input/input_mouse.h"
#include "input/neighbours.h"
#include "input/pad_remap.h"
#include "input/timing.h"

namespace Input {

namespace {

namespace fs = std::filesystem;

// clang-format off
constexpr std::array<GameAction, 32> Actions{{
    {"qln_move_forward", "Move Forward", {"Left stick up", "Left stick up", "Left stick up", "Left stick up", "Left stick up"}, "axis_left_y_minus", "w"},
    {"qln_move_back", "Move Back", {"Left stick down", "Left stick down", "Left stick down", "Left stick down", "Left stick down"}, "axis_left_y_plus", "s"},
    {"qln_move_left", "Move Left", {"Left stick left", "Left stick left", "Left stick left", "Left stick left", "Left stick left"}, "axis_left_x_minus", "a"},
    {"qln_move_right", "Move Right", {"Left stick right", "Left stick right", "Left stick right", "Left stick right", "Left stick right"}, "axis_left_x_plus", "d"},
    {"qln_jump", "Jump", {"Cross", "Cross", "Cross", "Cross", "Cross"}, "cross", "space"},
    {"qln_attack", "Normal Attack", {"Square", "Square", "Square", "Square", "Square"}, "square", "leftbutton"},
    {"qln_special_attack", "Special Attack", {"Triangle", "Triangle", "Triangle", "Triangle", "Triangle"}, "triangle", "f"},
    {"qln_stasis_field", "Stasis Field (Grab)", {"Circle", "Circle", "Circle", "Circle", "Circle"}, "circle", "r"},
    {"qln_shift_vell", "Shift Vell", {"R1", "R1", "R1", "R1", "R1"}, "r1", "rightbutton"},
    {"qln_return_vell", "Return Vell", {"L1", "L1", "L1", "L1", "L1"}, "l1", "q"},
    {"qln_vell_slide", "Vell Slide (Hold)", {"L2", "L2", "L2", "L2", "L2"}, "l2", "lshift"},
    {"qln_evade", "Evade", {"R2", "Flick the touch pad", "Flick the touch pad", "Flick the touch pad", "Flick the touch pad"}, "", "lshift"},
    {"qln_walk", "Walk (Hold)", {"Tilt the left stick partly", "Tilt the left stick partly", "Tilt the left stick partly", "Tilt the left stick partly", "Tilt the left stick partly"}, "", "lctrl"},
    {"qln_lunar_style", "Lunar Style", {"Flick the touch pad up", "R2 until Lunar", "R2 + left stick up", "R2 + right stick up", "R2 + triangle"}, "", "mousewheelup"},
    {"qln_jupiter_style", "Jupiter Style", {"Flick the touch pad down", "R2 until Jupiter", "R2 + left stick down", "R2 + right stick down", "R2 + cross"}, "", "mousewheeldown"},
    {"qln_normal_style", "Normal Style", {"Tap the touch pad", "R2 until Normal", "R2", "R2", "R2"}, "", "middlebutton"},
    {"qln_panther", "Panther Mode (Hold)", {"Hold the touch pad", "Hold the touch pad", "Hold the touch pad", "Hold the touch pad", "Hold the touch pad"}, "touchpad_center", "c"},
    {"qln_reset_camera", "Reset Camera", {"R3", "R3", "R3", "R3", "R3"}, "r3", ""},
    {"qln_photo_mode", "Enter Photo Mode", {"D-pad up", "D-pad up", "D-pad up", "D-pad up", "D-pad up"}, "pad_up", "1"},
    {"qln_map", "Display the Map", {"D-pad right", "D-pad right", "D-pad right", "D-pad right", "D-pad right"}, "pad_right", "2"},
    {"qln_gesture", "Initiate Gesture", {"D-pad down", "D-pad down", "D-pad down", "D-pad down", "D-pad down"}, "pad_down", "3"},
    {"qln_first_person", "First-person View", {"D-pad left", "D-pad left", "D-pad left", "D-pad left", "D-pad left"}, "pad_left", "4"},
    {"qln_pause", "Pause", {"OPTIONS", "OPTIONS", "OPTIONS", "OPTIONS", "OPTIONS"}, "options", "escape"},
    {"qln_zoom_in", "Zoom In (Photo Mode)", {"R2", "R2", "R2", "R2", "R2"}, "r2", "e"},
    {"qln_hide_ui", "Hide UI (Photo Mode)", {"L3 + R2", "L3 + R2", "L3 + R2", "L3 + R2", "L3 + R2"}, "", "h"},
    {"qln_collection", "Open Collection (Photo Mode)", {"L3 + L1", "L3 + L1", "L3 + L1", "L3 + L1", "L3 + L1"}, "", "lbracket"},
    {"qln_picture_roll", "Open Picture Roll (Photo Mode)", {"L3 + R1", "L3 + R1", "L3 + R1", "L3 + R1", "L3 + R1"}, "", "rbracket"},
    {"qln_rotate_camera", "Rotate Camera (Photo Mode)", {"L3 + right stick", "L3 + right stick", "L3 + right stick", "L3 + right stick", "L3 + right stick"}, "", "t"},
    {"qln_flick_up", "Flick Up (Touch Pad)", {"Flick the touch pad up", "Flick the touch pad up", "Flick the touch pad up", "Flick the touch pad up", "Flick the touch pad up"}, "touchpad_swipe_up", ""},
    {"qln_flick_down", "Flick Down (Touch Pad)", {"Flick the touch pad down", "Flick the touch pad down", "Flick the touch pad down", "Flick the touch pad down", "Flick the touch pad down"}, "touchpad_swipe_down", ""},
    {"qln_flick_left", "Flick Left (Touch Pad)", {"Flick the touch pad left", "Flick the touch pad left", "Flick the touch pad left", "Flick the touch pad left", "Flick the touch pad left"}, "touchpad_swipe_left", "z"},
    {"qln_flick_right", "Flick Right (Touch Pad)", {"Flick the touch pad right", "Flick the touch pad right", "Flick the touch pad right", "Flick the touch pad right", "Flick the touch pad right"}, "touchpad_swipe_right", "x"},
}};

// Serves HotkeyDefaults and the filling of global.ini alike: a row added here is appended to an
// existing global.ini the next time that file is prepared.
constexpr std::array<HotkeyDefault, 8> Hotkeys{{
    {"hotkey_pause", "Pause Game", "f9"},
    {"hotkey_show_fps", "FPS Counter", "f10"},
    {"hotkey_fullscreen", "Fullscreen", "f11"},
    {"hotkey_capture_frame", "Screenshot", "f12"},
    {"hotkey_volume_up", "Volume Up", "kpplus"},
    {"hotkey_volume_down", "Volume Down", "kpminus"},
    {"hotkey_reload_inputs", "Reload Bindings", "f8"},
    {"hotkey_quit", "Quit Game", "lctrl, lshift, end"},
}};

// The part of default.ini after the action lines, one entry to a line; DefaultContent adds the
// line ends. An existing default.ini is not rewritten, so a change here reaches only folders that
// have none yet.
constexpr const char* DefaultTail[] = {
    "",
    "# Controller bindings",
    "",
    "triangle = triangle",
    "cross = cross",
    "square = square",
    "circle = circle",
    "",
    "l1 = l1",
    "l2 = l2",
    "l3 = l3",
    "r1 = r1",
    "r2 = r2",
    "r3 = r3",
    "",
    "options = options",
    "touchpad_center = back",
    "",
    "pad_up = pad_up",
    "pad_down = pad_down",
    "pad_left = pad_left",
    "pad_right = pad_right",
    "",
    "# Photo mode's Hide UI, Open Collection and Open Picture Roll, while the camera is out: two",
    "# buttons, the first held while the second is pressed, or a back paddle alone.",
    "qln_hide_ui_pad = l3, r2",
    "qln_collection_pad = l3, l1",
    "qln_picture_roll_pad = l3, r1",
    "# Photo mode's Rotate Camera, while the camera is out: one button, held while the right stick",
    "# rolls and tilts the camera.",
    "qln_rotate_camera_pad = l3",
    "",
    "axis_left_x = axis_left_x",
    "axis_left_y = axis_left_y",
    "axis_right_x = axis_right_x",
    "axis_right_y = axis_right_y",
    "",
    "# Range of deadzones: 1 (almost none) to 127 (max)",
    "analog_deadzone = leftjoystick, 25, 127",
    "analog_deadzone = rightjoystick, 15, 127",
    "",
    "override_controller_color = false, 0, 0, 255",
    "",
    "# touchpad_two_finger presses the touchpad with one finger on each half (a two-finger click)",
    "# touchpad_two_finger = unmapped",
    "# Mouse-to-joystick sensitivity: global, horizontal, vertical (all default 1.0)",
    "# mouse_sensitivity = 1.0, 1.0, 1.0",
    "# Touchscreen/mouse swipes played back as touchpad swipes; toggle with",
    "# hotkey_toggle_mouse_to_touchpad_swipe. Threshold is the minimum drag in pixels.",
    "# touchpad_swipe_enabled = false",
    "# touchpad_swipe_threshold = 15",
    "# touchpad_swipe_button_delay = 200",
    "# Hold-combo swipes: while the hold input is held, the four inputs play back touchpad swipes",
    "# instead of their normal mappings (hold_passthrough keeps the hold input's own mappings live)",
    "# touchpad_swipe_combo_enabled = false",
    "# touchpad_swipe_combo_hold = l3",
    "# touchpad_swipe_combo_up = triangle",
    "# touchpad_swipe_combo_down = cross",
    "# touchpad_swipe_combo_left = square",
    "# touchpad_swipe_combo_right = circle",
    "# touchpad_swipe_combo_hold_passthrough = false",
    "# Mouse mode at startup: off, joystick, gyro, touchpad or touchpad_swipe",
    "# mouse_default_mode = off",
};
// clang-format on

std::string_view OrUnmapped(std::string_view key) {
    // The word stands in for an empty key so that the action still has a line in the file and is
    // not taken for missing. For example, qln_reset_camera is written as "qln_reset_camera =
    // unmapped".
    return key.empty() ? std::string_view{"unmapped"} : key;
}

std::string DefaultContent() {
    std::string text = "#Feeling lost? Check out the Help section!\n\n"
                       "# Keyboard and mouse bindings, by the game's own functions: each key does "
                       "its function in every\n"
                       "# control type of the game's Controls option. The keyboard button prompts "
                       "show these keys, and the\n"
                       "# mouse turns the camera.\n\n";
    for (std::size_t row = 0; row < Actions.size(); ++row) {
        text += std::string{Actions[row].key} + " = " +
                std::string{OrUnmapped(Actions[row].default_key)} + "\n";
        // Row numbers count from 0, so the blank lines follow Move Right, Vell Slide, Reset Camera
        // and Pause. Inserting or moving a table row shifts these breaks against the groups.
        if (row == 3 || row == 10 || row == 17 || row == 22) {
            text += "\n";
        }
    }
    for (const char* line : DefaultTail) {
        text += line;
        text += "\n";
    }
    return text;
}

// Drops whitespace anywhere in the line, not only at its ends: "hotkey_pause = f9" becomes
// "hotkey_pause=f9", and the key is then all that stands before the equals sign.
std::string RemoveSpaces(std::string_view line) {
    std::string out;
    for (const char c : line) {
        // The cast matters because isspace is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (!std::isspace(static_cast<unsigned char>(c))) {
            out += c;
        }
    }
    return out;
}

// Appends whole lines, starting a new line when the file does not end with one. Only a regular
// file is written to: appending to a pipe would wait for its reader.
void AppendLines(const fs::path& file, const std::vector<std::string>& lines) {
    if (lines.empty()) {
        return;
    }
    // Reading is needed as well as writing, because the last byte is looked at below; O_APPEND
    // puts the new text at the end wherever the file offset stands.
    const Common::FS::OpenedFile opened = Common::FS::OpenRegularFile(file, O_RDWR | O_APPEND);
    if (opened.fd < 0) {
        return;
    }
    // An empty file keeps this starting value, so the added text does not open with a blank line.
    char last = '\n';
    if (opened.size > 0 && ::pread(opened.fd, &last, 1, static_cast<off_t>(opened.size - 1)) != 1) {
        last = '\n';
    }
    // A file ending in "cross = cross" without a line end first gets one; otherwise the first new
    // key would be glued to that value.
    std::string text = last == '\n' ? "" : "\n";
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    if (!Common::FS::WriteAll(opened.fd, text)) {
        LOG_ERROR(Input, "Cannot add the missing keys to {}", Common::FS::PathToUtf8String(file));
    }
    ::close(opened.fd);
}

// Never replaces what is there, whatever it is.
void WriteNew(const fs::path& file, const std::string& text) {
    // O_CREAT with O_EXCL tests for the file and creates it in one step. Failing because the file
    // exists is the usual outcome on later calls, so it is not logged.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    Common::FS::WriteAll(fd, text);
    ::close(fd);
}

// 0 to 4, as checked by SetControlType. Key handlers and timer callbacks both read it, hence the
// atomic.
std::atomic<int> g_control_type{0};
// -1 until a style has been reported; ChangeStyle then makes do with a single tap, having nothing
// to compare the result with.
std::atomic<int> g_style{-1};

// A trigger pulled all the way or let go: its axis and its button move together.
void SetTrigger(GameController& slot, Axis axis, std::uint32_t button, bool pulled) {
    slot.Axis(static_cast<int>(axis), pulled ? 255 : 0, true);
    slot.Button(button, pulled);
}

void SetR2(GameController& slot, bool pulled) {
    SetTrigger(slot, Axis::TriggerRight, ButtonR2, pulled);
}

void SetL2(GameController& slot, bool pulled) {
    SetTrigger(slot, Axis::TriggerLeft, ButtonL2, pulled);
}

// Numbers the swipes 0 up, 1 down, 2 left, 3 right, with negative y meaning up. The longer axis
// wins and a tie counts as vertical: (90, -20) gives 3, (50, -50) gives 0, and a centred stick (0,
// 0) gives 1.
std::uint32_t SwipeDirection(int x, int y) {
    if (std::abs(y) < std::abs(x)) {
        return x > 0 ? 3 : 2;
    }
    return y >= 0 ? 1 : 0;
}

// Evade and slide on one key.
struct TapState {
    // Held also while L2 is moved, so the timer's check and a key release cannot interleave.
    std::mutex lock;
    // Counts releases as well as presses, in spite of its name; that is how a release makes the
    // pending SlideCheck out of date.
    std::uint64_t presses = 0;
    // True while L2 is pulled by SlideCheck; the next release clears it and lets L2 go.
    bool slide_on = false;
};

TapState& Taps() {
    static TapState taps;
    return taps;
}

// What a tap timer needs to know. The bare slot pointer stays valid because slots live until the
// process ends.
struct TapRecord {
    GameController* slot;
    std::uint64_t counter;
};

// Hands a new record to the timer, whose callback deletes it. When no timer could be made the
// callback will not run, so the record is freed here instead.
void AddTapTimer(std::uint32_t ms, TimerCallback callback, GameController* slot,
                 std::uint64_t counter) {
    auto* record = new TapRecord{slot, counter};
    if (AddTimer(ms, callback, record) == 0) {
        delete record;
        LOG_ERROR(Input, "Orvane: no timer for the Evade and Vell Slide key");
    }
}

// Runs 200 ms after a press and turns it into a slide if the key is still down.
std::uint32_t SlideCheck(void* data, int, std::uint32_t) {
    auto* record = static_cast<TapRecord*>(data);
    {
        TapState& taps = Taps();
        std::scoped_lock lock{taps.lock};
        // Equal only if no press or release has come since. A press numbered 7 and released at 120
        // ms leaves the count at 8, so nothing happens; still held, 7 equals 7 and L2 is pulled.
        if (taps.presses == record->counter) {
            taps.slide_on = true;
            SetL2(*record->slot, true);
        }
    }
    delete record;
    return 0;
}

// Ends the R2 pull of a short tap. In the other control types the tap played a swipe, and R2
// belongs to the style changes, so it is left alone.
std::uint32_t EvadeRelease(void* data, int, std::uint32_t) {
    auto* record = static_cast<TapRecord*>(data);
    if (g_control_type == 0) {
        SetR2(*record->slot, false);
    }
    delete record;
    return 0;
}

// Style changes of control type 1: R2 tapped until the game reports the wanted style.
std::atomic<std::uint64_t> g_style_sequence{0};

// The progress of one style change, carried from one timer run to the next and freed by the last
// of them.
struct StyleTapRecord {
    GameController* slot;
    std::uint64_t sequence;
    int wanted;
    // Taps still allowed, lowered when R2 goes down.
    int tries;
    // Whether this record has R2 pulled at the moment; it makes the runs alternate between pulling
    // and letting go.
    bool held;
};

// One tap takes 230 ms in all: 80 down, then 150 up, after which the reported style is compared
// again.
constexpr std::uint32_t StyleTapDownMs = 80;
constexpr std::uint32_t StyleTapUpMs = 150;

// A non-zero return asks for another run after that many milliseconds; 0 ends the timer. With two
// tries and the wanted style not reported, R2 goes down at about 1 ms, up at 81, down at 231, up
// at 311, and the record is freed at 461.
std::uint32_t StyleTapStep(void* data, int, std::uint32_t) {
    auto* record = static_cast<StyleTapRecord*>(data);
    // Comes before the sequence check so that a record overtaken by a newer request still lets go
    // of the R2 it pulled.
    if (record->held) {
        SetR2(*record->slot, false);
        record->held = false;
        return StyleTapUpMs;
    }
    // Stops on a newer request, when the tries are used up, or once the game is in the wanted
    // style. If it is in that style from the start, R2 is not touched at all.
    if (record->sequence == g_style_sequence && record->tries > 0 && g_style != record->wanted) {
        SetR2(*record->slot, true);
        record->held = true;
        --record->tries;
        return StyleTapDownMs;
    }
    delete record;
    return 0;
}

// Style changes of control types 2 to 4: R2 held with a stick or a button.
struct ComboStyleState {
    std::mutex lock;
    // Raised by press and release alike, so a step still waiting when the key is let go finds a
    // different number and does nothing.
    std::uint64_t sequence = 0;
};

ComboStyleState& ComboStyle() {
    static ComboStyleState state;
    return state;
}

// Keeps the control type in force at the press, so the delayed step does not depend on a later
// change of the setting.
struct ComboStyleRecord {
    GameController* slot;
    std::uint64_t sequence;
    int type;
    int style;
};

// The lead R2 gets over the stick or button, so that the second input arrives with R2 already
// down.
constexpr std::uint32_t ComboStyleMs = 50;
// Style 0 is Normal and needs no second input; any other value but this one is played as the
// Jupiter direction.
constexpr int StyleLunar = 1;

// The button that goes with R2 in control type 4; the action table lists triangle for Lunar and
// cross for Jupiter.
std::uint32_t ComboStyleButtonOf(int style) {
    return style == StyleLunar ? 0x1000 : 0x4000;
}

// Adds the second input to an R2 that ChangeStyle has already pulled.
std::uint32_t ComboStyleStep(void* data, int, std::uint32_t) {
    auto* record = static_cast<ComboStyleRecord*>(data);
    {
        ComboStyleState& state = ComboStyle();
        std::scoped_lock lock{state.lock};
        if (state.sequence == record->sequence) {
            // The ends of a stick's vertical axis: 0 is fully up, 255 fully down.
            const int value = record->style == StyleLunar ? 0 : 255;
            GameController& slot = *record->slot;
            switch (record->type) {
            case 2:
                slot.Axis(static_cast<int>(Axis::LeftY), value, true);
                break;
            case 3:
                slot.Axis(static_cast<int>(Axis::RightY), value, true);
                break;
            // Control type 4: types 0 and 1 have returned from ChangeStyle before a record is
            // made.
            default:
                slot.Button(ComboStyleButtonOf(record->style), true);
                break;
            }
        }
    }
    delete record;
    return 0;
}

// Shifts a signed stick position to the slot's 0..255 range and clamps it: -128 gives 0, -127
// gives 1, 0 gives the centre 128, 126 gives 254, and 127 or more gives 255.
int StickFromParam(int v) {
    if (v < -127) {
        return 0;
    }
    return v < 127 ? v + 128 : 255;
}

// One flag per side of PhotoTouch, true while that side's press is being played.
std::array<std::atomic<bool>, 2> g_photo_latch{};

} // namespace

std::span<const GameAction> GameActions() {
    return Actions;
}

// Matches the whole key, case included, and gives null when there is none. The result points into
// the constant table, so it stays valid and is not to be freed.
const GameAction* FindGameAction(std::string_view name) {
    for (const GameAction& action : Actions) {
        if (action.key == name) {
            return &action;
        }
    }
    return nullptr;
}

std::span<const HotkeyDefault> HotkeyDefaults() {
    return Hotkeys;
}

// The id becomes a file name inside the config folder. A slash or a dot name would lead to another
// place, and a zero byte would cut the path short when it reaches the system as a C string.
bool IsPlainInputFileName(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

fs::path InputConfigFolder() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "input_config";
}

fs::path GetInputConfigFile(const std::string& id) {
    return PrepareInputConfigFile(InputConfigFolder(), id);
}

// Makes sure the file for an id exists and holds the keys it should, then gives its path. An empty
// id means default.ini; an unusable name or a file that cannot be read gives an empty path, which
// callers must check for. default.ini is written first because a game's file starts as a copy of
// it.
fs::path PrepareInputConfigFile(const fs::path& folder, const std::string& id) {
    // Selects the overloads that report failure here rather than throwing; a failed step shows up
    // when the file is read.
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path default_file = folder / "default.ini";
    WriteNew(default_file, DefaultContent());
    if (id.empty()) {
        return default_file;
    }
    if (!IsPlainInputFileName(id)) {
        return {};
    }
    const fs::path file = folder / (id + ".ini");

    // The global file is not copied from default.ini: it starts with a short header and receives
    // only hotkeys.
    if (id == "global") {
        WriteNew(file, "# Anything put here will be loaded for all games,\n"
                       "# alongside the game's config or default.ini depending on your "
                       "preference.\n");
        // Starts with the full list of wanted keys; those found in the file are struck off and the
        // rest is appended, in alphabetical order because the set is sorted.
        std::set<std::string, std::less<>> missing{
            "hotkey_toggle_mouse_to_touchpad_swipe", "hotkey_trophy_list",
            "hotkey_trophy_list_pad"};
        for (const HotkeyDefault& hotkey : Hotkeys) {
            missing.emplace(hotkey.name);
        }
        const auto global_lines = ReadConfigLines(file);
        if (!global_lines) {
            return {};
        }
        for (const std::string& line : *global_lines) {
            // Comment marks are kept here, so "# hotkey_quit = f4" yields the key "#hotkey_quit",
            // matches nothing, and the hotkey is appended with its default.
            const std::string stripped = RemoveSpaces(line);
            const auto equals = stripped.find('=');
            if (equals != std::string::npos) {
                // Erasing a key that is not in the set does nothing, so unrelated bindings and
                // repeated lines need no check.
                missing.erase(stripped.substr(0, equals));
            }
        }
        // The three names outside the hotkey table are answered first, then the table is searched.
        // A name added to the set above without a value here would be written as unmapped.
        const auto value_of = [](std::string_view key) -> std::string_view {
            if (key == "hotkey_toggle_mouse_to_touchpad_swipe") {
                return "unmapped";
            }
            if (key == "hotkey_trophy_list") {
                return "f1";
            }
            if (key == "hotkey_trophy_list_pad") {
                return "l3, r3";
            }
            for (const HotkeyDefault& hotkey : Hotkeys) {
                if (hotkey.name == key) {
                    return hotkey.input;
                }
            }
            return "unmapped";
        };
        std::vector<std::string> lines;
        for (const std::string& key : missing) {
            lines.push_back(key + " = " + std::string{value_of(key)});
        }
        AppendLines(file, lines);
        return file;
    }

    // Copied once only: later edits to default.ini do not reach a game that already has its own
    // file.
    if (!fs::exists(file, ec)) {
        fs::copy_file(default_file, file, ec);
    }
    const auto game_lines = ReadConfigLines(file);
    if (!game_lines) {
        return {};
    }
    // The transparent comparator lets the set be searched with the table's keys without building a
    // string for each.
    std::set<std::string, std::less<>> present;
    for (const std::string& line : *game_lines) {
        const std::string stripped = StripConfigLine(line);
        const auto equals = stripped.find('=');
        if (equals != std::string::npos) {
            present.insert(stripped.substr(0, equals));
        }
    }
    std::vector<std::string> lines;
    for (const GameAction& action : Actions) {
        // A deleted action line comes back with its default key at the next call, while a line
        // that says unmapped counts as present and stays as it is.
        if (!present.contains(action.key)) {
            lines.push_back(std::string{action.key} + " = " +
                            std::string{OrUnmapped(action.default_key)});
        }
    }
    // When the copy could not be made there is nothing to add to, yet the path is still returned.
    if (fs::exists(file, ec)) {
        AppendLines(file, lines);
    }
    return file;
}

// The style is stored as given, even when the type is out of range and ignored. This value is what
// StyleTapStep compares with the wanted style, so it must be kept up to date for the taps to stop
// early.
void SetControlTypeAndStyle(int type, int style) {
    SetControlType(type);
    g_style = style;
}

void SetControlType(int type) {
    // An unknown type leaves the previous one in force, which lets the switches above and below
    // treat their default case as type 4.
    if (type >= 0 && type <= 4) {
        g_control_type = type;
    }
}

// In type 0, R2 follows the key down and up. In the other types the press plays one swipe in the
// direction of x and y, and the release does nothing.
void Evade(GameController* slot, bool pressed, int x, int y) {
    if (g_control_type == 0) {
        SetR2(*slot, pressed);
    } else if (pressed) {
        TriggerButtonSwipe(slot, SwipeDirection(x, y));
    }
}

// One key for two functions, told apart by how long it is held. Let go before the 200 ms check it
// is an evade, which is therefore played on release; held longer it is a slide that lasts until
// release.
void EvadeOrSlide(GameController* slot, bool pressed, int x, int y) {
    TapState& taps = Taps();
    std::scoped_lock lock{taps.lock};
    // Must be raised before the branch, for the release too; otherwise the check of a short tap
    // would still match and pull L2 with no key down.
    const std::uint64_t counter = ++taps.presses;
    if (pressed) {
        AddTapTimer(200, &SlideCheck, slot, counter);
        return;
    }
    // The press has already been used for a slide, so its release only lets L2 go and plays no
    // evade.
    if (taps.slide_on) {
        taps.slide_on = false;
        SetL2(*slot, false);
        return;
    }
    if (g_control_type == 0) {
        SetR2(*slot, true);
    } else {
        TriggerButtonSwipe(slot, SwipeDirection(x, y));
    }
    // The key is already up, so no further event would end the R2 pull; the timer does it after 80
    // ms.
    AddTapTimer(80, &EvadeRelease, slot, counter);
}

// Type 0 uses the touchpad, type 1 taps R2 until the style fits, and types 2 to 4 hold R2 together
// with a stick or button for as long as the key is down. left_y and right_y matter only on
// release, to put the stick back where the player really holds it.
void ChangeStyle(GameController* slot, int style, bool pressed, int left_y, int right_y) {
    const int type = g_control_type;
    if (type == 0) {
        if (style == 0) {
            // Normal style is a click in the middle of the touchpad: finger and button follow the
            // key, so the release has to come through here as well.
            slot->SetTouchpadState(0, pressed, 0.5f, 0.5f);
            slot->Button(ButtonTouchpad, pressed);
        } else if (pressed) {
            TriggerButtonSwipe(slot, style == StyleLunar ? 0 : 1);
        }
        return;
    }
    if (type == 1) {
        if (!pressed) {
            return;
        }
        // Raising the sequence stops an older style change at its next check. Two taps are allowed
        // when the current style is known, enough to step past one of the three styles to the
        // next.
        auto* record = new StyleTapRecord{slot, ++g_style_sequence, style,
                                          g_style == -1 ? 1 : 2, false};
        if (AddTimer(1, &StyleTapStep, record) == 0) {
            delete record;
            LOG_ERROR(Input, "Orvane: no timer for a style change");
        }
        return;
    }
    ComboStyleState& state = ComboStyle();
    // Kept for the whole press or release, so ComboStyleStep cannot push the stick or button just
    // after the release has put it back.
    std::scoped_lock lock{state.lock};
    const std::uint64_t sequence = ++state.sequence;
    const bool with_second = style != 0;
    if (pressed) {
        SetR2(*slot, true);
        if (with_second) {
            auto* record = new ComboStyleRecord{slot, sequence, type, style};
            if (AddTimer(ComboStyleMs, &ComboStyleStep, record) == 0) {
                delete record;
                LOG_ERROR(Input, "Orvane: no timer for a style change");
            }
        }
        return;
    }
    // Undone in reverse order, second input first and R2 last. After a release within 50 ms the
    // stick was not moved yet, and this merely writes its real position.
    if (with_second) {
        switch (type) {
        case 2:
            slot->Axis(static_cast<int>(Axis::LeftY), StickFromParam(left_y), true);
            break;
        case 3:
            slot->Axis(static_cast<int>(Axis::RightY), StickFromParam(right_y), true);
            break;
        default:
            slot->Button(ComboStyleButtonOf(style), false);
            break;
        }
    }
    SetR2(*slot, false);
}

void PhotoTouch(GameController* slot, int which, bool pressed) {
    if (which < 0 || which > 1) {
        return;
    }
    std::atomic<bool>& latch = g_photo_latch[static_cast<std::size_t>(which)];
    // Ignores repeats, and also the release of a press that was refused below, since the flag then
    // never became true.
    if (latch == pressed) {
        return;
    }
    // Only a press depends on photo mode. A release goes through even if the mode ended meanwhile;
    // otherwise the finger and the button would stay down.
    if (pressed && !Neighbours::InPhotoMode()) {
        return;
    }
    latch = pressed;
    // Fractions of the pad: side 0 touches at an eighth of the width, side 1 at seven eighths,
    // both at seven eighths of the height. The two sides share finger 0.
    slot->SetTouchpadState(0, pressed, which == 0 ? 0.125f : 0.875f, 0.875f);
    slot->Button(ButtonTouchpad, pressed);
}

} // namespace Input
