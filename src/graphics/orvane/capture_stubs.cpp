// Capture steps not written yet: each adds nothing to the frame, so a frame without them is a
// complete frame with empty arrays. A step's real body replaces its line here.
#include "graphics/orvane/capture_phases.h"

namespace Orvane::ParticleRecords {
void Write(std::uint64_t, std::uint64_t, std::uint64_t, Scene::Header&) {}
} // namespace Orvane::ParticleRecords
