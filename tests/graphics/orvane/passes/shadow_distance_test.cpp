#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "graphics/orvane/passes/shadow_distance.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/synthetic_game.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane;
using OrvaneTest::CallSetup;
using OrvaneTest::SyntheticGame;
using Q = Settings::Quality;

struct GamePlace {
    std::uint64_t address;
    std::vector<std::uint8_t> bytes;
};

// The game's code at the three places, as the game ships it.
const GamePlace GamePlaces[] = {
    {0x1422033, {0x8B, 0x48, 0x50, 0x89, 0x0D, 0xA0, 0xFF, 0x85, 0x00}},
    {0x14DE151, {0xC5, 0xF8, 0x2E, 0x0D, 0x27, 0x75, 0x3E, 0x00}},
    {0x14DE166, {0xC5, 0xFA, 0x59, 0x05, 0x16, 0x75, 0x3E, 0x00}},
};
constexpr std::uint64_t ShadowState = 0x1C81B58;
// Just before the compare place: loads xmm1 from edi and falls into it.
constexpr std::uint64_t CompareEntry = 0x14DE14D;

constexpr const char* NoRoomLine = "Orvane: no room for the shadow distance's hooks";
constexpr const char* NotExpectedLine = "Orvane: the shadow distances are not the expected code";

constexpr std::uint32_t CarryFlag = 1u << 0;
constexpr std::uint32_t ZeroFlag = 1u << 6;

// The block as the tables say, entry by entry (offsets 0 to 24).
std::array<float, 7> ExpectedBlock(std::uint32_t distance, Q quality) {
    const float source = static_cast<float>(distance) / 100.0f;
    float factor = 1.0f;
    switch (quality) {
    case Q::Medium:
        factor = 0.75f;
        break;
    case Q::Low:
    case Q::Off:
    case Q::Lowest:
        factor = 0.5f;
        break;
    default:
        break;
    }
    const float f = source * factor;
    const float g = quality == Q::Max ? 4.0f : 1.0f;
    const bool wide = quality == Q::Max || quality == Q::High;
    return {std::max(1.0f, source), f,   f * f * 360000.0f, g * g * f * f * 400.0f,
            wide ? 2.0f : 1.0f,    wide ? 3.0f : 1.0f, 0.9f};
}

