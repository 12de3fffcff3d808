// The asynchronous zlib library: streams compressed here, inflated by its worker thread in
// submission order, and every request's outcome collected as the game collects it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/libraries/zlib/zlib.h"
#include "support/guest_given.h"
#include "support/logged_test.h"
#include "zlib_streams.h"

namespace {

using namespace Libraries::Zlib;
using Bytes = std::vector<std::uint8_t>;

// The bytes depend only on size and seed, so a test can build the expected output again instead of
// keeping it. Each byte is a pseudo-random value from 0 to 6 plus a step from 0 to 4 that moves on
// every 64 bytes.
Bytes Data(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs of repeats so the stream compresses.
        out[i] = static_cast<std::uint8_t>((x >> 24) % 7 + (i / 64) % 5);
    }
    return out;
}

using Test::ZlibStreams::Compress;

class Zlib : public Test::LoggedTest {
protected:
    // Each test starts on a freshly initialized library, which is why the tests can expect their
    // first request to get id 1.
    void SetUp() override {
        LoggedTest::SetUp();
        ASSERT_EQ(sceZlibInitialize(nullptr, 0), 0);
    }
    void TearDown() override {
        // The result is ignored because a test may have finalized the library itself, and then
        // this call only reports NotInitialized.
        sceZlibFinalize();
        LoggedTest::TearDown();
    }

    // Collects one finished request. If the wait fails with the id untouched, 0 comes back, which
    // matches no request since ids start at 1.
    std::uint64_t Wait() {
        std::uint64_t id = 0;
        const std::uint32_t timeout = 10000;
        EXPECT_EQ(sceZlibWaitForDone(&id, &timeout), 0);
        return id;
    }
};

TEST_F(Zlib, RequestsFinishInOrderWithTheirOutcomes) {
    const Bytes small = Data(40000, 1);
    const Bytes big = Data(100 * 1024, 2);
    const Bytes zsmall = Compress(small);
    const Bytes zbig = Compress(big);
    // The compressed input stays under 64 KiB although it inflates to 102400 bytes, so it is the
    // output capacity of 65536 that this case overruns.
    ASSERT_LT(zbig.size(), 64 * 1024u);
    // Negative window bits leave out the zlib header and checksum, so this valid deflate body is
    // still refused as a zlib stream.
    const Bytes raw = Compress(small, -15);
    // Half of a good stream: the header is right, but the data stops before its end marker.
    const Bytes truncated(zsmall.begin(),
                          zsmall.begin() + static_cast<std::ptrdiff_t>(zsmall.size() / 2));
    const Bytes garbage(500, 0x5A);
    // What sceZlibGetResult must report. A failed request gives the full capacity of 65536 as its
    // length, not the number of bytes produced.
    struct Case {
        const Bytes* stream;
        std::int32_t status;
        std::uint32_t length;
    };
    const Case cases[] = {
        {&zsmall, 0, 40000},
        {&zbig, ZlibError::NoSpace, 65536},
        {&raw, ZlibError::Fatal, 65536},
        {&truncated, ZlibError::Fatal, 65536},
        {&garbage, ZlibError::Fatal, 65536},
    };
    // The 16 extra bytes past the capacity hold a 0xCD pattern, so a write beyond 65536 shows up.
    std::vector<Bytes> outputs(std::size(cases), Bytes(65536 + 16, 0xCD));
    // The game\'s output buffers.
    const ::Test::GuestGivenEach given{outputs};
    // All five requests are queued before the first wait, and ids follow submission order from 1
    // to 5.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::uint64_t id = 0;
        ASSERT_EQ(sceZlibInflate(cases[i].stream->data(),
                                 static_cast<std::uint32_t>(cases[i].stream->size()),
                                 outputs[i].data(), 65536, &id),
                  0);
        EXPECT_EQ(id, i + 1);
    }
    // Failed requests must be reported as done too, each in its turn, or this loop would stall at
    // id 2.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Wait(), i + 1);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Reading twice shows that fetching a result does not use it up. The status starts at 1 so
        // that a call which leaves it alone cannot pass for success.
        for (int read = 0; read < 2; ++read) {
            std::uint32_t length = 0;
            std::int32_t status = 1;
            ASSERT_EQ(sceZlibGetResult(i + 1, &length, &status), 0);
            EXPECT_EQ(status, cases[i].status);
            EXPECT_EQ(length, cases[i].length);
        }
        EXPECT_EQ(outputs[i][65536], 0xCD) << "nothing past the capacity";
    }
    EXPECT_TRUE(std::equal(small.begin(), small.end(), outputs[0].begin()));
    std::uint32_t length;
    std::int32_t status;
    EXPECT_EQ(sceZlibGetResult(99, &length, &status), ZlibError::NotFound);
}

