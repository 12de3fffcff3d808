// The catcher's watch and guard on a test clock, the frame history and the event ring, and the
// last words of dying child processes.
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "common/call_site.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "core/signals.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/scene_ring.h"
#include "support/crash_test_support.h"
#include "support/logged_test.h"

namespace Orvane {
namespace {
// Declared ahead of its definition because the fmt specialization needs the name and must stand in
// the global namespace. An unnamed namespace is the same one throughout a source file, so the
// struct defined further down is this type. The formatter takes it by reference, so an incomplete
// type is enough here.
struct DiesWhenFormatted;
}
} // namespace Orvane

// Inheriting from the int formatter supplies parse(), so a plain "{}" is accepted and the death
// comes in format(), while the logger is building its text.
template <>
struct fmt::formatter<Orvane::DiesWhenFormatted> : fmt::formatter<int> {
    template <typename Context>
    auto format(const Orvane::DiesWhenFormatted&, Context& context) const {
        std::abort();
        // Control does not get here, but this return gives the auto return type something to be
        // deduced from, namely the output iterator fmt expects.
        return fmt::formatter<int>::format(0, context);
    }
};

namespace Orvane {
namespace {

// The test clock, in nanoseconds. It moves only when a test or a held slot read moves it, so the
// ages in the log lines can be checked to the millisecond. It is atomic because the thread test
// reaches it from several threads at once.
std::atomic<std::int64_t> g_now{0};
// What the fake GPU answers for its two slots. This is plain memory, so a test may change it only
// while no other thread runs a watch cycle.
PassTimes::SlotState g_slots[2];

std::int64_t FakeNow() {
    return g_now.load();
}

// How long the next slot read is held in the driver, as one that waits for an idle GPU.
std::atomic<std::int64_t> g_read_hold{0};

// Stands in for the driver's slot read. The exchange takes the hold and clears it in one step, so
// only the first read after a test sets it moves the clock; the other slot's read in the same
// cycle costs no time. Slots from 2 up answer with a default state.
PassTimes::SlotState FakeSlot(std::uint32_t slot) {
    g_now += g_read_hold.exchange(0);
    return slot < 2 ? g_slots[slot] : PassTimes::SlotState{};
}

// Nanoseconds in a millisecond, the factor between the clock's unit and the times the tests and
// log lines use.
constexpr std::int64_t Ms = 1'000'000;

// Puts the catcher on the test clock and the fake slots for each test. The catcher's state belongs
// to the whole process, so events, history and line counts from one test would show up in the next
// without the reset in SetUp.
class CatcherTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        g_now = 1'000'000 * Ms;
        g_read_hold = 0;
        for (PassTimes::SlotState& slot : g_slots) {
            slot = {};
            slot.readable = true;
            // Both slots start as finished, so a watch has no late frame to log until SendFrame
            // puts one in slot 0.
            slot.done = true;
        }
        // The seams go in before the reset, so that any time the reset reads comes from the test
        // clock and not from the real one, which would make the first ages meaningless.
        CatcherDetail::SetSeams({&FakeNow, &FakeSlot});
        CatcherDetail::ResetForTests();
    }

    void TearDown() override {
        // An empty set takes the two fakes out again, so tests of other fixtures in the same
        // process do not run on a clock that stands still.
        CatcherDetail::SetSeams({});
        LoggedTest::TearDown();
    }

    // Sends game frame `frame` in slot 0, which the GPU has not finished.
    static void SendFrame(std::uint64_t frame) {
        // Starting from a default state clears the done flag an earlier frame may have left.
        // Without that, a second frame sent in the same test would look finished at once.
        g_slots[0] = {};
        g_slots[0].readable = true;
        g_slots[0].game_frame = frame;
        g_slots[0].begun = 3;
        Scene::Header header{};
        header.frame = frame;
        Catcher::BeginFrame(header);
        // The first argument tells whether the frame was sent to the GPU. A frame closed with
        // false is kept in the history as not sent and takes no GPU times.
        Catcher::EndFrame(true, 0);
    }

    // Watch cycles every 50 ms up to `until` ms after now; `each` runs before each cycle.
    template <typename Each>
    static void Run(Catcher::Watch& watch, std::int64_t until_ms, Each each) {
        // The end is fixed before the loop, so a slot read that holds the clock can carry it past
        // the end and finish the run early. Taking until_ms back off the end gives the start, so
        // `each` gets the time since the run began: 50, 100 and so on up to 500 for a run of 500.
        const std::int64_t end = g_now + until_ms * Ms;
        while (g_now < end) {
            g_now += 50 * Ms;
            each(static_cast<std::int64_t>((g_now - (end - until_ms * Ms)) / Ms));
            watch.Cycle();
        }
    }

    // Returns each match from its first character to the end of its line, without the newline and
    // without what stands before the match. A last line with no newline is returned whole, since
    // substr stops at the end of the text.
    std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        const std::string log = Logged();
        for (std::size_t at = log.find(text); at != std::string::npos;
             at = log.find(text, at + 1)) {
            const std::size_t end = log.find('\n', at);
            lines.push_back(log.substr(at, end - at));
        }
        return lines;
    }
};

TEST_F(CatcherTest, AFrameFinishedWithin240MsWritesNothingAndOneOf300MsIsFollowedUp) {
    Catcher::Watch watch;
    SendFrame(7);
    Run(watch, 500, [](std::int64_t ms) {
        Catcher::AdvanceGameFrame();
        // The 50 ms steps land on 200 but not on 240, hence the subtraction. The flag is set
        // before that step's cycle, so the last cycle to see the frame unfinished finds it 150 ms
        // old, below the 250 ms at which the first line is written.
        if (ms == 240 - 40) {
            g_slots[0].done = true;
        }
    });
    EXPECT_EQ(LoggedCount("Orvane catcher: ["), 0u) << Logged();

    SendFrame(8);
    // The cycle at 250 ms still finds the frame open and logs it. At 300 ms the flag is set first,
    // so that cycle sees the frame finished and logs the follow-up, 300 - 250 = 50 ms after the
    // first line.
    Run(watch, 500, [](std::int64_t ms) {
        Catcher::AdvanceGameFrame();
        if (ms == 300) {
            g_slots[0].done = true;
        }
    });
    const auto late = Lines("the GPU has not finished a frame for");
    ASSERT_EQ(late.size(), 1u) << Logged();
    EXPECT_NE(late[0].find("for 250 ms. slot 0: game frame 8 is not done: the GPU has not "
                           "begun it. slot 1: game frame 0 is done. no pass trace. no draw "
                           "marks. The render thread has been in waiting for the game's frame"),
              std::string::npos)
        << late[0];
    EXPECT_EQ(LoggedCount("the GPU finished game frame 8, 50 ms after the watch first logged it "
                          "as late"),
              1u)
        << Logged();
    // The late line and its follow-up are both kept for a later loss report.
    EXPECT_EQ(Catcher::KeptWatchLines().size(), 2u);
}

