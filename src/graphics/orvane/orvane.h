// The one place the game executable's code is changed: every unit's hooks go in, in a fixed
// order, when the loader maps the game, and then the renderer starts.
#pragma once

#include <cstdint>

namespace Orvane {

// After every module the loader maps; acts for the game executable of the game's releases only.
void Install(std::uint64_t base);
// With the renderer's start replaced, for a run without a window.
void InstallWith(std::uint64_t base, void (*start_renderer)());
// The game's main thread, before it enters the game: until the pipeline builds are done.
void WaitForPipelines();

} // namespace Orvane
