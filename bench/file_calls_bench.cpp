// Guest code calling the file calls and snprintf through its imports, against the host's own
// calls doing the same work in the same run:
//   - reading a 256 MiB file of the game folder in 1 MiB pieces;
//   - open, fstat, read of 4 KiB and close of a small file;
//   - snprintf of one mixed line.
// The game folder and the data folder are mounted from a temporary folder as the start mounts
// them; the log goes to a file, as in the program. As a game's thread does, the guest code runs
// on a stack in guest memory with its paths and buffers there too, so the calls check its
// pointers against the guest's map as they do in the program.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/logging/log_setup.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/kernel_thread.h"
#include "core/libraries/libc_internal/libc_internal.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/memory.h"
#include "guest_module.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t BigFileSize = 256u << 20;
constexpr std::size_t Piece = 1u << 20;
constexpr std::size_t SmallFileSize = 4096;
constexpr std::size_t GuestStackSize = 256u << 10;
constexpr std::size_t GuestDataSize = Piece + (64u << 10);

// The folders, the files, the converted module and the guest memory, made once.
struct Setup {
    fs::path root;
    std::int32_t module = -1;
    char* guest_stack_top = nullptr;
    // The big buffer first, then room for the paths.
    char* guest_data = nullptr;

    Setup() {
        root = fs::temp_directory_path() / ("orvane-bench-files-" + std::to_string(::getpid()));
        fs::create_directories(root / "game");
        fs::create_directories(root / "data");
        std::vector<char> chunk(Piece);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<char>(i * 7);
        }
        if (std::FILE* big = std::fopen((root / "game/big.bin").c_str(), "wb")) {
            for (std::size_t done = 0; done < BigFileSize; done += Piece) {
                std::fwrite(chunk.data(), 1, chunk.size(), big);
            }
            std::fclose(big);
        }
        for (const char* folder : {"game", "data"}) {
            if (std::FILE* small = std::fopen((root / folder / "small.bin").c_str(), "wb")) {
                std::fwrite(chunk.data(), 1, SmallFileSize, small);
                std::fclose(small);
            }
        }
        // As the program does when the game starts: a fresh file with its size cap armed.
        Common::Log::Initialize("bench_file_calls.txt");
        Common::Log::Configure("bench_file_calls.txt", false);
        auto* mounts = Core::FileSys::MntPoints::GetInstance();
        mounts->Mount(root / "game", "/app0", true);
        mounts->Mount(root / "data", "/data", false);
        Core::FileSys::HandleTable::GetInstance()->CreateStdHandles();

        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        Libraries::LibcInternal::RegisterLib(&linker.GetHLESymbols());
        module = Bench::LoadGuestModule(BENCH_GUEST_FILE_CALLS);
        auto& memory = Core::MemoryManager::Instance();
        Core::VAddr stack = 0;
        Core::VAddr data = 0;
        if (memory.MapMemory(&stack, {.size = GuestStackSize,
                                      .prot = Core::MemoryProt::CpuReadWrite,
                                      .type = Core::VirtualAreaType::Stack}) != 0 ||
            memory.MapMemory(&data, {.size = GuestDataSize,
                                     .prot = Core::MemoryProt::CpuReadWrite,
                                     .type = Core::VirtualAreaType::Flexible}) != 0) {
            std::fprintf(stderr, "cannot map guest memory\n");
            std::abort();
        }
        guest_stack_top = reinterpret_cast<char*>(stack + GuestStackSize);
        guest_data = reinterpret_cast<char*>(data);
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Setup& Files() {
    static Setup setup;
    return setup;
}

using GuestFileCall = long (*)(const char*, char*, long);

GuestFileCall Guest(const char* name) {
    return reinterpret_cast<GuestFileCall>(Core::Linker::Instance().DlSym(Files().module, name));
}

// A guest path in guest memory, behind the big buffer.
const char* GuestPath(std::string_view path) {
    char* const at = Files().guest_data + Piece;
    path.copy(at, path.size());
    at[path.size()] = '\0';
    return at;
}

// Calls a guest function on the guest stack.
long OnGuestStack(GuestFileCall function, const char* path, char* buffer, long count) {
    struct Call {
        GuestFileCall function;
        const char* path;
        char* buffer;
        long count;
    } call{function, path, buffer, count};
    const auto run = [](void* arg) -> std::uint64_t {
        const auto* c = static_cast<const Call*>(arg);
        return static_cast<std::uint64_t>(c->function(c->path, c->buffer, c->count));
    };
    return static_cast<long>(Libraries::Kernel::CallOnStack(&call, run, Files().guest_stack_top));
}

void BM_GuestReadGameFile(benchmark::State& state) {
    const auto read_file = Guest("bench_read_file");
    const char* path = GuestPath("/app0/big.bin");
    char* const buffer = Files().guest_data;
    for (auto _ : state) {
        if (OnGuestStack(read_file, path, buffer, static_cast<long>(Piece)) !=
            static_cast<long>(BigFileSize)) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigFileSize));
}
BENCHMARK(BM_GuestReadGameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HostReadGameFile(benchmark::State& state) {
    const std::string path = (Files().root / "game/big.bin").string();
    std::vector<char> buffer(Piece);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t total = 0;
        for (ssize_t got; (got = ::read(fd, buffer.data(), Piece)) > 0;) {
            total += static_cast<std::size_t>(got);
        }
        ::close(fd);
        if (total != BigFileSize) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigFileSize));
}
BENCHMARK(BM_HostReadGameFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void GuestSmallFile(benchmark::State& state, const char* host_path) {
    const auto small = Guest("bench_small_file");
    const char* path = GuestPath(host_path);
    char* const buffer = Files().guest_data;
    for (auto _ : state) {
        if (OnGuestStack(small, path, buffer, 1) != static_cast<long>(SmallFileSize)) {
            state.SkipWithError("small file failed");
            break;
        }
    }
}

void BM_GuestSmallFileGame(benchmark::State& state) {
    GuestSmallFile(state, "/app0/small.bin");
}
BENCHMARK(BM_GuestSmallFileGame)->UseRealTime();

void BM_GuestSmallFileData(benchmark::State& state) {
    GuestSmallFile(state, "/data/small.bin");
}
BENCHMARK(BM_GuestSmallFileData)->UseRealTime();

// The same with the file calls' own Info lines filtered out of the log (a "Kernel.Fs:Warning"
// log filter): what the calls cost without writing two log lines each time.
void BM_GuestSmallFileGameQuiet(benchmark::State& state) {
    Common::Log::UpdateLogLevels("Kernel.Fs:Warning");
    GuestSmallFile(state, "/app0/small.bin");
    Common::Log::UpdateLogLevels("");
}
BENCHMARK(BM_GuestSmallFileGameQuiet)->UseRealTime();

void BM_GuestSmallFileDataQuiet(benchmark::State& state) {
    Common::Log::UpdateLogLevels("Kernel.Fs:Warning");
    GuestSmallFile(state, "/data/small.bin");
    Common::Log::UpdateLogLevels("");
}
BENCHMARK(BM_GuestSmallFileDataQuiet)->UseRealTime();

void BM_HostSmallFile(benchmark::State& state) {
    const std::string path = (Files().root / "game/small.bin").string();
    char buffer[SmallFileSize];
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 ||
            ::read(fd, buffer, SmallFileSize) != static_cast<ssize_t>(SmallFileSize)) {
            state.SkipWithError("small file failed");
            break;
        }
        ::close(fd);
    }
}
BENCHMARK(BM_HostSmallFile)->UseRealTime();

