/*
 * Holds one errno per thread plus a process-wide hook and integration record. The hook is read
 * atomically; the record is copied out under a mutex, so callers run its functions without holding
 * the lock.
 */
#include "core/libraries/net/net_errno.h"

#include <atomic>
#include <mutex>

#include "core/libraries/net/net_log.h"
#include "core/libraries/net/net_util.h"

namespace Libraries::Net {

namespace {
thread_local std::int32_t t_net_errno = 0;
std::atomic<void (*)(std::int32_t)> g_errno_hook{nullptr};
std::mutex g_integration_mutex;
KernelIntegration g_integration;
} // namespace

std::int32_t* sceNetErrnoLoc() {
    return &t_net_errno;
}

void SetErrnoHook(void (*hook)(std::int32_t)) {
    g_errno_hook.exchange(hook);
}

void SetKernelIntegration(const KernelIntegration& record) {
    // Declared before the lock, so the old record swapped into it is destroyed only after the
    // mutex is released.
    KernelIntegration copy = record;
    std::scoped_lock lock{g_integration_mutex};
    std::swap(g_integration, copy);
}

KernelIntegration GetKernelIntegration() {
    std::scoped_lock lock{g_integration_mutex};
    return g_integration;
}

std::int32_t NetFail(std::uint32_t error, bool from_object, CallSite location) {
    if (from_object) {
        error = MapNetError(error);
    }
    t_net_errno = static_cast<std::int32_t>(error);
    if (const auto hook = g_errno_hook.load()) {
        hook(static_cast<std::int32_t>(error));
    }
    LogFailure(error, &location);
    // Error 9 becomes 0x80410109, which is negative as a signed value, so callers can detect
    // failure by testing for less than zero.
    return static_cast<std::int32_t>(NetErrorBase | error);
}

} // namespace Libraries::Net