TEST_F(CatcherTest, ATenSecondStallDoublesItsLinesAndLooksCloserAtOneAndEightSeconds) {
    Catcher::Watch watch;
    SendFrame(20);
    Catcher::EnterPhase(Catcher::PhaseWait);
    // A game frame is counted at each step because the watch would otherwise also log that the
    // game starts no frames, from 3 seconds on. CountNotYet plays the driver's answer to the
    // render thread's wait, one for each 50 ms.
    Run(watch, 10'000, [](std::int64_t) {
        Catcher::AdvanceGameFrame();
        Catcher::CountNotYet();
    });
    const auto late = Lines("the GPU has not finished a frame for");
    std::vector<std::string> ages;
    for (const std::string& line : late) {
        // The searched text with its trailing space is 37 characters long, so the number starts at
        // 37 and runs up to " ms".
        ages.push_back(line.substr(37, line.find(" ms") - 37));
    }
    // Each line waits for twice the age of the one before, which keeps a long stall from filling
    // the log. The next would come at 16000 ms, after the run has ended.
    EXPECT_EQ(ages, (std::vector<std::string>{"250", "500", "1000", "2000", "4000", "8000"}))
        << Logged();
    EXPECT_EQ(LoggedCount("closer look 1 of at most 6: the GPU has had a frame for over a "
                          "second"),
              1u);
    EXPECT_EQ(LoggedCount("closer look 2 of at most 6: the GPU still has that frame"), 1u);
    EXPECT_EQ(LoggedCount("closer look 3"), 0u);
    // One such line for each of the two closer looks. The same holds for the load and stack lines
    // below.
    EXPECT_EQ(LoggedCount("Orvane catcher: probe: the GPU has no second queue to probe it with"),
              2u);
    EXPECT_EQ(LoggedCount("Orvane catcher: load: the GPUs' load is not read on this system"), 2u);
    EXPECT_EQ(LoggedCount("Orvane catcher: stack: stacks are not read on this system"), 2u);
    // The render thread sat in its wait all along, but the GPU's stall was looked at already.
    EXPECT_EQ(LoggedCount("the render thread has been in the wait for an earlier frame for"), 4u);
    EXPECT_EQ(LoggedCount("the render thread has been in one call for over two seconds"), 0u);
    // At 8000 ms, 8000 / 50 = 160 steps have passed. The count is raised before the cycle in each
    // step, so the line already includes the current one.
    EXPECT_NE(late.back().find("the driver has answered its wait 160 times with \"not yet\""),
              std::string::npos)
        << late.back();

    // A later stall may take closer looks only up to the run's six.
    for (int stall = 0; stall < 3; ++stall) {
        // Each of these 9-second stalls is long enough for a look at one second and one at eight.
        // With the two already taken, the first two stalls use up the six, and the third gets
        // none.
        SendFrame(30 + stall);
        Run(watch, 9'000, [](std::int64_t) { Catcher::AdvanceGameFrame(); });
    }
    EXPECT_EQ(LoggedCount("closer look 6 of at most 6"), 1u);
    EXPECT_EQ(LoggedCount("closer look 7"), 0u);
}

