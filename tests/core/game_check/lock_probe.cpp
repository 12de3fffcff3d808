// Takes the single-instance lock on the user folder given as the first argument, logging into
// the file named by the second (inside that folder). Prints "held" and keeps the lock until its
// standard input closes; or prints each box it would show ("box <icon>|<title>|<text>") and
// exits with 1 when another process holds the folder.

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/game_check/game_check.h"

namespace {

void PrintBox(Orvane::GameCheck::BoxIcon icon, const std::string& title, const std::string& text) {
    const char* kind = icon == Orvane::GameCheck::BoxIcon::Warning ? "warning" : "error";
    std::printf("box %s|%s|%s\n", kind, title.c_str(), text.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <user folder> <log file name>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder{argv[1]};
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, folder);
    Common::FS::SetUserPath(Common::FS::PathType::LogDir, folder);
    Common::Log::SetSettingsSource([] {
        Common::Log::Settings settings;
        settings.skip_duplicate = false;
        return settings;
    });
    Common::Log::Initialize(argv[2]);
    Orvane::GameCheck::SetBoxShower(PrintBox);
    if (!Orvane::GameCheck::HoldUserFolder()) {
        Common::Log::Shutdown();
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    Common::Log::Shutdown();
    return 0;
}
