/*
 * Wraps SDL2's controller, HID, mouse, keyboard and timer calls behind small functions that return
 * plain numbers, strings and enums. Pads are named by instance id, which stays with a device, so
 * lookups for pads that need not be open first turn the id into SDL2's current device index; calls
 * on an opened pad use its handle directly. SDL's 0-for-success results become true, and null
 * strings become empty ones. Events take a separate path: Decode flattens SDL's union into one
 * plain record. The only objects allocated by hand are timer records, which pass from AddTimer to
 * the timer callback.
 */
#include "sdl_window/input_glue.h"

#include <SDL.h>
#include <SDL_hidapi.h>

namespace Frontend::InputGlue {

namespace {

// SDL2 counts joysticks by device index; SDL3 names them by instance id.
int DeviceIndexOf(JoystickId id) {
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == id) {
            return index;
        }
    }
    return -1;
}

// The GUID's first two bytes hold the bus number, low byte first: bytes 03 00 give 0x0003, which
// ConnectionOfBus reads as USB.
std::uint16_t BusOf(const SDL_JoystickGUID& guid) {
    return static_cast<std::uint16_t>(guid.data[0] | (guid.data[1] << 8));
}

// Any value other than Gyroscope selects the accelerometer.
SDL_SensorType SdlSensor(SensorType type) {
    return type == SensorType::Gyroscope ? SDL_SENSOR_GYRO : SDL_SENSOR_ACCEL;
}

// Carries the caller's callback and userdata through SDL's single void pointer. It lives on the
// heap because it must outlast AddTimer; RunTimer frees it when the timer ends.
struct TimerRecord {
    TimerCallback callback;
    void* userdata;
};

Uint32 RunTimer(Uint32 interval, void* param) {
    auto* record = static_cast<TimerRecord*>(param);
    const Uint32 next = record->callback(record->userdata, 0, interval);
    // SDL drops a timer whose callback returns 0, so the record has no later user and is freed
    // here. Any other value is the next interval, and the record must stay alive for that run.
    if (next == 0) {
        delete record;
    }
    return next;
}

} // namespace

std::vector<JoystickId> GetGamepads() {
    std::vector<JoystickId> ids;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        // Joysticks without a controller mapping are left out, so a position in the result is not
        // a device index: with a plain joystick at index 0 and a pad at index 1, the pad is
        // element 0.
        if (SDL_IsGameController(index) == SDL_TRUE) {
            ids.push_back(SDL_JoystickGetDeviceInstanceID(index));
        }
    }
    return ids;
}

// SDL counts opens: opening a pad that is already open returns the same handle, and each
// successful open needs its own CloseGamepad.
Gamepad* OpenGamepad(JoystickId id) {
    const int index = DeviceIndexOf(id);
    return index < 0 ? nullptr : SDL_GameControllerOpen(index);
}

void CloseGamepad(Gamepad* gamepad) {
    if (gamepad != nullptr) {
        SDL_GameControllerClose(gamepad);
    }
}

JoystickId GetGamepadID(Gamepad* gamepad) {
    return gamepad == nullptr ? -1 : SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gamepad));
}

// Finds only pads that are already open, so it needs no device index and adds no reference; the
// result must not be closed on its account.
Gamepad* GetGamepadFromID(JoystickId id) {
    return SDL_GameControllerFromInstanceID(id);
}

std::string GetGamepadGUIDForID(JoystickId id) {
    const int index = DeviceIndexOf(id);
    if (index < 0) {
        return {};
    }
    // 32 hexadecimal digits and the terminating zero.
    char text[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text, sizeof(text));
    return text;
}

bool SetGamepadSensorEnabled(Gamepad* gamepad, SensorType type, bool enabled) {
    return SDL_GameControllerSetSensorEnabled(gamepad, SdlSensor(type),
                                              enabled ? SDL_TRUE : SDL_FALSE) == 0;
}

float GetGamepadSensorDataRate(Gamepad* gamepad, SensorType type) {
    return SDL_GameControllerGetSensorDataRate(gamepad, SdlSensor(type));
}

bool SetGamepadLED(Gamepad* gamepad, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return SDL_GameControllerSetLED(gamepad, red, green, blue) == 0;
}

bool RumbleGamepad(Gamepad* gamepad, std::uint16_t low, std::uint16_t high,
                   std::uint32_t duration_ms) {
    return SDL_GameControllerRumble(gamepad, low, high, duration_ms) == 0;
}

ConnectionState ConnectionOfBus(std::uint16_t bus) {
    switch (bus) {
    case BusBluetooth:
        return ConnectionState::Wireless;
    case BusUsb:
        return ConnectionState::Wired;
    default:
        return ConnectionState::Unknown;
    }
}

ConnectionState GetGamepadConnectionState(Gamepad* gamepad) {
    SDL_Joystick* joystick = gamepad == nullptr ? nullptr : SDL_GameControllerGetJoystick(gamepad);
    if (joystick == nullptr) {
        // Invalid means there is no pad to ask, while Unknown means a pad whose bus is neither USB
        // nor Bluetooth.
        return ConnectionState::Invalid;
    }
    return ConnectionOfBus(BusOf(SDL_JoystickGetGUID(joystick)));
}

