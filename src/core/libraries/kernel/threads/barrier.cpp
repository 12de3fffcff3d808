#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/exports.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/kernel/threads/sync.h"

namespace Libraries::Kernel {

struct PthreadBarrier {
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::int32_t threshold = 0;
        std::int32_t waiting = 0;
        std::int64_t cycle = 0;
    };
    // Each wait holds its own reference, so the state outlives a destroy made meanwhile.
    std::shared_ptr<State> state;
};

namespace BarrierDetail {

constexpr int CycleCompleted = -1;

} // namespace BarrierDetail

int posix_pthread_barrier_init(PthreadBarrierT* barrier, const PthreadBarrierAttrT* attr,
                               std::int32_t count) {
    (void)attr;
    // A negative count could never be reached either.
    if (barrier == nullptr || count <= 0) {
        return POSIX_EINVAL;
    }
    auto* const object = new (std::nothrow) PthreadBarrier();
    if (object == nullptr) {
        return POSIX_ENOMEM;
    }
    try {
        object->state = std::make_shared<PthreadBarrier::State>();
    } catch (const std::bad_alloc&) {
        delete object;
        return POSIX_ENOMEM;
    }
    object->state->threshold = count;
    *barrier = object;
    return 0;
}

int posix_pthread_barrier_wait(PthreadBarrierT* barrier) {
    if (barrier == nullptr || *barrier == nullptr) {
        return POSIX_EINVAL;
    }
    const std::shared_ptr<PthreadBarrier::State> state = (*barrier)->state;
    std::unique_lock lk{state->lock};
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
    if (barrier == nullptr || *barrier == nullptr) {
        return POSIX_EINVAL;
    }
    PthreadBarrier* const object = *barrier;
    const std::shared_ptr<PthreadBarrier::State> state = object->state;
    std::scoped_lock lk{state->lock};
    if (state->waiting > 0) {
        return POSIX_EBUSY;
    }
    *barrier = nullptr;
    delete object;
    return 0;
}

int posix_pthread_barrierattr_init(PthreadBarrierAttrT* attr) {
    if (attr == nullptr) {
        return POSIX_EINVAL;
    }
    auto* const object = new (std::nothrow) PthreadBarrierAttr{0};
    if (object == nullptr) {
        return POSIX_ENOMEM;
    }
    *attr = object;
    return 0;
}

int posix_pthread_barrierattr_destroy(PthreadBarrierAttrT* attr) {
    if (attr == nullptr || *attr == nullptr) {
        return POSIX_EINVAL;
    }
    delete *attr;
    // A second destroy then fails instead of freeing the object again.
    *attr = nullptr;
    return 0;
}

int posix_pthread_barrierattr_getpshared(const PthreadBarrierAttrT* attr, std::int32_t* pshared) {
    if (attr == nullptr || *attr == nullptr || pshared == nullptr) {
        return POSIX_EINVAL;
    }
    *pshared = (*attr)->pshared;
    return 0;
}

int posix_pthread_barrierattr_setpshared(PthreadBarrierAttrT* attr, std::int32_t pshared) {
    if (attr == nullptr || *attr == nullptr || pshared != 0) {
        return POSIX_EINVAL;
    }
    (*attr)->pshared = 0;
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
    KERNEL_POSIX_EXPORT("ZsXLFtd2jqQ", posix_pthread_barrier_init);
    KERNEL_SCE_EXPORT("5dgOEPsEGqw", posix_pthread_barrier_init);
    KERNEL_POSIX_EXPORT("CawZgCYqXWk", posix_pthread_barrier_wait);
    KERNEL_EXPORT("libkernel", "t9vVyTglqHQ", BarrierDetail::WaitTwin);
    KERNEL_POSIX_EXPORT("+Pqub9HZCPo", posix_pthread_barrier_destroy);
    KERNEL_SCE_EXPORT("HudB2Jv2MPY", posix_pthread_barrier_destroy);
    KERNEL_POSIX_EXPORT("4nqCnLJSvck", posix_pthread_barrierattr_init);
    KERNEL_SCE_EXPORT("SDkV9xhINKI", posix_pthread_barrierattr_init);
    KERNEL_POSIX_EXPORT("AsCQCYTbe80", posix_pthread_barrierattr_destroy);
    KERNEL_SCE_EXPORT("oT-j4DqJHY8", posix_pthread_barrierattr_destroy);
    KERNEL_POSIX_EXPORT("a5JZMyjFV68", posix_pthread_barrierattr_getpshared);
    KERNEL_SCE_EXPORT("SkutDtgqJ9g", posix_pthread_barrierattr_getpshared);
    KERNEL_POSIX_EXPORT("jqrGJJxFhmU", posix_pthread_barrierattr_setpshared);
    KERNEL_SCE_EXPORT("NpfpcLf5PYM", posix_pthread_barrierattr_setpshared);
}

} // namespace Libraries::Kernel
