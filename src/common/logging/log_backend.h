// Internal: the per-class logger slots shared by the log call and the set-up.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "common/logging/log.h"

namespace Common::Log::Detail {

// A slot is swapped whole when the wiring changes; a call holds its own reference for as long
// as it uses the logger, so a logger is never destroyed under a running call.
using LoggerSlot = std::atomic<std::shared_ptr<spdlog::logger>>;
std::array<LoggerSlot, NumClasses>& ClassLoggers();

// One log line as every sink receives it: class, level, thread, source place, message.
using LineBuffer = fmt::basic_memory_buffer<char, 700>;
// The messages of Error and Critical lines logged on this thread go here while an
// ErrorCapture lives on it.
extern thread_local std::vector<std::string>* t_captured_errors;

void FormatLine(LineBuffer& line, Class log_class, Level log_level, const char* filename,
                unsigned int line_num, const char* function, fmt::string_view format,
                fmt::format_args args);

} // namespace Common::Log::Detail
