// The catcher's own tests from ORVANE_CATCHER_TEST: the request, the hook each fires on, once,
// and the ways of dying in child processes that the render thread's frame start ends.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/scene_ring.h"
#include "support/crash_test_support.h"
#include "support/logged_test.h"

namespace Orvane {
namespace {

using Catcher::Test::Kind;

// Sets the catcher's environment variable, restarts its test state so that the request is read
// again, then calls the hooks by hand with chosen frame numbers. Results come back two ways: the
// lengths of the sleeps asked for, collected in a shared list in place of sleeping, and the lines
// in the log. The deaths are real ones in child processes, judged by exit status or signal and by
// the log file each child leaves behind.
std::mutex g_sleeps_mutex;
// Milliseconds of each sleep asked for since the last clear, in order. The mutex guards it because
// the watch test records from a second thread.
std::vector<std::int64_t> g_sleeps;

// Returns at once, so a stall of 12'000 ms costs a test no time.
void RecordSleep(std::int64_t ms) {
    std::scoped_lock lock{g_sleeps_mutex};
    g_sleeps.push_back(ms);
}

std::vector<std::int64_t> Sleeps() {
    std::scoped_lock lock{g_sleeps_mutex};
    return g_sleeps;
}

class CatcherTestsTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        {
            std::scoped_lock lock{g_sleeps_mutex};
            g_sleeps.clear();
        }
        CatcherTestDetail::SetSleep(&RecordSleep);
    }
    void TearDown() override {
        ::unsetenv("ORVANE_CATCHER_TEST");
        // The variable goes first: the restart then finds no request, and the next test does not
        // inherit this one's.
        CatcherTestDetail::Restart(memory);
        CatcherTestDetail::SetSleep(nullptr);
        LoggedTest::TearDown();
    }
    // Asks for `request`; null: the variable is not set.
    void Request(const char* request) {
        if (request == nullptr) {
            ::unsetenv("ORVANE_CATCHER_TEST");
        } else {
            ::setenv("ORVANE_CATCHER_TEST", request, 1);
        }
        CatcherTestDetail::Restart(memory);
    }
    static void RenderFrame(std::uint64_t game_frame) {
        Scene::Header header{};
        header.frame = game_frame;
        Catcher::BeginFrame(header);
    }

    // No GPU: the stall tests find no memory for their work and never record it.
    Device device;
    // Built from the device, so it must stay declared after it: members are constructed in this
    // order and destroyed in reverse.
    Memory memory{device};
};