// Guest open and close of "/dev/null" while 100 or 10,000 other descriptors are open (on
// "/dev/null" too, which holds no host descriptor): the descriptor number must be found as fast
// among many as among few. The file calls' Info lines are filtered out, as in the quiet cases.
void BM_GuestOpenCloseAmongOpen(benchmark::State& state) {
    const auto open_close = Guest("bench_open_close");
    const char* path = GuestPath("/dev/null");
    Common::Log::UpdateLogLevels("Kernel.Fs:Warning");
    std::vector<int> held;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        const int fd = Libraries::Kernel::posix_open(path, 0, 0);
        if (fd < 0) {
            state.SkipWithError("cannot open the descriptors to hold");
            break;
        }
        held.push_back(fd);
    }
    for (auto _ : state) {
        if (OnGuestStack(open_close, path, nullptr, 1) != 0) {
            state.SkipWithError("open and close failed");
            break;
        }
    }
    Common::Log::UpdateLogLevels("");
    for (const int fd : held) {
        Libraries::Kernel::posix_close(fd);
    }
}
BENCHMARK(BM_GuestOpenCloseAmongOpen)->Arg(100)->Arg(10000)->UseRealTime();

void BM_GuestSnprintf(benchmark::State& state) {
    const auto format = reinterpret_cast<long (*)(char*, long)>(
        Core::Linker::Instance().DlSym(Files().module, "bench_format"));
    char buffer[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(format(buffer, 1));
    }
}
BENCHMARK(BM_GuestSnprintf)->UseRealTime();

void BM_HostSnprintf(benchmark::State& state) {
    char buffer[256];
    const long i = 0; // as each guest call formats its first line
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            std::snprintf(buffer, 256, "frame %d: %s at (%.2f, %.2f) id %#x flags %08x %lld",
                          static_cast<int>(i), "player", 12.5, -3.25, static_cast<unsigned>(i),
                          static_cast<unsigned>(i * 3), static_cast<long long>(i) * 1000000));
    }
}
BENCHMARK(BM_HostSnprintf)->UseRealTime();

} // namespace