// The render thread presenting frame after frame, each present short, looks to a watch that
// cycles slower than the frames like one call; each present is a call of its own all the same.
TEST_F(CatcherTest, EachCallOfTheSameKindIsWatchedAsANewOne) {
    Catcher::Watch watch;
    Catcher::EnterPhase(Catcher::PhasePresent);
    // No frame was sent, so both slots stay finished and the GPU gives no cause for a look. The
    // one open present is logged at 1000 ms and earns its closer look once it passes two seconds.
    Run(watch, 2'500, [](std::int64_t) { Catcher::AdvanceGameFrame(); });
    ASSERT_EQ(LoggedCount("closer look 1 of at most 6: the render thread has been in one call "
                          "for over two seconds"),
              1u)
        << Logged();
    // The phase is entered anew before each cycle, so no present gets older than 50 ms. A watch
    // that compared only the kind of phase would see one call of over four seconds here.
    Run(watch, 2'000, [](std::int64_t) {
        Catcher::AdvanceGameFrame();
        Catcher::EnterPhase(Catcher::PhasePresent);
    });
    Catcher::EnterPhase(Catcher::PhasePresent);
    Run(watch, 2'500, [](std::int64_t) { Catcher::AdvanceGameFrame(); });
    // Two lines in all: one from the first long present and one from the last. The short presents
    // in between add none, and the last starts its age from zero again.
    EXPECT_EQ(LoggedCount("the render thread has been in the present for 1000 ms"), 2u)
        << Logged();
    EXPECT_EQ(LoggedCount("closer look 2 of at most 6: the render thread has been in one call "
                          "for over two seconds"),
              1u)
        << Logged();
}

// A driver that holds the watch's read of a slot until the GPU is idle: what the read answers
// is judged at the time it answered, not at the time the cycle began.
TEST_F(CatcherTest, ASlotReadHeldByTheDriverIsTimedWhenItAnswers) {
    Catcher::Watch watch;
    SendFrame(40);
    Catcher::EnterPhase(Catcher::PhaseWait);
    // One cycle at 50 ms, too early for a line. It lets the watch see the frame unfinished before
    // the held read comes.
    Run(watch, 50, [](std::int64_t) {});
    g_read_hold = 40'000 * Ms;
    Run(watch, 50, [](std::int64_t) {});
    // 50 ms from the first run, 50 ms from this one and the 40,000 ms hold make 40,100. An age
    // taken from the start of the cycle would read 100 ms and write no line at all.
    EXPECT_EQ(LoggedCount("the GPU has not finished a frame for 40100 ms"), 1u) << Logged();
    EXPECT_EQ(LoggedCount("closer look 1 of at most 6: the GPU has had a frame for over a "
                          "second"),
              1u)
        << Logged();
    // The GPU's stall is looked at already; the render thread's long wait takes no look.
    EXPECT_EQ(LoggedCount("one call for over two seconds"), 0u) << Logged();
    g_slots[0].done = true;
    // The hold also counts towards the follow-up: one step of 50 ms plus 3,000 ms in the read is
    // 3,050 ms after the late line was logged.
    g_read_hold = 3'000 * Ms;
    Run(watch, 50, [](std::int64_t) {});
    EXPECT_EQ(LoggedCount("the GPU finished game frame 40, 3050 ms after the watch first logged "
                          "it as late"),
              1u)
        << Logged();
}

TEST_F(CatcherTest, AGameWithoutFramesIsLoggedAtDoublingTimesAndLookedAtOnlyPastItsStart) {
    // Earlier tests in the same process advance the game's frame count too, and nothing here takes
    // it back. If it is past 500 already, this half cannot be set up and is skipped; the half
    // below works from any count.
    if (Catcher::GameFrameCount() <= 500) {
        while (Catcher::GameFrameCount() < 500) {
            Catcher::AdvanceGameFrame();
        }
        Catcher::Watch watch;
        Run(watch, 60'000, [](std::int64_t) {});
        const auto lines = Lines("the game has started no frame for");
        // The waits double from 3 seconds: 3, 6, 12, 24 and 48. The next would be at 96 seconds,
        // beyond the 60 of this run.
        ASSERT_EQ(lines.size(), 5u) << Logged();
        for (const char* ms : {"3000", "6000", "12000", "24000", "48000"}) {
            EXPECT_EQ(LoggedCount(std::string{"no frame for "} + ms + " ms (frame 500)"), 1u) << ms;
        }
        // At frame 500 the game still counts as starting, when long gaps are expected, so the gap
        // is logged but takes none of the run's six closer looks.
        EXPECT_EQ(LoggedCount("closer look"), 0u);
    }
    // At frame 601 the start is over, and a gap within the next 7 seconds does earn a look.
    while (Catcher::GameFrameCount() < 601) {
        Catcher::AdvanceGameFrame();
    }
    Catcher::Watch watch;
    Run(watch, 7'000, [](std::int64_t) {});
    EXPECT_EQ(LoggedCount("closer look 1 of at most 6: the game starts no frames"), 1u) << Logged();
}

TEST_F(CatcherTest, TheGuardReportsASilentWatchAtSixTwelveAndTwentyFourSeconds) {
    Catcher::Guard guard;
    CatcherDetail::MarkWatchAlive();
    // 14 cycles of 500 ms are 7 seconds, which crosses the 6-second mark once and stays short of
    // 12.
    for (int cycle = 0; cycle < 14; ++cycle) {
        g_now += 500 * Ms;
        guard.Cycle();
    }
    EXPECT_EQ(LoggedCount("the watch itself has not run for"), 1u) << Logged();
    // A sign of life from the watch sets the guard back to its first mark. The 30 seconds that
    // follow then pass 6, 12 and 24 seconds, three more lines, which makes the four counted at the
    // end, two of them for 6000 ms.
    CatcherDetail::MarkWatchAlive();
    for (int cycle = 0; cycle < 60; ++cycle) {
        g_now += 500 * Ms;
        guard.Cycle();
    }
    EXPECT_EQ(LoggedCount("the watch itself has not run for 6000 ms; the GPUs' load is not read "
                          "on this system"),
              2u)
        << Logged();
    EXPECT_EQ(LoggedCount("the watch itself has not run for 12000 ms"), 1u);
    EXPECT_EQ(LoggedCount("the watch itself has not run for 24000 ms"), 1u);
    EXPECT_EQ(LoggedCount("the watch itself has not run for"), 4u);
}

TEST_F(CatcherTest, WatchAndListLinesStopAtTheRunsCaps) {
    for (int i = 0; i < 700; ++i) {
        Catcher::LogWatch("line " + std::to_string(i), i % 2 == 0);
    }
    EXPECT_EQ(LoggedCount("] line "), 600u);
    const auto kept = Catcher::KeptWatchLines();
    ASSERT_EQ(kept.size(), 24u);
    // Only the even lines ask to be kept, and the newest even one below the cap is 598. A line
    // that was refused by the cap must not be kept either, or this would be 698.
    EXPECT_EQ(kept.back(), "line 598");
    // Lists have a cap of their own, apart from the watch's: the 600 watch lines above take
    // nothing from it, and 4,000 of these 4,100 lines are written.
    std::vector<std::string> lines(4100, "x");
    Catcher::LogLines("block", lines);
    EXPECT_EQ(LoggedCount("Orvane catcher: block: x"), 4000u);
}

TEST_F(CatcherTest, TheRingKeepsTheLast256EventsWithTheirTextCut) {
    for (int i = 1; i <= 300; ++i) {
        Catcher::NoteEvent("event " + std::to_string(i), static_cast<std::uint64_t>(i));
    }
    // All 300 events were noted at the same clock time, so moving it once gives each of them an
    // age of 1.5 seconds.
    g_now += 1500 * Ms;
    const auto lines = Catcher::EventLines();
    ASSERT_EQ(lines.size(), 256u);
    EXPECT_NE(lines.front().find("1.500 s before, game frame"), std::string::npos) << lines.front();
    // The ring has lost the first 300 - 256 = 44 events, so the oldest left is 45. The number in
    // brackets is the value handed in with the text.
    EXPECT_NE(lines.front().find(": event 45 (45)"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find(": event 300 (300)"), std::string::npos) << lines.back();

    const std::string long_text(70, 'a');
    Catcher::NoteEvent(long_text, 1);
    // Of the 70 letters 63 are kept. The value in brackets right after them shows that the cut
    // shortens only the text.
    EXPECT_NE(Catcher::EventLines().back().find(": " + std::string(63, 'a') + " (1)"),
              std::string::npos);
}

TEST_F(CatcherTest, SceneChangesAndPadButtonsNoteTheirEventsInOrder) {
    const auto header_with = [](std::uint32_t draws, std::uint32_t water, std::uint32_t lights,
                                std::uint32_t library, std::uint32_t gap_ms, bool screen_only) {
        Scene::Header header{};
        header.world_draws = draws;
        header.screen_capture = screen_only ? 1 : 0;
        // The product is taken in 32 bits: 500 ms gives 500,000,000, which fits, while a gap from
        // 4,295 ms up would wrap around.
        header.since_previous_ns = gap_ms * 1'000'000u;
        auto* bytes = reinterpret_cast<std::uint8_t*>(&header);
        // These three counts are written by byte offset and not by member name, so a change to the
        // layout of Scene::Header must be carried over to the offsets here.
        std::memcpy(bytes + 872, &water, 4);
        std::memcpy(bytes + 716, &lights, 4);
        std::memcpy(bytes + 776, &library, 4);
        return header;
    };
    const struct {
        std::uint32_t draws, water, lights, library, gap_ms;
        bool screen_only;
    } frames[] = {
        {5, 0, 0, 0, 16, true},    {40, 12, 0, 0, 16, false}, {41, 15, 3, 0, 500, false},
        {42, 0, 3, 9, 400, false}, {0, 0, 0, 9, 16, true},
    };
    // Events mark changes, not values. Water going from 12 to 15 notes nothing, while its start at
    // 12 and its end at 0 do. The 500 ms gap is noted and the 400 ms one is not. The first frame
    // changes nothing, as the catcher starts out with no world drawn.
    for (const auto& f : frames) {
        Catcher::BeginFrame(
            header_with(f.draws, f.water, f.lights, f.library, f.gap_ms, f.screen_only));
        Catcher::EndFrame(false, 0);
    }
    // Only the first pad counts and only a change is noted. Of these five calls just the third
    // makes an event, 0x20 being 32: the calls for pad 1 are ignored, the second repeats the
    // starting state and the last repeats the third.
    Catcher::NotePadButtons(1, 0x10);
    Catcher::NotePadButtons(0, 0);
    Catcher::NotePadButtons(0, 0x20);
    Catcher::NotePadButtons(1, 0x40);
    Catcher::NotePadButtons(0, 0x20);
    std::vector<std::string> texts;
    for (const std::string& line : Catcher::EventLines()) {
        // A line opens with its age and game frame, both of which vary, so the text is taken from
        // after the first ": " that follows "game frame".
        texts.push_back(line.substr(line.find(": ", line.find("game frame")) + 2));
    }
    EXPECT_EQ(
        texts,
        (std::vector<std::string>{
            "the world is drawn (40)", "water draws begin (12)", "point lights begin (3)",
            "a gap in the game's frames, ms (500)", "water draws end (0)",
            "the particle library changes, as an area loads (9)", "only the screen is drawn (0)",
            "point lights end (0)", "the pad's buttons change to (32)"}));
    const auto history = Catcher::History(5);
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[1].draws, 40u);
    // The first frame had 5 world draws but was marked as a screen capture. The mark decides, not
    // the number of draws.
    EXPECT_EQ(history[0].world_drawn, 0u);
    EXPECT_EQ(history[1].world_drawn, 1u);
}

TEST_F(CatcherTest, GpuTimesLandOnTheirSentFrameAmongTheNewestEight) {
    for (std::uint64_t frame = 1; frame <= 12; ++frame) {
        Scene::Header header{};
        header.frame = frame;
        Catcher::BeginFrame(header);
        Catcher::EnterPhase(Catcher::PhaseRecord);
        // The clock moves only between entering the record phase and closing the frame, so these 2
        // ms belong to that phase alone.
        g_now += 2 * Ms;
        Catcher::EndFrame(frame != 11, 0);
    }
    const double times[70] = {16.5, 1.0, 2.0};
    // With 12 frames closed, the newest eight are 5 to 12. Of the four calls only the first meets
    // all the conditions: a sent frame, among those eight, with no times yet.
    Catcher::NoteGpuTimes(10, times, 70); // sent, among the newest 8
    Catcher::NoteGpuTimes(11, times, 70); // not sent
    Catcher::NoteGpuTimes(4, times, 70);  // older than the newest 8
    Catcher::NoteGpuTimes(10, times, 70); // known already: dropped
    const auto history = Catcher::History(12);
    ASSERT_EQ(history.size(), 12u);
    for (const Catcher::FrameRecord& record : history) {
        SCOPED_TRACE(record.game_frame);
        EXPECT_EQ(record.gpu_times_known, record.game_frame == 10 ? 1 : 0);
        EXPECT_NEAR(record.phase_ms[Catcher::PhaseRecord], 2.0f, 1e-3);
    }
    // The history starts with its oldest frame, so index 9 is frame 10 and index 10 is frame 11,
    // the one that was not sent.
    EXPECT_FLOAT_EQ(history[9].gpu_ms[0], 16.5f);
    EXPECT_FLOAT_EQ(history[9].gpu_ms[2], 2.0f);
    EXPECT_EQ(history[10].sent, 0);
}

// Frames 1 to `count` closed and sent; with `gpu` each carries section times that grow with the
// section, 10 ms in all.
void CloseFrames(std::uint64_t count, bool gpu) {
    std::array<double, 62> times{};
    // Entry 0 is the total and is given on its own. It is not the sum of the sections, which comes
    // to 1.891 ms, so the report must print it as it was handed in.
    times[0] = 10.0;
    for (std::size_t section = 0; section < 61; ++section) {
        // Section n gets (n + 1) thousandths of a millisecond, from 0.001 to 0.061. All values
        // differ, so a printed time tells which section it came from and sorting by length
        // reverses their order.
        times[1 + section] = 0.001 * static_cast<double>(section + 1);
    }
    for (std::uint64_t frame = 1; frame <= count; ++frame) {
        Scene::Header header{};
        header.frame = frame;
        // Effect draws at 848; 852 counts their runs.
        const std::uint32_t effect_draws = 3;
        // Differs from the draws, so that "3 effect draws" in the report proves that the count at
        // 848 was read and not its neighbour.
        const std::uint32_t effect_runs = 9;
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 848, &effect_draws, 4);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 852, &effect_runs, 4);
        Catcher::BeginFrame(header);
        Catcher::EndFrame(true, 0);
        if (gpu) {
            // The times must come right after their frame: only the newest eight frames still take
            // them, so handing them in after the loop would leave most frames without any.
            Catcher::NoteGpuTimes(frame, times.data(), times.size());
        }
    }
}

TEST_F(CatcherTest, TheLossReportListsTheNewest256FramesWithTheirGpuSections) {
    CloseFrames(1000, false);
    Catcher::LogWatch("the GPU has not finished a frame for 300 ms", true);
    Catcher::ReportLoss(Device{});
    auto frames = Lines("Orvane catcher: frame ");
    ASSERT_EQ(frames.size(), 256u) << Logged();
    // 1000 - 256 + 1 = 745 is the oldest frame the report lists.
    EXPECT_NE(frames.front().find(" drew game frame 745: the world, 0 draws"), std::string::npos)
        << frames.front();
    EXPECT_NE(frames.back().find(" drew game frame 1000: "), std::string::npos);
    EXPECT_NE(frames.back().find(" mesh samples, 3 effect draws; sent; memory 0 of 0 MB; CPU "
                                 "ms idle "),
              std::string::npos)
        << frames.back();
    EXPECT_NE(frames.back().find(" present 0.00; GPU ms not known"), std::string::npos)
        << frames.back();
    EXPECT_TRUE(LoggedContains("Orvane catcher: the last 256 frames, the oldest first"));
    EXPECT_TRUE(LoggedContains("Orvane catcher: the watch's last 1 lines about frames the GPU did "
                               "not finish\n"));
    EXPECT_TRUE(
        LoggedContains("Orvane catcher: earlier: the GPU has not finished a frame for 300 ms\n"));
    EXPECT_EQ(LoggedCount("Orvane catcher: now: "), 3u);
    EXPECT_TRUE(LoggedContains("Orvane catcher: the driver sent "));
    EXPECT_TRUE(LoggedContains("Orvane catcher: the kernel's own report is not in this log."));
    EXPECT_FALSE(Catcher::Watch{}.Cycle()) << "the report stops the watch";

    // The first report stopped the watch and filled the history; the reset gives the second half
    // an empty start.
    CatcherDetail::ResetForTests();
    CloseFrames(300, true);
    Catcher::ReportLoss(Device{});
    frames = Lines("Orvane catcher: frame ");
    // The log still holds the first report, so the search finds 512 lines. Only the last 256
    // belong to this one.
    frames.erase(frames.begin(), frames.end() - 256);
    const std::string all = "; GPU ms total 10.000, uploads 0.001, deformers 0.002, kernels 0.003";
    const std::string longest = "; GPU ms total 10.000, present 0.061, ui 0.060, composite 0.059, "
                                "antialias 0.058, motion blur 0.057, bloom 0.056";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // The last six frames list all their sections in section order. The 250 before them give
        // only the total and the six longest sections, longest first, which keeps the report
        // short.
        if (i >= 250) {
            EXPECT_NE(frames[i].find(all), std::string::npos) << frames[i];
            EXPECT_NE(frames[i].find(", ui 0.060, present 0.061"), std::string::npos);
        } else {
            ASSERT_GE(frames[i].size(), longest.size());
            // Compares the end of the line, so the test also fails if a seventh section follows
            // the six.
            EXPECT_EQ(frames[i].substr(frames[i].size() - longest.size()), longest);
        }
    }
}

