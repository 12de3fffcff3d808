/*
 * Keeps the state of the emulated controllers and ties the host's gamepads to them. Buttons, axes,
 * touches and simulated motion change the current state under m_mutex and end in PushState, which
 * brings the time-driven parts up to date and appends a snapshot to a ring; ReadStates takes
 * snapshots out, oldest first. Raw gyro and acceleration values are only stored and wait for the
 * next push. The pad pointer and the light bar colours have their own light_mutex, which is taken
 * inside m_mutex and never the other way round. GameControllers opens pads, gives them to slots by
 * the users' player indexes and lets go of the ones that are gone.
 */
#include "input/controller.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/user_settings.h"
#include "input/neighbours.h"
#include "input/pad_speaker.h"
#include "input/timing.h"

namespace Input {

namespace Glue = Frontend::InputGlue;

namespace {

constexpr float Pi = 3.1415927f;
// A smoothed axis takes 33 ms to glide to a new target.
constexpr std::uint64_t SmoothingUs = 33000;
// The shortest shake, however briefly the input was held.
constexpr std::uint64_t ShakeUs = 1'000'000;
// 56.548668 radians a second are nine full swings a second.
constexpr float ShakeRadiansPerUs = 56.548668f / 1'000'000.0f;
constexpr float QuarterTurn = 1.5707964f;
// Radians a second: a quarter turn takes about 0.2 s.
constexpr float TiltSpeed = 7.85f;
constexpr float ShakeSpeed = 20.0f;

struct MotionSettings {
    bool invert_x;
    bool invert_yaw;
    bool invert_roll;
    bool swap_yaw_roll;
};

// Read again at each push, so a changed setting applies from the next snapshot on.
MotionSettings ReadMotionSettings() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const ConfigMode mode = settings->config_mode;
    const InputSettings& input = settings->input;
    return {input.gyro_invert_x.Get(mode), input.gyro_invert_yaw.Get(mode),
            input.gyro_invert_roll.Get(mode), input.gyro_swap_yaw_roll.Get(mode)};
}

// Moves `angle` towards `target` by at most `limit`; returns the step taken.
float StepTowards(float& angle, float target, float limit) {
    const float difference = target - angle;
    const float step = std::fabs(difference) > limit ? std::copysign(limit, difference) : difference;
    // Within the limit the angle lands exactly on the target. UpdateMotionSimulation relies on
    // that when it compares the angles with 0.0f. A limit of 0 leaves the angle where it is.
    angle = std::fabs(difference) > limit ? angle + step : target;
    return step;
}

// The product a * b. It is not commutative: UpdateOrientation must pass the orientation first and
// the rotation second.
Quaternion Hamilton(const Quaternion& a, const Quaternion& b) {
    return {
        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    };
}

// The low 16 bits of the truncated value; a value no integer holds counts as 0.
std::uint16_t TouchCoordinate(float value) {
    // Tested before the cast, because converting a float outside the integer's range is undefined.
    if (!std::isfinite(value) || std::fabs(value) > 1.0e9f) {
        return 0;
    }
    // Going through a signed 64-bit integer makes negative values wrap in a defined way: -1.0
    // becomes 65535, while 960.7 becomes 960.
    return static_cast<std::uint16_t>(static_cast<std::int64_t>(value));
}

// Packed colours hold red in the lowest byte, then green, then blue: 0x0000FF is pure red and
// 0xFF0000 pure blue.
std::uint8_t Red(std::uint32_t packed) {
    return static_cast<std::uint8_t>(packed);
}
std::uint8_t Green(std::uint32_t packed) {
    return static_cast<std::uint8_t>(packed >> 8);
}
std::uint8_t Blue(std::uint32_t packed) {
    return static_cast<std::uint8_t>(packed >> 16);
}

// The run-time gamepad choice.
struct SelectedGamepad {
    std::mutex lock;
    std::string id;
};

SelectedGamepad& Selected() {
    static SelectedGamepad selected;
    return selected;
}

// Limits the fallback for a start without pads to the first TryOpenSDLControllers call.
bool g_first_open_done = false;

UserManager& Users() {
    return UserSettingsImpl::GetInstance()->GetUserManager();
}

// Whether the sensor came on; the caller says so in its own line.
bool EnableSensor(GameController& slot, Gamepad* gamepad, Glue::SensorType type) {
    if (!Glue::SetGamepadSensorEnabled(gamepad, type, true)) {
        return false;
    }
    // Only the gyroscope has an availability flag; the accelerometer reports through the return
    // value alone.
    if (type == Glue::SensorType::Gyroscope) {
        slot.gyro_available.exchange(true);
    }
    return true;
}

} // namespace

