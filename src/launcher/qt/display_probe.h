// Whether a display server that Qt would use answers, asked before Qt is brought up: Qt itself
// would abort the process without one.
#pragma once

#include <optional>
#include <string>

namespace Orvane::Launcher {

// Why no display server that Qt would use answers, or nothing when one does (or when Qt draws
// without one).
std::optional<std::string> UnreachableDisplay();
// Ends the process with status 1 and one line saying what to set when UnreachableDisplay says
// why; returns otherwise.
void RequireDisplay();

} // namespace Orvane::Launcher
