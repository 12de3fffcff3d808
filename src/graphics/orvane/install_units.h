// The installing units and services of the port's other parts that the hook installer calls:
// the game's interface and menus, the game-logic fixes, the crash catcher's image bounds and the
// title check. Until those parts exist these stand in for them: each installs nothing, notes
// that it was called and gives the result set for it (true at start).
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
// The result a unit with a bool result gives from now on.
void SetResult(std::string_view unit, bool result);
} // namespace Orvane::InstallUnits

#define ORVANE_INSTALL_UNIT(space, result)                                                         \
    namespace Orvane::space {                                                                      \
    result Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);   \
    }

ORVANE_INSTALL_UNIT(GraphicsMenu, void)

#undef ORVANE_INSTALL_UNIT

namespace Orvane::Catcher {
void SetImageEnd(std::uint64_t base);
void Trace(std::uint32_t mark, std::uint64_t value);
} // namespace Orvane::Catcher
