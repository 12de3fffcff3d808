#include "common/guest_thread_hooks.h"

namespace Common {
namespace {
GuestThreadHooks g_guest_thread_hooks;
}

void SetGuestThreadHooks(const GuestThreadHooks& hooks) {
    g_guest_thread_hooks = hooks;
}

const GuestThreadHooks& GetGuestThreadHooks() {
    return g_guest_thread_hooks;
}

} // namespace Common
