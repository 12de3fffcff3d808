// The names that input files may use on either side of a binding, and their codes in the
// binding engine. Filled before main, read-only afterwards: any thread may read them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Input {

// Output code of a button name: SDL gamepad button numbers 0 to 19, the port's touchpad zones
// and gestures 27 to 36, one-bit codes for the outputs the binding engine handles itself, and
// 0x8000000 plus 0 to 7 for the game's own actions.
extern const std::map<std::string, std::uint32_t, std::less<>> ButtonCodes;

// Hotkey codes, 0xF0000000 plus a number.
extern const std::map<std::string, std::uint32_t, std::less<>> HotkeyCodes;

// The SDL gamepad axis (0 left x, 1 left y, 2 right x, 3 right y, 4 and 5 the triggers) and the
// deflection that the bound input produces.
struct AxisMapping {
    std::uint32_t axis;
    std::int16_t value;

    bool operator==(const AxisMapping&) const = default;
};
extern const std::map<std::string, AxisMapping, std::less<>> AxisCodes;

// SDL keycodes, SDL mouse button numbers and the four wheel directions.
extern const std::map<std::string, std::uint32_t, std::less<>> KeyCodes;

// The key code that stands for no input.
inline constexpr std::uint32_t UnmappedKey = 0xFFFFFFFE;

} // namespace Input
