// Ends a network exchange from outside. The exchange's client hands the watch each socket it
// makes; Stop, the whole exchange's deadline or the limit of the step under way passing shuts
// that socket down, so whatever blocks on it (a connect, a TLS handshake, a read, a write)
// returns at once. Time-outs per read cannot bound a peer that trickles: this bounds what they
// cannot. One watcher thread serves every exchange of the process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Common {

class ExchangeWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Reason : std::uint8_t { None, Deadline, StepLimit, Stopped };

    // Watched from now until the last owner lets go; the whole exchange ends at `deadline` (max:
    // never by itself). A set `cancel` stops the exchange too (it is looked at ten times a
    // second).
    static std::shared_ptr<ExchangeWatch>
    Start(Clock::time_point deadline = Clock::time_point::max(),
          std::shared_ptr<const std::atomic<bool>> cancel = nullptr);
    ~ExchangeWatch();
    ExchangeWatch(const ExchangeWatch&) = delete;
    ExchangeWatch& operator=(const ExchangeWatch&) = delete;

    // The client's hook for each socket it makes: a duplicate is kept so the socket can be shut
    // down whatever the client does with its own number. A stopped watch shuts it down at once.
    void Adopt(int socket);
    // Lets the duplicate go once the client has closed its socket: kept, it would hold the
    // connection open.
    void Drop();
    // Stops the exchange; any thread, any number of times. The first reason stays.
    void Stop();
    // Ends the exchange when the step under way (a connect with its TLS handshake, whose own
    // time-outs bound each wait, never the whole) is not over by `until`; max lifts the limit.
    void LimitStep(Clock::time_point until);

    Reason Why() const;
    bool Stopped() const {
        return Why() != Reason::None;
    }
    // The nearer of the whole deadline and the step's limit.
    Clock::time_point Deadline() const;
    bool Cancellable() const {
        return cancel != nullptr;
    }

    // For the watcher thread: ends the exchange when its deadline has passed, and shuts a
    // stopped one's socket again (a connect begun after an earlier shutdown goes on).
    void Tend(Clock::time_point now);

private:
    ExchangeWatch(Clock::time_point deadline, std::shared_ptr<const std::atomic<bool>> cancel)
        : deadline{deadline}, cancel{std::move(cancel)} {}
    void StopFor(Reason reason);

    const Clock::time_point deadline;
    const std::shared_ptr<const std::atomic<bool>> cancel;
    mutable std::mutex mutex;
    Clock::time_point step_limit = Clock::time_point::max();
    int socket = -1; // the duplicate
    Reason reason = Reason::None;
};

} // namespace Common
