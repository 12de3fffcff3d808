/*
 * Exercises thread-specific data against a Pthread record that a test owns and installs on a
 * short-lived host thread. Values are stored and read inside that thread's body, while the
 * record's slot array and count stay open to inspection from outside. Thread exit is imitated by
 * calling _thread_cleanupspecific by hand, since OnGuestThread does not call it. Destructors
 * receive just the stored value, so they report through static fields that a test has to reset
 * before use.
 */
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Kernel;

// Runs `body` on a fresh host thread that carries `record` as its guest thread.
template <typename Body>
void OnGuestThread(Pthread& record, Body body) {
    // The join comes before the return, so the by-reference captures stay valid and the caller can
    // read `record` without a race. A failed ASSERT in `body` returns from `body` alone, so the
    // pointer is still cleared.
    std::thread([&] {
        current_thread = &record;
        body();
        current_thread = nullptr;
    }).join();
}

// The key table is process-wide: every test gives back the keys it made.
class PthreadSpecTest : public ::testing::Test {
protected:
    // Results are ignored on purpose: a test may have deleted a key already, or made the same
    // index twice, and the extra delete just answers EINVAL.
    void TearDown() override {
        for (const std::int32_t key : keys) {
            posix_pthread_key_delete(key);
        }
    }
    // If creation fails, -1 is what gets recorded, and deleting -1 is refused without harm.
    std::int32_t NewKey(PthreadKeyDestructor destructor = nullptr) {
        std::int32_t key = -1;
        EXPECT_EQ(posix_pthread_key_create(&key, destructor), 0);
        keys.push_back(key);
        return key;
    }
    std::vector<std::int32_t> keys;
};

TEST_F(PthreadSpecTest, KeysStartAtZeroAndRunOutAfter256) {
    // Expecting index i on round i relies on an empty table at the start, so one key leaked by an
    // earlier test would shift the whole sequence.
    for (std::size_t i = 0; i < PthreadKeysMax; ++i) {
        EXPECT_EQ(NewKey(), static_cast<std::int32_t>(i));
    }
    std::int32_t key = -1;
    EXPECT_EQ(posix_pthread_key_create(&key, nullptr), POSIX_EAGAIN);
    EXPECT_EQ(sceKernelError(posix_pthread_key_create(&key, nullptr)),
              static_cast<std::int32_t>(0x80020023));

    // The lowest free index is taken.
    ASSERT_EQ(posix_pthread_key_delete(17), 0);
    // Made without NewKey, yet still given back: 17 is in `keys` from the loop above.
    ASSERT_EQ(posix_pthread_key_create(&key, nullptr), 0);
    EXPECT_EQ(key, 17);
}

TEST_F(PthreadSpecTest, RefusedKeysAndValuesOfRecreatedKeys) {
    Pthread record;
    OnGuestThread(record, [&] {
        EXPECT_EQ(posix_pthread_getspecific(0), nullptr) << "no array yet";
        const std::int32_t key = NewKey();
        int value = 0;
        ASSERT_EQ(posix_pthread_setspecific(key, &value), 0);
        EXPECT_EQ(posix_pthread_getspecific(key), &value);
        EXPECT_EQ(record.specific_count, 1);

        // 256 is one past the last index, -1 is below the first, and key + 1 is in range but has
        // not been created.
        for (const std::int32_t bad : {256, -1, key + 1}) {
            EXPECT_EQ(posix_pthread_key_delete(bad), POSIX_EINVAL) << bad;
            EXPECT_EQ(posix_pthread_setspecific(bad, &value), POSIX_EINVAL) << bad;
            EXPECT_EQ(posix_pthread_getspecific(bad), nullptr) << bad;
        }

        // The same index made again hides the old value without touching the thread.
        ASSERT_EQ(posix_pthread_key_delete(key), 0);
        EXPECT_EQ(posix_pthread_getspecific(key), nullptr);
        EXPECT_EQ(posix_pthread_key_delete(key), POSIX_EINVAL);
        EXPECT_EQ(NewKey(), key);
        EXPECT_EQ(posix_pthread_getspecific(key), nullptr);
        // The hidden value still occupies its slot, so the count stays at 1 although reads give
        // null.
        EXPECT_EQ(record.specific_count, 1);

        // A null value where none was stored leaves the count alone.
        const std::int32_t other = NewKey();
        ASSERT_EQ(posix_pthread_setspecific(other, nullptr), 0);
        EXPECT_EQ(record.specific_count, 1);
        ASSERT_EQ(posix_pthread_setspecific(key, &value), 0);
        EXPECT_EQ(record.specific_count, 1) << "the old slot was still counted";
        ASSERT_EQ(posix_pthread_setspecific(key, nullptr), 0);
        EXPECT_EQ(record.specific_count, 0);
    });
    // The body left the slot array in place, so it is released here through the record, after the
    // host thread has ended.
    _thread_cleanupspecific(&record);
}