// The threads that meet in the catcher, all at once: the render thread's frames and events, the
// pad's reads, the watch and guard cycles and a thread making and freeing GPU buffers.
TEST_F(CatcherTest, TheRenderPadWatchAndBufferThreadsMeetOnlyThroughTheirLocks) {
    constexpr std::uint64_t Frames = 2000;
    std::atomic<bool> rendering{true};
    std::thread render{[&] {
        const std::array<double, 62> times{8.0, 1.0};
        for (std::uint64_t frame = 1; frame <= Frames; ++frame) {
            Scene::Header header{};
            header.frame = frame;
            // Every hundredth frame shows only the screen, so the change from world to screen and
            // back notes events of its own among the test's.
            header.screen_capture = frame % 100 == 0;
            Catcher::BeginFrame(header);
            Catcher::EnterPhase(Catcher::PhaseRecord);
            Catcher::NoteEvent("a test event", frame);
            Catcher::EndFrame(true, 0);
            Catcher::NoteGpuTimes(frame, times.data(), times.size());
        }
        // This ends the loops of the other three threads. It comes after the last frame is closed
        // and has its times, so they meet the render thread through all of its work.
        rendering = false;
    }};
    std::thread pad{[&] {
        for (std::uint32_t i = 0; rendering; ++i) {
            // The value goes 0, 1, 2 and round again, so each call is a change and notes an event
            // while the render thread notes its own.
            Catcher::NotePadButtons(0, i % 3);
        }
    }};
    std::thread watch{[&] {
        Catcher::Watch cycles;
        Catcher::Guard guard;
        while (rendering) {
            cycles.Cycle();
            guard.Cycle();
            static_cast<void>(Catcher::EventLines());
            static_cast<void>(Catcher::KeptWatchLines());
            // This address is 16 bytes into the first of the 64 places where the buffer thread
            // adds and removes buffers, so the lookup meets an entry that comes and goes.
            static_cast<void>(DeviceLost::DescribeAddress(0x7000'0000'0010));
        }
    }};
    std::thread buffers{[&] {
        const auto here = Common::CallSite::current();
        for (std::uint64_t i = 0; rendering; ++i) {
            // The 64 places are 0x1000 apart and each buffer is 0x100 long, so no two overlap. The
            // address also serves as the buffer's handle.
            const std::uint64_t address = 0x7000'0000'0000 + 0x1000 * (i % 64);
            DeviceLost::AddBuffer(address, 0x100, here, nullptr, address);
            static_cast<void>(DeviceLost::FindBuffer(address));
            DeviceLost::RemoveBuffer(address);
        }
    }};
    render.join();
    pad.join();
    watch.join();
    buffers.join();
    // The count covers all frames closed, not just those the history still holds.
    EXPECT_EQ(Catcher::HistoryCount(), Frames);
    EXPECT_EQ(Catcher::History(1).front().gpu_times_known, 1);
    EXPECT_EQ(Catcher::EventLines().size(), 256u);
}

