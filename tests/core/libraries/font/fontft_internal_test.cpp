// The back end's small services: handle locks under contention and closing, style values, the
// code mapping of font sets and the fixed-point rounding.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/font/fontft_internal.h"

namespace FontTest {
namespace {

using namespace Libraries::Font;
using namespace Libraries::Font::Internal;

// Both phases turn on what AcquireHandleLock returns. While the magic stands, a caller waits and
// gets the previous lock word, which it must hand back to ReleaseHandleLock. Once the magic is
// gone, the wait ends with false instead of lasting forever.
TEST(FontHandleServices, TwoThreadsShareAHandleLockAndAClosedHandleMakesAWaiterGiveUp) {
    OrbisFontHandle handle{};
    handle.magic = MagicHandle;
    // A lock word other than zero shows that release puts back the word it is given: 0x1234 goes
    // out through word and is there again after 400 rounds.
    handle.lock = 0x1234;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    const auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            u32 word = 0;
            // A failed ASSERT leaves just this lambda, so the thread ends early and the joins
            // below still run.
            ASSERT_TRUE(AcquireHandleLock(&handle, &word));
            EXPECT_EQ(word, 0x1234u) << "the word as it was before the lock";
            const int now = ++inside;
            most = std::max(most.load(), now);
            // Yielding while inside invites the other thread in, so a lock that let two through
            // would push most to 2.
            std::this_thread::yield();
            --inside;
            ReleaseHandleLock(&handle, word);
        }
    };
    std::thread a{work};
    std::thread b{work};
    a.join();
    b.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(handle.lock, 0x1234u);

    // This lock is never released, so the waiter can end only by noticing the changed magic;
    // otherwise the join below would hang.
    u32 held = 0;
    ASSERT_TRUE(AcquireHandleLock(&handle, &held));
    std::atomic<bool> gave_up{false};
    std::thread waiter{[&] {
        u32 word = 0;
        gave_up = !AcquireHandleLock(&handle, &word);
    }};
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
    // The waiter may be reading the magic at this moment, so the store is atomic; a plain write
    // would be a data race.
    std::atomic_ref<u16>{handle.magic}.store(0);
    waiter.join();
    EXPECT_TRUE(gave_up.load());
    handle.magic = MagicGlyph;
    u32 word = 0;
    EXPECT_FALSE(AcquireRenderLock(&handle, &word));
    EXPECT_FALSE(AcquireHandleLock(nullptr, &word));
}

