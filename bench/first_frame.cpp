// Process start to the first drawn frame: the program on the synthetic release against the bare
// SDL2 + Vulkan program (start_bare.cpp) that makes the same device, a swapchain and every
// pipeline the renderer built before its first frame, and presents one frame. The pipelines are
// recorded from one run of the program through the recording layer (pipeline_recorder.cpp), so
// both sides give the driver the same SPIR-V and the same states. Both run on the same driver
// with the same driver cache folder and each with its own pipeline cache file, all kept across
// the runs and warmed by one untimed run of each, so every timed run starts warm as a player's
// second start does. Each child writes to a terminal of its own, where the program's log lines
// come out as they are written; the clock stops at "Orvane: first frame drawn" and at
// "bare: first frame presented". The two sides take turns, their order swapped every round.
//
//   bench_first_frame [--runs N] [--folder FOLDER] [--record] [--hold SECONDS --smaps PREFIX]
//
// --folder keeps the user folder, caches and recording there (made anew in /tmp otherwise);
// --record records the pipelines again even when the folder holds a recording; --hold runs each
// side once more after the rounds, keeps it for that long after its start and writes its
// /proc/PID/smaps to PREFIX-program.txt and PREFIX-bare.txt (bench/smaps_breakdown.py sorts
// them). Run it under xvfb-run (bench/first_frame.sh does).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pipeline_record.h"
#include "run_summary.h"
#include "system/harness/system_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view ProgramMarker = "Orvane: first frame drawn";
constexpr std::string_view BareMarker = "bare: first frame presented";
constexpr auto GiveUp = std::chrono::seconds(120);
// After the marker each side runs on this long, so that the driver's cache writes, which a
// thread of the driver makes behind the frame, are done before the kill.
constexpr auto Settle = std::chrono::seconds(2);
constexpr double Goal = 1.5;
constexpr std::size_t MostKeptOutput = 1 << 16;

using Environment = std::map<std::string, std::optional<std::string>>;

struct Child {
    pid_t pid = -1;
    int terminal = -1;
    std::string tail; // the last of what it wrote, for a failure's report
};

Child Start(const std::vector<std::string>& command, const Environment& env) {
    int terminal = -1;
    int other = -1;
    if (::openpty(&terminal, &other, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return {};
    }
    std::vector<char*> argv;
    for (const std::string& part : command) {
        argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::ioctl(other, TIOCSCTTY, 0);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::dup2(other, STDOUT_FILENO);
        ::dup2(other, STDERR_FILENO);
        ::close(terminal);
        ::close(other);
        for (const auto& [name, value] : env) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(other);
    if (pid < 0) {
        std::perror("fork");
        ::close(terminal);
        return {};
    }
    return {pid, terminal, {}};
}

// Reads what the child writes until `until`, or until `marker` shows when one is given; the
// moment the marker was read, or nothing when it ended, closed its terminal or the time ran out.
std::optional<Clock::time_point> Read(Child& child, Clock::time_point until,
                                      std::string_view marker) {
    char buffer[65536];
    while (Clock::now() < until) {
        pollfd p{child.terminal, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, 100)));
        if (ready < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = ::read(child.terminal, buffer, sizeof(buffer));
        if (got <= 0) {
            return std::nullopt; // EIO: every writer of the terminal is gone
        }
        const std::size_t searched = child.tail.size() >= marker.size()
                                         ? child.tail.size() - marker.size() + 1
                                         : 0;
        child.tail.append(buffer, static_cast<std::size_t>(got));
        if (!marker.empty() && child.tail.find(marker, searched) != std::string::npos) {
            return Clock::now();
        }
        if (child.tail.size() > MostKeptOutput) {
            child.tail.erase(0, child.tail.size() - MostKeptOutput / 2);
        }
    }
    return std::nullopt;
}

void Stop(Child& child) {
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (child.terminal >= 0) {
        ::close(child.terminal);
    }
    child = {};
}

std::string StatusLine(pid_t pid, std::string_view key) {
    std::ifstream in{"/proc/" + std::to_string(pid) + "/status"};
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key)) {
            return line;
        }
    }
    return std::string{key} + " ?";
}