GameController::GameController() = default;

GameController::~GameController() = default;

ControllerState GameController::GetLastState() const {
    std::scoped_lock lock{m_mutex};
    return state;
}

// Asking for one state, or asking while disconnected, returns the current state and leaves the
// ring alone. Otherwise snapshots are removed as they are read: with 5 waiting and n = 3, the
// three oldest are returned and 2 remain. The result is 0 when nothing was pushed since the last
// read.
int GameController::ReadStates(ControllerState* out, int n) {
    if (n <= 0) {
        return 0;
    }
    std::scoped_lock lock{m_mutex};
    if (!state.connected || n == 1) {
        out[0] = state;
        return 1;
    }
    int taken = 0;
    while (taken < n && ring_count > 0) {
        out[taken++] = ring[ring_head];
        ring_head = (ring_head + 1) % RingSize;
        --ring_count;
    }
    return taken;
}

// The mask may hold several bits. Each change pushes its own snapshot, so a press and release
// between two reads can both be seen.
void GameController::Button(std::uint32_t mask, bool pressed) {
    std::scoped_lock lock{m_mutex};
    if (pressed) {
        state.buttons |= mask;
    } else {
        state.buttons &= ~mask;
    }
    PushState(Now());
}

void GameController::Axis(int axis, int value, bool smooth) {
    if (axis < 0 || axis >= static_cast<int>(AxisCount)) {
        return;
    }
    std::scoped_lock lock{m_mutex};
    const std::uint64_t t = Now();
    const auto a = static_cast<std::size_t>(axis);
    // A new value finishes the running glide at once: the axis jumps to its old target and glides
    // from there. If a glide to 255 is cut short by a 0, the axis starts at 255 and falls.
    state.axes[a] = state.axis_target[a];
    state.axis_previous[a] = state.axis_target[a];
    state.axis_time[a] = t;
    state.axis_target[a] = value;
    state.smooth[a] = smooth;
    // The triggers also drive their button bits: a value above 0 presses L2 or R2, and 0 or less
    // releases it.
    const std::uint32_t trigger_bit =
        axis == static_cast<int>(Axis::TriggerLeft)    ? ButtonL2
        : axis == static_cast<int>(Axis::TriggerRight) ? ButtonR2
                                                        : 0;
    if (trigger_bit != 0) {
        if (value > 0) {
            state.buttons |= trigger_bit;
        } else {
            state.buttons &= ~trigger_bit;
        }
    }
    // The same time as axis_time, so the glide starts with nothing elapsed.
    PushState(t);
}

// x and y are fractions of the touchpad's width and height; an index other than 0 or 1 is ignored.
void GameController::SetTouchpadState(int index, bool down, float x, float y) {
    if (index < 0 || index > 1) {
        return;
    }
    std::scoped_lock lock{m_mutex};
    const bool any_before = state.touch[0].down || state.touch[1].down;
    TouchPoint& point = state.touch[static_cast<std::size_t>(index)];
    // Only a finger that lands gets a new ID; a moving one keeps its own. After 127 the IDs go on
    // from 1, so 0 is never handed out here.
    if (down && !point.down) {
        point.id = next_touch_id;
        next_touch_id = next_touch_id >= 127 ? 1 : static_cast<std::uint8_t>(next_touch_id + 1);
    }
    point.down = down;
    point.x = TouchCoordinate(x * TouchpadWidth);
    point.y = TouchCoordinate(y * TouchpadHeight);
    const bool any_now = state.touch[0].down || state.touch[1].down;
    const std::uint64_t t = Now();
    // The touch time runs from the first finger down to the last one up; a second finger does not
    // restart it.
    if (!any_before && any_now) {
        touch_start = t;
    } else if (any_before && !any_now) {
        touch_start = 0;
    }
    PushState(t);
}

// Takes the value as it is, without the deadzone, and pushes nothing: the next push picks it up.
void GameController::SetGyro(const Vec3& v) {
    std::scoped_lock lock{m_mutex};
    raw_angular_velocity = v;
}

