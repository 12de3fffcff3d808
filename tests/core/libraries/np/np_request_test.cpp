// The time-out rule the request libraries share: 0 keeps a default, other values must reach the
// console's least, one at least must be given, and the first failing check names the refusal.
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "core/libraries/np/np_request.h"

namespace NpRequestFile {

namespace {

using Libraries::Np::TimeoutRefusal;

TEST(NpRequestTimeouts, TheFirstFailingCheckNamesTheRefusal) {
    struct Case {
        std::int32_t retry;
        std::uint32_t resolve, conn, send, recv;
        const char* refusal; // null: the values may be stored
    };
    const Case cases[] = {
        {1, 0, 0, 0, 0, nullptr},
        {0, 1'000'000, 10'000'000, 10'000'000, 10'000'000, nullptr},
        {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, nullptr},
        {0, 0, 0, 0, 1, "recvTimeout < 10'000'000"},
        {0, 0, 0, 9'999'999, 0, "sendTimeout < 10'000'000"},
        {0, 0, 9'999'999, 0, 0, "connTimeout < 10'000'000"},
        {0, 999'999, 0, 0, 0, "resolveTimeout < 1'000'000"},
        // Every check fails; the retry count is checked first.
        {-1, 1, 1, 1, 1, "resolveRetry < 0"},
        {0, 1, 1, 1, 1, "resolveTimeout < 1'000'000"},
        {0, 0, 0, 0, 0, "all timeouts are no effect"},
    };
    for (const Case& c : cases) {
        const char* refusal = TimeoutRefusal(c.retry, c.resolve, c.conn, c.send, c.recv);
        const auto text = [](const char* s) { return s ? std::string_view{s} : "(none)"; };
        EXPECT_EQ(text(refusal), text(c.refusal))
            << c.retry << " " << c.resolve << " " << c.conn << " " << c.send << " " << c.recv;
    }
}

} // namespace

} // namespace NpRequestFile
