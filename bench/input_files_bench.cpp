// The controller block writer on a 2,000-line input file, against the least any such rewrite
// does: read the file, look once into every line, and put the same bytes in place through a
// temporary file, a flush and a rename.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/io_file.h"
#include "launcher/qt/input_files.h"

namespace {

// Sets up one input file that both benchmarks rewrite in place, in a temporary folder named after
// the process so that parallel runs do not collide. The constructor passes the file through
// WritePadMaps once and keeps the result, so both benchmarks then work on the same settled bytes.
// File() builds it on first use, and the folder is removed when the program exits.
struct BenchFile {
    BenchFile() {
        folder = std::filesystem::temp_directory_path() /
                 ("orvane_input_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = folder / "CUSA00001.ini";
        std::string text;
        for (int i = 0; i < 2000; ++i) {
            // Gives 400 lines of each kind, mixed through the file.
            switch (i % 5) {
            case 0:
                text += "# comment line " + std::to_string(i) + "\n";
                break;
            case 1:
                text += "qln_jump = space\n";
                break;
            case 2:
                text += "cross = circle\n";
                break;
            case 3:
                text += "mouse_to_joystick = right\n";
                break;
            default:
                text += "analog_deadzone = leftjoystick, 2, 127\n";
                break;
            }
        }
        std::FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        // From here on every write gives the same bytes.
        Orvane::Launcher::WritePadMaps(path, Orvane::Launcher::DefaultPadMaps());
        // Must be read after the write above, as the other benchmark puts these bytes back. The
        // limit passed is 16 MiB.
        expected = Common::FS::ReadRegularFile(path, 1u << 24).bytes;
    }
    ~BenchFile() {
        // The error_code form does not throw on a failed removal, which in a destructor would end
        // the process.
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    std::filesystem::path folder;
    std::filesystem::path path;
    std::string expected;
};

BenchFile& File() {
    static BenchFile file;
    return file;
}

void BM_WritePadMaps(benchmark::State& state) {
    BenchFile& file = File();
    const auto maps = Orvane::Launcher::DefaultPadMaps();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Orvane::Launcher::WritePadMaps(file.path, maps));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.expected.size()));
}

void BM_ReadSearchReplace(benchmark::State& state) {
    BenchFile& file = File();
    // Beside the target, so the rename stays within one filesystem and replaces the file in a
    // single step.
    const auto temp = file.path.string() + ".tmp";
    for (auto _ : state) {
        const auto read = Common::FS::ReadRegularFile(file.path, 1u << 24);
        std::size_t found = 0;
        // A view into the bytes just read, which stay alive until the end of this pass.
        std::string_view rest = read.bytes;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            found += line.find('=') != std::string_view::npos;
            // A last line without a newline gives npos, and npos + 1 wraps to 0: nothing would be
            // removed and the loop would not end. Taking the whole rest finishes it.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        // Keeps the compiler from dropping the line scan, whose count is not used otherwise.
        benchmark::DoNotOptimize(found);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        Common::FS::WriteAll(fd, file.expected);
        ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), file.path.c_str());
    }
    // The same byte count as in BM_WritePadMaps, so the two throughputs compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.expected.size()));
}

BENCHMARK(BM_WritePadMaps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSearchReplace)->Unit(benchmark::kMicrosecond);

} // namespace
