// The console music player service, as far as the system service asks it. The player itself
// is not served yet, so no background music ever plays.
#pragma once

namespace Libraries::MusicPlayerService {

// True while the player plays or is paused.
bool IsBgmPlaying();

} // namespace Libraries::MusicPlayerService
