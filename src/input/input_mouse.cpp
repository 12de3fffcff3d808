/*
 * Turns mouse motion and buttons into calls on a pad slot. MouseTick, on the timer thread, picks
 * the converter for the current mode and moves a drag gesture one step on; TriggerButtonSwipe
 * plays its swipe through two chained one-shot timers of its own. Settings and gesture state cross
 * between threads in the atomics of one shared record, so a drag's end point is stored before the
 * state that starts its playback. Camera motion travels apart, under a mutex: while something
 * keeps taking it, the joystick converter leaves its stick at rest.
 */
#include "input/input_mouse.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include "common/logging/log.h"
#include "input/controller.h"
#include "input/timing.h"
#include "sdl_window/sdl_window.h"

namespace Input {

namespace {

namespace Glue = Frontend::InputGlue;

constexpr std::uint32_t SwipeMoveMs = 100;
constexpr auto CameraTakeLife = std::chrono::milliseconds{200};

// A touchpad position as fractions of the pad's size: x grows to the right, y downwards.
struct Point {
    float x;
    float y;
};

constexpr std::array<Point, 4> ButtonSwipeEnds{{{0.5f, 0.25f}, {0.5f, 0.75f}, {0.25f, 0.5f},
                                                {0.75f, 0.5f}}};
// Indexed by the drag's direction in steps of 45 degrees, clockwise on the screen: 0 right, 2
// down, 4 left, 6 up. The order must match the rounding in TouchpadSwipeOnFingerUp.
constexpr std::array<Point, 8> SectorEnds{{{0.9f, 0.5f},
                                           {0.9f, 0.9f},
                                           {0.5f, 0.9f},
                                           {0.1f, 0.9f},
                                           {0.1f, 0.5f},
                                           {0.1f, 0.1f},
                                           {0.5f, 0.1f},
                                           {0.9f, 0.1f}}};

// TouchpadSwipeOnFingerUp enters SwipePress and the ticks do the rest. Press and move last two
// ticks each and release one, so an undisturbed gesture ends on its fifth tick.
enum SwipeState : int { SwipeIdle = 0, SwipePress = 1, SwipeMove = 2, SwipeRelease = 3 };

// One process-wide record of single words: the timer thread reads what the main thread writes.
struct MouseRecord {
    std::atomic<int> mode{MouseOff};
    std::atomic<int> stick{0};
    std::atomic<float> floor{0.5f};
    std::atomic<float> speed{1.0f};
    std::atomic<float> speed_offset{0.125f};
    std::array<std::atomic<float>, 3> sensitivity{1.0f, 1.0f, 1.0f};
    std::atomic<float> speed_factor{1.0f};
    std::atomic<bool> roll_mode{false};
    std::atomic<bool> gyro_hold{false};
    // The hold as the last tick saw it. Its difference from gyro_hold tells the tick that the hold
    // has just begun or ended.
    std::atomic<bool> gyro_hold_seen{false};
    // The mouse has pushed the stick off centre and one centring write is still owed.
    std::atomic<bool> stick_moved{false};
    std::atomic<bool> swipe_enabled{false};
    std::atomic<bool> finger_down{false};
    std::atomic<float> start_x{0};
    std::atomic<float> start_y{0};
    // Measured in the same window coordinates as the drag; a shorter drag counts as a tap.
    std::atomic<float> threshold{15.0f};
    std::atomic<float> swipe_speed{0.005f};
    std::atomic<float> end_x{0.5f};
    std::atomic<float> end_y{0.5f};
    std::atomic<int> swipe_state{SwipeIdle};
    std::atomic<int> swipe_ticks{0};
    // The slot the running gesture touches, so that it can be lifted from anywhere.
    std::atomic<GameController*> swipe_slot{nullptr};
    // Claimed by TriggerButtonSwipe and cleared by ReleaseButtonSwipe. While it is set no other
    // swipe can change the direction that the timers read.
    std::atomic<bool> button_swipe_busy{false};
    std::atomic<std::uint32_t> button_swipe_direction{0};
    std::atomic<std::uint32_t> button_swipe_delay{200};
    std::atomic<RelativeMouseSource> relative_source{nullptr};
    std::atomic<MouseStateSource> state_source{nullptr};
};

MouseRecord& Mouse() {
    static MouseRecord record;
    return record;
}

// The two sums are added to, read and cleared as a pair, hence a mutex rather than separate
// atomics.
struct CameraMotion {
    std::mutex lock;
    float dx = 0;
    float dy = 0;
    std::chrono::steady_clock::time_point last_take{};
    // A default last_take is the clock's epoch, which could lie within the last 200 ms; this flag
    // keeps that from passing for a take.
    bool taken = false;
};

CameraMotion& Camera() {
    static CameraMotion camera;
    return camera;
}

// The caller holds camera.lock. AddMouseDelta needs this form because the mutex is not recursive:
// calling MouseDeltaTakenRecently with the lock held would deadlock.
bool TakenRecentlyLocked(const CameraMotion& camera) {
    return camera.taken && std::chrono::steady_clock::now() - camera.last_take <= CameraTakeLife;
}

Glue::MouseMotion RelativeMotion() {
    if (const RelativeMouseSource source = Mouse().relative_source.load()) {
        return source();
    }
    return Glue::GetRelativeMouseState();
}

Glue::MouseState PointerState() {
    if (const MouseStateSource source = Mouse().state_source.load()) {
        return source();
    }
    return Glue::GetMouseState();
}

std::pair<int, int> StickAxes(int stick) {
    if (stick == 2) {
        return {static_cast<int>(Axis::RightX), static_cast<int>(Axis::RightY)};
    }
    return {static_cast<int>(Axis::LeftX), static_cast<int>(Axis::LeftY)};
}

void CentreStick(GameController& slot, int stick) {
    if (stick != 1 && stick != 2) {
        return;
    }
    const auto [x_axis, y_axis] = StickAxes(stick);
    slot.Axis(x_axis, 128, false);
    slot.Axis(y_axis, 128, false);
}

// Maps a signed deflection to the axis range 0..255 with 128 at rest: 38.4 gives 166, -200 gives
// 0, and 128 is clamped to 127 and gives 255.
int StickValue(double v) {
    return static_cast<int>(std::trunc(std::clamp(v, -128.0, 127.0))) + 128;
}

// Converts the motion since the last reading to a direction and a deflection. With the default
// settings a motion of (3, 4) has length 5, so r is 5 + 16 = 21; the floor of 64 wins, and the
// axes become 128 + 38 = 166 and 128 + 51 = 179.
void MouseToJoystick(GameController& slot) {
    MouseRecord& mouse = Mouse();
    const int stick = mouse.stick;
    if (stick != 1 && stick != 2) {
        return;
    }
    const auto [x_axis, y_axis] = StickAxes(stick);
    const Glue::MouseMotion motion = RelativeMotion();
    const float k = mouse.speed_factor * mouse.sensitivity[0];
    float dx = k * mouse.sensitivity[1] * motion.x;
    float dy = k * mouse.sensitivity[2] * motion.y;
    const double r = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy) *
                         mouse.speed +
                     128.0 * mouse.speed_offset;
    const double least = 128.0 * mouse.floor;
    // The floor is tested first, so a floor above 1 yields more than 128 here and is cut only by
    // StickValue.
    const double m = least > r ? least : std::min(r, 128.0);
    const double angle = std::atan2(static_cast<double>(dy), static_cast<double>(dx));
    // The motion already goes to whoever takes the camera delta; moving the stick as well would
    // apply it twice. Zeroing it here also lets the branch below centre a stick that was deflected
    // before.
    if (MouseDeltaTakenRecently()) {
        dx = 0;
        dy = 0;
    }
    if (dx != 0 || dy != 0) {
        slot.Axis(x_axis, StickValue(m * std::cos(angle)), false);
        slot.Axis(y_axis, StickValue(m * std::sin(angle)), false);
        mouse.stick_moved = true;
    } else if (mouse.stick_moved) {
        // Centred once, not on each idle tick, so that a resting mouse does not keep overwriting
        // the axes.
        slot.Axis(x_axis, 128, false);
        slot.Axis(y_axis, 128, false);
        mouse.stick_moved = false;
    }
}

// Scales by the speed factor alone; the sensitivities and the movement parameters play no part. A
// motion of 50 to the right at factor 1 gives a rate of -0.5, on the second component or, in roll
// mode, on the third.
void MouseToGyro(GameController& slot) {
    MouseRecord& mouse = Mouse();
    const Glue::MouseMotion motion = RelativeMotion();
    const float dx = motion.x * mouse.speed_factor;
    const float dy = motion.y * mouse.speed_factor;
    slot.SetAcceleration({0, StandardGravity, 0});
    if (mouse.roll_mode) {
        slot.SetGyro({dy / -100.0f, 0, dx / -100.0f});
    } else {
        slot.SetGyro({dy / -100.0f, dx / -100.0f, 0});
    }
}

// The left mouse button is the finger and the right one the touchpad's click, so the finger can
// slide without clicking. Without a window the position is the centre.
void MouseToTouchpad(GameController& slot) {
    const Glue::MouseState pointer = PointerState();
    const Frontend::WindowSDL* window = Frontend::GetWindow();
    const auto [x, y] = window == nullptr ? std::pair{0.5f, 0.5f}
                                          : PointerToTouchpad(pointer.x, pointer.y,
                                                              window->GetWidth(),
                                                              window->GetHeight());
    const Point point{x, y};
    constexpr std::uint32_t LeftMask = 1u << 0;
    constexpr std::uint32_t RightMask = 1u << 2;
    slot.SetTouchpadState(0, (pointer.buttons & LeftMask) != 0, point.x, point.y);
    slot.Button(ButtonTouchpad, (pointer.buttons & RightMask) != 0);
}

// Lifts the emulated finger of a running drag gesture.
void ReleaseSwipe(GameController& slot) {
    MouseRecord& mouse = Mouse();
    slot.SetTouchpadState(0, false, mouse.end_x, mouse.end_y);
    slot.Button(ButtonTouchpad, false);
    mouse.swipe_state = SwipeIdle;
}

// One step per tick, on the timer thread. The finger must first be seen down at the centre, then
// at the end point; lifting it at that same point completes the swipe.
void AdvanceSwipe(GameController& slot) {
    MouseRecord& mouse = Mouse();
    switch (mouse.swipe_state.load()) {
    case SwipePress:
        slot.SetTouchpadState(0, true, 0.5f, 0.5f);
        slot.Button(ButtonTouchpad, true);
        if (++mouse.swipe_ticks >= 2) {
            mouse.swipe_state = SwipeMove;
            mouse.swipe_ticks = 0;
        }
        break;
    case SwipeMove:
        slot.SetTouchpadState(0, true, mouse.end_x, mouse.end_y);
        if (++mouse.swipe_ticks >= 2) {
            mouse.swipe_state = SwipeRelease;
            mouse.swipe_ticks = 0;
        }
        break;
    case SwipeRelease:
        ReleaseSwipe(slot);
        break;
    default:
        break;
    }
}

void ReleaseButtonSwipe(GameController& slot, Point at) {
    slot.SetTouchpadState(0, false, at.x, at.y);
    slot.Button(ButtonTouchpad, false);
    Mouse().button_swipe_busy = false;
}

// Last step of a button swipe. Returning 0 ends the SDL timer, so each step runs once.
std::uint32_t ButtonSwipeRelease(void* data, int, std::uint32_t) {
    ReleaseButtonSwipe(*static_cast<GameController*>(data),
                       ButtonSwipeEnds[Mouse().button_swipe_direction]);
    return 0;
}

std::uint32_t ButtonSwipeMove(void* data, int, std::uint32_t) {
    auto& slot = *static_cast<GameController*>(data);
    const Point end = ButtonSwipeEnds[Mouse().button_swipe_direction];
    slot.SetTouchpadState(0, true, end.x, end.y);
    if (AddTimer(SwipeMoveMs, &ButtonSwipeRelease, data) == 0) {
        // Nothing else would lift the finger or let the next swipe start.
        LOG_ERROR(Input, "TriggerButtonSwipe: SDL_AddTimer failed, releasing immediately");
        ReleaseButtonSwipe(slot, end);
    }
    return 0;
}

} // namespace

