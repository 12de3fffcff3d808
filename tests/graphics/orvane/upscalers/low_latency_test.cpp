/*
 * Checks flip pacing and the low latency modes without a GPU or the game. The pacing tests set a
 * display state and compare the flip period and capped rate with a table. The mode tests put fake
 * Vulkan calls into a Device, replace the clock, the sleep and the draw semaphore's id, and play
 * game frames through the hooks: a blank, pad reads, then the wait for the draw thread. What the
 * hooks did is read back from the list of calls, the recorded sleeps, the frame counter and the
 * log. The replaced parts and the modes are shared by the whole process, so each fixture puts its
 * own back in TearDown.
 */
#include "graphics/orvane/upscalers/low_latency.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/settings.h"
#include "support/logged_test.h"

namespace LowLatencyFile {

namespace {

using namespace Orvane;

// Flip pacing: every example and edge case, as rows.
struct PacingCase {
    const char* name;
    // The display's refresh rate in Hz; 0 means unknown, which leaves the asked rate as it is.
    double display;
    // False for immediate presents. They follow no refresh, so neither the fit to the display nor
    // the cap applies: 30 on 60 Hz gives 33'333'333 ns even while generating.
    bool synced;
    // Generation shows two pictures for each game frame, so with synced presents the game gets at
    // most half the display's rate: 60 on 60 Hz becomes 30.
    bool generating;
    // Shortens the period by aiming 1% above the refresh rate, and only where one flip takes one
    // refresh: 60 on 60 Hz gives 1e9 / 60.6 ns, while 60 on 120 Hz, two refreshes a flip, stays at
    // 16'666'667.
    bool fast;
    std::uint32_t rate;
    // Nanoseconds, rounded to nearest. When the display is a near multiple of the rate, the period
    // follows the display: 30 on 59.94 Hz uses 59.94 / 2 = 29.97. 144 / 60 = 2.4 is no such
    // multiple, so 60 stays 60 there.
    std::int64_t period;
    // A whole rate, unlike the period: on 60.5 Hz while generating, half the display is 30.25,
    // which gives a cap of 30 but a period of 1e9 / 30.25 ns.
    std::uint32_t capped;
};

// Inside this fixture and its tests plain Pacing names the fixture itself, so calls to the code
// under test are written out as Orvane::Pacing.
class Pacing : public ::testing::Test {
protected:
    void TearDown() override {
        // These settings outlive a test; a rate or flag left here would change the periods the
        // next test expects.
        Orvane::Pacing::SetDisplayRate(0.0);
        Orvane::Pacing::SetSyncedPresents(true);
        Orvane::Pacing::SetGenerating(false);
        PacingDetail::UseFastGame(std::nullopt);
    }
};

TEST_F(Pacing, FlipPeriodFitsTheDisplayAndCapsWhileGenerating) {
    const std::vector<PacingCase> cases{
        {"60 on 59.94 Hz", 59.94, true, false, false, 60, std::llround(1e9 / 59.94), 60},
        {"60 on 59.94 Hz, fast game", 59.94, true, false, true, 60,
         std::llround(1e9 / (1.01 * 59.94)), 60},
        {"30 on 59.94 Hz", 59.94, true, false, true, 30, std::llround(1e9 / 29.97), 30},
        {"60 on 144 Hz stays 60", 144.0, true, false, true, 60, 16'666'667, 60},
        {"60 on 120 Hz", 120.0, true, false, true, 60, 16'666'667, 60},
        {"40 on 120 Hz", 120.0, true, false, true, 40, 25'000'000, 40},
        {"display unknown", 0.0, true, false, true, 60, 16'666'667, 60},
        {"immediate while generating", 60.0, false, true, true, 30, 33'333'333, 30},
        {"immediate, no cap", 60.0, false, true, true, 60, 16'666'667, 60},
        {"generating on 60 Hz", 60.0, true, true, true, 60, 33'333'333, 30},
        {"generating, 24 stays", 60.0, true, true, true, 24, std::llround(1e9 / 24.0), 24},
        {"generating on 120 Hz", 120.0, true, true, true, 60, 16'666'667, 60},
        {"generating on 60.5 Hz", 60.5, true, true, true, 60, std::llround(1e9 / 30.25), 30},
        {"refresh itself at 30", 60.0, true, false, false, 60, 16'666'667, 60},
        {"refresh itself above 30", 60.0, true, false, true, 60, std::llround(1e9 / 60.6), 60},
        {"rate 0 counts as 1", 0.0, true, false, true, 0, 1'000'000'000, 1},
    };
    for (const PacingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All four inputs are set for each row, so no row depends on the one before it.
        Orvane::Pacing::SetDisplayRate(c.display);
        Orvane::Pacing::SetSyncedPresents(c.synced);
        Orvane::Pacing::SetGenerating(c.generating);
        PacingDetail::UseFastGame(c.fast);
        EXPECT_EQ(Orvane::Pacing::FlipPeriod(c.rate), c.period);
        EXPECT_EQ(Orvane::Pacing::CapGameRate(c.rate), c.capped);
    }
}

TEST_F(Pacing, DisplayRatesThatAreNoRateMeanUnknown) {
    for (const double bad : {0.0, -60.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        // A good rate goes in first, so the bad one has to clear it; being ignored would leave 60
        // and fail.
        Orvane::Pacing::SetDisplayRate(60.0);
        Orvane::Pacing::SetDisplayRate(bad);
        EXPECT_EQ(Orvane::Pacing::DisplayRate(), 0.0) << bad;
        // With a known 60 Hz display and synced presents, generating would halve 60 to 30 and give
        // 33'333'333 ns, so the full rate's period below shows that no display is assumed.
        Orvane::Pacing::SetGenerating(true);
        // Unknown: no fit and no cap.
        EXPECT_EQ(Orvane::Pacing::FlipPeriod(60), 16'666'667) << bad;
    }
}

// The vendor calls as the fake dispatch table saw them, in order.
std::vector<std::string> g_calls;
// The fakes compare these handles but never follow them, so made-up values that differ are enough.
const auto FakeSemaphore = reinterpret_cast<VkSemaphore>(std::uintptr_t{0x5E});    // NOLINT
const auto FakeSwapchain = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0x5C}); // NOLINT
// What SetSleepMode answers. A test may set a failure; SetUp puts success back.
VkResult g_sleep_mode_result = VK_SUCCESS;

VkResult VKAPI_PTR CreateSemaphore(VkDevice, const VkSemaphoreCreateInfo* info,
                                   const VkAllocationCallbacks*, VkSemaphore* made) {
    // Reads the first chained structure as the semaphore's type without looking at its sType, so
    // the type info must come first in the chain. Type 1 in the expected strings is a timeline
    // semaphore.
    const auto* type = static_cast<const VkSemaphoreTypeCreateInfo*>(info->pNext);
    g_calls.push_back(fmt::format("semaphore type {} from {}",
                                  static_cast<int>(type->semaphoreType), type->initialValue));
    *made = FakeSemaphore;
    return VK_SUCCESS;
}
VkResult VKAPI_PTR WaitSemaphores(VkDevice, const VkSemaphoreWaitInfo* info,
                                  std::uint64_t timeout) {
    // Answers at once, so a wait shows up only as its value and timeout and takes no time on the
    // test's clock.
    g_calls.push_back(fmt::format("wait {} for {} ns", info->pValues[0], timeout));
    EXPECT_EQ(info->pSemaphores[0], FakeSemaphore);
    return VK_SUCCESS;
}
VkResult VKAPI_PTR SetSleepMode(VkDevice, VkSwapchainKHR swapchain,
                                const VkExtra::LatencySleepModeInfoNv* info) {
    EXPECT_EQ(swapchain, FakeSwapchain);
    // Noted before the result is returned, so a failing call is in the list too.
    g_calls.push_back(fmt::format("sleep mode {} {} {}", info->lowLatencyMode,
                                  info->lowLatencyBoost, info->minimumIntervalUs));
    return g_sleep_mode_result;
}
VkResult VKAPI_PTR LatencySleep(VkDevice, VkSwapchainKHR, const VkExtra::LatencySleepInfoNv* info) {
    EXPECT_EQ(info->signalSemaphore, FakeSemaphore);
    g_calls.push_back(fmt::format("sleep {}", info->value));
    return VK_SUCCESS;
}
void VKAPI_PTR SetMarker(VkDevice, VkSwapchainKHR, const VkExtra::SetLatencyMarkerInfoNv* info) {
    // The numbers are those of VkLatencyMarkerNV: 0 and 1 simulation start and end, 2 and 3 render
    // submit start and end, 4 and 5 present start and end, 6 input sample.
    g_calls.push_back(fmt::format("marker {} {}", static_cast<int>(info->marker), info->presentID));
}
void VKAPI_PTR AntiLagUpdate(VkDevice, const VkExtra::AntiLagDataAmd* data) {
    // A call without presentation info belongs to no frame, such as the one that turns Anti-Lag
    // off; it must be told apart before the stage and frame are read. Mode 1 is on and 2 is off;
    // stage 0 is input and 1 is present.
    if (data->pPresentationInfo == nullptr) {
        g_calls.push_back(
            fmt::format("anti-lag {} {}", static_cast<int>(data->mode), data->maxFPS));
        return;
    }
    g_calls.push_back(fmt::format("anti-lag {} {} stage {} frame {}", static_cast<int>(data->mode),
                                  data->maxFPS, static_cast<int>(data->pPresentationInfo->stage),
                                  data->pPresentationInfo->frameIndex));
}

constexpr std::int32_t DrawSemaphore = 77;

// Each test runs the game's main thread on a thread of its own: the main-thread mark stays on a
// thread for good.
template <typename Body>
void OnNewThread(Body body) {
    std::thread thread{body};
    // Joined before returning, so a body may capture the test's locals by reference, and the lists
    // it fills without a lock can be read afterwards. An ASSERT in the body leaves only the body,
    // not the test.
    thread.join();
}

class LowLatencyModes : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        LowLatencyDetail::Forget();
        LowLatencyDetail::UseDrawSemaphore(DrawSemaphore);
        // This and the sleep below capture the fixture, so TearDown must take them out before the
        // fixture is destroyed.
        LowLatencyDetail::UseClock([this] { return now.load(); });
        LowLatencyDetail::UseSleep([this](std::int64_t ns) {
            slept.push_back(ns);
            // Sleeping moves the clock by just what was asked, so measured times come out exact.
            now += ns;
        });
        g_calls.clear();
        g_sleep_mode_result = VK_SUCCESS;
        // In effect even where an earlier test left no folder to write the file into.
        static_cast<void>(Settings::Change([](Settings::Values& v) { v.frame_rate = 60; }));
        // The 12.5 ms limit on the Universal delay is expected at this rate.
        ASSERT_EQ(Settings::Get().frame_rate, 60u);
        // The fakes ignore the device handle. The reflex and anti_lag flags are left alone here; a
        // test that wants one sets it and then calls SetDevice.
        device.device = vk::Device{reinterpret_cast<VkDevice>(std::uintptr_t{0xDE})}; // NOLINT
        device.dispatch.vkCreateSemaphore = &CreateSemaphore;
        device.dispatch.vkWaitSemaphores = &WaitSemaphores;
        device.latency.vkSetLatencySleepModeNV = &SetSleepMode;
        device.latency.vkLatencySleepNV = &LatencySleep;
        device.latency.vkSetLatencyMarkerNV = &SetMarker;
        device.latency.vkAntiLagUpdateAMD = &AntiLagUpdate;
    }
    void TearDown() override {
        LowLatencyDetail::Forget();
        LowLatencyDetail::UseDrawSemaphore(std::nullopt);
        LowLatencyDetail::UseClock(std::nullopt);
        LowLatencyDetail::UseSleep(std::nullopt);
        LoggedTest::TearDown();
    }
    // One game frame of the main thread: a vertical blank, its pad reads, then the wait for the
    // draw thread, which lasts `wait` ns.
    void Frame(int pad_reads, std::int64_t wait) {
        // The blank comes first because BeforeWait holds the main thread until one arrives, for up
        // to 100 ms of real time.
        LowLatency::OnVblank();
        for (int i = 0; i < pad_reads; ++i) {
            LowLatency::OnPadRead();
        }
        LowLatency::BeforeWait(DrawSemaphore);
        // Time passes only between the two hooks, so this is exactly the wait they measure.
        now += wait;
        LowLatency::AfterWait(DrawSemaphore);
    }

