// Video out and the graphics driver as a converted executable calls them by NID, with the
// served libraries registered as the program does (no game window: the flip pool runs no
// overlay). Driver state is process-wide, so every script starts by closing the port.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/devtools/run_state.h"
#include "core/emulator_settings.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/video_out.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "graphics/orvane/flip_pool.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::VideoOut;

// The guest's run_script receives these as plain numbers, so their order must agree with the
// guest's. OpEnd has to stay 0, because a default Script ends the list.
enum Op : std::uint64_t {
    OpEnd,
    OpOpen,
    OpClose,
    OpSetAttribute,
    OpRegister,
    OpUnregister,
    OpFlip,
    OpGnmFlip,
    OpFlipStatus,
    OpVblankStatus,
    OpCreateQueue,
    OpDeleteQueue,
    OpAddEvent,
    OpDeleteEvent,
    OpWaitEvent,
    OpWaitFlips,
    OpSetFlipRate,
    OpIsFlipPending,
    OpResolution,
    OpWaitVblank,
    OpLabels,
    OpComputeQueue,
    OpTessellation,
};

// One step: an opcode and up to four arguments, all 64 bits wide so that the guest can walk the
// array as plain words. Arguments left out are 0. For example {OpFlip, 1, 3, 5} flips handle 1 to
// buffer 3 with the flip argument 5.
struct Script {
    std::uint64_t code = OpEnd, a = 0, b = 0, c = 0, d = 0;
};

// Widens an error code without its sign: 0x80290009 is reported as 0x0000000080290009, whereas a
// direct cast from the negative 32-bit value would give 0xFFFFFFFF80290009 and never match.
constexpr std::uint64_t Code(std::int32_t code) {
    return static_cast<std::uint32_t>(code);
}
// Reports that are a true -1, such as the buffer index after a close, fill all 64 bits, unlike the
// error codes above.
constexpr std::uint64_t Minus1 = static_cast<std::uint64_t>(-1);

std::int32_t g_handle = -1;

// The static local loads the executable once per process, however many tests call this. A failed
// load keeps its negative handle and fails each test that follows.
void LoadGuest() {
    static const std::int32_t handle =
        KernelTest::LoadGuestModule(std::string(ORVANE_GUEST_DIR) + "/videoout_exe.elf");
    g_handle = handle;
    ASSERT_GE(g_handle, 0);
}

// Runs the steps on a guest thread and returns what they reported. A close goes in front and an
// end marker behind. The report of that close is checked and removed, so index 0 belongs to the
// caller's first reporting step. Steps may report several values or none.
std::vector<std::uint64_t> RunScript(std::vector<Script> ops) {
    ops.insert(ops.begin(), Script{OpClose});
    ops.push_back(Script{});
    auto reported = KernelTest::RunOnGuestThread(g_handle, "run_script", ops.data());
    // The leading close.
    EXPECT_EQ(reported.at(0), 0u);
    reported.erase(reported.begin());
    return reported;
}

class VideoOutGuestTest : public ::Test::LoggedTest {
protected:
    // The log level is raised because tests here look for the driver's messages in the log.
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("Lib.VideoOut:Debug");
        LoadGuest();
    }
};

// Opens the port and registers 16 display buffers.
std::vector<Script> OpenAndRegister() {
    // Adds two reports to a script: the handle from the open and the group from the registration.
    // Setting the attribute reports nothing. The attribute's arguments are format, width, pitch
    // and tiling; the registration's are handle, first slot and slot count.
    return {{OpOpen, 0, 0}, {OpSetAttribute, 0x80000000, 1280, 1280, 0}, {OpRegister, 1, 0, 16}};
}

