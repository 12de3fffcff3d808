// The five pad slots through which host pads, keyboard and mouse reach the console pad library,
// and the host gamepads handed out to them.
//
// Every source of input writes a slot's live state; every write ends by pushing a finished,
// time-stamped copy into the slot's ring of 64 states, which the pad library drains. Slots 0 to
// 3 belong to the local users with player indices 1 to 4; slot 4 serves the TV remote and the
// pad types the pad library maps to no player, and never gets a host gamepad.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "sdl_window/input_glue.h"

namespace Input {

using Frontend::InputGlue::Gamepad;
using Frontend::InputGlue::JoystickId;

// The six axes of a slot: sticks 0..255 centred at 128, triggers 0..255.
enum class Axis : int {
    LeftX = 0,
    LeftY = 1,
    RightX = 2,
    RightY = 3,
    TriggerLeft = 4,
    TriggerRight = 5,
};
inline constexpr std::size_t AxisCount = 6;

// Button bits the slot sets itself.
inline constexpr std::uint32_t ButtonL2 = 0x100;
inline constexpr std::uint32_t ButtonR2 = 0x200;
inline constexpr std::uint32_t ButtonTouchpad = 0x100000;

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const Vec3&) const = default;
};

struct Quaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 1;
    bool operator==(const Quaternion&) const = default;
};

struct TouchPoint {
    std::uint8_t id = 0;
    bool down = false;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const TouchPoint&) const = default;
};

inline constexpr float StandardGravity = 9.81f;

// A slot's pad state; a default-made one is neutral.
struct ControllerState {
    std::array<bool, AxisCount> smooth{};
    std::array<std::uint64_t, AxisCount> axis_time{};
    std::array<std::int32_t, AxisCount> axis_previous{128, 128, 128, 128, 0, 0};
    std::array<std::int32_t, AxisCount> axis_target{128, 128, 128, 128, 0, 0};
    std::uint32_t buttons = 0;
    std::uint64_t time = 0;
    std::array<std::int32_t, AxisCount> axes{128, 128, 128, 128, 0, 0};
    std::array<TouchPoint, 2> touch{};
    Vec3 acceleration{0, -StandardGravity, 0};
    Vec3 angular_velocity{};
    Quaternion orientation{};
    // Microseconds since the first finger of the current touch went down; 0 with no finger.
    std::uint64_t touch_time = 0;
    bool connected = false;
    // 1..255 once the slot has been connected; never 0 again after that.
    std::uint8_t connected_count = 0;
};

// Colours travel packed 0x00BBGGRR.
inline constexpr std::uint32_t PackColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return r | (static_cast<std::uint32_t>(g) << 8) | (static_cast<std::uint32_t>(b) << 16);
}

class GameController {
public:
    static constexpr std::size_t RingSize = 64;
    static constexpr float TouchpadWidth = 1920.0f;
    static constexpr float TouchpadHeight = 941.0f;

    GameController();
    GameController(const GameController&) = delete;
    GameController& operator=(const GameController&) = delete;
    virtual ~GameController();

    ControllerState GetLastState() const;
    // Up to n states: the live one when not connected or when n is 1, else the buffered ones,
    // oldest first. The count copied; 0 for n <= 0.
    int ReadStates(ControllerState* out, int n);

    void Button(std::uint32_t mask, bool pressed);
    void Axis(int axis, int value, bool smooth);
    // index 0 or 1, x and y in 0..1; other indices change nothing.
    void SetTouchpadState(int index, bool down, float x, float y);
    void SetGyro(const Vec3& v);
    // A host sensor's reading, dropped to zero inside the gyro deadzone setting.
    void SetGyroFromSensor(const Vec3& v);
    void SetAcceleration(const Vec3& v);
    // direction >= 1 tilts towards positive, below 1 towards negative.
    void SetTilt(int direction, bool held);
    void SetShake(bool held);
    void ResetOrientation();
    // Pushes the live state; the 4 ms pad timer calls it.
    void UpdateState();

    // Attaches a host gamepad; null makes a connected pad fed by keyboard and mouse only.
    void SetGamepad(Gamepad* gamepad);
    void Disconnect();
    Gamepad* GetGamepad() const;

