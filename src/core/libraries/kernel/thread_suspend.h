// What a guest thread does when the run state stops it with SIGVTALRM: its interrupted context
// goes into its thread record until it is let go.
#pragma once

#include <cstdint>

#include "core/signals.h"

namespace Libraries::Kernel {

// Inside the SIGVTALRM handler: copies the interrupted context (a ucontext_t*) into the calling
// guest thread's record and marks it saved; false on a thread that is not a guest thread.
bool SaveSuspendedContext(void* context);
// Clears that mark once the thread runs again.
void ClearSuspendedContext();

// `delivery` with the SIGVTALRM side filled in, for whoever installs the guest signal delivery.
Core::GuestSignalDelivery WithSuspendHooks(Core::GuestSignalDelivery delivery);
// Whether those hooks were handed out, and how many times a thread has parked on SIGVTALRM and
// been let go again through them since.
bool SuspendHooksInUse();
std::uint64_t SignalParkCount();
std::uint64_t SignalWakeCount();

} // namespace Libraries::Kernel
