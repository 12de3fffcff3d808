#include "core/libraries/kernel/kernel_service.h"

// Before Asio: Boost 1.74's Asio needs std::exchange from it under C++20.
#include <utility>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/thread.h"

namespace Libraries::Kernel {

boost::asio::io_context& KernelServiceContext = *new boost::asio::io_context;

namespace KernelServiceDetail {

std::mutex request_mutex;
std::atomic<std::int32_t> pending_requests{0};
std::condition_variable_any request_condition;
// Declared after the context it runs: at process end it is stopped and joined first.
std::jthread service_thread;

} // namespace KernelServiceDetail

void WakeKernelService() {
    using namespace KernelServiceDetail;
    std::scoped_lock lk{request_mutex};
    pending_requests.fetch_add(1, std::memory_order_acq_rel);
    request_condition.notify_one();
}

void KernelServiceLoop(std::stop_token stop) {
    using namespace KernelServiceDetail;
    Common::SetCurrentThreadName("Orvane:KernelServiceThread");
    // Periodic timers keep a run going for ever: a stop must end the run too.
    const std::stop_callback stop_run{stop, [] { KernelServiceContext.stop(); }};
    while (!stop.stop_requested()) {
        {
            std::unique_lock lk{request_mutex};
            request_condition.wait(lk, stop, [] { return pending_requests.load() != 0; });
        }
        if (stop.stop_requested()) {
            return;
        }
        // Cleared before the run: a wake-up that arrives while the run ends leaves the count
        // above 0, so its work runs on the next pass instead of waiting for an unrelated one.
        pending_requests.exchange(0, std::memory_order_acq_rel);
        KernelServiceContext.restart();
        // A stop requested before the restart was undone by it; one after it ends the run.
        if (stop.stop_requested()) {
            return;
        }
        // An error of the run is thrown as a boost::system::system_error.
        KernelServiceContext.run();
    }
}

void StartKernelService() {
    KernelServiceDetail::service_thread = std::jthread{&KernelServiceLoop};
}

} // namespace Libraries::Kernel