// One port through its whole life: a flip by the video-out call, one by the graphics driver, a
// vertical-blank event, then removal and close. Each flip is followed by its event, a wait for the
// completed count and the status.
TEST_F(VideoOutGuestTest, FlipsCompleteWithTheirEventsAndStatus) {
    auto ops = OpenAndRegister();
    ops.insert(ops.end(), {
                              {OpCreateQueue},
                              {OpAddEvent, 1, 1},
                              {OpAddEvent, 1, 0},
                              {OpFlip, 1, 3, 5},
                              {OpWaitEvent, 0},
                              {OpWaitFlips, 1},
                              {OpFlipStatus, 1},
                              {OpGnmFlip, 1, 4, 9},
                              {OpWaitEvent, 0},
                              {OpWaitFlips, 2},
                              {OpFlipStatus, 1},
                              {OpWaitEvent, 1},
                              {OpWaitVblank, 1},
                              {OpLabels, 1},
                              {OpResolution, 1},
                              {OpDeleteEvent, 1, 1},
                              {OpDeleteEvent, 1, 0},
                              {OpDeleteQueue},
                              {OpClose},
                              {OpFlipStatus, 1},
                          });
    const auto r = RunScript(ops);
    // A flip status reports five values (result, count, argument, buffer, pending), an event wait
    // two and a flip wait one. Adding or removing a step therefore shifts every index after it.
    ASSERT_EQ(r.size(), 40u);
    EXPECT_EQ(r[0], 1u) << "open gives handle 1";
    EXPECT_EQ(r[1], 0u) << "group 0";
    EXPECT_EQ(r[2], 0u);
    EXPECT_EQ(r[3], 0u);
    EXPECT_EQ(r[4], 0u);
    EXPECT_EQ(r[5], 0u) << "flip accepted";
    EXPECT_EQ(r[6], 0u) << "a flip event";
    EXPECT_EQ(r[7], 5u) << "its data is the flip argument";
    // r[8]: the blank count when the flip was seen.
    EXPECT_EQ(r[9], 0u);
    EXPECT_EQ(r[10], 1u) << "one flip";
    EXPECT_EQ(r[11], 5u);
    EXPECT_EQ(r[12], 3u) << "showing buffer 3";
    EXPECT_EQ(r[13], 0u) << "nothing pending";
    EXPECT_EQ(r[14], 0u) << "the graphics driver's flip";
    EXPECT_EQ(r[15], 0u);
    EXPECT_EQ(r[16], 9u);
    EXPECT_EQ(r[18], 0u);
    EXPECT_EQ(r[19], 2u);
    EXPECT_EQ(r[20], 9u);
    EXPECT_EQ(r[21], 4u);
    EXPECT_EQ(r[23], 1u) << "a vertical-blank event";
    EXPECT_GT(r[24], 0u) << "carrying the blank count";
    EXPECT_EQ(r[25], 0u);
    EXPECT_EQ(r[26], 16u) << "16 labels";
    EXPECT_EQ(r[27], 1u);
    EXPECT_EQ((std::vector<std::uint64_t>(r.begin() + 28, r.end())),
              (std::vector<std::uint64_t>{0, 1280, 720, 0, 0, 0, 0, 0, 0, Minus1, Minus1, 0}))
        << "after the close: count 0, argument -1, buffer -1";
}

// The first five reports belong to open, register, flip, wait and close. The status behind them
// must have lost the one flip and its argument 7, with no new open in between.
TEST_F(VideoOutGuestTest, ClosingResetsTheFlipStatus) {
    auto ops = OpenAndRegister();
    ops.insert(ops.end(), {{OpFlip, 1, 0, 7}, {OpWaitFlips, 1}, {OpClose}, {OpFlipStatus, 1}});
    const auto r = RunScript(ops);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ((std::vector<std::uint64_t>(r.begin() + 5, r.end())),
              (std::vector<std::uint64_t>{0, 0, Minus1, Minus1, 0}));
}

