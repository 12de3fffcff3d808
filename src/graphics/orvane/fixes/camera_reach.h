// The camera's obstacle test grows a value by a fixed amount per frame, tuned for 30 frames per
// second; the amount becomes three times the frame time of the camera's clock, at most 0.1.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::CameraReach {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);

} // namespace Orvane::CameraReach