    Device device;
    // Atomic because hooks on other threads than the test's read it through the clock.
    std::atomic<std::int64_t> now{1'000'000'000};
    std::vector<std::int64_t> slept;
};

// Modes are 0 off, 1 Reflex, 2 Anti-Lag 2 and 3 Universal. Choose returns whether the swapchain
// has to be made again, which is so when Reflex goes on or off, not when a fallback ends in
// Universal.
TEST_F(LowLatencyModes, ChooseFallsBackToUniversalForWhatTheGpuLacks) {
    EXPECT_FALSE(LowLatency::Choose(1)) << "no device yet: Universal, not Reflex";
    EXPECT_TRUE(LoggedContains("Orvane: the GPU lacks NVIDIA Reflex: low latency is Universal"));
    EXPECT_EQ(LowLatency::CurrentMode(), 3u);
    EXPECT_FALSE(LowLatency::Choose(2));
    EXPECT_EQ(LowLatency::CurrentMode(), 3u);
    EXPECT_EQ(Logged().find("Orvane: the GPU lacks AMD Anti-Lag 2"), std::string::npos)
        << "the same mode again logs nothing";

    LowLatency::SetDevice(device);
    EXPECT_EQ(g_calls, std::vector<std::string>{}) << "no Reflex, no semaphore";
    device.reflex = true;
    LowLatency::SetDevice(device);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"semaphore type 1 from 0"}));
    EXPECT_TRUE(LowLatency::Choose(1)) << "Reflex on: the swapchain is made again";
    EXPECT_TRUE(LoggedContains("Orvane: low latency is NVIDIA Reflex"));
    EXPECT_TRUE(LowLatency::IsReflex());
    EXPECT_TRUE(LowLatency::Choose(0)) << "Reflex off";
    EXPECT_TRUE(LoggedContains("Orvane: low latency is off"));
    EXPECT_FALSE(LowLatency::IsOn());
}

