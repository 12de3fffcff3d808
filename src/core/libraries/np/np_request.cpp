#include "core/libraries/np/np_request.h"

#include "vosnet/client.h"

namespace Libraries::Np {

std::int32_t RequestContext::WaitForReply(std::chrono::microseconds limit, std::int32_t late,
                                          bool& timed_out,
                                          const std::shared_ptr<VosNet::VosNetClient>& client) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (client && client->IsConnected()) {
        {
            std::lock_guard lock{mutex};
            wake_reader = [client] { client->WakeWaiters(); };
        }
        // Rounded up so that the limit and its late result stay the cv wait's to give.
        const auto limit_ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
        client->WaitForReplies(
            [this] {
                std::lock_guard lock{mutex};
                return result.has_value();
            },
            limit_ms);
        std::lock_guard lock{mutex};
        wake_reader = nullptr;
    }
    // A connection that ended first leaves the answer to whoever completes the request.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::microseconds{0});
    return WaitAtMost(left, late, timed_out);
}

} // namespace Libraries::Np
