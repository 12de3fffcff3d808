/*
 * Checks how playing time is added up in play_time.txt, where a line holds a serial, a time as
 * h:mm:ss and a stamp in Unix seconds. The fixture points the user folder at a temporary directory
 * and sets play_time_start by hand, so an hour of play needs no waiting. Record makes one update
 * and notes the seconds between which it ran; WithStamp then uses that span to judge the stamp.
 * Further tests cover updates that cannot be written and the thread that records periodically.
 */
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Orvane/emulator.h"
#include "Orvane/play_time.h"
#include "common/path_util.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PlayTimeTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        old_root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
    }
    void TearDown() override {
        // The emulator is a single instance that outlives the test, so a start left set would leak
        // into the next one.
        emulator.play_time_start = {};
        // The user folder is a process-wide setting; it is put back before the temporary directory
        // is deleted with the fixture.
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_root);
        LoggedTest::TearDown();
    }

    std::filesystem::path File() const {
        return user / "play_time.txt";
    }

    // Records `elapsed` of play; the stamp written must be the time of the call.
    std::string Record(std::string_view serial, Clock::duration elapsed) {
        // Moving the start back stands in for real play. The time the update itself takes is added
        // on top, but shows only if it crosses a whole second.
        emulator.play_time_start = Clock::now() - elapsed;
        const auto before = std::time(nullptr);
        emulator.UpdatePlayTime(serial);
        after_stamp = std::time(nullptr);
        before_stamp = before;
        return ::Test::ReadFile(File());
    }

    // The text with "{stamp}" replaced by the stamp that was written, when it lies in the call.
    std::string WithStamp(std::string text, const std::string& written) {
        // The clock may tick during the update. With 1000 before and 1001 after, both are tried;
        // one candidate uses the same stamp for all its marks, so lines rewritten together must
        // agree.
        for (auto stamp = before_stamp; stamp <= after_stamp; ++stamp) {
            std::string candidate = text;
            for (auto at = candidate.find("{stamp}"); at != std::string::npos;
                 at = candidate.find("{stamp}")) {
                // 7 is the length of "{stamp}".
                candidate.replace(at, 7, std::to_string(stamp));
            }
            if (candidate == written) {
                return candidate;
            }
        }
        // No stamp in the span fits, so the mark stays in the text and the caller's comparison
        // fails showing what was expected.
        return text;
    }

    Core::Emulator& emulator = Core::Emulator::GetInstance();
    ::Test::TempDir user;
    std::filesystem::path old_root;
    std::time_t before_stamp = 0;
    std::time_t after_stamp = 0;
};