TEST_F(LowLatencyModes, UniversalWaitsEightFramesThenSleepsTheSmallestSlackLessAMargin) {
    LowLatency::Choose(3);
    OnNewThread([this] {
        // A game frame of 16 ms whose draw thread takes the rest: it waits 16 ms less the delay.
        std::int64_t delay = 0;
        for (int frame = 1; frame <= 12; ++frame) {
            const std::size_t before = slept.size();
            // From frame 10 on the delay eats into the wait: 10 ms less 8.5 ms leaves 1.5 ms. The
            // delay holds at 8.5 ms only if it is added back to the wait, 1.5 + 8.5 = 10 ms,
            // before the margin of 1.5 ms comes off; judged by the bare wait it would collapse.
            Frame(1, 10'000'000 - delay);
            if (frame <= 8) {
                EXPECT_EQ(slept.size(), before) << "frame " << frame;
            } else {
                ASSERT_EQ(slept.size(), before + 1) << "frame " << frame;
                EXPECT_EQ(slept.back(), 8'500'000) << "frame " << frame;
            }
            // Only a sleep added by this frame counts; during the first eight the list is empty
            // and has no last element to read.
            delay = slept.size() > before ? slept.back() : 0;
        }
        // A long wait moves the delay only once all eight frames saw it; 12.5 ms caps it at 60.
        for (int frame = 0; frame < 8; ++frame) {
            Frame(1, 40'000'000);
        }
        EXPECT_EQ(LowLatencyDetail::UniversalDelay(), 12'500'000);
    });
    EXPECT_TRUE(LoggedContains(
        fmt::format("Orvane: the game's main thread waits for its draw thread on semaphore {}",
                    DrawSemaphore)));
}