std::uint16_t GetGamepadVendor(Gamepad* gamepad) {
    return SDL_GameControllerGetVendor(gamepad);
}

std::uint16_t GetGamepadProduct(Gamepad* gamepad) {
    return SDL_GameControllerGetProduct(gamepad);
}

std::string GetGamepadPath(Gamepad* gamepad) {
    const char* path = SDL_GameControllerPath(gamepad);
    // Building a std::string from a null pointer is undefined, so SDL's null is caught first; the
    // name functions do the same.
    return path == nullptr ? std::string{} : std::string{path};
}

std::string GetGamepadName(Gamepad* gamepad) {
    const char* name = SDL_GameControllerName(gamepad);
    return name == nullptr ? std::string{} : std::string{name};
}

std::string GetGamepadNameForID(JoystickId id) {
    const int index = DeviceIndexOf(id);
    const char* name = index < 0 ? nullptr : SDL_GameControllerNameForIndex(index);
    return name == nullptr ? std::string{} : std::string{name};
}

bool SendGamepadEffect(Gamepad* gamepad, std::span<const std::uint8_t> data) {
    return SDL_GameControllerSendEffect(gamepad, data.data(), static_cast<int>(data.size())) == 0;
}

HidDevice* HidOpenPath(const std::string& path) {
    // The 0 asks for non-exclusive access, so the device may be open elsewhere at the same time.
    return SDL_hid_open_path(path.c_str(), 0);
}

int HidWrite(HidDevice* device, std::span<const std::uint8_t> data) {
    return SDL_hid_write(device, data.data(), data.size());
}

void HidClose(HidDevice* device) {
    if (device != nullptr) {
        SDL_hid_close(device);
    }
}

// Feeding one result into the next call equals a single run over the joined data, so a header and
// its payload can be summed in turn.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
    return SDL_crc32(crc, data.data(), data.size());
}

// Reading resets SDL's counter, so two callers would split the motion between them.
MouseMotion GetRelativeMouseState() {
    int x = 0;
    int y = 0;
    SDL_GetRelativeMouseState(&x, &y);
    return {static_cast<float>(x), static_cast<float>(y)};
}

MouseState GetMouseState() {
    int x = 0;
    int y = 0;
    const Uint32 buttons = SDL_GetMouseState(&x, &y);
    return {static_cast<float>(x), static_cast<float>(y), buttons};
}