// The blank count is read before the first submit and again once the third flip is done. The rate
// is set back to 0 at the end so that it cannot slow later scripts.
TEST_F(VideoOutGuestTest, FlipRateOneFlipsOnEverySecondBlank) {
    auto ops = OpenAndRegister();
    ops.insert(ops.end(), {{OpSetFlipRate, 1, 1},
                           {OpVblankStatus, 1},
                           {OpFlip, 1, 0, 1},
                           {OpFlip, 1, 1, 2},
                           {OpFlip, 1, 2, 3},
                           {OpWaitFlips, 3},
                           {OpSetFlipRate, 1, 0}});
    const auto r = RunScript(ops);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[2], 0u);
    // The second value of the blank status; r[3] is its result.
    const std::uint64_t before = r[4];
    const std::uint64_t after = r[8];
    // Must come before the subtraction: an all-ones value minus a small count is huge and would
    // pass the bound below.
    ASSERT_NE(after, Minus1);
    // Three flips at blanks two apart: the last is at least four blanks after the submit.
    EXPECT_GE(after - before, 4u);
}

// One wrong use of the library, run as a script of its own.
struct Refusal {
    const char* what;
    std::vector<Script> ops;
    // The full list, including the reports of the good steps that lead up to the refusal.
    std::vector<std::uint64_t> reports;
    // Text expected in the log, or null where none is checked.
    const char* logged;
};

TEST_F(VideoOutGuestTest, BadArgumentsGetTheConsoleCodes) {
    // A leading 1 in the reports is the handle of a successful open. "Too many buffers" asks for
    // slots 1 to 16 where the last is 15. "Occupied slot" overlaps slot 1 of the first
    // registration. The fifth-group case takes groups 0 to 3 first, then passes a start index and
    // count that are wrong themselves: the missing group must be reported before them.
    const std::vector<Refusal> cases{
        {"second open", {{OpOpen}, {OpOpen}}, {1, Code(0x80290009)}, "All available handles are open"},
        {"bus type", {{OpOpen, 1}}, {Code(0x80290001)}, nullptr},
        {"index", {{OpOpen, 0, 1}}, {Code(0x80290001)}, "Index != 0"},
        {"register on a closed port",
         {{OpSetAttribute, 0x80000000, 64, 64}, {OpRegister, 1, 0, 1}},
         {Code(0x8029000B)},
         "Invalid handle = 1"},
        {"too many buffers",
         {{OpOpen}, {OpSetAttribute, 0x80000000, 64, 64}, {OpRegister, 1, 1, 16}},
         {1, Code(0x80290001)},
         "Attempted to register too many buffers startIndex = 1, bufferNum = 16"},
        {"null addresses",
         {{OpOpen}, {OpRegister, 1, 0, 1, 1}},
         {1, Code(0x80290002)},
         "Addresses are null"},
        {"width above pitch",
         {{OpOpen}, {OpSetAttribute, 0x80000000, 65, 64}, {OpRegister, 1, 0, 1}},
         {1, Code(0x80290004)},
         "Buffer width 65 is larger than pitch 64"},
        {"tiling",
         {{OpOpen}, {OpSetAttribute, 0x80000000, 64, 64, 2}, {OpRegister, 1, 0, 1}},
         {1, Code(0x80290007)},
         "Invalid tilingMode = 2"},
        {"occupied slot",
         {{OpOpen}, {OpSetAttribute, 0x80000000, 64, 64}, {OpRegister, 1, 0, 2},
          {OpRegister, 1, 1, 1}},
         {1, 0, Code(0x80290010)},
         nullptr},
        {"fifth group, even with wrong arguments",
         {{OpOpen}, {OpSetAttribute, 0x80000000, 64, 64}, {OpRegister, 1, 0, 1},
          {OpRegister, 1, 1, 1}, {OpRegister, 1, 2, 1}, {OpRegister, 1, 3, 1},
          {OpRegister, 1, 40, 99}},
         {1, 0, 1, 2, 3, Code(0x8029000F)},
         nullptr},
        {"unregister a free group", {{OpOpen}, {OpUnregister, 2}}, {1, Code(0x80290001)},
         "Invalid attribute index 2"},
        {"flip index 16", {{OpFlip, 1, 16}}, {Code(0x8029000A)}, "Invalid bufferIndex = 16"},
        {"flip of a free slot", {{OpOpen}, {OpFlip, 1, 2}}, {1, Code(0x8029000A)},
         "Slot in bufferIndex = 2 is not registered"},
        {"flip handle", {{OpFlip, 2, -1ull}}, {Code(0x8029000B)}, "Invalid handle = 2"},
        {"graphics driver index out of range", {{OpGnmFlip, 1, 16}, {OpGnmFlip, 1, -2ull}},
         {Code(0x8029000A), Code(0x8029000A)}, "Invalid bufferIndex = 16"},
        {"graphics driver handle", {{OpGnmFlip, 3, 0}}, {Code(0x8029000B)}, nullptr},
        {"flip rate handle", {{OpSetFlipRate, 2, 1}}, {Code(0x8029000B)}, nullptr},
        {"negative flip rate", {{OpSetFlipRate, 1, -1ull}}, {Code(0x80290001)}, nullptr},
        {"pending with a bad handle", {{OpIsFlipPending, 0}}, {Code(0x8029000B)}, nullptr},
        {"null flip status", {{OpFlipStatus, 1, 1}}, {Code(0x80290002)}, "Flip status is null"},
        {"null resolution", {{OpOpen}, {OpResolution, 1, 1}}, {1, Code(0x80290002)}, nullptr},
        {"resolution of a closed port", {{OpResolution, 1, 1}}, {Code(0x80290002)}, nullptr},
        {"wait with a bad handle", {{OpWaitVblank, 5}}, {Code(0x8029000B)}, nullptr},
        {"event on a bad handle", {{OpCreateQueue}, {OpAddEvent, 2, 1}, {OpDeleteQueue}},
         {0, Code(0x8029000B), 0}, nullptr},
        {"event on no queue", {{OpCreateQueue}, {OpDeleteQueue}, {OpAddEvent, 1, 0}},
         {0, 0, Code(0x8029000C)}, nullptr},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.what);
        // Each run starts by closing the port, so no case depends on the one before. Comparing
        // whole vectors also catches a step that reports too much or too little.
        EXPECT_EQ(RunScript(refusal.ops), refusal.reports);
        if (refusal.logged != nullptr) {
            EXPECT_TRUE(LoggedContains(refusal.logged)) << refusal.logged;
        }
    }
}

