// The passes' shared set-up on Mesa's software driver: set layouts, a pool and sets of several
// layouts from it, their destruction, the depth-and-behind set and a start that makes it, and the
// end of a gated pipeline build with its line.
#include <array>
#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"

namespace {

using namespace Orvane;
using T = vk::DescriptorType;

// Adds nothing to the GPU fixture it derives from; it only gives these tests their suite name.
class PassSetupTest : public Test::GpuTest {};

TEST_F(PassSetupTest, SetsOfSeveralLayoutsComeFromOnePoolAndAllAreDestroyedAndNulled) {
    vk::Sampler sampler = MakeClampedSampler(device(), vk::Filter::eLinear);
    ASSERT_TRUE(sampler);
    const auto fragment = vk::ShaderStageFlagBits::eFragment;
    const auto compute = vk::ShaderStageFlagBits::eCompute;
    // The sampler is baked into the layout through its address, so it has to outlive the layout
    // and the sets made from it. The same holds for the combined binding below.
    const std::array<vk::DescriptorSetLayoutBinding, 3> first_bindings{
        vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, fragment},
        vk::DescriptorSetLayoutBinding{1, T::eSampler, 1, fragment, &sampler},
        vk::DescriptorSetLayoutBinding{2, T::eStorageImage, 1, compute}};
    const std::array<vk::DescriptorSetLayoutBinding, 1> second_bindings{
        vk::DescriptorSetLayoutBinding{0, T::eCombinedImageSampler, 1, fragment, &sampler}};
    vk::DescriptorSetLayout first = MakeSetLayout(device(), first_bindings);
    vk::DescriptorSetLayout second = MakeSetLayout(device(), second_bindings);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Sized exactly for the three sets below: two of the first layout take 2 sampled images, 2
    // samplers and 2 storage images, and one of the second takes 1 combined image sampler. Another
    // set or binding needs these counts and the 3 raised with it.
    const std::array<vk::DescriptorPoolSize, 4> sizes{
        vk::DescriptorPoolSize{T::eSampledImage, 2}, vk::DescriptorPoolSize{T::eSampler, 2},
        vk::DescriptorPoolSize{T::eStorageImage, 2},
        vk::DescriptorPoolSize{T::eCombinedImageSampler, 1}};
    vk::DescriptorPool pool = MakePool(device(), 3, sizes);
    ASSERT_TRUE(pool);
    // One entry per set, so a layout wanted twice is listed twice. Only a bare pointer goes to
    // AllocateSets for the results, so the array behind it must hold at least as many sets as
    // there are layouts.
    const std::array<vk::DescriptorSetLayout, 3> layouts{first, first, second};
    std::array<vk::DescriptorSet, 3> sets{};
    ASSERT_TRUE(AllocateSets(device(), pool, layouts, sets.data()));
    for (const vk::DescriptorSet set : sets) {
        EXPECT_TRUE(set);
    }
    EXPECT_NE(sets[0], sets[1]);

    // The sets go with their pool, so the handles left in the array must not be used from here on;
    // only the four objects passed in are nulled.
    DestroyAll(device(), pool, first, second, sampler);
    EXPECT_FALSE(pool);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(sampler);
    // What is already gone is passed over.
    DestroyAll(device(), pool, first, second, sampler);
}

TEST_F(PassSetupTest, SetsOfOneLayoutComeFromAPoolMadeForAllOfThem) {
    vk::Sampler sampler = MakeClampedSampler(device(), vk::Filter::eNearest);
    ASSERT_TRUE(sampler);
    const auto fragment = vk::ShaderStageFlagBits::eFragment;
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{
        vk::DescriptorSetLayoutBinding{0, T::eSampledImage, 1, fragment},
        vk::DescriptorSetLayoutBinding{1, T::eSampler, 1, fragment, &sampler},
        vk::DescriptorSetLayoutBinding{2, T::eSampledImage, 1, fragment}};
    // One set, then as many as the array holds, to cover both a partly and a wholly filled array.
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(count);
        vk::DescriptorSetLayout layout;
        vk::DescriptorPool pool;
        std::array<vk::DescriptorSet, 3> sets{};
        ASSERT_TRUE(MakeSets(device(), bindings, layout, pool, std::span{sets}.first(count)));
        for (std::size_t i = 0; i < sets.size(); ++i) {
            // Only the first count entries may be written. With a count of 1, entry 0 is set while
            // 1 and 2 stay null; with 3, all are set.
            EXPECT_EQ(static_cast<bool>(sets[i]), i < count);
        }
        EXPECT_NE(sets[0], sets[1]);
        // The sampler is shared by both rounds, so a null one is handed over in its place and the
        // real one lives until after the loop.
        vk::Sampler none;
        DestroySetObjects(device(), none, layout, pool);
        EXPECT_FALSE(layout);
        EXPECT_FALSE(pool);
    }
    Destroy(device(), sampler);
}

