// Cost of a filtered-out log statement, and throughput of enabled logging through the
// asynchronous stage compared with a plain spdlog asynchronous logger writing to a file.
#include <cstdio>
#include <filesystem>
#include <string>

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

std::filesystem::path BenchDir() {
    auto dir = std::filesystem::temp_directory_path() / "orvane-log-bench";
    std::filesystem::create_directories(dir);
    return dir;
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
    const auto dir = BenchDir();
    std::filesystem::remove(dir / "orvane.txt");
    Common::FS::SetUserPath(Common::FS::PathType::LogDir, dir);
    Common::Log::Initialize("orvane.txt");
    auto file = std::make_shared<Common::Log::LogFileSink>(dir / "orvane.txt", 8388608);
    file->set_pattern("%^%v%$");
    auto async = std::make_shared<Common::Log::AsyncSink>(std::vector<spdlog::sink_ptr>{file});
    auto logger = std::make_shared<spdlog::logger>("Core", async);
    logger->set_level(spdlog::level::trace);
    Common::Log::Detail::ClassLoggers()[static_cast<std::size_t>(Common::Log::Class::Core)].store(
        logger);
    for (auto _ : state) {
        LOG_INFO(Core, "{}", kMessage);
    }
    logger.reset();
    async.reset();
    Common::Log::Shutdown();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrvaneAsyncToFile)->Iterations(200000)->UseRealTime();

void BM_SpdlogAsyncToFile(benchmark::State& state) {
    const auto path = BenchDir() / "spdlog.txt";
    std::filesystem::remove(path);
    spdlog::init_thread_pool(8192, 1);
    auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("bench", path.string());
    logger->set_pattern("%^%v%$");
    const std::string line = "[Core] <Info> (bench) logging_bench.cpp:70 BM: " + kMessage;
    for (auto _ : state) {
        logger->info("{}", line);
    }
    spdlog::drop_all();
    spdlog::shutdown();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogAsyncToFile)->Iterations(200000)->UseRealTime();

} // namespace
