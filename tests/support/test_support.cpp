/*
 * Gives tests temporary folders, fixture lookup, small file helpers and ways to provoke failures
 * such as full disks, stuck pipes and huge images. Temporary folders carry the process id of the
 * root test process in their names; their destructors remove them, and a global test environment
 * sweeps up those left by children that died early. That id is settled during static
 * initialization and passed on through an environment variable. Most helpers report failure
 * through their result, so the calling test decides what it means.
 */
#include "support/test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Test {

namespace {

constexpr std::string_view kTempPrefix = "orvane-test-";
constexpr const char* kRootPidVariable = "ORVANE_TEST_ROOT_PID";

// The test process that started it all: a death-test child (forked, or run again by exec with the
// same environment) names its folders after its parent, which removes them at its end, since the
// child dies without running destructors.
pid_t RootTestProcess() {
    // Settled once per process: a forked child inherits the value, while a program started by exec
    // finds it in the environment variable.
    static const pid_t root = [] {
        if (const char* const inherited = std::getenv(kRootPidVariable)) {
            const long pid = std::strtol(inherited, nullptr, 10);
            // Text that is not a number parses as 0, and this process then counts as the root.
            if (pid > 0) {
                return static_cast<pid_t>(pid);
            }
        }
        const pid_t self = ::getpid();
        ::setenv(kRootPidVariable, std::to_string(self).c_str(), 1);
        return self;
    }();
    return root;
}

// The closing dash keeps runs apart: the prefix for process 12 does not match a folder of process
// 123.
std::string TempPrefixOfThisRun() {
    return std::string{kTempPrefix} + std::to_string(RootTestProcess()) + "-";
}

class RemoveLeftTempDirs : public ::testing::Environment {
public:
    void TearDown() override {
        // A child shares the prefix with its root, so sweeping here would delete folders the
        // root's tests still use.
        if (::getpid() != RootTestProcess()) {
            return;
        }
        const std::string prefix = TempPrefixOfThisRun();
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
            if (entry.path().filename().string().starts_with(prefix)) {
                std::error_code ignored;
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
    }
};

// Runs before main, so the variable is set before a test can start a child. GoogleTest owns the
// environment object and deletes it.
[[maybe_unused]] const auto* const kRemoveLeftTempDirs = [] {
    RootTestProcess();
    return ::testing::AddGlobalTestEnvironment(new RemoveLeftTempDirs);
}();

} // namespace

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (TempPrefixOfThisRun() + "XXXXXX")).string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    root = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken rights away from the folder; without them its entries could not be
    // removed. The error codes keep the destructor from throwing.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root, ec);
}

OtherDeviceDir::OtherDeviceDir(const std::filesystem::path& reference) {
    std::string pattern = "/dev/shm/orvane-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    struct stat here {};
    struct stat there {};
    // The devices are compared by st_dev. When they match, or `reference` cannot be examined, the
    // new folder goes at once and `root` stays empty.
    if (::stat(reference.c_str(), &here) != 0 || ::stat(pattern.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        ::rmdir(pattern.c_str());
        return;
    }
    root = pattern;
}

OtherDeviceDir::~OtherDeviceDir() {
    std::error_code ec;
    if (!root.empty()) {
        std::filesystem::remove_all(root, ec);
    }
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return;
    }
    old_limit = limit.rlim_cur;
    // Ignored before the limit drops, because the default action of SIGXFSZ ends the process. Only
    // the soft limit is lowered, so the destructor can raise it again without privileges.
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit {};
    // The limit is restored before the handler, so no write meets the low limit with the signal
    // active again.
    if (set && ::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = old_limit;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, old_handler);
}