TEST_F(PassSetupTest, TheDepthAndBehindSetIsMadeWholeAndDestroyedWhole) {
    DepthAndBehindSet reads;
    ASSERT_EQ(MakeDepthAndBehindSet(device(), reads), SetMade::Made);
    EXPECT_TRUE(reads.nearest);
    EXPECT_TRUE(reads.linear);
    EXPECT_NE(reads.nearest, reads.linear);
    EXPECT_TRUE(reads.layout);
    EXPECT_TRUE(reads.pool);
    EXPECT_TRUE(reads.set);
    // The set has no destruction of its own, as it goes with the pool, but its handle must be
    // nulled too so that none is left dangling.
    Destroy(device(), reads);
    EXPECT_FALSE(reads.nearest);
    EXPECT_FALSE(reads.linear);
    EXPECT_FALSE(reads.layout);
    EXPECT_FALSE(reads.pool);
    EXPECT_FALSE(reads.set);
}

// The build is passed as a plain function that can capture nothing, so the test hands it the gate
// and device through these. They point at objects of the running test and are valid only while it
// runs.
PipelineGate* g_probe_gate = nullptr;
const Device* g_probe_device = nullptr;
// Atomic, so the build may set it from a thread other than the one that reads it.
std::atomic<bool> g_probe_ran{false};

// Stands in for a pass's build: it makes no pipeline and reports success with an empty one.
// FinishBuild ends the build on the gate, which the test's wait depends on.
void ProbeBuild() {
    g_probe_ran = true;
    Pipeline spare{};
    FinishBuild(*g_probe_gate, *g_probe_device, true, spare, std::chrono::steady_clock::now(),
                "Orvane reads probe: pipelines built in {} ms",
                "Orvane reads probe: a pipeline failed, after {} ms");
}

TEST_F(PassSetupTest, AStartWithTheReadsMakesTheSetThenRunsTheBuildOnTheGate) {
    PipelineGate gate;
    // The globals must be filled before the start below, since the build may read them as soon as
    // it is launched.
    g_probe_gate = &gate;
    g_probe_device = &device();
    g_probe_ran = false;
    DepthAndBehindSet reads;
    ASSERT_TRUE(MakeReadsAndBuild(device(), reads, gate, &ProbeBuild,
                                  "Orvane reads probe: no samplers", "Orvane reads probe: no set"));
    EXPECT_TRUE(reads.nearest);
    EXPECT_TRUE(reads.linear);
    EXPECT_TRUE(reads.set);
    // The build counted on the gate: the wait returns once it has ended.
    gate.WaitAndReset();
    EXPECT_TRUE(g_probe_ran);
    EXPECT_EQ(LoggedCount("Orvane reads probe: pipelines built in "), 1u);
    // This shared beginning matches both failure lines, the one for samplers and the one for the
    // set.
    EXPECT_EQ(LoggedCount("Orvane reads probe: no"), 0u);
    Destroy(device(), reads);
}

TEST_F(PassSetupTest, AFinishedBuildEndsTheGateAndSaysHowItWent) {
    // The made flag is what FinishBuild is told, fail_next asks the gate for a failure first, and
    // built is what the gate must then report. The line is matched only up to the time, which
    // varies.
    struct Case {
        bool made;
        bool fail_next;
        bool built;
        const char* line;
    };
    const std::array<Case, 3> cases{{
        {true, false, true, "Orvane probe: built in "},
        {false, false, false, "Orvane probe: failed after "},
        // A test's asked failure stands for a made build.
        {true, true, false, "Orvane probe: failed after "},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Lines logged by earlier cases still count, so each case compares against the numbers
        // before it. The last two share a text: if the second case finds 0 failure lines and
        // leaves 1, the third must leave 2.
        const std::size_t built_lines = LoggedCount("Orvane probe: built in ");
        const std::size_t failed_lines = LoggedCount("Orvane probe: failed after ");
        PipelineGate gate;
        if (c.fail_next) {
            gate.FailNext();
        }
        gate.Begin();
        Pipeline spare{};
        FinishBuild(gate, device(), c.made, spare, std::chrono::steady_clock::now(),
                    "Orvane probe: built in {} ms", "Orvane probe: failed after {} ms");
        // Has to be read before the wait below, whose reset clears it: in the first case it is
        // true here and false afterwards.
        EXPECT_EQ(gate.Built(), c.built);
        // The one line of the outcome, with the build's milliseconds.
        EXPECT_EQ(LoggedCount("Orvane probe: built in "), built_lines + (c.built ? 1 : 0));
        EXPECT_EQ(LoggedCount("Orvane probe: failed after "), failed_lines + (c.built ? 0 : 1));
        EXPECT_NE(LoggedLine(c.line).find(" ms"), std::string::npos);
        // The build no longer counts: a wait for it returns at once.
        gate.WaitAndReset();
        EXPECT_FALSE(gate.Built());
    }
}

} // namespace
