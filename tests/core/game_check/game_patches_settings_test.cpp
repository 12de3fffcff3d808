// The settings-dependent game patches: the memory budget, the store values set for the game and
// the "Level of detail" patches, read back from the memory patcher's queue in order.

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "common/memory_patcher.h"
#include "core/emulator_settings.h"
#include "core/game_check/game_patches.h"
#include "graphics/orvane/settings.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane::GamePatches;
namespace Detail = Orvane::GamePatchesDetail;

constexpr std::uint64_t MiB = 1ull << 20;

// Resolution rows that set the heap: the 32:9 8K row as one 8-byte line with a note asking for
// 8192 MiB more; the 16:10 1080p row as the second half of a 16-byte line, then overridden by a
// later 8-byte line, with a note number beyond 32 bits; the 4:3 1080p row with the largest heap
// a line can spell; the 18:9 1080p row whose note leaves no room for the picture's growth.
constexpr const char* TestList = R"xml(<?xml version="1.0"?>
<Patch>
  <TitleID><ID>CUSA00001</ID></TitleID>
  <Metadata Name="Super ultrawide 32:9 7680x2160 (4K) (READ NOTES)"
            Category="Resolution/No upscaling/Super ultrawide 32:9" isEnabled="false">
    <PatchList><Line Type="bytes" Address="0x183E088" Value="0000000001000000"/></PatchList>
  </Metadata>
  <Metadata Name="Super ultrawide 32:9 15360x4320 (8K) (READ NOTES)"
            Category="Resolution/No upscaling/Super ultrawide 32:9"
            Note="Needs a fast GPU. Additional DMem Allocation 8192 MiB" isEnabled="false">
    <PatchList>
      <Line Type="bytes" Address="0x1000000" Value="0000000000000001"/>
      <Line Type="bytes" Address="0x183E088" Value="0000008002000000"/>
    </PatchList>
  </Metadata>
  <Metadata Name="16:10 1920x1200" Category="Resolution/No upscaling/16:10"
            Note="Additional DMem Allocation 99999999999" isEnabled="false">
    <PatchList>
      <Line Type="bytes" Address="0x183E080" Value="11111111111111110000d0b400000000"/>
    </PatchList>
  </Metadata>
  <Metadata Name="16:10 1920x1200 again" Category="Resolution/No upscaling/16:10"
            isEnabled="false">
    <PatchList><Line Type="bytes" Address="0x183E088" Value="0000000003000000"/></PatchList>
  </Metadata>
  <Metadata Name="4:3 1920x1440" Category="Resolution/No upscaling/4:3"
            Note="Additional DMem Allocation -64" isEnabled="false">
    <PatchList>
      <Line Type="bytes" Address="183e080" Value="0000000000000000ffffffffffffffff"/>
    </PatchList>
  </Metadata>
  <Metadata Name="18:9 2160x1080" Category="Resolution/No upscaling/18:9"
            Note="Additional DMem Allocation 2147483647" isEnabled="false"><PatchList/></Metadata>
</Patch>)xml";

// Only the aspect and the render size are set. All other values keep their defaults, which the
// tests use as the game's own picture at 100 %.
Orvane::Settings::Values Picture(const char* aspect, const char* render_size) {
    Orvane::Settings::Values values;
    values.aspect = aspect;
    values.render_size = render_size;
    return values;
}

// Two digits make one byte, and the first byte is the lowest. In "0000008002000000" the fourth
// byte is 0x80 and the fifth 0x02, which gives 0x280000000. A short text leaves the upper bytes
// zero, and "0x" is no prefix here but a pair that is no number.
TEST(GamePatchesSettings, HexToU64ReadsBytesLeastSignificantFirst) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"0000008002000000", 0x280000000},
        {"0000d0bf02000000", 0x2BFD00000},
        {"0123456789abcdef", 0xEFCDAB8967452301},
        {"FFFFFFFFFFFFFFFF", ~0ull},
        {"zz00000000000001", 0x0100000000000000}, // a pair that is no number is a zero byte
        {"0x00000000000001", 0x0100000000000000},
        {"01", 0x01},
        {"", 0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(HexToU64(text), value) << text;
    }
}