struct Side {
    const char* name;
    std::vector<std::string> command;
    Environment env;
    std::string_view marker;
};

// Seconds from the fork to the marker; nothing when it never came. With `hold`, the child is
// kept that long after its start and its smaps written to `smaps`. `said` gets the marker's line.
std::optional<double> RunOnce(const Side& side, double hold = 0, const std::string& smaps = {},
                              std::string* said = nullptr) {
    const Clock::time_point start = Clock::now();
    Child child = Start(side.command, side.env);
    if (child.pid < 0) {
        return std::nullopt;
    }
    const auto seen = Read(child, start + GiveUp, side.marker);
    if (!seen) {
        std::fprintf(stderr, "%s: no \"%s\" within %lld s; its last words:\n%s\n", side.name,
                     std::string(side.marker).c_str(),
                     static_cast<long long>(GiveUp.count()),
                     child.tail.substr(child.tail.size() - std::min<std::size_t>(
                                                               child.tail.size(), 4000))
                         .c_str());
        Stop(child);
        return std::nullopt;
    }
    const double seconds = std::chrono::duration<double>(*seen - start).count();
    Read(child, *seen + Settle, {});
    if (said != nullptr) {
        const std::size_t at = child.tail.rfind(side.marker);
        *said = at == std::string::npos
                    ? std::string{}
                    : child.tail.substr(at, child.tail.find_first_of("\r\n", at) - at);
    }
    if (hold > 0) {
        Read(child, start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(hold)),
             {});
        // A file of /proc tells no size, so it is read through, not copied.
        std::ifstream in{"/proc/" + std::to_string(child.pid) + "/smaps"};
        const std::string temporary = smaps + ".new";
        bool kept = false;
        {
            std::ofstream out{temporary, std::ios::trunc};
            out << in.rdbuf();
            out.flush();
            kept = in && out;
        }
        kept = kept && std::rename(temporary.c_str(), smaps.c_str()) == 0;
        std::printf("%-7s after %.0f s: %s, %s%s\n", side.name, hold,
                    StatusLine(child.pid, "VmRSS").c_str(), StatusLine(child.pid, "VmHWM").c_str(),
                    kept ? "" : " (no smaps kept)");
    }
    Stop(child);
    return seconds;
}

using Bench::Summarise;
using Bench::Summary;