int GetMouseMode() {
    return Mouse().mode;
}

void SetMouseMode(int mode) {
    Mouse().mode = mode;
}

void SetMouseJoystickStick(int stick) {
    Mouse().stick = stick;
}

int GetMouseJoystickStick() {
    return Mouse().stick;
}

void SetMouseMovementParams(float floor, float speed, float speed_offset) {
    MouseRecord& mouse = Mouse();
    mouse.floor = floor;
    mouse.speed = speed;
    mouse.speed_offset = speed_offset;
}

void SetMouseSensitivity(float overall, float horizontal, float vertical) {
    MouseRecord& mouse = Mouse();
    mouse.sensitivity[0] = overall;
    mouse.sensitivity[1] = horizontal;
    mouse.sensitivity[2] = vertical;
}

void SetMouseSpeed(float factor) {
    Mouse().speed_factor = factor;
}

void SetMouseGyroRollMode(bool on) {
    Mouse().roll_mode = on;
}

// Only stores the wish for the pad; the next tick resets the sensors or the stick. The window's
// relative mode is left alone in Joystick and Gyro mode, where ending the hold would otherwise
// switch it off.
void SetMouseGyroHold(bool on) {
    MouseRecord& mouse = Mouse();
    mouse.gyro_hold = on;
    const int mode = mouse.mode;
    if (mode != MouseJoystick && mode != MouseGyro) {
        if (const Frontend::WindowSDL* window = Frontend::GetWindow()) {
            Glue::SetWindowRelativeMouseMode(window->GetSDLWindow(), on);
        }
    }
}