bool SetWindowRelativeMouseMode(SDL_Window*, bool on) {
    // SDL2 holds the mouse for the focused window, whichever that is.
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

void WarpMouseInWindow(SDL_Window* window, float x, float y) {
    // Fractions are cut toward zero: 10.9 warps to 10.
    SDL_WarpMouseInWindow(window, static_cast<int>(x), static_cast<int>(y));
}

std::vector<Mouse> GetMice() {
    // SDL2 merges every mouse into one, whose events carry id 0.
    return {Mouse{0, "System mouse"}};
}

std::span<const std::uint8_t> GetKeyboardState() {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    if (state == nullptr || count < 0) {
        return {};
    }
    // A view of SDL's own array, not a copy: its contents change as SDL processes events, and it
    // must not be freed.
    return {state, static_cast<std::size_t>(count)};
}

TimerId AddTimer(std::uint32_t interval_ms, TimerCallback callback, void* userdata) {
    // Must be complete before SDL_AddTimer, because the callback can run on SDL's timer thread
    // before that call returns. After a successful add the record may already be gone, so it is
    // not touched again.
    auto* record = new TimerRecord{callback, userdata};
    const SDL_TimerID id = SDL_AddTimer(interval_ms, &RunTimer, record);
    // No timer was made, so RunTimer will never free the record.
    if (id == 0) {
        delete record;
    }
    return id;
}

std::uint64_t GetTicks() {
    // The 64-bit count does not wrap after about 49 days, as a 32-bit one would.
    return SDL_GetTicks64();
}

std::string LastError() {
    // SDL keeps its error text per thread, so ask on the thread whose call failed, before another
    // SDL call replaces it.
    return SDL_GetError();
}

std::uint16_t GetGamepadVendorForID(JoystickId id) {
    const int index = DeviceIndexOf(id);
    return index < 0 ? 0 : SDL_JoystickGetDeviceVendor(index);
}

std::uint16_t GetGamepadProductForID(JoystickId id) {
    const int index = DeviceIndexOf(id);
    return index < 0 ? 0 : SDL_JoystickGetDeviceProduct(index);
}

GamepadType GetGamepadTypeForID(JoystickId id) {
    const int index = DeviceIndexOf(id);
    if (index < 0) {
        return GamepadType::Unknown;
    }
    switch (SDL_GameControllerTypeForIndex(index)) {
    case SDL_CONTROLLER_TYPE_XBOX360:
        return GamepadType::Xbox360;
    case SDL_CONTROLLER_TYPE_XBOXONE:
        return GamepadType::XboxOne;
    case SDL_CONTROLLER_TYPE_PS3:
        return GamepadType::PS3;
    case SDL_CONTROLLER_TYPE_PS4:
        return GamepadType::PS4;
    case SDL_CONTROLLER_TYPE_PS5:
        return GamepadType::PS5;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
        return GamepadType::NintendoSwitchPro;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
        return GamepadType::NintendoSwitchJoyconLeft;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
        return GamepadType::NintendoSwitchJoyconRight;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
        return GamepadType::NintendoSwitchJoyconPair;
    case SDL_CONTROLLER_TYPE_UNKNOWN:
        return GamepadType::Unknown;
    default:
        // A controller type SDL recognises but this switch does not list counts as Standard;
        // Unknown is kept for an id not found or a type SDL cannot tell.
        return GamepadType::Standard;
    }
}

std::string_view GamepadTypeName(GamepadType type) {
    using enum GamepadType;
    switch (type) {
        // The cases come from the same list that declares the enum, so types and names stay in
        // step; the return below serves values outside the list.
        ORVANE_GAMEPAD_TYPES(ORVANE_ENUM_NAME_CASE)
    }
    return {};
}

bool GamepadHasSensor(Gamepad* gamepad, SensorType type) {
    return gamepad != nullptr && SDL_GameControllerHasSensor(gamepad, SdlSensor(type)) == SDL_TRUE;
}

bool InitGamepadSubsystem() {
    return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

void QuitGamepadSubsystem() {
    // SDL counts subsystem references, so call this once for each InitGamepadSubsystem that
    // succeeded.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void UpdateGamepads() {
    SDL_GameControllerUpdate();
}

std::string GetEnvironment(const char* name) {
    const char* value = SDL_getenv(name);
    return value == nullptr ? std::string{} : std::string{value};
}

bool HasKeyboardFocus() {
    return SDL_GetKeyboardFocus() != nullptr;
}

// The type picks which union member may be read. Fields a case does not set keep their defaults,
// and an unlisted type yields only type and timestamp. The type needs no translation, as SDL2 and
// EventType agree on these numbers: SDL_MOUSEMOTION is 0x400, like EventMouseMotion.
EventData Decode(const SDL_Event& event) {
    EventData data;
    data.type = event.type;
    data.timestamp_ms = event.common.timestamp;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        data.key = static_cast<std::uint32_t>(event.key.keysym.sym);
        data.scancode = static_cast<std::uint32_t>(event.key.keysym.scancode);
        data.down = event.key.state == SDL_PRESSED;
        data.repeat = event.key.repeat != 0;
        break;
    case SDL_MOUSEMOTION:
        data.which = event.motion.which;
        // Here x and y are the position in the window; the movement is in xrel and yrel.
        data.x = static_cast<float>(event.motion.x);
        data.y = static_cast<float>(event.motion.y);
        data.xrel = static_cast<float>(event.motion.xrel);
        data.yrel = static_cast<float>(event.motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        data.which = event.button.which;
        data.button = event.button.button;
        // The button number is also stored as the key, so only the type tells mouse button 1 from
        // key code 1.
        data.key = event.button.button;
        data.down = event.button.state == SDL_PRESSED;
        data.x = static_cast<float>(event.button.x);
        data.y = static_cast<float>(event.button.y);
        break;
    case SDL_MOUSEWHEEL:
        data.which = event.wheel.which;
        // The precise values keep partial steps: half a notch arrives as 0.5, where the
        // whole-number field could show 0.
        data.x = event.wheel.preciseX;
        data.y = event.wheel.preciseY;
        break;
    case EventMouseAdded:
    case EventMouseRemoved:
        data.which = event.motion.which;
        break;
    case SDL_CONTROLLERAXISMOTION:
        // Joystick ids are signed; casting the stored value back to JoystickId restores the id.
        data.which = static_cast<std::uint32_t>(event.caxis.which);
        data.axis = event.caxis.axis;
        data.axis_value = event.caxis.value;
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        data.which = static_cast<std::uint32_t>(event.cbutton.which);
        data.button = event.cbutton.button;
        data.down = event.cbutton.state == SDL_PRESSED;
        break;
    case SDL_CONTROLLERTOUCHPADDOWN:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_CONTROLLERTOUCHPADUP:
        data.which = static_cast<std::uint32_t>(event.ctouchpad.which);
        data.finger = event.ctouchpad.finger;
        data.x = event.ctouchpad.x;
        data.y = event.ctouchpad.y;
        // Touchpad events have no pressed field, so it follows from the type: a moving finger
        // counts as down, and only the up event clears it.
        data.down = event.type != SDL_CONTROLLERTOUCHPADUP;
        break;
    case SDL_CONTROLLERSENSORUPDATE:
        data.which = static_cast<std::uint32_t>(event.csensor.which);
        data.sensor = event.csensor.sensor;
        data.data[0] = event.csensor.data[0];
        data.data[1] = event.csensor.data[1];
        data.data[2] = event.csensor.data[2];
        break;
    default:
        break;
    }
    return data;
}

} // namespace Frontend::InputGlue
