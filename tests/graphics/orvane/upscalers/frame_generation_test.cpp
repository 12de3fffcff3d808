#include "graphics/orvane/upscalers/frame_generation.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace FrameGenerationFile {

namespace {

using namespace Orvane;
namespace Detail = Orvane::FrameGenerationDetail;

// A clock that moves only by the sleeps asked of it, and a record of every present.
struct Recorder {
    std::mutex mutex;
    std::int64_t now = 1'000'000'000;
    std::vector<std::int64_t> sleeps;
    struct Present {
        std::uint32_t image;
        std::uint64_t id;
        std::int64_t at;
    };
    std::vector<Present> presents;
    std::vector<std::uint64_t> wait_steps;
    // The fence waits: each answers the next result, VK_SUCCESS once they run out.
    std::vector<VkResult> answers;
    std::size_t answered = 0;
    // While closed, a fence wait blocks until a release.
    bool gated = false;
    std::uint32_t releases = 0;
    // Fence waits that got past the gate.
    std::uint32_t passed = 0;
    std::condition_variable released;
    bool fail_presents = false;
};

class FrameGenerationPacing : public ::testing::Test {
protected:
    void SetUp() override {
        Detail::UseDevice(nullptr);
        Detail::ResetPacing(60);
        Detail::Seams seams;
        seams.clock = [this] {
            const std::scoped_lock lock{r.mutex};
            return r.now;
        };
        seams.sleep = [this](std::int64_t ns) {
            const std::scoped_lock lock{r.mutex};
            r.sleeps.push_back(ns);
            r.now += ns;
        };
        seams.wait = [this](VkFence, std::uint64_t timeout) {
            std::unique_lock lock{r.mutex};
            r.wait_steps.push_back(timeout);
            if (r.gated) {
                r.released.wait(lock, [this] { return r.releases > 0; });
                --r.releases;
            }
            ++r.passed;
            return r.answered < r.answers.size() ? r.answers[r.answered++] : VK_SUCCESS;
        };
        seams.present = [this](Swapchain*, std::uint32_t image, std::uint64_t id) {
            const std::scoped_lock lock{r.mutex};
            r.presents.push_back({image, id, r.now});
            return !r.fail_presents;
        };
        Detail::UseSeams(seams);
    }
    void TearDown() override {
        // Nothing left for the paced thread before the seams go.
        Release(100);
        EXPECT_TRUE(FrameGeneration::WaitForPresents(0) || true);
        Detail::UseSeams({});
        Detail::ResetPacing(30);
    }
    void Release(std::uint32_t count) {
        {
            const std::scoped_lock lock{r.mutex};
            r.gated = false;
            r.releases += count;
        }
        r.released.notify_all();
    }
    Recorder r;
};

TEST_F(FrameGenerationPacing, PeriodFollowsGapsByAnEighthAboveTheRatesFloor) {
    constexpr std::int64_t P = 16'666'666;
    constexpr std::int64_t Q = P + P / 8 + 100'000;
    ASSERT_EQ(Detail::Period(), P);
    struct Step {
        const char* name;
        std::int64_t gap;
        std::int64_t period;
    };
    // Each gap is measured from the step before; the first step has none.
    const std::vector<Step> steps{
        {"the first present only starts", 0, P},
        {"a faster game never goes below the rate's frame time", 1'000, P},
        {"a gap of five periods counts as two", 5 * P, P + P / 8},
        {"a slightly slower one", P + P / 8 + 800'000, P + P / 8 + 800'000 / 8},
        // Half a period at the least, the eighth rounded toward zero.
        {"a faster one comes down by an eighth", 1'000, Q + (Q / 2 - Q) / 8},
    };
    std::int64_t now = 5'000'000'000;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        now += step.gap;
        {
            const std::scoped_lock lock{r.mutex};
            r.now = now;
            r.sleeps.clear();
        }
        FrameGeneration::AdaptPeriod(now);
        EXPECT_EQ(Detail::Period(), step.period);
        // The real picture follows by half a period from the pacing step's time.
        ASSERT_EQ(r.sleeps.size(), 1u);
        EXPECT_EQ(r.sleeps[0], step.period / 2);
    }
}

TEST_F(FrameGenerationPacing, TheSleepBetweenTheTwoPresentsStopsAt25Ms) {
    Detail::ResetPacing(10);
    FrameGeneration::AdaptPeriod(r.now);
    ASSERT_EQ(r.sleeps.size(), 1u);
    EXPECT_EQ(r.sleeps[0], Detail::MaxPresentGapNs);
    // A pacing step whose time already lies behind sleeps only what is left, or nothing.
    r.sleeps.clear();
    const std::int64_t earlier = r.now - 30'000'000;
    FrameGeneration::AdaptPeriod(earlier);
    EXPECT_TRUE(r.sleeps.empty());
}

TEST_F(FrameGenerationPacing, PacedThreadPresentsBothPicturesHalfAPeriodApart) {
    FrameGeneration::StartPaced(nullptr, VK_NULL_HANDLE, 1, 2, 77, true);
    FrameGeneration::StartPaced(nullptr, VK_NULL_HANDLE, 3, 0, 78, false);
    ASSERT_TRUE(FrameGeneration::WaitForPresents(0));
    const std::scoped_lock lock{r.mutex};
    ASSERT_EQ(r.presents.size(), 4u);
    EXPECT_EQ(r.presents[0].image, 1u);
    EXPECT_EQ(r.presents[0].id, 77u);
    EXPECT_EQ(r.presents[1].image, 2u);
    EXPECT_EQ(r.presents[1].id, 0u);
    EXPECT_EQ(r.presents[1].at - r.presents[0].at, 16'666'666 / 2);
    EXPECT_EQ(r.presents[2].image, 3u);
    // Without a present id asked for, none is given.
    EXPECT_EQ(r.presents[2].id, 0u);
    EXPECT_EQ(r.presents[3].image, 0u);
    for (const std::uint64_t step : r.wait_steps) {
        EXPECT_EQ(step, Detail::WaitStepNs);
    }
}

TEST_F(FrameGenerationPacing, WaitForPresentsOfOneWaitsForTheOlderFramesGpuWork) {
    {
        const std::scoped_lock lock{r.mutex};
        r.gated = true;
    }
    FrameGeneration::StartPaced(nullptr, VK_NULL_HANDLE, 1, 2, 0, false);
    // One frame waiting is allowed.
    EXPECT_TRUE(FrameGeneration::WaitForPresents(1));
    FrameGeneration::StartPaced(nullptr, VK_NULL_HANDLE, 3, 4, 0, false);
    std::uint32_t released_when_done = 0;
    std::thread waiter{[&] {
        EXPECT_TRUE(FrameGeneration::WaitForPresents(1));
        const std::scoped_lock lock{r.mutex};
        released_when_done = r.passed;
    }};
    {
        const std::scoped_lock lock{r.mutex};
        r.releases = 1;
    }
    r.released.notify_all();
    waiter.join();
    // It came back only after the first fence was seen signalled.
    EXPECT_GE(released_when_done, 1u);
    Release(1);
    EXPECT_TRUE(FrameGeneration::WaitForPresents(0));
}

// The render thread hands frames over one ahead of the paced thread, as its frame loop does,
// while it reads the period the paced thread moves; every picture is presented once, in order.
TEST_F(FrameGenerationPacing, StressHandsFramesOverOneAhead) {
    constexpr std::uint32_t Frames = 300;
    for (std::uint32_t i = 0; i < Frames; ++i) {
        ASSERT_TRUE(FrameGeneration::WaitForPresents(1));
        FrameGeneration::StartPaced(nullptr, VK_NULL_HANDLE, 2 * i, 2 * i + 1, i + 1, i % 2 == 0);
        EXPECT_GE(Detail::Period(), 16'666'666);
    }
    ASSERT_TRUE(FrameGeneration::WaitForPresents(0));
    const std::scoped_lock lock{r.mutex};
    ASSERT_EQ(r.presents.size(), 2u * Frames);
    for (std::uint32_t i = 0; i < 2 * Frames; ++i) {
        EXPECT_EQ(r.presents[i].image, i) << i;
        const std::uint32_t frame = i / 2;
        EXPECT_EQ(r.presents[i].id, i % 2 == 0 && frame % 2 == 0 ? frame + 1 : 0) << i;
    }
}

TEST_F(FrameGenerationPacing, AFailedPresentOrLostDeviceIsReportedOnce) {
    {
        const std::scoped_lock lock{r.mutex};
        r.fail_presents = true;
    }
    FrameGeneration::StartPaced(nullptr, VK_NULL_HANDLE, 1, 2, 0, false);
    EXPECT_FALSE(FrameGeneration::WaitForPresents(0));
    EXPECT_TRUE(FrameGeneration::WaitForPresents(0));
    {
        const std::scoped_lock lock{r.mutex};
        r.fail_presents = false;
        r.presents.clear();
        // A GPU that makes no progress for three steps, then is lost.
        r.answers = {VK_TIMEOUT, VK_TIMEOUT, VK_TIMEOUT, VK_ERROR_DEVICE_LOST};
        r.answered = 0;
        r.wait_steps.clear();
    }
    FrameGeneration::StartPaced(nullptr, VK_NULL_HANDLE, 1, 2, 0, false);
    EXPECT_FALSE(FrameGeneration::WaitForPresents(0));
    const std::scoped_lock lock{r.mutex};
    EXPECT_TRUE(r.presents.empty());
    EXPECT_EQ(r.wait_steps, std::vector<std::uint64_t>(4, Detail::WaitStepNs));
}

} // namespace

} // namespace FrameGenerationFile