std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class ShadowDistanceHooks : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        ShadowDistanceDetail::Forget();
        WriteGameCode();
        // Where the places continue: code that hands the test what the game would see there.
        using namespace Xbyak::util;
        Xbyak::CodeGenerator after_load(16, game.Bytes(0x142205F));
        after_load.mov(rdx, rcx);
        after_load.ret();
        Xbyak::CodeGenerator entry(16, game.Bytes(CompareEntry));
        entry.vmovd(xmm1, edi);
        ASSERT_EQ(entry.getSize(), 0x14DE151 - CompareEntry);
        Xbyak::CodeGenerator after_compare(16, game.Bytes(0x14DE159));
        after_compare.pushf();
        after_compare.pop(rax);
        after_compare.ret();
        Xbyak::CodeGenerator after_multiply(16, game.Bytes(0x14DE16E));
        after_multiply.vmovd(eax, xmm0);
        after_multiply.ret();
    }
    void TearDown() override {
        ShadowDistanceDetail::Forget();
        Settings::Change([](Settings::Values& v) {
            v.shadow_distance = Settings::Values{}.shadow_distance;
            v.shadow_quality = Settings::Values{}.shadow_quality;
        });
        LoggedTest::TearDown();
    }

    void WriteGameCode() {
        for (const GamePlace& place : GamePlaces) {
            std::copy(place.bytes.begin(), place.bytes.end(), game.Bytes(place.address));
        }
    }
    bool PlacesUntouched() {
        for (const GamePlace& place : GamePlaces) {
            if (!std::equal(place.bytes.begin(), place.bytes.end(), game.Bytes(place.address))) {
                return false;
            }
        }
        return true;
    }
    // The game as loaded, an empty stub block, and nothing installed.
    void Fresh() {
        ShadowDistanceDetail::Forget();
        WriteGameCode();
        game.Generator().reset();
        std::memset(game.StubBlock(), 0, Orvane::Hooks::StubCapacity);
    }

    bool InstallWith(std::uint32_t distance, Q quality,
                     std::uint64_t room = Orvane::Hooks::StubCapacity) {
        Settings::Change([&](Settings::Values& v) {
            v.shadow_distance = distance;
            v.shadow_quality = quality;
        });
        const auto at = reinterpret_cast<std::uint64_t>(game.Generator().getCurr());
        block = reinterpret_cast<const float*>((at + 15) & ~std::uint64_t{15});
        return ShadowDistance::Install(game.Base(), game.Generator(), room);
    }
    std::array<float, 7> Block() const {
        std::array<float, 7> out{};
        std::memcpy(out.data(), block, sizeof(out));
        return out;
    }

    float* State(std::uint32_t offset) {
        return reinterpret_cast<float*>(game.Bytes(ShadowState + offset));
    }
    // Runs the game's reach load with the settings record; returns (eax, ecx) as the game sees
    // them after it.
    std::pair<std::uint32_t, std::uint32_t> LoadReach(const float (&record)[4]) {
        alignas(16) float settings_record[24] = {};
        std::copy(std::begin(record), std::end(record), settings_record + 0x50 / 4);
        CallSetup setup{};
        setup.target = GamePlaces[0].address;
        setup.rax = reinterpret_cast<std::uint64_t>(settings_record);
        const auto result = game.Call(setup);
        return {static_cast<std::uint32_t>(result.rax), static_cast<std::uint32_t>(result.rdx)};
    }
    // The flags of the game's compare of a squared distance.
    std::uint32_t Compare(float squared) {
        CallSetup setup{};
        setup.target = CompareEntry;
        setup.arguments[0] = Bits(squared);
        return static_cast<std::uint32_t>(game.Call(setup).rax) & (CarryFlag | ZeroFlag);
    }
    float Multiply(float value) {
        CallSetup setup{};
        setup.target = GamePlaces[2].address;
        setup.xmm0 = Bits(value);
        return std::bit_cast<float>(static_cast<std::uint32_t>(game.Call(setup).rax));
    }

    SyntheticGame game;
    const float* block = nullptr;
};

TEST_F(ShadowDistanceHooks, BlockHoldsTheSettingsFactorsForEveryQuality) {
    struct Case {
        std::uint32_t distance;
        Q quality;
    };
    const Case cases[] = {{100, Q::Original}, {50, Q::Original}, {50, Q::Low}, {75, Q::Medium},
                          {125, Q::High},     {150, Q::Max},     {200, Q::Off}, {200, Q::Lowest}};
    const Q qualities[] = {Q::Original, Q::Medium, Q::Low,    Q::Off,
                           Q::Max,      Q::High,   Q::Lowest, static_cast<Q>(9)};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.distance << "% quality "
                                        << static_cast<std::uint32_t>(c.quality));
        Fresh();
        const std::size_t logged = Logged().size();
        ASSERT_TRUE(InstallWith(c.distance, c.quality));
        const auto installed = ExpectedBlock(c.distance, c.quality);
        for (std::size_t i = 0; i < installed.size(); ++i) {
            EXPECT_FLOAT_EQ(Block()[i], installed[i]) << "offset " << 4 * i;
        }
        // Offsets 0 and 24 keep their install values; the rest follow each quality.
        for (const Q quality : qualities) {
            ShadowDistance::Apply(quality);
            const auto applied = ExpectedBlock(c.distance, quality);
            for (std::size_t i = 0; i < applied.size(); ++i) {
                EXPECT_FLOAT_EQ(Block()[i], applied[i])
                    << "offset " << 4 * i << " after quality " << static_cast<std::uint32_t>(quality);
            }
        }
        EXPECT_EQ(Count(Logged().substr(logged),
                        "Orvane: shadow draw distance " + std::to_string(c.distance) + "%"),
                  1u);
    }
}

