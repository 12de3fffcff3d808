// The head that every online request context of the NP libraries starts with: the outcome the
// library and the game wait on. The first result stays; later ones are ignored.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/libraries/error_codes.h"

namespace VosNet {
class VosNetClient;
}

namespace Libraries::Np {

struct RequestContext {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::int32_t> result;
    // Under `mutex`: wakes a synchronous wait that reads its reply from the connection itself
    // and so does not sleep on `cv`; empty otherwise.
    std::function<void()> wake_reader;
    // Under `mutex`: the connection the running request's reply comes over, set when it is sent.
    std::weak_ptr<VosNet::VosNetClient> reply_client;

    // False when a result was already there.
    bool Complete(std::int32_t code) {
        {
            std::lock_guard lock{mutex};
            if (result) {
                return false;
            }
            result = code;
        }
        Notify();
        return true;
    }
    // Tells the waits that a result is there; call after setting it, without `mutex` held.
    void Notify() {
        cv.notify_all();
        std::function<void()> wake;
        {
            std::lock_guard lock{mutex};
            wake = wake_reader;
        }
        if (wake) {
            wake();
        }
    }
    // 1 while running; else the result into `out` and 0.
    int Poll(std::int32_t& out) {
        std::lock_guard lock{mutex};
        if (!result) {
            return 1;
        }
        out = *result;
        return 0;
    }
    std::int32_t Wait() {
        std::unique_lock lock{mutex};
        cv.wait(lock, [this] { return result.has_value(); });
        return *result;
    }
    // Waits at most `limit`. Past it the request ends with `late` (`timed_out` says so), so a
    // reply that comes afterwards writes nothing into buffers the game may have let go.
    std::int32_t WaitAtMost(std::chrono::microseconds limit, std::int32_t late, bool& timed_out) {
        std::unique_lock lock{mutex};
        timed_out = !cv.wait_for(lock, limit, [this] { return result.has_value(); });
        if (!timed_out) {
            return *result;
        }
        result = late;
        lock.unlock();
        cv.notify_all();
        return late;
    }
    // WaitAtMost for a reply that comes over the reply client's connection: while it is live
    // the calling thread reads the reply itself when nobody else reads. Without one, as
    // WaitAtMost.
    std::int32_t WaitForReply(std::chrono::microseconds limit, std::int32_t late, bool& timed_out);
    // Wait, reading the reply on the calling thread as WaitForReply does.
    std::int32_t WaitForReply();
    // The connection the reply comes over while it is live; none before the request was sent.
    std::shared_ptr<VosNet::VosNetClient> ReplyClient() {
        std::lock_guard lock{mutex};
        return reply_client.lock();
    }
    // Reads from `client` until a result is there, the connection ends or `limit_ms` passes
    // (below 0: no limit).
    void ReadOwnReply(const std::shared_ptr<VosNet::VosNetClient>& client, std::int64_t limit_ms);
    void SetReplyClient(const std::shared_ptr<VosNet::VosNetClient>& client) {
        std::lock_guard lock{mutex};
        reply_client = client;
    }
};

// How long a call in synchronous form waits for its reply: the receive time-out the game set
// for it (microseconds), else this.
inline constexpr std::chrono::seconds DefaultReplyWait{30};
inline std::chrono::microseconds ReplyWaitLimit(std::uint32_t recv_timeout_us) {
    return recv_timeout_us != 0 ? std::chrono::microseconds{recv_timeout_us}
                                : std::chrono::microseconds{DefaultReplyWait};
}

// Why a request's time-outs (microseconds) cannot be set: the first failing check's message,
// in the order the libraries check them; none when they may be stored. 0 keeps a default,
// other values must reach the least the console accepts, and one at least must be given.
inline const char* TimeoutRefusal(std::int32_t resolve_retry, std::uint32_t resolve_timeout,
                                  std::uint32_t conn_timeout, std::uint32_t send_timeout,
                                  std::uint32_t recv_timeout) {
    const auto too_short = [](std::uint32_t value, std::uint32_t least) {
        return value != 0 && value < least;
    };
    if (resolve_retry < 0) {
        return "resolveRetry < 0";
    }
    if (too_short(resolve_timeout, 1'000'000)) {
        return "resolveTimeout < 1'000'000";
    }
    if (too_short(conn_timeout, 10'000'000)) {
        return "connTimeout < 10'000'000";
    }
    if (too_short(send_timeout, 10'000'000)) {
        return "sendTimeout < 10'000'000";
    }
    if (too_short(recv_timeout, 10'000'000)) {
        return "recvTimeout < 10'000'000";
    }
    if (resolve_retry == 0 && resolve_timeout == 0 && conn_timeout == 0 && send_timeout == 0 &&
        recv_timeout == 0) {
        return "all timeouts are no effect";
    }
    return nullptr;
}

namespace NpAuth {
inline constexpr std::size_t AuthorizationCodeSize = 136;
inline constexpr std::size_t MaxAuthorizationCodeLength = 128;
struct AuthRequestCtx : RequestContext {
    void* auth_code = nullptr; // the game's 136-byte code record
    std::int32_t* issuer_id = nullptr;

    // Writes the code and issuer into the game's records and completes with 0, once: a context
    // that already holds a result (aborted, failed) gets nothing written. Game records that
    // are not writable complete it with `bad_record` instead. True when it completed with 0.
    bool CompleteWithCode(const std::string& code, std::int32_t bad_record);
};
} // namespace NpAuth

namespace NpScore {
// A score request: one operation at a time. Holding a result is "done"; the abort code stays.
struct ScoreRequestCtx : RequestContext {
    std::int32_t title_ctx_id = 0;
    std::int32_t user_id = 0;
    std::int32_t pc_id = 0;
    std::uint32_t recv_timeout_us = 0; // 0: the game set none; changed under the library lock
    // Written by the reply handler under `mutex` while no result is held.
    std::uint32_t* tmp_rank = nullptr;  // the game's temporary rank of a recorded score, or null
    std::uint64_t game_data_offset = 0; // bytes of the cached blob the game has had; 0: no cache
    std::vector<std::uint8_t> game_data_cache;
    // Under `mutex`: how long the running operation may wait for its reply, and the deadline
    // that gives it; none while no operation has begun.
    std::chrono::microseconds wait_limit{0};
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    // Starts an operation allowed `limit` for its reply: false (and nothing changed) when the
    // request was aborted.
    bool TryBegin(std::chrono::microseconds limit) {
        std::lock_guard lock{mutex};
        if (result == static_cast<std::int32_t>(0x80550707)) {
            return false;
        }
        result.reset();
        wait_limit = limit;
        deadline = std::chrono::steady_clock::now() + limit;
        return true;
    }
};
} // namespace NpScore

namespace NpTus {
struct TusRequestCtx : RequestContext {};
} // namespace NpTus

namespace NpUtility {
// The five timeouts exactly as the game set them.
struct Timeouts {
    std::int32_t resolve_retry = 0;
    std::int32_t resolve_timeout = 0;
    std::int32_t conn_timeout = 0;
    std::int32_t send_timeout = 0;
    std::int32_t recv_timeout = 0;
};
// A lookup or word-filter request; every field under `mutex` except the two set before it is
// published. Holding a result is "done".
struct LookupRequestCtx : RequestContext {
    std::int32_t title_ctx_id = 0;
    bool async = false;
    bool used = false;
    bool aborted = false;
    std::optional<Timeouts> timeouts;
};
} // namespace NpUtility

// Status codes the online path hands to the game.
#include "core/libraries/np/np_errors.inc"

} // namespace Libraries::Np
