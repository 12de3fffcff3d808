/*
 * Checks how textures are kept within a memory budget, first as arithmetic and then frame by
 * frame. The first three tests call the budget, quality and plan-record functions directly with
 * tables of worked cases. The rest use a fixture with a fake clock and a fake device budget: a
 * test queues slots with New, marks them drawn with Use, and calls Frame, which reads the budget
 * and records one T::Plan call. Results are read back from the slot's plan, its bound index, the
 * free list, the counters and the log. Expected timings are counted in frames, so adding or
 * removing a Frame call changes what a test proves.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graphics/orvane/frame_report.h"
#include "graphics/orvane/textures/texture_gpu_fixture.h"

namespace {

using namespace TextureGpu;

constexpr std::uint64_t MiB = 1 << 20;
// One planning step. Eight stepped frames make a second, so 16 of them are the 2 s and 480 the
// minute that the tests below wait for.
constexpr std::uint64_t StepNs = 125'000'000;

// Fake time in nanoseconds. SetUp starts it at 1 s and only Frame moves it, so ages in these tests
// depend on the number of stepped frames and not on how fast the machine runs.
std::atomic<std::uint64_t> g_now{0};

std::uint64_t FakeNow() {
    return g_now.load();
}

// The expected budget is the device's budget less 192 MiB and less whatever the process uses
// beyond its textures (used - held, not below 0), with a floor of 64 MiB. In the second row 1024 -
// (300 - 100) - 192 gives 632. The 200 MiB row would leave 8 and gets the floor, and the last two
// rows would go below zero, so they check that the unsigned subtraction does not wrap to a huge
// budget.
TEST(TextureBudgetTest, LeavesRoomForTheRestAndNeverDropsBelow64MiB) {
    struct Case {
        std::uint64_t device_budget, used, held, budget;
    };
    const Case cases[] = {
        // 64 MiB kept free and a 128 MiB margin.
        {1024 * MiB, 0, 0, 832 * MiB},
        // 200 MiB of the usage is not textures.
        {1024 * MiB, 300 * MiB, 100 * MiB, 632 * MiB},
        // Textures still converting may be held beyond what the device reports.
        {1024 * MiB, 100 * MiB, 300 * MiB, 832 * MiB},
        {200 * MiB, 0, 0, 64 * MiB},
        {0, 500 * MiB, 0, 64 * MiB},
        {~0ull, ~0ull, 0, 64 * MiB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(T::BudgetFor(c.device_budget, c.used, c.held), c.budget)
            << c.device_budget << " " << c.used << " " << c.held;
    }
}

// Going to a lower quality needs only that its total fits, while going back up needs 64 MiB to
// spare, which stops the quality from flipping between two steps when the budget hovers near a
// total. From quality 3, quality 2 totals 800 MiB, so 863 is refused and 864 accepted. Scale
// multiplies the totals before they are compared: at 0.5, quality 0 needs 500 MiB and quality 1
// needs 450, so a budget of 450 gives 1.
TEST(TextureBudgetTest, QualityIsTheFirstThatFitsAndNeeds64MiBMoreToGoBack) {
    // Totals from 1000 MiB at quality 0 down to 200 MiB at quality 8.
    std::array<std::uint64_t, T::QualityCount> totals{};
    for (std::uint32_t q = 0; q < T::QualityCount; ++q) {
        totals[q] = (1000 - 100 * q) * MiB;
    }
    struct Case {
        const char* what;
        std::uint64_t budget;
        std::uint32_t current;
        double scale;
        std::uint32_t quality;
    };
    const Case cases[] = {
        {"everything fits", 1000 * MiB, 0, 1.0, 0},
        {"exactly quality 3's total", 700 * MiB, 0, 1.0, 3},
        {"nothing fits", 64 * MiB, 0, 1.0, 8},
        {"nothing fits, from 8", 64 * MiB, 8, 1.0, 8},
        {"3 to 2 without 64 MiB beyond quality 2's total", 863 * MiB, 3, 1.0, 3},
        {"3 to 2 with 64 MiB beyond it", 864 * MiB, 3, 1.0, 2},
        {"2 to 3 needs nothing beyond", 700 * MiB, 2, 1.0, 3},
        {"the real sizes are half the texels'", 450 * MiB, 0, 0.5, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(T::ChooseQuality(totals, c.scale, c.budget, c.current), c.quality) << c.what;
    }
}

TEST(TextureBudgetTest, ThePlanRecordHoldsSizesByFirstLevelAndTheCapsLevels) {
    struct Case {
        const char* what;
        T::Layout layout;
        std::array<std::uint32_t, 4> bytes; // from levels 0 to 3
        // The first level whose larger side is within each cap. The rows imply no cap at index 0,
        // then 4096, 2048, 1024, 512, 256, 128 and 64 px: a 2048 px texture reaches 1024 at level
        // 1 and 64 at level 5. A texture without enough levels stays at the last one it has, as
        // the one-level cube does at 0.
        std::array<std::uint8_t, T::CapCount> cap_level;
    };
    // For block-compressed layouts `bits` is the size of a whole 4 x 4 block, so the BC1 row
    // passes 64 and counts 8 bytes a block.
    const auto layout = [](std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                           std::uint32_t layers, std::uint32_t bits, bool blocks) {
        T::Layout l;
        l.width = width;
        l.height = height;
        l.levels = levels;
        l.layers = layers;
        l.bits_per_element = bits;
        l.block_compressed = blocks;
        return l;
    };
    // The bytes of a square power-of-two texture's levels from `from` on.
    const auto chain = [](std::uint64_t side, std::uint64_t element, std::uint32_t from) {
        // Summed in 64 bits and clamped on return, because the plan's sizes are 32-bit and hold
        // the largest value when a sum does not fit. Level 0 of 16384 x 16384 at 16 bytes a texel
        // is already 2^32 bytes.
        std::uint64_t sum = 0;
        for (std::uint64_t s = side >> from; s != 0; s >>= 1) {
            sum += element * s * s;
        }
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
    };
    const Case cases[] = {
        {"2048 x 2048, 32 bits",
         layout(2048, 2048, 12, 1, 32, false),
         {chain(2048, 4, 0), chain(2048, 4, 1), chain(2048, 4, 2), chain(2048, 4, 3)},
         {0, 0, 0, 1, 2, 3, 4, 5}},
        // Blocks of 4 x 4 texels, at least one: 25 x 15, 13 x 8, 7 x 4, 3 x 2 blocks.
        {"100 x 60 BC1, 4 levels",
         layout(100, 60, 4, 1, 64, true),
         {8 * (375 + 104 + 28 + 6), 8 * (104 + 28 + 6), 8 * (28 + 6), 8 * 6},
         {0, 0, 0, 0, 0, 0, 0, 1}},
        {"a 64 x 64 cube of one level",
         layout(64, 64, 1, 6, 32, false),
         {6 * 4 * 64 * 64, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"16384 x 16384, 128 bits: level 0 is past 32 bits",
         layout(16384, 16384, 15, 1, 128, false),
         {0xFFFFFFFFu, chain(16384, 16, 1), chain(16384, 16, 2), chain(16384, 16, 3)},
         {0, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        T::SlotPlan plan;
        T::FillPlan(plan, c.layout, true);
        for (std::uint32_t level = 0; level < 4; ++level) {
            EXPECT_EQ(plan.bytes[level], c.bytes[level]) << c.what << ", level " << level;
        }
        EXPECT_EQ(plan.cap_level, c.cap_level) << c.what;
        EXPECT_TRUE(plan.reducible);
    }
}

// The planner driven frame by frame, its clock stepped 125 ms a frame and the device's budget
// faked.
class TexturePlanTest : public TextureGpuTest {
protected:
    void SetUp() override {
        TextureGpuTest::SetUp();
        g_now = 1'000'000'000;
        Orvane::TexturesDetail::SetClock(FakeNow);
        SetDeviceBudget(4096 * MiB);
    }
    void TearDown() override {
        // Conversions are reset while the fake clock is still installed, and the base fixture, set
        // up first, is torn down last. The clock, capacity and budget are overrides outside the
        // fixture object, so leaving one in place would leak into later tests.
        Orvane::TexturesDetail::ResetConversions();
        Orvane::TexturesDetail::SetClock(nullptr);
        Orvane::TexturesDetail::SetCapacity(0);
        Orvane::MemoryDetail::FakeBudget(nullptr);
        TextureGpuTest::TearDown();
    }

    // The texture budget comes out as `budget` while the process uses nothing else.
    void SetTextureBudget(std::uint64_t budget) {
        // Adds back the 192 MiB (64 kept free and a 128 margin) that the budget calculation takes
        // off.
        SetDeviceBudget(budget + 192 * MiB);
    }
    void SetDeviceBudget(std::uint64_t budget) {
        Orvane::MemoryDetail::Counted counted;
        counted.budget = budget;
        Orvane::MemoryDetail::FakeBudget(&counted);
    }

    // One frame as the render thread runs it; a planning step is due when `step`.
    void Frame(bool step = true) {
        // Without the step the clock stands still, so new textures can be started and bound while
        // the quality chosen earlier stays as it is.
        if (step) {
            g_now += StepNs;
        }
        // Pending copies are finished before planning, so the number of frames a conversion takes
        // is the same on each run.
        Orvane::TexturesDetail::WaitForCopies();
        // Read before the plan, so a budget faked between two frames already counts in the next
        // one.
        memory().ReadBudget(static_cast<std::uint32_t>(frame));
        const std::uint64_t now = frame;
        // The last argument is the newest frame taken as finished, two behind the current one.
        // Images and slots are released by it, which is where the waits of 9 and 3 frames below
        // come from. `frame` is raised afterwards, so after this call the frame just planned is
        // frame - 1.
        RunCommands([now](vk::CommandBuffer cmd) { T::Plan(cmd, now, now - 2); });
        ++frame;
    }

    // A texture object (or bare descriptor) that the game initialised: on the new-slots deque.
    static TestSlot New(const DescriptorFields& fields, bool descriptor = false) {
        const TestSlot made = descriptor ? MakeSlot(fields, ~0ull) : ObjectSlot(fields);
        // The slot's key and the list of new slots are changed under the slot mutex, and the key
        // is complete before the slot is queued.
        std::scoped_lock lock{T::SlotMutex()};
        T::KeyAt(made.slot).descriptor_slot.store(descriptor ? 1 : 0);
        T::Lists().fresh.push_back(made.slot);
        return made;
    }
    // The capture drew it.
    static void Use(const TestSlot& s) {
        // Stamps the slot with the current tick. A texture counts as in use only for a while after
        // this, so a test that wants it kept must repeat the call as frames pass.
        T::SlotAt(s.slot).last_use.store(T::Tick().load());
    }

    // The bytes an image should hold when its largest levels are dropped: `linear` has the levels
    // one after another from the largest, so they are the tail that starts at the layout's first
    // level.
    static std::vector<std::uint8_t> From(const std::vector<std::uint8_t>& linear,
                                          const Layout& layout) {
        return {linear.begin() + layout.first_offset, linear.end()};
    }

    std::uint64_t frame = 1;
};

// A 4096 x 4096 32-bit bare descriptor of all levels (about 85 MiB) that is never reduced; its
// bytes are zeros.
struct Filler {
    // Each filler has its own 4 GiB step of guest addresses, so several can exist together without
    // overlapping.
    explicit Filler(std::uint32_t i = 0) : pages(96 * MiB, GuestBase + ((4ull + i) << 32)) {}
    // Must stay declared before `fields`, whose initialiser reads the address of these pages.
    GuestPages pages;
    DescriptorFields fields = Texture(pages.address(), 8, 32, 4096, 4096);
};

// The filler holds about 85 MiB and cannot shrink, so a 64 MiB budget fits no quality and the
// lowest, 8, is chosen. A new 1024 px texture then starts at level 4 (1024 >> 4 = 64 px). With a
// capacity of 32768 textures no reduction happens at all, and the same pressure leaves quality 0
// and full size.
TEST_F(TexturePlanTest, NothingFitsGivesQuality8AndNewTexturesAt64PxUnlessTheSetIsSmall) {
    struct Case {
        std::uint32_t capacity;
        std::uint32_t quality, first_level;
        bool short_of_memory;
    };
    ASSERT_EQ(T::Capacity(), 65536u) << "the device binds 65536 textures";
    for (const Case c : {Case{65536, 8, 4, true}, Case{32768, 0, 0, false}}) {
        SCOPED_TRACE(c.capacity);
        Orvane::TexturesDetail::ResetConversions();
        Orvane::TexturesDetail::ResetSlots();
        Orvane::TexturesDetail::SetCapacity(c.capacity);
        SetTextureBudget(4096 * MiB);
        Filler filler;
        ASSERT_NE(filler.pages.data(), nullptr);
        const TestSlot big = New(filler.fields, true);
        Frame();
        Frame();
        ASSERT_EQ(IndexOf(big.slot), big.slot);
        // A device budget so small that 64 MiB is left for textures.
        SetDeviceBudget(100 * MiB);
        Frame();
        EXPECT_EQ(T::Quality(), c.quality);
        EXPECT_EQ(T::MemoryIsShort(), c.short_of_memory);

        GuestPages pages(8 * MiB);
        ASSERT_NE(pages.data(), nullptr);
        const DescriptorFields fields = Texture(pages.address(), 13, 32, 1024, 1024);
        const std::vector<std::uint8_t> linear = Fill(pages, 0, Describe(fields), 5);
        const TestSlot fresh = New(fields);
        Use(fresh);
        // Held bytes are over the budget but below budget plus margin (85 < 64 + 128), so the new
        // texture is still converted instead of waiting. One frame starts it and the next one
        // shows it bound.
        Frame(false);
        Frame(false);
        ASSERT_EQ(IndexOf(fresh.slot), fresh.slot) << Logged();
        const Layout held = Describe(fields, c.first_level);
        EXPECT_EQ(T::PlanOf(fresh.slot).first_level, c.first_level);
        EXPECT_EQ(T::PlanOf(fresh.slot).image.extent,
                  (vk::Extent2D{held.first_width, held.first_height}));
        ExpectImageHolds(fresh.slot, held, From(linear, held));
        // The big one keeps all its levels either way.
        EXPECT_EQ(T::PlanOf(big.slot).first_level, 0u);
    }
    const std::string line = fmt::format(
        "Orvane textures: quality 8 (textures in use up to 64 px, others 64 px): budget 64 MB, "
        "held 85 MB, wanted 85 MB, 0 MB of the process's 0 MB is not textures");
    EXPECT_TRUE(LoggedContains(line)) << Logged();
    // The log covers both passes of the loop, so finding no quality line after the first one shows
    // that the second pass logged none.
    EXPECT_EQ(Logged().find("Orvane textures: quality", Logged().find(line) + 1), std::string::npos)
        << "no quality line with the small set";
}

TEST_F(TexturePlanTest, AtQuality4ATextureInUseKeeps1024PxAndIdleOnesAreCopiedDownTo128Px) {
    Filler filler;
    ASSERT_NE(filler.pages.data(), nullptr);
    GuestPages pages(32 * MiB);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 13, 32, 2048, 2048);
    const std::vector<std::uint8_t> linear = Fill(pages, 0, Describe(fields), 7);
    const TestSlot big = New(filler.fields, true);
    const TestSlot used = New(fields);
    Use(used);
    // The filler passes the staging limit alone: the other starts a frame later.
    for (int i = 0; i < 3; ++i) {
        Frame();
    }
    ASSERT_EQ(IndexOf(big.slot), big.slot) << Logged();
    ASSERT_EQ(IndexOf(used.slot), used.slot);
    ASSERT_EQ(T::PlanOf(used.slot).first_level, 0u);

    // Room for the filler and the 1024 px levels of the other, not for its 2048 px level.
    const T::SlotPlan& plan = T::PlanOf(used.slot);
    // About 85.3 + 5.3 + 5 = 95.7 MiB. Keeping the 2048 px level would need about 85.3 + 21.3 =
    // 106.7, so the texture in use has to drop exactly one level.
    const std::uint64_t budget = T::PlanOf(big.slot).bytes[0] + plan.bytes[1] + 5 * MiB;
    ASSERT_LT(budget, T::PlanOf(big.slot).bytes[0] + plan.bytes[0]);
    SetTextureBudget(budget);
    Use(used);
    Frame();
    const std::uint64_t replaced_at = frame - 1;
    EXPECT_EQ(T::Quality(), 4u);
    EXPECT_TRUE(T::MemoryIsShort());
    EXPECT_TRUE(LoggedContains(
        fmt::format("Orvane textures: quality 4 (textures in use up to 1024 px, others 128 px): "
                    "budget {} MB, held ",
                    budget >> 20)))
        << Logged();
    // Made smaller on the GPU from the levels it had.
    EXPECT_EQ(plan.first_level, 1u);
    // A slot has two image indices, its own number and that number with bit 15 set. The first
    // image took the plain one, so its replacement is bound 32768 higher while the old image stays
    // valid for frames still using it.
    EXPECT_EQ(IndexOf(used.slot), used.slot + 32768);
    const Layout from_1024 = Describe(fields, 1);
    ExpectImageHolds(used.slot, from_1024, From(linear, from_1024));

    // What the frame report shows.
    T::Counts counts;
    T::TakeCounts(counts);
    EXPECT_EQ(counts.textures, 2u);
    EXPECT_EQ(counts.waiting, 0u);
    EXPECT_EQ(counts.quality, 4u);
    EXPECT_EQ(counts.budget, budget);
    // Only the 2048 px texture was marked as drawn. The filler counts as a texture but not as
    // read.
    EXPECT_EQ(counts.read_recently, 1u);
    EXPECT_EQ(counts.read_full_bytes, plan.bytes[0]);
    EXPECT_EQ(counts.all_full_bytes, plan.bytes[0] + T::PlanOf(big.slot).bytes[0]);
    EXPECT_EQ(counts.made_smaller, 1u);
    EXPECT_EQ(counts.made_larger, 0u);
    EXPECT_EQ(counts.texture_bytes, T::PlanOf(big.slot).image.bytes + plan.image.bytes);
    // Not an equality, because the replaced image still counts as held until it is released.
    EXPECT_GE(counts.held_bytes, T::PlanOf(big.slot).image.bytes);
    Orvane::Renderer::ReportInputs inputs;
    inputs.textures = counts;
    const std::vector<std::string> lines = Orvane::Renderer::SceneLines({}, inputs);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) {
                               return line.starts_with(
                                   fmt::format("Orvane texture streaming: quality 4, budget {} MB",
                                               budget >> 20));
                           }),
              lines.end());
    // Taking the counts clears the counters of events such as made_smaller, while values that
    // describe the present state, such as quality, are reported again.
    T::TakeCounts(counts);
    EXPECT_EQ(counts.made_smaller, 0u) << "counted since the last take";
    EXPECT_EQ(counts.quality, 4u);

    // The replaced image lives until 7 frames after its replacement frame have finished.
    const Image replaced = plan.replaced;
    ASSERT_TRUE(replaced.image);
    // The loop runs the frames up to replaced_at + 8. The one after it is replaced_at + 9, which
    // reports replaced_at + 7 as finished and is the first allowed to free the image.
    while (frame < replaced_at + 9) {
        Use(used);
        Frame();
        ASSERT_TRUE(plan.replaced.image) << "frame " << frame - 1;
    }
    const std::uint64_t held = T::HeldBytes();
    Use(used);
    Frame();
    EXPECT_FALSE(plan.replaced.image);
    EXPECT_EQ(T::HeldBytes(), held - replaced.bytes);
    EXPECT_EQ(plan.first_level, 1u) << "still in use";

    // Unused for 2 s it takes the others' cap.
    std::uint32_t age = 0;
    // The limit of 40 frames (5 s) only ends the loop if the reduction never comes. The age check
    // below then fails.
    while (plan.first_level == 1 && age < 40) {
        Frame();
        age = T::Tick().load() - T::SlotAt(used.slot).last_use.load();
    }
    // The change comes at the very tick where the age reaches InUseTicks, so a texture is in use
    // only while its age is below that. 2048 >> 4 gives the 128 px of level 4.
    EXPECT_EQ(age, T::InUseTicks);
    EXPECT_EQ(plan.first_level, 4u);
    const Layout from_128 = Describe(fields, 4);
    EXPECT_EQ(plan.image.extent, (vk::Extent2D{128, 128}));
    ExpectImageHolds(used.slot, from_128, From(linear, from_128));

    // Destroyed right after: the slot returns to the free list only after both images went
    // with their frames.
    const std::uint64_t second_at = frame - 1;
    {
        std::scoped_lock lock{T::SlotMutex()};
        // Forgetting alone would retire the slot three frames after it is noticed, but the image
        // replaced at second_at is still held, so the slot waits for that later release.
        T::Forget(used.slot);
    }
    while (frame < second_at + 9) {
        Frame();
        ASSERT_TRUE(plan.image.image);
        ASSERT_TRUE(std::ranges::find(T::Lists().free, used.slot) == T::Lists().free.end());
    }
    Frame();
    EXPECT_FALSE(plan.replaced.image);
    EXPECT_FALSE(plan.image.image);
    EXPECT_EQ(T::Lists().free, std::vector<std::uint32_t>{used.slot});
    EXPECT_EQ(T::HeldBytes(), T::PlanOf(big.slot).image.bytes);
    T::TakeCounts(counts);
    EXPECT_EQ(counts.textures, 1u);
    EXPECT_EQ(counts.texture_bytes, T::PlanOf(big.slot).image.bytes);
}

// No memory pressure here: the quality stays 0 and age alone shrinks the texture, 1024 >> 3 = 128
// px at level 3. The pass with 32768 textures runs all 600 frames (75 s) to show that nothing
// changes, and the pass with 65536 goes on to bring the full size back.
TEST_F(TexturePlanTest, AtQuality0AMinuteUnusedGives128PxAndUseBringsFullSizeBack) {
    GuestPages pages(8 * MiB);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 14, 32, 1024, 1024);
    const Layout full = Describe(fields);
    // With the small set nothing is ever made smaller.
    for (const std::uint32_t capacity : {32768u, 65536u}) {
        SCOPED_TRACE(capacity);
        Orvane::TexturesDetail::ResetConversions();
        Orvane::TexturesDetail::ResetSlots();
        Orvane::TexturesDetail::SetCapacity(capacity);
        const std::vector<std::uint8_t> linear = Fill(pages, 0, full, 9);
        const TestSlot s = New(fields);
        Use(s);
        Frame();
        Frame();
        const T::SlotPlan& plan = T::PlanOf(s.slot);
        ASSERT_TRUE(plan.image.image) << Logged();
        ASSERT_EQ(plan.first_level, 0u);

        std::uint32_t age = 0;
        while (plan.first_level == 0 && age < 600) {
            Frame();
            age = T::Tick().load() - T::SlotAt(s.slot).last_use.load();
        }
        EXPECT_EQ(T::Quality(), 0u);
        if (capacity == 32768) {
            EXPECT_EQ(plan.first_level, 0u);
            continue;
        }
        // Unlike InUseTicks, the limit itself still counts as used: the reduction comes one tick
        // after IdleTicks.
        EXPECT_EQ(age, T::IdleTicks + 1);
        ASSERT_EQ(plan.first_level, 3u);
        const Layout from_128 = Describe(fields, 3);
        ExpectImageHolds(s.slot, from_128, From(linear, from_128));

        // Used again: converted afresh at full size once the replaced image has gone.
        const std::vector<std::uint8_t> changed = Fill(pages, 0, full, 10);
        // Growing back must wait for the replaced image, because a slot has just two image
        // indices. That takes 9 frames after the reduction, and 16 leaves room for the conversion
        // itself.
        for (int i = 0; i < 16 && plan.first_level != 0; ++i) {
            Use(s);
            Frame();
        }
        ASSERT_EQ(plan.first_level, 0u);
        EXPECT_EQ(plan.image.extent, (vk::Extent2D{1024, 1024}));
        ExpectImageHolds(s.slot, full, changed);
        T::Counts counts;
        T::TakeCounts(counts);
        EXPECT_EQ(counts.made_smaller, 1u);
        EXPECT_EQ(counts.made_larger, 1u);
        // Only the growth uploads anything. The smaller image was copied on the GPU from levels
        // already there.
        EXPECT_EQ(counts.resize_uploaded_bytes, full.first_bytes);
    }
}

TEST_F(TexturePlanTest, AForgottenSlotIsRetiredAfterItsFramesAndTakenAgain) {
    GuestPages pages(1 * MiB);
    ASSERT_NE(pages.data(), nullptr);
    const DescriptorFields fields = Texture(pages.address(), 10, 32, 128, 128);
    Fill(pages, 0, Describe(fields), 11);
    const TestSlot first = New(fields);
    Frame();
    Frame();
    ASSERT_EQ(IndexOf(first.slot), first.slot);
    {
        std::scoped_lock lock{T::SlotMutex()};
        T::Forget(first.slot);
    }
    // A smaller version the planner chose before the forget may still be published after it.
    T::Publish(first.slot, T::SlotAt(first.slot).index.load());
    // The next frame to run, not the last one, since the forget came between frames. That frame
    // notices it, and frame forgotten_at + 3, which reports forgotten_at + 1 as finished, retires
    // the slot.
    const std::uint64_t forgotten_at = frame;
    // Noticed at its frame, retired once the frame after it has finished.
    while (frame < forgotten_at + 3) {
        Frame();
        ASSERT_TRUE(T::Lists().free.empty());
        ASSERT_TRUE(T::PlanOf(first.slot).image.image);
    }
    Frame();
    EXPECT_EQ(T::Lists().free, std::vector<std::uint32_t>{first.slot});
    EXPECT_FALSE(T::PlanOf(first.slot).image.image);
    EXPECT_EQ(T::HeldBytes(), 0u);
    T::Counts counts;
    T::TakeCounts(counts);
    EXPECT_EQ(counts.textures, 0u);
    EXPECT_EQ(counts.texture_bytes, 0u);

    // The next texture takes the slot and binds its first image at the slot's own index.
    const std::vector<std::uint8_t> linear = Fill(pages, 0, Describe(fields), 12);
    const TestSlot second = New(fields);
    // The free list is used before new slot numbers are handed out, and the index must read 0
    // until the new owner's image is ready, or the slot would still show the previous texture.
    ASSERT_EQ(second.slot, first.slot);
    EXPECT_EQ(IndexOf(second.slot), 0u);
    Frame();
    Frame();
    EXPECT_EQ(IndexOf(second.slot), second.slot);
    ExpectImageHolds(second.slot, Describe(fields), linear);
}

TEST_F(TexturePlanTest, NewTexturesWaitWhileTheHeldBytesPassTheBudgetAndMargin) {
    // Three fillers hold about 256 MiB, past the smallest budget (64 MiB) + 128 MiB.
    std::vector<std::unique_ptr<Filler>> fillers;
    std::vector<TestSlot> big;
    for (std::uint32_t i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<Filler>(i));
        ASSERT_NE(fillers.back()->pages.data(), nullptr);
        big.push_back(New(fillers.back()->fields, true));
    }
    // Each passes the staging limit alone, so one starts a frame.
    for (int i = 0; i < 4; ++i) {
        Frame();
    }
    for (const TestSlot& s : big) {
        ASSERT_EQ(IndexOf(s.slot), s.slot) << Logged();
    }
    SetDeviceBudget(100 * MiB);
    GuestPages pages(1 * MiB);
    ASSERT_NE(pages.data(), nullptr);
    const TestSlot small = New(Texture(pages.address(), 8, 32, 64, 64));
    // 256 MiB held is above 64 + 128 = 192, so the small texture stays queued with index 0 and
    // counts as waiting, however few bytes it needs itself.
    Frame();
    Frame();
    EXPECT_EQ(IndexOf(small.slot), 0u);
    T::Counts counts;
    T::TakeCounts(counts);
    EXPECT_EQ(counts.waiting, 1u);

    // Room appears once a filler is retired.
    {
        std::scoped_lock lock{T::SlotMutex()};
        T::Forget(big[2].slot);
    }
    // The forgotten filler is retired in the fourth frame, which brings the held bytes to about
    // 171 MiB, below 192. The fifth leaves time for the small texture to be bound.
    for (int i = 0; i < 5; ++i) {
        Frame();
    }
    EXPECT_EQ(IndexOf(small.slot), small.slot);
    T::TakeCounts(counts);
    EXPECT_EQ(counts.waiting, 0u);
}

} // namespace
