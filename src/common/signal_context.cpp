/*
 * Reads the faulting instruction's address and the kind of access out of the machine registers the
 * kernel saved before it ran a signal handler.
 */
#include "common/signal_context.h"

#include <cstdint>

#include <ucontext.h>

namespace Common {

namespace SignalDetail {

// Page-fault error code bits saved by the kernel.
constexpr std::uint64_t PageFaultWrite = 1u << 1;
constexpr std::uint64_t PageFaultFetch = 1u << 4;

const mcontext_t& Machine(const void* context) {
    return static_cast<const ucontext_t*>(context)->uc_mcontext;
}

// The bits tested here describe page faults: a code of 6 gives 6 & 2 = 2, a write, and 6 & 16 = 0,
// not a fetch.
std::uint64_t ErrorCode(const void* context) {
    return static_cast<std::uint64_t>(Machine(context).gregs[REG_ERR]);
}

} // namespace SignalDetail

void* SignalContextCodeAddress(const void* context) {
    return reinterpret_cast<void*>(SignalDetail::Machine(context).gregs[REG_RIP]);
}

bool SignalContextIsWrite(const void* context) {
    return (SignalDetail::ErrorCode(context) & SignalDetail::PageFaultWrite) != 0;
}

bool SignalContextIsExecute(const void* context) {
    return (SignalDetail::ErrorCode(context) & SignalDetail::PageFaultFetch) != 0;
}

} // namespace Common
