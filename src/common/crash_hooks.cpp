#include <mutex>

#include "common/crash_hooks.h"
#include "common/logging/log_setup.h"

namespace Common {
namespace {

std::mutex g_shutdown_mutex;
bool g_shutdown_done = false; // guarded by g_shutdown_mutex
thread_local bool t_inside_shutdown = false;

void NoShutdownWork(void*) {}

} // namespace

namespace Detail {

void RunEmergencyShutdown(void (*invoke)(void*), void* work) {
    if (t_inside_shutdown) {
        return;
    }
    t_inside_shutdown = true;
    struct LeaveShutdown {
        ~LeaveShutdown() {
            t_inside_shutdown = false;
        }
    } leave;

    std::scoped_lock lock{g_shutdown_mutex};
    // Flushing also when the work is done already: the caller may have logged after that.
    Log::Flush();
    if (g_shutdown_done) {
        return;
    }
    invoke(work);
    g_shutdown_done = true;
}

} // namespace Detail

void RunEmergencyShutdown() {
    Detail::RunEmergencyShutdown(&NoShutdownWork, nullptr);
}

} // namespace Common
