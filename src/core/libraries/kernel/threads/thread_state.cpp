#include <algorithm>
#include <cerrno>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>

#include "common/assert.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/sleepq.h"
#include "core/memory.h"
#include "core/thread.h"

namespace Libraries::Kernel {

static_assert(sizeof(Pthread) * ThreadState::HeapSlots <= ThreadState::HeapBytes,
              "thread records outgrow their heap");

namespace ThreadStateDetail {

std::atomic<ThreadState*> g_instance_override{nullptr};

// Whether the host thread under a finished record has ended, so that nothing runs on the
// record's host objects or its stacks any more. Joins it (once) when it has and takes its signal
// stack back.
bool HostThreadGone(ThreadState& state, Pthread* thread) {
    if (thread->host_thread && thread->host_thread->GetHandle() != pthread_t{}) {
        if (pthread_tryjoin_np(thread->host_thread->GetHandle(), nullptr) != 0) {
            return false;
        }
        thread->host_thread.reset();
    }
    if (thread->signal_stack != nullptr) {
        state.ReturnSignalStack(thread->signal_stack);
        thread->signal_stack = nullptr;
    }
    return true;
}

std::size_t SignalStackBytes() {
    static const std::size_t size = Core::HostThread::SignalStackSize();
    return size;
}

} // namespace ThreadStateDetail

ThreadState::ThreadState(Core::MemoryManager& memory_) : memory{memory_} {
    Core::VAddr heap_addr = 0;
    const std::int32_t status =
        memory.MapMemory(&heap_addr, {.address = memory.GetSystemReservedBase(),
                                      .size = HeapBytes,
                                      .prot = Core::MemoryProt::CpuReadWrite,
                                      .type = Core::VirtualAreaType::File,
                                      .name = "ThrHeap"});
    ASSERT_MSG(status == 0, "Unable to allocate thread heap memory {}", status);
    heap.Initialize(reinterpret_cast<void*>(heap_addr), HeapSlots);
}

ThreadState::~ThreadState() {
    for (Pthread* const parked : free_threads) {
        TcbDtor(parked->tcb);
    }
    for (void* const stack : signal_stacks) {
        munmap(stack, ThreadStateDetail::SignalStackBytes());
    }
}

ThreadState& ThreadState::Instance() {
    if (ThreadState* const state = ThreadStateDetail::g_instance_override.load()) {
        return *state;
    }
    static ThreadState* const state = new ThreadState(Core::MemoryManager::Instance());
    return *state;
}

void ThreadState::SetInstance(ThreadState* state) {
    ThreadStateDetail::g_instance_override.store(state);
}

Pthread* ThreadState::AllocThread(Pthread* curthread) {
    Pthread* thread = nullptr;
    bool collect;
    {
        std::scoped_lock lk{list_lock};
        // Host threads that ended are joined at once, whatever the batching of records: the
        // host keeps the stacks of only a few ended threads for reuse and maps new ones for
        // the rest, so a batch of unjoined threads costs a map and an unmap per thread.
        for (Pthread* const waiting : gc_list) {
            if (waiting->tid.load() == TidTerminated) {
                ThreadStateDetail::HostThreadGone(*this, waiting);
            }
        }
        collect = gc_count > CollectThreshold;
    }
    if (curthread != nullptr) {
        if (collect) {
            GC(curthread);
        }
        std::scoped_lock lk{free_lock};
        if (!free_threads.empty()) {
            thread = free_threads.back();
            free_threads.pop_back();
        }
    }
    if (thread == nullptr) {
        if (total_threads.load() > MaxThreads) {
            return nullptr;
        }
        total_threads.fetch_add(1);
        thread = heap.Allocate();
        if (thread == nullptr) {
            total_threads.fetch_sub(1);
            return nullptr;
        }
    } else {
        // A parked record still owns its previous life's host objects; its TCB and TLS block
        // are kept for the new life.
        Tcb* const kept = thread->tcb;
        const TcbOrigin origin = thread->tcb_origin;
        thread->~Pthread();
        new (thread) Pthread();
        std::scoped_lock lk{tcb_lock};
        if (TcbReuse(kept, origin, thread)) {
            thread->tcb = kept;
            thread->tcb_origin = origin;
        } else {
            TcbDtor(kept);
        }
    }

    if (thread->tcb == nullptr) {
        TcbOrigin origin;
        Tcb* tcb;
        if (curthread != nullptr) {
            std::scoped_lock lk{tcb_lock};
            tcb = TcbCtor(thread, false, &origin);
        } else {
            tcb = TcbCtor(thread, true, &origin);
        }
        if (tcb == nullptr) {
            heap.Free(thread);
            total_threads.fetch_sub(1);
            return nullptr;
        }
        thread->tcb = tcb;
        thread->tcb_origin = origin;
    }
    // Every thread owns one spare sleep queue while it does not wait.
    thread->sleep_queue = new SleepQueue();
    return thread;
}

void ThreadState::FreeThread(Pthread* curthread, Pthread* thread) {
    {
        std::scoped_lock lk{free_lock};
        if (free_threads.size() < MaxCachedThreads) {
            free_threads.push_back(thread);
            return;
        }
    }
    if (curthread != nullptr) {
        std::scoped_lock lk{tcb_lock};
        TcbDtor(thread->tcb);
    } else {
        TcbDtor(thread->tcb);
    }
    thread->tcb = nullptr;
    heap.Free(thread);
    total_threads.fetch_sub(1);
}

void ThreadState::Link(Pthread*, Pthread* thread) {
    {
        std::scoped_lock lk{list_lock};
        threads.insert(thread);
    }
    active_threads.fetch_add(1);
}

int ThreadState::FindThread(Pthread* thread, bool include_dead) {
    if (thread == nullptr) {
        return POSIX_EINVAL;
    }
    std::scoped_lock lk{list_lock};
    if (threads.contains(thread)) {
        thread->lock->lock();
        if (include_dead || thread->state != PthreadStateDead) {
            return 0;
        }
        thread->lock->unlock();
    }
    return POSIX_ESRCH;
}

int ThreadState::RefAdd(Pthread* thread, bool include_dead) {
    if (const int ret = FindThread(thread, include_dead); ret != 0) {
        return ret;
    }
    thread->refcount++;
    thread->lock->unlock();
    return 0;
}

void ThreadState::RefDelete(Pthread* thread) {
    thread->lock->lock();
    thread->refcount--;
    TryCollect(thread);
}

void ThreadState::TryCollect(Pthread* thread) {
    const auto collectable = [thread] {
        return thread->refcount == 0 && thread->state == PthreadStateDead && thread->IsDetached();
    };
    if (collectable()) {
        // Hold it while the locks are taken in their order.
        thread->refcount = 1;
        thread->lock->unlock();
        std::scoped_lock lk{list_lock};
        thread->lock->lock();
        thread->refcount--;
        if (collectable()) {
            threads.erase(thread);
            gc_list.push_back(thread);
            gc_count++;
        }
        // Released before list_lock: once that goes, a collection may hand the record, and
        // with it this lock, to a new thread.
        thread->lock->unlock();
        return;
    }
    thread->lock->unlock();
}

void ThreadState::GC(Pthread* curthread) {
    std::vector<Pthread*> taken;
    {
        std::scoped_lock lk{list_lock};
        for (auto it = gc_list.begin(); it != gc_list.end();) {
            Pthread* const thread = *it;
            // The record and its stack stay out of reach until the host thread has left them.
            if (thread->tid.load() != TidTerminated ||
                !ThreadStateDetail::HostThreadGone(*this, thread)) {
                ++it;
                continue;
            }
            ReleaseStack(&thread->attr);
            it = gc_list.erase(it);
            gc_count--;
            taken.push_back(thread);
        }
    }
    for (Pthread* const thread : taken) {
        FreeThread(curthread, thread);
    }
}

void* ThreadState::TakeSignalStack() {
    {
        std::scoped_lock lk{signal_stack_lock};
        if (!signal_stacks.empty()) {
            void* const stack = signal_stacks.back();
            signal_stacks.pop_back();
            return stack;
        }
    }
    void* const stack = mmap(nullptr, ThreadStateDetail::SignalStackBytes(), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_MSG(stack != MAP_FAILED, "Failed to allocate signal stack: {}", errno);
    return stack;
}

void ThreadState::ReturnSignalStack(void* stack) {
    std::scoped_lock lk{signal_stack_lock};
    signal_stacks.push_back(stack);
}

bool ThreadState::IsLive(Pthread* thread) {
    std::scoped_lock lk{list_lock};
    return threads.contains(thread);
}

std::size_t ThreadState::LiveCount() {
    std::scoped_lock lk{list_lock};
    return threads.size();
}

std::size_t ThreadState::CollectCount() {
    std::scoped_lock lk{list_lock};
    return gc_count;
}

std::size_t ThreadState::CachedRecordCount() {
    std::scoped_lock lk{free_lock};
    return free_threads.size();
}

std::size_t ThreadState::CachedStackCount() {
    std::scoped_lock lk{list_lock};
    return default_stacks.size() + other_stack_count;
}

} // namespace Libraries::Kernel
