// Creating the loggers, wiring their sinks and applying the "Log" settings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/log.h"

namespace Common::Log {

// The "Log" group of the settings, as the logging set-up reads it. The settings store installs
// a source that reads each value through its current mode; until then the defaults apply.
struct Settings {
    bool append = false;
    bool enable = true;
    std::string filter;
    std::string flush_level;
    unsigned int max_skip_duration = 5000;
    bool separate = false;
    unsigned long long size_limit = 104857600;
    bool skip_duplicate = true;
    bool sync = true;
};
using SettingsSource = std::function<Settings()>;
void SetSettingsSource(SettingsSource source);
Settings CurrentSettings();

void Initialize(std::string_view file_name);
void Configure(std::string_view file_name, bool force_append);
void AttachSinks();
void UpdateLogLevels(std::string_view filter);
void SetFlushLevel(std::string_view level_name);
// A level name, without regard to case; "warn" and "err" too. ParseLevel reads any other text
// as Off; LevelFromName gives nothing for it.
Level ParseLevel(const std::string& name);
std::optional<Level> LevelFromName(std::string_view name);
std::uint64_t EffectiveSizeLimit();
// A message for the player at the terminal: printed once to standard error, and written into
// the log file (not its console copy, which would show it a second time).
void TellUser(Class log_class, Level level, const char* filename, unsigned int line_num,
              const char* function, std::string_view message);

// Collects the messages of the Error and Critical lines that the calling thread logs while it
// lives, so that a caller can tell the player why a step failed. Nests: the inner one collects.
class ErrorCapture {
public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    const std::vector<std::string>& Messages() const {
        return messages;
    }
    // The messages a "; " apart, for a reason shown to the player; `none` when there are none.
    std::string Joined(std::string_view none) const;

private:
    std::vector<std::string> messages;
    std::vector<std::string>* previous;
};

void Flush();
void Shutdown();

} // namespace Common::Log

#define LOG_TELL_USER(log_class, log_level, ...)                                                   \
    ::Common::Log::TellUser(::Common::Log::Class::log_class, ::Common::Log::Level::log_level,      \
                            __FILE__, __LINE__, __func__, fmt::format(__VA_ARGS__))