TEST_F(CatcherTest, ListsAreWrittenInPartsOfAbout400CharactersWithoutCuttingAnItem) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::vector<std::string> lines;
    };
    // The lengths sit right at the limit. 390 letters, a separator of 2 and 10 letters make 402
    // and stay on one line; with 11 letters the second item opens part 2. The 450-letter item is
    // over the limit by itself and gets a line of its own, uncut.
    const std::string a390(390, 'a');
    const std::string long_item(450, 'l');
    const std::vector<Case> cases{
        {"empty", {}, {"empty (0 in all, part 1): \n"}},
        {"join",
         {a390, std::string(10, 'b')},
         {"join (2 in all, part 1): " + a390 + ", bbbbbbbbbb\n"}},
        {"open",
         {a390, std::string(11, 'b')},
         {"open (2 in all, part 1): " + a390 + "\n", "open (2 in all, part 2): bbbbbbbbbbb\n"}},
        {"alone",
         {"x", long_item, "y"},
         {"alone (3 in all, part 1): x\n", "alone (3 in all, part 2): " + long_item + "\n",
          "alone (3 in all, part 3): y\n"}},
        {"blank", {"", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Catcher::LogList(c.name, c.items);
        // Counting the lines by name catches extra ones as well. It also tells the two empty cases
        // apart: a list without items still writes one line, while a list of empty items writes
        // none.
        EXPECT_EQ(LoggedCount(std::string{"Orvane catcher: "} + c.name + " ("), c.lines.size());
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(LoggedContains("Orvane catcher: " + line)) << line;
        }
    }
}

