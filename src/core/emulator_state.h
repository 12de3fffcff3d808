// Process-wide run-time switches that several subsystems read.
#pragma once

#include <atomic>
#include <memory>

class EmulatorState {
public:
    // The one instance, created on first use; every call hands out the same object.
    static std::shared_ptr<EmulatorState> GetInstance();

    // Whether the built-in patch list may be applied; on unless the control channel took over.
    bool IsAutoPatchEnabled() const;
    void SetAutoPatchEnabled(bool enabled);
    // The same switch under the other name its callers use.
    void SetAutoPatchesEnabled(bool enabled);

private:
    std::atomic<bool> auto_patch_enabled{true};
};
