// The process-wide mount table with a game folder (read-only "/app0", with an "-UPDATE"
// sibling layered over it) and a writable "/data", fresh for each test; descriptors 0-2 exist
// as they do once the program has started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/file_sys/fs.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/kernel.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace KernelTest {

namespace fs = std::filesystem;

inline bool PutFile(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    return ::Test::WriteFile(path, content);
}

class FileCallsTest : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        static const bool made = [] {
            Core::FileSys::HandleTable::GetInstance()->CreateStdHandles();
            return true;
        }();
        (void)made;
    }

    void SetUp() override {
        ::Test::LoggedTest::SetUp();
        ASSERT_TRUE(PutFile(root / "secret.txt", "secret"));
        ASSERT_TRUE(PutFile(root / "game/eboot.bin", "base"));
        ASSERT_TRUE(PutFile(root / "game/common/a.txt", "base a"));
        ASSERT_TRUE(PutFile(root / "game/common/c.txt", "base c"));
        ASSERT_TRUE(PutFile(root / "game-UPDATE/common/a.txt", "update a"));
        ASSERT_TRUE(PutFile(root / "game-UPDATE/common/b.txt", "update b"));
        ASSERT_TRUE(PutFile(root / "data/file.txt", std::string(1000, 'f')));
        ASSERT_TRUE(PutFile(root / "data/empty.bin", ""));
        ASSERT_TRUE(PutFile(root / "data/dir/inner.txt", "inner"));
        auto* mounts = Core::FileSys::MntPoints::GetInstance();
        mounts->Mount(root / "game", "/app0", true);
        mounts->Mount(root / "data", "/data", false);
        *Libraries::Kernel::__Error() = 0;
    }

    void TearDown() override {
        auto* mounts = Core::FileSys::MntPoints::GetInstance();
        mounts->Unmount("/app0");
        mounts->Unmount("/data");
        // Nothing a test opened may stay open for the next one.
        auto* handles = Core::FileSys::HandleTable::GetInstance();
        for (std::int32_t fd = 3; fd < 64; ++fd) {
            if (const auto record = handles->GetFile(fd)) {
                ADD_FAILURE() << "descriptor " << fd << " left open (" << record->guest_name << ")";
                handles->DeleteHandle(fd);
            }
        }
        ::Test::LoggedTest::TearDown();
    }

    static int Errno() {
        return *Libraries::Kernel::__Error();
    }

    // -1 and the errno, or the result and 0.
    static std::pair<std::int64_t, int> Result(std::int64_t result) {
        return {result, result < 0 ? Errno() : 0};
    }
    static std::pair<std::int64_t, int> Failed(int error) {
        return {-1, error};
    }

    int Open(const char* path, int flags = Libraries::Kernel::ORBIS_O_RDONLY) {
        const int fd = Libraries::Kernel::posix_open(path, flags, 0666);
        EXPECT_GE(fd, 0) << path << " errno " << Errno();
        return fd;
    }

    ::Test::TempDir root;
};

// A status code as a 64-bit call returns it.
constexpr std::int64_t Code64(std::uint32_t code) {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(code));
}

} // namespace KernelTest
