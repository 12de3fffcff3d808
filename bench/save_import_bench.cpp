// Importing a save tree of 1,000 files (200 MiB) against std::filesystem::copy of the same title
// folder with the recursive option into a fresh folder. The tree lives in a temporary folder
// that is removed at the end; each copy is removed between iterations, outside the timing.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "launcher/qt/save_import.h"

namespace {

namespace fs = std::filesystem;

constexpr int Saves = 50;
constexpr int FilesPerSave = 20;
// Integer division: 209,715,200 / 1,000 gives 209,715 bytes a file, so the tree is 200 bytes short
// of 200 MiB.
constexpr std::size_t FileBytes = (200u << 20) / (Saves * FilesPerSave);
const std::vector<std::string> Ids{"CUSA00001"};

class Tree {
public:
    Tree() {
        // mkdtemp writes the unique name over the X's in place, so it needs a mutable string.
        std::string name = (fs::temp_directory_path() / "save_import_bench.XXXXXX").string();
        root = ::mkdtemp(name.data());
        std::vector<char> bytes(FileBytes);
        for (int s = 0; s < Saves; ++s) {
            const fs::path save = root / "source" / Ids[0] / ("SAVE" + std::to_string(s));
            fs::create_directories(save);
            for (int f = 0; f < FilesPerSave; ++f) {
                // One byte in every 4096 is set, 52 a file, and the rest stay zero. i is a
                // multiple of 256 and drops out of the char, leaving the file's number modulo 256:
                // data16.bin of SAVE12 (number 256) equals data0.bin of SAVE0.
                for (std::size_t i = 0; i < bytes.size(); i += 4096) {
                    bytes[i] = static_cast<char>(s * FilesPerSave + f + i);
                }
                std::ofstream(save / ("data" + std::to_string(f) + ".bin"), std::ios::binary)
                    .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
        }
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// Built on the first call, ahead of the caller's timed loop, then shared by both benchmarks.
Tree& Data() {
    static Tree tree;
    return tree;
}

void BM_ImportSaves(benchmark::State& state) {
    const fs::path& root = Data().root;
    const fs::path target = root / "target";
    for (auto _ : state) {
        if (!Orvane::Launcher::ImportSaves(root / "source", target, Ids)) {
            state.SkipWithError("the import failed");
            break;
        }
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
}
// Wall time also counts the waiting on the disk, which CPU time leaves out.
BENCHMARK(BM_ImportSaves)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_FilesystemCopyRecursive(benchmark::State& state) {
    const fs::path& root = Data().root;
    const fs::path target = root / "target";
    for (auto _ : state) {
        // Without an overwrite option copy throws on a file that already exists, so target, a path
        // both benchmarks use, has to be gone before each iteration.
        fs::copy(root / "source" / Ids[0], target, fs::copy_options::recursive);
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FilesystemCopyRecursive)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

} // namespace
