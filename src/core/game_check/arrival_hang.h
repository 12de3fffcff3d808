// The arrival watcher's view of the AV player: it is told of every source a player adds and of
// every player that goes away. It watches nothing yet, so both calls do nothing.
#pragma once

#include <cstddef>

namespace Orvane::ArrivalHang {

// After a player state added a source; `path` is the guest path as the game gave it.
void OnAddSource(const void* player_state, const char* path, std::size_t length);
// First thing when a player state is destroyed. Never calls back into the AV player.
void OnPlayerGone(const void* player_state);

} // namespace Orvane::ArrivalHang
