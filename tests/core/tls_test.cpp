#include <array>
#include <cstdint>
#include <string>
#include <thread>

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/tls.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::KilledBySignal;

std::uint64_t ReadGs(std::uint64_t offset) {
    std::uint64_t value;
    __asm__ volatile("movq %%gs:(%1), %0" : "=r"(value) : "r"(offset));
    return value;
}

TEST(TcbBase, EachThreadReadsItsOwnTcbThroughGs) {
    struct Seen {
        void* base = nullptr;
        std::uint64_t first = 0;
        std::uint64_t second = 0;
    };
    std::array<std::array<std::uint64_t, 2>, 2> tcbs{{{0x1111, 0x2222}, {0x3333, 0x4444}}};
    std::array<Seen, 2> seen{};
    void* before = reinterpret_cast<void*>(1);
    {
        std::array<std::jthread, 2> threads;
        for (std::size_t i = 0; i < threads.size(); ++i) {
            threads[i] = std::jthread([&, i] {
                if (i == 0) {
                    before = Core::GetTcbBase();
                }
                Core::SetTcbBase(tcbs[i].data());
                seen[i] = {Core::GetTcbBase(), ReadGs(0), ReadGs(8)};
            });
        }
    }
    EXPECT_EQ(before, nullptr);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].base, tcbs[i].data());
        EXPECT_EQ(seen[i].first, tcbs[i][0]);
        EXPECT_EQ(seen[i].second, tcbs[i][1]);
    }
    // The base belongs to the thread that set it.
    EXPECT_EQ(Core::GetTcbBase(), nullptr);
}

TEST(TcbBase, RefusedBaseStopsTheProcess) {
    ::Test::TempDir dir;
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            // Not a canonical address: the host refuses it with EPERM.
            Core::SetTcbBase(reinterpret_cast<void*>(0x8000000000000000ull));
        },
        KilledBySignal(SIGTRAP), "");
    EXPECT_THAT(::Test::ReadFile(dir / "log.txt"),
                HasSubstr("Assertion Failed!\nFailed to set GS base: errno 1\n"));
}

} // namespace
