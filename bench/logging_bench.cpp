// Cost of a filtered-out log statement, and throughput of enabled logging through the
// asynchronous stage compared with a plain spdlog asynchronous logger writing to a file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "common/logging/log.h"
#include "common/logging/log_backend.h"
#include "common/logging/log_file_sink.h"
#include "common/logging/log_setup.h"
#include "common/logging/log_stages.h"
#include "common/path_util.h"

namespace {

const std::string kMessage(100, 'm');

// The measured call. Its records carry its function and line, which the plain logger's lines
// copy.
constexpr int kLogLine = __LINE__ + 2;
[[gnu::always_inline]] inline void LogOneLine() {
    LOG_INFO(Core, "{}", kMessage);
}

// A fresh folder for one benchmark's file, removed with it afterwards.
class BenchDir {
public:
    BenchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvane-log-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path = pattern;
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    std::filesystem::path path;
};

// Both sides must have written every line, and the same bytes: the file's size is reported.
void ReportFile(benchmark::State& state, const std::filesystem::path& file) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(ec ? 0 : static_cast<std::int64_t>(bytes));
    state.counters["file_bytes"] = ec ? 0.0 : static_cast<double>(bytes);
}

void BM_DisabledStatement(benchmark::State& state) {
    auto& level = Common::Log::class_levels[static_cast<std::size_t>(Common::Log::Class::Core)];
    const auto saved = level.load();
    level = Common::Log::Level::Off;
    int i = 0;
    for (auto _ : state) {
        LOG_INFO(Core, "value {} of {}", i, kMessage);
        ++i;
        benchmark::ClobberMemory();
    }
    level = saved;
}
BENCHMARK(BM_DisabledStatement);

void BM_OrvaneAsyncToFile(benchmark::State& state) {
    // The real log call and stages, wired to the file sink alone as the comparison is.
    // No size cap: the plain logger below writes every line, so this one must too.
    const BenchDir dir;
    Common::FS::SetUserPath(Common::FS::PathType::LogDir, dir.path);
    // The set-up's own file stays apart, so the measured file holds the bench's lines only.
    Common::Log::Initialize("setup.txt");
    auto file = std::make_shared<Common::Log::LogFileSink>(
        dir.path / "orvane.txt", std::numeric_limits<std::uint64_t>::max());
    file->set_pattern("%^%v%$");
    auto async = std::make_shared<Common::Log::AsyncSink>(std::vector<spdlog::sink_ptr>{file});
    auto logger = std::make_shared<spdlog::logger>("Core", async);
    logger->set_level(spdlog::level::trace);
    Common::Log::Detail::ClassLoggers()[static_cast<std::size_t>(Common::Log::Class::Core)].store(
        logger);
    for (auto _ : state) {
        LogOneLine();
    }
    logger.reset();
    async.reset();
    Common::Log::Shutdown();
    file.reset();
    ReportFile(state, dir.path / "orvane.txt");
}
BENCHMARK(BM_OrvaneAsyncToFile)->Iterations(200000)->UseRealTime();

void BM_SpdlogAsyncToFile(benchmark::State& state) {
    const BenchDir dir;
    const auto path = dir.path / "spdlog.txt";
    spdlog::init_thread_pool(8192, 1);
    auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("bench", path.string());
    logger->set_pattern("%^%v%$");
    // Byte for byte what the Orvane side writes.
    char thread[16] = {};
    pthread_getname_np(pthread_self(), thread, sizeof(thread));
    const std::string line = fmt::format("[Core] <Info> ({}) logging_bench.cpp:{} {}: {}", thread,
                                         kLogLine, "LogOneLine", kMessage);
    for (auto _ : state) {
        logger->info("{}", line);
    }
    logger.reset();
    spdlog::drop_all();
    spdlog::shutdown();
    ReportFile(state, path);
}
BENCHMARK(BM_SpdlogAsyncToFile)->Iterations(200000)->UseRealTime();

} // namespace
