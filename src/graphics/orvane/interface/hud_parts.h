// The vell meter, health bar and crosshair of the game's HUD switched off or on by the port's
// settings, by turning the first byte of the game functions that draw them into a return.
#pragma once

#include <cstdint>

namespace Orvane::Settings {
struct Values;
}

namespace Orvane::HudParts {

// Keeps the game and applies the current settings.
void SetGame(std::uint64_t base);
// Applies the three switches; nothing before SetGame. A function whose code is not the
// expected code is reported by its address and left alone; the others are still switched.
// Called on the render thread whenever it takes changed settings: each switch is one byte.
void Set(const Settings::Values& values);

// Forgets the game; for tests.
void ResetForTests();

} // namespace Orvane::HudParts