void GameController::SetGyroFromSensor(const Vec3& v) {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    // The setting is in degrees and the comparison in radians: 5 becomes about 0.087.
    const float deadzone =
        static_cast<float>(settings->input.gyro_deadzone.Get(settings->config_mode)) * Pi / 180.0f;
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    std::scoped_lock lock{m_mutex};
    // The deadzone applies to the length of the whole vector, so slow turns are dropped on all
    // axes together and faster ones pass unchanged.
    raw_angular_velocity = deadzone > length ? Vec3{} : v;
}

void GameController::SetAcceleration(const Vec3& v) {
    std::scoped_lock lock{m_mutex};
    raw_acceleration = v;
}

void GameController::SetTilt(int direction, bool held) {
    std::scoped_lock lock{m_mutex};
    // 1 and above select the first direction, everything else the second. Holding both cancels out
    // in UpdateMotionSimulation.
    tilt_held[direction >= 1 ? 0 : 1] = held;
    PushState(Now());
}

void GameController::SetShake(bool held) {
    std::scoped_lock lock{m_mutex};
    const std::uint64_t t = Now();
    // Pressing again during a shake does not restart it, since shake_start is still set.
    if (held && shake_start == 0) {
        // A clock at 0 would read as "no shake": start one microsecond later.
        shake_start = std::max<std::uint64_t>(t, 1);
    }
    shake_held = held;
    PushState(t);
}

void GameController::ResetOrientation() {
    std::scoped_lock lock{m_mutex};
    state.orientation = Quaternion{};
    // With no previous time the push below integrates nothing, so its snapshot shows the reset
    // orientation itself.
    motion_time = 0;
    PushState(Now());
}

// Pushes without new input, so that glides, tilt, shake and orientation move on with the clock.
void GameController::UpdateState() {
    std::scoped_lock lock{m_mutex};
    PushState(Now());
}

// The caller holds m_mutex. The old snapshots stay in the array but can no longer be read.
void GameController::EmptyRing() {
    ring_head = 0;
    ring_count = 0;
}

// A null pad is allowed and still connects the slot, which is how the keyboard plays without a
// gamepad.
void GameController::SetGamepad(Gamepad* new_gamepad) {
    std::scoped_lock lock{m_mutex};
    {
        std::scoped_lock light{light_mutex};
        gamepad = new_gamepad;
        // A new pad takes on a running override at once, without waiting for the next colour
        // request.
        if (gamepad != nullptr && override_on) {
            SendLightBar(override_color);
        }
    }
    EmptyRing();
    // Counts connections, not pads: replacing the pad of a connected slot leaves it alone. 255 is
    // followed by 1, not 0.
    if (!state.connected) {
        state.connected_count =
            state.connected_count == 255 ? 1 : static_cast<std::uint8_t>(state.connected_count + 1);
    }
    state.connected = true;
    motion_time = 0;
    PushState(Now());
}

// Puts the slot back to rest, but keeps the connection count and the light bar colours for the
// next pad. Once it returns, no light bar or vibration call can still be using the old pad,
// because those run under light_mutex.
void GameController::Disconnect() {
    std::scoped_lock lock{m_mutex};
    {
        std::scoped_lock light{light_mutex};
        gamepad = nullptr;
    }
    EmptyRing();
    gyro_available.exchange(false);
    // Saved across the reset so that the next SetGamepad counts on from it.
    const std::uint8_t count = state.connected_count;
    state = ControllerState{};
    state.connected_count = count;
    raw_angular_velocity = {};
    // A controller at rest measures gravity along y.
    raw_acceleration = {0, StandardGravity, 0};
    next_touch_id = 1;
    shake_held = false;
    tilt_held = {};
    touch_start = 0;
    motion_time = 0;
    shake_start = 0;
    tilt_angle = 0;
    shake_angle = 0;
    PushState(Now());
}

Gamepad* GameController::GetGamepad() const {
    std::scoped_lock light{light_mutex};
    return gamepad;
}

// The caller holds light_mutex. Without a pad nothing is sent; the colour stays stored for
// ApplyLightBar.
void GameController::SendLightBar(std::uint32_t packed) {
    if (gamepad != nullptr) {
        PadSpeaker::SetLed(gamepad, Red(packed), Green(packed), Blue(packed));
    }
}

