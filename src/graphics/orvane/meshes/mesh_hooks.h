// The game's mesh builder and model unload, hooked to feed the mesh cache.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::Meshes {

// False, logged, when either place is not the expected code: the renderer must not start.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);

} // namespace Orvane::Meshes