TEST(LoadedLibrariesTest, ALibraryOpenedAfterTheStartIsListedOnceInTheLossReport) {
    const auto libraries = Catcher::LoadedLibraries();
    for (const std::string& path : libraries) {
        EXPECT_EQ(path.front(), '/') << path;
        EXPECT_NE(path.find(".so"), std::string::npos) << path;
        EXPECT_EQ(std::count(libraries.begin(), libraries.end(), path), 1) << path;
    }
    ::Test::TempDir logs;
    // The library is opened in a child process, so it does not stay loaded in this one for later
    // tests. LogDevice has to come before dlopen, since the report lists what was loaded after it.
    // _Exit runs no exit handlers, hence the flush before it.
    EXPECT_EXIT(
        {
            ::Test::StartLogIn(logs.path());
            static const Device device{};
            Catcher::LogDevice(device);
            if (::dlopen(ORVANE_TEST_MANGOHUD, RTLD_NOW) == nullptr) {
                // A status of its own tells a library that could not be opened from a report that
                // went wrong.
                std::_Exit(4);
            }
            Catcher::ReportLoss(device);
            Common::Log::Flush();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in{logs / "log.txt", std::ios::binary};
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    const std::string title = "Orvane catcher: files loaded into the process since the start (1 "
                              "in all, part 1): /";
    const std::size_t at = log.find(title);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with("libMangoHud.so")) << line;
}

TEST(BufferMapTest, AddressesAreToldByTheirBufferTheirFreedBufferOrTheNearestBelow) {
    const auto text = [](std::uint64_t address) { return DeviceLost::DescribeAddress(address); };
    // Nothing else in this program makes GPU buffers.
    EXPECT_EQ(text(0x100000), "in no buffer, below all of them");
    // One call site serves all the named buffers, so the file and line the map prints for them can
    // be built once, below.
    const auto here = Common::CallSite::current();
    const std::string name = "catcher_test.cpp:" + std::to_string(here.line());
    std::array<std::uint8_t, 256> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each byte holds its own offset, so what ReadBytes returns shows where it read from.
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    // A buffer at address 0 is not entered. The check of 0xFFFFF below relies on it: had this one
    // been kept, it would be the nearest buffer below that address.
    DeviceLost::AddBuffer(0, 64, here, nullptr, 1);
    DeviceLost::AddBuffer(0x100000, 256, here, bytes.data(), 0xB1);
    DeviceLost::AddBuffer(0x200000, 64, {}, nullptr, 0xB2);
    DeviceLost::AddBuffer(0x300000, 128, here, nullptr, 0xB3);
    // Frees count frames from the renderer's frame number.
    while (DeviceLost::FrameNumber() < 77) {
        DeviceLost::MarkPass(Device{}, VK_NULL_HANDLE, 0);
    }
    DeviceLost::RemoveBuffer(0x300000);
    DeviceLost::RemoveBuffer(0x100001); // not a start: nothing
    EXPECT_EQ(text(0x100010), "16 bytes into the 256-byte buffer of " + name);
    // The buffer ends at 0x100100, so 0x100104 is 4 bytes beyond. The end itself no longer belongs
    // to the buffer, as the read at 0x100100 below also shows.
    EXPECT_EQ(text(0x100104),
              "in no buffer, 4 bytes past the end of the 256-byte buffer of " + name);
    EXPECT_EQ(text(0x200008), "8 bytes into the 64-byte buffer of :0");
    EXPECT_EQ(text(0x300020),
              "32 bytes into a 128-byte buffer of " + name + " that frame 77 freed");
    EXPECT_EQ(text(0xFFFFF), "in no buffer, below all of them");
    // 16 bytes are asked for at offset 254 of 256. The read stops at the end of the buffer and
    // returns the two that are left.
    EXPECT_EQ(DeviceLost::ReadBytes(0x1000FE, 16), (std::vector<std::uint8_t>{254, 255}));
    EXPECT_TRUE(DeviceLost::ReadBytes(0x200000, 4).empty()) << "not mapped";
    EXPECT_TRUE(DeviceLost::ReadBytes(0x100100, 4).empty()) << "past the end";
    // FindBuffer goes by the handle, the last argument of AddBuffer, and not by the address. A
    // size of 0 means that it found nothing, as for a freed buffer or a zero handle.
    EXPECT_EQ(DeviceLost::FindBuffer(0xB2).address, 0x200000u);
    EXPECT_EQ(DeviceLost::FindBuffer(0xB3).size, 0u) << "freed";
    EXPECT_EQ(DeviceLost::FindBuffer(0).size, 0u);

    // A buffer made where an entry starts replaces it whole.
    DeviceLost::AddBuffer(0x200000, 32, here, bytes.data(), 0xB4);
    // 0x28 is 40, which lay inside the old 64-byte buffer and is now 40 - 32 = 8 bytes past the
    // new one. The old size, mapping and handle are all gone, though nobody removed the old
    // buffer.
    EXPECT_EQ(text(0x200028),
              "in no buffer, 8 bytes past the end of the 32-byte buffer of " + name);
    EXPECT_EQ(DeviceLost::ReadBytes(0x200001, 2), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(DeviceLost::FindBuffer(0xB2).size, 0u);
    EXPECT_EQ(DeviceLost::FindBuffer(0xB4).size, 32u);

    // The history keeps the last 16,384 frees: the 16,385th overwrites the first.
    const std::uint64_t first = 0x10'0000'0000;
    for (std::uint64_t i = 0; i < 16'384; ++i) {
        DeviceLost::AddBuffer(first + 0x100 * i, 0x10, here, nullptr, 0);
        DeviceLost::RemoveBuffer(first + 0x100 * i);
    }
    EXPECT_EQ(text(0x300020).find("32 bytes into a 128-byte buffer"), std::string::npos);
    // The oldest free still held. Together with the lost one above, it shows that the history
    // dropped one entry and no more.
    EXPECT_EQ(text(first + 4), "4 bytes into a 16-byte buffer of " + name + " that frame 77 freed");
    EXPECT_EQ(text(first + 0x100 + 4).find("4 bytes into a 16-byte buffer"), 0u);
}

// Last words, each in a child process that dies.
class LastWordsTest : public ::testing::Test {
protected:
    // A file that does not exist reads as empty text, so a child that wrote nothing fails the
    // checks that follow instead of throwing here.
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in{file, std::ios::binary};
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
    // Runs in the child process. The log must be open before the handlers go in, and the event is
    // noted before them so that the last words have something to show from before the death. The
    // handlers get the same directory, where their own file of last words appears.
    static void Begin(const std::filesystem::path& dir) {
        ::Test::DisableCoreDumps();
        ::Test::StartLogIn(dir);
        CatcherDetail::ResetForTests();
        Catcher::NoteEvent("an event before the death", 5);
        Catcher::InstallCrashHandlers(dir);
    }
    ::Test::TempDir dir;
};

// A value whose formatting aborts, so the abort comes from inside the logger.
struct DiesWhenFormatted {};

void ForeignInfoHandler(int signal, siginfo_t* info, void*) {
    // Written from a signal handler: only plain calls.
    const char text[] = "foreign handler called with its information\n";
    // The signal number inside the information is compared with the one passed separately. Called
    // in the one-argument form, the handler would have no valid information and could not count on
    // this match, so the message stands for a call in the full form.
    if (info != nullptr && info->si_signo == signal) {
        static_cast<void>(::write(STDERR_FILENO, text, sizeof(text) - 1));
    }
}

TEST_F(LastWordsTest, EachDeathLeavesOneLastWordInTheLogAndItsFile) {
    struct Case {
        const char* name;
        void (*die)();
        const char* words;
    };
    // The uncaught exception is thrown on a thread of its own: one that leaves a thread's function
    // ends in std::terminate, while one thrown straight from the death test's statement can be
    // caught by the test library.
    const Case cases[] = {
        {"abort", [] { std::abort(); }, "a thread called abort. Its calls: stacks are not read"},
        {"throw",
         [] { std::thread{[] { throw std::runtime_error{"nobody catches this"}; }}.join(); },
         "a thread called terminate: an exception nothing caught, or a thread destroyed"},
        {"terminate", [] { std::terminate(); }, "a thread called terminate"},
        {"no memory",
         [] {
             // Under an address-space limit the system refuses the allocation.
             const rlimit limit{std::uint64_t{4} << 30, std::uint64_t{4} << 30};
             setrlimit(RLIMIT_AS, &limit);
             // 8 GiB cannot fit under the 4 GiB limit, so the allocation fails however much memory
             // the machine has. The volatile pointer and the write after it keep the compiler from
             // dropping an allocation that nothing uses.
             static char* volatile kept = new char[std::size_t{8} << 30];
             kept[0] = 1;
         },
         "a thread asked for memory the system did not give"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::Test::TempDir logs;
        EXPECT_EXIT(
            {
                Begin(logs.path());
                c.die();
            },
            ::testing::KilledBySignal(SIGABRT), "");
        const std::string log = Read(logs / "log.txt");
        // std::terminate ends in abort by default, so one death can pass through two of the
        // catcher's entries. Only the first may write, or the log would name two causes.
        EXPECT_EQ(Count(log, "Orvane catcher: a thread "), 1u) << log;
        EXPECT_EQ(Count(log, c.words), 1u) << log;
        EXPECT_EQ(Count(log, "Orvane catcher: before the death: "), 1u) << log;
        EXPECT_NE(log.find("an event before the death (5)"), std::string::npos) << log;
        EXPECT_EQ(Count(log, "Orvane catcher: at the death: stacks are not read on this system"),
                  1u)
            << log;
        const std::string words = Read(logs / "catcher_last_words.txt");
        // rfind from position 0 can match only at the very start, so this checks that the file
        // opens with the words.
        EXPECT_EQ(words.rfind(std::string{"a thread "}, 0), 0u) << words;
        EXPECT_EQ(Count(words, c.words), 1u) << words;
        EXPECT_EQ(Count(words, "\n"), 3u) << words;
    }
}

TEST_F(LastWordsTest, AForeignSigInfoHandlerInstalledAfterStartIsChainedInItsOwnForm) {
    // The foreign handler replaces the catcher's after the start. KeepHandlers then puts the
    // catcher in front again with the foreign one behind it, and the pattern checks that order:
    // the catcher's words first, the foreign message after.
    EXPECT_EXIT(
        {
            Begin(dir.path());
            struct sigaction foreign {};
            foreign.sa_sigaction = &ForeignInfoHandler;
            foreign.sa_flags = SA_SIGINFO;
            sigemptyset(&foreign.sa_mask);
            sigaction(SIGABRT, &foreign, nullptr);
            Catcher::KeepHandlers();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT),
        "a thread called abort(.|\n)*foreign handler called with its "
        "information");
    EXPECT_NE(Read(dir / "log.txt").find("a thread called abort"), std::string::npos);
}

// The program's own dispatcher holds the abort signal before the catcher starts, as in the
// program: it is chained with the signal's real information, which it reads to name the
// sender, and ends the process by the signal itself.
TEST_F(LastWordsTest, TheDispatcherChainedBehindTheCatcherGetsTheRealContext) {
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            Core::SignalDispatch::GetInstance();
            Begin(dir.path());
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const std::string log = Read(dir / "log.txt");
    EXPECT_EQ(Count(log, "Orvane catcher: a thread called abort."), 1u) << log;
    EXPECT_EQ(Count(log, "Orvane: ended by SIGABRT (signal 6), sent by process "), 1u) << log;
    EXPECT_NE(Read(dir / "catcher_last_words.txt").find("a thread called abort"),
              std::string::npos);
}

TEST_F(LastWordsTest, AnAbortInsideALogCallStillSpeaksAndEnds) {
    // The abort strikes while a log call is under way on the same thread, and that call can never
    // finish. A handler that waited for it would hang, and the child would not end. The words are
    // therefore looked for on the error stream and in their own file, not in the log.
    EXPECT_EXIT(
        {
            Begin(dir.path());
            LOG_INFO(Render_Vulkan, "{}", DiesWhenFormatted{});
        },
        ::testing::KilledBySignal(SIGABRT), "a thread called abort");
    EXPECT_NE(Read(dir / "catcher_last_words.txt").find("a thread called abort"),
              std::string::npos);
}

TEST_F(LastWordsTest, TheNextStartShowsThePreviousWordsCutAndAnOrderlyExitClearsThem) {
    {
        std::ofstream out{dir / "catcher_last_words.txt", std::ios::binary};
        // More lines than the 600 that are shown, one of them far too long, and Windows line ends:
        // the next start must limit the count, cut the long line and drop the carriage returns.
        for (int i = 1; i <= 1000; ++i) {
            out << "line " << i << (i == 2 ? std::string(100'000, 'x') : "") << "\r\n";
        }
    }
    // The child leaves through std::exit, which runs the exit handlers. That makes it an orderly
    // end, which logs its line and removes the file; _Exit would skip both.
    EXPECT_EXIT(
        {
            ::Test::StartLogIn(dir.path());
            Catcher::InstallCrashHandlers(dir.path());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string log = Read(dir / "log.txt");
    EXPECT_EQ(Count(log, "Orvane catcher: the last run left last words in their own file:"), 1u);
    EXPECT_EQ(Count(log, "Orvane catcher: the last run: line "), 600u) << log.substr(0, 2000);
    EXPECT_NE(log.find("the last run: line 600\n"), std::string::npos);
    EXPECT_EQ(log.find("the last run: line 601\n"), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log.find(std::string(3000, 'x')), std::string::npos);
    EXPECT_NE(log.find("Orvane catcher: a thread ends the process in order."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "catcher_last_words.txt"));
}

} // namespace
} // namespace Orvane

namespace Orvane {
namespace {

class OverlaysTest : public ::testing::Test {
protected:
    // Reads the file again at each call, because each child process writes its own part of it
    // after the last read.
    std::string Logged() {
        std::ifstream in{logs / "log.txt", std::ios::binary};
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool LoggedContains(const std::string& text) {
        return Logged().find(text) != std::string::npos;
    }
    ::Test::TempDir logs;
};

TEST_F(OverlaysTest, AnOverlayIsNamedOnlyWhenItIsAlreadyInTheProcess) {
    // RTLD_NOLOAD gives a handle only for a library that is already loaded. Status 3 therefore
    // means that the check itself brought the overlay in, which it must not do.
    EXPECT_EXIT(
        {
            ::Test::StartLogIn(logs.path());
            Overlays::LogOverlays();
            const bool loaded = ::dlopen("libMangoHud.so", RTLD_NOW | RTLD_NOLOAD) != nullptr;
            Common::Log::Flush();
            std::_Exit(loaded ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(LoggedContains("Orvane: MangoHud in the process: false")) << Logged();
    // A second child opens the library first, so the same check now has to find it. This process
    // stays without it in both cases.
    EXPECT_EXIT(
        {
            ::Test::StartLogIn(logs.path());
            if (::dlopen(ORVANE_TEST_MANGOHUD, RTLD_NOW) == nullptr) {
                std::_Exit(4);
            }
            Overlays::LogOverlays();
            Common::Log::Flush();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(LoggedContains("Orvane: MangoHud in the process: true")) << Logged();
}

} // namespace
} // namespace Orvane

namespace Orvane {
namespace {

TEST(LastRunLostDeviceTest, TheLossIsFoundAcrossPiecesAndOnlyInARegularFile) {
    ::Test::TempDir dir;
    const std::string marker = "Orvane: the device is lost";
    // Writes `at` zero bytes, then the marker, then 100 more characters, so `at` is the exact
    // offset of the marker and the marker is not the end of the file.
    const auto write = [&](const std::string& name, std::size_t at) {
        std::ofstream out{dir / name, std::ios::binary};
        std::string text(at, '\0');
        text += marker;
        text += std::string(100, 'x');
        out << text;
    };
    // Split across the first two 1 MiB pieces, at each of its places.
    for (const std::size_t back : {std::size_t{1}, std::size_t{10}, marker.size() - 1}) {
        SCOPED_TRACE(back);
        // The marker starts `back` bytes before the 1 MiB edge. With 1 only its first letter is in
        // the first piece, and with 25 of its 26 characters there only the last one falls in the
        // second. A search of each piece by itself would miss all three.
        write("split.txt", (std::size_t{1} << 20) - back);
        EXPECT_TRUE(DeviceLost::LastRunLostDevice(dir / "split.txt"));
    }
    // Three whole pieces come first, so the search has to go on past the second.
    write("far.txt", std::size_t{3} << 20);
    EXPECT_TRUE(DeviceLost::LastRunLostDevice(dir / "far.txt"));
    {
        std::ofstream out{dir / "clean.txt", std::ios::binary};
        // The marker without its last letter, right at the end of the file: a partial match there
        // must not count as a loss.
        out << std::string(std::size_t{2} << 20, 'a') << "Orvane: the device is los";
    }
    EXPECT_FALSE(DeviceLost::LastRunLostDevice(dir / "clean.txt"));
    EXPECT_FALSE(DeviceLost::LastRunLostDevice(dir / "missing.txt"));
    // Opening a pipe for reading normally waits for a writer, and here none comes. The kind of
    // file has to be known before such an open, or this test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    EXPECT_FALSE(DeviceLost::LastRunLostDevice(dir / "pipe.txt")) << "never blocks on a pipe";
}

} // namespace
} // namespace Orvane