TEST_F(LowLatencyModes, OneDelayPerGameFrameAtThePadReadOrBeforeTheWait) {
    device.reflex = true;
    LowLatency::SetDevice(device);
    ASSERT_TRUE(LowLatency::Choose(1));
    LowLatency::SwapchainMade(reinterpret_cast<std::uint64_t>(FakeSwapchain));
    OnNewThread([this] {
        // The frame counter is not reset between tests, so everything below is relative to it:
        // with a start of 5, the first frame's markers carry 6.
        const std::uint64_t start = LowLatencyDetail::FrameCounter();
        // Not yet known as the main thread: the first frame is held before its wait.
        Frame(1, 1'000'000);
        // Two pad reads, one delay, with the input-sample marker.
        Frame(2, 1'000'000);
        // No pad read: held before the wait, without it.
        Frame(0, 1'000'000);
        const std::uint64_t f = start;
        EXPECT_EQ(LowLatencyDetail::FrameCounter(), start + 3);
        // The sleep counter runs on for the whole run: the first sleep's value, from the calls.
        ASSERT_GE(g_calls.size(), 3u);
        // Index 2 is the first sleep, after the semaphore's creation and the sleep mode. A
        // timeline semaphore's value may only rise, so the following sleeps must be this value
        // plus 1 and plus 2.
        std::uint64_t s = 0;
        ASSERT_EQ(std::sscanf(g_calls[2].c_str(), "sleep %lu", &s), 1);
        // One delay is a pair of calls: the driver's sleep, which is to signal the value, and a
        // wait for that same value, limited to 100 ms.
        const auto sleep = [&](std::uint64_t n) {
            return std::vector<std::string>{fmt::format("sleep {}", s + n),
                                            fmt::format("wait {} for 100000000 ns", s + n)};
        };
        std::vector<std::string> want{"semaphore type 1 from 0", "sleep mode 1 0 0"};
        for (const auto& part :
             {sleep(0),
              {fmt::format("marker 0 {}", f + 1), fmt::format("marker 1 {}", f + 1)},
              sleep(1),
              {fmt::format("marker 0 {}", f + 2), fmt::format("marker 6 {}", f + 2),
               fmt::format("marker 1 {}", f + 2)},
              sleep(2),
              {fmt::format("marker 0 {}", f + 3), fmt::format("marker 1 {}", f + 3)}}) {
            want.insert(want.end(), part.begin(), part.end());
        }
        EXPECT_EQ(g_calls, want);
    });
}

