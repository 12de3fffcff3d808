/*
 * Checks how error numbers are converted and stored: status codes to and from errno, host errno to
 * the console's numbering, and the errno slot each thread owns. The setters are checked by reading
 * back through __Error(). The first two tests write that slot on the thread that runs them and end
 * by zeroing it, since the last test expects 0 there.
 */
#include <barrier>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_sys/logged_test.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/time.h"

namespace {

using namespace Libraries::Kernel;

TEST(KernelStatus, ErrnoAndStatusCodesConvertBothWays) {
    // The code is 0x80020000 plus the errno: EAGAIN is 35 on the console, 0x23, so it gives
    // 0x80020023. Zero gets no special case and yields the bare base.
    EXPECT_EQ(ErrnoToSceKernelError(0), static_cast<std::int32_t>(0x80020000u));
    EXPECT_EQ(ErrnoToSceKernelError(POSIX_EINVAL), static_cast<std::int32_t>(0x80020016u));
    EXPECT_EQ(ErrnoToSceKernelError(POSIX_EFAULT), static_cast<std::int32_t>(0x8002000Eu));
    EXPECT_EQ(ErrnoToSceKernelError(POSIX_EAGAIN), static_cast<std::int32_t>(0x80020023u));
    EXPECT_EQ(ErrnoToSceKernelError(POSIX_ETIMEDOUT), static_cast<std::int32_t>(0x8002003Cu));
    // No range check: any integer goes through the same 32-bit addition.
    EXPECT_EQ(ErrnoToSceKernelError(-1), static_cast<std::int32_t>(0x8001FFFFu));

    // Here 0 stays 0, so success survives this conversion, unlike the one above.
    EXPECT_EQ(sceKernelError(0), 0);
    EXPECT_EQ(sceKernelError(22), static_cast<std::int32_t>(0x80020016u));
    EXPECT_LT(sceKernelError(POSIX_EPERM), 0);

    SetErrnoFromSceKernelError(static_cast<std::int32_t>(0x80020016u));
    EXPECT_EQ(*__Error(), 22);
    SetErrnoFromSceKernelError(ORBIS_KERNEL_ERROR_ETIMEDOUT);
    EXPECT_EQ(*__Error(), POSIX_ETIMEDOUT);
    *__Error() = 0;
}

class KernelErrnoLog : public FsTest::LoggedTest {};

TEST_F(KernelErrnoLog, HostErrnoMapsToTheConsoleNumbers) {
    struct Row {
        int host;
        int console;
        bool warns;
    };
    // Numbers 11 and 35 trade places between host and console. Unmapped ones such as 111 pass
    // through unchanged, with a warning.
    const Row rows[] = {
        {0, 0, false},    {1, 1, false},   {2, 2, false},    {4, 4, false},   {12, 12, false},
        {13, 13, false},  {14, 14, false}, {22, 22, false},  {28, 28, false}, {34, 34, false},
        {11, 35, false},  {35, 11, false}, {110, 60, false}, {5, 5, true},    {3, 3, true},
        {111, 111, true}, {-7, -7, true},
    };
    for (const Row& row : rows) {
        // The log grows across rows, so both the size check and the search start from this row's
        // offset; an earlier row's line cannot satisfy them.
        const std::size_t logged_before = Logged().size();
        EXPECT_EQ(NativeToPosixErrno(row.host), row.console) << row.host;
        const std::string logged = Logged();
        EXPECT_EQ(logged.size() > logged_before, row.warns) << row.host;
        if (row.warns) {
            const std::string line = "Unhandled errno " + std::to_string(row.host) + "\n";
            EXPECT_NE(logged.find(line, logged_before), std::string::npos) << row.host;
        }
        SetErrnoFromNative(row.host);
        EXPECT_EQ(*__Error(), row.console) << row.host;
    }
    *__Error() = 0;
}

TEST(KernelErrno, EachThreadHasItsOwnGuestErrno) {
    constexpr int thread_count = 8;
    // No thread reads its errno back until all have written theirs, so a slot shared between
    // threads would show another thread's value.
    std::barrier all_set(thread_count);
    std::vector<int> at_start(thread_count, -1);
    std::vector<int> at_end(thread_count, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            at_start[i] = *__Error();
            if (i % 2 == 0) {
                // Even workers store distinct numbers (worker 2 stores 102), while odd ones get
                // EINVAL from a negative nanosecond count.
                SetErrnoFromSceKernelError(ErrnoToSceKernelError(100 + i));
            } else {
                // A failing call records its own errno.
                const OrbisKernelTimespec bad{0, -static_cast<std::int64_t>(i)};
                posix_nanosleep(&bad, nullptr);
            }
            all_set.arrive_and_wait();
            at_end[i] = *__Error();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < thread_count; ++i) {
        EXPECT_EQ(at_start[i], 0) << i;
        EXPECT_EQ(at_end[i], i % 2 == 0 ? 100 + i : POSIX_EINVAL) << i;
    }
    EXPECT_EQ(*__Error(), 0);
}

} // namespace
