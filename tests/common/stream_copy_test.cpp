#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/stream_copy.h"

namespace {

// Every size class (below the plain-copy bound, whole and partial 64- and 16-byte steps) at every
// misalignment of either side: the bytes are memcpy's, and none around the range changes.
TEST(StreamCopy, CopiesWhatMemcpyCopiesAndNothingAround) {
    constexpr std::size_t Guard = 64;
    for (const std::size_t count : {0u, 1u, 15u, 4095u, 4096u, 4097u, 4096u + 63u, 4096u + 64u,
                                    4096u + 79u, 65536u + 5u, 1048576u + 17u}) {
        for (std::size_t to_shift = 0; to_shift < 17; to_shift += 4) {
            for (std::size_t from_shift = 0; from_shift < 17; from_shift += 3) {
                SCOPED_TRACE(testing::Message() << count << " bytes, destination +" << to_shift
                                                << ", source +" << from_shift);
                std::vector<std::uint8_t> source(count + from_shift + Guard);
                for (std::size_t i = 0; i < source.size(); ++i) {
                    source[i] = static_cast<std::uint8_t>(i * 7 + 3);
                }
                std::vector<std::uint8_t> got(count + to_shift + 2 * Guard, 0xEE);
                std::vector<std::uint8_t> want = got;
                std::memcpy(want.data() + Guard + to_shift, source.data() + from_shift, count);
                Common::StreamCopy(got.data() + Guard + to_shift, source.data() + from_shift,
                                   count);
                ASSERT_EQ(got, want);
            }
        }
    }
}

} // namespace
