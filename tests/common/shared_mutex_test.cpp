/*
 * Exercises Common::SharedMutex: exclusion between readers and writers, attempts with a deadline,
 * wake-ups on release, and readers that pass a waiting writer. Deadlines are absolute system-clock
 * times in nanoseconds, which RealTimeNs builds from an offset. The 20 ms sleeps only give another
 * thread time to start waiting.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/shared_mutex.h"

namespace {

using namespace std::chrono_literals;

// A negative offset gives a deadline that has already passed.
std::int64_t RealTimeNs(std::chrono::nanoseconds from_now) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               (std::chrono::system_clock::now() + from_now).time_since_epoch())
        .count();
}

// Waits (bounded) until `done` holds; false on time-out.
template <typename Pred>
bool Eventually(Pred done) {
    // At most 2000 sleeps of 1 ms, so about two seconds or a little more.
    for (int i = 0; i < 2000 && !done(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    // Checks once more, in case the condition came true during the last sleep.
    return done();
}

TEST(SharedMutex, WritersAndReadersExcludeEachOther) {
    Common::SharedMutex m;
    m.lock();
    EXPECT_FALSE(m.try_lock_shared());
    EXPECT_FALSE(m.try_lock());
    EXPECT_FALSE(m.try_lock_shared_until(RealTimeNs(5ms)));
    EXPECT_FALSE(m.try_lock_until(RealTimeNs(5ms)));
    m.unlock();

    ASSERT_TRUE(m.try_lock_shared());
    // Each shared hold is counted, even on one thread, so two unlock_shared calls are needed
    // before a writer gets in.
    ASSERT_TRUE(m.try_lock_shared());
    EXPECT_FALSE(m.try_lock());
    EXPECT_FALSE(m.try_lock_until(RealTimeNs(5ms)));
    m.unlock_shared();
    EXPECT_FALSE(m.try_lock()) << "one reader is still in";
    m.unlock_shared();
    EXPECT_TRUE(m.try_lock());
    m.unlock();
    // A deadline in the past still takes a free lock.
    EXPECT_TRUE(m.try_lock_until(RealTimeNs(-1s)));
    m.unlock();
    EXPECT_TRUE(m.try_lock_shared_until(RealTimeNs(-1s)));
    m.unlock_shared();
}

TEST(SharedMutex, ArrivingReadersDoNotWaitForAWaitingWriter) {
    Common::SharedMutex m;
    m.lock_shared();
    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        m.lock();
        writer_in = true;
        m.unlock();
    });
    // Give the writer time to start waiting, then a new reader still gets in at once.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writer_in.load());
    EXPECT_TRUE(m.try_lock_shared());
    // The blocking call must get through as well. If a waiting writer held readers back, this
    // thread would wait for the two shared holds of the main thread, and the join below would
    // never return.
    std::thread reader([&] {
        m.lock_shared();
        m.unlock_shared();
    });
    reader.join();
    m.unlock_shared();
    EXPECT_FALSE(writer_in.load()) << "one reader still holds it";
    m.unlock_shared();
    // The last reader out wakes the writer.
    EXPECT_TRUE(Eventually([&] { return writer_in.load(); }));
    writer.join();
}

TEST(SharedMutex, TimedWaitsSucceedWhenReleasedBeforeTheDeadline) {
    Common::SharedMutex m;
    m.lock();
    std::atomic<int> got{0};
    std::thread shared_waiter([&] {
        // Counts only a lock that was really obtained, so a time-out shows up as a missing count.
        if (m.try_lock_shared_until(RealTimeNs(10s))) {
            got.fetch_add(1);
            m.unlock_shared();
        }
    });
    std::thread blocked_reader([&] {
        m.lock_shared();
        got.fetch_add(1);
        m.unlock_shared();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(got.load(), 0);
    // One release has to wake both readers, the timed one and the untimed one.
    m.unlock();
    shared_waiter.join();
    blocked_reader.join();
    EXPECT_EQ(got.load(), 2);

    m.lock_shared();
    std::thread writer_waiter([&] {
        if (m.try_lock_until(RealTimeNs(10s))) {
            got.fetch_add(1);
            m.unlock();
        }
    });
    std::this_thread::sleep_for(20ms);
    m.unlock_shared();
    writer_waiter.join();
    EXPECT_EQ(got.load(), 3);
}

TEST(SharedMutex, GuardsDataUnderMixedLoad) {
    Common::SharedMutex m;
    std::int64_t a = 0, b = 0; // written together; readers must never see them differ
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // The two increments happen under one exclusive hold, so a reader that sees a != b
                // was let in between them.
                std::unique_lock lk{m};
                ++a;
                ++b;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::shared_lock lk{m};
                if (a != b) {
                    torn.fetch_add(1);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0);
    // Four writers of 20,000 rounds each give 80,000, and a lost increment would leave less.
    EXPECT_EQ(a, 4 * 20000);
}

} // namespace