void GameController::SetLightBarRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    SetLightBarColor(PackColor(r, g, b));
}

void GameController::SetLightBarColor(std::uint32_t packed) {
    std::scoped_lock light{light_mutex};
    // During an override the requested colour is dropped, not kept for later, and the override is
    // sent again.
    if (override_on) {
        SendLightBar(override_color);
        return;
    }
    light_bar_color = packed & 0xFFFFFF;
    SendLightBar(light_bar_color);
}

std::uint32_t GameController::GetLightBarColor() const {
    std::scoped_lock light{light_mutex};
    return light_bar_color;
}

// Works during an override too, as light_bar_color then equals override_color.
void GameController::ApplyLightBar() {
    std::scoped_lock light{light_mutex};
    SendLightBar(light_bar_color);
}

// Stores the colour in both fields, so GetLightBarColor reports it as well. The override lasts
// until ApplyUserColor.
void GameController::OverrideLightBar(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::scoped_lock light{light_mutex};
    override_on = false;
    light_bar_color = PackColor(r, g, b);
    SendLightBar(light_bar_color);
    override_color = light_bar_color;
    override_on = true;
}

// Unlike SetLightBarColor, this ends an override and always takes effect.
void GameController::ApplyUserColor(std::uint32_t packed) {
    std::scoped_lock light{light_mutex};
    override_on = false;
    light_bar_color = packed & 0xFFFFFF;
    SendLightBar(light_bar_color);
}

void GameController::SetVibration(std::uint8_t low, std::uint8_t high) {
    // Held through the Rumble call, so Disconnect cannot take the pad away in the middle of it.
    std::scoped_lock light{light_mutex};
    if (gamepad == nullptr) {
        return;
    }
    const auto settings = EmulatorSettingsImpl::GetInstance();
    if (!settings->input.vibration_enabled.Get(settings->config_mode)) {
        return;
    }
    // Stretches a byte to 16 bits: 0 stays 0 and 255 becomes 65535.
    const auto scale = [](std::uint8_t byte) {
        return static_cast<std::uint16_t>(static_cast<float>(byte) / 255.0f * 65535.0f);
    };
    PadSpeaker::Rumble(gamepad, scale(low), scale(high), 0xFFFFFFFF);
}

// The caller holds m_mutex; a time of 0 means now. The order matters: the settings shape the
// sensor values, the simulation may replace them, the orientation is integrated from the result,
// and only then is the finished state copied to the ring.
void GameController::PushState(std::uint64_t t) {
    if (t == 0) {
        t = Now();
    }
    for (std::size_t a = 0; a < AxisCount; ++a) {
        const std::int32_t target = state.axis_target[a];
        // A linear glide: from 128 to 255, after 11000 of the 33000 microseconds, the value is 128
        // * 2/3 + 255 * 1/3, cut to 170. Less than 16 away from the target, the axis jumps to it.
        if (state.smooth[a] && std::abs(state.axes[a] - target) >= 16) {
            const std::uint64_t elapsed = t - state.axis_time[a];
            const float f = std::min(1.0f, static_cast<float>(elapsed) / SmoothingUs);
            state.axes[a] = static_cast<std::int32_t>(
                static_cast<float>(state.axis_previous[a]) * (1.0f - f) +
                f * static_cast<float>(target));
        } else {
            state.axes[a] = target;
        }
    }

    const MotionSettings motion = ReadMotionSettings();
    const Vec3& r = raw_angular_velocity;
    float first = r.x;
    // The swap comes before the inversions, so those act on the swapped components: a raw {1, 2,
    // 3} with swap and invert_yaw gives {1, -3, 2}.
    float second = motion.swap_yaw_roll ? r.z : r.y;
    float third = motion.swap_yaw_roll ? r.y : r.z;
    if (motion.invert_x) {
        first = -first;
    }
    if (motion.invert_yaw) {
        second = -second;
    }
    if (motion.invert_roll) {
        third = -third;
    }
    state.angular_velocity = {first, second, third};
    const Vec3& a = raw_acceleration;
    // Follows the swap but not the inversions.
    state.acceleration = motion.swap_yaw_roll ? Vec3{a.x, a.z, a.y} : a;

    // Must run before UpdateOrientation, which uses the velocity set here and then overwrites
    // motion_time, from which both take their time step.
    UpdateMotionSimulation(t);
    UpdateOrientation(t);

    state.time = t;
    state.touch_time = touch_start != 0 ? t - touch_start : 0;

    // In a full ring this index is the head, so the oldest snapshot is overwritten and the head
    // moves on to the next oldest.
    ring[(ring_head + ring_count) % RingSize] = state;
    if (ring_count < RingSize) {
        ++ring_count;
    } else {
        ring_head = (ring_head + 1) % RingSize;
    }
}

