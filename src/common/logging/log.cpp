#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <pthread.h>

#include "common/guest_thread_hooks.h"
#include "common/logging/log.h"
#include "common/logging/log_backend.h"

namespace Common::Log {

std::array<std::atomic<Level>, NumClasses> class_levels{};

namespace Detail {
std::array<LoggerSlot, NumClasses>& ClassLoggers() {
    static std::array<LoggerSlot, NumClasses> loggers;
    return loggers;
}
} // namespace Detail

namespace Detail {
thread_local std::vector<std::string>* t_captured_errors = nullptr;

void FormatLine(LineBuffer& line, Class log_class, Level log_level, const char* filename,
                unsigned int line_num, const char* function, fmt::string_view format,
                fmt::format_args args) {
    std::string_view func = function != nullptr ? function : "";
    if (func == "operator()") {
        func = "lambda";
    }
    std::string_view file = filename != nullptr ? filename : "";
    if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
        file.remove_prefix(slash + 1);
    }
    const std::string thread_name = Common::CurrentThreadLogName();
    // "[class] <level> (thread) file:line function: " put together piece by piece, which every
    // line pays for: parsing a format of seven fields costs more than the copies.
    const auto put = [&line](std::string_view text) {
        line.append(text.data(), text.data() + text.size());
    };
    put("[");
    put(GetLogClassName(log_class));
    put("] <");
    put(GetLevelName(log_level));
    put("> (");
    put(thread_name);
    put(") ");
    put(file);
    put(":");
    const fmt::format_int number{line_num};
    put({number.data(), number.size()});
    put(" ");
    put(func);
    put(": ");
    // Straight into the line's own storage: a back_inserter would go through a staging buffer
    // and copy it one character at a time.
    fmt::vformat_to(fmt::appender(line), format, args);
}
} // namespace Detail

void LogMessage(Class log_class, Level log_level, const char* filename, unsigned int line_num,
                const char* function, fmt::string_view format, fmt::format_args args) {
    const auto logger =
        Detail::ClassLoggers()[static_cast<std::size_t>(log_class)].load(std::memory_order_acquire);
    if (!logger) {
        return;
    }

    const auto level = static_cast<spdlog::level::level_enum>(log_level);
    if (!logger->should_log(level)) {
        return;
    }

    // The line is built in one buffer with room for an ordinary message inline; a longer one
    // grows on the heap and stays whole.
    Detail::LineBuffer line;
    Detail::FormatLine(line, log_class, log_level, filename, line_num, function, format, args);
    if (Detail::t_captured_errors != nullptr && log_level >= Level::Error) {
        Detail::t_captured_errors->push_back(fmt::vformat(format, args));
    }
    logger->log(level, spdlog::string_view_t{line.data(), line.size()});
}

} // namespace Common::Log

namespace Common {

namespace {
thread_local std::string t_host_name;
thread_local bool t_host_name_known = false;
} // namespace

std::string CurrentThreadLogName() {
    if (const auto& hooks = GetGuestThreadHooks(); hooks.log_name != nullptr) {
        if (std::optional<std::string> name = hooks.log_name()) {
            return std::move(*name);
        }
    }
    if (!t_host_name_known) {
        char buffer[256];
        if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0) {
            return "<unknown name>";
        }
        t_host_name = buffer;
        t_host_name_known = true;
    }
    return t_host_name;
}

void ForgetThreadLogName() {
    t_host_name_known = false;
}

} // namespace Common
