/*
 * Builds one spdlog logger per log class, feeds them all into a shared console sink and log file
 * sink, and applies the current settings to them. Initialize creates loggers and sinks and has
 * AttachSinks join them; Configure then rewires, sets levels and reopens the file with its cap
 * armed. Loggers sit in atomic slots that can be swapped while other threads log, whereas the sink
 * pointers and the settings source are guarded by g_setup_mutex. Initialize has to come before
 * Configure, because AttachSinks only replaces loggers in slots that are already filled.
 */
#include "common/logging/log_setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "common/logging/log_backend.h"
#include "common/logging/log_console_sink.h"
#include "common/logging/log_file_sink.h"
#include "common/logging/log_stages.h"
#include "common/path_util.h"
#include "common/string_util.h"

namespace Common::Log {
namespace {

constexpr std::uint64_t kMaxLogSize = 8388608;
// Prints the payload alone, inside spdlog's colour range markers. TellUser, for one, hands over a
// line that FormatLine has already laid out, so the pattern must not add a second prefix.
constexpr const char* kPattern = "%^%v%$";

// Guards the process-wide sink pointers and the settings source; never taken on the
// logging path itself.
std::mutex g_setup_mutex;
std::shared_ptr<ConsoleSink> g_console_sink;
std::shared_ptr<LogFileSink> g_file_sink;
SettingsSource g_settings_source;
std::once_flag g_exit_hooks_once;

std::filesystem::path LogFilePath(std::string_view file_name) {
    return Common::FS::GetUserPath(Common::FS::PathType::LogDir) / std::string{file_name};
}

// Copies both pointers under the lock, so a caller can use the sinks after it is released, even if
// Shutdown clears the globals meanwhile. Either one may be null.
std::pair<std::shared_ptr<ConsoleSink>, std::shared_ptr<LogFileSink>> CurrentSinks() {
    std::lock_guard lock{g_setup_mutex};
    return {g_console_sink, g_file_sink};
}

// The returned reference keeps the logger alive when AttachSinks or Shutdown replaces the slot's
// content. It is null while the slot is empty.
std::shared_ptr<spdlog::logger> LoggerOf(std::size_t index) {
    return Detail::ClassLoggers()[index].load(std::memory_order_acquire);
}

} // namespace

void SetSettingsSource(SettingsSource source) {
    std::lock_guard lock{g_setup_mutex};
    g_settings_source = std::move(source);
}

Settings CurrentSettings() {
    SettingsSource source;
    {
        std::lock_guard lock{g_setup_mutex};
        source = g_settings_source;
    }
    // Called on a copy, outside g_setup_mutex: a source that reaches back into this code, for
    // instance through TellUser, would otherwise lock the same mutex twice.
    return source ? source() : Settings{};
}

std::optional<Level> LevelFromName(std::string_view name) {
    const std::string lower = Common::ToLower(name);
    static constexpr std::array<std::string_view, 7> names{"trace", "debug",    "info", "warning",
                                                           "error", "critical", "off"};
    // The position in the table is the numeric level, so the names must stay in the order of
    // Level: "error" is found at index 4 and becomes the level with value 4.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (lower == names[i]) {
            return static_cast<Level>(i);
        }
    }
    if (lower == "warn") {
        return Level::Warning;
    }
    if (lower == "err") {
        return Level::Error;
    }
    return std::nullopt;
}

Level ParseLevel(const std::string& name) {
    return LevelFromName(name).value_or(Level::Off);
}

// Standard error gets the message whatever the log levels are; the file copy depends on the
// class's logger letting the level through. That copy goes straight to the file sink, past the
// duplicate filter and the queue, so it may land ahead of lines still queued.
void TellUser(Class log_class, Level level, const char* filename, unsigned int line_num,
              const char* function, std::string_view message) {
    // Console lines may wait in standard output's buffer; they came first.
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    const auto logger = LoggerOf(static_cast<std::size_t>(log_class));
    const auto spd_level = static_cast<spdlog::level::level_enum>(level);
    const auto file = CurrentSinks().second;
    if (!logger || !logger->should_log(spd_level) || !file) {
        return;
    }
    // The message is an argument to "{}" and not the format itself, so braces within it are
    // printed as they are.
    Detail::LineBuffer line;
    Detail::FormatLine(line, log_class, level, filename, line_num, function, "{}",
                       fmt::make_format_args(message));
    file->log(spdlog::details::log_msg{logger->name(), spd_level,
                                       spdlog::string_view_t{line.data(), line.size()}});
}

// Zero and anything above the ceiling both give kMaxLogSize: the default setting of 104857600
// becomes 8388608, while 1048576 is kept.
std::uint64_t EffectiveSizeLimit() {
    const std::uint64_t limit = CurrentSettings().size_limit;
    return (limit == 0 || limit >= kMaxLogSize) ? kMaxLogSize : limit;
}

