// The comic camera above 30 fps: its frame counts become counts of real frames, its two
// per-frame blend factors factors for the frame's real length (with the matching corrections of
// its move), and a per-frame count of its move advances once per whole 30 fps step.
#pragma once

#include <cstdint>

#include <xbyak/xbyak.h>

namespace Orvane::ComicCamera {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// A factor f applied once per 30 fps frame, for a frame of s steps: 1 - (1 - f)^s; the
// correction gets (1 - f)^(1 - s). Factors outside (0, 1) and steps of 1 or more pass unchanged.
float Smooth(float* correction, float factor);
// Stub 2 or 3: the corrected factor in all lanes of `destination`; everything else kept.
std::uint64_t EmitSmoothCall(Xbyak::CodeGenerator& generator, std::uint64_t base,
                             const Xbyak::Xmm& source, const Xbyak::Xmm& destination,
                             float* correction, std::uint64_t back);

} // namespace Orvane::ComicCamera

namespace Orvane::ComicCameraDetail {
// For tests: the two corrections and the step accumulator, and their start values again.
float* Corrections();
float Accumulator();
void Reset();
} // namespace Orvane::ComicCameraDetail