// The first half of each pair tells which destructor ran: 0 for DestructorA, 1 for DestructorB.
struct DestructorLog {
    static inline std::vector<std::pair<int, const void*>> calls;
    static inline std::int32_t restore_key = -1;
    static inline int restore_calls = 0;
};
void DestructorA(void* value) {
    DestructorLog::calls.emplace_back(0, value);
}
void DestructorB(void* value) {
    DestructorLog::calls.emplace_back(1, value);
}
// Keeps storing a value, as a careless destructor does.
void Restoring(void* value) {
    ++DestructorLog::restore_calls;
    posix_pthread_setspecific(DestructorLog::restore_key, value);
}

TEST_F(PthreadSpecTest, DestructorsRunAtExitInKeyOrderOnlyForLiveKeys) {
    DestructorLog::calls.clear();
    int a_value = 1;
    int b_value = 2;
    int plain_value = 3;
    int deleted_value = 4;
    Pthread record;
    OnGuestThread(record, [&] {
        // Indices follow creation order, so `b` is below `a`, while the stores below go to `a`
        // first. The expected result therefore tells key order from store order.
        const std::int32_t deleted = NewKey(&DestructorA);
        const std::int32_t b = NewKey(&DestructorB);
        const std::int32_t plain = NewKey();
        const std::int32_t a = NewKey(&DestructorA);
        ASSERT_EQ(posix_pthread_setspecific(a, &a_value), 0);
        ASSERT_EQ(posix_pthread_setspecific(b, &b_value), 0);
        ASSERT_EQ(posix_pthread_setspecific(plain, &plain_value), 0);
        ASSERT_EQ(posix_pthread_setspecific(deleted, &deleted_value), 0);
        ASSERT_EQ(posix_pthread_key_delete(deleted), 0);
        _thread_cleanupspecific(&record);
    });
    // `plain` has no destructor and `deleted` is no longer a live key, so neither value shows up.
    const std::vector<std::pair<int, const void*>> expected = {{1, &b_value}, {0, &a_value}};
    EXPECT_EQ(DestructorLog::calls, expected);
    EXPECT_EQ(record.specific, nullptr);
    EXPECT_EQ(record.specific_count, 0);
}

TEST_F(PthreadSpecTest, DestructorThatKeepsStoringRunsFourTimesThenWarns) {
    ::Test::TempDir logs;
    // The directory has to be set before Initialize, so that log.txt is opened in the temporary
    // one.
    Common::FS::SetUserPath(Common::FS::PathType::LogDir, logs.path());
    Common::Log::Initialize("log.txt");

    DestructorLog::restore_calls = 0;
    int value = 5;
    Pthread record;
    OnGuestThread(record, [&] {
        DestructorLog::restore_key = NewKey(&Restoring);
        ASSERT_EQ(posix_pthread_setspecific(DestructorLog::restore_key, &value), 0);
        // Has to run inside the body: Restoring calls posix_pthread_setspecific, which works on
        // the calling thread's record.
        _thread_cleanupspecific(&record);
    });
    // Each call leaves a new value behind and so causes another pass. After the fourth the cleanup
    // gives up, drops the array and logs the warning.
    EXPECT_EQ(DestructorLog::restore_calls, 4);
    EXPECT_EQ(record.specific, nullptr);

    // Flushed before reading, or the warning could still be buffered and missing from the file.
    Common::Log::Flush();
    const std::string logged = ::Test::ReadFile(logs / "log.txt");
    Common::Log::Shutdown();
    EXPECT_NE(logged.find("Thread has exited with leftover thread-specific data"),
              std::string::npos);
}

} // namespace
