// The services of the port's other parts that the hook installer calls: the crash catcher's
// image bounds. Until those parts exist these stand in for them: each does nothing and notes
// that it was called.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::InstallUnits {
// The units called so far, by name, in order.
std::vector<std::string> Calls();
void ClearCalls();
} // namespace Orvane::InstallUnits

namespace Orvane::Catcher {
void SetImageEnd(std::uint64_t base);
void Trace(std::uint32_t mark, std::uint64_t value);
} // namespace Orvane::Catcher