// Queue ids are compared with each other and not with fixed numbers, as the driver's state
// outlives a single test.
TEST_F(VideoOutGuestTest, ComputeQueuesCountAndTheTessellationRingSitsBelowTheReservedEnd) {
    const auto r = RunScript({{OpComputeQueue}, {OpComputeQueue}, {OpTessellation}});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], r[0] + 1);
    EXPECT_EQ(r[2], 0xFF0000000u);
}

// Host threads submit directly while the overlay holds the game paused: no blank passes, no
// token comes back.
class VideoOutPauseTest : public VideoOutGuestTest {
protected:
    // Resuming has to come first: a submitter waiting for a token gets one only when blanks pass
    // again, so joining earlier would hang. This matters when an assertion ends the test early;
    // destroying a thread that was not joined would end the process.
    void TearDown() override {
        Core::Devtools::RunState::Instance().Resume();
        for (auto& thread : submitters) {
            thread.join();
        }
        VideoOutGuestTest::TearDown();
    }
    std::vector<std::thread> submitters;
};

// Pins down two limits. A submit waits when the three tokens are in use, yet already counts as
// pending; with 17 pending a further one is refused at once instead of waiting.
TEST_F(VideoOutPauseTest, AFourthFlipWaitsAndSeventeenPendingRefuseTheNext) {
    // The script leaves the port open, so the host threads below can use handle 1.
    RunScript(OpenAndRegister());
    VideoOutDriver& driver = *GetDriver();
    auto& run = Core::Devtools::RunState::Instance();
    run.Pause();
    // A cycle that began before the pause may still end.
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    // The baseline is read after the sleep, so a blank that was still under way is already
    // counted.
    OrbisVideoOutVblankStatus paused{};
    ASSERT_EQ(sceVideoOutGetVblankStatus(1, &paused), 0);

    std::atomic<int> returned{0};
    for (int i = 0; i < 4; ++i) {
        // The index is copied, since the loop moves on while the thread runs. The counter goes up
        // only after the submit has come back, so it counts the calls that are not waiting.
        submitters.emplace_back([&returned, i] {
            EXPECT_EQ(sceVideoOutSubmitFlip(1, i, 1, i), 0);
            ++returned;
        });
    }
    // Pending reaches 4 although only three can return: a flip is counted before it waits for its
    // token. This shows that all four threads are inside the call.
    ASSERT_TRUE(::Test::WaitUntil([&] { return sceVideoOutIsFlipPending(1) == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    EXPECT_EQ(returned.load(), 3) << "the fourth waits for a token";
    EXPECT_EQ(driver.Pool().FreeCount(), 0u);

    // Thirteen more, 4 + 13 = 17. They wait too, and index -1 is accepted without naming a display
    // buffer.
    for (int i = 4; i < 17; ++i) {
        submitters.emplace_back([&returned] {
            EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, 0), 0);
            ++returned;
        });
    }
    ASSERT_TRUE(::Test::WaitUntil([&] { return sceVideoOutIsFlipPending(1) == 17; }));
    // Called on the test's own thread, which works only because a full queue refuses without
    // waiting.
    EXPECT_EQ(sceVideoOutSubmitFlip(1, 5, 1, 0), ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL);
    EXPECT_TRUE(LoggedContains("Flip queue is full"));
    // The same limit seen through the graphics driver, which answers with its own error code. It
    // is given no command buffers, so only the flip counts.
    EXPECT_EQ(Libraries::GnmDriver::sceGnmSubmitAndFlipCommandBuffers(0, nullptr, nullptr,
                                                                        nullptr, nullptr, 1, 5, 1,
                                                                        0),
              Libraries::GnmDriver::ORBIS_GNM_ERROR_FLIP_QUEUE_FULL);

    OrbisVideoOutVblankStatus still{};
    ASSERT_EQ(sceVideoOutGetVblankStatus(1, &still), 0);
    EXPECT_EQ(still.count, paused.count) << "no blank while paused";

    run.Resume();
    for (auto& thread : submitters) {
        thread.join();
    }
    // Joined threads must not stay in the list, because TearDown joins whatever it finds there and
    // a second join throws.
    submitters.clear();
    EXPECT_EQ(returned.load(), 17);
    // A submit returns before its flip is shown, so all threads being back is not enough; the
    // count is final only when nothing is pending.
    ASSERT_TRUE(::Test::WaitUntil([&] { return sceVideoOutIsFlipPending(1) == 0; }));
    OrbisVideoOutFlipStatus status{};
    ASSERT_EQ(sceVideoOutGetFlipStatus(1, &status), 0);
    // The two refused flips are not in the count, which started at 0 with the script's close.
    EXPECT_EQ(status.count, 17u);
}

// The pool alone: three tokens, first in first out; presenting again changes nothing.
TEST(FlipPoolTest, ThreeTokensCirculateAndAFourthTakeWaits) {
    Orvane::FlipPool pool{nullptr};
    auto* a = pool.TakeFree();
    auto* b = pool.TakeFree();
    auto* c = pool.TakeFree();
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(pool.LastFrame(), nullptr);
    // A thread of its own is needed because the call blocks. With a deferred launch it would not
    // start until get(), and the wait would not report a timeout.
    auto fourth = std::async(std::launch::async, [&] { return pool.TakeFree(); });
    EXPECT_EQ(fourth.wait_for(std::chrono::milliseconds{100}), std::future_status::timeout);

    auto& counter = Core::Devtools::RunState::Instance().frame_count;
    const std::int32_t before = counter.load();
    // With the first flag set the frame counts as shown again: the token stays out, the last frame
    // stays unset and the frame counter stands still, even though the second flag is set too.
    pool.Present(b, true, true);
    EXPECT_EQ(fourth.wait_for(std::chrono::milliseconds{50}), std::future_status::timeout);
    EXPECT_EQ(pool.LastFrame(), nullptr);
    EXPECT_EQ(counter.load(), before);

    // Now a first showing: b becomes the last frame and goes back to the pool, which wakes the
    // waiting take.
    pool.Present(b, false, true);
    EXPECT_EQ(fourth.get(), b);
    EXPECT_EQ(pool.LastFrame(), b);
    EXPECT_EQ(counter.load(), before + 1);
    // With the second flag off the tokens are freed without raising the frame counter. Here c is
    // returned before a, so c must come out first although a was the first one taken.
    pool.Present(c, false, false);
    pool.Present(a, false, false);
    EXPECT_EQ(pool.TakeFree(), c) << "first in, first out";
    EXPECT_EQ(counter.load(), before + 1);
}

} // namespace