TEST(FontHandleServices, StyleValuesConvertClampAndReportChanges) {
    OrbisFontStyle style{};
    style.scale_unit = 1;
    style.scale_w = 10.0f;
    style.scale_h = 10.0f;
    // Unit 1 scales by dpi over 72: 10 * 144 / 72 = 20 across. A dpi of 0 counts as 72, so the
    // height stays 10.
    style.dpi_x = 144;
    style.dpi_y = 0;
    float w = 0;
    float h = 0;
    EXPECT_EQ(GetScalePixels(&style, &w, &h), 0);
    EXPECT_EQ(w, 20.0f);
    EXPECT_EQ(h, 10.0f);
    EXPECT_EQ(GetScalePixels(&style, nullptr, nullptr), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(SetScalePixels(&style, 10.0f, 10.0f)) << "the unit switches";
    EXPECT_FALSE(SetScalePixels(&style, 10.0f, 10.0f));
    // Zero stands for 72 here too. 144 and 0 become 72 and 72, a change; then 72 and 0 name what
    // is already stored, so the next call reports none.
    EXPECT_TRUE(SetResolution(&style, 0, 0));
    EXPECT_EQ(style.dpi_x, 72u);
    EXPECT_EQ(style.dpi_y, 72u);
    EXPECT_FALSE(SetResolution(&style, 72, 0));
    // Weights are kept as an offset from 1, limited to 0.04 each way: 1.5 gives +0.04, and 0.9, an
    // offset of -0.1, gives -0.04. GetWeight adds the 1 back.
    EXPECT_TRUE(SetWeight(&style, 1.5f, 0.9f));
    EXPECT_NEAR(style.weight_x_delta, 0.04f, 1e-6);
    EXPECT_NEAR(style.weight_y_delta, -0.04f, 1e-6);
    u32 flags = 9;
    EXPECT_EQ(GetWeight(&style, &w, &h, &flags), 0);
    EXPECT_NEAR(w, 1.04f, 1e-6);
    EXPECT_NEAR(h, 0.96f, 1e-6);
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(SetSlant(&style, 3.0f));
    EXPECT_EQ(style.slant_ratio, 1.0f);
    EXPECT_EQ(ReturnOne(), 0x3F800000u);
}

// A font-set record as the set open writes it, with its selector.
struct SetRecord {
    std::vector<u8> bytes;
    // The record's last 8 bytes hold a pointer to this member, so once it is stored the SetRecord
    // must not be moved or copied away.
    FontSetSelector selector;
};

// Needs at least one id, since ids[0] becomes the primary. The selector pointer is left zero,
// because the selector's final address is known only to the caller.
SetRecord MakeSet(std::vector<u32> ids, u32 latin, u32 thai, u32 symbols) {
    SetRecord set;
    const u32 n = static_cast<u32>(ids.size());
    // The pointer slot starts at the next multiple of 8 after the ids. With four ids, 0x24 + 16 =
    // 0x34 rounds up to 0x38, and the record is 0x40 bytes long.
    const std::size_t at = (0x24 + 4 * n + 7) & ~std::size_t{7};
    set.bytes.assign(at + 8, 0);
    const u32 tag = FontSetTag;
    std::memcpy(set.bytes.data() + 0x1C, &tag, 4);
    std::memcpy(set.bytes.data() + 0x20, &n, 4);
    std::memcpy(set.bytes.data() + 0x24, ids.data(), 4 * n);
    set.selector.primary_id = ids[0];
    set.selector.latin_id = latin;
    set.selector.thai_id = thai;
    set.selector.symbols_id = symbols;
    return set;
}

TEST(FontHandleServices, CodesMapToTheMemberThatServesThem) {
    SetRecord set = MakeSet({4, 9, 11, 12}, 9, 11, 12);
    const FontSetSelector* selector = &set.selector;
    std::memcpy(set.bytes.data() + set.bytes.size() - 8, &selector, 8);
    struct Case {
        u32 code;
        u32 id;
    };
    // The Thai letter and the star go to their own members, the Hangul syllable to the primary,
    // and both the Latin and the Arabic letter to the Latin member.
    for (const Case c :
         {Case{0x0E01, 11}, Case{0x2605, 12}, Case{0xAC00, 4}, Case{'A', 9}, Case{0x0627, 9}}) {
        u32 id = 0xDEAD;
        EXPECT_EQ(MapCodeToFontId(set.bytes.data(), c.code, 0, &id), c.code);
        EXPECT_EQ(id, c.id) << std::hex << c.code;
    }
    set.selector.thai_id = 77; // not a member: the first member
    u32 id = 0;
    MapCodeToFontId(set.bytes.data(), 0x0E01, 0, &id);
    EXPECT_EQ(id, 4u);
    MapCodeToFontId(nullptr, 'A', 0, &id);
    EXPECT_EQ(id, 0u);
    std::memset(set.bytes.data() + set.bytes.size() - 8, 0, 8);
    id = 1;
    MapCodeToFontId(set.bytes.data(), 'A', 0, &id);
    EXPECT_EQ(id, 4u) << "without a selector the first member";
    // A member count beyond the table's is no set.
    const u32 many = 1000;
    std::memcpy(set.bytes.data() + 0x20, &many, 4);
    MapCodeToFontId(set.bytes.data(), 'A', 0, &id);
    EXPECT_EQ(id, 0u);
}

TEST(FontHandleServices, FixedPointRoundsHalvesAwayFromZero) {
    // In 16.16 numbers 0x8000 is one half, so 1 and -1 times it land exactly on a half and move
    // away from zero. The Trunc and ToInt forms below drop the fraction instead: -1.5 gives -1.
    EXPECT_EQ(FixedMulRound(1, 0x8000), 1);
    EXPECT_EQ(FixedMulRound(-1, 0x8000), -1);
    EXPECT_EQ(FixedMulRound(0x10000, 0x10000), 0x10000);
    EXPECT_EQ(FixedMulRound(64, 0x18000), 96);
    EXPECT_EQ(FixedMulRoundB(1, -0x8000), -1);
    EXPECT_EQ(FixedMulTrunc(-3, 0x8000), -1);
    EXPECT_EQ(Fixed16ToInt(-0x18000), -1);
    EXPECT_EQ(FloatToIntSaturated(std::numeric_limits<float>::quiet_NaN()),
              static_cast<s32>(0x80000000u));
    EXPECT_EQ(FloatToIntSaturated(-5.7f), -5);
    EXPECT_TRUE(IsCjkCode(0x4E00));
    EXPECT_FALSE(IsCjkCode(0x2FA20));
}

} // namespace
} // namespace FontTest
