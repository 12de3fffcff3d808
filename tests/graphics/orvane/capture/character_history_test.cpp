/*
 * Checks the history that links a character to itself in the frame before, and several small maths
 * helpers, by direct calls with literal inputs. The history tests append records or reserve
 * vertices in one frame, begin the next, and then look at what was carried over or cleared. These
 * lists and counts live outside the fixture, so it resets them around each test. The wave phase
 * and the instance copies are shared state too, and their tests write them before reading.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/capture/character_records.h"

namespace {

using namespace Orvane::Capture;

// All other fields stay zero, y and z among them, so the distance between two records is the
// difference of their x alone.
HistoryRecord At(std::uint64_t key, std::uint32_t first, std::uint32_t offset, float x) {
    HistoryRecord r{};
    r.key = key;
    r.first_index = first;
    r.offset = offset;
    r.position[0] = x;
    return r;
}

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        History::Reset();
    }
    void TearDown() override {
        History::Reset();
    }
};

TEST_F(HistoryTest, IdenticalCharactersEachTakeTheirNearestPreviousOnce) {
    History::BeginFrame(10);
    History::Append(At(0x1000, 30, 0, 0.0f));
    History::Append(At(0x1000, 30, 500, 10.0f));
    History::Append(At(0x2000, 30, 900, 10.0f)); // another key: never a candidate
    History::BeginFrame(11);
    ASSERT_EQ(History::Previous().size(), 3u);
    // 9 is 1 away from the record at 10 and 9 away from the one at 0, so offset 500 is expected
    // first.
    const float near_second[3] = {9.0f, 0, 0};
    const float near_second_too[3] = {9.5f, 0, 0};
    const float third[3] = {10.0f, 0, 0};
    std::uint32_t offset = 0;
    EXPECT_TRUE(History::TakePrevious(0x1000, 30, near_second, offset));
    EXPECT_EQ(offset, 500u);
    // The nearest one is taken: the other copy falls back to what is left.
    EXPECT_TRUE(History::TakePrevious(0x1000, 30, near_second_too, offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_FALSE(History::TakePrevious(0x1000, 30, third, offset));
    // The offset is written on failure as well, replacing the 0 of the call before, so a caller
    // cannot go on with an old value.
    EXPECT_EQ(offset, 0xFFFFFFFFu);
    EXPECT_FALSE(History::TakePrevious(0x1000, 31, third, offset));
}

TEST_F(HistoryTest, ASkippedFrameEmptiesThePreviousList) {
    History::BeginFrame(10);
    History::Append(At(0x1000, 0, 0, 0.0f));
    History::BeginFrame(12);
    EXPECT_TRUE(History::Previous().empty());
    const float p[3] = {};
    std::uint32_t offset = 0;
    EXPECT_FALSE(History::TakePrevious(0x1000, 0, p, offset));
    // The same frame again keeps the lists.
    History::Append(At(0x1000, 0, 0, 0.0f));
    History::BeginFrame(12);
    EXPECT_EQ(History::Current().size(), 1u);
    EXPECT_EQ(History::SwitchedFrame(), 12u);
}

TEST_F(HistoryTest, ClipHistoryRoomIsHandedOutUntilFull) {
    History::BeginFrame(1);
    EXPECT_EQ(History::Reserve(600, 1000), 0u);
    EXPECT_EQ(History::Reserve(600, 1000), 0xFFFFFFFFu);
    // The refused 600 did not move the next free place: 400 more start at 600 and fill the room
    // exactly to 1000.
    EXPECT_EQ(History::Reserve(400, 1000), 600u);
    EXPECT_EQ(History::VerticesUsed(), 1000u);
    EXPECT_EQ(History::VerticesRefused(), 600u);
    History::BeginFrame(2);
    EXPECT_EQ(History::VerticesUsed(), 0u);
    EXPECT_EQ(History::VerticesRefused(), 0u);
    EXPECT_EQ(History::Reserve(5'000'000, 0xFFFFFFFF), 0u); // all ones: no limit
}

TEST(CharacterMath, Linearize) {
    struct Case {
        float in, out;
    } cases[] = {
        {0.0f, 0.0f},
        {0.03928f, 0.03928f * 0.07739938f}, // the game's threshold, not 0.04045
        {0.04f, std::pow((0.04f + 0.055f) * 0.94786733f, 2.4f)},
        {0.5f, 0.21404114f},
        {1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Linearize(c.in), c.out, 1e-6f) << c.in;
    }
}

TEST(CharacterMath, TransformPointUsesRowVectors) {
    // With (1, 2, 3) as a row vector, x is 2 * -1 + 10 = 8. Taking the rows as columns would give
    // 2 instead.
    float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
    const float t[3] = {1, 2, 3};
    float out[3];
    TransformPoint(m, t, out);
    EXPECT_FLOAT_EQ(out[0], 10 - 2);
    EXPECT_FLOAT_EQ(out[1], 20 + 1);
    EXPECT_FLOAT_EQ(out[2], 30 + 6);
}

TEST(WorldMath, SortedItemsOrder) {
    // (reference, kind, a, b)
    std::vector<SortedItem> items = {
        {1, 0, 5, 9}, {2, 1, 5, 3}, {3, 0, 5, 7}, {4, 0, 2, 8}, {5, 0, 9, 8},
    };
    OrderSortedItems(items);
    // By (a, kind, b): 4(a2,b8) 3(a5,k0,b7) 1(a5,k0,b9) 2(a5,k1,b3) 5(a9,b8); carried minimum
    // in a=5: 7, 7, 3; then by b descending, stable: 4(8) 5(8) 3(7) 1(7) 2(3).
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> bs;
    for (const auto& item : items) {
        order.push_back(item.reference);
        bs.push_back(item.b);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 5, 3, 1, 2}));
    // The sort changes b: reference 1 goes in with 9 and leaves with 7. Since the carried minimum
    // never rises within a group of equal a, the descending sort cannot upset the order inside it.
    EXPECT_EQ(bs, (std::vector<std::uint32_t>{8, 8, 7, 7, 3}));
}

TEST(WorldMath, DecalInFront) {
    // z and w of rows 0 to 3: a box of half size 1 at w = 10.
    const float a[2] = {0, 0}, b[2] = {0, 0}, c[2] = {1, 1}, e[2] = {5, 10};
    EXPECT_TRUE(DecalInFront(a, b, c, e));
    const float behind[2] = {0, -0.5f};
    EXPECT_FALSE(DecalInFront(a, b, c, behind)); // w not greater than 0 at t = 0
    const float near_plane[2] = {-9.95f, 10}; // z below -0.99 w
    EXPECT_FALSE(DecalInFront(a, b, c, near_plane));
    // The centre has w = 10, but a side of 20 takes a corner to -10 or lower, so testing the
    // centre alone would not be enough.
    const float a_wide[2] = {0, 20}; // one side reaches behind the camera
    EXPECT_FALSE(DecalInFront(a_wide, b, c, e));
    const float far_plane[2] = {10, 10}; // w - z not above 1e-5 w
    const float flat[2] = {0, 0};
    EXPECT_FALSE(DecalInFront(a, b, flat, far_plane));
}

TEST(WorldMath, InstanceCopyIndexAndWavePhase) {
    EXPECT_EQ(InstanceCopies::IndexOf(0, 0), 0u);
    EXPECT_EQ(InstanceCopies::IndexOf(5, 5), 0u);
    // The shift by 54 leaves the top ten bits, here 632, so an index cannot reach 1024.
    EXPECT_EQ(InstanceCopies::IndexOf(1, 0),
              static_cast<std::uint32_t>(0x9E3779B97F4A7C15ull >> 54));
    for (std::uint64_t k = 0; k < 4096; ++k) {
        EXPECT_LT(InstanceCopies::IndexOf(k * 0x1234567, ~k), InstanceCopies::Size);
    }
    WavePhase() = 0.0f;
    AdvanceWavePhase(4.0f);
    AdvanceWavePhase(4.0f);
    // The phase wraps at one full turn: 8 - 6.2831855 is about 1.717.
    EXPECT_NEAR(WavePhase(), 8.0f - 6.2831855f, 1e-5f);
    // A NaN would stay in the sum through every later step, so the phase starts again from 0.
    AdvanceWavePhase(std::nanf(""));
    EXPECT_EQ(WavePhase(), 0.0f);
}

TEST(WorldMath, InstanceCopyCacheClears) {
    // The entry is filled first, so the zeros read below can only come from the clearing.
    InstanceCopies::At(7) = {1, 2, 3, 0, 0x1000};
    ClearInstanceCopyCache();
    EXPECT_EQ(InstanceCopies::At(7).address, 0u);
    EXPECT_EQ(InstanceCopies::At(7).key0, 0u);
}

} // namespace
