// The backup worker on its guest thread, the rotation through "sce_backup_tmp" and
// "sce_backup_old", restores, and the events that finished backups become.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "save_data_fixture.h"
#include "support/test_support.h"

namespace SaveDataTest {
namespace {

using namespace Libraries::SaveData;
namespace Backup = Libraries::SaveData::Backup;

// Every entry below `folder`, as relative paths, with file contents.
std::set<std::string> Tree(const std::filesystem::path& folder) {
    // Directories and files share one set but look different: a directory "nested" gives the entry
    // "nested", an empty file "empty.bin" gives "empty.bin=". Comparing two trees with ==
    // therefore checks names, kinds and contents together.
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string line = std::filesystem::relative(entry.path(), folder).string();
        // Contents are read from regular files alone. Some tests put a named pipe into a save, and
        // opening one to read would block until a writer came; a pipe is listed by its name
        // instead.
        if (entry.is_regular_file()) {
            line += "=" + ::Test::ReadFile(entry.path());
        }
        entries.insert(line);
    }
    return entries;
}

// Works on its own copy, so the caller's set stays as it was. The prefix is matched against the
// text and not against whole path parts: "sce_backup" drops "sce_backup/game.bin=x", but also
// "sce_backup_old" and "sce_backup_restoring=".
std::set<std::string> Without(std::set<std::string> entries, const std::string& prefix) {
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
    return entries;
}

class Backups : public SaveDataFixture {
protected:
    void SetUp() override {
        SaveDataFixture::SetUp();
        Init();
    }

    void TearDown() override {
        // A blocked worker is let go before the fixture stops it.
        Unblock();
        // A thread may still be waiting to open the test's pipe for reading. It has to be released
        // before the base class stops the worker, or the stop would wait for it.
        ReleasePipe();
        SaveDataFixture::TearDown();
    }

    // The answer says whether the call took the request, not how the backup went; that comes with
    // the event from NextEvent. The struct holds bare pointers into `dir` and `title`, which live
    // as long as the call itself.
    std::int32_t RequestBackup(const std::string& dir, const char* title = nullptr,
                               std::int32_t user = 1) {
        SaveDataBackup backup{};
        backup.user_id = user;
        backup.title_id = title;
        backup.dir_name = dir.c_str();
        return sceSaveDataBackup(&backup);
    }

    // Unlike a backup, a restore is finished when the call returns, so tests look at the save
    // straight after it without waiting for an event.
    std::int32_t RequestRestore(const std::string& dir) {
        SaveDataRestoreBackupData restore{};
        restore.user_id = 1;
        restore.dir_name = dir.c_str();
        return sceSaveDataRestoreBackupData(&restore);
    }

    // The next finished event, waiting for the worker.
    BackupRequest NextEvent() {
        // Takes the event off the queue, so a second call waits for the next backup. If none comes
        // in time, the test is marked as failed but goes on with a default BackupRequest, whose
        // fields then fail the caller's own checks.
        std::optional<BackupRequest> event;
        EXPECT_TRUE(::Test::WaitUntil([&] { return (event = Backup::PopLastEvent()).has_value(); }));
        return event.value_or(BackupRequest{});
    }

    // Holds the worker inside a backup of the save "BLOCK", before its first copy.
    void Block() {
        std::filesystem::create_directories(Folder("BLOCK"));
        ASSERT_TRUE(::Test::WriteFile(Folder("BLOCK") / "file", "blocked"));
        gate->open = false;
        // The hook runs on the worker and holds its own reference to the gate, so the mutex and
        // the condition variable stay alive even if the fixture is destroyed while the worker
        // waits in them.
        Backup::Detail::SetBeforeCopy([gate = gate](const std::filesystem::path& folder) {
            // Other saves pass straight through, so tests can leave the hook installed while
            // different backups are made.
            if (folder.filename() != "BLOCK") {
                return;
            }
            std::unique_lock lock{gate->lock};
            gate->opened.wait(lock, [&] { return gate->open; });
        });
        // Set before the assertions below, so that TearDown opens the gate even when one of them
        // ends this method early.
        blocked = true;
        // NoEvent keeps this helper backup out of the event queue; otherwise NextEvent could hand
        // it to a test that waits for its own save.
        ASSERT_TRUE(Backup::NewRequest(1, Title, "BLOCK", SaveDataEventType::NoEvent));
        // From here on the worker has its hands full, and a request made by the test stays queued
        // behind "BLOCK" until Unblock.
        ASSERT_TRUE(::Test::WaitUntil(
            [] { return Backup::GetWorkerStatus() == Backup::WorkerStatus::Running; }));
    }

    void Unblock() {
        // Tests call this themselves and TearDown calls it again, so the second call has to do
        // nothing.
        if (!blocked) {
            return;
        }
        {
            // The flag changes under the lock the waiter checks it with. Without that, the change
            // and the notification could fall between the worker's check and its sleep, and the
            // wake-up would be lost.
            const std::lock_guard lock{gate->lock};
            gate->open = true;
        }
        gate->opened.notify_all();
        Backup::Detail::SetBeforeCopy(nullptr);
        blocked = false;
    }

    // Outlives the test: a worker that a host-thread stop gave up on may still be waiting in it.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = true;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // True from the moment Block has installed its hook until Unblock has opened the gate; it
    // decides whether Unblock has anything to do.
    bool blocked = false;
    // A named pipe of a test, opened for writing at the end so that nothing stays waiting on it.
    std::filesystem::path pipe;