    void SetLightBarRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    void SetLightBarColor(std::uint32_t packed);
    std::uint32_t GetLightBarColor() const;
    void ApplyLightBar();
    // The input files' colour: wins over every other colour until the next call.
    void OverrideLightBar(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    // The user's colour at shutdown: switches the override off first.
    void ApplyUserColor(std::uint32_t packed);
    // Two bytes 0..255, low and high frequency motor.
    void SetVibration(std::uint8_t low, std::uint8_t high);

    // Pushes a finished copy of the live state at time t (0: now). The caller holds m_mutex.
    void PushState(std::uint64_t t);

    std::atomic<std::int32_t> user_id{-1};
    std::atomic<bool> gyro_available{false};
    mutable std::mutex m_mutex;

private:
    void UpdateMotionSimulation(std::uint64_t t);
    void UpdateOrientation(std::uint64_t t);
    void EmptyRing();
    // Sends a colour to the attached pad; the caller holds light_mutex.
    void SendLightBar(std::uint32_t packed);

    Vec3 raw_angular_velocity{};
    Vec3 raw_acceleration{0, StandardGravity, 0};
    std::uint8_t next_touch_id = 1;
    std::uint64_t touch_start = 0;
    std::uint64_t motion_time = 0;
    std::array<bool, 2> tilt_held{};
    bool shake_held = false;
    std::uint64_t shake_start = 0;
    float tilt_angle = 0;
    float shake_angle = 0;

    // The colours and the gamepad are reached from the light bar timer, the game and the input
    // files at once; they have a lock of their own, taken after m_mutex where both are held.
    mutable std::mutex light_mutex;
    Gamepad* gamepad = nullptr;
    std::uint32_t light_bar_color = 0;
    std::uint32_t override_color = 0;
    bool override_on = false;

    ControllerState state{};
    std::uint64_t ring_head = 0;
    std::uint64_t ring_count = 0;
    std::array<ControllerState, RingSize> ring{};
};

class GameControllers {
public:
    static constexpr std::size_t SlotCount = 5;
    // The answer of GetGamepadIndexFromJoystickId for a pad that holds no slot.
    static constexpr std::uint8_t NoSlot = 255;

    // The process's set, made on first use by whichever thread asks first; never null and never
    // freed by callers.
    static GameControllers* GetInstance();

    // Makes the five slots, slot 0 first.
    GameControllers();
    // Copies name the same five slots.
    GameControllers(const GameControllers&) = default;
    GameControllers& operator=(const GameControllers&) = default;
    // The slots are left alone: they live until the process ends.
    virtual ~GameControllers();

    // Slots 0 to 4; any other index is fatal.
    GameController* operator[](std::size_t index) const;

    // Brings slots 0 to 3 in line with the gamepads SDL reports. Main thread.
    void TryOpenSDLControllers();
    // The slot whose open gamepad has joystick id `id`, NoSlot when none.
    std::uint8_t GetGamepadIndexFromJoystickId(JoystickId id) const;
    // Gives each slot's gamepad its user's colour back; at shutdown.
    void ApplyUserColors();

private:
    std::array<GameController*, SlotCount> controllers{};
};

// The first run of TryOpenSDLControllers still to come, as in a fresh process. For test
// programs, which run many cases in one process.
void ResetFirstOpenForTests();

// The user colours by `user_color` 1..4 (blue, red, green, pink), packed.
std::optional<std::uint32_t> UserColor(std::uint32_t user_color);
inline constexpr std::uint32_t ColorBlue = PackColor(0, 0, 255);

// The gamepad the player prefers: the run-time choice, else the default_controller_id setting.
std::string GetSelectedGamepadId();
void SetSelectedGamepadId(const std::string& id);
// The GUID of joystick `id` as 32 hexadecimal digits.
std::string GamepadGuidString(JoystickId id);
// The pad slot of a user: player index - 1, empty for an unknown user or one who holds no
// slot.
std::optional<std::uint8_t> GetPlayerSlotForUser(std::int32_t user_id);
// n - 1 for 1 <= n <= 5.
std::optional<std::uint8_t> SlotFromPlayerIndex(std::int32_t n);

} // namespace Input