std::optional<BenchRecord::Record> ReadRecord(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    return BenchRecord::Parse(bytes);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    double hold = 0;
    bool record_again = false;
    std::string folder_arg;
    std::string smaps_prefix;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--runs" && has_value) {
            runs = std::clamp(std::atoi(argv[++i]), 1, 1000);
        } else if (arg == "--hold" && has_value) {
            hold = std::clamp(std::atof(argv[++i]), 0.0, 3600.0);
        } else if (arg == "--smaps" && has_value) {
            smaps_prefix = argv[++i];
        } else if (arg == "--folder" && has_value) {
            folder_arg = argv[++i];
        } else if (arg == "--record") {
            record_again = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--folder FOLDER] [--record] [--hold SECONDS "
                         "--smaps PREFIX]\n",
                         argv[0]);
            return 2;
        }
    }
    if (hold > 0 && smaps_prefix.empty()) {
        std::fprintf(stderr, "--hold wants --smaps PREFIX\n");
        return 2;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no DISPLAY: run under xvfb-run (bench/first_frame.sh)\n");
        return 2;
    }
    const fs::path release = SystemRun::TheRelease().folder;
    if (release.empty()) {
        std::fprintf(stderr, "no synthetic release: build orvane_synthetic_release\n");
        return 2;
    }
    const auto driver = SystemRun::SoftwareDriver();
    if (!driver) {
        std::fprintf(stderr, "no lavapipe driver manifest\n");
        return 2;
    }
    fs::path folder = folder_arg;
    if (folder.empty()) {
        char made[] = "/tmp/orvane-first-frame-XXXXXX";
        if (::mkdtemp(made) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        folder = made;
    }
    const fs::path user = folder / "xdg" / "Orvane";
    fs::create_directories(user);
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "driver-cache");
    std::ofstream{user / "global_userdata.txt"} << "bench\n";
    const fs::path recording = folder / "pipelines.bin";
    const fs::path bare_cache = folder / "bare-pipelines.bin";

    const Environment common{
        {"SDL_VIDEODRIVER", "x11"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"VK_ICD_FILENAMES", *driver},
        {"VK_DRIVER_FILES", *driver},
        {"MESA_SHADER_CACHE_DIR", (folder / "driver-cache").string()},
        {"HOME", (folder / "home").string()},
        {"XDG_DATA_HOME", (folder / "xdg").string()},
        {"XDG_CACHE_HOME", std::nullopt},
        {"ORVANE_USER_FOLDER", std::nullopt},
        {"ORVANE_VALIDATION", std::nullopt},
        {"VK_INSTANCE_LAYERS", std::nullopt},
        {"TERM", "dumb"},
    };
    const Side program{"program",
                       {ORVANE_PROGRAM, "--game", release.string(), "-nolauncher"},
                       common,
                       ProgramMarker};
    const Side bare{"bare", {ORVANE_BENCH_BARE, recording.string(), bare_cache.string()}, common,
                    BareMarker};

    std::printf("load: ");
    std::fflush(stdout);
    std::system("cut -d' ' -f1-3 /proc/loadavg");
    if (record_again || !fs::exists(recording)) {
        Side recorder = program;
        recorder.name = "record";
        recorder.env["VK_LAYER_PATH"] = ORVANE_BENCH_LAYER_DIR;
        recorder.env["VK_INSTANCE_LAYERS"] = "VK_LAYER_ORVANE_bench_pipelines";
        recorder.env["ORVANE_BENCH_PIPELINES"] = recording.string();
        if (!RunOnce(recorder)) {
            return 1;
        }
    }
    const auto record = ReadRecord(recording);
    if (!record || !record->device || record->pipelines.empty()) {
        std::fprintf(stderr, "%s holds no recorded pipelines\n", recording.c_str());
        return 1;
    }
    const auto compute = std::count_if(record->pipelines.begin(), record->pipelines.end(),
                                       [](const BenchRecord::Pipeline& p) { return p.compute; });
    std::printf("%zu pipelines recorded (%zu graphics, %td compute) from %zu shader modules, "
                "in %s\n",
                record->pipelines.size(), record->pipelines.size() - compute, compute,
                record->modules.size(), folder.c_str());
    // The untimed first runs fill both sides' caches.
    std::string bare_said;
    if (!RunOnce(program) || !RunOnce(bare, 0, {}, &bare_said)) {
        return 1;
    }
    std::printf("%s\n", bare_said.c_str());
    std::vector<double> program_times, bare_times, ratios;
    for (int i = 0; i < runs; ++i) {
        const bool bare_first = i % 2 == 0;
        const auto first = RunOnce(bare_first ? bare : program);
        const auto second = RunOnce(bare_first ? program : bare);
        if (!first || !second) {
            return 1;
        }
        const double p = bare_first ? *second : *first;
        const double b = bare_first ? *first : *second;
        program_times.push_back(p);
        bare_times.push_back(b);
        ratios.push_back(p / b);
        std::printf("run %2d  program %.3f s  bare %.3f s  ratio %.2f\n", i, p, b, p / b);
        std::fflush(stdout);
    }
    const Summary p = Summarise(program_times);
    const Summary b = Summarise(bare_times);
    const Summary r = Summarise(ratios);
    std::printf("\nmin / median / max of %d runs\n", runs);
    std::printf("program %.3f / %.3f / %.3f s\n", p.min, p.median, p.max);
    std::printf("bare    %.3f / %.3f / %.3f s\n", b.min, b.median, b.max);
    std::printf("ratio   %.2f / %.2f / %.2f; goal %.1f: %s\n", r.min, r.median, r.max, Goal,
                r.median <= Goal ? "met" : "missed");
    if (hold > 0) {
        RunOnce(program, hold, smaps_prefix + "-program.txt");
        RunOnce(bare, hold, smaps_prefix + "-bare.txt");
    }
    return 0;
}
