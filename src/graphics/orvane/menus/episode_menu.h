// Keys, mouse buttons and the wheel on the game's episode select, which only listens to the pad:
// while that screen is up, chosen keys and buttons press player 1's d-pad and shoulder buttons
// and wheel notches become short d-pad taps. The screen is told by the game's debug print, which
// draws its text, running while the player-control code of the game does not.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/orvane/hooks.h"

union SDL_Event;

namespace Xbyak {
class CodeGenerator;
}

namespace Input {
class GameController;
}

namespace Orvane::EpisodeMenu {

struct KeyButton {
    std::int32_t key;
    std::uint32_t button;
};
extern const std::array<KeyButton, 17> kKeyButtons;

// A key or mouse button this pressed and has not released yet.
struct HeldInput {
    std::int32_t input;
    std::uint32_t button;
};

constexpr Hooks::Place DebugPrint = Hooks::Prologue(0x15121F0);
constexpr std::uint32_t TapMs = 70;
constexpr std::size_t MaxTaps = 10;

// Only with the built-in patch "Episode Select (All Complete)" applied.
void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
void OnDebugPrint(std::uint32_t value, const Hooks::Arguments* registers, std::uint64_t frame);
// The game's player-control code ran this frame.
void NotePlayerControl();
// Whether the episode select is on screen at game frame `now`.
bool ScreenUp(std::uint64_t now);
// Main thread, first for every key, mouse-button and wheel event; true when it was taken.
bool OnEvent(const SDL_Event& event, Input::GameController& controller);
unsigned OnTapTimer(unsigned interval, void* user);

// Nothing held, queued or seen; for tests.
void ResetForTests();

} // namespace Orvane::EpisodeMenu
