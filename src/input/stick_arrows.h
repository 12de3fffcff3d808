// Which keyboard keys move the left stick, as the overlay's navigation asks: a key bound to a
// left-stick direction also moves the overlay's focus like the arrow key of that direction.
// A stand-in until the input configuration lands: it answers from the bindings set here.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Input {

// The SDL key code of the arrow key for the left-stick direction `keycode` is bound to; 0 when
// it is bound to none. Any thread.
std::uint32_t ArrowKeyForStickBinding(std::uint32_t keycode);

// Replaces the bindings: pairs of {key code, arrow key code}.
void SetStickArrowBindings(std::vector<std::pair<std::uint32_t, std::uint32_t>> bindings);

} // namespace Input