TEST(GamePatchesSettings, TheMemoryBudgetOfAPicture) {
    struct Case {
        const char* aspect;
        const char* render_size;
        std::uint32_t far_detail;
        std::uint64_t heap;
        std::uint32_t shortfall_mib;
        std::uint32_t detail;
        std::uint64_t growth;
    };
    // At 16:9 each percent of far detail above 100 costs 5 MiB, so 400 % needs 300 * 5 = 1500 MiB.
    // The heap is about 2984.8 MiB: 1755 % adds 8275 MiB and ends near 11259.8, just under the
    // limit of 11264, while one more percent would pass it. Detail below 100 is kept but frees
    // nothing.
    const Case cases[] = {
        // The game's own picture needs nothing more; 1755 % is the most the heap allows.
        {"16:9", "1080p", 100, 0xBA8D0000, 0, 100, 0},
        {"16:9", "1080p", 400, 0xBA8D0000, 0, 400, 1500 * MiB},
        {"16:9", "1080p", 4000, 0xBA8D0000, 0, 1755, (1755 - 100) * 5 * MiB},
        {"16:9", "1080p", 50, 0xBA8D0000, 0, 50, 0},
        // The row's heap leaves room for 161 %; the growth stops at the 11 GiB limit.
        {"32:9", "8K", 200, 0x280000000, 716, 161, 1021 * MiB},
        {"32:9", "8K", 100, 0x280000000, 716, 100, 716 * MiB},
        // No row of the list at 21:9: the game's heap, 81 MiB short.
        {"21:9", "1080p", 100, 0xBA8D0000, 81, 100, 81 * MiB},
        {"4:3", "720p", 100, 0xBA8D0000, 0, 100, 0},
        // The first chosen row's last heap line wins, the later row is not read.
        {"16:10", "1080p", 100, 0xB4D00000, 121, 100, 121 * MiB},
        // A heap beyond the limit: no room, no growth, nothing wraps.
        {"4:3", "1080p", 400, ~0ull, 0, 100, 0},
        // An unknown render size is 1080p, an unknown aspect 16:9.
        {"16:9", "9K", 100, 0xBA8D0000, 0, 100, 0},
    };
    for (const Case& c : cases) {
        // At 32:9 8K the row's heap is 10240 MiB, which leaves 1024 up to the limit. The picture
        // takes 716 of them, and the remaining 308 hold 61 steps of 5 MiB. That gives 161 % and a
        // growth of 716 + 305 = 1021 MiB.
        Orvane::Settings::Values values = Picture(c.aspect, c.render_size);
        values.far_environment_detail = c.far_detail;
        const Detail::DetailBudget budget = Detail::Budget(values, TestList);
        const std::string label = fmt::format("{} {} {}", c.aspect, c.render_size, c.far_detail);
        EXPECT_EQ(budget.heap, c.heap) << label;
        // The separate answers for heap and shortfall must agree with the combined budget, since
        // other code can ask for either of them alone.
        EXPECT_EQ(Detail::ResolutionHeapSize(values, TestList), c.heap) << label;
        EXPECT_EQ(budget.shortfall_mib, c.shortfall_mib) << label;
        EXPECT_EQ(Detail::PictureHeapShortfall(values, c.heap), c.shortfall_mib) << label;
        EXPECT_EQ(budget.detail, c.detail) << label;
        EXPECT_EQ(budget.growth, c.growth) << label;
    }
    // A list that does not parse chooses no row.
    EXPECT_EQ(Detail::ResolutionHeapSize(Picture("32:9", "8K"), "not a list"), 0xBA8D0000u);
}

// Writes each float as the eight hex digits of its bytes, lowest byte first, as the patch values
// are spelled. 1.5f has the bits 0x3FC00000 and becomes "0000c03f". The shifts make the result
// independent of the machine's byte order.
std::string Floats(std::initializer_list<float> values) {
    std::string text;
    for (const float value : values) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        text += fmt::format("{:02x}{:02x}{:02x}{:02x}", bits & 0xFF, (bits >> 8) & 0xFF,
                            (bits >> 16) & 0xFF, bits >> 24);
    }
    return text;
}

