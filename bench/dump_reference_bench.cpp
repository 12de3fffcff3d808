// The dump reference check against the digest work it cannot avoid, in the same run:
//   - the whole read of a 1 GiB archive against an SHA-256 loop over the same file with the
//     same 4 MiB buffer (goal: at most 1.1 times);
//   - the table-of-contents check of a 40,000-entry archive whose table differs from the good
//     dump's, so that every entry is compared, against the SHA-256 of that table alone (goal:
//     at most 4 times).
// The archives are made in a temporary folder at start (the big one sparse) and removed at the
// end; the log goes to a file there.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/file_sys/host_backend.h"
#include "core/game_check/dump_reference.h"
#include "core/game_check/psarc_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace Orvane::DumpReference;

// Dump() makes two archives and their reference lists on first use, and the four benchmarks share
// them. The first pair reads the big archive from disk, through WholeRead and through a bare
// read-and-hash loop. The second pair works on the table of the small one, through CheckArchives
// on the file and through a digest of the copy kept in memory. Setup also starts the log, and its
// destructor clears everything away at exit.
constexpr std::uint64_t BigSize = 1ull << 30;
constexpr std::size_t Piece = 4u << 20;
constexpr int Files = 40000;

struct Setup {
    fs::path root;
    std::string big_list;
    std::vector<Archive> big_reference;
    Test::Psarc::Bytes toc_archive;
    std::string toc_list;
    std::vector<Archive> toc_reference;

    Setup() {
        // The process id keeps two runs at the same time out of each other's folder.
        root = fs::temp_directory_path() / ("orvane-bench-dump-" + std::to_string(::getpid()));
        fs::create_directories(root / "big");
        fs::create_directories(root / "toc");
        // The log folder has to be set before the log is initialised, and `root` must exist by
        // then.
        Common::FS::SetUserPath(Common::FS::PathType::LogDir, root);
        Common::Log::Initialize("bench_dump_reference.txt");

        // ftruncate stretches the empty file to its full size without writing data, so it reads
        // back as zeros. A failed open short-circuits the test, so ftruncate never sees a bad
        // descriptor.
        const int fd = ::open((root / "big" / "Quillarc_Chunk0.psarc").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(BigSize)) != 0) {
            std::fprintf(stderr, "cannot make the 1 GiB archive\n");
            std::abort();
        }
        ::close(fd);
        // The archive is named in the list by its file name without the extension, so the two must
        // change together. The title must also match the one the benchmarks pass in.
        big_list = fmt::format("archive Quillarc_Chunk0\nform {} {}\nwhole {}\ntitles CUSA00001\n",
                               BigSize, std::string(64, '0'), std::string(64, '1'));
        big_reference = ParseList(big_list);

        std::vector<Test::Psarc::Member> members;
        for (int i = 0; i < Files; ++i) {
            // One hundred files to a folder, 400 folders in all. Number 12345 becomes
            // data/area123/file12345.bin with a size of 13,345.
            members.push_back({fmt::format("data/area{:03}/file{:05}.bin", i / 100, i),
                               static_cast<std::uint64_t>(1000 + i), std::nullopt});
        }
        toc_archive = Test::Psarc::Make(members);
        if (!Test::Psarc::Write(root / "toc" / "Quillarc_Chunk0.psarc", toc_archive)) {
            std::abort();
        }
        toc_list = fmt::format("archive Quillarc_Chunk0\nform {} {}\ntitles CUSA00001\n",
                               toc_archive.size(), std::string(64, '0'));
        // Entry lines come from the same members, in the same order, as the archive itself, so
        // list and table describe the same 40,000 files.
        for (const auto& member : members) {
            toc_list += fmt::format("{} {}\n", member.size, Test::Psarc::Hex(member.Digest()));
        }
        toc_reference = ParseList(toc_list);
    }
    ~Setup() {
        // The log file lies in `root`, so the log is shut down before the folder goes. The error
        // code keeps remove_all from throwing out of a destructor.
        Common::Log::Shutdown();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Setup& Dump() {
    static Setup setup;
    return setup;
}

void WholeReadOf1GiB(benchmark::State& state) {
    Setup& setup = Dump();
    for (auto _ : state) {
        Orvane::GameCheck::WholeRead read(
            "CUSA00001", {setup.root / "big"}, setup.big_reference,
            [](const fs::path& path) -> std::unique_ptr<Core::FileSys::IBackend> {
                return std::make_unique<Core::FileSys::HostFsBackend>(path, true);
            });
        // The read goes on without this thread, which only polls. The 200 microsecond sleep adds
        // about one step at most to a pass: 0.04% if a pass takes 500 ms. Results are taken only
        // once Done() is true.
        while (!read.Done()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        benchmark::DoNotOptimize(read.Results());
    }
    Write();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigSize));
}
// Five passes are fixed on both sides, 5 GiB each, instead of letting the library pick a count.
// Wall time is used because the benchmark's own thread mostly sleeps.
BENCHMARK(WholeReadOf1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void Sha256LoopOf1GiB(benchmark::State& state) {
    Setup& setup = Dump();
    std::vector<std::uint8_t> buffer(Piece);
    for (auto _ : state) {
        // Opened anew in each iteration, so every pass starts at offset 0.
        const int fd =
            ::open((setup.root / "big" / "Quillarc_Chunk0.psarc").c_str(), O_RDONLY | O_CLOEXEC);
        EVP_MD_CTX* hash = EVP_MD_CTX_new();
        EVP_DigestInit_ex(hash, EVP_sha256(), nullptr);
        // Reads until end of file or an error, 256 rounds if each read fills the 4 MiB buffer. A
        // read may return less, so the digest is fed `count` bytes and not the buffer's size.
        for (ssize_t count; (count = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            EVP_DigestUpdate(hash, buffer.data(), static_cast<std::size_t>(count));
        }
        std::array<std::uint8_t, 32> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(hash, digest.data(), &length);
        EVP_MD_CTX_free(hash);
        ::close(fd);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BigSize));
}
BENCHMARK(Sha256LoopOf1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void CheckArchivesOf40000Entries(benchmark::State& state) {
    Setup& setup = Dump();
    Core::FileSys::HostFsBackend game(setup.root / "toc", true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CheckArchives(setup.toc_reference, "CUSA00001", game, nullptr, true));
        // Write() is kept out of the timing, so the figure covers the check alone.
        state.PauseTiming();
        Write();
        state.ResumeTiming();
    }
}
BENCHMARK(CheckArchivesOf40000Entries)->Unit(benchmark::kMicrosecond);

void Sha256OfTheTableOfContents(benchmark::State& state) {
    Setup& setup = Dump();
    for (auto _ : state) {
        // Hashes from memory, so no file access is included on this side.
        benchmark::DoNotOptimize(Test::Psarc::TocSha256(setup.toc_archive));
    }
}
BENCHMARK(Sha256OfTheTableOfContents)->Unit(benchmark::kMicrosecond);

} // namespace
