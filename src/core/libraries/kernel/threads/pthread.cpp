#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/guest_thread_hooks.h"
#include "core/devtools/run_state.h"
#include "core/libraries/fiber/fiber.h"
#include "core/libraries/kernel/threads/exception.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/sleepq.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/signals.h"
#include "core/thread.h"

namespace Libraries::Kernel {

thread_local Pthread* current_thread = nullptr;

thread_local char host_owner_identity = 0;

const PthreadAttr ThrAttrDefault = {
    .sched_policy = SCHED_FIFO_ORBIS,
    .sched_inherit = PthreadInheritSched,
    .priority = 700,
    .create_suspended = 0,
    .attr_flags = PthreadAttrScopeSystem,
    .stack_address = nullptr,
    .stack_size = 0x100000,
    .guard_size = 0,
    .affinity_size = 0,
    .affinity_set = nullptr,
};

Pthread::Pthread() : lock{std::make_unique<std::mutex>()} {}

Pthread::~Pthread() {
    while (cleanup != nullptr) {
        PthreadCleanupNode* const node = cleanup;
        cleanup = node->next;
        delete node;
    }
    delete[] specific;
    delete sleep_queue;
    // A thread's attributes own their affinity set.
    delete[] attr.affinity_set;
}

namespace PthreadDetail {

std::optional<std::string> GuestLogName() {
    const Pthread* const thread = current_thread;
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
    Pthread* const thread = current_thread;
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

void RegisterThreads(Core::Loader::SymbolsResolver* sym) {
    // Guest threads join the list that pausing the guest stops.
    SetGuestThreadListHooks({[] { Core::Devtools::RunState::Instance().AddCurrentThread(); },
                             [] { Core::Devtools::RunState::Instance().RemoveCurrentThread(); }});
    InstallGuestThreadStarter();
    // Faults, guest signals and pauses reach guest threads through the host signal handler;
    // cancellation has a host signal of its own.
    InstallGuestSignalDelivery();
    InstallCancellationHandler();

    RegisterBarrier(sym);
    RegisterMutex(sym);
    RegisterCond(sym);
    RegisterRwlock(sym);
    RegisterSemaphore(sym);
    RegisterSpec(sym);
    RegisterThreadAttributes(sym);
    RegisterThread(sym);
    RegisterCancellation(sym);
    RegisterTls(sym);
    RegisterCleanup(sym);
}

} // namespace Libraries::Kernel