// Imitates tilting and shaking for inputs without sensors. While either is active, or an angle is
// still returning to 0, it replaces the velocity and acceleration that came from the sensors.
void GameController::UpdateMotionSimulation(std::uint64_t t) {
    float s = 0;
    bool shaking = false;
    if (shake_start != 0) {
        // Guards the unsigned subtraction when the shake starts later than t.
        const std::uint64_t elapsed = t > shake_start ? t - shake_start : 0;
        // Let go after 0.2 s, the shake runs on to 1 s; held for 3 s, it ends at the first push
        // after the release.
        if (elapsed >= ShakeUs && !shake_held) {
            shake_start = 0;
        } else {
            shaking = true;
            s = std::sin(static_cast<float>(elapsed) * ShakeRadiansPerUs);
        }
    }
    // One direction gives plus a quarter turn, the other minus, both or neither 0.
    const float tilt_target =
        static_cast<float>(static_cast<int>(tilt_held[0]) - static_cast<int>(tilt_held[1])) *
        QuarterTurn;
    // Nothing to simulate: the sensor values set by PushState stay.
    if (!shaking && tilt_target == 0.0f && tilt_angle == 0.0f && shake_angle == 0.0f) {
        return;
    }
    float dt = 0;
    if (motion_time != 0 && t > motion_time) {
        dt = static_cast<float>(t - motion_time) / 1'000'000.0f;
        // After a gap of more than a second, or without a previous time, the step counts as 0: the
        // angles stand still and the velocity is 0.
        if (dt > 1.0f) {
            dt = 0;
        }
    }
    const float tilt_step = StepTowards(tilt_angle, tilt_target, TiltSpeed * dt);
    // The shake swings up to 0.3 radians to each side.
    const float shake_step = StepTowards(shake_angle, 0.3f * s, ShakeSpeed * dt);
    // The velocity comes from the step really taken, so it agrees with the change of the angle: a
    // tilt step of 0.0785 in 0.01 s reports 7.85.
    state.angular_velocity = {dt > 0 ? shake_step / dt : 0.0f, 0.0f,
                              dt > 0 ? tilt_step / dt : 0.0f};
    // Swings between -1.5 and 3.5 times gravity with s; without a shake it is plain gravity.
    const float magnitude = (2.5f * s + 1.0f) * StandardGravity;
    // Gravity as seen from the turned controller: upright it lies on y, and after a full tilt to
    // the positive side it lies on x.
    state.acceleration = {magnitude * std::sin(tilt_angle),
                          magnitude * std::cos(tilt_angle) * std::cos(shake_angle),
                          -magnitude * std::cos(tilt_angle) * std::sin(shake_angle)};
}

void GameController::UpdateOrientation(std::uint64_t t) {
    if (motion_time != 0 && t > motion_time) {
        // A long pause counts as 0.05 s at most, so one late push cannot throw the orientation far
        // off.
        const float dt = std::min(0.05f, static_cast<float>(t - motion_time) / 1'000'000.0f);
        if (dt > 0) {
            const Vec3& w = state.angular_velocity;
            Quaternion& q = state.orientation;
            // The rate of change of the orientation is half of q times the velocity taken as a
            // quaternion with w = 0.
            const Quaternion change = Hamilton(q, Quaternion{w.x, w.y, w.z, 0.0f});
            q = {q.x + 0.5f * dt * change.x, q.y + 0.5f * dt * change.y,
                 q.z + 0.5f * dt * change.z, q.w + 0.5f * dt * change.w};
            // Adding the step lengthens the quaternion a little each time; scaling it back to
            // length 1 keeps it a pure rotation.
            const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
            if (length > 0) {
                q = {q.x / length, q.y / length, q.z / length, q.w / length};
            }
        }
    }
    // Set on every push, even when nothing was integrated, so the next step measures from here.
    motion_time = t;
}

