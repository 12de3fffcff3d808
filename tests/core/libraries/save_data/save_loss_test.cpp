// A game killed at any moment loses no save: a child process keeps writing its save memory,
// writing a mounted save's file, unmounting with backup and restoring, and is killed with
// SIGKILL at random points. After each kill every file is whole and the save mounts with a
// complete earlier state.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/libraries/save_data/save_memory.h"
#include "save_data_fixture.h"
#include "support/test_support.h"

namespace SaveDataTest {
namespace {

using namespace Libraries::SaveData;

constexpr const char* ChildVariable = "ORVANE_SAVE_LOSS_ROOT";
constexpr std::size_t MemorySize = 4096;
constexpr std::size_t StateSize = 64 * 1024;
constexpr int Rounds = 25;

// Version n: an 8-byte header holding n, then one byte derived from n everywhere else.
std::string Version(std::uint64_t n, std::size_t size) {
    std::string bytes(size, static_cast<char>(n % 251));
    std::memcpy(bytes.data(), &n, sizeof(n));
    return bytes;
}

// Whether `bytes` is one whole version of that size.
bool IsWholeVersion(const std::string& bytes, std::size_t size) {
    if (bytes.size() != size) {
        return false;
    }
    std::uint64_t n = 0;
    std::memcpy(&n, bytes.data(), sizeof(n));
    return n != 0 && bytes == Version(n, size);
}

class SaveLoss : public SaveDataFixture {
protected:
    std::filesystem::path Ready() const {
        return root / "ready";
    }
};

// The child's side; it runs only when the parent starts it and ends only when killed.
TEST_F(SaveLoss, ChildLoop) {
    const char* shared_root = std::getenv(ChildVariable);
    if (shared_root == nullptr) {
        GTEST_SKIP() << "started by KilledAtRandomPointsLosesNothing";
    }
    root = shared_root;
    Common::FS::SetUserPath(Common::FS::PathType::SaveDataDir, root);
    Common::Log::UpdateLogLevels("*:Critical");
    Init();
    SaveDataMemorySetup2 setup{};
    setup.user_id = 1;
    setup.memory_size = MemorySize;
    ASSERT_EQ(sceSaveDataSetupSaveDataMemory2(&setup, nullptr), 0);

    std::uint64_t version = 1;
    if (const std::string last = ::Test::ReadFile(Folder("sce_sdmemory") / "memory.dat");
        IsWholeVersion(last, MemorySize)) {
        std::memcpy(&version, last.data(), sizeof(version));
        ++version;
    }
    for (;; ++version) {
        const std::string memory = Version(version, MemorySize);
        ASSERT_EQ(sceSaveDataSetSaveDataMemory(1, memory.data(), memory.size(), 0), 0);

        SaveDataMountResult result{};
        const std::int32_t mounted = Mount(
            "LOSS", ORBIS_SAVE_DATA_MOUNT_MODE_CREATE2 | ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE,
            1000, &result);
        if (mounted == ORBIS_SAVE_DATA_ERROR_BACKUP_BUSY) {
            // Its backup is queued behind the worker's pause; the game tries again later.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        ASSERT_EQ(mounted, 0);
        {
            // As a game writes its own files: in place, so a kill can tear it.
            std::ofstream state(Folder("LOSS") / "state.bin", std::ios::binary | std::ios::trunc);
            const std::string bytes = Version(version, StateSize);
            state.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const std::string title = "Version " + std::to_string(version);
        ASSERT_EQ(sceSaveDataSetParam(Point(result.mount_point).get(), SaveDataParamType::TITLE,
                                      title.c_str(), title.size() + 1),
                  0);
        ASSERT_EQ(sceSaveDataUmountWithBackup(Point(result.mount_point).get()), 0);
        if (version % 7 == 0) {
            SaveDataRestoreBackupData restore{};
            restore.user_id = 1;
            restore.dir_name = "LOSS";
            sceSaveDataRestoreBackupData(&restore);
        }
        if (std::filesystem::exists(Folder("LOSS") / "sce_backup") &&
            !std::filesystem::exists(Ready())) {
            ::Test::WriteFile(Ready(), "");
        }
    }
}

TEST_F(SaveLoss, KilledAtRandomPointsLosesNothing) {
    const std::string variable = std::string(ChildVariable) + "=" + root.string();
    // A killed child never removes its own temporary folders: they go inside ours.
    const std::filesystem::path child_tmp = tmp / "child";
    std::filesystem::create_directories(child_tmp);
    const std::string child_tmp_variable = "TMPDIR=" + child_tmp.string();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=SaveLoss.ChildLoop";
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_ms(0, 400);

    for (int round = 0; round < Rounds; ++round) {
        std::filesystem::remove(Ready());
        // Everything the child needs is made before the fork.
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                        nullptr};
        char* envp[] = {const_cast<char*>(variable.c_str()),
                        const_cast<char*>(child_tmp_variable.c_str()), nullptr};
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
        const bool ready = ::Test::WaitUntil([this] { return std::filesystem::exists(Ready()); });
        if (ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(ready) << "the child never made its first backup, round " << round;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own, round " << round;

        // The save memory holds one whole version.
        EXPECT_TRUE(
            IsWholeVersion(::Test::ReadFile(Folder("sce_sdmemory") / "memory.dat"), MemorySize))
            << "round " << round;
        // Every parameter file parses.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / Title)) {
            if (entry.path().filename() == "param.sfo") {
                PSF psf;
                EXPECT_TRUE(ReadParamSfo(psf, entry.path())) << entry.path();
            }
        }
        // The save mounts, directly or from its backup, with a complete state.
        Init();
        SaveDataMountResult result{};
        ASSERT_EQ(Mount("LOSS", ORBIS_SAVE_DATA_MOUNT_MODE_READ_WRITE, 1000, &result), 0)
            << "round " << round;
        EXPECT_TRUE(IsWholeVersion(::Test::ReadFile(Folder("LOSS") / "state.bin"), StateSize))
            << "round " << round;
        ASSERT_EQ(Umount(result.mount_point), 0);
        ASSERT_EQ(sceSaveDataTerminate(), 0);
    }
}

} // namespace
} // namespace SaveDataTest
