// The low energy alert's volume setting (50 percent is the game's volume): the volume the game
// loads for the alert becomes the unit's factor, and a factor above 1 reaches the alert's sound
// through one more call of a game routine where the game starts it.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::LowEnergyAlert {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// Percentages above 100 count as 100; from the next alert on.
void SetVolume(std::uint32_t percent);

} // namespace Orvane::LowEnergyAlert

namespace Orvane::LowEnergyAlertDetail {
// For tests: the volume factor and the boost as the stubs read them.
float Volume();
float Boost();
} // namespace Orvane::LowEnergyAlertDetail