TEST_F(LowLatencyModes, ReflexAndAntiLagCallsFollowTheFrame) {
    device.reflex = true;
    device.anti_lag = true;
    LowLatency::SetDevice(device);
    LowLatency::Choose(1);
    // Set before the swapchain is made, since that is when the sleep mode is sent. The failure is
    // only logged; the markers further down still go out.
    g_sleep_mode_result = VK_ERROR_UNKNOWN;
    LowLatency::SwapchainMade(reinterpret_cast<std::uint64_t>(FakeSwapchain));
    EXPECT_TRUE(LoggedContains("Orvane: Reflex's sleep mode failed: ErrorUnknown"));
    std::uint64_t f = 0;
    OnNewThread([&] {
        Frame(1, 1'000'000);
        f = LowLatencyDetail::FrameCounter();
    });
    g_calls.clear();
    // Ties the game's frame 500 to the newest latency frame, so that the render thread can later
    // ask for it by the game's number.
    LowLatency::MarkFrameStart(500);
    const std::uint64_t latency = LowLatency::FrameStartOf(500);
    EXPECT_EQ(latency, f);
    LowLatency::MarkSubmitEnd(latency);
    LowLatency::MarkPresentStart(latency);
    LowLatency::MarkPresentEnd(latency);
    // Frame 0 stands for no latency frame, and once the swapchain is gone there is nothing to
    // mark, so neither this call nor the one after SwapchainGone adds to the four markers.
    LowLatency::MarkPresentEnd(0);
    LowLatency::SwapchainGone();
    LowLatency::MarkPresentEnd(latency);
    EXPECT_EQ(g_calls, (std::vector<std::string>{
                           fmt::format("marker 2 {}", f), fmt::format("marker 3 {}", f),
                           fmt::format("marker 4 {}", f), fmt::format("marker 5 {}", f)}));

    g_calls.clear();
    // Choosing Anti-Lag makes no vendor call by itself: the first one is the frame's input stage.
    // It works here although the swapchain is gone. Leaving it for Universal sends a single call
    // with mode 2.
    EXPECT_TRUE(LowLatency::Choose(2)) << "leaving Reflex";
    OnNewThread([&] {
        Frame(1, 1'000'000);
        f = LowLatencyDetail::FrameCounter();
    });
    LowLatency::MarkPresentStart(f);
    EXPECT_FALSE(LowLatency::Choose(3));
    EXPECT_EQ(g_calls, (std::vector<std::string>{fmt::format("anti-lag 1 0 stage 0 frame {}", f),
                                                 fmt::format("anti-lag 1 0 stage 1 frame {}", f),
                                                 "anti-lag 2 0"}));
}

