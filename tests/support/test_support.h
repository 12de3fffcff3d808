// Helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

std::string ReadFile(const std::filesystem::path& path);
bool WriteFile(const std::filesystem::path& path, std::string_view contents);

// The shared fixtures folder beside the project, or nothing when it is absent
// (tests that need it skip with a message).
std::optional<std::filesystem::path> FixturesDir();

// Polls until `done` holds; false once a generous limit has passed, so a fault fails a test
// instead of hanging it.
bool WaitUntil(const std::function<bool()>& done);

} // namespace Test
