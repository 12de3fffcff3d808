// Advisory locks, waiting for ready descriptors, and what socket descriptors are handed to.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/devices/base_device.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/net/net_kernel.h"
#include "core/libraries/network/kernel_sockets.h"
#include "file_calls_fixture.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Kernel;
using namespace std::chrono_literals;
using Core::FileSys::File;
using Core::FileSys::FileType;
using Core::FileSys::HandleTable;
using KernelTest::FileCallsTest;

// A socket descriptor as the network library would make one.
int MakeSocketDescriptor() {
    // Only the type, the name and the opened flag are filled in, with no socket behind them. The
    // caller must take the record out of the table again, or TearDown reports the descriptor as
    // left open.
    auto record = std::make_shared<File>();
    record->type = FileType::Socket;
    record->guest_name = "net";
    record->is_opened = true;
    return HandleTable::GetInstance()->CreateHandle(std::move(record));
}

using LockCalls = FileCallsTest;

TEST_F(LockCalls, OperationsAndDescriptorsAreChecked) {
    const int fd = Open("/data/file.txt");
    const int socket = MakeSocketDescriptor();
    struct Case {
        int fd;
        int operation;
        int error;
    };
    // A valid operation names exactly one of shared, exclusive and unlock, with the non-blocking
    // flag as an optional extra. That flag alone asks for nothing and is refused, while unlocking
    // without a hold succeeds.
    const Case cases[] = {
        {fd, 0, POSIX_EINVAL},
        {fd, ORBIS_LOCK_SH | ORBIS_LOCK_EX, POSIX_EINVAL},
        {fd, 16, POSIX_EINVAL},
        {fd, -1, POSIX_EINVAL},
        {fd, ORBIS_LOCK_NB, POSIX_EINVAL},
        {fd, ORBIS_LOCK_UN | ORBIS_LOCK_NB, 0},
        {fd, ORBIS_LOCK_UN, 0},
        {40, ORBIS_LOCK_SH, POSIX_EBADF},
        {socket, ORBIS_LOCK_EX, POSIX_EOPNOTSUPP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fd) + " op " + std::to_string(c.operation));
        *__Error() = 0;
        EXPECT_EQ(posix_flock(c.fd, c.operation), c.error == 0 ? 0 : -1);
        EXPECT_EQ(Errno(), c.error);
    }
    EXPECT_EQ(FlockRegistry::Instance().Size(), 0u) << "unlocking nothing creates nothing";
    // Taken out of the table directly, the same way it was put in.
    HandleTable::GetInstance()->DeleteHandle(socket);
    EXPECT_EQ(posix_close(fd), 0);
}

// Both descriptors are used from one thread and still conflict: a hold belongs to the descriptor,
// not to the thread. The second path is spelt differently but leads to the same file, and so to
// the same lock.
TEST_F(LockCalls, SharedExclusiveUpgradeAndDowngrade) {
    const int a = Open("/data/file.txt");
    const int b = Open("/data/./dir/../file.txt", ORBIS_O_RDWR);
    EXPECT_EQ(posix_flock(a, ORBIS_LOCK_SH), 0);
    EXPECT_EQ(posix_flock(b, ORBIS_LOCK_SH), 0);
    // An upgrade needs the other holders gone. Both attempts fail while each descriptor still has
    // its shared hold, and a succeeds once b has unlocked.
    EXPECT_EQ(posix_flock(a, ORBIS_LOCK_EX | ORBIS_LOCK_NB), -1);
    EXPECT_EQ(Errno(), POSIX_EWOULDBLOCK);
    EXPECT_EQ(sceKernelFlock(b, ORBIS_LOCK_EX | ORBIS_LOCK_NB),
              static_cast<std::int32_t>(0x80020023));
    // A busy lock is an ordinary answer to a non-blocking request, so it returns its code (0x23 =
    // 35) without an error in the log.
    EXPECT_FALSE(LoggedContains("sceKernelFlock: error"));
    EXPECT_EQ(posix_flock(b, ORBIS_LOCK_UN), 0);
    EXPECT_EQ(posix_flock(a, ORBIS_LOCK_EX | ORBIS_LOCK_NB), 0) << "the upgrade of the only holder";
    // Asked for without the non-blocking flag: if the holder had to wait for itself, the test
    // would hang here.
    EXPECT_EQ(posix_flock(a, ORBIS_LOCK_EX), 0) << "held already";
    EXPECT_EQ(posix_flock(b, ORBIS_LOCK_SH | ORBIS_LOCK_NB), -1);
    EXPECT_EQ(Errno(), POSIX_EWOULDBLOCK);
    EXPECT_EQ(posix_flock(a, ORBIS_LOCK_SH), 0) << "the downgrade";
    EXPECT_EQ(posix_flock(b, ORBIS_LOCK_SH | ORBIS_LOCK_NB), 0);
    // One entry serves the file, however many descriptors hold it.
    EXPECT_EQ(FlockRegistry::Instance().Size(), 1u);
    EXPECT_EQ(posix_close(a), 0);
    EXPECT_EQ(posix_close(b), 0);
    EXPECT_EQ(FlockRegistry::Instance().Size(), 0u) << "closing released both holds";
}

