/*
 * Keeps the names of called units in one list behind a mutex, repeats included, until ClearCalls;
 * the Catcher functions ignore their arguments and only add their name.
 */
#include "graphics/orvane/install_units.h"

#include <mutex>

namespace Orvane::InstallUnits {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_calls;
} // namespace

void Note(std::string_view unit) {
    std::scoped_lock lock{g_mutex};
    g_calls.emplace_back(unit);
}

std::vector<std::string> Calls() {
    std::scoped_lock lock{g_mutex};
    // Copied under the lock, so later notes do not change the caller's list.
    return g_calls;
}

void ClearCalls() {
    std::scoped_lock lock{g_mutex};
    g_calls.clear();
}

} // namespace Orvane::InstallUnits

namespace Orvane::InstallUnits {
void Note(std::string_view unit);
} // namespace Orvane::InstallUnits

namespace Orvane {

void Catcher::SetImageEnd(std::uint64_t) {
    InstallUnits::Note("Catcher::SetImageEnd");
}
void Catcher::Trace(std::uint32_t, std::uint64_t) {
    InstallUnits::Note("Catcher::Trace");
}

} // namespace Orvane
