// A fixed pool of equally sized objects carved from one caller-provided block of memory, with a
// free list threaded through the freed slots. Allocation constructs a fresh object, freeing
// destroys it; neither touches the host heap. Slots never used yet are handed out in address
// order without being touched first, so a large pool costs only the pages in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "common/assert.h"
#include "common/spin_lock.h"

namespace Common {

template <typename T>
class SlabHeap {
    static_assert(sizeof(T) >= sizeof(void*), "a free slot must hold the next-slot pointer");

public:
    SlabHeap() = default;
    SlabHeap(const SlabHeap&) = delete;
    SlabHeap& operator=(const SlabHeap&) = delete;

    // Lays `count` slots back to back from `memory`. The first slot is handed out first.
    void Initialize(void* memory, std::size_t count) {
        start = static_cast<std::uint8_t*>(memory);
        end = start + count * sizeof(T);
        next_unused = start;
        head = nullptr;
    }

    // A value-initialised object, or null when every slot is in use.
    T* Allocate() {
        void* slot;
        {
            std::scoped_lock lk{lock};
            if (head != nullptr) {
                slot = head;
                head = *static_cast<void**>(slot);
            } else if (next_unused != end) {
                slot = next_unused;
                next_unused += sizeof(T);
            } else {
                return nullptr;
            }
        }
        return new (slot) T();
    }

    void Free(T* object) {
        object->~T();
        auto* const slot = reinterpret_cast<std::uint8_t*>(object);
        ASSERT(Contains(slot));
        std::scoped_lock lk{lock};
        Push(slot);
    }

    bool Contains(const void* object) const {
        const auto* const p = static_cast<const std::uint8_t*>(object);
        return p >= start && p < end && (p - start) % sizeof(T) == 0;
    }

    std::size_t Capacity() const {
        return static_cast<std::size_t>(end - start) / sizeof(T);
    }

private:
    void Push(std::uint8_t* slot) {
        *reinterpret_cast<void**>(slot) = head;
        head = slot;
    }

    std::uint8_t* start = nullptr;
    std::uint8_t* end = nullptr;
    std::uint8_t* next_unused = nullptr;
    void* head = nullptr;
    SpinLock lock;
};

} // namespace Common
