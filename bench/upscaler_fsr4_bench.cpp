// The FSR 4 file check of a whole set (ten 30 KB passes and the initializer) against reading the
// same eleven files with std::ifstream into vectors: what the check adds to the reads (one
// descriptor per file, the walks, the needs).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "graphics/orvane/upscalers/fsr4_test_files.h"
#include "graphics/orvane/upscalers/upscaler_fsr4.h"

namespace {

constexpr std::size_t PassBytes = 30 * 1024;

struct Folder {
    Folder() {
        char name[] = "/tmp/orvane-fsr4-bench-XXXXXX";
        if (::mkdtemp(name) != nullptr) {
            path = name;
        }
        // Each pass is a small compute module filled to 30 KB with decorations, four words each
        // like most of a compiled module's instructions.
        Test::Fsr4::WriteSet(path, "main", "1080", (PassBytes / 4 - 8) / 4, 4);
        Orvane::UpscalerDetail::Fsr4Runtime runtime;
        runtime.check_layout = [](std::span<const std::uint32_t>, std::uint32_t) {
            return VK_SUCCESS;
        };
        Orvane::UpscalerDetail::UseFsr4Runtime(runtime);
    }
    ~Folder() {
        Orvane::UpscalerDetail::UseFsr4Runtime(std::nullopt);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

const Folder& TheFolder() {
    static const Folder folder;
    return folder;
}

Orvane::Upscaler::Fsr4DeviceRecord Device() {
    Orvane::Upscaler::Fsr4DeviceRecord device;
    device.features.fill(1);
    device.subgroup_operations = 0xFF;
    device.storage_buffer_range = 1ull << 32;
    device.allocation_size = 1ull << 32;
    return device;
}

void CheckFsr4Files(benchmark::State& state) {
    const std::filesystem::path& folder = TheFolder().path;
    const Orvane::Upscaler::Fsr4DeviceRecord device = Device();
    for (auto _ : state) {
        Orvane::Upscaler::Fsr4Check check =
            Orvane::Upscaler::CheckFsr4Files(folder, 0, 1920, 1080, device);
        if (!check.files) {
            state.SkipWithError(check.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(check);
    }
}
BENCHMARK(CheckFsr4Files);

void IfstreamIntoVectors(benchmark::State& state) {
    const std::filesystem::path& folder = TheFolder().path;
    std::vector<std::filesystem::path> paths;
    for (std::uint32_t pass = 0; pass < 10; ++pass) {
        paths.push_back(folder / Test::Fsr4::PassName("main", "1080", pass));
    }
    paths.push_back(folder / Test::Fsr4::InitializerName("main"));
    for (auto _ : state) {
        std::vector<std::vector<char>> files;
        for (const std::filesystem::path& path : paths) {
            std::ifstream in(path, std::ios::binary | std::ios::ate);
            std::vector<char> bytes(static_cast<std::size_t>(in.tellg()));
            in.seekg(0);
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            files.push_back(std::move(bytes));
        }
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(IfstreamIntoVectors);

} // namespace
