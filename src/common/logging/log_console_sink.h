// The console sink: the lines on standard output, coloured by level on a colour terminal.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/sink.h>

namespace Common::Log {

// A terminal gets every line at once. A file or a pipe gets the lines through the stream's own
// buffer: a system call per line would cost a logging thread more than the line itself, so they
// leave when the buffer fills, at a flush (the log file's once-a-second flusher, the flush level,
// Flush at exit and on the fatal path) and right after a line at Error or above.
class ConsoleSink final : public spdlog::sinks::sink {
public:
    // `target` is standard output in the program; tests pass a stream of their own.
    explicit ConsoleSink(std::FILE* target = stdout);
    ~ConsoleSink() override;
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> sink_formatter) override;

    void set_color(spdlog::level::level_enum level, std::string color);
    bool Colours() const {
        return colours;
    }
    bool FlushesEachLine() const {
        return each_line;
    }

private:
    std::FILE* target;
    // Shared with every other console sink of the process, as spdlog's own console sinks do.
    std::mutex& mutex;
    bool colours;
    bool each_line;
    std::unique_ptr<spdlog::formatter> formatter;
    std::array<std::string, spdlog::level::n_levels> level_colours;
};

} // namespace Common::Log