TEST_F(PlayTimeTest, AddsTheElapsedWholeSecondsToTheSerialsLine) {
    struct Case {
        const char* name;
        const char* before; // nullptr: no file yet
        Clock::duration elapsed;
        const char* after;
    };
    // Times are cut to whole seconds: 61.9 s gives 0:01:01. In the carry case 1:59:30 plus 45 s
    // gives 2:00:15. In the damaged case only the readable 60 s count, and with 30 s more both
    // lines become 0:01:30.
    const Case cases[] = {
        {"no file yet", nullptr, 61900ms, "CUSA00001 0:01:01 {stamp}\n"},
        {"carry into the next hour", "CUSA00001 1:59:30 1700000000\n", 45s,
         "CUSA00001 2:00:15 {stamp}\n"},
        {"hours without bound", "CUSA00001 123:59:59 1\n", 1s, "CUSA00001 124:00:00 {stamp}\n"},
        {"other serials keep text and order, the new line goes last",
         "ABCD00002 3:00:00 100\n# note\n\nABCD00003 0:00:01 5", 10s,
         "ABCD00002 3:00:00 100\n# note\n\nABCD00003 0:00:01 5\nCUSA00001 0:00:10 {stamp}\n"},
        {"replaced in place", "ABCD00002 3:00:00 100\nCUSA00001 0:10:00 1\nABCD00003 x 5\n", 5s,
         "ABCD00002 3:00:00 100\nCUSA00001 0:10:05 {stamp}\nABCD00003 x 5\n"},
        {"a damaged time does not count; every line of the serial is replaced",
         "CUSA00001 1:xx:00 1\nCUSA00001 0:01:00 2\n", 30s,
         "CUSA00001 0:01:30 {stamp}\nCUSA00001 0:01:30 {stamp}\n"},
        {"a line of the serial alone", "CUSA00001\n", 10s, "CUSA00001 0:00:10 {stamp}\n"},
        {"a serial that only begins the same", "CUSA000012 5:00:00 1\n", 2s,
         "CUSA000012 5:00:00 1\nCUSA00001 0:00:02 {stamp}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(File());
        if (c.before != nullptr) {
            ASSERT_TRUE(::Test::WriteFile(File(), c.before));
        }
        const std::string written = Record("CUSA00001", c.elapsed);
        EXPECT_EQ(written, WithStamp(c.after, written));
        // Written to a fresh file and renamed: nothing else is left in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(user.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
    // Comes from the first case; the log gives the new total, as the file does.
    EXPECT_THAT(Logged(), testing::HasSubstr("Playing time for CUSA00001: 0:01:01 "));
}

TEST_F(PlayTimeTest, UpdatesAccumulateAndMoveTheStart) {
    Record("CUSA00001", 90s);
    const auto start = emulator.play_time_start;
    EXPECT_GE(Clock::now() - start, 0s);
    // The start was set 90 s back, so a difference below 60 s shows that the update moved it and
    // the same interval is not counted twice.
    EXPECT_LT(Clock::now() - start, 60s);
    const std::string written = Record("CUSA00001", 3600s);
    // 90 s and 3600 s make 3690 s, which is 1:01:30.
    EXPECT_EQ(written, WithStamp("CUSA00001 1:01:30 {stamp}\n", written));
}

TEST_F(PlayTimeTest, NothingIsRecordedWithoutSerialOrStart) {
    emulator.play_time_start = Clock::now() - 10s;
    emulator.UpdatePlayTime("");
    // A default time point means that no interval is running, so even a valid serial records
    // nothing.
    emulator.play_time_start = {};
    emulator.UpdatePlayTime("CUSA00001");
    EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(PlayTimeTest, AnUnopenableFileKeepsTheIntervalForLater) {
    ::Test::TempDir gone_parent;
    const auto gone = gone_parent / "user";
    std::filesystem::create_directory(gone);
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, gone);
    // Removed only after the path was set, so the update finds the folder missing when it opens
    // the file.
    std::filesystem::remove(gone);

    const auto start = Clock::now() - 20s;
    emulator.play_time_start = start;
    emulator.UpdatePlayTime("CUSA00001");
    // An unchanged start is what keeps the interval: the next successful update measures from the
    // same point.
    EXPECT_EQ(emulator.play_time_start, start);
    EXPECT_THAT(LoggedLine("Error opening play_time.txt"), testing::HasSubstr("[Loader] <Error>"));

    // Once the folder is back, the kept interval is written.
    std::filesystem::create_directory(gone);
    emulator.UpdatePlayTime("CUSA00001");
    // The open last digit accepts 20 to 29 s, since real time goes on between setting the start
    // and this second update.
    EXPECT_THAT(::Test::ReadFile(gone / "play_time.txt"), testing::StartsWith("CUSA00001 0:00:2"));
}

TEST_F(PlayTimeTest, AFailedWriteIsAnErrorAndKeepsTheInterval) {
    // Readable, but nothing can be renamed over it.
    std::filesystem::create_directories(File() / "busy");
    const auto start = Clock::now() - 20s;
    emulator.play_time_start = start;
    emulator.UpdatePlayTime("CUSA00001");
    EXPECT_EQ(emulator.play_time_start, start);
    EXPECT_THAT(LoggedLine("Playing time for CUSA00001 could not be recorded: 0:00:2"),
                testing::HasSubstr("[Loader] <Error>"));
    // The colon right after the serial belongs to the success message alone; the error text
    // continues with "could not", so this search cannot match it.
    EXPECT_FALSE(LoggedContains("Playing time for CUSA00001: "));

    std::filesystem::remove_all(File());
    emulator.UpdatePlayTime("CUSA00001");
    EXPECT_THAT(::Test::ReadFile(File()), testing::StartsWith("CUSA00001 0:00:2"));
}

TEST_F(PlayTimeTest, APipeOrAHugeFileIsLeftAloneAndTheIntervalKept) {
    const struct {
        const char* name;
        bool pipe;
        const char* reason;
    } cases[] = {
        {"a pipe", true, "not a regular file"},
        {"3 GiB of nothing", false, "3221225472 bytes, more than 4194304"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(File());
        // 3 << 30 is the 3221225472 bytes named in the reason. The file is sparse, so the size
        // costs hardly any disk space.
        ASSERT_TRUE(c.pipe ? ::Test::MakeFifo(File()) : ::Test::MakeSparseFile(File(), 3ull << 30));
        const auto start = Clock::now() - 20s;
        emulator.play_time_start = start;
        // The exit records the last interval: a pipe read would hold it for good.
        EXPECT_TRUE(
            ::Test::RunsWithoutWaitingOn({File()}, [&] { emulator.UpdatePlayTime("CUSA00001"); }));
        EXPECT_EQ(emulator.play_time_start, start);
        EXPECT_TRUE(LoggedContains("Cannot read " + File().string() + ": " + c.reason));
        // The pipe must still be a pipe, so the update has not renamed a fresh file over it.
        EXPECT_EQ(std::filesystem::is_fifo(File()), c.pipe);
    }
    // The sparse file was the last case and is still in place; its full size shows that it was
    // neither cut nor replaced.
    EXPECT_EQ(std::filesystem::file_size(File()), 3ull << 30);
}

TEST_F(PlayTimeTest, AStopDuringTheWaitEndsTheThreadWithoutRecording) {
    emulator.play_time_start = Clock::now() - 30s;
    {
        std::jthread thread(Core::PlayTimeThreadBody, std::string("CUSA00001"));
        // Gives the thread time to enter its wait, so that the stop has to wake it there.
        std::this_thread::sleep_for(20ms);
    } // stop requested and joined; a thread that did not wake would record after 60 s
    EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(PlayTimeTest, TheThreadRecordsAtEveryPeriod) {
    emulator.play_time_start = Clock::now() - 5s;
    std::jthread thread([](std::stop_token stop) { Core::PlayTimeLoop(stop, "CUSA00001", 10ms); });
    // Bounds the loop, so a thread that never records fails the test instead of hanging it.
    const auto give_up = Clock::now() + 30s;
    while (!std::filesystem::exists(File()) && Clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
    thread.request_stop();
    // Joined before the file is read, so no later period can rewrite it meanwhile.
    thread.join();
    // Accepts 0 to 9 s: the 5 s set above may grow a little while further periods are recorded.
    EXPECT_THAT(::Test::ReadFile(File()), testing::StartsWith("CUSA00001 0:00:0"));
}

} // namespace
