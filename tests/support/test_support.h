// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const {
        return root;
    }
    std::filesystem::path operator/(const std::filesystem::path& rel) const {
        return root / rel;
    }

private:
    std::filesystem::path root;
};

// A fresh folder in shared memory (/dev/shm) when that is another device than `reference`, for
// moves between devices; removed at the end. Empty path when there is no such device.
class OtherDeviceDir {
public:
    explicit OtherDeviceDir(const std::filesystem::path& reference);
    ~OtherDeviceDir();
    OtherDeviceDir(const OtherDeviceDir&) = delete;
    OtherDeviceDir& operator=(const OtherDeviceDir&) = delete;

    const std::filesystem::path& path() const {
        return root;
    }

private:
    std::filesystem::path root;
};

std::string ReadFile(const std::filesystem::path& path);
bool WriteFile(const std::filesystem::path& path, std::string_view contents);
// A full disk, as far as this process's writes go, while it lives: a file size limit of `bytes`,
// past which a write fails with EFBIG (its signal ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Whether the limit was set.
    bool Set() const {
        return set;
    }

private:
    std::uint64_t old_limit = 0;
    void (*old_handler)(int) = nullptr;
    bool set = false;
};

// The names of what a folder holds, sorted; none when it cannot be read.
std::vector<std::string> FileNames(const std::filesystem::path& folder);
// How often `needle` occurs in `text`, the occurrences not overlapping.
std::size_t CountOf(std::string_view text, std::string_view needle);

// The shared fixtures folder beside the project (ORVANE_FIXTURES_DIR in the environment points
// elsewhere), or nothing when it is absent: tests that need it then skip with a message. With
// ORVANE_REQUIRE_FIXTURES=1, as CI sets it, an absent folder also fails the running test.
std::optional<std::filesystem::path> FixturesDir();

// `relative` inside the fixtures folder, or nothing when it is absent, under the same rules.
std::optional<std::filesystem::path> Fixture(const std::filesystem::path& relative);

// Polls until `done` holds; false once a generous limit has passed, so a fault fails a test
// instead of hanging it.
bool WaitUntil(const std::function<bool()>& done);

// A named pipe at `path` (mkfifo); false when it could not be made.
bool MakeFifo(const std::filesystem::path& path);
// A file of `size` zero bytes that takes no room on the disk (ftruncate); false on failure.
bool MakeSparseFile(const std::filesystem::path& path, std::uint64_t size);

// A PNG of some 60 bytes whose well-formed head declares `width` x `height` RGBA pixels, over
// an image stream of nothing: a small file that asks for a huge picture.
std::vector<std::uint8_t> PngDeclaring(std::uint32_t width, std::uint32_t height);

// Runs `work`, which must not wait on any of the named pipes `fifos`. Should it wait anyway, in
// an open or a read, each pipe is opened and closed again from here after a few seconds, as
// often as it takes, which lets the work go on: the result, false then, says it waited. A fault
// thus fails its test instead of stopping the run.
bool RunsWithoutWaitingOn(const std::vector<std::filesystem::path>& fifos,
                          const std::function<void()>& work);

} // namespace Test