struct Patch {
    std::uint64_t address;
    std::string value;
    bool operator==(const Patch&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Patch.
// Without it a failed comparison would print raw bytes instead of address and value.
void PrintTo(const Patch& patch, std::ostream* out) {
    *out << fmt::format("{{{:#x}, {}}}", patch.address, patch.value);
}

// 24 bytes, the same eight repeated three times. The value replaces a span of code, so its length
// must match that span exactly.
const std::string Nops = "0f1f8400000000000f1f8400000000000f1f840000000000";

// What every run queues after the aspect's spans (its limit and count tables first, then the
// last three), and before them.
const std::vector<Patch> AlwaysBeforeAspect{
    {0x119F917, "b900600300"},
    {0x119F928, "c7430800200100"},
    {0x18963C0, "00200100000000000040020000000000"},
    {0x14209D6, "3ddf030000"},
    {0x8BE47E, "0f1f440000"},
};
// These follow the aspect's spans in every case, including the one with all settings at 100. The
// order counts, because the whole queue is compared as one list.
const std::vector<Patch> AlwaysAfterAspect{
    {0x14CC833, "b878ecffff"},
    {0x14CC838, "4881f989130000"},
    {0x14CC83F, "41bd88130000"},
    {0x17813FB, "81fa88130000"},
    {0x1781401, "41bd88130000"},
    {0x1781447, "81fb87130000"},
    {0x17816F1, "81fa88130000"},
    {0x17816F7, "b888130000"},
    {0x1781721, "81fb87130000"},
    {0x1782C89, "81fa87130000"},
    {0x1783A90, "81fa87130000"},
    {0x11AEA74, "813d2630ad00ffffff7f"},
    {0x86AE52, "4183f814"},
    {0x86AE5D, "480f44c8"},
    {0x86B075, "4183f814"},
    {0x86B089, "480f44c8"},
    {0x86B0A3, "480f44c8"},
    {0x86B1BF, "4183f814"},
    {0x86B1C3, "480f44c8"},
    {0x86BB3A, "4183f814"},
    {0x86BB5C, "480f44c8"},
    {0x86BB79, "833d5049470114"},
    {0x86BBAA, "7405"},
    {0x86C045, "4183f814"},
    {0x86C049, "480f44c8"},
    {0x86C05A, "833d6f44470114"},
    {0x86C08B, "7405"},
    {0x86C3DF, "4183f814"},
    {0x86C3E3, "480f44c8"},
    {0x86C3F6, "833dd340470114"},
    {0x86C427, "7405"},
    {0x95D172, "83fb14"},
    {0x95D17E, "7406"},
    {0x86A811, "448b742434"},
    {0x86A85C, "ff4c2434"},
    {0x86A869, "8b4c2434"},
    {0x868910, "b9c00c0000"},
    {0x86894B, "be66000000"},
    {0x86979F, "65"},
};
// Expected as soon as object distance, shadow distance or world detail is raised far enough. World
// detail 150 alone does not bring these rows, and neither does a lowered object distance.
const std::vector<Patch> Pools{
    {0x141D889, "c7835c0b000000000001"},
    {0x141D864, "b900000001"},
    {0x141D7C1, "c783880b000000008001"},
    {0x141D7D4, "b900008001"},
};
// Comes with far detail above 100 and closes the list of detail patches, behind the pools when
// both are present.
const std::vector<Patch> WiderDetail{
    {0x14E6705, "b900700000"},
    {0x18A9878, "0000001400000000"},
};

// Keeps the order of the parts and of the entries within them. Empty parts add nothing, so a case
// may leave its detail or spans empty.
std::vector<Patch> Join(std::initializer_list<std::vector<Patch>> parts) {
    std::vector<Patch> joined;
    for (const auto& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// The patcher's queue, emptied before and after each test; the store is one of its own.
class ApplySettingsTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        MemoryPatcher::g_pending.clear();
        // While this is false, patches are collected in the queue. Left true by another test, they
        // would be written to memory at once and the queue would stay empty.
        MemoryPatcher::g_patches_applied = false;
        // A store of the test's own keeps the game-specific values out of the shared settings
        // instance.
        store = std::make_shared<EmulatorSettingsImpl>();
    }
    void TearDown() override {
        MemoryPatcher::g_pending.clear();
        LoggedTest::TearDown();
    }

    // Reduces the records to address and value, and checks on the way that all other fields have
    // their plain form. The queue itself is left untouched.
    std::vector<Patch> Queued() {
        std::vector<Patch> queued;
        for (const MemoryPatcher::PatchRecord& record : MemoryPatcher::g_pending) {
            EXPECT_EQ(record.serial, "*");
            EXPECT_EQ(record.name, "Level of detail");
            EXPECT_FALSE(record.is_offset);
            EXPECT_FALSE(record.little_endian);
            EXPECT_EQ(record.pattern_kind, MemoryPatcher::PatternKind::None);
            EXPECT_TRUE(record.target.empty() && record.jump_size.empty());
            queued.push_back({std::stoull(record.address, nullptr, 16), record.value});
            // Formatting the parsed number must give back the same text, so the address has to be
            // queued in lower case, with 0x and without leading zeros.
            EXPECT_EQ(record.address, fmt::format("{:#x}", queued.back().address));
        }
        return queued;
    }

    std::shared_ptr<EmulatorSettingsImpl> store;
};

// One row of settings and all that must follow from them. An empty dmem or fmem means that no
// game-specific value may be set at all, which is not the same as a value of 0.
struct ApplyCase {
    const char* label;
    std::function<void(Orvane::Settings::Values&)> settings;
    // Queued before the fixed rows, then the aspect's spans.
    std::vector<Patch> detail;
    std::vector<Patch> spans;
    unsigned int vblank;
    std::optional<int> dmem;
    std::optional<int> fmem;
    float island_scale;
};

TEST_F(ApplySettingsTest, QueuesThePatchesOfTheSettingsInOrder) {
    const std::vector<ApplyCase> cases{
        {"16:9 1080p, everything at 100", [](auto&) {}, {}, {}, 60, {}, {}, 1.0f},
        {"32:9 8K, far detail 200",
         [](auto& v) {
             // The requested 200 % is cut to 161 %, and the distances follow the cut value: 161 *
             // 0.8 = 128.8 and 161 * 0.5 = 80.5. The heap becomes 0x280000000 plus 1021 MiB, that
             // is 0x2BFD00000. The direct memory is the note's 8192 plus 1021, and the flexible
             // memory gets 1 MiB for each of the 61 percent.
             v = Picture("32:9", "8K");
             v.frame_rate = 144;
             v.far_environment_detail = 200;
         },
         Join({{{0x98284E, Nops},
                {0x982881, Nops},
                {0x9828A5, Nops},
                {0x1C80A70, Floats({1, 128.8f, 80.5f, 1, 161, 112.7f, 1, 209.3f, 177.1f})},
                {0x183E088, "0000d0bf02000000"}},
               WiderDetail}),
         {{0x18ADC4C, "bcbbbb3e"},
          {0x18ADCA4, "bcbbbb3e"},
          {0x18ADC78, "2222223f"},
          {0x18ADCD0, "2222223f"},
          {0x18C2BF8, Floats({704, 1216})}},
         144,
         9213,
         61,
         1.0f},
        {"world detail 150, character detail 50",
         [](auto& v) {
             // Both rows are scaled copies of fixed tables. The first distance after zero is 35 at
             // 100 % and 52.5 here; for the characters 15 and 25 shrink to 7.5 and 12.5.
             v.near_environment_detail = 150;
             v.character_detail = 50;
         },
         {{0x18AF120, Floats({0, 52.5f, 82.5f, 120, 165, 217.5f, 277.5f, 345})},
          {0x18AF140, Floats({0, 7.5f, 12.5f})}},
         {},
         60,
         {},
         {},
         1.0f},
        {"object distance 50",
         [](auto& v) { v.object_distance = 50; },
         {{0x18C567C, Floats({3600})}, {0x18C74D4, Floats({10})}, {0x18C7538, Floats({10})}},
         {},
         60,
         {},
         {},
         1.0f},
        {"object distance 200",
         [](auto& v) { v.object_distance = 200; },
         Join({{{0x18C567C, Floats({57600})}}, Pools}),
         {},
         60,
         {},
         {},
         1.0f},
        {"far detail 400, object distance 400",
         [](auto& v) {
             // The object distance enters the first value squared: 14400 at 100 % becomes 14400 *
             // 16 = 230400 at 400 %. The heap grows by 1500 MiB, from 0xBA8D0000 to 0x1184D0000.
             // This is the only case with the four rows directly before the pools, and the only
             // one whose island scale is 2.
             v.far_environment_detail = 400;
             v.object_distance = 400;
         },
         Join({{{0x98284E, Nops},
                {0x982881, Nops},
                {0x9828A5, Nops},
                {0x1C80A70, Floats({1, 320, 200, 1, 400, 280, 1, 520, 440})},
                {0x183E088, "00004d1801000000"},
                {0x18C567C, Floats({230400})},
                {0x18C74D4, Floats({150})},
                {0x18C7538, Floats({150})},
                {0x9828EE, "0f1f840000000000"},
                {0x9828F6, "0f1f840000000000"},
                {0x1C80A60, Floats({160, 200})},
                {0x85656F, "b900001000"},
                {0x8565C3, "b900001000"},
                {0x141D80C, "b900004000"},
                {0x141D827, "c7839c0b000000004000"}},
               Pools,
               WiderDetail}),
         {},
         60,
         1500,
         300,
         2.0f},
        {"far detail 200, object distance 200",
         [](auto& v) {
             // Object distance 200 without far detail changes only the squared value and the
             // pools. With far detail raised as well, the two rows of 70 and the three behind them
             // are added. The heap grows by 100 * 5 = 500 MiB, to 0xD9CD0000.
             v.far_environment_detail = 200;
             v.object_distance = 200;
         },
         Join({{{0x98284E, Nops},
                {0x982881, Nops},
                {0x9828A5, Nops},
                {0x1C80A70, Floats({1, 160, 100, 1, 200, 140, 1, 260, 220})},
                {0x183E088, "0000cdd900000000"},
                {0x18C567C, Floats({57600})},
                {0x18C74D4, Floats({70})},
                {0x18C7538, Floats({70})},
                {0x9828EE, "0f1f840000000000"},
                {0x9828F6, "0f1f840000000000"},
                {0x1C80A60, Floats({80, 100})}},
               Pools,
               WiderDetail}),
         {},
         60,
         500,
         100,
         1.0f},
        {"shadow distance 150 and world detail 400 take the pools",
         [](auto& v) {
             // The table is the one of the 150 % case at four times its base: 35 becomes 140 and
             // 230 becomes 920. Two settings ask for the pools here, and they are still queued
             // only once.
             v.shadow_distance = 150;
             v.near_environment_detail = 400;
         },
         Join({{{0x18AF120, Floats({0, 140, 220, 320, 440, 580, 740, 920})}}, Pools}),
         {},
         60,
         {},
         {},
         1.0f},
        {"21:9 1080p, 81 MiB short",
         [](auto& v) {
             v = Picture("21:9", "1080p");
             // This rate does not reach the store: the expected vertical blank frequency is 60,
             // whereas 144 and 360 are passed on unchanged in the other cases.
             v.frame_rate = 75;
         },
         {{0x183E088, "00009dbf00000000"}},
         {{0x18ADC4C, "7ff9973e"},
          {0x18ADCA4, "7ff9973e"},
          {0x18ADC78, "4003343f"},
          {0x18ADCD0, "4003343f"},
          {0x18C2BF8, "e7790e440cc3a844"}},
         60,
         81,
         {},
         1.0f},
        {"4:3 720p",
         [](auto& v) {
             // A smaller picture needs no more heap than the game has, so there is neither a heap
             // patch nor extra memory, only the aspect's spans.
             v = Picture("4:3", "720p");
             v.frame_rate = 360;
         },
         {},
         {{0x18ADCA8, "3ee9133e"},
          {0x18ADCD4, "3ee9133e"},
          {0x18ADC50, "b0055b3f"},
          {0x18ADC7C, "b0055b3f"},
          {0x18C2C00, "ffff1b4300006744"}},
         360,
         {},
         {},
         1.0f},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryPatcher::g_pending.clear();
        // A new store for each case matters because memory values are only ever raised. A large
        // value left by one case would hide a missing one in the next.
        store = std::make_shared<EmulatorSettingsImpl>();
        Orvane::Settings::Values values;
        c.settings(values);

        Detail::ApplySettings(values, TestList, *store);
        // The whole queue is compared, so a missing, an extra and a misplaced patch each fail the
        // case.
        EXPECT_EQ(Queued(), Join({c.detail, AlwaysBeforeAspect, c.spans, AlwaysAfterAspect}));
        EXPECT_EQ(store->gpu.vblank_frequency.game_specific_value.value_or(0), c.vblank);
        const auto& general = store->general;
        // The presence is checked apart from the value, because Get returns the default 0 when no
        // game-specific value is set.
        EXPECT_EQ(general.extra_dmem_in_mbytes.game_specific_value.has_value(), c.dmem.has_value());
        EXPECT_EQ(general.extra_dmem_in_mbytes.Get(ConfigMode::Normal), c.dmem.value_or(0));
        EXPECT_EQ(general.extra_fmem_in_mbytes.game_specific_value.has_value(), c.fmem.has_value());
        EXPECT_EQ(general.extra_fmem_in_mbytes.Get(ConfigMode::Normal), c.fmem.value_or(0));
        EXPECT_EQ(Detail::IslandDetailScale(values, TestList), c.island_scale);
    }
}

// The limit is only told when the budget holds the islands back.
TEST_F(ApplySettingsTest, WarnsWhenThePictureLeavesTooLittleHeap) {
    Orvane::Settings::Values values = Picture("32:9", "8K");
    // Exactly the percentage the heap can hold, since 716 + 61 * 5 = 1021 MiB still fits into the
    // 1024 MiB left. Nothing is cut, so nothing is logged.
    values.far_environment_detail = 161;
    Detail::ApplySettings(values, TestList, *store);
    EXPECT_FALSE(LoggedContains("the islands keep their detail"));

    values.far_environment_detail = 200;
    Detail::ApplySettings(values, TestList, *store);
    const std::string line = LoggedLine("the islands keep their detail");
    EXPECT_NE(line.find("Orvane: the islands keep their detail to 161% of the game's range, not "
                        "200%: at this picture the game's heap for meshes and textures holds no "
                        "more"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("Warning"), std::string::npos) << line;
    EXPECT_NE(line.find("Loader"), std::string::npos) << line;
}

// Game-specific values only: the player's own values stay, larger memory values are kept, the
// network keys are set whatever the game layer held.
TEST_F(ApplySettingsTest, SetsOnlyTheGameSpecificLayer) {
    // The player's 10000 is above the 9213 MiB this picture asks for, so no game-specific value is
    // set and Get falls through to the player's. The flexible memory starts at 50, below the
    // needed 61, and is raised.
    store->general.extra_dmem_in_mbytes.value = 10000;
    store->general.extra_fmem_in_mbytes.game_specific_value = 50;
    store->network.vosnet_server.game_specific_value = "elsewhere:1";
    store->network.vosnet_webapi_server.value = "http://mine:2";
    store->network.p2p_port.game_specific_value = 9999;
    Orvane::Settings::Values values = Picture("32:9", "8K");
    values.far_environment_detail = 200;
    Detail::ApplySettings(values, TestList, *store);

    EXPECT_FALSE(store->general.extra_dmem_in_mbytes.game_specific_value.has_value());
    EXPECT_EQ(store->general.extra_dmem_in_mbytes.Get(ConfigMode::Normal), 10000);
    EXPECT_EQ(store->general.extra_fmem_in_mbytes.Get(ConfigMode::Normal), 61);
    // Only the game-specific layer was raised. The player's own value still has its default.
    EXPECT_EQ(store->general.extra_fmem_in_mbytes.value, 0);

    const NetworkSettings& network = store->network;
    EXPECT_TRUE(network.connected_to_network.Get(ConfigMode::Normal));
    EXPECT_FALSE(network.connected_to_network.value);
    EXPECT_TRUE(network.vos_net_enabled.Get(ConfigMode::Normal));
    EXPECT_EQ(network.vosnet_server.Get(ConfigMode::Normal), "vosnet.orvane.net:31313");
    EXPECT_EQ(network.vosnet_webapi_server.Get(ConfigMode::Normal),
              "http://vosnet.orvane.net:31315");
    // Get returns the game's address while the player's own entry is still stored underneath, so
    // it comes back when the game layer no longer applies.
    EXPECT_EQ(network.vosnet_webapi_server.value, "http://mine:2");
    EXPECT_EQ(network.p2p_port.Get(ConfigMode::Normal), 3658);

    // In the player's mode the store reads the player's values.
    store->config_mode = ConfigMode::Global;
    EXPECT_EQ(store->gpu.vblank_frequency.Get(store->config_mode), 60u);
}

// A note's number is read as a signed 32-bit count; a larger one counts as none.
TEST_F(ApplySettingsTest, TheNotesExtraAllocation) {
    struct Case {
        const char* aspect;
        std::optional<int> dmem;
    };
    const Case cases[] = {
        {"32:9", 8192 + 716},                      // 8192 and the picture's 716 MiB
        {"16:10", 121},                            // beyond 32 bits: 0, and the picture's 121 MiB
        {"4:3", {}},                               // -64 and no growth: not above the current 0
        {"18:9", std::numeric_limits<int>::max()}, // the most the store holds, never wrapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aspect);
        store = std::make_shared<EmulatorSettingsImpl>();
        Orvane::Settings::Values values = Picture(c.aspect, "1080p");
        if (std::string_view{c.aspect} == "32:9") {
            // The only 32:9 row of the list that carries a note is the 8K one, so this case leaves
            // 1080p.
            values.render_size = "8K";
        }
        Detail::ApplySettings(values, TestList, *store);
        EXPECT_EQ(store->general.extra_dmem_in_mbytes.game_specific_value.has_value(),
                  c.dmem.has_value());
        EXPECT_EQ(store->general.extra_dmem_in_mbytes.Get(ConfigMode::Normal), c.dmem.value_or(0));
    }
}

// Once the executable is patched, a queued patch is written at once.
TEST(GamePatchesSettings, QueueDetailPatchWritesAtOnceAfterThePatching) {
    constexpr std::size_t Size = 0x1000;
    // The pages are mapped read-only, so a direct write would fault. The patcher has to make them
    // writable itself before it can store the bytes.
    void* mapped = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto* image = static_cast<const std::uint8_t*>(mapped);
    MemoryPatcher::g_pending.clear();
    MemoryPatcher::g_image_base = reinterpret_cast<std::uintptr_t>(image);
    MemoryPatcher::g_image_size = Size;
    // The queue is empty, so this writes nothing. It is called for the state it leaves behind, in
    // which later patches go straight to memory.
    MemoryPatcher::ApplyPendingPatches();
    // Patch addresses count from 0x400000, wherever the image really lies. 0x400010 therefore
    // lands at offset 0x10 of the mapping.
    QueueDetailPatch(0x400010, "0f1f44");
    WriteScaledFloats(0x400020, std::array{1.0f, 2.0f}, 150);
    // At 100 % nothing is written. The top byte of 1.0f would be 0x3F, so the zero found at offset
    // 0x33 below proves that the write was left out.
    WriteScaledFloats(0x400030, std::array{1.0f}, 100);
    EXPECT_EQ(image[0x10], 0x0f);
    EXPECT_EQ(image[0x11], 0x1f);
    EXPECT_EQ(image[0x12], 0x44);
    EXPECT_EQ(std::bit_cast<float>(std::array{image[0x20], image[0x21], image[0x22], image[0x23]}),
              1.5f);
    EXPECT_EQ(std::bit_cast<float>(std::array{image[0x24], image[0x25], image[0x26], image[0x27]}),
              3.0f);
    EXPECT_EQ(image[0x33], 0);
    EXPECT_TRUE(MemoryPatcher::g_pending.empty());
    // The patcher's state is put back before the mapping goes away. Otherwise a later patch would
    // be written through an address that is no longer mapped.
    MemoryPatcher::g_patches_applied = false;
    MemoryPatcher::g_image_base = 0;
    MemoryPatcher::g_image_size = 0;
    munmap(mapped, Size);
}

// The answers without arguments read the stored settings and the built-in list.
TEST(GamePatchesSettings, AnswersFollowTheStoredSettings) {
    // The settings are shared by the whole program, so they are copied first and put back at the
    // end. Only EXPECT checks stand between, which do not leave the test early, so the last line
    // is reached even after a failure.
    const Orvane::Settings::Values before = Orvane::Settings::Get();
    Orvane::Settings::Change([](Orvane::Settings::Values& v) {
        v.aspect = "16:9";
        v.render_size = "1080p";
        v.far_environment_detail = 400;
        v.object_distance = 400;
    });
    EXPECT_EQ(IslandDetailScale(), 2.0f);
    EXPECT_EQ(ResolutionHeapSize(), 0xBA8D0000u);
    EXPECT_EQ(PictureHeapShortfall(), 0u);
    // The render size stays at 1080p from the first change. With 21:9 this is the picture that
    // falls 81 MiB short, whatever the detail settings are.
    Orvane::Settings::Change([](Orvane::Settings::Values& v) {
        v.aspect = "21:9";
        v.far_environment_detail = 200;
        v.object_distance = 200;
    });
    EXPECT_EQ(IslandDetailScale(), 1.0f);
    EXPECT_EQ(PictureHeapShortfall(), 81u);
    Orvane::Settings::Change([&](Orvane::Settings::Values& v) { v = before; });
}

} // namespace
