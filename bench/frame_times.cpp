// Frame times of the real program on the synthetic release's world, as a player's window gets
// them: for each upscaler and with frame generation, the program runs on a private X server with
// the validation layer on (as the system tests start it); once it has drawn its first frame and
// settled, the X server's updates of the window are timed over a stretch, grouped into frames,
// and the median and 95th percentile of the frame times are given with the pictures per frame.
// The frame report is given too when the program wrote one in the run (every 600 drawn frames).
//
//   bench_frame_times [--seconds N] [--settle N] [--only off|sgsr2|fsr3|frame_generation]
//
// bench/frame_times.sh runs it pinned and in a network namespace of its own.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "system/harness/system_run.h"
#include "system/window_updates.h"

namespace {

using namespace SystemRun;

struct Case {
    const char* name;
    nlohmann::json settings;
};

// The last line of the log that begins with `text`, or nothing.
std::string LastLine(const std::string& log, const std::string& text) {
    const auto at = log.rfind(text);
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
}

bool Measure(const Case& c, std::chrono::seconds settle, std::chrono::seconds seconds) {
    Screen screen(1280, 800, std::string{"frame_times."} + c.name);
    if (!screen.Up()) {
        std::fprintf(stderr, "no X server\n");
        return false;
    }
    UserFolder user;
    user.Configure({{"Orvane", c.settings}});
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = screen.FindWindow("Quillon™");
    if (!window || !game.WaitForLog("Orvane: first frame drawn")) {
        std::fprintf(stderr, "%s: no window or no first frame\n%s", c.name, game.Log().c_str());
        game.Signal(SIGKILL);
        game.Wait(30s);
        return false;
    }
    bool measured = false;
    {
        const WindowUpdates updates(screen.Display(), window->id);
        if (!updates.Failure().empty()) {
            std::fprintf(stderr, "%s\n", updates.Failure().c_str());
        } else {
            std::this_thread::sleep_for(settle);
            const std::size_t first = updates.Times().size();
            std::this_thread::sleep_for(seconds);
            const Stretch s = WholeFrames(updates.Times(), first);
            const double per_frame =
                s.frames == 0 ? 0.0
                              : static_cast<double>(s.updates) / static_cast<double>(s.frames);
            std::printf("%-16s %6zu %8zu %9.2f %10.0f %7.0f %7.0f\n", c.name, s.frames, s.updates,
                        per_frame, Percentile(s.frame_ms, 0.5), Percentile(s.frame_ms, 0.95),
                        Percentile(s.frame_ms, 1.0));
            measured = s.frames > 1;
        }
    }
    const std::string log = game.Log();
    for (const char* line : {"Orvane pacing: presents", "Orvane pacing: game frames",
                             "Orvane renderer: ", "Orvane frame rate: "}) {
        const std::string last = LastLine(log, line);
        std::printf("  %s\n", last.empty() ? (std::string{line} + " (none in the run)").c_str()
                                           : last.substr(0, 160).c_str());
    }
    std::fflush(stdout);
    game.Signal(SIGTERM);
    if (game.Wait(30s) != 0) {
        std::fprintf(stderr, "%s: the program did not end cleanly\n", c.name);
    }
    const int errors = game.ValidationErrors();
    if (errors != 0) {
        std::printf("  %d validation errors\n", errors);
    }
    return measured;
}

} // namespace

int main(int argc, char** argv) {
    long seconds = 20;
    long settle = 10;
    std::string only;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 == argc) {
            std::fprintf(stderr, "%s wants a value\n", argv[i]);
            return 2;
        }
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::strtol(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--settle") == 0) {
            settle = std::strtol(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--only") == 0) {
            only = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (seconds < 1 || seconds > 3600 || settle < 0 || settle > 600) {
        std::fprintf(stderr, "--seconds 1..3600, --settle 0..600\n");
        return 2;
    }
    if (TheRelease().folder.empty()) {
        std::fprintf(stderr, "no synthetic release: build orvane_synthetic_release\n");
        return 2;
    }
    const std::vector<Case> cases = {
        {"off", nlohmann::json::object()},
        {"sgsr2", {{"upscaler", "sgsr2"}}},
        {"fsr3", {{"upscaler", "fsr3"}}},
        {"frame_generation", {{"frame_generation", true}}},
    };
    if (!only.empty() && std::none_of(cases.begin(), cases.end(),
                                      [&](const Case& c) { return only == c.name; })) {
        std::fprintf(stderr, "--only takes off, sgsr2, fsr3 or frame_generation\n");
        return 2;
    }
    std::printf("%ld s after %ld s of settling; frame times start to start, in ms\n", seconds,
                settle);
    std::printf("%-16s %6s %8s %9s %10s %7s %7s\n", "case", "frames", "pictures", "per frame",
                "median", "95%", "longest");
    bool all = true;
    for (const Case& c : cases) {
        if (only.empty() || only == c.name) {
            all = Measure(c, std::chrono::seconds{settle}, std::chrono::seconds{seconds}) && all;
        }
    }
    return all ? 0 : 1;
}
