// The log file whose old size cannot be read. Nothing on an ordinary system makes fstat fail on
// a descriptor just opened, so this program replaces fstat for one chosen file; it is a program
// of its own so that no other test runs with the replacement.

#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/logging/log_file_sink.h"
#include "support/test_support.h"

namespace {
// The file whose size cannot be read; empty: none.
std::string g_unreadable_size;
} // namespace

extern "C" int fstat(int fd, struct stat* info) noexcept {
    if (!g_unreadable_size.empty()) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
        if (length > 0 &&
            std::string(target, static_cast<std::size_t>(length)) == g_unreadable_size) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_fstat, fd, info));
}

namespace {

TEST(LogFileSizeFault, AnOldLogOfUnknownSizeIsKept) {
    const ::Test::TempDir dir;
    const std::filesystem::path path = dir / "log.txt";
    // More than half the limit: with its size known, the armed reopen would start anew.
    ASSERT_TRUE(::Test::WriteFile(path, std::string(600, 'o')));
    Common::Log::LogFileSink sink{path, 1000};
    sink.set_pattern("%v");

    g_unreadable_size = std::filesystem::canonical(path).string();
    sink.Reopen(path, true, 1000, true);
    g_unreadable_size.clear();

    ASSERT_TRUE(sink.IsOpen());
    // The count starts from zero: the cap errs towards a larger file.
    EXPECT_EQ(sink.Written(), 0u);
    sink.log(spdlog::details::log_msg{"t", spdlog::level::info, std::string(9, 'n')});
    sink.flush();
    EXPECT_EQ(::Test::ReadFile(path), std::string(600, 'o') + std::string(9, 'n') + "\n");
}

} // namespace
