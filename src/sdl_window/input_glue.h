// What the input code asks of SDL, named as SDL3 names it and served over SDL2, for modules that
// never include SDL: gamepads with their sensors, light bar, rumble and effect packets, HID
// devices, the mouse and keyboard state, timers, and the fields of input events.
//
// What SDL2 lacks is made up here: the connection state comes from the HID bus of the pad's
// GUID (0x0005 is Bluetooth), the list of mice is the one system mouse, and events carry no
// time of their own. Every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/enum_names.h"

struct _SDL_GameController;
struct SDL_hid_device_;
struct SDL_Window;
union SDL_Event;

namespace Frontend::InputGlue {

using Gamepad = _SDL_GameController;
using HidDevice = SDL_hid_device_;
// A joystick instance id; ids are never reused while the program runs.
using JoystickId = std::int32_t;
using TimerId = int;
// Returns the next interval in milliseconds, 0 to end the timer. SDL2 may run a callback before
// its id is known, so callbacks are always handed id 0.
using TimerCallback = std::uint32_t (*)(void* userdata, TimerId id, std::uint32_t interval);

enum class ConnectionState : int { Invalid = -1, Unknown = 0, Wired = 1, Wireless = 2 };
enum class SensorType : int { Accelerometer = 1, Gyroscope = 2 };

// Bus numbers in a pad's GUID.
inline constexpr std::uint16_t BusBluetooth = 0x0005;
inline constexpr std::uint16_t BusUsb = 0x0003;

// The ids of the gamepads SDL knows, in its order.
std::vector<JoystickId> GetGamepads();
// Null when the pad cannot be opened.
Gamepad* OpenGamepad(JoystickId id);
void CloseGamepad(Gamepad* gamepad);
JoystickId GetGamepadID(Gamepad* gamepad);
// The open gamepad of `id`, or null.
Gamepad* GetGamepadFromID(JoystickId id);
// The pad's GUID as 32 hexadecimal digits; empty for an unknown id.
std::string GetGamepadGUIDForID(JoystickId id);
bool SetGamepadSensorEnabled(Gamepad* gamepad, SensorType type, bool enabled);
float GetGamepadSensorDataRate(Gamepad* gamepad, SensorType type);
bool SetGamepadLED(Gamepad* gamepad, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
bool RumbleGamepad(Gamepad* gamepad, std::uint16_t low, std::uint16_t high,
                   std::uint32_t duration_ms);
ConnectionState GetGamepadConnectionState(Gamepad* gamepad);
// The connection a pad of that bus number has.
ConnectionState ConnectionOfBus(std::uint16_t bus);
std::uint16_t GetGamepadVendor(Gamepad* gamepad);
// Of a pad that need not be open; 0 for an unknown id.
std::uint16_t GetGamepadVendorForID(JoystickId id);
std::uint16_t GetGamepadProductForID(JoystickId id);
#define ORVANE_GAMEPAD_TYPES(X)                                                                    \
    X(Unknown, 0, "")                                                                              \
    X(Standard, 1, "standard")                                                                     \
    X(Xbox360, 2, "xbox360")                                                                       \
    X(XboxOne, 3, "xboxone")                                                                       \
    X(PS3, 4, "ps3")                                                                               \
    X(PS4, 5, "ps4")                                                                               \
    X(PS5, 6, "ps5")                                                                               \
    X(NintendoSwitchPro, 7, "switchpro")                                                           \
    X(NintendoSwitchJoyconLeft, 8, "joyconleft")                                                   \
    X(NintendoSwitchJoyconRight, 9, "joyconright")                                                 \
    X(NintendoSwitchJoyconPair, 10, "joyconpair")
enum class GamepadType : int { ORVANE_GAMEPAD_TYPES(ORVANE_ENUMERATOR) };
GamepadType GetGamepadTypeForID(JoystickId id);
// SDL3's short name of the type ("xbox360", "ps5", ...); empty for Unknown.
std::string_view GamepadTypeName(GamepadType type);
bool GamepadHasSensor(Gamepad* gamepad, SensorType type);
// A reference on SDL's gamepad subsystem; false (LastError says why) when it cannot start.
bool InitGamepadSubsystem();
void QuitGamepadSubsystem();
void UpdateGamepads();
// An environment variable as SDL sees it; empty when unset.
std::string GetEnvironment(const char* name);
// Some window of the program has the keyboard focus.
bool HasKeyboardFocus();
std::uint16_t GetGamepadProduct(Gamepad* gamepad);
// Empty when SDL knows no path.
std::string GetGamepadPath(Gamepad* gamepad);
std::string GetGamepadName(Gamepad* gamepad);
// Of a pad that need not be open; empty for an unknown id or a pad without a name.
std::string GetGamepadNameForID(JoystickId id);
bool SendGamepadEffect(Gamepad* gamepad, std::span<const std::uint8_t> data);

HidDevice* HidOpenPath(const std::string& path);
// Bytes written, negative on failure.
int HidWrite(HidDevice* device, std::span<const std::uint8_t> data);
void HidClose(HidDevice* device);

// The IEEE 802.3 CRC-32 continued from `crc` (0 to start).
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> data);

// Motion since the last call, in pixels; SDL starts counting again.
struct MouseMotion {
    float x = 0;
    float y = 0;
};
MouseMotion GetRelativeMouseState();
// Button bits: 1 << (button - 1).
struct MouseState {
    float x = 0;
    float y = 0;
    std::uint32_t buttons = 0;
};
MouseState GetMouseState();
bool SetWindowRelativeMouseMode(SDL_Window* window, bool on);
void WarpMouseInWindow(SDL_Window* window, float x, float y);
struct Mouse {
    std::uint32_t id = 0;
    std::string name;
};
std::vector<Mouse> GetMice();
// One byte per scancode, non-zero while held.
std::span<const std::uint8_t> GetKeyboardState();

// 0 when SDL could not add it (LastError says why).
TimerId AddTimer(std::uint32_t interval_ms, TimerCallback callback, void* userdata);
// Milliseconds since SDL started.
std::uint64_t GetTicks();

std::string LastError();

// An input event as the input code reads it. Types are numbered as SDL3 numbers them.
struct EventData {
    std::uint32_t type = 0;
    // When SDL queued it, in milliseconds since SDL started.
    std::uint64_t timestamp_ms = 0;
    // Keys: the key code and scancode; mouse buttons: the button number.
    std::uint32_t key = 0;
    std::uint32_t scancode = 0;
    std::uint8_t button = 0;
    bool down = false;
    bool repeat = false;
    // Mouse and gamepad events: the mouse or joystick id.
    std::uint32_t which = 0;
    // Motion: relative motion; buttons: position; wheel: scroll; touch: normalised finger.
    float x = 0;
    float y = 0;
    float xrel = 0;
    float yrel = 0;
    // Gamepad axis.
    std::uint8_t axis = 0;
    std::int16_t axis_value = 0;
    // Touchpad finger and sensor readings.
    std::int32_t finger = 0;
    std::int32_t sensor = 0;
    float data[3] = {};
};
EventData Decode(const SDL_Event& event);

// SDL3 event types the input code meets.
// SDL2 never sends the mouse-added and removed events; others may push them with the mouse id
// in the motion event's `which`.
enum EventType : std::uint32_t {
    EventKeyDown = 0x300,
    EventKeyUp = 0x301,
    EventMouseMotion = 0x400,
    EventMouseButtonDown = 0x401,
    EventMouseButtonUp = 0x402,
    EventMouseWheel = 0x403,
    EventMouseAdded = 0x404,
    EventMouseRemoved = 0x405,
    EventGamepadAxisMotion = 0x650,
    EventGamepadButtonDown = 0x651,
    EventGamepadButtonUp = 0x652,
    EventGamepadTouchpadDown = 0x656,
    EventGamepadTouchpadMotion = 0x657,
    EventGamepadTouchpadUp = 0x658,
    EventGamepadSensorUpdate = 0x659,
};

// The gamepad's own touchpad click, as SDL numbers its buttons.
inline constexpr std::uint8_t GamepadButtonTouchpad = 20;

} // namespace Frontend::InputGlue
