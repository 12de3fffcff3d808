// The single-instance lock: refused in this process while a descriptor of its own holds the
// folder, and between real processes (the probe program) while one runs and after it is killed.

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/game_check/box_recorder.h"
#include "core/game_check/game_check.h"
#include "support/child_process.h"
#include "support/logged_test.h"

namespace GameCheckFile {

namespace {

namespace fs = std::filesystem;
using Orvane::GameCheck::BoxIcon;

using ::Test::Box;
using ::Test::g_boxes;
using ::Test::RecordBox;

// The search resumes one character after the last hit, so overlapping hits count as well: "aa" is
// found twice in "aaa". An absent needle gives 0.
std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

std::string WarningLine(const fs::path& folder) {
    return "Orvane: another copy of the game runs from " + Common::FS::PathToUtf8String(folder) +
           "; this one closes";
}

class UserFolderLockTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // The old path is read before it is replaced, because the user folder is shared by the
        // whole test program and TearDown has to put it back.
        old_root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
        g_boxes.clear();
        Orvane::GameCheck::SetBoxShower(RecordBox);
    }
    void TearDown() override {
        Orvane::GameCheck::SetBoxShower(nullptr);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_root);
        LoggedTest::TearDown();
    }

    ::Test::TempDir user;
    fs::path old_root;
};

// Locks on one folder exclude each other even within a process when they come from separate
// opens, which stands in for another copy here.
TEST_F(UserFolderLockTest, AFolderHeldElsewhereIsToldOnceAndRefused) {
    const int other = ::open(user.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A flock belongs to the open file description, so this one conflicts with the lock
    // HoldUserFolder takes through an open of its own. LOCK_NB turns an unexpected conflict into a
    // failed assertion instead of a hang.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    EXPECT_FALSE(Orvane::GameCheck::HoldUserFolder());
    ::close(other);

    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].icon, BoxIcon::Warning);
    EXPECT_EQ(g_boxes[0].title, "Quillon");
    EXPECT_EQ(g_boxes[0].text, "Quillon is already running.");
    const std::string logged = Logged();
    EXPECT_EQ(CountOf(logged, WarningLine(user.path())), 1u) << logged;
    EXPECT_NE(LoggedLine("another copy").find("Warning"), std::string::npos) << logged;
}

// A folder that cannot be opened is no reason to refuse: the answer is true, without box or
// warning. Only a lock held elsewhere stops the program.
TEST_F(UserFolderLockTest, AFolderThatCannotBeOpenedLetsTheProgramGoOn) {
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, user / "missing");
    EXPECT_TRUE(Orvane::GameCheck::HoldUserFolder());
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_FALSE(LoggedContains("another copy"));
}

class LockProcessesTest : public ::testing::Test {
protected:
    // Each probe gets the same folder to lock but a log name of its own. The log lands inside that
    // folder, where the tests read it back.
    std::unique_ptr<::Test::ChildProcess> Start(const std::string& log_name) {
        return std::make_unique<::Test::ChildProcess>(
            ORVANE_LOCK_PROBE, std::vector<std::string>{user.path().string(), log_name},
            std::map<std::string, std::optional<std::string>>{});
    }
    // The newline is part of the match, so the probe's whole line must have arrived, not just its
    // beginning.
    static bool Holds(::Test::ChildProcess& child) {
        return ::Test::WaitUntil(
            [&] { return child.Stdout().find("held\n") != std::string::npos; });
    }

    ::Test::TempDir user;
};

TEST_F(LockProcessesTest, ASecondCopyEndsWithStatusOneUntilTheFirstIsKilled) {
    auto first = Start("first.txt");
    ASSERT_TRUE(Holds(*first)) << first->Stderr();

    auto second = Start("second.txt");
    EXPECT_EQ(::Test::ExitCodeOf(second->Wait()), 1) << second->Stderr();
    // The log also reaches standard output; the boxes are the lines the probe prints.
    const std::string out = second->Stdout();
    EXPECT_EQ(CountOf(out, "box "), 1u) << out;
    EXPECT_NE(out.find("box warning|Quillon|Quillon is already running.\n"), std::string::npos)
        << out;
    const std::string logged = ::Test::ReadFile(user / "second.txt");
    EXPECT_EQ(CountOf(logged, WarningLine(user.path())), 1u) << logged;
    // Counting the shorter phrase as well catches a second warning that names some other folder.
    EXPECT_EQ(CountOf(logged, "another copy"), 1u) << logged;
    // The first is not disturbed.
    EXPECT_EQ(::kill(first->Pid(), 0), 0);
    EXPECT_EQ(first->Stdout().find("box "), std::string::npos);

    ::kill(first->Pid(), SIGKILL);
    // The kernel drops the lock when the killed process's descriptors are closed. Waiting for its
    // end before starting the third copy keeps that copy from racing against a lock still held.
    // SIGKILL cannot be caught, so no cleanup code of the first copy takes part.
    first->Wait();
    auto third = Start("third.txt");
    EXPECT_TRUE(Holds(*third)) << third->Stderr();
    EXPECT_EQ(::Test::ReadFile(user / "third.txt").find("another copy"), std::string::npos);
}

} // namespace

} // namespace GameCheckFile
