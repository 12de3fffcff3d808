// A start step of the graphics that throws, here or in a driver it calls, is told to the
// player in a message box naming what the start was doing, and the process ends with status 1.
// Without Vulkan headers.
#pragma once

#include <functional>
#include <string_view>

namespace Orvane::StartError {

// Runs `work` with that protection; `step` points at the caller's text of what it is doing
// now, which the caller updates as it goes. The work's result when it returns; never returns
// when it throws.
bool Guard(const std::function<bool()>& work, const char* const* step);
// Logs, shows the box and ends the process with status 1, without exit handlers.
[[noreturn]] void Tell(std::string_view reason);
// The terminate handler while a step runs.
[[noreturn]] void OnTerminate();

} // namespace Orvane::StartError