namespace {

// Game threads add and delete flip and blank events while the present thread fires them and
// another thread closes the port, for the thread sanitizer.
TEST_F(VideoOutGuestTest, EventsComeAndGoWhileFlipsFire) {
    RunScript(OpenAndRegister());
    // Made from the host side, because this test calls the library directly and not through a
    // script.
    const int queue = Libraries::Kernel::CreateEqueue("race");
    ASSERT_GE(queue, 0);
    std::atomic<bool> stop{false};
    std::thread events{[&] {
        // Each round removes what it added. The calls must succeed after the close as well, since
        // this thread keeps running through it.
        while (!stop) {
            EXPECT_EQ(sceVideoOutAddFlipEvent(queue, 1, nullptr), 0);
            EXPECT_EQ(sceVideoOutAddVblankEvent(queue, 1, nullptr), 0);
            EXPECT_EQ(sceVideoOutDeleteFlipEvent(queue, 1), 0);
            EXPECT_EQ(sceVideoOutDeleteVblankEvent(queue, 1), 0);
        }
    }};
    // Twelve flips against three tokens, so this loop also waits for the present thread. Submits 7
    // to 11 come after the close and must still return 0.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(sceVideoOutSubmitFlip(1, -1, 1, i), 0);
        if (i == 6) {
            EXPECT_EQ(sceVideoOutClose(1), 0);
        }
    }
    // The five flips queued after the close drain within a few blanks; the close reset the
    // pending count, which must not go below zero.
    ASSERT_TRUE(::Test::WaitUntil([] { return sceVideoOutIsFlipPending(1) <= 0; }));
    // Leaves time for a late decrement. The wait above lets a negative count through on purpose,
    // and the exact check after this pause then catches it.
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    EXPECT_EQ(sceVideoOutIsFlipPending(1), 0);
    stop = true;
    // The thread uses the queue by its id, so it has to end before the queue is deleted.
    events.join();
    EXPECT_TRUE(Libraries::Kernel::DeleteEqueue(queue));
}

} // namespace