TEST_F(Zlib, ArgumentRulesAndTheLifecycle) {
    const Bytes z = Compress(Data(1000, 3));
    Bytes out(65536);
    const ::Test::GuestGiven given{out};
    std::uint64_t id = 0;
    const std::uint32_t len = static_cast<std::uint32_t>(z.size());
    EXPECT_EQ(sceZlibInflate(nullptr, len, out.data(), 4096, &id), ZlibError::Invalid);
    EXPECT_EQ(sceZlibInflate(z.data(), 0, out.data(), 4096, &id), ZlibError::Invalid);
    EXPECT_EQ(sceZlibInflate(z.data(), len, nullptr, 4096, &id), ZlibError::Invalid);
    EXPECT_EQ(sceZlibInflate(z.data(), len, out.data(), 4096, nullptr), ZlibError::Invalid);
    // 0, 1024 and 4097 are not positive multiples of 4096, and 131072 is above 65536, the largest
    // capacity these tests submit with success.
    for (const std::uint32_t bad : {0u, 1024u, 4097u, 131072u}) {
        EXPECT_EQ(sceZlibInflate(z.data(), len, out.data(), bad, &id), ZlibError::Invalid) << bad;
    }
    // Pointers into nothing are refused at submission, not met by the worker.
    EXPECT_EQ(sceZlibInflate(reinterpret_cast<const void*>(0x3000), len, out.data(), 4096, &id),
              ZlibError::Fault);
    EXPECT_EQ(sceZlibInflate(z.data(), len, reinterpret_cast<void*>(0x3000), 4096, &id),
              ZlibError::Fault);
    EXPECT_EQ(sceZlibWaitForDone(nullptr, nullptr), ZlibError::Invalid);
    EXPECT_EQ(sceZlibGetResult(1, nullptr, nullptr), ZlibError::Invalid);
    // A zero timeout polls. TimedOut here also shows that none of the refused submissions above
    // left a finished request behind.
    const std::uint32_t zero = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sceZlibWaitForDone(&id, &zero), ZlibError::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{5});

    EXPECT_EQ(sceZlibInitialize(nullptr, 0), ZlibError::AlreadyInitialized);
    ASSERT_EQ(sceZlibInflate(z.data(), len, out.data(), 4096, &id), 0);
    // The refused calls used up no id, and the second initialization did not disturb the running
    // library.
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(Wait(), 1u);
    ASSERT_EQ(sceZlibFinalize(), 0);
    std::uint32_t length;
    std::int32_t status;
    // The arguments are valid from here on, so the library's state is the only reason for the
    // errors.
    EXPECT_EQ(sceZlibFinalize(), ZlibError::NotInitialized);
    EXPECT_EQ(sceZlibInflate(z.data(), len, out.data(), 4096, &id), ZlibError::NotInitialized);
    EXPECT_EQ(sceZlibWaitForDone(&id, nullptr), ZlibError::NotInitialized);
    EXPECT_EQ(sceZlibGetResult(1, &length, &status), ZlibError::NotInitialized);
    ASSERT_EQ(sceZlibInitialize(nullptr, 0), 0);
    // Request 1 finished before the library was finalized, but its result does not outlive that,
    // and numbering starts over.
    EXPECT_EQ(sceZlibGetResult(1, &length, &status), ZlibError::NotFound);
    ASSERT_EQ(sceZlibInflate(z.data(), len, out.data(), 4096, &id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(Wait(), 1u);
    EXPECT_TRUE(LoggedContains("sceZlibInitialize: called"));
}

TEST_F(Zlib, ManyThreadsSubmitAndEachFinishedIdIsReportedOnce) {
    constexpr int Threads = 4;
    constexpr int PerThread = 8;
    std::vector<Bytes> sources;
    for (int i = 0; i < Threads * PerThread; ++i) {
        // Every request has its own seed, so output written to the wrong buffer would be noticed.
        sources.push_back(Compress(Data(8192, 10 + i)));
    }
    std::vector<Bytes> outputs(sources.size(), Bytes(8192));
    // The game\'s output buffers.
    const ::Test::GuestGivenEach given{outputs};
    std::vector<std::thread> threads;
    std::vector<std::set<std::uint64_t>> ids(Threads);
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                const std::size_t k = t * PerThread + i;
                std::uint64_t id = 0;
                EXPECT_EQ(sceZlibInflate(sources[k].data(),
                                         static_cast<std::uint32_t>(sources[k].size()),
                                         outputs[k].data(), 8192, &id),
                          0);
                // Each thread fills only its own set, so no lock is needed; the sets are merged
                // after the join.
                ids[t].insert(id);
            }
            // A thread may collect ids that another one submitted, so only the number of waits is
            // fixed: 32 in all for 32 requests.
            for (int i = 0; i < PerThread; ++i) {
                std::uint64_t id = 0;
                EXPECT_EQ(sceZlibWaitForDone(&id, nullptr), 0);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<std::uint64_t> all;
    for (const auto& set : ids) {
        all.insert(set.begin(), set.end());
    }
    // 32 distinct ids with 1 as the smallest and 32 as the largest leave no gap and no duplicate.
    EXPECT_EQ(all.size(), sources.size());
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), sources.size());
    for (std::size_t k = 0; k < sources.size(); ++k) {
        EXPECT_EQ(outputs[k], Data(8192, 10 + static_cast<std::uint32_t>(k))) << k;
    }
    std::uint64_t id = 0;
    const std::uint32_t zero = 0;
    // Had an id been reported twice, the 32 waits would have left another one to collect, and this
    // poll would succeed.
    EXPECT_EQ(sceZlibWaitForDone(&id, &zero), ZlibError::TimedOut);
}