void EnableTouchpadSwipe(bool on) {
    MouseRecord& mouse = Mouse();
    mouse.swipe_enabled = on;
    if (on) {
        LOG_INFO(Input, "Touchpad swipe emulation enabled");
    } else {
        LOG_INFO(Input, "Touchpad swipe emulation disabled");
    }
    if (!on) {
        mouse.finger_down = false;
        // The sequence only advances while the emulation is on: lift its finger now.
        GameController* slot = mouse.swipe_slot;
        if (mouse.swipe_state != SwipeIdle && slot != nullptr) {
            ReleaseSwipe(*slot);
        }
    }
}

bool IsTouchpadSwipeEnabled() {
    return Mouse().swipe_enabled;
}

void SetTouchpadSwipeThreshold(float pixels) {
    Mouse().threshold = pixels;
}

void SetTouchpadSwipeSpeed(float speed) {
    Mouse().swipe_speed = speed;
}

// A delay of 0 becomes 1, so the timer for the move is not asked for an empty interval.
void SetTouchpadSwipeButtonDelay(std::uint32_t ms) {
    Mouse().button_swipe_delay = ms == 0 ? 1 : ms;
}

std::pair<float, float> PointerToTouchpad(float x, float y, std::int32_t width,
                                          std::int32_t height) {
    // A window of no size has no position to speak of: the finger rests at the centre.
    if (width <= 0 || height <= 0) {
        return {0.5f, 0.5f};
    }
    // Clamped because a pointer can be reported outside the window. For a width of 1280, x = 960
    // gives 0.75 and x = -20 gives 0.
    return {std::clamp(x / static_cast<float>(width), 0.0f, 1.0f),
            std::clamp(y / static_cast<float>(height), 0.0f, 1.0f)};
}

