// A stand-in for the program in the restart tests. Started as
//   restart_probe <game folder or .zar> <new executable> [guest arguments...]
// it sets up a running game's situation and restarts it. Started by a relaunch (its command line
// holds --wait-for-pid), it waits for the old process to end and writes its command line, one
// argument per line, to the file named by ORVANE_PROBE_OUT.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Orvane/emulator.h"
#include "Orvane/emulator_restart.h"
#include "Orvane/ipc/ipc.h"
#include "Orvane/relaunch_record.h"
#include "common/elf_info.h"
#include "common/memory_patcher.h"
#include "core/file_sys/fs.h"

int main(int argc, char** argv) {
    if (const auto code = ::Test::RecordRelaunch(argc, argv)) {
        return *code;
    }
    if (argc < 3) {
        std::fputs("usage: restart_probe <game> <executable> [arguments...]\n", stderr);
        return 2;
    }

    const std::filesystem::path game{argv[1]};
    Common::ElfInfo::Instance().game_folder = game;
    if (std::filesystem::is_directory(game)) {
        Core::FileSys::MntPoints::GetInstance()->Mount(game, "/app0", true);
    }
    MemoryPatcher::g_patch_file = "patches/fps.xml";
    Core::FileSys::ignore_game_patch = true;
    Core::SetRestartCarryOver({{{"/srv/saves", "/saves"}}, {"-LEADING=dash", "LANG=C"}});

    IPC::Instance().Init();

    Core::Emulator& emulator = Core::Emulator::GetInstance();
    emulator.executable_name = argv[0];
    emulator.wait_for_debugger = std::getenv("PROBE_WAIT_FOR_DEBUGGER") != nullptr;
    emulator.Restart(argv[2], std::vector<std::string>(argv + 3, argv + argc));
}
