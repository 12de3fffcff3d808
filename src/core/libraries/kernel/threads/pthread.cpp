#include "core/libraries/kernel/threads/pthread.h"

#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/guest_thread_hooks.h"
#include "core/libraries/fiber/fiber.h"

namespace Libraries::Kernel {

thread_local Pthread* CurrentPthread = nullptr;

namespace PthreadDetail {

std::optional<std::string> GuestLogName() {
    const Pthread* const thread = CurrentPthread;
    if (thread == nullptr || thread->name.empty()) {
        return std::nullopt;
    }
    const Fiber::FiberContext* const fiber_context =
        thread->tcb != nullptr ? thread->tcb->tcb_fiber : nullptr;
    if (fiber_context != nullptr && fiber_context->current_fiber != nullptr) {
        const char* const fiber_name = fiber_context->current_fiber->name;
        return fmt::format(
            "{}@@{}", thread->name,
            std::string_view(fiber_name, strnlen(fiber_name, Fiber::MaxFiberNameLength + 1)));
    }
    return thread->name;
}

bool SetGuestName(std::string_view name) {
    Pthread* const thread = CurrentPthread;
    if (thread == nullptr) {
        return false;
    }
    thread->name.assign(name);
    return true;
}

// Installed before main, while no thread can be reading the hooks. Any program that links
// this file can run guest threads.
[[maybe_unused]] const bool g_hooks_installed = [] {
    Common::SetGuestThreadHooks({&GuestLogName, &SetGuestName});
    return true;
}();

} // namespace PthreadDetail

} // namespace Libraries::Kernel