TEST_F(LowLatencyModes, FrameStartsAreHandedOutOnceAndRising) {
    LowLatency::Choose(3);
    std::vector<std::uint64_t> latency;
    OnNewThread([&] {
        for (std::uint64_t game = 1000; game < 1020; ++game) {
            Frame(1, 1'000'000);
            LowLatency::MarkFrameStart(game);
            latency.push_back(LowLatencyDetail::FrameCounter());
        }
    });
    // 1000 to 1003 were overwritten by 1016 to 1019.
    EXPECT_EQ(LowLatency::FrameStartOf(1000), 0u);
    EXPECT_EQ(LowLatency::FrameStartOf(1005), latency[5]);
    EXPECT_EQ(LowLatency::FrameStartOf(1005), 0u) << "asked twice";
    EXPECT_EQ(LowLatency::FrameStartOf(1004), 0u) << "below one handed out";
    EXPECT_EQ(LowLatency::FrameStartOf(1019), latency[19]);
    EXPECT_EQ(LowLatency::FrameStartOf(1018), 0u);
    LowLatency::Choose(0);
    EXPECT_EQ(LowLatency::FrameStartOf(1019), 0u);
}

TEST_F(LowLatencyModes, TheBlankWaitGivesUpAfter100Ms) {
    LowLatency::Choose(3);
    OnNewThread([] {
        // Measured in real time because no blank is reported here and the fixture's clock would
        // stand still. The lower bound leaves 1 ms for timer rounding, the upper one leaves room
        // for a busy machine.
        const auto start = std::chrono::steady_clock::now();
        LowLatency::BeforeWait(DrawSemaphore);
        const auto held = std::chrono::steady_clock::now() - start;
        EXPECT_GE(held, std::chrono::milliseconds{99});
        EXPECT_LT(held, std::chrono::seconds{2});
        LowLatency::AfterWait(DrawSemaphore);
    });
}

TEST_F(LowLatencyModes, OffOtherSemaphoresAndNoGameDoNothing) {
    OnNewThread([this] {
        const std::uint64_t start = LowLatencyDetail::FrameCounter();
        // The mode is still off, so a whole frame leaves the counter alone.
        Frame(1, 1'000'000);
        LowLatency::Choose(3);
        LowLatency::BeforeWait(DrawSemaphore + 1);
        LowLatency::AfterWait(DrawSemaphore + 1);
        // Without the game's executable nothing is its draw semaphore, and its address is
        // never read.
        LowLatencyDetail::UseDrawSemaphore(std::nullopt);
        LowLatency::SetGameBase(0);
        // 0 is tried as well, so that a missing variable is not taken for a semaphore with id 0.
        for (const std::int32_t id : {0, DrawSemaphore}) {
            LowLatency::BeforeWait(id);
            LowLatency::AfterWait(id);
        }
        EXPECT_EQ(LowLatencyDetail::FrameCounter(), start);
        // The game's variable, found from its load base.
        static std::uint32_t variable = 4242;
        // The base is chosen so that base + 0x18DEE30 is the address of the variable above. The
        // fixed id was removed earlier, so the hooks have to read 4242 from there.
        LowLatency::SetGameBase(reinterpret_cast<std::uint64_t>(&variable) - 0x18DEE30);
        LowLatency::OnVblank();
        LowLatency::BeforeWait(4242);
        LowLatency::AfterWait(4242);
        LowLatency::SetGameBase(0);
        EXPECT_EQ(LowLatencyDetail::FrameCounter(), start + 1);
    });
}

