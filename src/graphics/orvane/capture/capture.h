// The capture of the game's frames into the scene ring: the frame graph's entry opens a frame
// in a free slot, the screen drawing closes and publishes it. The capture switch is on at start;
// while off, no game frame is captured.
#pragma once

#include <cstdint>

namespace Orvane {
// Flips the switch and returns its new value. Any thread.
bool ToggleCapture();
bool CaptureOn();
} // namespace Orvane

namespace Orvane::Capture {
// The frame-graph entry hook's body: the game's renderer and this frame's frame graph.
void CaptureFrame(std::uint64_t renderer, std::uint64_t frame_graph);
// The screen-drawing hook's body.
void CaptureScreen();
// After the game's particle manager ran, with the manager.
void CaptureParticles(std::uint64_t manager);
// The game's base, for its data cells (time step, pacing flag); set by the installer.
void SetGame(std::uint64_t base);

struct Context;
// For tests: a step run at the end of the phases "world" (3) and "characters" (4), before the
// lists go into the slot; null for none.
void SetStepForTests(void (*step)(Context&, std::uint32_t phase));
} // namespace Orvane::Capture

namespace Orvane::SceneRing {
// Closes the open frame, if any: header into the slot, pacing, publish.
void FinishCapture();
} // namespace Orvane::SceneRing
