// The web API's callback tables for the fuzz targets that queue push events without the web API
// library: no game registers a callback there, so an event is queued matched to none.
#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"

namespace Libraries::Np::NpWebApi {

void MatchPushEvent(const PushEvent&, std::uint64_t, PushMatch& match) {
    match.generation = 0;
    match.firstTarget = 0;
    match.deliveries.clear();
    match.pairs.clear();
}

} // namespace Libraries::Np::NpWebApi
