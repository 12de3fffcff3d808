// Objects kept in a range of address space reserved up front and made usable a chunk at a time,
// addressed by small integer ids: a lookup is an index and a bit test. Ids of a new chunk are
// handed out in increasing order; an erased id is the next one handed out again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/virtual_memory.h"

namespace Common {

template <typename T>
class SlotVector {
public:
    SlotVector(std::size_t reserve_bytes, std::size_t chunk_bytes)
        : reserve_bytes{reserve_bytes}, chunk_bytes{chunk_bytes}, capacity{reserve_bytes /
                                                                           sizeof(T)},
          live{std::make_unique<std::atomic<std::uint64_t>[]>((capacity + 63) / 64)} {
        base = static_cast<std::uint8_t*>(VirtualReserve(reserve_bytes));
    }
    ~SlotVector() {
        Clear();
    }
    SlotVector(const SlotVector&) = delete;
    SlotVector& operator=(const SlotVector&) = delete;

    // Constructs an object in the next free slot and returns its id; committing a new chunk
    // when none is free. Nothing when every chunk of the reservation is in use.
    template <typename... Args>
    std::optional<std::uint32_t> Insert(Args&&... args) {
        std::scoped_lock lk{mutex};
        if (free_ids.empty() && !Grow()) {
            return std::nullopt;
        }
        const std::uint32_t id = free_ids.back();
        free_ids.pop_back();
        new (Slot(id)) T(std::forward<Args>(args)...);
        live[id / 64].fetch_or(std::uint64_t{1} << (id % 64), std::memory_order_release);
        return id;
    }

    // Destroys the object and frees its id.
    void Erase(std::uint32_t id) {
        std::scoped_lock lk{mutex};
        if (!IsValid(id)) {
            return;
        }
        live[id / 64].fetch_and(~(std::uint64_t{1} << (id % 64)), std::memory_order_release);
        std::launder(reinterpret_cast<T*>(Slot(id)))->~T();
        free_ids.push_back(id);
    }

    bool IsValid(std::int64_t id) const {
        if (id < 0 || static_cast<std::uint64_t>(id) >= committed.load(std::memory_order_acquire)) {
            return false;
        }
        const auto index = static_cast<std::uint64_t>(id);
        return (live[index / 64].load(std::memory_order_acquire) >> (index % 64) & 1) != 0;
    }

    T& operator[](std::uint32_t id) {
        return *std::launder(reinterpret_cast<T*>(Slot(id)));
    }

    std::size_t CommittedSlots() const {
        return committed.load(std::memory_order_acquire);
    }

    // Destroys every live object and gives the range back.
    void Clear() {
        std::scoped_lock lk{mutex};
        if (base == nullptr) {
            return;
        }
        for (std::uint64_t id = 0; id < committed.load(); ++id) {
            if (IsValid(static_cast<std::int64_t>(id))) {
                std::launder(reinterpret_cast<T*>(Slot(static_cast<std::uint32_t>(id))))->~T();
            }
        }
        VirtualRelease(base, reserve_bytes);
        base = nullptr;
        committed.store(0);
        free_ids.clear();
        committed_chunks = 0;
    }

private:
    void* Slot(std::uint32_t id) const {
        return base + static_cast<std::size_t>(id) * sizeof(T);
    }

    bool Grow() {
        if (base == nullptr || (committed_chunks + 1) * chunk_bytes > reserve_bytes) {
            return false;
        }
        VirtualCommit(base + committed_chunks * chunk_bytes, chunk_bytes);
        committed_chunks++;
        const std::size_t old_count = committed.load();
        const std::size_t new_count = committed_chunks * chunk_bytes / sizeof(T);
        // Highest first, so the lowest new id comes out next.
        for (std::size_t id = new_count; id > old_count; --id) {
            free_ids.push_back(static_cast<std::uint32_t>(id - 1));
        }
        committed.store(new_count, std::memory_order_release);
        return true;
    }

    std::size_t reserve_bytes;
    std::size_t chunk_bytes;
    std::size_t capacity;
    std::uint8_t* base = nullptr;
    std::unique_ptr<std::atomic<std::uint64_t>[]> live;
    std::atomic<std::size_t> committed{0};
    std::size_t committed_chunks = 0;
    std::vector<std::uint32_t> free_ids;
    std::mutex mutex;
};

} // namespace Common
