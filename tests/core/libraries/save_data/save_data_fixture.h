// A save-data root, a game identity and a game folder of each test's own, with the library
// called as the game calls it. Whatever a test leaves mounted or running is undone afterwards.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/libraries/save_data/save_backup.h"
#include "core/libraries/save_data/save_instance.h"
#include "core/libraries/save_data/savedata.h"
#include "support/logged_test.h"

namespace SaveDataTest {

namespace SD = Libraries::SaveData;

// Points process-wide state (save path, settings, PSF, game identity, the /app0 mount) at folders
// under the test's own tmp, then wraps the library calls in helpers that take plain strings. A
// test normally calls Init, mounts with Mount or Create, works on host files through Folder, and
// passes last_mount_point to Umount. TearDown undoes the library's state even if the test stopped
// halfway.
constexpr std::uint32_t Fw470 = 0x4700000;
constexpr const char* Title = "CUSA00001";

inline std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class SaveDataFixture : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        root = tmp / "savedata";
        std::filesystem::create_directories(root);
        Common::FS::SetUserPath(Common::FS::PathType::SaveDataDir, root);
        app0 = tmp / "game";
        std::filesystem::create_directories(app0 / "sce_sys");
        Core::FileSys::MntPoints::GetInstance()->Mount(app0, "/app0", true);
        settings = std::make_shared<EmulatorSettingsImpl>();
        EmulatorSettingsImpl::SetInstance(settings);
        // The PSF is a process-wide singleton, so values left by an earlier test in the same
        // process would otherwise carry over.
        PSF::Instance() = PSF{};
        auto& game = Common::ElfInfo::Instance();
        game.initialized = true;
        game.game_serial = Title;
        game.firmware_version = Fw470;
    }

    // The order matters: terminating while a save is mounted is refused as busy, so unmounting
    // comes first. The backup thread is stopped before the event queue is drained, so it cannot
    // add an event afterwards.
    void TearDown() override {
        UnmountAll();
        SD::sceSaveDataTerminate();
        SD::Backup::StopThread();
        SD::Detail::SetFreeSpaceQuery(nullptr);
        {
            const auto lock = SD::LockEventCallback();
            SD::ClearEventCallback();
        }
        while (SD::Backup::PopLastEvent()) {
        }
        SD::Backup::ClearProgress();
        Core::FileSys::MntPoints::GetInstance()->Unmount("/app0");
        LoggedTest::TearDown();
    }

    // Initialises the library as a game of that firmware version would.
    void Init(std::uint32_t firmware = Fw470) {
        // Set before initialising, as results depend on it: the mount mode tests expect one
        // behaviour from 0x4500000 up and another at 0x44FFFFF, so the default falls in the newer
        // band.
        Common::ElfInfo::Instance().firmware_version = firmware;
        // A failed ASSERT returns from this helper only; the calling test carries on with the
        // failure recorded.
        ASSERT_EQ(SD::sceSaveDataInitialize3(nullptr), 0);
    }

    static void UnmountAll() {
        for (int slot = 0; slot < 16; ++slot) {
            // Statuses are ignored because most slots are usually empty. The temporary from Point
            // lives until the call returns.
            SD::sceSaveDataUmount(Point("/savedata" + std::to_string(slot)).get());
        }
    }

    static std::unique_ptr<SD::SaveDataMountPoint> Point(const std::string& text) {
        auto point = std::make_unique<SD::SaveDataMountPoint>();
        std::memset(point->data, 0, sizeof(point->data));
        // The zeroed array keeps shorter text null-terminated, and longer text is cut to the
        // array's size.
        std::memcpy(point->data, text.data(), std::min(text.size(), sizeof(point->data)));
        return point;
    }

    // Mounts through the second form; the result's mount point on success.
    std::int32_t Mount(const std::string& dir, std::uint32_t mode, std::uint64_t blocks = 1000,
                       SD::SaveDataMountResult* out = nullptr, std::int32_t user = 1) {
        SD::SaveDataMount2 mount{};
        mount.user_id = user;
        mount.dir_name = dir.c_str();
        mount.blocks = blocks;
        mount.mount_mode = mode;
        SD::SaveDataMountResult result{};
        const std::int32_t status = SD::sceSaveDataMount2(&mount, out != nullptr ? out : &result);
        // Assigned whatever the status, so it names a usable mount only after a return of 0.
        last_mount_point = (out != nullptr ? out : &result)->mount_point;
        return status;
    }

    std::int32_t Create(const std::string& dir, std::uint64_t blocks = 1000) {
        return Mount(dir, SD::ORBIS_SAVE_DATA_MOUNT_MODE_CREATE, blocks);
    }

    std::int32_t Umount(const std::string& point) {
        return SD::sceSaveDataUmount(Point(point).get());
    }

    // Creates a save with one file of the game's in it and unmounts it.
    void MakeSave(const std::string& dir, const std::string& contents = "data") {
        ASSERT_EQ(Create(dir), 0);
        ASSERT_TRUE(::Test::WriteFile(Folder(dir) / "game.bin", contents));
        ASSERT_EQ(Umount(last_mount_point), 0);
    }

    // Folder("LOSS") gives root/CUSA00001/LOSS. It reads root at each call, so a test that
    // reassigns root moves these paths too.
    std::filesystem::path Folder(const std::string& dir, const std::string& title = Title) const {
        return root / title / dir;
    }

    std::filesystem::path root;
    std::filesystem::path app0;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::string last_mount_point;
};

} // namespace SaveDataTest
