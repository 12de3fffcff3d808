// Capture steps not written yet: each adds nothing to the frame, so a frame without them is a
// complete frame with empty arrays. A step's real body replaces its line here.
#include "graphics/orvane/capture_phases.h"

namespace Orvane::Capture {

void AddEnemy(Context&, std::uint64_t, std::uint32_t, std::uint64_t, std::uint64_t,
              std::uint32_t) {}
std::uint32_t CascadeMask(const CascadePlanes&, std::uint32_t, const std::array<float, 6>&,
                          const float[16], std::uint32_t& whole) {
    whole = 0;
    return 0;
}
bool MeshWithTexture(const Context&, std::uint64_t, std::uint32_t, const Meshes::MeshRecord*&,
                     std::uint64_t&, std::uint32_t&, std::uint32_t&) {
    return false;
}
std::array<std::uint32_t, 16> EnemyLayout(std::uint64_t) {
    return {};
}
ClipHistory CharacterClipHistory() {
    return {};
}
void CaptureMetaballs(Context&) {}
void CaptureBranches(Context&) {}
void CaptureGrass(Context&) {}
void CaptureDecals(Context&) {}
void CaptureCharacterGlass(Context&) {}
void CaptureOutlines(Context&) {}
void CaptureEffectDraws(Context&) {}
void CaptureWaterDraws(Context&) {}

} // namespace Orvane::Capture

namespace Orvane::ParticleRecords {
void Write(std::uint64_t, std::uint64_t, std::uint64_t, Scene::Header&) {}
} // namespace Orvane::ParticleRecords
