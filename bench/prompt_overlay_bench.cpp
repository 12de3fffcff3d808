// Reading a whole 16 MiB rebuilt archive image through OverlayFile::ReadAt in 64 KiB pieces,
// against reading a 16 MiB archive file with the guest file system's own file (the baseline).
// The baseline's file holds the image's very bytes, so both sides read the same 16 MiB.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/file_sys/fs.h"
#include "core/prompt_packs/prompt_packs.h"

namespace {

namespace fs = std::filesystem;

// Piece divides ImageSize evenly, 256 reads to an iteration. BM_OverlayReadAt relies on this,
// since it takes a read of fewer than Piece bytes as an error.
constexpr std::uint64_t ImageSize = 16ull << 20;
constexpr std::uint64_t Appended = 1ull << 20;
constexpr std::uint64_t TableSize = 64ull << 10;
constexpr std::uint64_t Piece = 64ull << 10;

struct Files {
    fs::path folder = fs::temp_directory_path() / "orvane_bench_prompt_overlay";
    std::shared_ptr<PromptPacks::Overlay> overlay = std::make_shared<PromptPacks::Overlay>();

    Files() {
        fs::create_directories(folder);
        std::vector<std::uint8_t> image(ImageSize);
        for (std::uint64_t i = 0; i < ImageSize; ++i) {
            // The product is taken in 64 bits, shifted, then cut to its low byte: i = 1 gives
            // 324027, stored as 187.
            image[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        }
        const std::uint64_t original = ImageSize - Appended;
        Write("original.psarc", image.data(), original);
        Write("image.psarc", image.data(), ImageSize);
        overlay->original_size = original;
        // Table and tail are cut from the same image as the files, so the overlay changes no byte:
        // the table repeats the first 64 KiB of original.psarc, and appended holds the 1 MiB that
        // follows its 15 MiB.
        overlay->table.assign(image.begin(), image.begin() + TableSize);
        overlay->appended.assign(image.begin() + original, image.end());
        Core::FileSys::MntPoints::GetInstance()->Mount(folder, "/app0", true);
    }
    ~Files() {
        Core::FileSys::MntPoints::GetInstance()->Unmount("/app0");
        // With an error code, a failed removal is not thrown, which in a destructor would end the
        // process.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void Write(const char* name, const std::uint8_t* data, std::uint64_t size) {
        std::ofstream out{folder / name, std::ios::binary};
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The path resolves only while a Files holds the mount, and this call does not make one:
    // TheFiles() must have run before.
    static std::unique_ptr<Core::FileSys::IFile> Open(const char* path) {
        return Core::FileSys::MntPoints::GetInstance()->OpenFile(path,
                                                                 Common::FS::FileAccessMode::Read);
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

void BM_GuestFileRead(benchmark::State& state) {
    auto file = Files::Open("/app0/image.psarc");
    std::vector<std::uint8_t> buffer(Piece);
    for (auto _ : state) {
        // The file stays open across iterations, so each one has to go back to the start or it
        // would find nothing left to read.
        file->Seek(0, 0);
        std::uint64_t total = 0;
        while (total < ImageSize) {
            // A read may give less than a piece, so the counts are summed; a count of zero would
            // otherwise keep the loop from ending.
            const std::int64_t got = file->Read(buffer.data(), Piece);
            if (got <= 0) {
                state.SkipWithError("short read");
                break;
            }
            total += static_cast<std::uint64_t>(got);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageSize));
}

void BM_OverlayReadAt(benchmark::State& state) {
    PromptPacks::OverlayFile file{Files::Open("/app0/original.psarc"), TheFiles().overlay};
    std::vector<std::uint8_t> buffer(Piece);
    for (auto _ : state) {
        for (std::uint64_t at = 0; at < ImageSize; at += Piece) {
            if (file.ReadAt(at, buffer.data(), Piece) != static_cast<std::int64_t>(Piece)) {
                state.SkipWithError("short read");
                break;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageSize));
}

// Setup builds the files and the mount before the benchmark function opens anything. The
// TheFiles() inside BM_OverlayReadAt would come too late, as braces evaluate Open first.
BENCHMARK(BM_GuestFileRead)->Setup([](const benchmark::State&) { TheFiles(); });
BENCHMARK(BM_OverlayReadAt)->Setup([](const benchmark::State&) { TheFiles(); });

} // namespace
