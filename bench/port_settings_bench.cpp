// The port settings' accessors against their plain forms in the same run: Get against copying
// the same record without the lock, and Change (edit, JSON, merge into the file, write, flush,
// rename) against writing the same bytes with fopen, fwrite, fflush, fsync, fclose and rename
// into the same folder. The folder is on a real disk: on tmpfs a flush costs nothing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "common/path_util.h"
#include "graphics/orvane/settings.h"

namespace {

namespace Settings = Orvane::Settings;
namespace fs = std::filesystem;

// A fresh folder on a disk (the temporary folder, or the current one when that is tmpfs),
// holding a config.json with the settings store's groups beside the port's; removed at exit.
struct BenchFolder {
    BenchFolder() {
        fs::path base = fs::temp_directory_path();
        struct statfs info{};
        if (::statfs(base.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC) {
            base = fs::current_path();
        }
        std::string pattern = (base / "orvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path = pattern;
        std::ofstream(path / "config.json")
            << R"({"General": {"volume_slider": 80, "game_directory": "/games/quillon"},
                   "GPU": {"vblank_frequency": 60}, "Input": {"gyro_invert_x": false},
                   "Tessaly": {"gyroInvertX": false}})";
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, path);
    }
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

const fs::path& Folder() {
    static const BenchFolder folder;
    return folder.path;
}

void BM_CopyValues(benchmark::State& state) {
    (void)Folder();
    const Settings::Values values = Settings::Get();
    for (auto _ : state) {
        Settings::Values copy = values;
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(BM_CopyValues);

void BM_Get(benchmark::State& state) {
    (void)Folder();
    for (auto _ : state) {
        Settings::Values copy = Settings::Get();
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(BM_Get);

void BM_WriteSameBytes(benchmark::State& state) {
    const fs::path path = Folder() / "plain.json";
    const fs::path temp = Folder() / "plain.json.new";
    if (!Settings::Change([](Settings::Values& v) { v.frame_rate = 60; })) {
        state.SkipWithError("config.json was not written");
        return;
    }
    std::ifstream in(Folder() / "config.json", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (auto _ : state) {
        std::FILE* file = std::fopen(temp.c_str(), "wb");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
            std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0 || std::fclose(file) != 0 ||
            std::rename(temp.c_str(), path.c_str()) != 0) {
            state.SkipWithError("the plain write failed");
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMicrosecond);

void BM_Change(benchmark::State& state) {
    (void)Folder();
    std::uint32_t rate = 30;
    for (auto _ : state) {
        rate = rate == 30 ? 60 : 30;
        if (!Settings::Change([rate](Settings::Values& v) { v.frame_rate = rate; })) {
            state.SkipWithError("config.json was not written");
            return;
        }
    }
}
BENCHMARK(BM_Change)->Unit(benchmark::kMicrosecond);

} // namespace