void ResetMouseForTests() {
    MouseRecord& mouse = Mouse();
    // Atomics cannot be assigned as a whole, so the record is rebuilt in place, which brings back
    // every default above. No timer callback may use the record meanwhile.
    std::destroy_at(&mouse);
    std::construct_at(&mouse);
    CameraMotion& camera = Camera();
    std::scoped_lock lk{camera.lock};
    camera.dx = 0;
    camera.dy = 0;
    camera.last_take = {};
    camera.taken = false;
}

void SetMouseSources(RelativeMouseSource relative, MouseStateSource state) {
    Mouse().relative_source = relative;
    Mouse().state_source = state;
}

// Feeds the camera delta under the same conditions in which the tick would drive a stick: Joystick
// mode, no gyro hold, stick 1 or 2.
void OnMouseMotion(float xrel, float yrel) {
    MouseRecord& mouse = Mouse();
    const int stick = mouse.stick;
    if (mouse.mode != MouseJoystick || mouse.gyro_hold || (stick != 1 && stick != 2)) {
        return;
    }
    const float s = mouse.speed_factor;
    AddMouseDelta(s * xrel * mouse.sensitivity[0] * mouse.sensitivity[1],
                  s * yrel * mouse.sensitivity[0] * mouse.sensitivity[2]);
}

void TouchpadSwipeOnFingerDown(GameController* slot, float x, float y) {
    MouseRecord& mouse = Mouse();
    if (slot == nullptr) {
        return;
    }
    // A new press during playback cuts the old gesture short; its finger is lifted before the new
    // drag begins.
    if (mouse.swipe_state != SwipeIdle) {
        ReleaseSwipe(*slot);
    }
    mouse.swipe_slot = slot;
    mouse.finger_down = true;
    mouse.start_x = x;
    mouse.start_y = y;
}

