/*
 * Writes formatted log lines to a stdio stream, wrapping the part the formatter marks in the
 * level's colour when the stream is a colour terminal. Output and later changes to formatter or
 * colours take the same mutex, so a line is never written with settings half changed.
 */
#include "common/logging/log_console_sink.h"

#include <spdlog/details/console_globals.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>

namespace Common::Log {

namespace {

constexpr std::string_view kReset = "\033[m";

void Put(std::FILE* target, const char* data, std::size_t size) {
    if (size != 0) {
        std::fwrite(data, 1, size, target);
    }
}

} // namespace

// The mutex is spdlog's process-wide console one, so lines don't interleave with those of spdlog's
// own console sinks. Output sent to a file gets neither colour codes nor a flush per line.
ConsoleSink::ConsoleSink(std::FILE* target_)
    : target{target_}, mutex{spdlog::details::console_mutex::mutex()},
      colours{spdlog::details::os::in_terminal(target_) &&
              spdlog::details::os::is_color_terminal()},
      each_line{spdlog::details::os::in_terminal(target_)},
      formatter{std::make_unique<spdlog::pattern_formatter>()} {}

ConsoleSink::~ConsoleSink() {
    // Whatever is still buffered belongs before anything written after the sink is gone
    // (an exec after the shutdown would drop it).
    std::lock_guard lock{mutex};
    std::fflush(target);
}

void ConsoleSink::log(const spdlog::details::log_msg& msg) {
    std::lock_guard lock{mutex};
    // The range is mutable state of the message, so one left by another sink's formatter must not
    // survive; a pattern without colour marks then leaves it empty.
    msg.color_range_start = 0;
    msg.color_range_end = 0;
    spdlog::memory_buf_t formatted;
    formatter->format(msg, formatted);
    if (colours && msg.color_range_end > msg.color_range_start) {
        const auto& colour = level_colours[static_cast<std::size_t>(msg.level)];
        // With range 4 to 9 in a 30-byte line: 4 bytes plain, colour, 5 bytes, reset, 21 bytes
        // plain.
        Put(target, formatted.data(), msg.color_range_start);
        Put(target, colour.data(), colour.size());
        Put(target, formatted.data() + msg.color_range_start,
            msg.color_range_end - msg.color_range_start);
        Put(target, kReset.data(), kReset.size());
        Put(target, formatted.data() + msg.color_range_end, formatted.size() - msg.color_range_end);
    } else {
        Put(target, formatted.data(), formatted.size());
    }
    // Off a terminal, lesser lines wait in the stdio buffer until an error, flush() or the
    // destructor pushes them out.
    if (each_line || msg.level >= spdlog::level::err) {
        std::fflush(target);
    }
}

void ConsoleSink::flush() {
    std::lock_guard lock{mutex};
    std::fflush(target);
}

void ConsoleSink::set_pattern(const std::string& pattern) {
    std::lock_guard lock{mutex};
    formatter = std::make_unique<spdlog::pattern_formatter>(pattern);
}

// Must not be null: log() calls through it unchecked.
void ConsoleSink::set_formatter(std::unique_ptr<spdlog::formatter> sink_formatter) {
    std::lock_guard lock{mutex};
    formatter = std::move(sink_formatter);
}

void ConsoleSink::set_color(spdlog::level::level_enum level, std::string color) {
    std::lock_guard lock{mutex};
    level_colours[static_cast<std::size_t>(level)] = std::move(color);
}

} // namespace Common::Log
