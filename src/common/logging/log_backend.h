// Internal: the per-class logger slots shared by the log call and the set-up.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include <spdlog/logger.h>

#include "common/logging/log.h"

namespace Common::Log::Detail {

// A slot is swapped whole when the wiring changes; a call holds its own reference for as long
// as it uses the logger, so a logger is never destroyed under a running call.
using LoggerSlot = std::atomic<std::shared_ptr<spdlog::logger>>;
std::array<LoggerSlot, NumClasses>& ClassLoggers();

} // namespace Common::Log::Detail