TEST_F(LowLatencyModes, ReportsPerFrameTimesAndNothingWhileOff) {
    LowLatency::Report(1.0);
    EXPECT_EQ(LowLatency::Report(2.0), "") << "off";
    LowLatency::Choose(3);
    EXPECT_EQ(LowLatency::Report(2.0),
              "Universal, 0.0 frame starts/s; per frame the vblank 0.00 ms, the delay 0.00 ms, "
              "the draw thread 0.00 ms");
    OnNewThread([this] {
        Frame(1, 3'000'000);
        Frame(1, 5'000'000);
    });
    // Two frames over 2.0 seconds make 1.0 a second, and the waits average (3 + 5) / 2 = 4 ms. The
    // delay is 0 because Universal has not yet seen eight frames.
    EXPECT_EQ(LowLatency::Report(2.0),
              "Universal, 1.0 frame starts/s; per frame the vblank 0.00 ms, the delay 0.00 ms, "
              "the draw thread 4.00 ms");
    device.anti_lag = true;
    LowLatency::SetDevice(device);
    LowLatency::Choose(2);
    EXPECT_EQ(LowLatency::Report(1.0),
              "AMD Anti-Lag 2, 0.0 frame starts/s; per frame the vblank 0.00 ms, the driver's "
              "sleep 0.00 ms, the draw thread 0.00 ms");
}

// The hooks from the threads that call them in the program, all at once: the game's main
// thread, the present thread's blanks, the capture's frame starts and the render thread.
TEST_F(LowLatencyModes, TheHooksOfAllThreadsRunTogether) {
    LowLatencyDetail::UseClock(std::nullopt);
    // The fixture's sleep appends to a plain vector, so it is replaced by one that keeps nothing.
    LowLatencyDetail::UseSleep([](std::int64_t) {});
    device.reflex = true;
    device.anti_lag = true;
    // The other fakes note their calls for one thread at a time.
    device.latency.vkAntiLagUpdateAMD = [](VkDevice, const VkExtra::AntiLagDataAmd*) {};
    LowLatency::SetDevice(device);
    // Only modes 3 and 2 are used here: the Reflex fakes would append to the list of calls from
    // several threads without a lock.
    LowLatency::Choose(3);
    std::atomic<bool> done{false};
    std::thread present{[&] {
        // Blanks must keep coming until the main thread is done; without them each of its 200
        // waits could last 100 ms, about 20 seconds in all.
        while (!done) {
            LowLatency::OnVblank();
            std::this_thread::sleep_for(std::chrono::microseconds{200});
        }
    }};
    std::thread capture{[&] {
        for (std::uint64_t game = 1; !done; ++game) {
            LowLatency::MarkFrameStart(game);
            std::this_thread::yield();
        }
    }};
    std::thread render{[&] {
        for (std::uint64_t game = 1; !done; ++game) {
            // This count runs freely beside the capture's, so many frames asked for are not there
            // yet or already replaced; the marks must then accept 0.
            const std::uint64_t f = LowLatency::FrameStartOf(game);
            LowLatency::MarkSubmitEnd(f);
            LowLatency::MarkPresentStart(f);
            LowLatency::MarkPresentEnd(f);
            static_cast<void>(LowLatency::Report(0.1));
            static_cast<void>(LowLatency::IsOn());
        }
    }};
    OnNewThread([] {
        for (int frame = 0; frame < 200; ++frame) {
            if (frame == 100) {
                // The mode changes under the running threads, as a settings change does.
                LowLatency::Choose(2);
            }
            LowLatency::OnPadRead();
            LowLatency::BeforeWait(DrawSemaphore);
            LowLatency::AfterWait(DrawSemaphore);
        }
    });
    // Set only after the main thread has been joined, so its last wait still gets a blank.
    done = true;
    present.join();
    capture.join();
    render.join();
    // How the threads interleave differs from run to run, so only the mode has a fixed outcome to
    // check.
    EXPECT_EQ(LowLatency::CurrentMode(), 2u);
}

} // namespace

} // namespace LowLatencyFile