// Two guest paths of one host file share a lock.
TEST_F(LockCalls, TwoMountsOfOneFolderShareTheLock) {
    // The same host folder under a second guest path. TearDown does not know this mount, so the
    // test unmounts it after closing its descriptors.
    Core::FileSys::MntPoints::GetInstance()->Mount(root / "data", "/mnt/usb0", false);
    const int a = Open("/data/file.txt");
    const int b = Open("/mnt/usb0/file.txt");
    EXPECT_EQ(posix_flock(a, ORBIS_LOCK_EX), 0);
    EXPECT_EQ(posix_flock(b, ORBIS_LOCK_SH | ORBIS_LOCK_NB), -1);
    EXPECT_EQ(Errno(), POSIX_EWOULDBLOCK);
    EXPECT_EQ(posix_close(a), 0);
    EXPECT_EQ(posix_close(b), 0);
    Core::FileSys::MntPoints::GetInstance()->Unmount("/mnt/usb0");
}

TEST_F(LockCalls, WaitersWakeWhenTheHolderUnlocksOrCloses) {
    const int holder = Open("/data/file.txt");
    const int waiter = Open("/data/file.txt");
    ASSERT_EQ(posix_flock(holder, ORBIS_LOCK_EX), 0);
    // Starts at 1, which is neither success (0) nor failure (-1), so reading 1 later means that
    // the call has not returned.
    std::atomic<int> result{1};
    std::thread shared{[&] { result = posix_flock(waiter, ORBIS_LOCK_SH); }};
    // Gives the thread time to reach the wait. If it is slower than that, result is still 1 and
    // the check below passes all the same.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result, 1) << "still waiting";
    ASSERT_EQ(posix_flock(holder, ORBIS_LOCK_UN), 0);
    shared.join();
    EXPECT_EQ(result, 0);

    // Now the other way round, released by close.
    std::thread exclusive{[&] { result = posix_flock(holder, ORBIS_LOCK_EX); }};
    // The descriptor named waiter has the shared hold now, so the exclusive request waits until
    // closing it lets go.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posix_close(waiter), 0);
    exclusive.join();
    EXPECT_EQ(result, 0);

    // A waiter whose own descriptor is closed leaves with EBADF.
    const int other = Open("/data/file.txt");
    // The error is fetched inside the thread, straight after the call that set it. The descriptor
    // named holder has the exclusive hold at this point, so the new request has to wait.
    std::atomic<int> error{0};
    std::thread doomed{[&] {
        result = posix_flock(other, ORBIS_LOCK_SH);
        error = Errno();
    }};
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posix_close(other), 0);
    doomed.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, POSIX_EBADF);
    EXPECT_EQ(posix_close(holder), 0);
    // The waiter that was turned away must not leave an entry behind either.
    EXPECT_EQ(FlockRegistry::Instance().Size(), 0u);
}

