#include "graphics/orvane/install_units.h"

#include "graphics/orvane/page_sliders.h"

#include <map>
#include <mutex>

namespace Orvane::InstallUnits {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_calls;
std::map<std::string, bool, std::less<>> g_results;
} // namespace

void Note(std::string_view unit) {
    std::scoped_lock lock{g_mutex};
    g_calls.emplace_back(unit);
}

bool ResultOf(std::string_view unit) {
    std::scoped_lock lock{g_mutex};
    const auto it = g_results.find(unit);
    return it == g_results.end() || it->second;
}

std::vector<std::string> Calls() {
    std::scoped_lock lock{g_mutex};
    return g_calls;
}

void ClearCalls() {
    std::scoped_lock lock{g_mutex};
    g_calls.clear();
}

void SetResult(std::string_view unit, bool result) {
    std::scoped_lock lock{g_mutex};
    g_results[std::string(unit)] = result;
}

} // namespace Orvane::InstallUnits

namespace Orvane::InstallUnits {
void Note(std::string_view unit);
bool ResultOf(std::string_view unit);
} // namespace Orvane::InstallUnits

namespace Orvane::PageSliders {

bool Install(std::uint64_t, Xbyak::CodeGenerator&, std::uint64_t) {
    InstallUnits::Note("PageSliders::Install");
    return InstallUnits::ResultOf("PageSliders::Install");
}
void MakeRows(void*) {
    InstallUnits::Note("PageSliders::MakeRows");
}
bool RowsReady() {
    return InstallUnits::ResultOf("PageSliders::RowsReady");
}
void Arrange(void*) {
    InstallUnits::Note("PageSliders::Arrange");
}
void MarkRows(void*, std::int32_t) {
    InstallUnits::Note("PageSliders::MarkRows");
}
void EnterPage(void*, std::int32_t) {
    InstallUnits::Note("PageSliders::EnterPage");
}
void ForEachRow(void*, std::uint64_t, void (*)(void*, std::uint64_t)) {
    InstallUnits::Note("PageSliders::ForEachRow");
}
void Close(void*) {
    InstallUnits::Note("PageSliders::Close");
}

} // namespace Orvane::PageSliders

namespace Orvane {

void Catcher::SetImageEnd(std::uint64_t) {
    InstallUnits::Note("Catcher::SetImageEnd");
}
void Catcher::Trace(std::uint32_t, std::uint64_t) {
    InstallUnits::Note("Catcher::Trace");
}

} // namespace Orvane
