// The mouse's role for the game and the mouse-to-touchpad swipe switch. The input handling that
// acts on them comes later; until then they are only kept.
#pragma once

namespace Input {

// 0 off, 1 joystick, 2 gyro, 3 touchpad.
int GetMouseMode();
void SetMouseMode(int mode);
// While on, the game window keeps the mouse out of relative mode.
bool IsTouchpadSwipeEnabled();
void EnableTouchpadSwipe(bool on);

} // namespace Input
