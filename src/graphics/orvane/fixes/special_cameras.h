// The special attack camera and the second special camera turn by their own sensitivities, 0 to
// 200 percent, and above 30 frames per second by the real length of the frame.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::SpecialCameras {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// Both percentages are taken as at most 200; from the next frame on.
void SetSensitivity(std::uint32_t special_attack, std::uint32_t second);

} // namespace Orvane::SpecialCameras

namespace Orvane::SpecialCamerasDetail {
// For tests: factors A and B as the stubs read them.
float FactorA();
float FactorB();
} // namespace Orvane::SpecialCamerasDetail
