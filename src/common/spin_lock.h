// A one-byte lock for very short critical sections. Not recursive, no owner.
#pragma once

#include <atomic>
#include <cstdint>

namespace Common {

class SpinLock {
public:
    void lock() {
        while (state.exchange(1, std::memory_order_seq_cst) != 0) {
            __builtin_ia32_pause();
        }
    }

    void unlock() {
        state.store(0, std::memory_order_release);
    }

    bool try_lock() {
        return state.exchange(1, std::memory_order_seq_cst) == 0;
    }

private:
    std::atomic<std::uint8_t> state{0};
};

static_assert(sizeof(SpinLock) == 1);

} // namespace Common