// Many threads take and drop exclusive holds: no two ever hold at once.
TEST_F(LockCalls, ExclusiveHoldsNeverOverlap) {
    constexpr int Threads = 6;
    constexpr int Rounds = 300;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            // Each thread opens a descriptor of its own. With a shared one, every thread would
            // count as the present holder and nothing would be excluded.
            const int fd = posix_open("/data/file.txt", ORBIS_O_RDONLY, 0);
            for (int i = 0; i < Rounds; ++i) {
                // A failed lock is counted as an overlap, so the final 0 also shows that every
                // request was granted.
                if (posix_flock(fd, ORBIS_LOCK_EX) != 0) {
                    ++overlaps;
                    continue;
                }
                // fetch_add returns the count before the addition: 0 when the thread is alone,
                // more when another is inside.
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                // Has to come before the lock is given up, or the next holder could still find
                // this thread counted.
                inside.fetch_sub(1);
                // Even rounds unlock at once, odd ones go down to a shared hold first. The unlock
                // that follows ends that hold, and on even rounds it has nothing left to release.
                posix_flock(fd, i % 2 == 0 ? ORBIS_LOCK_UN : ORBIS_LOCK_SH);
                posix_flock(fd, ORBIS_LOCK_UN);
            }
            posix_close(fd);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(FlockRegistry::Instance().Size(), 0u);
}

using SelectCalls = FileCallsTest;

// Descriptor n is bit n % 64 of word n / 64: 1000 is bit 40 of word 15. There is no range check,
// so the numbers must fit the set.
OrbisFdSet SetOf(std::initializer_list<int> fds) {
    OrbisFdSet set{};
    for (const int fd : fds) {
        set.bits[fd / 64] |= std::uint64_t{1} << (fd % 64);
    }
    return set;
}

