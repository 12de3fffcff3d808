/*
 * Keeps the mouse mode and the swipe switch in two independent process-wide atomics, which setters
 * and getters may reach from different threads.
 */
#include "input/mouse_mode.h"

#include <atomic>

namespace Input {

namespace {
std::atomic<int> g_mouse_mode{0};
std::atomic<bool> g_touchpad_swipe{false};
} // namespace

int GetMouseMode() {
    return g_mouse_mode;
}

void SetMouseMode(int mode) {
    g_mouse_mode = mode;
}

bool IsTouchpadSwipeEnabled() {
    return g_touchpad_swipe;
}

void EnableTouchpadSwipe(bool on) {
    g_touchpad_swipe = on;
}

} // namespace Input
