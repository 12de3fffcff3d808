// The exchange watch over a socket pair: a read blocked on the socket it adopted ends when the
// deadline or the step's limit passes or the watch is stopped, also when the stop came before
// the socket did; a lifted step limit ends nothing.
#include <atomic>
#include <chrono>
#include <future>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/exchange_watch.h"

namespace {

using namespace std::chrono_literals;
using Common::ExchangeWatch;

struct Pair {
    Pair() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    }
    ~Pair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // Blocks in a read of the first end; what it returned once it no longer blocks.
    std::future<ssize_t> BlockedRead() const {
        return std::async(std::launch::async, [fd = fds[0]] {
            char byte = 0;
            return ::recv(fd, &byte, 1, 0);
        });
    }
    int fds[2] = {-1, -1};
};

TEST(ExchangeWatch, ADeadlineOrAStopEndsWhatBlocksOnTheSocket) {
    struct Case {
        const char* what;
        ExchangeWatch::Clock::duration deadline;
        ExchangeWatch::Clock::duration step; // zero: no step limit
        bool lift_step;
        bool stop_first;
        bool stop_later;
        ExchangeWatch::Reason why;
    };
    const Case cases[] = {
        {"deadline", 300ms, {}, false, false, false, ExchangeWatch::Reason::Deadline},
        {"step limit", 1h, 300ms, false, false, false, ExchangeWatch::Reason::StepLimit},
        {"lifted step limit", 1h, 100ms, true, false, true, ExchangeWatch::Reason::Stopped},
        {"stop", 1h, {}, false, false, true, ExchangeWatch::Reason::Stopped},
        {"stop before the socket", 1h, {}, false, true, false, ExchangeWatch::Reason::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair;
        const auto watch = ExchangeWatch::Start(ExchangeWatch::Clock::now() + c.deadline);
        if (c.step != ExchangeWatch::Clock::duration{}) {
            watch->LimitStep(ExchangeWatch::Clock::now() + c.step);
        }
        if (c.lift_step) {
            watch->LimitStep(ExchangeWatch::Clock::time_point::max());
        }
        EXPECT_FALSE(watch->Stopped());
        if (c.stop_first) {
            watch->Stop();
        }
        watch->Adopt(pair.fds[0]);
        std::future<ssize_t> read = pair.BlockedRead();
        if (c.stop_later) {
            EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout) << "ended by itself";
            watch->Stop();
        }
        ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(read.get(), 0);
        EXPECT_EQ(watch->Why(), c.why);
        // The first reason stays.
        watch->Stop();
        EXPECT_EQ(watch->Why(), c.why);
    }
}

TEST(ExchangeWatch, ACancelFlagStopsItToo) {
    Pair pair;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto watch = ExchangeWatch::Start(ExchangeWatch::Clock::now() + 1h, cancel);
    watch->Adopt(pair.fds[0]);
    std::future<ssize_t> read = pair.BlockedRead();
    EXPECT_EQ(read.wait_for(300ms), std::future_status::timeout) << "ended by itself";
    *cancel = true;
    ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(watch->Why(), ExchangeWatch::Reason::Stopped);
}

TEST(ExchangeWatch, ADroppedSocketIsLeftAloneAndTheWatchMayOutliveIt) {
    Pair pair;
    const auto watch = ExchangeWatch::Start(ExchangeWatch::Clock::now() + 1h);
    watch->Adopt(pair.fds[0]);
    watch->Drop();
    watch->Stop();
    // Not shut down: the socket still carries bytes both ways.
    ASSERT_EQ(::send(pair.fds[1], "x", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    EXPECT_EQ(::recv(pair.fds[0], &byte, 1, 0), 1);
    EXPECT_EQ(::send(pair.fds[0], "y", 1, MSG_NOSIGNAL), 1);
}

} // namespace
