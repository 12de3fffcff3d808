/*
 * Runs a graphics start step so that an exception, whether it unwinds to Guard or ends in
 * std::terminate on the same thread, is logged, shown in a box and turned into exit status 1.
 * Guard records the step text, the thread and the previous terminate handler in globals, which
 * OnTerminate and Tell read later. Both ways of failing meet in Tell.
 */
#include "graphics/orvane/start_error.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "core/language/language.h"
#include "sdl_window/render_glue.h"

namespace Orvane::StartError {

namespace {

// Holds the address of the caller's pointer, so Tell reads the step current at the failure, not
// the one at Guard's entry.
std::atomic<const char* const*> g_step{nullptr};
std::atomic<std::thread::id> g_guarded{};
std::terminate_handler g_previous = nullptr;

std::string WhatOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

} // namespace

bool Guard(const std::function<bool()>& work, const char* const* step) {
    g_step = step;
    g_guarded = std::this_thread::get_id();
    g_previous = std::set_terminate(&OnTerminate);
    try {
        const bool result = work();
        std::set_terminate(g_previous);
        g_guarded = std::thread::id{};
        return result;
    } catch (const std::exception& e) {
        Tell(e.what());
    } catch (...) {
        Tell({});
    }
}

void OnTerminate() {
    // A terminate on a thread other than the guarded one is passed on to the earlier handler, or
    // to abort.
    if (g_guarded.load() == std::this_thread::get_id()) {
        const std::exception_ptr error = std::current_exception();
        Tell(error ? WhatOf(error) : std::string{});
    }
    if (g_previous != nullptr) {
        g_previous();
    }
    std::abort();
}

void Tell(std::string_view reason_text) {
    const char* const* step_pointer = g_step.load();
    const std::string step = step_pointer != nullptr && *step_pointer != nullptr
                                 ? *step_pointer
                                 : Language::Key("starting");
    const std::string reason =
        reason_text.empty() ? std::string{"an error of an unknown type"} : std::string{reason_text};
    LOG_CRITICAL(Render_Vulkan,
                 "Orvane: the graphics start threw while {}: {}; thrown by an unknown library",
                 step, reason);
    // std::_Exit runs no destructors or exit handlers, so the log is flushed by hand first.
    Common::Log::Flush();
    const std::string shown_step = Language::Translate(step);
    const std::string text = Language::Translate(
        "Quillon could not start its graphics: an error while {0}: {1}", {shown_step, reason});
    Frontend::RenderGlue::ShowErrorBox("Quillon", text.c_str());
    std::_Exit(1);
}

} // namespace Orvane::StartError
