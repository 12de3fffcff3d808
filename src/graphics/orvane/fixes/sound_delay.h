// The sounds' pre-delay above 30 fps: every pre-delay passing through the game's routine starts
// (1 - step factor) x 2/30 s earlier, so that at 60 fps a sound starts 1/30 s earlier; one that
// this makes negative starts at once.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::SoundDelay {
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
}
