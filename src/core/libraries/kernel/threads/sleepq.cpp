/*
 * Keeps waiting threads in queues found by key, through a fixed table of chains that each have
 * their own spin lock. A caller takes the key's lock with SleepqLock, looks up, adds, removes or
 * drops waiters, then calls SleepqUnlock; the steps in between take no lock themselves. The first
 * waiter's own queue becomes the key's queue and later waiters push theirs onto its spare list, so
 * a queue with n waiters holds n - 1 spares. Removing and dropping rely on that balance to give
 * each leaving thread a queue.
 */
#include <array>

#include "common/assert.h"
#include "common/spin_lock.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/sleepq.h"

namespace Libraries::Kernel {

namespace SleepqDetail {

// Must stay a power of two: SleepqChainOf masks with ChainCount - 1 instead of taking a remainder.
constexpr std::uint32_t ChainCount = 512;

struct Chain {
    Common::SpinLock lock;
    SleepQueue* head = nullptr;
};

std::array<Chain, ChainCount> g_chains;

Chain& ChainOf(std::uint64_t key) {
    return g_chains[SleepqChainOf(key)];
}

// The queue must be linked in this very chain. A null chain_prev is taken to mean the head, so
// unlinking a queue that is in no chain would overwrite chain.head and lose the queues behind it.
void Unlink(Chain& chain, SleepQueue* queue) {
    if (queue->chain_prev != nullptr) {
        queue->chain_prev->chain_next = queue->chain_next;
    } else {
        chain.head = queue->chain_next;
    }
    if (queue->chain_next != nullptr) {
        queue->chain_next->chain_prev = queue->chain_prev;
    }
    queue->chain_next = nullptr;
    queue->chain_prev = nullptr;
}

SleepQueue* PopSpare(SleepQueue* queue) {
    SleepQueue* const spare = queue->spare_next;
    ASSERT_MSG(spare != nullptr, "Sleep queue free list is empty while waiters remain");
    queue->spare_next = spare->spare_next;
    spare->spare_next = nullptr;
    return spare;
}

} // namespace SleepqDetail

std::uint32_t SleepqChainOf(std::uint64_t key) {
    // Key 0x12340 gives 0x2468 ^ 0x12 = 0x247a, masked to chain 122. Different keys can share a
    // chain, which is why SleepqLookup compares the whole key.
    return static_cast<std::uint32_t>(((key >> 3) ^ (key >> 12)) & (SleepqDetail::ChainCount - 1));
}

void SleepqLock(std::uint64_t key) {
    if (Pthread* const thread = current_thread) {
        // Counted before the lock is taken, so the thread never holds a chain lock with a depth of
        // 0.
        thread->sleepq_depth++;
    }
    SleepqDetail::ChainOf(key).lock.lock();
}

void SleepqUnlock(std::uint64_t key) {
    // Released before the check, so CheckAsyncCancel runs without this chain's lock.
    SleepqDetail::ChainOf(key).lock.unlock();
    if (Pthread* const thread = current_thread) {
        ASSERT(thread->sleepq_depth > 0);
        if (--thread->sleepq_depth == 0) {
            CheckAsyncCancel(thread);
        }
    }
}

SleepQueue* SleepqLookup(std::uint64_t key) {
    for (SleepQueue* queue = SleepqDetail::ChainOf(key).head; queue != nullptr;
         queue = queue->chain_next) {
        if (queue->key == key) {
            return queue;
        }
    }
    return nullptr;
}

void SleepqAdd(std::uint64_t key, Pthread* thread) {
    SleepqDetail::Chain& chain = SleepqDetail::ChainOf(key);
    SleepQueue* queue = SleepqLookup(key);
    SleepQueue* const spare = thread->sleep_queue;
    // A thread that already waits has lent its queue and holds null here, so it cannot be added
    // twice.
    ASSERT(spare != nullptr);
    if (queue == nullptr) {
        // Only the key and chain links are set: SleepqRemove and SleepqDrop hand queues back with
        // no waiters, a count of 0 and no spares.
        queue = spare;
        queue->key = key;
        queue->chain_prev = nullptr;
        queue->chain_next = chain.head;
        if (chain.head != nullptr) {
            chain.head->chain_prev = queue;
        }
        chain.head = queue;
    } else {
        spare->spare_next = queue->spare_next;
        queue->spare_next = spare;
    }
    thread->sleep_queue = nullptr;
    thread->wait_channel = key;
    thread->sleepq_next = nullptr;
    thread->sleepq_prev = queue->last;
    if (queue->last != nullptr) {
        queue->last->sleepq_next = thread;
    } else {
        queue->first = thread;
    }
    queue->last = thread;
    queue->count++;
}

// A thread may leave with another queue than it brought. If A waits first and B second, A's queue
// serves the key and B's is the spare; removing A gives it B's queue, and A's stays in the chain
// for B.
bool SleepqRemove(SleepQueue* queue, Pthread* thread) {
    ASSERT_MSG(queue != nullptr, "Cannot remove a thread from a null sleep queue");
    ASSERT_MSG(queue->count > 0 && thread->wait_channel == queue->key,
               "Thread is missing from its sleep queue");
    if (thread->sleepq_prev != nullptr) {
        thread->sleepq_prev->sleepq_next = thread->sleepq_next;
    } else {
        queue->first = thread->sleepq_next;
    }
    if (thread->sleepq_next != nullptr) {
        thread->sleepq_next->sleepq_prev = thread->sleepq_prev;
    } else {
        queue->last = thread->sleepq_prev;
    }
    thread->sleepq_next = nullptr;
    thread->sleepq_prev = nullptr;
    queue->count--;
    thread->wait_channel = 0;
    if (queue->count == 0) {
        // The last waiter out takes the key's queue itself, so it must leave the chain before the
        // thread owns it again.
        SleepqDetail::Unlink(SleepqDetail::ChainOf(queue->key), queue);
        queue->first = nullptr;
        queue->last = nullptr;
        thread->sleep_queue = queue;
        return false;
    }
    thread->sleep_queue = SleepqDetail::PopSpare(queue);
    return true;
}

void SleepqDrop(SleepQueue* queue, SleepqDropCallback callback, void* arg) {
    if (queue->count == 0) {
        return;
    }
    SleepqDetail::Unlink(SleepqDetail::ChainOf(queue->key), queue);
    Pthread* thread = queue->first;
    SleepQueue* own = queue;
    while (thread != nullptr) {
        // Read before the links are cleared, or the walk would end at the first waiter.
        Pthread* const next = thread->sleepq_next;
        thread->sleepq_next = nullptr;
        thread->sleepq_prev = nullptr;
        // The first waiter takes the queue itself, the others one spare each.
        SleepQueue* const spare = own != nullptr ? own : SleepqDetail::PopSpare(queue);
        own = nullptr;
        // Runs under the chain lock, with the thread's links already cleared but wait_channel
        // still set and sleep_queue still null.
        callback(thread, arg);
        thread->sleep_queue = spare;
        thread->wait_channel = 0;
        thread = next;
    }
    queue->first = nullptr;
    queue->last = nullptr;
    queue->count = 0;
    queue->spare_next = nullptr;
}

} // namespace Libraries::Kernel