TEST_F(ShadowDistanceHooks, TheExamplesOfTheSettings) {
    // Half the distance never shortens the reach but does the caster range and the multiply.
    ASSERT_TRUE(InstallWith(50, Q::Original));
    EXPECT_EQ(Block()[0], 1.0f);
    EXPECT_EQ(Block()[1], 0.5f);
    EXPECT_EQ(Block()[2], 90000.0f);
    EXPECT_EQ(Block()[3], 100.0f);

    // "off" still installs and fills the block at the low factor.
    Fresh();
    ASSERT_TRUE(InstallWith(100, Q::Off));
    EXPECT_EQ(Block()[1], 0.5f);
    EXPECT_EQ(Block()[2], 90000.0f);
    EXPECT_EQ(Block()[4], 1.0f);

    // Between "high" and "max" only the entry at offset 12 changes (g 1 or 4).
    ShadowDistance::Apply(Q::High);
    const auto high = Block();
    ShadowDistance::Apply(Q::Max);
    const auto max = Block();
    for (std::size_t i = 0; i < high.size(); ++i) {
        if (i == 3) {
            EXPECT_EQ(high[i], 400.0f);
            EXPECT_EQ(max[i], 6400.0f);
        } else {
            EXPECT_EQ(high[i], max[i]) << "offset " << 4 * i;
        }
    }
}

TEST_F(ShadowDistanceHooks, TheGameCodeReadsTheBlock) {
    ASSERT_TRUE(InstallWith(150, Q::Max));
    const auto b = ExpectedBlock(150, Q::Max);

    // The reach load: reach scaled, the record's other fields placed, the registers the game
    // goes on with.
    *State(0x488) = 10.0f;
    *State(0x48C) = 20.0f;
    const float record[4] = {100.0f, 7.0f, 0.25f, 3.0f};
    const auto [eax, ecx] = LoadReach(record);
    const float reach = 100.0f * b[0];
    EXPECT_EQ(*State(0x484), 150.0f);
    EXPECT_EQ(*State(0x480), 7.0f);
    EXPECT_EQ(*State(0), reach * 0.25f);
    EXPECT_EQ(*State(0x478), 3.0f * b[1]);
    EXPECT_EQ(ecx, Bits(7.0f));
    EXPECT_EQ(eax, Bits(3.0f));
    EXPECT_EQ(*State(0x48C), 60.0f);
    EXPECT_EQ(*State(0x488), 20.0f);

    // The caster range compare against f x f x 360000 (1.5 x 1.5 x 360000 = 810000).
    ASSERT_EQ(b[2], 810000.0f);
    EXPECT_EQ(Compare(800000.0f), CarryFlag);
    EXPECT_EQ(Compare(810000.0f), ZeroFlag);
    EXPECT_EQ(Compare(820000.0f), 0u);

    // The multiply by g x g x f x f x 400.
    EXPECT_EQ(Multiply(2.0f), 2.0f * 16.0f * 2.25f * 400.0f);

    // A quality change reaches the running code at once.
    ShadowDistance::Apply(Q::Low);
    EXPECT_EQ(Multiply(2.0f), 2.0f * 0.75f * 0.75f * 400.0f);
    EXPECT_EQ(Compare(400000.0f), 0u) << "the range is now 0.75 x 0.75 x 360000";
}

