// The crowd of townspeople reaches as far as the islands' detail: two of the game's loaded
// crowd values are scaled by the detail scale, and the crowd list names every flagged member.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::Hooks {
struct WrapArguments;
}

namespace Orvane::CrowdReach {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// After the game's value loader returned.
void OnLoadValues(std::uint32_t value, const Hooks::WrapArguments* arguments, std::uint64_t result);
// In place of the game's script routine that lists the crowd; leaves one table on the script
// stack.
int CrowdList(std::uint64_t state);

} // namespace Orvane::CrowdReach

namespace Orvane::CrowdReachDetail {
// For tests: the scale Install takes in place of the game patches' one (0: theirs again).
void SetScale(float scale);
} // namespace Orvane::CrowdReachDetail
