// The sink behind "log.txt": keeps the file under a size limit by holding its head and its
// newest lines, with one notice in between that says how much was cut away.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <spdlog/sinks/base_sink.h>

namespace Common::Log {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    LogFileSink(const std::filesystem::path& path, std::uint64_t limit);
    ~LogFileSink() override;

    // Arms the cap when asked, then reopens under the sink's lock, so no line is split
    // between the old and the new file.
    void Reopen(const std::filesystem::path& path, bool append, std::uint64_t limit, bool arm_cut);

    // Another sink that the once-a-second flusher flushes right after this one (the console).
    void FlushAlongside(std::weak_ptr<spdlog::sinks::sink> other);

    // Inspection for tests and the shell.
    bool IsOpen();
    std::uint64_t Written();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void Open(const std::filesystem::path& path, bool append, std::uint64_t limit);
    // Says once on standard error that the file cannot be written, and where.
    void ReportOpenFailure(const std::filesystem::path& path, std::string_view reason);
    void Cut();
    void FlusherLoop(std::stop_token stop);

    std::FILE* file = nullptr;
    bool cut_enabled = false;
    std::uint64_t limit = 8388608;
    std::uint64_t written = 0;
    bool head_fixed = false;
    std::uint64_t head_size = 0;
    std::uint64_t dropped_total = 0;

    // Warnings and errors written before the cap is armed, to be written again at the head of
    // the file when the game's reopen starts it afresh (bounded: past the bound, no more kept).
    static constexpr std::size_t MaxEarlyLines = 64 * 1024;
    std::string early_lines;
    bool early_lines_done = false;
    std::string reported_failure;

    std::mutex flusher_mutex;
    std::condition_variable_any flusher_cv;
    std::weak_ptr<spdlog::sinks::sink> flushed_alongside; // under flusher_mutex
    std::jthread flusher;
};

} // namespace Common::Log