// Decides between swipe and tap and starts the playback. An up without a recorded down, as after
// the emulation was switched off in mid-drag, is ignored.
void TouchpadSwipeOnFingerUp(float x, float y) {
    MouseRecord& mouse = Mouse();
    if (!mouse.finger_down) {
        return;
    }
    mouse.finger_down = false;
    // A tap keeps this end point and runs through the same steps, so it clicks the centre without
    // moving.
    mouse.end_x = 0.5f;
    mouse.end_y = 0.5f;
    const float dx = x - mouse.start_x;
    const float dy = y - mouse.start_y;
    if (std::sqrt(dx * dx + dy * dy) >= mouse.threshold) {
        // Straight up, dx = 0 and dy = -100, gives an angle of -pi/2 and nearest = -2; the wrap
        // below turns that into sector 6, the top of the pad. Both -4 and 4 become sector 4, left.
        const auto nearest = static_cast<int>(std::round(std::atan2(dy, dx) / (std::numbers::pi_v<float> / 4.0f)));
        const int sector = ((nearest % 8) + 8) % 8;
        mouse.end_x = SectorEnds[static_cast<std::size_t>(sector)].x;
        mouse.end_y = SectorEnds[static_cast<std::size_t>(sector)].y;
        LOG_DEBUG(Input, "Touchpad swipe: dx={} dy={} sector={}", dx, dy, sector);
    } else {
        LOG_DEBUG(Input, "Touchpad tap: dx={} dy={}", dx, dy);
    }
    // The state goes last: once a tick sees SwipePress, the end point and the tick count must
    // already be in place.
    mouse.swipe_ticks = 0;
    mouse.swipe_state = SwipePress;
}

std::uint32_t MouseTick(void* data, int, std::uint32_t interval) {
    auto& slot = *static_cast<GameController*>(data);
    MouseRecord& mouse = Mouse();
    // Read once, so that a change by another thread during this tick cannot split the comparison
    // from the stored value; it is picked up by the next tick.
    const bool hold = mouse.gyro_hold;
    if (hold != mouse.gyro_hold_seen) {
        mouse.gyro_hold_seen = hold;
        if (!hold) {
            // Outside Gyro mode no converter writes the gyro, so the last rate would go on turning
            // the pad.
            slot.SetGyro({});
        } else if (mouse.mode == MouseJoystick) {
            // MouseToJoystick stops running during the hold and would leave the stick deflected.
            CentreStick(slot, mouse.stick);
        }
    }
    switch (mouse.gyro_hold_seen ? static_cast<int>(MouseGyro) : mouse.mode.load()) {
    case MouseJoystick:
        MouseToJoystick(slot);
        break;
    case MouseGyro:
        MouseToGyro(slot);
        break;
    case MouseTouchpad:
        MouseToTouchpad(slot);
        break;
    default:
        break;
    }
    if (mouse.swipe_enabled) {
        // Gives EnableTouchpadSwipe a slot to release even when no finger-down has named one.
        if (mouse.swipe_slot == nullptr) {
            mouse.swipe_slot = &slot;
        }
        AdvanceSwipe(slot);
    }
    return interval;
}

// Motion counts only while someone takes it. Otherwise the sums are cleared, so that a first take
// after a pause does not get old motion as one jump.
void AddMouseDelta(float dx, float dy) {
    CameraMotion& camera = Camera();
    std::scoped_lock lock{camera.lock};
    if (!TakenRecentlyLocked(camera)) {
        camera.dx = 0;
        camera.dy = 0;
        return;
    }
    camera.dx += dx;
    camera.dy += dy;
}

bool MouseDeltaTakenRecently() {
    CameraMotion& camera = Camera();
    std::scoped_lock lock{camera.lock};
    return TakenRecentlyLocked(camera);
}

// Each take also renews the 200 ms in which motion is gathered and the joystick converter stands
// back. The first take after a longer pause therefore opens the window and may return only what
// was left over from before.
std::pair<float, float> TakeMouseDelta() {
    CameraMotion& camera = Camera();
    std::scoped_lock lock{camera.lock};
    camera.last_take = std::chrono::steady_clock::now();
    camera.taken = true;
    const std::pair<float, float> taken{camera.dx, camera.dy};
    camera.dx = 0;
    camera.dy = 0;
    return taken;
}

void TriggerButtonSwipe(GameController* slot, std::uint32_t direction) {
    if (slot == nullptr || direction > 3) {
        return;
    }
    MouseRecord& mouse = Mouse();
    bool idle = false;
    // The exchange lets one of several simultaneous callers through; the others drop their swipe.
    if (!mouse.button_swipe_busy.compare_exchange_strong(idle, true)) {
        return;
    }
    mouse.button_swipe_direction = direction;
    slot->SetTouchpadState(0, true, 0.5f, 0.5f);
    slot->Button(ButtonTouchpad, true);
    // Press at the centre now, move after the delay, release 100 ms later: 300 ms in all with the
    // default delay of 200. The slot must outlive both timers.
    if (AddTimer(mouse.button_swipe_delay, &ButtonSwipeMove, slot) == 0) {
        LOG_ERROR(Input, "TriggerButtonSwipe: SDL_AddTimer failed, releasing immediately");
        ReleaseButtonSwipe(*slot, {0.5f, 0.5f});
    }
}

} // namespace Input