GameControllers* GameControllers::GetInstance() {
    // Freed through the virtual destructor at exit; the slots themselves stay.
    static const std::unique_ptr<GameControllers> instance{new GameControllers()};
    return instance.get();
}

GameControllers::GameControllers() {
    for (GameController*& slot : controllers) {
        slot = new GameController();
    }
}

GameControllers::~GameControllers() = default;

GameController* GameControllers::operator[](std::size_t index) const {
    if (index >= SlotCount) {
        UNREACHABLE_MSG("Index {} is out of bounds for GameControllers!", index);
    }
    return controllers[index];
}

// May run again whenever pads come or go. Slots whose pad is still present are left as they are,
// slots whose pad has gone are freed, and new pads fill the free slots in order.
void GameControllers::TryOpenSDLControllers() {
    std::vector<JoystickId> ids = Glue::GetGamepads();
    LOG_INFO(Input, "{} controllers are currently connected", ids.size());

    // Only the first four slots take pads here.
    constexpr std::size_t PlayerSlots = 4;
    std::array<bool, PlayerSlots> occupied{};
    std::vector<JoystickId> kept;
    for (std::size_t k = 0; k < PlayerSlots; ++k) {
        GameController& slot = *controllers[k];
        Gamepad* gamepad = slot.GetGamepad();
        if (gamepad == nullptr) {
            continue;
        }
        const JoystickId id = Glue::GetGamepadID(gamepad);
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            kept.push_back(id);
            occupied[k] = true;
            continue;
        }
        // The slot lets go of the pad before it is closed: a game thread's vibration or
        // light bar request never reaches a closed pad.
        slot.Disconnect();
        slot.user_id = -1;
        PadSpeaker::Detach(gamepad);
        Glue::CloseGamepad(gamepad);
    }

    const std::string selected = GetSelectedGamepadId();
    if (!selected.empty() && ids.size() >= 2) {
        // Moves the chosen pad to the front, where it is the first to be offered a slot; the
        // others keep their order, so [A, B, C] with C chosen becomes [C, A, B]. The search starts
        // at the second entry because the first needs no move. A pad that already holds a slot
        // keeps that slot.
        const auto match = std::find_if(ids.begin() + 1, ids.end(), [&](JoystickId id) {
            return GamepadGuidString(id) == selected;
        });
        if (match != ids.end()) {
            std::rotate(ids.begin(), match, match + 1);
        }
    }

    UserManager& users = Users();
    const auto settings = EmulatorSettingsImpl::GetInstance();
    for (const JoystickId id : ids) {
        // Already open in a slot; opening it again would give it a second one.
        if (std::find(kept.begin(), kept.end(), id) != kept.end()) {
            continue;
        }
        Gamepad* gamepad = Glue::OpenGamepad(id);
        if (gamepad == nullptr) {
            continue;
        }
        bool assigned = false;
        for (std::size_t k = 0; k < PlayerSlots && !assigned; ++k) {
            if (occupied[k]) {
                continue;
            }
            const auto player_index = static_cast<std::int32_t>(k + 1);
            User* user = users.GetUserByPlayerIndex(player_index);
            // A slot without a user for its player index is passed over, and the pad tries the
            // next one.
            if (user == nullptr) {
                LOG_INFO(Input, "User {} not found", player_index);
                continue;
            }
            LOG_INFO(Input, "Gamepad registered for slot {}! Handle: {}", k, id);
            GameController& slot = *controllers[k];
            occupied[k] = true;
            assigned = true;
            // Set before SetGamepad, so a slot that shows a pad already has its user.
            slot.user_id = user->user_id;
            users.LoginUser(user, player_index);
            slot.SetGamepad(gamepad);
            PadSpeaker::Attach(gamepad);
            if (settings->input.motion_controls_enabled.Get(settings->config_mode) &&
                Neighbours::ActiveTakesMotionText()) {
                using Glue::SensorType;
                if (EnableSensor(slot, gamepad, SensorType::Gyroscope)) {
                    LOG_INFO(Input, "Gyro initialized, poll rate: {}",
                             Glue::GetGamepadSensorDataRate(gamepad, SensorType::Gyroscope));
                } else {
                    LOG_ERROR(Input, "Failed to initialize gyro controls for gamepad {}",
                              slot.user_id.load());
                }
                if (EnableSensor(slot, gamepad, SensorType::Accelerometer)) {
                    LOG_INFO(Input, "Accel initialized, poll rate: {}",
                             Glue::GetGamepadSensorDataRate(gamepad, SensorType::Accelerometer));
                } else {
                    LOG_ERROR(Input, "Failed to initialize accel controls for gamepad {}",
                              slot.user_id.load());
                }
            }
        }
        // A pad no slot takes stays open; its events find no slot and reach nothing.
    }

    if (!g_first_open_done) {
        g_first_open_done = true;
        // Started without pads: slot 0 is connected with no gamepad.
        if (ids.empty()) {
            GameController& slot = *controllers[0];
            if (User* user = users.GetUserByPlayerIndex(1)) {
                slot.user_id = user->user_id;
                slot.SetGamepad(nullptr);
                users.LoginUser(user, 1);
            } else {
                // Without a first player the keyboard still plays as pad 0.
                slot.SetGamepad(nullptr);
            }
        }
    }
}

