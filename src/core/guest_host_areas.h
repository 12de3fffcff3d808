// Host memory that is the guest's all the same: thread areas made before the game's heap
// exists, and the signal stacks the game's handlers run on. Outside the guest space only these
// areas, and the host stack a call runs on (the program's own calls of served exports), take
// writes from served calls (GuestCanWrite); any other host address a game names is refused,
// mapped or not. Reads there are still answered by the host's own map, since served libraries
// hand the game host records to read.
#pragma once

#include <cstdint>

namespace Core {

// Adds [addr, addr + size) (replacing an area that starts at addr); null or empty adds nothing.
void AddGuestHostArea(const void* addr, std::uint64_t size);
void RemoveGuestHostArea(const void* addr);

} // namespace Core
