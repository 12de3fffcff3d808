// Reading a host signal context (the ucontext_t handed to an SA_SIGINFO handler).
#pragma once

namespace Common {

// The saved instruction pointer: the instruction that faulted.
void* SignalContextCodeAddress(const void* context);

// Whether the faulting access was a write.
bool SignalContextIsWrite(const void* context);

// Whether the faulting access was an instruction fetch.
bool SignalContextIsExecute(const void* context);

} // namespace Common
