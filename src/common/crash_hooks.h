// The fatal stop reaches objects that live above this layer (the out-of-memory report, the host
// signal dispatcher, the emulator object) through hooks. Each object installs its hook when it is
// created and clears it (nullptr) when it is destroyed; Crash calls whatever is installed.
#pragma once

#include <memory>
#include <type_traits>

namespace Common {

using CrashHook = void (*)();

void SetOutOfMemoryReportHook(CrashHook hook);
void SetSignalHandlerRemovalHook(CrashHook hook);
void SetEmergencyShutdownHook(CrashHook hook);

// The process's emergency shutdown: flushes the log and runs `work`, at most once per process
// whoever starts it. A thread that enters again while it is inside returns at once, so a crash
// during the shutdown still reaches its trap; other threads wait for the first one and then
// only flush the log, so every caller returns with the log flushed.
template <typename Work>
void RunEmergencyShutdown(Work&& work);

// The shutdown of a process without an emulator object: the log flush alone.
void RunEmergencyShutdown();

namespace Detail {
void RunEmergencyShutdown(void (*invoke)(void*), void* work);
} // namespace Detail

template <typename Work>
void RunEmergencyShutdown(Work&& work) {
    using Fn = std::remove_reference_t<Work>;
    Detail::RunEmergencyShutdown([](void* erased) { (*static_cast<Fn*>(erased))(); },
                                 const_cast<void*>(static_cast<const void*>(std::addressof(work))));
}

} // namespace Common