namespace {

// Reads the rate for pairs of a user value and an optional per-game value. A game's 144 replaces
// the user's 60, a user's 20 with a game's 120 gives 30, and a game's 0 also gives 30, so a period
// computed from the rate has a divisor.
TEST_F(VideoOutGuestTest, TheBlankRateOfTheSettingsNeverDividesByZero) {
    // A reference into the process-wide settings: the changes would reach later tests, which is
    // why both values are put back at the end.
    auto& setting = EmulatorSettingsImpl::GetInstance()->gpu.vblank_frequency;
    struct Case {
        unsigned user;
        std::optional<unsigned> game;
        std::uint32_t rate;
    };
    const Case cases[]{{60, std::nullopt, 60}, {20, 120u, 30}, {60, 144u, 144}, {60, 0u, 30}};
    for (const Case& c : cases) {
        setting.value = c.user;
        if (c.game) {
            setting.game_specific_value = *c.game;
        } else {
            setting.game_specific_value = std::nullopt;
        }
        EXPECT_EQ(VblankRate(), c.rate) << c.user;
    }
    EXPECT_TRUE(LoggedContains("vblank_frequency 0 is below 1, using 30"));
    setting.value = 60;
    setting.game_specific_value = std::nullopt;
}

} // namespace

namespace {

// The flips a steady stream of submits gets through in a fixed window.
std::uint64_t FlipsIn(std::chrono::milliseconds window) {
    // The status counts flips since the port was opened, so only the difference of two readings
    // belongs to the window.
    OrbisVideoOutFlipStatus before{};
    EXPECT_EQ(sceVideoOutGetFlipStatus(1, &before), 0);
    std::this_thread::sleep_for(window);
    OrbisVideoOutFlipStatus after{};
    EXPECT_EQ(sceVideoOutGetFlipStatus(1, &after), 0);
    return after.count - before.count;
}

// Generated frames on a synced 60 Hz display halve the rate flips go back to the game at: the
// present thread takes the new period on its next blank, and the old one again once generation
// stops. The game runs at the 60 of the blank-rate setting.
TEST_F(VideoOutGuestTest, ThePresentThreadFollowsTheFlipPeriod) {
    RunScript(OpenAndRegister());
    // The numbers below hold only for a rate of 60, which the settings test leaves behind.
    ASSERT_EQ(VblankRate(), 60u);
    // Display rate, synced presents and this switch are process-wide, so the test sets them itself
    // and does not rely on what ran before.
    Orvane::PacingDetail::UseFastGame(false);
    Orvane::Pacing::SetDisplayRate(60.0);
    Orvane::Pacing::SetSyncedPresents(true);
    // The period is in nanoseconds, rounded: 1,000,000,000 / 60 = 16,666,667. It doubles to
    // 33,333,333 while frames are generated.
    ASSERT_EQ(Orvane::Pacing::FlipPeriod(60), 16'666'667);

    // The flip pool's three tokens keep at most three flips in flight.
    std::atomic<bool> stop{false};
    std::thread submitter{[&stop] {
        // Goes round the 16 registered buffers. No sleep is needed, because a submit waits for a
        // token and so runs at the pace of the flips.
        for (std::int32_t i = 0; !stop; ++i) {
            EXPECT_EQ(sceVideoOutSubmitFlip(1, i % 16, 1, i), 0);
        }
    }};
    constexpr std::chrono::milliseconds Window{900};
    // Lets the stream settle before counting. The same pause after each switch keeps flips made at
    // the old period out of the next window.
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    const std::uint64_t plain = FlipsIn(Window);

    Orvane::Pacing::SetGenerating(true);
    EXPECT_EQ(Orvane::Pacing::FlipPeriod(60), 33'333'333);
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    const std::uint64_t generating = FlipsIn(Window);

    Orvane::Pacing::SetGenerating(false);
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    const std::uint64_t again = FlipsIn(Window);

    // The submitter must have ended before the wait for an empty queue, or new flips would keep
    // arriving. The pacing values are put back only once nothing is in flight.
    stop = true;
    submitter.join();
    ASSERT_TRUE(::Test::WaitUntil([] { return sceVideoOutIsFlipPending(1) == 0; }));
    Orvane::Pacing::SetDisplayRate(0.0);
    Orvane::PacingDetail::UseFastGame(std::nullopt);

    // 54 and 27 flips in the window; the bounds leave room for a loaded machine.
    EXPECT_GE(plain, 42u) << "at 60 Hz";
    EXPECT_LE(generating, 36u) << "the old period kept";
    EXPECT_GE(generating, 18u);
    EXPECT_GE(again, 42u) << "at 60 Hz again";
}

} // namespace
