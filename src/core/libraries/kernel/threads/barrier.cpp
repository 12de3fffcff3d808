/*
 * Implements the guest's barriers on a host mutex and condition variable, plus their attribute
 * calls and exports. The guest's handle leads through a slab to an object that holds shared state;
 * waiters copy that reference, count themselves in under the state's lock and sleep until the
 * cycle number moves on. Destroy takes the same lock, so it cannot slip between a waiter's arrival
 * and its count.
 */
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/exports.h"
#include "core/libraries/kernel/threads/handle_access.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

struct PthreadBarrier {
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        // Set once by init, before the handle is published, and always above 0.
        std::int32_t threshold = 0;
        std::int32_t waiting = 0;
        // Number of completed rounds. A waiter compares it with the value it saw on arrival, so
        // neither a spurious wake-up nor the quick start of a next round can confuse it.
        std::int64_t cycle = 0;
    };
    // Each wait holds its own reference, so the state outlives a destroy made meanwhile.
    std::shared_ptr<State> state;
};

namespace BarrierDetail {

// Returned to the one thread whose arrival completes a round; the others get 0. It is negative so
// that it cannot be mistaken for a positive errno value.
constexpr int CycleCompleted = -1;

ObjectSlab<PthreadBarrier, (1u << 16)> g_barriers{"barrier"};

// The live barrier a handle holds, or null: a handle the guest may not read holds none.
PthreadBarrier* Object(PthreadBarrierT* barrier) {
    return GuestReadable(barrier) ? g_barriers.Find(LoadHandle(barrier)) : nullptr;
}

} // namespace BarrierDetail

int posix_pthread_barrier_init(PthreadBarrierT* barrier, const PthreadBarrierAttrT* attr,
                               std::int32_t count) {
    (void)attr;
    // A negative count could never be reached either.
    if (!GuestWritable(barrier) || count <= 0) {
        return POSIX_EINVAL;
    }
    PthreadBarrier* const object = BarrierDetail::g_barriers.Make();
    if (object == nullptr) {
        return POSIX_ENOMEM;
    }
    try {
        object->state = std::make_shared<PthreadBarrier::State>();
    } catch (const std::bad_alloc&) {
        // Without its state the object is useless, so its slot goes back and the guest's handle
        // stays untouched.
        BarrierDetail::g_barriers.Destroy(object);
        return POSIX_ENOMEM;
    }
    object->state->threshold = count;
    StoreHandle(barrier, reinterpret_cast<std::uintptr_t>(object));
    return 0;
}

int posix_pthread_barrier_wait(PthreadBarrierT* barrier) {
    PthreadBarrier* const object = BarrierDetail::Object(barrier);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    const std::shared_ptr<PthreadBarrier::State> state = object->state;
    std::unique_lock lk{state->lock};
    // With a threshold of 3, two threads raise waiting to 1 and 2 and sleep on cycle 0. The third
    // makes it 3, resets it to 0, moves cycle to 1 and returns -1; the sleepers see 1 != 0 and
    // return 0.
    if (++state->waiting == state->threshold) {
        state->waiting = 0;
        state->cycle++;
        state->wake.notify_all();
        return BarrierDetail::CycleCompleted;
    }
    const std::int64_t cycle = state->cycle;
    const Spin::AsleepScope asleep;
    state->wake.wait(lk, [&] { return state->cycle != cycle; });
    return 0;
}

int posix_pthread_barrier_destroy(PthreadBarrierT* barrier) {
    PthreadBarrier* const object = BarrierDetail::Object(barrier);
    if (object == nullptr || !GuestWritable(barrier)) {
        return POSIX_EINVAL;
    }
    // Declared before the lock guard, so the guard releases the mutex before this reference can
    // free it, even though the object has been recycled by then.
    const std::shared_ptr<PthreadBarrier::State> state = object->state;
    std::scoped_lock lk{state->lock};
    // Counts only threads of an unfinished round. Threads already released but still on their way
    // out do not make the barrier busy; their own references keep the state alive.
    if (state->waiting > 0) {
        return POSIX_EBUSY;
    }
    // A destroy through a copy of the handle may have come first.
    if (!BarrierDetail::g_barriers.Retire(object)) {
        return POSIX_EINVAL;
    }
    StoreHandle(barrier, 0);
    BarrierDetail::g_barriers.Recycle(object);
    return 0;
}

int posix_pthread_barrierattr_init(PthreadBarrierAttrT* attr) {
    return NewAttr(attr, PthreadBarrierAttr{0});
}

int posix_pthread_barrierattr_destroy(PthreadBarrierAttrT* attr) {
    return DeleteAttr(attr);
}

int posix_pthread_barrierattr_getpshared(const PthreadBarrierAttrT* attr, std::int32_t* pshared) {
    const PthreadBarrierAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(pshared, object->pshared);
}

int posix_pthread_barrierattr_setpshared(PthreadBarrierAttrT* attr, std::int32_t pshared) {
    PthreadBarrierAttr* const object = AttrOf(attr);
    // Only 0 is accepted as the sharing mode; another value leaves the attribute as it was.
    if (object == nullptr || pshared != 0) {
        return POSIX_EINVAL;
    }
    object->pshared = 0;
    return 0;
}

namespace BarrierDetail {

// The console form of the wait lets its non-positive results through.
std::int32_t WaitTwin(PthreadBarrierT* barrier) {
    const int result = posix_pthread_barrier_wait(barrier);
    return result <= 0 ? result : ErrnoToSceKernelError(result);
}

} // namespace BarrierDetail

void RegisterBarrier(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("ZsXLFtd2jqQ", {"libkernel", "libScePosix"}, posix_pthread_barrier_init);
    add("5dgOEPsEGqw", &SceTwin<&posix_pthread_barrier_init>::Call);
    add("CawZgCYqXWk", {"libkernel", "libScePosix"}, posix_pthread_barrier_wait);
    // The wait has its own wrapper because its result of -1 is an answer for the caller and not an
    // error to translate.
    add("t9vVyTglqHQ", BarrierDetail::WaitTwin);
    add("+Pqub9HZCPo", {"libkernel", "libScePosix"}, posix_pthread_barrier_destroy);
    add("HudB2Jv2MPY", &SceTwin<&posix_pthread_barrier_destroy>::Call);
    add("4nqCnLJSvck", {"libkernel", "libScePosix"}, posix_pthread_barrierattr_init);
    add("SDkV9xhINKI", &SceTwin<&posix_pthread_barrierattr_init>::Call);
    add("AsCQCYTbe80", {"libkernel", "libScePosix"}, posix_pthread_barrierattr_destroy);
    add("oT-j4DqJHY8", &SceTwin<&posix_pthread_barrierattr_destroy>::Call);
    add("a5JZMyjFV68", {"libkernel", "libScePosix"}, posix_pthread_barrierattr_getpshared);
    add("SkutDtgqJ9g", &SceTwin<&posix_pthread_barrierattr_getpshared>::Call);
    add("jqrGJJxFhmU", {"libkernel", "libScePosix"}, posix_pthread_barrierattr_setpshared);
    add("NpfpcLf5PYM", &SceTwin<&posix_pthread_barrierattr_setpshared>::Call);
}

} // namespace Libraries::Kernel
