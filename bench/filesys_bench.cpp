// Sequential reading of a 256 MiB guest file through the mount table, against the host
// baselines: plain read() of the same file in a folder, and zstd-decompressing the same data
// (64 KiB frames, as the archive stores it) when the file lies in a ".zar".
// Goal: each mount-table figure at least 0.8x of its baseline's bytes_per_second.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include "core/file_sys/fs.h"

namespace {

namespace fs = std::filesystem;

// The file size is a whole multiple of both smaller sizes: 256 reads of kChunk or 4096 frames of
// kFrame cover it exactly. The packing loop relies on this, since it always compresses a full
// kFrame and would read past the end of the data otherwise.
constexpr std::uint64_t kFileSize = 256ull << 20;
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kFrame = 64 << 10;

// Built once per run: a folder dump, the same dump packed as ".zar", and the data as
// length-prefixed zstd frames.
struct BenchData {
    fs::path root;
    fs::path frames;
    Core::FileSys::MntPoints table;
    // Set only as the constructor's last step, so any early return leaves it false and each
    // benchmark skips with an error instead of timing incomplete files.
    bool ok = false;

    BenchData() {
        char pattern[] = "/tmp/orvane-fsbench-XXXXXX";
        if (!::mkdtemp(pattern)) {
            return;
        }
        root = pattern;
        fs::create_directories(root / "Game");
        std::vector<std::uint8_t> data(kFileSize);
        // Text-like bytes: compressible, yet not trivially.
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        // The seed is fixed, so every run gets the same bytes. The top five bits of the state give
        // 0 to 31, hence byte values 97 to 128; the low bits of such a generator repeat after
        // short periods and would compress too well.
        for (auto& byte : data) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            byte = static_cast<std::uint8_t>('a' + (state >> 59));
        }
        if (!WriteAll(root / "Game/big.bin", data.data(), data.size())) {
            return;
        }
        // The shell runs this, so the tool must be on the PATH; the quotes keep each path one
        // argument. A non-zero status leaves ok false.
        const std::string pack = "zarchive '" + (root / "Game").string() + "' '" +
                                 (root / "Packed.zar").string() + "' >/dev/null";
        if (std::system(pack.c_str()) != 0) {
            return;
        }
        std::vector<std::uint8_t> packed;
        // Sized to the worst case for one frame, so compression cannot fail for want of room.
        std::vector<std::uint8_t> frame(ZSTD_compressBound(kFrame));
        for (std::size_t off = 0; off < data.size(); off += kFrame) {
            const std::size_t n =
                ZSTD_compress(frame.data(), frame.size(), data.data() + off, kFrame, 6);
            if (ZSTD_isError(n)) {
                return;
            }
            // The prefix is four bytes in the host's byte order, which suffices because the same
            // process reads it back.
            const auto len = static_cast<std::uint32_t>(n);
            packed.insert(packed.end(), reinterpret_cast<const std::uint8_t*>(&len),
                          reinterpret_cast<const std::uint8_t*>(&len) + sizeof(len));
            packed.insert(packed.end(), frame.begin(), frame.begin() + n);
        }
        frames = root / "frames.zst";
        if (!WriteAll(frames, packed.data(), packed.size())) {
            return;
        }
        table.Mount(root / "Game", "/host", true);
        table.Mount(root / "Packed.zar", "/zar", true);
        ok = true;
    }
    // Runs after a failed build too, as the constructor returns rather than throws there. An empty
    // root means that no folder was made. The error code overload keeps a failed removal from
    // throwing out of the destructor.
    ~BenchData() {
        std::error_code ec;
        if (!root.empty()) {
            fs::remove_all(root, ec);
        }
    }

    static bool WriteAll(const fs::path& path, const std::uint8_t* data, std::size_t size) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            return false;
        }
        std::size_t done = 0;
        // A single write may take fewer bytes than asked, so the loop goes on from where it
        // stopped; an error or a zero ends it and the final comparison reports the failure.
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return done == size;
    }
};

BenchData& Data() {
    // Built at the first call, which each benchmark makes before its timed loop, so the setup is
    // not measured.
    static BenchData data;
    return data;
}

void ReadThroughMount(benchmark::State& state, const char* guest_path) {
    auto& data = Data();
    if (!data.ok) {
        state.SkipWithError("could not build the benchmark files");
        return;
    }
    std::vector<std::uint8_t> buffer(kChunk);
    for (auto _ : state) {
        // Opening is part of each timed pass. A null file skips the read loop, leaving total at 0,
        // so a failed open is also reported as a short read.
        const auto file = data.table.OpenFile(guest_path, Common::FS::FileAccessMode::Read);
        std::uint64_t total = 0;
        std::int64_t n = 0;
        while (file && (n = file->Read(buffer.data(), buffer.size())) > 0) {
            total += static_cast<std::uint64_t>(n);
        }
        if (total != kFileSize) {
            state.SkipWithError("short read");
            return;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_HostFolderPlainRead(benchmark::State& state) {
    auto& data = Data();
    if (!data.ok) {
        state.SkipWithError("could not build the benchmark files");
        return;
    }
    std::vector<std::uint8_t> buffer(kChunk);
    const fs::path path = data.root / "Game/big.bin";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::uint64_t total = 0;
        ssize_t n = 0;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
            total += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
        if (total != kFileSize) {
            state.SkipWithError("short read");
            return;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
// Rates use wall-clock time, so waiting on the disk counts as well as the CPU time.
BENCHMARK(BM_HostFolderPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HostFolderThroughMount(benchmark::State& state) {
    ReadThroughMount(state, "/host/big.bin");
}
BENCHMARK(BM_HostFolderThroughMount)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZstdFramesPlainDecompress(benchmark::State& state) {
    auto& data = Data();
    if (!data.ok) {
        state.SkipWithError("could not build the benchmark files");
        return;
    }
    std::vector<std::uint8_t> input(ZSTD_compressBound(kFrame));
    std::vector<std::uint8_t> output(kFrame);
    // One context serves all frames and iterations, so its allocation stays out of the timing.
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context{ZSTD_createDCtx(), ZSTD_freeDCtx};
    for (auto _ : state) {
        const int fd = ::open(data.frames.c_str(), O_RDONLY);
        std::uint64_t total = 0;
        std::uint32_t len = 0;
        // Each turn reads a length, then that many bytes. The check against input.size() comes
        // before the second read to keep a bad length from overrunning the buffer. The end of the
        // file, a short read or a failed open ends the loop, and the total shows whether all 4096
        // frames of 65536 bytes came out.
        while (::read(fd, &len, sizeof(len)) == sizeof(len) && len <= input.size() &&
               ::read(fd, input.data(), len) == static_cast<ssize_t>(len)) {
            const std::size_t n =
                ZSTD_decompressDCtx(context.get(), output.data(), output.size(), input.data(), len);
            if (ZSTD_isError(n)) {
                break;
            }
            total += n;
        }
        ::close(fd);
        if (total != kFileSize) {
            state.SkipWithError("short decompression");
            return;
        }
        benchmark::DoNotOptimize(output.data());
    }
    // Counts decompressed bytes, not the smaller amount read from disk, so the rate compares
    // directly with the archive read through the mount.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ZstdFramesPlainDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArchiveThroughMount(benchmark::State& state) {
    ReadThroughMount(state, "/zar/big.bin");
}
BENCHMARK(BM_ArchiveThroughMount)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
