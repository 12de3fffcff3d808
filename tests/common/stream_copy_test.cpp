#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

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

// On fresh shared pages, which are in no page table until written: every page the range touches,
// its partial first and last ones included, is present afterwards and no other; no byte outside
// the range changes.
TEST(StreamCopy, FaultInForStoresMakesEveryPageOfTheRangePresentAndWritesNothingAround) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    constexpr std::size_t Pages = 12;
    struct Case {
        std::size_t start;
        std::size_t count;
    };
    for (const Case c : {Case{0, 0}, Case{page + 5, 1}, Case{page, page}, Case{page - 1, 2},
                         Case{page + 100, 4 * page}, Case{3 * page - 1, 6 * page + 2}}) {
        SCOPED_TRACE(testing::Message() << "from " << c.start << ", " << c.count << " bytes");
        void* mapped = mmap(nullptr, Pages * page, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        auto* base = static_cast<std::uint8_t*>(mapped);
        Common::FaultInForStores(base + c.start, c.count);
        std::vector<unsigned char> resident(Pages);
        ASSERT_EQ(mincore(mapped, Pages * page, resident.data()), 0);
        for (std::size_t i = 0; i < Pages; ++i) {
            const bool touched =
                c.count != 0 && i >= c.start / page && i <= (c.start + c.count - 1) / page;
            EXPECT_EQ((resident[i] & 1) != 0, touched) << "page " << i;
        }
        munmap(mapped, Pages * page);
    }
    std::vector<std::uint8_t> bytes(3 * page + 9);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    std::vector<std::uint8_t> want = bytes;
    Common::FaultInForStores(bytes.data() + 3, bytes.size() - 6);
    std::fill(want.begin() + 3, want.end() - 3, 0);
    std::fill(bytes.begin() + 3, bytes.end() - 3, 0);
    EXPECT_EQ(bytes, want);
}

} // namespace
