// Start-up clock: starts the program on the homebrew title and the minimal window-and-device
// program in turns, and times each from the fork to the moment a thread named "Game:Main"
// shows in /proc/PID/task, with the peak resident memory at that moment against its goal and
// what the program holds a while after it (--after, 1 s unless told otherwise; 0 skips it).
// Both sides are timed by the same poller in the same run, so a loaded machine slows both alike.
//
//   bench_start_clock [--runs N] [--only program|minimal] [--after SECONDS] [--hold SECONDS]
//                     [--game FOLDER] [--smaps PREFIX] [--also PROGRAM]...
//
// --also adds another build of the program (an older one, say), timed in the same turns on the
// same title, so that builds compare under the same load.
// --hold keeps the last run of the program alive for that long after its start and reports its
// resident and peak memory then. --smaps writes the last program run's /proc/PID/smaps at the
// marker (PREFIX-start.txt), --after seconds after it (PREFIX-after.txt) and after the hold
// (PREFIX-hold.txt), for a breakdown by mapping.
// Run it under xvfb-run (bench/start_time.sh does).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_summary.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view Marker = "Game:Main";
constexpr auto PollGap = std::chrono::microseconds(250);
constexpr auto GiveUp = std::chrono::seconds(30);
// The program's peak resident memory when the game's main thread starts, at most.
constexpr double PeakGoalMib = 40.0;

struct Sample {
    double seconds = 0;   // fork to the marker thread
    long peak_kib = 0;    // VmHWM when the marker was seen
    long resident_kib = 0;
    // --after seconds after the marker; -1 when not asked.
    long after_resident_kib = -1;
    long after_peak_kib = -1;
};

std::string ReadSmall(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char buffer[4096];
    std::string text;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

long StatusKib(const std::string& status, std::string_view key) {
    const std::size_t at = status.find(key);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtol(status.c_str() + at + key.size(), nullptr, 10);
}

bool HasThread(pid_t pid, std::string_view name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::string comm = ReadSmall(tasks + "/" + entry->d_name + "/comm");
        while (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        if (comm == name) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

pid_t Start(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& part : command) {
        argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The children's chatter would cost the poller's terminal time.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void KeepSmaps(pid_t pid, const std::string& prefix, const char* when) {
    if (prefix.empty()) {
        return;
    }
    const std::string smaps = ReadSmall("/proc/" + std::to_string(pid) + "/smaps");
    const std::string path = prefix + "-" + when + ".txt";
    if (FILE* out = std::fopen(path.c_str(), "w")) {
        std::fwrite(smaps.data(), 1, smaps.size(), out);
        std::fclose(out);
    }
}

std::optional<Sample> TimeOne(const std::vector<std::string>& command, double after_seconds,
                              double hold_seconds, const std::string& smaps_prefix) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = Start(command);
    if (pid < 0) {
        std::perror("fork");
        return std::nullopt;
    }
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    std::optional<Sample> sample;
    for (;;) {
        if (HasThread(pid, Marker)) {
            const Clock::time_point seen = Clock::now();
            const std::string status = ReadSmall(status_path);
            sample = Sample{std::chrono::duration<double>(seen - start).count(),
                            StatusKib(status, "VmHWM:"), StatusKib(status, "VmRSS:")};
            KeepSmaps(pid, smaps_prefix, "start");
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "%s ended before %s appeared (status %d)\n", command[0].c_str(),
                         std::string(Marker).c_str(), status);
            return std::nullopt;
        }
        if (Clock::now() - start > GiveUp) {
            std::fprintf(stderr, "%s showed no %s within 30 s\n", command[0].c_str(),
                         std::string(Marker).c_str());
            Stop(pid);
            return std::nullopt;
        }
        std::this_thread::sleep_for(PollGap);
    }
    if (after_seconds > 0) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(sample->seconds) +
                                      std::chrono::duration<double>(after_seconds));
        const std::string status = ReadSmall(status_path);
        sample->after_resident_kib = StatusKib(status, "VmRSS:");
        sample->after_peak_kib = StatusKib(status, "VmHWM:");
        KeepSmaps(pid, smaps_prefix, "after");
    }
    if (hold_seconds > 0) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(hold_seconds));
        const std::string status = ReadSmall(status_path);
        std::printf("after %.0f s: VmRSS %ld KiB, VmHWM %ld KiB\n", hold_seconds,
                    StatusKib(status, "VmRSS:"), StatusKib(status, "VmHWM:"));
        KeepSmaps(pid, smaps_prefix, "hold");
    }
    Stop(pid);
    return sample;
}

// The --after seconds, for the report.
double after_seconds_shown = 0;

using Bench::Summarise;
using Bench::Summary;