TEST_F(SelectCalls, FilesAreAlwaysReady) {
    const int fd = Open("/data/file.txt");
    OrbisFdSet read = SetOf({fd});
    OrbisFdSet write = SetOf({fd});
    OrbisFdSet except = SetOf({fd});
    OrbisKernelTimeval zero{0, 0};
    // The first argument is the highest descriptor plus one. The result counts ready entries over
    // all the sets, so one file ready to read and to write gives 2, and its bit in the third set
    // is cleared.
    EXPECT_EQ(posix_select(fd + 1, &read, &write, &except, &zero), 2);
    EXPECT_EQ(read.bits[0], SetOf({fd}).bits[0]);
    EXPECT_EQ(write.bits[0], SetOf({fd}).bits[0]);
    EXPECT_EQ(except.bits[0], 0u);

    // Descriptors at or past the count are not looked at, and leave the result.
    read = SetOf({fd, 1000});
    // Descriptor 1000 is not open, so looking at it would fail the call with EBADF instead of
    // giving 1.
    EXPECT_EQ(posix_select(fd + 1, &read, nullptr, nullptr, &zero), 1);
    EXPECT_EQ(read.bits[15], 0u);

    // A copy is kept because select writes its result into the sets it is given; after a failure
    // they must still match it.
    const OrbisFdSet with_freed = SetOf({fd, fd + 1});
    read = with_freed;
    // The count fd + 2 brings the unopened fd + 1 into range, and that one bad entry fails the
    // whole call although fd is ready.
    EXPECT_EQ(posix_select(fd + 2, &read, nullptr, nullptr, &zero), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    EXPECT_EQ(read.bits[0], with_freed.bits[0]) << "the caller's sets stay";
    EXPECT_TRUE(LoggedContains("posix_select: fd " + std::to_string(fd + 1) +
                               " is null, closed or invalid"));
    EXPECT_EQ(posix_close(fd), 0);

    // The count may be neither above 1024 nor negative, and the timeout below neither negative nor
    // with 1'000'000 microseconds or more.
    EXPECT_EQ(posix_select(1025, nullptr, nullptr, nullptr, &zero), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    EXPECT_EQ(posix_select(-1, nullptr, nullptr, nullptr, &zero), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    OrbisKernelTimeval bad{0, 1'000'000};
    EXPECT_EQ(posix_select(0, nullptr, nullptr, nullptr, &bad), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
    bad = {-1, 0};
    EXPECT_EQ(posix_select(0, nullptr, nullptr, nullptr, &bad), -1);
    EXPECT_EQ(Errno(), POSIX_EINVAL);
}

TEST_F(SelectCalls, NothingToWaitForSleeps) {
    // Times a select that has no descriptors at all, which must return 0 whatever the timeout.
    const auto took = [](OrbisKernelTimeval* timeout) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(posix_select(0, nullptr, nullptr, nullptr, timeout), 0);
        return std::chrono::steady_clock::now() - start;
    };
    OrbisKernelTimeval zero{0, 0};
    OrbisKernelTimeval half{0, 200'000};
    // The quickest of a few tries: a busy machine may preempt any one of them.
    auto quickest = took(&zero);
    // Only the upper bound needs several tries: preemption can make a call longer but not shorter,
    // so the lower bounds below hold with one.
    for (int i = 0; i < 4; ++i) {
        quickest = std::min(quickest, took(&zero));
    }
    EXPECT_LT(quickest, 5ms);
    // With no descriptors and no timeout the call does not block for good: it comes back with 0
    // after at least 10 ms.
    EXPECT_GE(took(nullptr), 10ms);
    EXPECT_GE(took(&half), 200ms);
}

TEST_F(SelectCalls, NetDescriptorsShareTheTableWithFiles) {
    Libraries::Net::InstallKernelIntegration();
    int pair[2] = {-1, -1};
    // Only local pairs of stream and datagram sockets exist.
    EXPECT_EQ(Libraries::Net::KernelSocketPair(2, 1, 0, pair), -1);
    EXPECT_EQ(Errno(), 47);
    EXPECT_EQ(Libraries::Net::KernelSocketPair(1, 3, 0, pair), -1);
    EXPECT_EQ(Errno(), 43);
    ASSERT_EQ(Libraries::Net::KernelSocketPair(1, 1, 0, pair), 0);
    // Both ends must be ordinary records of the handle table, since the file calls below find them
    // there.
    for (const int fd : pair) {
        const auto record = HandleTable::GetInstance()->GetFile(fd);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->type, FileType::Socket);
        EXPECT_EQ(record->guest_name, "net");
        EXPECT_TRUE(record->is_opened);
    }

    char buffer[8] = {};
    EXPECT_EQ(posix_write(pair[0], "abcd", 4), 4);
    Core::Devices::GuestStat st{};
    EXPECT_EQ(posix_fstat(pair[1], &st), 0);
    // The socket type 0xC000 together with the permissions 0777, which is 0x1FF.
    EXPECT_EQ(st.st_mode, 0xC1FF);
    EXPECT_EQ(st.st_nlink, 1);
    EXPECT_EQ(st.st_blksize, 4096u);

    // A file is always ready, so the sockets are only looked at.
    const int file = Open("/data/file.txt");
    OrbisFdSet read = SetOf({file, pair[0], pair[1]});
    OrbisKernelTimeval second{1, 0};
    // Two are ready: the file, and pair[1] with the four bytes waiting. Nothing was sent towards
    // pair[0], so its bit is cleared.
    EXPECT_EQ(
        posix_select(std::max({file, pair[0], pair[1]}) + 1, &read, nullptr, nullptr, &second), 2);
    EXPECT_EQ(read.bits[0], SetOf({file, pair[1]}).bits[0]);
    // Asks for 8 bytes and gets the 4 that are there. This also empties the socket, which the
    // timed-out select below depends on.
    EXPECT_EQ(posix_read(pair[1], buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // Nothing waits any more: a select with a short limit runs out.
    read = SetOf({pair[1]});
    OrbisKernelTimeval short_wait{0, 20000};
    EXPECT_EQ(posix_select(pair[1] + 1, &read, nullptr, nullptr, &short_wait), 0);

    // A closed socket's number goes to the next file.
    const int closed = pair[0];
    EXPECT_EQ(posix_close(closed), 0);
    // The second close has to come before the next open: once the number is in use again, it would
    // close the new file.
    EXPECT_EQ(posix_close(closed), -1);
    EXPECT_EQ(Errno(), POSIX_EBADF);
    const int reused = Open("/data/file.txt");
    EXPECT_EQ(reused, closed);
    // A read on the peer now sees the end of the stream.
    EXPECT_EQ(posix_read(pair[1], buffer, sizeof(buffer)), 0);
    // This frees the number that pair[0] still contains, so pair[0] is not closed again.
    EXPECT_EQ(posix_close(reused), 0);
    EXPECT_EQ(posix_close(pair[1]), 0);
    EXPECT_EQ(posix_close(file), 0);
}

} // namespace
