// How the network library fails: the per-thread net errno, the hook that mirrors it into the
// kernel's errno, the one failure path every export takes, and the six hooks through which the
// kernel integration hands the library its settings and host facts.
#pragma once

#include <cstdint>
#include <functional>

#include "common/call_site.h"

namespace Libraries::Net {

// Where a failing call was made.
using CallSite = Common::CallSite;

constexpr std::uint32_t NetErrorBase = 0x80410100;

struct KernelIntegration {
    std::function<bool()> network_connected;
    std::function<bool(std::uint8_t* mac)> host_mac_address;
    std::function<std::int32_t()> p2p_port;
    std::function<void(std::int32_t port)> p2p_started;
    std::function<void(std::int32_t port)> p2p_stopped;
    std::function<std::uint32_t()> local_address;
};

// The calling thread's net errno.
std::int32_t* sceNetErrnoLoc();
void SetErrnoHook(void (*hook)(std::int32_t));
void SetKernelIntegration(const KernelIntegration& record);
KernelIntegration GetKernelIntegration();

// The common failure path: stores the errno (an object operation's 38 becomes 9), calls the
// errno hook, logs and returns the status code.
std::int32_t NetFail(std::uint32_t error, bool from_object,
                     CallSite location = CallSite::current());

} // namespace Libraries::Net
