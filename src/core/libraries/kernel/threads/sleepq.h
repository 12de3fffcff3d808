// Sleep queues: the guest threads that wait on one key (a condition variable's address), in
// arrival order, without allocating while they wait. Each thread owns one spare queue while it
// does not wait; a waiter lends its spare to the key's queue and whoever leaves takes one back.
#pragma once

#include <cstdint>

namespace Libraries::Kernel {

struct Pthread;

struct SleepQueue {
    // Links in the key's chain while in use.
    SleepQueue* chain_next = nullptr;
    SleepQueue* chain_prev = nullptr;
    // The waiters in arrival order, linked through their records.
    Pthread* first = nullptr;
    Pthread* last = nullptr;
    std::int32_t count = 0;
    // Queues lent by the other waiters.
    SleepQueue* spare_next = nullptr;
    std::uint64_t key = 0;
};

// Takes the key's chain lock (and counts it on a guest thread, which defers its cancellation).
void SleepqLock(std::uint64_t key);
// Releases it; a guest thread whose count returns to 0 checks for asynchronous cancellation.
void SleepqUnlock(std::uint64_t key);

// The rest need the key's chain lock.
SleepQueue* SleepqLookup(std::uint64_t key);
void SleepqAdd(std::uint64_t key, Pthread* thread);
// True when waiters remain.
bool SleepqRemove(SleepQueue* queue, Pthread* thread);
using SleepqDropCallback = void (*)(Pthread* thread, void* arg);
void SleepqDrop(SleepQueue* queue, SleepqDropCallback callback, void* arg);

// The chain a key falls in, for tests.
std::uint32_t SleepqChainOf(std::uint64_t key);

} // namespace Libraries::Kernel