    void ReleasePipe() {
        if (pipe.empty()) {
            return;
        }
        // With O_NONBLOCK the open fails at once when nobody is reading, where a plain open would
        // hang the teardown. If a reader is waiting, the open lets it through and the close gives
        // it an end of file.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
        pipe.clear();
    }
};

TEST_F(Backups, RequestsNeedARunningWorker) {
    StopWorker();
    EXPECT_EQ(Backup::GetWorkerStatus(), Backup::WorkerStatus::NotStarted);
    EXPECT_FALSE(Backup::NewRequest(1, Title, "SAVE", SaveDataEventType::Backup));
    const std::string line = LoggedLine("Called backup while status is NotStarted");
    EXPECT_NE(line.find("Backup request to"), std::string::npos);
    EXPECT_NE(line.find("<Error>"), std::string::npos);
    // The game's own call still answers 0.
    MakeSave("SAVE");
    EXPECT_EQ(RequestBackup("SAVE"), 0);
    // A refused request leaves no event behind, not even one with an error.
    EXPECT_FALSE(Backup::PopLastEvent());
    Backup::StartThread();
    // The same name is accepted now. Had one of the refused requests stayed in the queue, this one
    // would count as its duplicate and be dropped.
    EXPECT_TRUE(Backup::NewRequest(1, Title, "SAVE", SaveDataEventType::Backup));
    EXPECT_EQ(NextEvent().dir_name, "SAVE");
}

TEST_F(Backups, RotationCopiesEverythingButTheBackupAndDropsLeftovers) {
    MakeSave("SAVE", "state 1");
    const auto save = Folder("SAVE");
    std::filesystem::create_directories(save / "nested" / "deep");
    ::Test::WriteFile(save / "nested" / "deep" / "file.bin", "deep");
    ::Test::WriteFile(save / "empty.bin", "");
    // A previous backup and the leftovers of a crash in the middle of another.
    std::filesystem::create_directories(save / "sce_backup");
    ::Test::WriteFile(save / "sce_backup" / "stale.bin", "stale");
    std::filesystem::create_directories(save / "sce_backup_tmp");
    ::Test::WriteFile(save / "sce_backup_tmp" / "partial.bin", "par");
    std::filesystem::create_directories(save / "sce_backup_old");
    ::Test::WriteFile(save / "sce_backup_old" / "older.bin", "older");

    // Starts the progress at a known value, so that the 1.0 read further down must come from this
    // backup.
    Backup::ClearProgress();
    ASSERT_EQ(RequestBackup("SAVE"), 0);
    const BackupRequest event = NextEvent();
    EXPECT_EQ(event.origin, SaveDataEventType::Backup);
    EXPECT_EQ(event.result, 0);
    // The expected tree is taken from the live save after the backup, so the backup's own folders
    // have to be left out of it. Equality also proves that "stale.bin" of the previous backup and
    // the two leftovers did not get into the new one.
    EXPECT_EQ(Tree(save / "sce_backup"),
              Without(Without(Without(Tree(save), "sce_backup"), "sce_backup_tmp"),
                      "sce_backup_old"));
    EXPECT_TRUE(Tree(save / "sce_backup").contains("empty.bin="));
    EXPECT_TRUE(Tree(save / "sce_backup").contains("nested/deep/file.bin=deep"));
    EXPECT_FALSE(std::filesystem::exists(save / "sce_backup_tmp"));
    EXPECT_FALSE(std::filesystem::exists(save / "sce_backup_old"));
    float progress = 0;
    ASSERT_EQ(sceSaveDataGetProgress(&progress), 0);
    EXPECT_EQ(progress, 1.0f);
    ASSERT_EQ(sceSaveDataClearProgress(), 0);
    ASSERT_EQ(sceSaveDataGetProgress(&progress), 0);
    EXPECT_EQ(progress, 0.0f);
    EXPECT_EQ(sceSaveDataGetProgress(nullptr), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_TRUE(LoggedContains("Backing up the following directory"));
    EXPECT_TRUE(LoggedContains("Backup finished"));
}

TEST_F(Backups, WorkerPausesAfterEachBackupUntilStopped) {
    MakeSave("FIRST");
    MakeSave("SECOND");
    ASSERT_EQ(RequestBackup("FIRST"), 0);
    ASSERT_EQ(NextEvent().dir_name, "FIRST");
    // The pause holds the next request back...
    ASSERT_EQ(RequestBackup("SECOND"), 0);
    // A save counts as being backed up from the moment its request is queued, before the worker
    // has touched it.
    EXPECT_TRUE(Backup::IsBackupExecutingFor(Folder("SECOND")));
    // The pause still reads as Running, not as Waiting. A test that needs the worker to take up a
    // request at once therefore restarts it first, which cuts the pause short.
    EXPECT_EQ(Backup::GetWorkerStatus(), Backup::WorkerStatus::Running);
    // ...and a second request for a queued name is dropped without a word.
    EXPECT_FALSE(Backup::NewRequest(1, Title, "SECOND", SaveDataEventType::Backup));
    // A stop ends the pause; what was queued is not worked on.
    StopWorker();
    EXPECT_EQ(Backup::GetWorkerStatus(), Backup::WorkerStatus::NotStarted);
    EXPECT_FALSE(std::filesystem::exists(Folder("SECOND") / "sce_backup"));
    EXPECT_FALSE(Backup::IsBackupExecutingFor(Folder("SECOND")));
    // Dropping a queued request at a stop makes no event, so a caller waiting for one would wait
    // in vain.
    EXPECT_FALSE(Backup::PopLastEvent());
    // Start and stop do nothing twice.
    StopWorker();
    Backup::StartThread();
    Backup::StartThread();
    // Checked without any wait: the status is expected to be set by the time StartThread returns.
    EXPECT_EQ(Backup::GetWorkerStatus(), Backup::WorkerStatus::Waiting);
}

TEST_F(Backups, AStopDuringThePauseLeavesTheWorkerStopped) {
    // On one CPU the worker woken out of its pause tends to run before the stopping thread goes
    // on, which is when a late status store would leave the worker marked as stopping for good.
    cpu_set_t all;
    // Pid 0 means the calling thread. Threads it creates later inherit its mask, which is how the
    // workers started below come to share the one CPU.
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Picks the first CPU this thread may use, not CPU 0, which may be outside the allowed set: a
    // mask of {2, 3} gives 2.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    // A destructor puts the mask back because a failed ASSERT returns from the middle of the test;
    // otherwise the tests after it would stay pinned to one CPU.
    struct RestoreAffinity {
        cpu_set_t set;
        ~RestoreAffinity() {
            sched_setaffinity(0, sizeof(set), &set);
        }
    } restore{all};
    // The worker started by the fixture runs on every CPU; this test wants one of its own.
    StopWorker();
    MakeSave("PAUSED");
    // Which thread goes first is up to the scheduler, so one round proves little; the stop is
    // repeated to meet the unlucky order.
    for (int round = 0; round < 100; ++round) {
        Backup::StartThread();
        ASSERT_EQ(RequestBackup("PAUSED"), 0);
        // Once the event can be popped the copying is over, so the stop below falls at or close to
        // the start of the pause.
        ASSERT_EQ(NextEvent().dir_name, "PAUSED");
        Backup::StopThread();
        ASSERT_TRUE(::Test::WaitUntil([] {
            return Backup::GetWorkerStatus() == Backup::WorkerStatus::NotStarted;
        })) << "round " << round << ": " << Backup::WorkerStatusName(Backup::GetWorkerStatus());
    }
}

TEST_F(Backups, StopFromTheHostWhileABackupRunsLeavesTheWorkerSound) {
    Block();
    // "QUEUED" needs no folder, as the stop throws the request away before the worker gets to it.
    ASSERT_TRUE(Backup::NewRequest(1, Title, "QUEUED", SaveDataEventType::Backup));
    // The host waits its 5 s, then empties the queue under the busy worker.
    Backup::StopThread();
    // The worker still sits in the hook, so it cannot have ended. Stopping, and not NotStarted,
    // tells a later start that the old thread is still there.
    EXPECT_EQ(Backup::GetWorkerStatus(), Backup::WorkerStatus::Stopping);
    EXPECT_FALSE(Backup::IsBackupExecutingFor(Folder("QUEUED")));
    Unblock();
    ASSERT_TRUE(::Test::WaitUntil(
        [] { return Backup::GetWorkerStatus() == Backup::WorkerStatus::NotStarted; }));
    // A stop does not cut off the backup in progress: the copy held at the gate is completed and
    // moved into place.
    EXPECT_EQ(::Test::ReadFile(Folder("BLOCK") / "sce_backup" / "file"), "blocked");
    // The next start joins the old worker and works as before.
    Backup::StartThread();
    MakeSave("AFTER");
    ASSERT_EQ(RequestBackup("AFTER"), 0);
    const BackupRequest event = NextEvent();
    EXPECT_EQ(event.dir_name, "AFTER");
    EXPECT_EQ(event.result, 0);
}

TEST_F(Backups, BusySavesAreRefused) {
    MakeSave("TARGET");
    ASSERT_EQ(Mount("TARGET", ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE), 0);
    EXPECT_EQ(RequestBackup("TARGET"), ORBIS_SAVE_DATA_ERROR_BUSY);
    // Another user's mount of the same name is not the same save to the backup call.
    EXPECT_EQ(RequestBackup("TARGET", nullptr, 2), 0);
    // The same struct serves two checks, first while the save is mounted and then while its backup
    // is queued. The two states have different errors, BUSY and BACKUP_BUSY.
    SaveDataCheckBackupData check{};
    check.dir_name = "TARGET";
    EXPECT_EQ(sceSaveDataCheckBackupData(&check), ORBIS_SAVE_DATA_ERROR_BUSY);
    EXPECT_EQ(RequestRestore("TARGET"), ORBIS_SAVE_DATA_ERROR_BUSY);
    ASSERT_EQ(Umount("/savedata0"), 0);
    // This event belongs to the request for user 2, which was accepted. Taking it here leaves the
    // queue empty for what follows.
    ASSERT_EQ(NextEvent().dir_name, "TARGET");
    // Ends the pause after that backup. During it the status reads Running, so Block would return
    // at once, before the worker had reached the gate.
    StopWorker();
    Backup::StartThread();

    Block();
    // "TARGET" is merely queued behind "BLOCK" here; that is enough to refuse the check, the
    // restore and the mount.
    ASSERT_EQ(RequestBackup("TARGET"), 0);
    EXPECT_EQ(sceSaveDataCheckBackupData(&check), ORBIS_SAVE_DATA_ERROR_BACKUP_BUSY);
    EXPECT_EQ(RequestRestore("TARGET"), ORBIS_SAVE_DATA_ERROR_BACKUP_BUSY);
    EXPECT_EQ(Mount("TARGET", ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE),
              ORBIS_SAVE_DATA_ERROR_BACKUP_BUSY);
    Unblock();
    // Waits until "BLOCK" is done, so that the stop meets the worker in its pause with "TARGET"
    // still waiting.
    ASSERT_TRUE(::Test::WaitUntil([this] { return !Backup::IsBackupExecutingFor(Folder("BLOCK")); }));
    // The stop drops the queued backup, so the save is free again.
    StopWorker();
    Backup::StartThread();
    EXPECT_EQ(Mount("TARGET", ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE), 0);
}

TEST_F(Backups, FailedBackupsKeepThePreviousOne) {
    MakeSave("DAMAGED", "torn");
    std::filesystem::create_directories(Folder("DAMAGED") / "sce_backup");
    ::Test::WriteFile(Folder("DAMAGED") / "sce_backup" / "game.bin", "good");
    // A crash while it was mounted: backing it up now would replace the good state.
    ::Test::WriteFile(Folder("DAMAGED") / "sce_sys" / "corrupted", "");
    // The call answers 0 although the backup is bound to fail: the damage is found by the worker
    // and reported in the event's result.
    ASSERT_EQ(RequestBackup("DAMAGED"), 0);
    BackupRequest event = NextEvent();
    EXPECT_EQ(event.result, ORBIS_SAVE_DATA_ERROR_INTERNAL);
    EXPECT_EQ(::Test::ReadFile(Folder("DAMAGED") / "sce_backup" / "game.bin"), "good");
    EXPECT_FALSE(LoggedLine("Failed to backup").empty());
    // Skips the pause, so that the next request is taken up at once.
    StopWorker();
    Backup::StartThread();

    // No save of this name was made. The request is still accepted, and the failed backup must not
    // create the folder as a side effect.
    ASSERT_EQ(RequestBackup("VANISHED"), 0);
    event = NextEvent();
    EXPECT_EQ(event.dir_name, "VANISHED");
    EXPECT_EQ(event.result, ORBIS_SAVE_DATA_ERROR_INTERNAL);
    EXPECT_FALSE(std::filesystem::exists(Folder("VANISHED")));
}

TEST_F(Backups, TheBackupTakesWholeFilesOnly) {
    MakeSave("SAVE", "state");
    const auto save = Folder("SAVE");
    // Replaces of the writer's in progress: each "<name>.new" beside its file.
    ASSERT_TRUE(::Test::WriteFile(save / "memory.dat", "whole"));
    ASSERT_TRUE(::Test::WriteFile(save / "memory.dat.new", "half"));
    ASSERT_TRUE(::Test::WriteFile(save / "sce_sys" / "param.sfo.new", "half"));
    // The game's own file, whatever it is called, is the game's.
    ASSERT_TRUE(::Test::WriteFile(save / "notes.new", "notes"));
    // Gone between the listing and its copy, as a replace's "<name>.new" goes.
    ASSERT_TRUE(::Test::WriteFile(save / "gone.bin", "gone"));
    // Runs on the worker just before the copying starts and takes the file away there. `save` is
    // captured by value, so the hook does not depend on this function's locals.
    Backup::Detail::SetBeforeCopy([save](const std::filesystem::path& folder) {
        if (folder == save) {
            std::filesystem::remove(save / "gone.bin");
        }
    });
    ASSERT_EQ(RequestBackup("SAVE"), 0);
    const BackupRequest event = NextEvent();
    Backup::Detail::SetBeforeCopy(nullptr);
    EXPECT_EQ(event.result, 0);
    const auto copied = Tree(save / "sce_backup");
    EXPECT_TRUE(copied.contains("memory.dat=whole"));
    // Ending in ".new" is not enough to be left out: "memory.dat.new" and "param.sfo.new" lie
    // beside the file they would replace, while there is no "notes" beside "notes.new".
    EXPECT_TRUE(copied.contains("notes.new=notes"));
    EXPECT_TRUE(copied.contains("game.bin=state"));
    // Matched by prefix because an entry carries its contents: a copied file would show up as
    // "gone.bin=gone", which a search for the bare name would miss.
    for (const char* left_out : {"memory.dat.new", "sce_sys/param.sfo.new", "gone.bin"}) {
        EXPECT_EQ(std::count_if(copied.begin(), copied.end(),
                                [&](const std::string& e) { return e.starts_with(left_out); }),
                  0)
            << left_out;
    }
    // A success says so only when nothing went wrong on the way.
    EXPECT_EQ(Logged().find("<Error>"), std::string::npos) << Logged();
}

TEST_F(Backups, APipeOrALinkToOneInASaveFailsItsBackupAtOnce) {
    struct Case {
        const char* dir;
        std::function<void(const std::filesystem::path& entry)> make;
    };
    // In the first case the pipe lies outside the save and a link leads to it, so a check of the
    // entry itself that does not follow the link would not see a pipe. In the second the pipe is
    // in the save.
    const Case cases[] = {
        {"LINK",
         [this](const auto& entry) {
             const auto elsewhere = tmp / "elsewhere";
             ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
             std::filesystem::create_symlink(elsewhere, entry);
         }},
        {"PIPE",
         [this](const auto& entry) {
             // Remembered for ReleasePipe, should the worker end up waiting on it after all.
             pipe = entry;
             ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        MakeSave(c.dir, "state");
        const auto save = Folder(c.dir);
        std::filesystem::create_directories(save / "sce_backup");
        ASSERT_TRUE(::Test::WriteFile(save / "sce_backup" / "game.bin", "previous"));
        c.make(save / "odd");
        // The second case would otherwise wait out the pause left by the first.
        StopWorker();
        Backup::StartThread();
        ASSERT_EQ(RequestBackup(c.dir), 0);
        // Nobody writes to the pipe, so a worker that opened it would hang and no event would
        // come; getting one with an error shows that the pipe was left unopened.
        EXPECT_EQ(NextEvent().result, ORBIS_SAVE_DATA_ERROR_INTERNAL);
        EXPECT_EQ(Tree(save / "sce_backup"), std::set<std::string>{"game.bin=previous"});
        EXPECT_TRUE(LoggedContains((save / "odd").string() + " is not a regular file"));
    }
}

TEST_F(Backups, RestorePutsBackExactlyTheBackup) {
    MakeSave("SAVE", "old");
    ASSERT_EQ(RequestBackup("SAVE"), 0);
    ASSERT_EQ(NextEvent().result, 0);
    // Taken before the save is changed, as the reference for both the restored save and the backup
    // itself, which the restore must leave as it was.
    const auto backup_tree = Tree(Folder("SAVE") / "sce_backup");
    ASSERT_EQ(Mount("SAVE", ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE), 0);
    ::Test::WriteFile(Folder("SAVE") / "game.bin", "new");
    ::Test::WriteFile(Folder("SAVE") / "later.bin", "later");
    ASSERT_EQ(Umount("/savedata0"), 0);

    ASSERT_EQ(RequestRestore("SAVE"), 0);
    // "later.bin" is not in the backup, so this holds only if the restore removes what was added
    // since, besides putting the old "game.bin" back.
    EXPECT_EQ(Without(Tree(Folder("SAVE")), "sce_backup"), backup_tree);
    EXPECT_EQ(Tree(Folder("SAVE") / "sce_backup"), backup_tree);
    EXPECT_EQ(::Test::ReadFile(Folder("SAVE") / "game.bin"), "old");

    MakeSave("NOBACKUP");
    // A restore clears the save before it copies, so a missing backup has to be noticed before the
    // first file goes. The tree is compared after the calls to prove it.
    const auto before = Tree(Folder("NOBACKUP"));
    EXPECT_EQ(RequestRestore("NOBACKUP"), ORBIS_SAVE_DATA_ERROR_NOT_FOUND);
    EXPECT_EQ(Tree(Folder("NOBACKUP")), before);
    EXPECT_FALSE(Backup::Restore(Folder("MISSING")));
    EXPECT_FALSE(Backup::Restore(Folder("NOBACKUP")));
    EXPECT_EQ(Tree(Folder("NOBACKUP")), before);
    // A name that would lead out of the folder of saves is turned down as a bad parameter, before
    // any lookup that could answer NOT_FOUND.
    EXPECT_EQ(RequestRestore("../x"), ORBIS_SAVE_DATA_ERROR_PARAMETER);
}

TEST_F(Backups, ABackupWithoutAGoodParamSfoIsNeverRestored) {
    struct Case {
        const char* dir;
        std::function<void(const std::filesystem::path& backup)> spoil;
        std::int32_t check; // what check and restore answer
    };
    // A "param.sfo" that is missing, alone or with its folder, counts as no backup at all,
    // NOT_FOUND. One that is there but cannot be used, be it garbage, empty or a pipe, is BROKEN.
    const Case cases[] = {
        {"NO_SFO",
         [](const auto& backup) { std::filesystem::remove(backup / "sce_sys" / "param.sfo"); },
         ORBIS_SAVE_DATA_ERROR_NOT_FOUND},
        {"NO_SYS", [](const auto& backup) { std::filesystem::remove_all(backup / "sce_sys"); },
         ORBIS_SAVE_DATA_ERROR_NOT_FOUND},
        {"BAD_SFO",
         [](const auto& backup) { ::Test::WriteFile(backup / "sce_sys" / "param.sfo", "broken"); },
         ORBIS_SAVE_DATA_ERROR_BROKEN},
        {"EMPTY_SFO",
         [](const auto& backup) { ::Test::WriteFile(backup / "sce_sys" / "param.sfo", ""); },
         ORBIS_SAVE_DATA_ERROR_BROKEN},
        // Last: a restore that took it would wait on the pipe for ever.
        {"PIPE_SFO",
         [this](const auto& backup) {
             // mkfifo fails if the path exists, so the regular file has to go first.
             std::filesystem::remove(backup / "sce_sys" / "param.sfo");
             pipe = backup / "sce_sys" / "param.sfo";
             ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
         },
         ORBIS_SAVE_DATA_ERROR_BROKEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        MakeSave(c.dir, "good");
        const auto save = Folder(c.dir);
        const auto backup = save / "sce_backup";
        // The backup is put together by hand, without the worker, so there is no event to collect
        // and no pause between the cases.
        std::filesystem::create_directories(backup);
        std::filesystem::copy(save / "sce_sys", backup / "sce_sys",
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(save / "game.bin", backup / "game.bin");
        c.spoil(backup);
        // Left by a crash while mounted: the save asks for its backup.
        ASSERT_TRUE(::Test::WriteFile(save / "sce_sys" / "corrupted", ""));
        const auto before = Tree(save);

        SaveDataParam param{};
        // A marker value: if it is still 77 after the failed check, nothing was written into the
        // caller's struct.
        param.user_param = 77;
        SaveDataCheckBackupData check{};
        check.user_id = 1;
        check.dir_name = c.dir;
        EXPECT_EQ(sceSaveDataCheckBackupData(&check), c.check);
        check.param = &param;
        EXPECT_EQ(sceSaveDataCheckBackupData(&check), c.check);
        EXPECT_EQ(param.user_param, 77u);
        EXPECT_EQ(RequestRestore(c.dir), c.check);
        EXPECT_FALSE(Backup::Restore(save));
        // The "corrupted" file makes the mount try the backup. As that is unusable the mount fails
        // with BROKEN in each case, also where the check said NOT_FOUND.
        EXPECT_EQ(Mount(c.dir, ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE),
                  ORBIS_SAVE_DATA_ERROR_BROKEN);
        // Neither the check, the restores nor the mount may change anything; the damaged save may
        // be the last data there is.
        EXPECT_EQ(Tree(save), before);
    }
}

TEST_F(Backups, ACrashBetweenTheTwoRenamesLosesNoBackup) {
    // The previous backup only in "sce_backup_old", the new copy whole in "sce_backup_tmp".
    const auto stage = [this](const std::string& dir) {
        MakeSave(dir, "current");
        std::filesystem::create_directories(Folder(dir) / "sce_backup_old" / "sce_sys");
        std::filesystem::copy_file(Folder(dir) / "sce_sys" / "param.sfo",
                                   Folder(dir) / "sce_backup_old" / "sce_sys" / "param.sfo");
        ::Test::WriteFile(Folder(dir) / "sce_backup_old" / "game.bin", "previous");
        std::filesystem::create_directories(Folder(dir) / "sce_backup_tmp");
        ::Test::WriteFile(Folder(dir) / "sce_backup_tmp" / "game.bin", "current");
    };
    stage("RESTORED");
    ASSERT_EQ(RequestRestore("RESTORED"), 0);
    EXPECT_EQ(::Test::ReadFile(Folder("RESTORED") / "game.bin"), "previous");

    stage("MOUNTED");
    ::Test::WriteFile(Folder("MOUNTED") / "sce_sys" / "corrupted", "");
    // The "corrupted" marker is what makes this mount restore; it has to find the old backup in
    // the same way as an explicit restore.
    ASSERT_EQ(Mount("MOUNTED", ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE), 0);
    EXPECT_EQ(::Test::ReadFile(Folder("MOUNTED") / "game.bin"), "previous");
    ASSERT_EQ(Umount("/savedata0"), 0);

    stage("CHECKED");
    // A new backup started from this state must succeed in spite of both leftovers, and clear the
    // old one away once its own copy is in place.
    ASSERT_EQ(RequestBackup("CHECKED"), 0);
    ASSERT_EQ(NextEvent().result, 0);
    EXPECT_EQ(::Test::ReadFile(Folder("CHECKED") / "sce_backup" / "game.bin"), "current");
    EXPECT_FALSE(std::filesystem::exists(Folder("CHECKED") / "sce_backup_old"));
}

TEST_F(Backups, AnInterruptedRestoreIsFinishedBeforeAnythingElse) {
    MakeSave("SAVE", "good");
    ASSERT_EQ(RequestBackup("SAVE"), 0);
    ASSERT_EQ(NextEvent().result, 0);
    const auto backup_tree = Tree(Folder("SAVE") / "sce_backup");
    // A restore that stopped after clearing the save and copying only part of the backup.
    const auto save = Folder("SAVE");
    // Builds the half-done state by hand: the save emptied, the "sce_backup_restoring" marker set,
    // "game.bin" cut to "go" and "sce_sys" still missing. The backup itself stays whole.
    for (const char* entry : {"sce_sys", "game.bin"}) {
        std::filesystem::remove_all(save / entry);
    }
    ::Test::WriteFile(save / "sce_backup_restoring", "");
    ::Test::WriteFile(save / "game.bin", "go");

    // No later backup copies the half-restored save over the good one.
    StopWorker();
    Backup::StartThread();
    ASSERT_EQ(RequestBackup("SAVE"), 0);
    EXPECT_EQ(NextEvent().result, ORBIS_SAVE_DATA_ERROR_INTERNAL);
    EXPECT_EQ(Tree(save / "sce_backup"), backup_tree);

    // The save counts as existing and the mount finishes the restore.
    ASSERT_EQ(Mount("SAVE", ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE), 0);
    EXPECT_EQ(::Test::ReadFile(save / "game.bin"), "good");
    // The marker must go once the restore is complete, or later mounts would restore again and
    // throw away newer progress.
    EXPECT_FALSE(std::filesystem::exists(save / "sce_backup_restoring"));
    ASSERT_EQ(Umount("/savedata0"), 0);
    EXPECT_EQ(Without(Tree(save), "sce_backup"), backup_tree);
}

TEST_F(Backups, CheckReadsTheBackupsParametersAndIcon) {
    MakeSave("SAVE");
    SaveDataCheckBackupData check{};
    check.user_id = 1;
    check.dir_name = "SAVE";
    EXPECT_EQ(sceSaveDataCheckBackupData(&check), ORBIS_SAVE_DATA_ERROR_NOT_FOUND);

    ASSERT_EQ(Mount("SAVE", ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE), 0);
    const std::string title = "Backed up";
    // The size counts the terminating zero as well, hence the + 1.
    ASSERT_EQ(sceSaveDataSetParam(Point("/savedata0").get(), SaveDataParamType::TITLE,
                                  title.c_str(), title.size() + 1),
              0);
    // Unmounting this way queues the backup by itself; its event carries UmountBackup as origin,
    // which tells it from one the game asked for.
    ASSERT_EQ(sceSaveDataUmountWithBackup(Point("/savedata0").get()), 0);
    const BackupRequest event = NextEvent();
    EXPECT_EQ(event.origin, SaveDataEventType::UmountBackup);
    EXPECT_FALSE(Backup::PopLastEvent());

    SaveDataParam param{};
    // The buffer is smaller than the icon written below, 8 bytes against 10, to show what happens
    // to an icon that does not fit.
    std::vector<std::uint8_t> buffer(8, 0xEE);
    SaveDataIcon icon{};
    icon.buf = buffer.data();
    icon.buf_size = buffer.size();
    icon.data_size = 77;
    check.param = &param;
    check.icon = &icon;
    ASSERT_EQ(sceSaveDataCheckBackupData(&check), 0);
    EXPECT_STREQ(param.title, "Backed up");
    EXPECT_EQ(icon.data_size, 77u); // no icon: untouched
    ::Test::WriteFile(Folder("SAVE") / "sce_backup" / "sce_sys" / "icon0.png", "0123456789");
    ASSERT_EQ(sceSaveDataCheckBackupData(&check), 0);
    // The size reported is that of the whole icon, 10, while the copy stops at the buffer's 8
    // bytes: "01234567". A caller can tell from the two numbers that it was cut.
    EXPECT_EQ(icon.data_size, 10u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "01234567");

    check.dir_name = nullptr;
    EXPECT_EQ(sceSaveDataCheckBackupData(&check), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_EQ(sceSaveDataCheckBackupData(nullptr), ORBIS_SAVE_DATA_ERROR_PARAMETER);
}

// What the callback saw, as parallel vectors: the same index in each belongs to the same delivery.
// The callback fills them while the test thread looks on, so both sides take the lock.
struct Delivered {
    std::mutex lock;
    std::vector<SaveDataEvent> events;
    std::vector<void*> user_data;
    std::vector<bool> in_callback;
    std::vector<std::int32_t> terminate_status;
    std::vector<std::int32_t> register_status;
};
// Global because the callback is a plain function, and its user data is itself under test. It
// outlives a test, so a test that counts deliveries has to clear it first.
Delivered g_delivered;

void RecordEvent(const SaveDataEvent* event, void* user_data) {
    // Held to the end of the function, so a test that sees one event through DeliveredCount also
    // finds the entries of the other vectors complete.
    const std::lock_guard lock{g_delivered.lock};
    g_delivered.events.push_back(*event);
    g_delivered.user_data.push_back(user_data);
    g_delivered.in_callback.push_back(InEventCallback());
    g_delivered.terminate_status.push_back(sceSaveDataTerminate());
    // Registering again from inside the callback must not block.
    g_delivered.register_status.push_back(sceSaveDataRegisterEventCallback(&RecordEvent, user_data));
}

std::size_t DeliveredCount() {
    const std::lock_guard lock{g_delivered.lock};
    return g_delivered.events.size();
}

TEST_F(Backups, EventsReachTheCallbackAndStayQueuedForPolling) {
    {
        const std::lock_guard lock{g_delivered.lock};
        g_delivered.events.clear();
        g_delivered.user_data.clear();
        g_delivered.in_callback.clear();
        g_delivered.terminate_status.clear();
        g_delivered.register_status.clear();
    }
    const std::string title = "CUSA000011234";
    // Both names are longer than an event can hold: 31 characters of the 40 and 9 of the title's
    // 13, "CUSA00001", are expected to arrive.
    const std::string long_dir(40, 'D');
    {
        // Init picks the title up from the global PSF, which is reset straight after so that the
        // title does not carry over into other tests.
        PSF::Instance().AddString("INSTALL_DIR_SAVEDATA", title);
        Init();
        PSF::Instance() = PSF{};
    }
    ASSERT_EQ(Create(long_dir), 0);
    ASSERT_EQ(Umount("/savedata0"), 0);
    int user_data = 0;
    EXPECT_EQ(sceSaveDataRegisterEventCallback(nullptr, &user_data),
              ORBIS_SAVE_DATA_ERROR_PARAMETER);
    ASSERT_EQ(sceSaveDataRegisterEventCallback(&RecordEvent, &user_data), 0);
    EXPECT_TRUE(LoggedContains("Registered save event callback"));

    // A save-memory write's backup makes no event at all.
    ASSERT_TRUE(Backup::NewRequest(1, title, long_dir, SaveDataEventType::NoEvent));
    // With no event to wait for, the finished folder is the sign that the backup has been made.
    ASSERT_TRUE(::Test::WaitUntil([&] { return std::filesystem::exists(
                                            Folder(long_dir, title) / "sce_backup"); }));
    // Waits for the worker to end, so that a callback it was still about to make would be counted
    // by the check below.
    StopWorker();
    EXPECT_EQ(DeliveredCount(), 0u);
    EXPECT_FALSE(Backup::PopLastEvent());
    Backup::StartThread();

    ASSERT_EQ(RequestBackup(long_dir), 0);
    ASSERT_TRUE(::Test::WaitUntil([] { return DeliveredCount() == 1; }));
    {
        const std::lock_guard lock{g_delivered.lock};
        const SaveDataEvent& event = g_delivered.events[0];
        EXPECT_EQ(event.type, 2u);
        EXPECT_EQ(event.error_code, 0);
        EXPECT_EQ(event.user_id, 1);
        EXPECT_EQ(std::string(event.title_id), title.substr(0, 9));
        EXPECT_EQ(std::string(event.dir_name), long_dir.substr(0, 31));
        EXPECT_TRUE(std::all_of(std::begin(event.reserved), std::end(event.reserved),
                                [](auto b) { return b == 0; }));
        EXPECT_EQ(g_delivered.user_data[0], &user_data);
        EXPECT_TRUE(g_delivered.in_callback[0]);
        EXPECT_EQ(g_delivered.terminate_status[0], ORBIS_SAVE_DATA_ERROR_BUSY);
        EXPECT_EQ(g_delivered.register_status[0], 0);
    }
    // The mark belongs to the delivery: on the test's own thread, outside the callback, it is not
    // set.
    EXPECT_FALSE(InEventCallback());
    // The log line has the full 40-character name; the shortening happens only in the event's
    // fixed-size fields.
    EXPECT_TRUE(LoggedContains("Delivering backup event: type=2, error=0, dir=" + long_dir));

    // The same event waits for polling too.
    SaveDataEvent polled;
    // Filled with a pattern to show which bytes the call writes. The event handed to the callback
    // had its reserved bytes zeroed, whereas here they keep the caller's 0x5A.
    std::memset(&polled, 0x5A, sizeof(polled));
    ASSERT_EQ(sceSaveDataGetEventResult(nullptr, &polled), 0);
    EXPECT_EQ(polled.type, 2u);
    EXPECT_EQ(std::string(polled.title_id), title.substr(0, 9));
    EXPECT_EQ(std::string(polled.dir_name), long_dir.substr(0, 31));
    EXPECT_EQ(polled.reserved[0], 0x5A); // only the listed fields are written
    std::memset(&polled, 0x5A, sizeof(polled));
    // The first poll took the event off the queue. With nothing left the caller's struct is not
    // touched, as the pattern in `type` shows.
    EXPECT_EQ(sceSaveDataGetEventResult(nullptr, &polled), ORBIS_SAVE_DATA_ERROR_NOT_FOUND);
    EXPECT_EQ(polled.type, 0x5A5A5A5Au);
    EXPECT_EQ(sceSaveDataGetEventResult(nullptr, nullptr), ORBIS_SAVE_DATA_ERROR_PARAMETER);

    // After unregistering, backups reach the queue only.
    EXPECT_EQ(sceSaveDataUnregisterEventCallback(nullptr), 0);
    StopWorker();
    Backup::StartThread();
    ASSERT_EQ(RequestBackup(long_dir), 0);
    EXPECT_EQ(NextEvent().origin, SaveDataEventType::Backup);
    // Still the one delivery from before, although a further backup has finished by now.
    EXPECT_EQ(DeliveredCount(), 1u);
}

TEST_F(Backups, TheEventQueueKeepsTheNewestTwenty) {
    // 21 events go into a queue of 20, so "0", the oldest, is pushed out.
    for (int i = 0; i < 21; ++i) {
        BackupRequest event;
        event.dir_name = std::to_string(i);
        event.origin = SaveDataEventType::Backup;
        Backup::PushLastEvent(event);
    }
    // Despite its name PopLastEvent hands out the oldest event first: "1" up to "20", and then
    // nothing.
    for (int i = 1; i < 21; ++i) {
        EXPECT_EQ(Backup::PopLastEvent().value().dir_name, std::to_string(i));
    }
    EXPECT_FALSE(Backup::PopLastEvent());
}

TEST_F(Backups, UnregisterAndCallsBeforeInitialisation) {
    // Undoes the Init of SetUp. Unregistering still answers 0 in this state, while the other calls
    // below are refused.
    ASSERT_EQ(sceSaveDataTerminate(), 0);
    EXPECT_EQ(sceSaveDataUnregisterEventCallback(nullptr), 0);
    EXPECT_EQ(sceSaveDataRegisterEventCallback(&RecordEvent, nullptr),
              ORBIS_SAVE_DATA_ERROR_NOT_INITIALIZED);
    SaveDataEvent event{};
    EXPECT_EQ(sceSaveDataGetEventResult(nullptr, &event), ORBIS_SAVE_DATA_ERROR_NOT_INITIALIZED);
    // No save was made here, yet the answer is NOT_INITIALIZED: that check comes before the save
    // is looked at.
    EXPECT_EQ(RequestBackup("SAVE"), ORBIS_SAVE_DATA_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(sceSaveDataClearProgress(), ORBIS_SAVE_DATA_ERROR_NOT_INITIALIZED);
}

} // namespace
} // namespace SaveDataTest
