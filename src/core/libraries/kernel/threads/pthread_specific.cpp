/*
 * Keeps thread-specific data: one global table of keys, and per thread a lazily made array of
 * values indexed by the same key. Creating and deleting keys happens under the table's mutex,
 * while setting and getting a value reads the key's atomics without it. A sequence number copied
 * into each value ties it to one life of its key, so stale values are ignored. At thread exit
 * _thread_cleanupspecific hands the remaining values to their destructors and frees the array.
 */
#include <array>
#include <atomic>
#include <mutex>
#include <new>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

namespace SpecDetail {

struct PthreadKey {
    std::atomic<std::int32_t> allocated{0};
    std::atomic<std::int32_t> seqno{0};
    std::atomic<PthreadKeyDestructor> destructor{nullptr};
};

std::array<PthreadKey, PthreadKeysMax> g_keytable;
std::mutex g_keytable_lock;

// Keys arrive as guest integers: a negative one must not index the table.
bool InRange(std::int32_t key) {
    // As unsigned, -1 becomes 4294967295 and fails the comparison.
    return static_cast<std::uint32_t>(key) < PthreadKeysMax;
}

} // namespace SpecDetail

int posix_pthread_key_create(std::int32_t* key, PthreadKeyDestructor destructor) {
    std::scoped_lock lk{SpecDetail::g_keytable_lock};
    for (std::size_t i = 0; i < PthreadKeysMax; ++i) {
        SpecDetail::PthreadKey& entry = SpecDetail::g_keytable[i];
        if (entry.allocated.load() != 0) {
            continue;
        }
        entry.allocated.store(1);
        entry.destructor.store(destructor);
        // Cuts off values from the slot's earlier life: a value stored at number 1 no longer
        // matches once the reused key has number 2, so posix_pthread_getspecific answers null for
        // it.
        entry.seqno.fetch_add(1);
        *key = static_cast<std::int32_t>(i);
        return 0;
    }
    return POSIX_EAGAIN;
}

int posix_pthread_key_delete(std::int32_t key) {
    if (!SpecDetail::InRange(key)) {
        return POSIX_EINVAL;
    }
    std::scoped_lock lk{SpecDetail::g_keytable_lock};
    SpecDetail::PthreadKey& entry = SpecDetail::g_keytable[key];
    if (entry.allocated.load() == 0) {
        return POSIX_EINVAL;
    }
    // Values that threads still hold stay in their arrays; at thread exit they are dropped without
    // a destructor call.
    entry.allocated.store(0);
    return 0;
}

int posix_pthread_setspecific(std::int32_t key, const void* value) {
    Pthread* const curthread = current_thread;
    if (curthread->specific == nullptr) {
        curthread->specific = new (std::nothrow) PthreadSpecificElem[PthreadKeysMax]{};
        if (curthread->specific == nullptr) {
            return POSIX_ENOMEM;
        }
    }
    if (!SpecDetail::InRange(key) || SpecDetail::g_keytable[key].allocated.load() == 0) {
        return POSIX_EINVAL;
    }
    PthreadSpecificElem& elem = curthread->specific[key];
    // specific_count is the number of non-null values, so it moves only on a change between null
    // and non-null. The exit cleanup relies on it to stop early.
    if (elem.data == nullptr && value != nullptr) {
        curthread->specific_count++;
    } else if (elem.data != nullptr && value == nullptr) {
        curthread->specific_count--;
    }
    elem.data = value;
    elem.seqno = SpecDetail::g_keytable[key].seqno.load();
    return 0;
}

const void* posix_pthread_getspecific(std::int32_t key) {
    const Pthread* const curthread = current_thread;
    if (!SpecDetail::InRange(key) || curthread->specific == nullptr ||
        SpecDetail::g_keytable[key].allocated.load() == 0) {
        return nullptr;
    }
    const PthreadSpecificElem& elem = curthread->specific[key];
    if (elem.seqno != SpecDetail::g_keytable[key].seqno.load()) {
        return nullptr;
    }
    return elem.data;
}

void _thread_cleanupspecific(Pthread* curthread) {
    if (curthread->specific == nullptr) {
        return;
    }
    std::unique_lock lk{SpecDetail::g_keytable_lock};
    // A destructor may set values again, even for keys already passed, so the table is walked
    // repeatedly, up to a fixed number of passes.
    for (int pass = 0; pass < PthreadDestructorIterations && curthread->specific_count > 0;
         ++pass) {
        for (std::size_t key = 0; key < PthreadKeysMax && curthread->specific_count > 0; ++key) {
            SpecDetail::PthreadKey& entry = SpecDetail::g_keytable[key];
            PthreadSpecificElem& elem = curthread->specific[key];
            if (elem.data == nullptr) {
                continue;
            }
            PthreadKeyDestructor destructor = nullptr;
            const void* value = nullptr;
            if (entry.allocated.load() != 0 && elem.seqno == entry.seqno.load()) {
                value = elem.data;
                destructor = entry.destructor.load();
            }
            // Cleared before the destructor runs: the destructor then reads null for this key, and
            // a value it sets anew is counted for a later visit.
            elem.data = nullptr;
            curthread->specific_count--;
            if (destructor != nullptr) {
                // A destructor may create or delete keys, which takes this same non-recursive
                // mutex and would deadlock if it were held.
                lk.unlock();
                destructor(const_cast<void*>(value));
                lk.lock();
            }
        }
    }
    delete[] curthread->specific;
    curthread->specific = nullptr;
    if (curthread->specific_count > 0) {
        LOG_WARNING(Lib_Kernel, "Thread has exited with leftover thread-specific data");
    }
}

namespace SpecDetail {

std::int32_t SceKeyCreate(std::int32_t* key, PthreadKeyDestructor destructor) {
    return sceKernelError(posix_pthread_key_create(key, destructor));
}
std::int32_t SceKeyDelete(std::int32_t key) {
    return sceKernelError(posix_pthread_key_delete(key));
}
std::int32_t SceSetspecific(std::int32_t key, const void* value) {
    return sceKernelError(posix_pthread_setspecific(key, value));
}

} // namespace SpecDetail

void RegisterSpec(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("mqULNdimTn0", {"libScePosix", "libkernel"}, posix_pthread_key_create);
    add("geDaqgH9lTg", SpecDetail::SceKeyCreate);
    add("6BpEZuDT7YI", "libScePosix", posix_pthread_key_delete);
    add("PrdHuuDekhY", SpecDetail::SceKeyDelete);
    add("WrOLvHU0yQM", {"libScePosix", "libkernel"}, posix_pthread_setspecific);
    add("+BzXYkqYeLE", SpecDetail::SceSetspecific);
    add("0-KXaS70xy4", {"libScePosix", "libkernel"}, posix_pthread_getspecific);
    // Needs no converting wrapper, since it returns the value or null and not an error code.
    add("eoht7mQOCmo", posix_pthread_getspecific);
}

} // namespace Libraries::Kernel