TEST_F(CatcherTestsTest, TheRequestNamesTheTestAndItsDueFrame) {
    struct Case {
        std::string request;
        Kind kind;
        std::uint64_t due;
        // The log line from the requested name on. The line break at its end proves that a known
        // test gets no "no such test" after it.
        std::string line;
    };
    const std::string long_name(100'000, 'x');
    // The frame is the number after the first comma: spaces before it and text after it are
    // dropped, no digits give 0, and too large a value stays at the 64-bit maximum. Without a
    // comma it is 2400. Names must match exactly, so "Stall" and "stall " are no tests.
    const Case cases[] = {
        {"freeze,100", Kind::Freeze, 100, "freeze\" at game frame 100\n"},
        {"long-stall,0", Kind::LongStall, 0, "long-stall\" at game frame 0\n"},
        {"crash,soon", Kind::Crash, 0, "crash\" at game frame 0\n"},
        {"render", Kind::Render, 2400, "render\" at game frame 2400\n"},
        {"watch,  5000 frames", Kind::Watch, 5000, "watch\" at game frame 5000\n"},
        {"kill,3,4", Kind::Kill, 3, "kill\" at game frame 3\n"},
        {"Stall", Kind::None, 2400, "Stall\" at game frame 2400: no such test\n"},
        {"stall ", Kind::None, 2400, "stall \" at game frame 2400: no such test\n"},
        {"", Kind::None, 2400, "\" at game frame 2400: no such test\n"},
        {",7", Kind::None, 7, "\" at game frame 7: no such test\n"},
        {"exit,99999999999999999999999", Kind::Exit, ~std::uint64_t{0},
         "exit\" at game frame 18446744073709551615\n"},
        {long_name + ",1", Kind::None, 1, long_name + "\" at game frame 1: no such test\n"},
        {"abort\x01\xff,\x7f", Kind::None, 0, "abort\x01\xff\" at game frame 0: no such test\n"},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters, or a failure would print the whole 100,000-character request.
        SCOPED_TRACE(c.request.substr(0, 40));
        Request(c.request.c_str());
        EXPECT_EQ(CatcherTestDetail::RequestedKind(), c.kind);
        EXPECT_EQ(CatcherTestDetail::DueFrame(), c.due);
        EXPECT_NE(Logged().find("Orvane catcher test: \"" + c.line), std::string::npos);
    }
    const std::size_t lines = LoggedCount("Orvane catcher test: ");
    Request(nullptr);
    EXPECT_EQ(CatcherTestDetail::RequestedKind(), Kind::None);
    EXPECT_EQ(LoggedCount("Orvane catcher test: "), lines) << "no variable, no line";
}

// Each sleeping test fires on its own hook only, at its due frame, and only once.
TEST_F(CatcherTestsTest, EachSleepFiresOnceOnItsOwnHookFromItsDueFrame) {
    struct Case {
        const char* request;
        // Which hook may fire it: 0 game frame, 1 render frame, 2 watch.
        int hook;
        std::int64_t ms;
        const char* said;
    };
    const Case cases[] = {
        {"freeze,100", 0, 12'000, "the game's draw thread stops for 12 s now"},
        {"render,100", 1, 6'000, "the render thread stops for 6 s now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        {
            std::scoped_lock lock{g_sleeps_mutex};
            g_sleeps.clear();
        }
        Request(c.request);
        const auto all_hooks = [&](std::uint64_t frame) {
            Catcher::Test::AtGameFrame(frame);
            RenderFrame(frame);
            Catcher::Test::AtWatch();
        };
        all_hooks(99);
        EXPECT_TRUE(Sleeps().empty());
        // At the due frame the two other hooks go first and must leave the list empty. Calling the
        // test's own hook earlier would hide a sleep fired by a wrong one.
        if (c.hook == 0) {
            RenderFrame(100);
            Catcher::Test::AtWatch();
            EXPECT_TRUE(Sleeps().empty()) << "another hook fired it";
            Catcher::Test::AtGameFrame(100);
        } else {
            Catcher::Test::AtGameFrame(100);
            Catcher::Test::AtWatch();
            EXPECT_TRUE(Sleeps().empty()) << "another hook fired it";
            RenderFrame(100);
        }
        EXPECT_EQ(Sleeps(), std::vector<std::int64_t>{c.ms});
        // Both frames are past the due frame 100, so a test that compared frames without
        // remembering that it had fired would sleep again here.
        all_hooks(101);
        all_hooks(5000);
        EXPECT_EQ(Sleeps(), std::vector<std::int64_t>{c.ms}) << "it fires once";
        EXPECT_EQ(LoggedCount(std::string{"Orvane catcher test: "} + c.said), 1u) << Logged();
    }
}

// The watch's test is asked for by the render thread and fires on the watch thread, whose sleep
// leaves the render thread going.
TEST_F(CatcherTestsTest, TheWatchSleepsWhileTheRenderThreadGoesOn) {
    // Static, so that the lambda below can use them without a capture; reset by hand, since they
    // keep their values if the test is repeated.
    static std::atomic<bool> release{false};
    static std::atomic<bool> asleep{false};
    release = false;
    asleep = false;
    CatcherTestDetail::SetSleep([](std::int64_t ms) {
        // Recorded before the flag is raised, so the length is in the list once the test sees it.
        RecordSleep(ms);
        asleep = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    Request("watch,5000");
    Catcher::Test::AtWatch();
    RenderFrame(4999);
    Catcher::Test::AtWatch();
    EXPECT_TRUE(Sleeps().empty());
    RenderFrame(5000);
    // One cycle of the watch thread itself.
    CatcherDetail::ResetForTests();
    // The sleep blocks until the release, so the cycle needs a thread of its own; on this one the
    // test would never get past it.
    std::thread watch{[] { Catcher::Watch{}.Cycle(); }};
    while (!asleep) {
        std::this_thread::yield();
    }
    // The render thread's frames go on while the watch sleeps.
    for (std::uint64_t frame = 5001; frame < 5100; ++frame) {
        RenderFrame(frame);
    }
    release = true;
    watch.join();
    // The request was used up at frame 5000: frame 6000 must not ask for a second sleep.
    Catcher::Test::AtWatch();
    RenderFrame(6000);
    Catcher::Test::AtWatch();
    EXPECT_EQ(Sleeps(), std::vector<std::int64_t>{20'000});
    EXPECT_EQ(LoggedCount("Orvane catcher test: the catcher's watch stops for 20 s now"), 1u);
}

TEST_F(CatcherTestsTest, WithoutAnyGpuMemoryAStallTestRecordsNoWork) {
    Request("stall,0");
    EXPECT_EQ(CatcherTestDetail::RequestedKind(), Kind::Stall);
    vk::DispatchLoaderDynamic dispatch;
    // The dispatch table is empty and the command buffer null, so recording a Vulkan command
    // through them would call a null function pointer.
    Catcher::Test::AtWaterPass(dispatch, nullptr, 10);
    EXPECT_FALSE(LoggedContains("of work in the water pass"));
}

// The deaths, each in a child process whose render thread starts a due frame.
class CatcherDeathTest : public ::testing::Test {
protected:
    // A file that cannot be opened gives an empty string, which then fails the search for the
    // expected line.
    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in{file, std::ios::binary};
        return {std::istreambuf_iterator<char>(in), {}};
    }
    ::Test::TempDir logs;
};

TEST_F(CatcherDeathTest, EachDeathEndsTheProcessAsAskedWithItsLastWordsOrNone) {
    struct Case {
        const char* request;
        int status;
        int signal;
        const char* said;
        // Empty: no last words.
        const char* words;
    };
    const Case cases[] = {
        {"crash,soon", 0, SIGSEGV, "the render thread writes to address 16 now", ""},
        {"abort,0", 0, SIGABRT, "the render thread calls abort now",
         "Orvane catcher: a thread called abort."},
        {"terminate,0", 0, SIGABRT, "the render thread calls terminate now",
         "Orvane catcher: a thread called terminate"},
        {"exit,0", 3, 0, "the render thread calls exit now",
         "Orvane catcher: a thread ends the process in order."},
        {"kill,0", 3, 0, "the process is ended from outside its own code's reach now", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ::Test::TempDir dir;
        // Runs in the child process alone. The log is started before the handlers are installed,
        // so that their last words have a file to go to, and the request is set before the restart
        // that reads it.
        const auto die = [&] {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            CatcherDetail::ResetForTests();
            Catcher::InstallCrashHandlers(dir.path());
            ::setenv("ORVANE_CATCHER_TEST", c.request, 1);
            Device device;
            Memory memory{device};
            CatcherTestDetail::Restart(memory);
            Scene::Header header{};
            // Each request is due at frame 0 ("soon" has no digits), so frame 1 fires it.
            header.frame = 1;
            Catcher::BeginFrame(header);
            // Reached only if the death did not come; status 0 matches none of the expected ends,
            // which are 3 or a signal.
            std::_Exit(0);
        };
        if (c.signal != 0) {
            EXPECT_EXIT(die(), ::testing::KilledBySignal(c.signal), "");
        } else {
            EXPECT_EXIT(die(), ::testing::ExitedWithCode(c.status), "");
        }
        const std::string log = Read(dir / "log.txt");
        EXPECT_NE(log.find(std::string{"Orvane catcher test: "} + c.said), std::string::npos)
            << log;
        if (*c.words != '\0') {
            EXPECT_NE(log.find(c.words), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("Orvane catcher: a thread "), std::string::npos) << log;
        }
    }
}

} // namespace
} // namespace Orvane
