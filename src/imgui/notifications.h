// Short messages that slide in at a corner of the overlay, stay for their time, fade out and
// make room for the next: one on screen, the others waiting in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vosNotifications {

// Corners: 0 top left, 1 top right, 2 bottom left, 3 bottom right. Icon kinds: 0 the program's
// icon, 1 settings, 2 profiles, 3 controller. Any thread.
void ShowNotification(std::string text, int corner, int icon_kind, float duration_seconds);
// `png` is the icon's picture (none when empty); with `icon_background` a light grey square is
// drawn behind it.
void ShowImageNotification(std::string text, int corner, std::vector<std::uint8_t> png,
                           bool icon_background, float duration_seconds);

// For tests, while the overlay is shut down: nothing on screen or waiting, as in a fresh process.
void ResetForTests();

} // namespace vosNotifications
