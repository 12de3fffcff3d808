// Capture steps not written yet: each adds nothing to the frame, so a frame without them is a
// complete frame with empty arrays. A step's real body replaces its line here.
#include "graphics/orvane/capture_phases.h"

namespace Orvane::Capture {

void CaptureConstants(Context&) {}
void Invert(float result[16], const float[16]) {
    std::memset(result, 0, 16 * sizeof(float));
}
void CaptureDeformers(Context&) {}
void CaptureCasters(Context&) {}
void CaptureLeaves(Context&, std::uint32_t) {}

} // namespace Orvane::Capture