void Initialize(std::string_view file_name) {
    // The slots must exist before the exit hook is registered, so they outlive it.
    (void)Detail::ClassLoggers();
    // A repeated Initialize must not register the hooks again. A quick exit only flushes and
    // leaves loggers and sinks in place.
    std::call_once(g_exit_hooks_once, [] {
        std::atexit(Shutdown);
        std::at_quick_exit(Flush);
    });

    // These loggers have no sinks yet. They carry the name and levels that AttachSinks copies into
    // the wired loggers below.
    for (std::size_t i = 0; i < NumClasses; ++i) {
        auto logger =
            std::make_shared<spdlog::logger>(std::string{GetLogClassName(static_cast<Class>(i))});
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::off);
        logger->set_level(spdlog::level::trace);
        Detail::ClassLoggers()[i].store(std::move(logger), std::memory_order_release);
    }

    // Colour only for a terminal: a file or a pipe gets the plain lines.
    auto console = std::make_shared<ConsoleSink>();
    console->set_color(spdlog::level::trace, "\033[1;30m");
    console->set_color(spdlog::level::debug, "\033[0;36m");
    console->set_color(spdlog::level::info, "\033[0;37m");
    console->set_color(spdlog::level::warn, "\033[1;33m");
    console->set_color(spdlog::level::err, "\033[1;31m");
    console->set_color(spdlog::level::critical, "\033[1;35m");
    console->set_pattern(kPattern);

    auto file = std::make_shared<LogFileSink>(LogFilePath(file_name), EffectiveSizeLimit());
    file->set_pattern(kPattern);
    // The file sink holds the console only weakly, so its flusher thread does not prolong the
    // console's life.
    file->FlushAlongside(console);
    {
        // Published before AttachSinks, which fetches the sinks through CurrentSinks and would
        // otherwise wire the loggers to nothing.
        std::lock_guard lock{g_setup_mutex};
        g_console_sink = std::move(console);
        g_file_sink = std::move(file);
    }
    AttachSinks();
}

// Chooses the path from the settings. With the defaults, a line goes from its logger through the
// duplicate filter to console and file; with sync off, the queue sits between the filter and the
// two sinks, so held-back lines take no room in it. All classes share one filter, so a line is
// compared with the last one from any class.
void AttachSinks() {
    const Settings settings = CurrentSettings();
    auto [console, file] = CurrentSinks();
    std::vector<spdlog::sink_ptr> pair;
    if (console) {
        pair.push_back(console);
    }
    if (file) {
        pair.push_back(file);
    }

    auto async = std::make_shared<AsyncSink>(pair);
    std::vector<spdlog::sink_ptr> dup_targets =
        settings.sync ? pair : std::vector<spdlog::sink_ptr>{async};
    auto dup = std::make_shared<DupFilterSink>(
        std::chrono::milliseconds(settings.max_skip_duration), std::move(dup_targets));

    std::vector<spdlog::sink_ptr> wiring;
    if (settings.skip_duplicate) {
        wiring = {dup};
    } else if (settings.sync) {
        wiring = pair;
    } else {
        wiring = {async};
    }

    // spdlog's sink list is not safe to change under running calls, so each class gets a new
    // logger with the same levels, swapped into its slot.
    for (std::size_t i = 0; i < NumClasses; ++i) {
        auto& slot = Detail::ClassLoggers()[i];
        const auto old = slot.load(std::memory_order_acquire);
        if (!old) {
            continue;
        }
        auto logger = std::make_shared<spdlog::logger>(old->name(), wiring.begin(), wiring.end());
        logger->set_level(old->level());
        logger->flush_on(old->flush_level());
        // Once the last logger of the earlier wiring is released, its stages go too, and an
        // earlier AsyncSink delivers what it still holds to the sinks before it ends.
        slot.store(std::move(logger), std::memory_order_release);
    }
}

