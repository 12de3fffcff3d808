// The optional stages between the loggers and the two sinks: a queue drained by one worker,
// and a filter that holds back repeated lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/sink.h>

namespace Common::Log {

// Lines are copied into a bounded queue; a logging thread waits while it holds QueueSize lines.
// One worker takes the queue whole, delivers the lines to the targets in order, and drains
// what is left before it ends.
class AsyncSink final : public spdlog::sinks::sink {
public:
    static constexpr std::size_t QueueSize = 8192;

    explicit AsyncSink(std::vector<spdlog::sink_ptr> targets);
    ~AsyncSink() override;

    void log(const spdlog::details::log_msg& msg) override;
    // Queued behind the lines already waiting, so a flush follows what came before it.
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> sink_formatter) override;

private:
    struct Item {
        spdlog::details::log_msg_buffer msg;
        bool is_flush = false;
    };
    // A null message queues a flush.
    void Push(const spdlog::details::log_msg* msg);
    void Worker();

    std::vector<spdlog::sink_ptr> targets;
    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::vector<Item> pending;
    bool stopping = false;
    bool worker_waiting = false;
    std::size_t producers_waiting = 0;
    std::thread worker;
};

// Holds back a line equal to the last one let through when it comes within the window;
// before the next line that passes, delivers one summary at the level of the held lines.
class DupFilterSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    DupFilterSink(std::chrono::milliseconds window, std::vector<spdlog::sink_ptr> targets);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    std::chrono::milliseconds window;
    std::vector<spdlog::sink_ptr> targets;
    std::string last_payload;
    spdlog::log_clock::time_point last_time{};
    bool have_last = false;
    std::size_t skipped = 0;
    spdlog::level::level_enum skipped_level = spdlog::level::info;
};

} // namespace Common::Log
