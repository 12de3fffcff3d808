#include "common/exchange_watch.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/thread.h"

namespace Common {

namespace {

// A stopped exchange whose connect began after its socket was shut down is caught at this pace,
// and so is a cancel.
constexpr auto RetryPace = std::chrono::milliseconds(100);

class Watcher {
public:
    static Watcher& Get() {
        // Never destroyed: the thread outlives static destruction.
        static Watcher* watcher = new Watcher();
        return *watcher;
    }

    void Add(const std::shared_ptr<ExchangeWatch>& watch) {
        {
            std::scoped_lock lock{mutex};
            watches.push_back(watch);
            changed = true;
            if (!started) {
                try {
                    std::thread{[this] { Run(); }}.detach();
                    started = true;
                } catch (const std::system_error&) {
                    // Tried again with the next exchange; until then none ends early.
                }
            }
        }
        wake.notify_one();
    }

    void Poke() {
        {
            std::scoped_lock lock{mutex};
            changed = true;
        }
        wake.notify_one();
    }

private:
    void Run() {
        SetCurrentThreadName("Orvane:NetWatch");
        std::unique_lock lock{mutex};
        while (true) {
            changed = false;
            const auto now = ExchangeWatch::Clock::now();
            auto next = ExchangeWatch::Clock::time_point::max();
            std::vector<std::shared_ptr<ExchangeWatch>> held;
            std::erase_if(watches, [&](const std::weak_ptr<ExchangeWatch>& weak) {
                std::shared_ptr<ExchangeWatch> watch = weak.lock();
                if (!watch) {
                    return true;
                }
                watch->Tend(now);
                next = std::min(next, watch->Stopped() || watch->Cancellable() ? now + RetryPace
                                                                               : watch->Deadline());
                // Let go outside the lock: the last owner's release closes a socket.
                held.push_back(std::move(watch));
                return false;
            });
            lock.unlock();
            held.clear();
            lock.lock();
            if (changed) {
                continue;
            }
            if (next == ExchangeWatch::Clock::time_point::max()) {
                wake.wait(lock, [this] { return changed; });
            } else {
                wake.wait_until(lock, next, [this] { return changed; });
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::weak_ptr<ExchangeWatch>> watches;
    bool changed = false;
    bool started = false;
};

} // namespace

std::shared_ptr<ExchangeWatch>
ExchangeWatch::Start(Clock::time_point deadline, std::shared_ptr<const std::atomic<bool>> cancel) {
    std::shared_ptr<ExchangeWatch> watch{new ExchangeWatch(deadline, std::move(cancel))};
    Watcher::Get().Add(watch);
    return watch;
}

ExchangeWatch::~ExchangeWatch() {
    if (socket >= 0) {
        ::close(socket);
    }
}

void ExchangeWatch::Adopt(int client_socket) {
    std::scoped_lock lock{mutex};
    if (socket >= 0) {
        ::close(socket);
    }
    socket = ::fcntl(client_socket, F_DUPFD_CLOEXEC, 0);
    if (socket >= 0 && reason != Reason::None) {
        ::shutdown(socket, SHUT_RDWR);
    }
}

void ExchangeWatch::Drop() {
    std::scoped_lock lock{mutex};
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
}

void ExchangeWatch::Stop() {
    StopFor(Reason::Stopped);
    Watcher::Get().Poke();
}

void ExchangeWatch::StopFor(Reason why) {
    std::scoped_lock lock{mutex};
    if (reason == Reason::None) {
        reason = why;
    }
    if (socket >= 0) {
        ::shutdown(socket, SHUT_RDWR);
    }
}

void ExchangeWatch::LimitStep(Clock::time_point until) {
    {
        std::scoped_lock lock{mutex};
        step_limit = until;
    }
    Watcher::Get().Poke();
}

ExchangeWatch::Reason ExchangeWatch::Why() const {
    std::scoped_lock lock{mutex};
    return reason;
}

ExchangeWatch::Clock::time_point ExchangeWatch::Deadline() const {
    std::scoped_lock lock{mutex};
    return std::min(deadline, step_limit);
}

void ExchangeWatch::Tend(Clock::time_point now) {
    Reason why = Reason::None;
    {
        std::scoped_lock lock{mutex};
        if (reason != Reason::None || (cancel != nullptr && cancel->load())) {
            why = Reason::Stopped;
        } else if (now >= step_limit) {
            why = Reason::StepLimit;
        } else if (now >= deadline) {
            why = Reason::Deadline;
        }
    }
    if (why != Reason::None) {
        StopFor(why);
    }
}

} // namespace Common
