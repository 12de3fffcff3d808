// Starts an arrival watch, prints "watching" while it waits, and returns from main during it,
// logging into the file named by the first argument inside the folder given as the second.

#include <cstdio>
#include <filesystem>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/game_check/arrival_hang.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <log file name> <log folder>\n", argv[0]);
        return 2;
    }
    Common::FS::SetUserPath(Common::FS::PathType::LogDir, std::filesystem::path{argv[2]});
    Common::Log::SetSettingsSource([] {
        Common::Log::Settings settings;
        settings.skip_duplicate = false;
        return settings;
    });
    Common::Log::Initialize(argv[1]);

    static const char movie_player = 0;
    const auto* player = reinterpret_cast<const Libraries::AvPlayer::AvPlayerState*>(&movie_player);
    Orvane::ArrivalHang::OnAddSource(player, "mp4/eps05_00100m.mp4");
    Orvane::ArrivalHang::OnPlayerGone(player);
    std::printf("%s\n", Orvane::ArrivalHang::WatchingForTests() ? "watching" : "idle");
    std::fflush(stdout);
    return 0;
}
