// The play-time record: "play_time.txt" in the user folder holds one line per game serial with
// the accumulated time and the moment of the last update. While a game runs, a thread adds the
// time that has passed every minute (Core::Emulator::UpdatePlayTime does the writing).
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace Core {

// The play-time thread: records the serial's play time every 60 seconds until a stop is
// requested; a stop ends it at once, without recording.
void PlayTimeThreadBody(std::stop_token stop, std::string serial);

// The same loop with another period.
void PlayTimeLoop(std::stop_token stop, const std::string& serial,
                  std::chrono::steady_clock::duration period);

} // namespace Core
