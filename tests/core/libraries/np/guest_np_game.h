// What the guest tests of the NP libraries share: alice (user 1000) and bob (1001) with their
// server accounts and online settings, and a converted executable loaded into a game whose
// folder's npbind.dat names the communication id, read the way the start-up reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Orvane/emulator.h"
#include "common/elf_info.h"
#include "core/file_sys/fs.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/online_settings.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "support/test_support.h"
#include "support/trophy_files.h"
#include "vosnet_server/server.h"

namespace NpTest {

inline constexpr std::int32_t GuestAlice = 1000;
inline constexpr std::int32_t GuestBob = 1001;

// The two accounts on `server` (before it starts).
inline void AddAliceAndBob(VosNetTest::TestServer& server) {
    server.AddAccount(MakeAccount("alice", 0xA11CE));
    server.AddAccount(MakeAccount("bob", 0xB0B));
}

// The settings pointing at `port` and the two users; the settings store stays installed.
inline EmulatorSettingsImpl* InstallAliceAndBob(std::uint16_t port) {
    EmulatorSettingsImpl* settings = InstallOnlineSettings(port).get();
    auto users = InstallUsers();
    Users list;
    list.user = {MakeUser(GuestAlice, "alice"), MakeUser(GuestBob, "bob")};
    users->GetUserManager().SetUsers(std::move(list));
    return settings;
}

// `module` loaded and relocated after the served libraries were registered, in `game` whose
// npbind.dat names `comm_id`; its handle, or -1.
inline std::int32_t LoadGuestGame(const ::Test::TempDir& game, const char* comm_id,
                                  const char* module) {
    std::filesystem::create_directories(game / "sce_sys");
    if (!::Test::WriteFile(game / "sce_sys" / "npbind.dat", ::Test::NpBindBytes({comm_id}))) {
        ADD_FAILURE() << "npbind.dat not written";
        return -1;
    }
    auto* mounts = Core::FileSys::MntPoints::GetInstance();
    mounts->Mount(game.path(), "/app0", true);
    Core::Emulator::GetInstance().ExtractTrophies("/app0/sce_sys/npbind.dat",
                                                  "/app0/sce_sys/trophy");
    mounts->Unmount("/app0");
    auto& info = Common::ElfInfo::Instance();
    EXPECT_EQ(info.np_comm_ids, std::vector<std::string>{comm_id});
    info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(module);
    Core::Linker& linker = Core::Linker::Instance();
    Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
    LoaderTest::RegisterTestLib(sym);
    Libraries::InitHLELibs(sym);
    const std::int32_t handle = linker.LoadHostModule(module);
    if (handle < 0 || !linker.Relocate(linker.GetModule(handle))) {
        ADD_FAILURE() << module << " not loaded";
        return -1;
    }
    return handle;
}

// A function of the loaded module by name.
template <typename Fn>
Fn* GuestFunction(std::int32_t handle, const char* name) {
    const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
    EXPECT_NE(address, 0u) << name;
    return reinterpret_cast<Fn*>(address);
}

// What the guest reported so far, taken.
inline std::vector<std::uint64_t> TakeReports() {
    std::vector<std::uint64_t> reported = LoaderTest::Reported();
    LoaderTest::ResetTestLib();
    return reported;
}

} // namespace NpTest
