/*
 * Shows the out-of-memory notice through two replaceable function pointers, where null selects the
 * real check or the real error box.
 */
#include "graphics/orvane/out_of_memory.h"

#include <atomic>
#include <string>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "core/language/language.h"
#include "sdl_window/render_glue.h"

namespace Orvane {
namespace {
std::atomic<bool (*)()> g_seen{nullptr};
std::atomic<void (*)(const char*, const char*)> g_show{nullptr};
} // namespace

namespace OutOfMemoryDetail {
void SetSeams(const Seams& seams) {
    g_seen = seams.seen;
    g_show = seams.show;
}
} // namespace OutOfMemoryDetail

namespace OutOfMemory {
void TellIfSeen() {
    // Loaded once into a local, so the null test and the call see the same pointer even if
    // SetSeams runs in between.
    const auto seen = g_seen.load();
    if (!(seen != nullptr ? seen() : Common::OutOfMemorySeen())) {
        return;
    }
    LOG_CRITICAL(Core, "Orvane: the system ran out of virtual memory");
    // Flushed before the box, which can hold this thread until it is closed.
    Common::Log::Flush();
    const std::string text = Language::Translate(
        "Out of virtual memory. Please increase the page file size on Windows or swap on Linux");
    if (const auto show = g_show.load()) {
        show("Quillon", text.c_str());
    } else {
        static_cast<void>(Frontend::RenderGlue::ShowErrorBox("Quillon", text.c_str(), nullptr));
    }
}
} // namespace OutOfMemory
} // namespace Orvane