TEST_F(ShadowDistanceHooks, SplitsWidenButStayBelowTheNextOneOutAndNeverShrink) {
    struct Case {
        const char* what;
        Q quality;
        float middle, near;                 // the game's splits at 0x48C and 0x488
        float new_middle, new_near;
    };
    // The reach is 100; "high" scales the middle split by 3 and the near one by 2.
    const Case cases[] = {
        {"widened", Q::High, 20.0f, 10.0f, 60.0f, 20.0f},
        {"clamped to 0.9 of the next split out", Q::High, 40.0f, 50.0f, 90.0f, 81.0f},
        {"already past 0.9 of the next: kept", Q::High, 95.0f, 90.0f, 95.0f, 90.0f},
        {"original: the game's own", Q::Original, 40.0f, 30.0f, 40.0f, 30.0f},
        {"original past the clamp: kept", Q::Original, 99.0f, 95.0f, 99.0f, 95.0f},
    };
    ASSERT_TRUE(InstallWith(100, Q::High));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShadowDistance::Apply(c.quality);
        *State(0x48C) = c.middle;
        *State(0x488) = c.near;
        const float record[4] = {100.0f, 0.0f, 0.0f, 0.0f};
        LoadReach(record);
        EXPECT_FLOAT_EQ(*State(0x48C), c.new_middle);
        EXPECT_FLOAT_EQ(*State(0x488), c.new_near);
        // The rule itself: max(v, min(v x scale, 0.9 x next)).
        const auto b = ExpectedBlock(100, c.quality);
        const float middle = std::max(c.middle, std::min(c.middle * b[5], 100.0f * 0.9f));
        EXPECT_FLOAT_EQ(*State(0x48C), middle);
        EXPECT_FLOAT_EQ(*State(0x488), std::max(c.near, std::min(c.near * b[4], middle * 0.9f)));
    }
}

TEST_F(ShadowDistanceHooks, AnyPlaceWithOtherBytesLeavesAllOfTheGameAlone) {
    for (std::size_t changed = 0; changed < std::size(GamePlaces); ++changed) {
        SCOPED_TRACE(testing::Message() << "place " << changed + 1);
        Fresh();
        const std::string before = Logged();
        std::uint8_t* byte = game.Bytes(GamePlaces[changed].address + 2);
        *byte ^= 0xFF;
        EXPECT_FALSE(InstallWith(150, Q::Max));
        *byte ^= 0xFF;
        const std::string logged = Logged().substr(before.size());
        EXPECT_EQ(Count(logged, NotExpectedLine), 1u) << logged;
        EXPECT_EQ(Count(logged, "shadow draw distance"), 0u);
        EXPECT_TRUE(PlacesUntouched());
        EXPECT_EQ(game.Generator().getSize(), 0u) << "nothing emitted";
        // No block was placed, so a quality change writes nowhere.
        ShadowDistance::Apply(Q::Max);
        EXPECT_EQ(Block(), (std::array<float, 7>{}));
    }
}

TEST_F(ShadowDistanceHooks, TooLittleRoomForAllThreeLeavesAllOfTheGameAlone) {
    // What a full install takes; the last redirect wants the hooks' stub room left.
    ASSERT_TRUE(InstallWith(100, Q::Original));
    const std::uint64_t taken = game.Generator().getSize();
    const std::uint64_t enough = taken - Orvane::Hooks::RedirectLength + Orvane::Hooks::StubRoom;

    // 383 left is the floor; one byte short of enough would leave two places redirected.
    for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{383}, enough - 1}) {
        SCOPED_TRACE(room);
        Fresh();
        const std::string before = Logged();
        EXPECT_FALSE(InstallWith(100, Q::Original, room));
        const std::string logged = Logged().substr(before.size());
        EXPECT_EQ(Count(logged, NoRoomLine), 1u) << logged;
        EXPECT_EQ(Count(logged, NotExpectedLine), 0u) << logged;
        EXPECT_TRUE(PlacesUntouched());
        EXPECT_EQ(game.Generator().getSize(), 0u);
    }
    // The room below what is already used counts as none.
    Fresh();
    for (int i = 0; i < 32; ++i) {
        game.Generator().db(0x90);
    }
    EXPECT_FALSE(InstallWith(100, Q::Original, 16));
    EXPECT_TRUE(PlacesUntouched());

    Fresh();
    EXPECT_TRUE(InstallWith(100, Q::Original, enough));
    EXPECT_FALSE(PlacesUntouched());
    EXPECT_EQ(Multiply(1.0f), 400.0f);
}

} // namespace