void Report(const char* label, const std::vector<Sample>& samples) {
    if (samples.empty()) {
        std::printf("%-8s no runs reached %s\n", label, std::string(Marker).c_str());
        return;
    }
    std::vector<double> seconds, peaks, resident, after_resident, after_peaks;
    for (const Sample& s : samples) {
        seconds.push_back(s.seconds);
        peaks.push_back(static_cast<double>(s.peak_kib) / 1024.0);
        resident.push_back(static_cast<double>(s.resident_kib) / 1024.0);
        if (s.after_resident_kib >= 0) {
            after_resident.push_back(static_cast<double>(s.after_resident_kib) / 1024.0);
            after_peaks.push_back(static_cast<double>(s.after_peak_kib) / 1024.0);
        }
    }
    const Summary t = Summarise(seconds);
    const Summary p = Summarise(peaks);
    const Summary r = Summarise(resident);
    std::printf("%-8s %2zu runs  to %s s: %.3f / %.3f / %.3f   peak MiB: %.1f / %.1f / %.1f   "
                "resident MiB: %.1f / %.1f / %.1f\n",
                label, samples.size(), std::string(Marker).c_str(), t.min, t.median, t.max, p.min,
                p.median, p.max, r.min, r.median, r.max);
    if (!after_resident.empty()) {
        const Summary ar = Summarise(after_resident);
        const Summary ap = Summarise(after_peaks);
        std::printf("%-8s %2zu runs  %.1f s after %s: resident MiB: %.1f / %.1f / %.1f   "
                    "peak MiB: %.1f / %.1f / %.1f\n",
                    label, after_resident.size(), after_seconds_shown,
                    std::string(Marker).c_str(), ar.min, ar.median, ar.max, ap.min, ap.median,
                    ap.max);
    }
}

} // namespace

int main(int argc, char** argv) {
    int runs = 15;
    std::string only;
    double hold = 0;
    double after = 1.0;
    // The fixtures' folder can be named as for the tests.
    const char* const fixtures = std::getenv("ORVANE_FIXTURES_DIR");
    std::string game = fixtures != nullptr && *fixtures != '\0'
                           ? std::string{fixtures} + "/homebrew-2048"
                           : std::string{ORVANE_BENCH_GAME};
    std::string smaps_prefix;
    std::vector<std::string> also;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--runs" && has_value) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && has_value) {
            only = argv[++i];
        } else if (arg == "--after" && has_value) {
            after = std::max(0.0, std::atof(argv[++i]));
        } else if (arg == "--hold" && has_value) {
            hold = std::atof(argv[++i]);
        } else if (arg == "--game" && has_value) {
            game = argv[++i];
        } else if (arg == "--smaps" && has_value) {
            smaps_prefix = argv[++i];
        } else if (arg == "--also" && has_value) {
            also.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--only program|minimal] [--after SECONDS] "
                         "[--hold SECONDS] [--game FOLDER] [--smaps PREFIX] [--also PROGRAM]...\n",
                         argv[0]);
            return 2;
        }
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no DISPLAY: run under xvfb-run (bench/start_time.sh)\n");
        return 2;
    }
    const std::vector<std::string> program{ORVANE_BENCH_PROGRAM, "--game", game, "-nolauncher"};
    const std::vector<std::string> minimal{ORVANE_BENCH_MINIMAL};
    const bool run_program = only.empty() || only == "program";
    const bool run_minimal = only.empty() || only == "minimal";

    after_seconds_shown = after;
    std::vector<Sample> program_samples, minimal_samples;
    std::vector<std::vector<Sample>> also_samples(also.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t k = 0; k < also.size(); ++k) {
            if (const auto s = TimeOne({also[k], "--game", game, "-nolauncher"}, after, 0, {})) {
                also_samples[k].push_back(*s);
                std::printf("run %2d also%zu   %.3f s, peak %.1f MiB\n", i, k, s->seconds,
                            static_cast<double>(s->peak_kib) / 1024.0);
            }
        }
        // Alternating keeps both sides under the same load as it changes.
        if (run_minimal) {
            if (const auto s = TimeOne(minimal, 0, 0, {})) {
                minimal_samples.push_back(*s);
                std::printf("run %2d minimal %.3f s, peak %.1f MiB\n", i, s->seconds,
                            static_cast<double>(s->peak_kib) / 1024.0);
            }
        }
        if (run_program) {
            const bool last = i + 1 == runs;
            if (const auto s =
                    TimeOne(program, after, last ? hold : 0, last ? smaps_prefix : "")) {
                program_samples.push_back(*s);
                std::printf("run %2d program %.3f s, peak %.1f MiB\n", i, s->seconds,
                            static_cast<double>(s->peak_kib) / 1024.0);
            }
        }
        std::fflush(stdout);
    }
    std::printf("\nmin / median / max\n");
    if (run_program) {
        Report("program", program_samples);
    }
    if (run_minimal) {
        Report("minimal", minimal_samples);
    }
    for (std::size_t k = 0; k < also.size(); ++k) {
        const std::string label = "also" + std::to_string(k);
        Report(label.c_str(), also_samples[k]);
        std::printf("         (%s)\n", also[k].c_str());
    }
    if (!program_samples.empty()) {
        std::vector<double> peaks;
        for (const Sample& s : program_samples) {
            peaks.push_back(static_cast<double>(s.peak_kib) / 1024.0);
        }
        const double median_peak = Summarise(peaks).median;
        std::printf("median program peak at %s: %.1f MiB; goal %.0f MiB: %s\n",
                    std::string(Marker).c_str(), median_peak, PeakGoalMib,
                    median_peak <= PeakGoalMib ? "met" : "missed");
    }
    if (!program_samples.empty() && !minimal_samples.empty()) {
        std::vector<double> p, m;
        for (const Sample& s : program_samples) {
            p.push_back(s.seconds);
        }
        for (const Sample& s : minimal_samples) {
            m.push_back(s.seconds);
        }
        const double pm = Summarise(p).median;
        const double mm = Summarise(m).median;
        // The goal allows 1.3 times the minimal program plus the clock calibration's 0.1 s.
        std::printf("median program / median minimal: %.2f; goal %.3f s (1.3 x %.3f + 0.1): %s\n",
                    pm / mm, 1.3 * mm + 0.1, mm, pm <= 1.3 * mm + 0.1 ? "met" : "missed");
    }
    return 0;
}
