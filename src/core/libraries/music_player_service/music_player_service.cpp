/*
 * Answers the question about background music with a fixed no.
 */
#include "core/libraries/music_player_service/music_player_service.h"

namespace Libraries::MusicPlayerService {

bool IsBgmPlaying() {
    return false;
}

} // namespace Libraries::MusicPlayerService