std::vector<std::string> FileNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The search resumes after the whole match, so "aa" is found twice in "aaaa".
std::size_t CountOf(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

bool WriteFile(const std::filesystem::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return static_cast<bool>(out);
}

namespace {

bool FixturesRequired() {
    const char* const required = std::getenv("ORVANE_REQUIRE_FIXTURES");
    return required != nullptr && std::string_view{required} == "1";
}

std::filesystem::path FixturesRoot() {
    const char* const dir = std::getenv("ORVANE_FIXTURES_DIR");
    // A variable that is set but empty counts as unset, and the path compiled in under the same
    // name is used.
    return dir != nullptr && *dir != '\0' ? std::filesystem::path{dir}
                                          : std::filesystem::path{ORVANE_FIXTURES_DIR};
}

// Records a non-fatal failure in the running test; the caller still returns nothing.
void ReportMissingFixture(const std::filesystem::path& path) {
    if (FixturesRequired()) {
        ADD_FAILURE() << "fixture " << path << " is missing and ORVANE_REQUIRE_FIXTURES=1";
    }
}

} // namespace

std::optional<std::filesystem::path> FixturesDir() {
    const std::filesystem::path dir = FixturesRoot();
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        ReportMissingFixture(dir);
        return std::nullopt;
    }
    return std::filesystem::weakly_canonical(dir, ec);
}

std::optional<std::filesystem::path> Fixture(const std::filesystem::path& relative) {
    const auto dir = FixturesDir();
    // FixturesDir has already reported the absent folder, so it is not reported a second time.
    if (!dir) {
        return std::nullopt;
    }
    const std::filesystem::path path = *dir / relative;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        ReportMissingFixture(path);
        return std::nullopt;
    }
    return path;
}

// `done` is called at least once, then about every millisecond for up to 20 seconds. The steady
// clock keeps changes of the system time out of the limit.
bool WaitUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool MakeFifo(const std::filesystem::path& path) {
    return ::mkfifo(path.c_str(), 0644) == 0;
}

bool MakeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    // close comes first in the condition so that the descriptor is released even when ftruncate
    // failed.
    return ::close(fd) == 0 && sized;
}

namespace {

// The CRC-32 that PNG uses, bit by bit, over the bytes from `from` to the end of the vector.
std::uint32_t PngCrc(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction makes a mask: all ones when the low bit is 1, zero otherwise, so the
            // polynomial is applied only for a set bit.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutPngWord(std::vector<std::uint8_t>& out, std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

void PutPngChunk(std::vector<std::uint8_t>& out, const char* kind,
                 const std::vector<std::uint8_t>& body) {
    PutPngWord(out, static_cast<std::uint32_t>(body.size()));
    // The checksum covers the kind and the body but not the length, so it starts here. It must be
    // computed while the body is still the last thing in `out`.
    const std::size_t start = out.size();
    out.insert(out.end(), kind, kind + 4);
    out.insert(out.end(), body.begin(), body.end());
    PutPngWord(out, PngCrc(out, start));
}

} // namespace

std::vector<std::uint8_t> PngDeclaring(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutPngWord(header, width);
    PutPngWord(header, height);
    // Eight bits a channel, colour type 6 (RGBA), then the standard compression and filter methods
    // and no interlacing. With the two sizes this makes the 13 bytes of an IHDR body.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    PutPngChunk(png, "IHDR", header);
    // A zlib stream of one empty stored block.
    PutPngChunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    PutPngChunk(png, "IEND", {});
    return png;
}

bool RunsWithoutWaitingOn(const std::vector<std::filesystem::path>& fifos,
                          const std::function<void()>& work) {
    // A writer let go by the release below must not die of its reader going away.
    std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // `done` is looked at again after the sleep, so work that has just finished is not
            // counted as waiting. Once patience has run out, each further round releases the pipes
            // again, for work that opens them several times.
            if (done || std::chrono::steady_clock::now() < patience) {
                continue;
            }
            released = true;
            for (const std::filesystem::path& fifo : fifos) {
                // Both ends at once: an opener of either kind goes on, a reader then sees the
                // end of the data when this closes.
                const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ::close(fd);
                }
            }
        }
    });
    work();
    done = true;
    watchdog.join();
    // Time is the sole measure: work still running after about five seconds counts as having
    // waited, so it should be short.
    return !released;
}

} // namespace Test
