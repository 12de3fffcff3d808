// A stand-in for the program in the relaunch tests. Started as
//   loadexec_probe <game folder or .zar> <guest path, or -null> [guest arguments...]
// it mounts the game as a running game's start-up does, loads the services executable and lets
// its guest code ask sceSystemServiceLoadExec to start the guest path with the arguments (no
// list at all with PROBE_NO_ARGUMENT_LIST set). Its log goes to "log.txt" in ORVANE_PROBE_LOGS.
// Started again by the relaunch (its command line holds --wait-for-pid), it waits for the old
// process to end and writes its command line, one argument per line, to ORVANE_PROBE_OUT.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Orvane/emulator.h"
#include "Orvane/ipc/ipc.h"
#include "Orvane/relaunch_record.h"
#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/file_sys/fs.h"
#include "core/libraries/libs.h"
#include "core/linker.h"

int main(int argc, char** argv) {
    if (const auto code = ::Test::RecordRelaunch(argc, argv)) {
        return *code;
    }
    if (argc < 3 || std::getenv("ORVANE_PROBE_LOGS") == nullptr) {
        std::fputs("usage: ORVANE_PROBE_LOGS=dir loadexec_probe <game> <guest path> [args...]\n",
                   stderr);
        return 2;
    }
    Common::FS::SetUserPath(Common::FS::PathType::LogDir, std::getenv("ORVANE_PROBE_LOGS"));
    Common::Log::Initialize("log.txt");

    const std::filesystem::path game{argv[1]};
    Common::ElfInfo::Instance().game_folder = game;
    auto* const mounts = Core::FileSys::MntPoints::GetInstance();
    mounts->Mount(game, "/app0", true);
    mounts->Mount(game, "/hostapp", true);
    IPC::Instance().Init();
    Core::Emulator& emulator = Core::Emulator::GetInstance();
    emulator.executable_name = argv[0];

    Core::Linker& linker = Core::Linker::Instance();
    Libraries::InitHLELibs(&linker.GetHLESymbols());
    const std::int32_t handle =
        linker.LoadHostModule(std::string(ORVANE_GUEST_DIR) + "/services_exe.elf");
    if (handle < 0 || !linker.Relocate(linker.GetModule(handle))) {
        std::fputs("the services executable could not be loaded\n", stderr);
        return 2;
    }
    const auto load_exec = reinterpret_cast<int (*)(const char*, const char* const*)>(
        linker.DlSym(handle, "LoadExec"));

    const char* const path = std::strcmp(argv[2], "-null") == 0 ? nullptr : argv[2];
    std::vector<const char*> arguments(argv + 3, argv + argc);
    arguments.push_back(nullptr);
    const bool no_list = std::getenv("PROBE_NO_ARGUMENT_LIST") != nullptr;
    load_exec(path, no_list ? nullptr : arguments.data());
    std::fputs("sceSystemServiceLoadExec returned\n", stderr);
    return 3;
}
