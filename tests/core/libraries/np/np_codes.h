#pragma once

#include <cstdint>

// Answers the NP libraries share, as the guest sees them.
namespace NpTest {

constexpr std::int32_t Code(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

constexpr std::int32_t SignedOut = Code(0x80550006);
constexpr std::int32_t InvalidArgument = Code(0x80550704);
constexpr std::int32_t TooMany = Code(0x80550706);
constexpr std::int32_t Aborted = Code(0x80550707);
constexpr std::int32_t ServerError = Code(0x80550708);
constexpr std::int32_t InvalidId = Code(0x8055070e);

} // namespace NpTest
