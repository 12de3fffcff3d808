// The game's occlusion test of object boxes: while the port's field of view is wider than the
// game's or the far detail is raised, boxes whose projection covers at most a few cells of the
// screen are answered here from the detail settings; every other box goes to the game's test.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::OcclusionTest {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// In place of the game's test (view, object); the game's result when it asks the game.
std::uint64_t Test(std::uint64_t view, std::uint64_t object);

} // namespace Orvane::OcclusionTest