// NoSlot covers both a pad that is not open and an open pad that no slot took.
std::uint8_t GameControllers::GetGamepadIndexFromJoystickId(JoystickId id) const {
    Gamepad* gamepad = Glue::GetGamepadFromID(id);
    if (gamepad == nullptr) {
        return NoSlot;
    }
    for (std::size_t k = 0; k < SlotCount; ++k) {
        if (controllers[k]->GetGamepad() == gamepad) {
            return static_cast<std::uint8_t>(k);
        }
    }
    return NoSlot;
}

// Slots without a pad or a known user, and users whose colour number is outside 1 to 4, keep their
// colour. For the others this also ends a light bar override.
void GameControllers::ApplyUserColors() {
    const auto settings = UserSettingsImpl::GetInstance();
    for (GameController* slot : controllers) {
        if (slot->GetGamepad() == nullptr) {
            continue;
        }
        const std::optional<User> user = settings->GetUserManager().CopyUserByID(slot->user_id);
        if (!user) {
            continue;
        }
        if (const auto color = UserColor(user->user_color)) {
            slot->ApplyUserColor(*color);
        }
    }
}

void ResetFirstOpenForTests() {
    g_first_open_done = false;
}

// The number counts from 1: blue, red, green, magenta.
std::optional<std::uint32_t> UserColor(std::uint32_t user_color) {
    constexpr std::array<std::uint32_t, 4> colors{
        PackColor(0, 0, 255),
        PackColor(255, 0, 0),
        PackColor(0, 255, 0),
        PackColor(255, 0, 255),
    };
    if (user_color < 1 || user_color > colors.size()) {
        return std::nullopt;
    }
    return colors[user_color - 1];
}

// The run-time choice wins over the configured default. Its lock is released before the settings
// are read.
std::string GetSelectedGamepadId() {
    {
        SelectedGamepad& selected = Selected();
        std::scoped_lock lock{selected.lock};
        if (!selected.id.empty()) {
            return selected.id;
        }
    }
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->input.default_controller_id.Get(settings->config_mode);
}

// An empty ID drops the run-time choice, and the configured default applies again.
void SetSelectedGamepadId(const std::string& id) {
    SelectedGamepad& selected = Selected();
    std::scoped_lock lock{selected.lock};
    selected.id = id;
}

std::string GamepadGuidString(JoystickId id) {
    return Glue::GetGamepadGUIDForID(id);
}

std::optional<std::uint8_t> GetPlayerSlotForUser(std::int32_t user_id) {
    const std::optional<User> user =
        UserSettingsImpl::GetInstance()->GetUserManager().CopyUserByID(user_id);
    if (!user) {
        return std::nullopt;
    }
    // A user who holds no player index names no slot (and never one past the five).
    return SlotFromPlayerIndex(user->player_index);
}

// Player indexes count from 1 and slots from 0: player 1 has slot 0, and numbers outside 1 to
// SlotCount have none.
std::optional<std::uint8_t> SlotFromPlayerIndex(std::int32_t n) {
    if (n < 1 || n > static_cast<std::int32_t>(GameControllers::SlotCount)) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(n - 1);
}

} // namespace Input
