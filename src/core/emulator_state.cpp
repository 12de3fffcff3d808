/*
 * Keeps one shared EmulatorState, made under a mutex on the first request, whose patch switch is
 * an atomic flag that is read and written without that mutex.
 */
#include <mutex>

#include "core/emulator_state.h"

namespace {
std::mutex g_emulator_state_mutex;
std::shared_ptr<EmulatorState> g_emulator_state; // guarded by g_emulator_state_mutex
} // namespace

std::shared_ptr<EmulatorState> EmulatorState::GetInstance() {
    std::scoped_lock lock{g_emulator_state_mutex};
    if (!g_emulator_state) {
        g_emulator_state = std::make_shared<EmulatorState>();
    }
    return g_emulator_state;
}

bool EmulatorState::IsAutoPatchEnabled() const {
    // Relaxed order makes the flag itself atomic but publishes no other data.
    return auto_patch_enabled.load(std::memory_order_relaxed);
}

void EmulatorState::SetAutoPatchEnabled(bool enabled) {
    auto_patch_enabled.store(enabled, std::memory_order_relaxed);
}

void EmulatorState::SetAutoPatchesEnabled(bool enabled) {
    SetAutoPatchEnabled(enabled);
}
