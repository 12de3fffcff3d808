#include "core/libraries/np/np_request.h"

#include "vosnet/client.h"

namespace Libraries::Np {

void RequestContext::ReadOwnReply(const std::shared_ptr<VosNet::VosNetClient>& client,
                                  std::int64_t limit_ms) {
    if (!client || !client->IsConnected()) {
        return;
    }
    {
        std::lock_guard lock{mutex};
        wake_reader = [client] { client->WakeWaiters(); };
    }
    const auto done = [this] {
        std::lock_guard lock{mutex};
        return result.has_value();
    };
    if (limit_ms >= 0) {
        client->WaitForReplies(done, limit_ms);
    } else {
        // No limit: long turns for as long as each one ends only by running out.
        constexpr std::int64_t Turn = 60'000;
        for (;;) {
            const auto turn_end =
                std::chrono::steady_clock::now() + std::chrono::milliseconds{Turn};
            if (client->WaitForReplies(done, Turn) || std::chrono::steady_clock::now() < turn_end) {
                break;
            }
        }
    }
    std::lock_guard lock{mutex};
    wake_reader = nullptr;
}

std::int32_t RequestContext::WaitForReply() {
    ReadOwnReply(ReplyClient(), -1);
    return Wait();
}

std::int32_t RequestContext::WaitForReply(std::chrono::microseconds limit, std::int32_t late,
                                          bool& timed_out) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Rounded up so that the limit and its late result stay the cv wait's to give.
    ReadOwnReply(ReplyClient(), std::chrono::ceil<std::chrono::milliseconds>(limit).count());
    // A connection that ended first leaves the answer to whoever completes the request.
    const auto left = std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::microseconds{0});
    return WaitAtMost(left, late, timed_out);
}

} // namespace Libraries::Np