// Whether a thread of this process carries `name` (cut to the platform's 15 characters).
bool ThreadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread can end between the listing and this open; the line then stays empty and does
        // not match.
        std::ifstream comm{task.path() / "comm"};
        std::string line;
        std::getline(comm, line);
        // The kernel keeps 15 characters, so "Orvane:ZlibTaskThread" is compared as
        // "Orvane:ZlibTask".
        if (line == name.substr(0, 15)) {
            return true;
        }
    }
    return false;
}

TEST_F(Zlib, TheWorkerIsANamedThreadThatEndsWithTheLibrary) {
    EXPECT_TRUE(::Test::WaitUntil([] { return ThreadNamed("Orvane:ZlibTaskThread"); }));
    ASSERT_EQ(sceZlibFinalize(), 0);
    EXPECT_TRUE(::Test::WaitUntil([] { return !ThreadNamed("Orvane:ZlibTaskThread"); }));
    ASSERT_EQ(sceZlibInitialize(nullptr, 0), 0);
}

TEST_F(Zlib, FinalizeWakesTheThreadsThatWait) {
    std::vector<std::future<std::int32_t>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::async(std::launch::async, [] {
            std::uint64_t id = 0;
            return sceZlibWaitForDone(&id, nullptr);
        }));
    }
    // Gives the waiters time to block inside the call. One that arrives late gets the same
    // NotInitialized.
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    ASSERT_EQ(sceZlibFinalize(), 0);
    for (auto& waiter : waiters) {
        ASSERT_EQ(waiter.wait_for(std::chrono::seconds{10}), std::future_status::ready);
        EXPECT_EQ(waiter.get(), ZlibError::NotInitialized);
    }
}

} // namespace