// Reads pieces of the form class:level, parted by single spaces. Named levels are gathered first
// and applied at the end, so a named class beats the default in either order: "*:warning
// Config:debug" and "Config:debug *:warning" both give Config debug and the rest warning. If a
// class is named twice, the later piece wins.
void UpdateLogLevels(std::string_view filter) {
    Level default_level = Level::Info;
    std::array<std::optional<Level>, NumClasses> named{};
    const Settings settings = CurrentSettings();

    if (!settings.enable) {
        default_level = Level::Off;
    } else if (!filter.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = filter.find(' ', start);
            const std::string_view piece =
                filter.substr(start, end == std::string_view::npos ? filter.npos : end - start);
            const std::size_t colon = piece.find(':');
            // A piece needs exactly one colon. A doubled or trailing space yields an empty piece,
            // which is reported here as well.
            if (colon == std::string_view::npos ||
                piece.find(':', colon + 1) != std::string_view::npos) {
                LOG_ERROR(Config, "bad log filter provided");
            } else {
                const std::string_view class_part = piece.substr(0, colon);
                const std::string_view level_part = piece.substr(colon + 1);
                // An empty level part switches the class off; a mistyped one must not
                // silence the log.
                const std::optional<Level> parsed =
                    level_part.empty() ? Level::Off : LevelFromName(level_part);
                if (!parsed) {
                    LOG_WARNING(Config,
                                "unknown log level \"{}\" in the log filter; \"{}\" keeps "
                                "its level",
                                level_part, class_part);
                } else if (const Level level = *parsed;
                           !class_part.empty() && class_part.front() == '*') {
                    default_level = level;
                } else {
                    for (std::size_t i = 0; i < NumClasses; ++i) {
                        if (GetLogClassName(static_cast<Class>(i)) == class_part) {
                            named[i] = level;
                            break;
                        }
                    }
                }
            }
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }

    // Disabled logging overrides whatever was parsed. The class_levels entry is set even if the
    // slot has no logger, so both carry the same level where one exists.
    for (std::size_t i = 0; i < NumClasses; ++i) {
        const Level level = settings.enable ? named[i].value_or(default_level) : Level::Off;
        if (const auto logger = LoggerOf(i)) {
            logger->set_level(static_cast<spdlog::level::level_enum>(level));
        }
        class_levels[i].store(level, std::memory_order_relaxed);
    }
}

// Lines at this level or above make their logger flush its sinks. An empty or unknown name leaves
// the present flush levels alone, whereas "off" stops flushing by level.
void SetFlushLevel(std::string_view level_name) {
    if (level_name.empty()) {
        return;
    }
    const std::optional<Level> parsed = LevelFromName(level_name);
    if (!parsed) {
        LOG_WARNING(Config, "unknown log flush level \"{}\"; lines are flushed as before",
                    level_name);
        return;
    }
    const auto level = static_cast<spdlog::level::level_enum>(*parsed);
    for (std::size_t i = 0; i < NumClasses; ++i) {
        if (const auto logger = LoggerOf(i)) {
            logger->flush_on(level);
        }
    }
}

void Configure(std::string_view file_name, bool force_append) {
    AttachSinks();
    const Settings settings = CurrentSettings();
    UpdateLogLevels(settings.filter);
    SetFlushLevel(settings.flush_level);
    // Comes last, so that on the first call a complaint about the filter can reach the file sink
    // before the cap is armed and be carried over as an early line if the file starts afresh.
    if (const auto file = CurrentSinks().second) {
        file->Reopen(LogFilePath(file_name), force_append || settings.append, EffectiveSizeLimit(),
                     true);
    }
}

// Saves the collector in force and puts its own list in place; the destructor restores the saved
// one. Captures on a thread must therefore end in the reverse order of their creation.
ErrorCapture::ErrorCapture() : previous{Detail::t_captured_errors} {
    Detail::t_captured_errors = &messages;
}

ErrorCapture::~ErrorCapture() {
    Detail::t_captured_errors = previous;
}

std::string ErrorCapture::Joined(std::string_view none) const {
    if (messages.empty()) {
        return std::string{none};
    }
    std::string joined = messages.front();
    for (std::size_t i = 1; i < messages.size(); ++i) {
        joined += "; ";
        joined += messages[i];
    }
    return joined;
}

// Addresses the two sinks directly, so it covers the lines they have already received, not those
// still waiting in an AsyncSink.
void Flush() {
    auto [console, file] = CurrentSinks();
    if (file) {
        file->flush();
    }
    if (console) {
        console->flush();
    }
}

// Empties the slots while the globals still hold the sinks, so a queue that ends with its last
// logger can still drain into them. A second call finds everything null and does nothing.
void Shutdown() {
    for (std::size_t i = 0; i < NumClasses; ++i) {
        // Emptied first: a call that starts now writes nothing; one already running keeps its
        // own reference until it is done.
        auto old = Detail::ClassLoggers()[i].exchange(nullptr, std::memory_order_acq_rel);
        old.reset();
    }
    std::shared_ptr<LogFileSink> file;
    std::shared_ptr<ConsoleSink> console;
    {
        std::lock_guard lock{g_setup_mutex};
        // Moved out under the lock, so the sinks are not destroyed while g_setup_mutex is held.
        file = std::move(g_file_sink);
        console = std::move(g_console_sink);
    }
    // Released before the console: the file sink's destructor joins the flusher thread, which
    // flushes the console too.
    file.reset();
    if (console) {
        console->flush();
    }
    console.reset();
}

} // namespace Common::Log
