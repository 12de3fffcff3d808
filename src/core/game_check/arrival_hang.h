// The arrival watch: a dump that plays the closing episode movie and then draws no world within
// a minute is a bad dump. The AV player reports the sources it adds and the players it destroys,
// the scene capture reports each game frame; when the movie's player goes away (unless the title
// menu's movie was around) one watcher thread waits for 60 frames. Without them it logs the bad
// dump and asks the main loop (Frontend::BadDump) to show the message and end the program.
#pragma once

#include <chrono>
#include <string_view>

namespace Libraries::AvPlayer {
class AvPlayerState;
}
namespace Frontend {
struct WindowHooks;
}

namespace Orvane::ArrivalHang {

// After `player` added its source; `path` as the game gave it. Identity only: never dereferenced.
void OnAddSource(const Libraries::AvPlayer::AvPlayerState* player, std::string_view path);
// First thing when `player` is destroyed. Never calls back into the AV player; may join an
// earlier watcher.
void OnPlayerGone(const Libraries::AvPlayer::AvPlayerState* player);
// Once per game frame; one atomic load while no watch runs.
void OnWorldFrame();

// The main loop's answer to the watch's request: the bad-files message over the game window.
void FillWindowHooks(Frontend::WindowHooks& hooks);

// Test seams. Once every started watcher has fixed its deadline, the watch's clock runs `by`
// ahead from now on and a waiting watcher looks again.
void AdvanceClockForTests(std::chrono::steady_clock::duration by);
// Whether a watch waits for frames.
bool WatchingForTests();
// Waits until the watcher ends on its own (no stop request).
void JoinWatcherForTests();
// Stops and joins the watcher as the program's end does, then forgets every player, the count
// and the clock's lead.
void ResetForTests();

} // namespace Orvane::ArrivalHang
