// The mouse as parts of the console pad a keyboard cannot give: a stick, the motion sensors or
// the touchpad of pad slot 0, sampled every 33 ms by one SDL timer; and touchpad swipes, played
// from a mouse drag or on request. Setters and getters may be called from any thread; the event
// entry points belong to the main thread.
#pragma once

#include <cstdint>
#include <utility>

#include "sdl_window/input_glue.h"

namespace Input {

class GameController;

// 0 Off, 1 Joystick, 2 Gyro, 3 Touchpad.
enum MouseMode : int {
    MouseOff = 0,
    MouseJoystick = 1,
    MouseGyro = 2,
    MouseTouchpad = 3,
};

int GetMouseMode();
void SetMouseMode(int mode);
// The stick Joystick mode drives: 0 none, 1 left, 2 right.
void SetMouseJoystickStick(int stick);
int GetMouseJoystickStick();
void SetMouseMovementParams(float floor, float speed, float speed_offset);
void SetMouseSensitivity(float overall, float horizontal, float vertical);
// The factor on all mouse motion.
void SetMouseSpeed(float factor);
void SetMouseGyroRollMode(bool on);
// While held the mouse acts in Gyro mode whatever the mode; outside Joystick and Gyro mode the
// window holds the mouse meanwhile.
void SetMouseGyroHold(bool on);
void EnableTouchpadSwipe(bool on);
bool IsTouchpadSwipeEnabled();
void SetTouchpadSwipeThreshold(float pixels);
void SetTouchpadSwipeSpeed(float speed);
void SetTouchpadSwipeButtonDelay(std::uint32_t ms);

// Every mouse motion event, with its relative motion.
void OnMouseMotion(float xrel, float yrel);
// The left button while swipe emulation is on, with the window coordinates.
void TouchpadSwipeOnFingerDown(GameController* slot, float x, float y);
void TouchpadSwipeOnFingerUp(float x, float y);

// The 33 ms timer of pad slot `slot`; always asks to run again.
std::uint32_t MouseTick(void* slot, int timer, std::uint32_t interval);

// Mouse motion kept for the game's camera fixes, which take it.
void AddMouseDelta(float dx, float dy);
bool MouseDeltaTakenRecently();
std::pair<float, float> TakeMouseDelta();

// The touchpad point (0..1 each) of a pointer position in a window of that size; the centre for
// a window without a size.
std::pair<float, float> PointerToTouchpad(float x, float y, std::int32_t width,
                                          std::int32_t height);

// Where the mouse tick reads the mouse: SDL's relative motion and pointer state, unless replaced
// (null: SDL again).
using RelativeMouseSource = Frontend::InputGlue::MouseMotion (*)();
using MouseStateSource = Frontend::InputGlue::MouseState (*)();
void SetMouseSources(RelativeMouseSource relative, MouseStateSource state);

// One touchpad swipe, 0 up, 1 down, 2 left, 3 right, played on SDL timers; dropped while
// another runs.
void TriggerButtonSwipe(GameController* slot, std::uint32_t direction);

// The mouse record as a fresh process has it: mode off, the default settings, no gesture under
// way, no motion kept. For test programs, which run many cases in one process.
void ResetMouseForTests();

} // namespace Input
