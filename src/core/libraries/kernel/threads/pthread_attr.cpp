/*
 * Implements the attribute calls that configure a thread before it is created, under both POSIX
 * and sce names. The caller holds a handle, which the calls resolve to a PthreadAttr with AttrOf,
 * failing when that gives null. Setters check their argument and store it; thread creation later
 * copies the whole object into the new thread's record, so later changes do not reach a running
 * thread. The affinity set is heap memory owned by the object, so copying, replacing and
 * destroying treat it apart from the plain fields. The posix_ bodies return POSIX codes, and
 * SceTwin turns those into kernel codes.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/handle_access.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

namespace AttrDetail {

// In bytes, 16 KiB. Both setstack and setstacksize test against it: 0x4000 passes and 0x3fff is
// refused.
constexpr std::uint64_t MinStackSize = 0x4000;
// In bytes, so a set holds 128 bits. scePthreadAttrSetaffinity writes two 64-bit words into a
// buffer of this size, and thread creation copies sets into 16-byte buffers of its own, so all
// three have to change together.
constexpr std::uint64_t AffinitySetSize = 16;

// Allocates the set on first use and keeps an existing one, so the caller can write
// AffinitySetSize bytes afterwards. A null pointer is a state of its own, meaning that no set was
// given, which is why only the setters call this. New bytes start at zero, so a shorter write into
// a fresh set leaves its remaining bits clear.
void EnsureAffinitySet(PthreadAttr* attr) {
    if (attr->affinity_set == nullptr) {
        attr->affinity_set = new std::uint8_t[AffinitySetSize]{};
        attr->affinity_size = AffinitySetSize;
    }
}

// Both limits are inclusive. setschedparam tests against them, while setschedpolicy takes the
// default.
struct PolicyRange {
    int min_priority;
    int max_priority;
    int default_priority;
};
// Indexed by policy - 1.
constexpr PolicyRange PolicyRanges[] = {
    {256, 767, 700}, // FIFO
    {768, 959, 900}, // OTHER
    {256, 767, 700}, // RR
};

} // namespace AttrDetail

// ThrAttrDefault is also what thread creation uses when it is given no attribute object, so a
// change to it reaches both paths.
int posix_pthread_attr_init(PthreadAttrT* attr) {
    return NewAttr(attr, ThrAttrDefault);
}

int posix_pthread_attr_destroy(PthreadAttrT* attr) {
    // Threads made from this object hold copies of the set, so it goes with the object.
    return DeleteAttr(attr, [](PthreadAttr* object) { delete[] object->affinity_set; });
}

// Fills an existing object with the attributes of a live thread. The object must have been
// initialised first, because its own affinity set is kept across the copy.
int posix_pthread_attr_get_np(PthreadT thread, PthreadAttrT* attr) {
    PthreadAttr* const object = AttrOf(attr);
    if (thread == nullptr || object == nullptr) {
        return POSIX_EINVAL;
    }
    ThreadState& state = ThreadState::Instance();
    // On success FindThread returns with the record's lock held, which keeps the attributes steady
    // during the copy. On failure there is nothing to unlock.
    if (const int ret = state.FindThread(thread, false); ret != 0) {
        return ret;
    }
    // The object keeps its own affinity set: taking the thread's pointer would let a later
    // set or clear on this object write into or free a set another object owns.
    const std::uint64_t own_size = object->affinity_size;
    // Both fields have to be saved before the assignment below overwrites them, or the object's
    // own buffer would leak.
    std::uint8_t* const own_set = object->affinity_set;
    *object = thread->attr;
    object->affinity_size = own_size;
    object->affinity_set = own_set;
    // Detaching a thread marks the flags of its record and not its attributes, so the copied bit
    // may be stale and is rebuilt from the thread's present state.
    if (thread->IsDetached()) {
        object->attr_flags |= PthreadAttrDetached;
    } else {
        object->attr_flags &= ~PthreadAttrDetached;
    }
    thread->lock->unlock();
    return 0;
}

int posix_pthread_attr_getdetachstate(const PthreadAttrT* attr, int* state) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(state, object->attr_flags & PthreadAttrDetached);
}

// Accepts 0 (joinable) and 1 (detached).
int posix_pthread_attr_setdetachstate(PthreadAttrT* attr, int state) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr || state < 0 || state > 1) {
        return POSIX_EINVAL;
    }
    // The state is ORed in unchanged, so it doubles as the flag bit. The old bit is cleared first,
    // otherwise state 0 could not undo an earlier 1.
    object->attr_flags = (object->attr_flags & ~PthreadAttrDetached) | state;
    return 0;
}

// Answers with the masked flag itself, not with a value reduced to 0 or 1.
int posix_pthread_attr_getscope(const PthreadAttrT* attr, int* scope) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(scope, object->attr_flags & PthreadAttrScopeSystem);
}

// Refuses every request, whatever the handle or scope, so the scope of an object cannot be changed
// through this call.
int posix_pthread_attr_setscope(PthreadAttrT*, int) {
    return POSIX_EINVAL;
}

int posix_pthread_attr_getinheritsched(const PthreadAttrT* attr, int* inherit) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(inherit, object->sched_inherit);
}

// With PthreadInheritSched, thread creation replaces the object's priority, policy and scope flag
// with those of the creating thread, so values set here by the caller only count under
// PthreadExplicitSched. A creator without a thread record has nothing to inherit from, and the
// object's values are then used.
int posix_pthread_attr_setinheritsched(PthreadAttrT* attr, int inherit) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    if (inherit != PthreadExplicitSched && inherit != PthreadInheritSched) {
        return POSIX_ENOTSUP_THR;
    }
    object->sched_inherit = inherit;
    return 0;
}

int posix_pthread_attr_getschedpolicy(const PthreadAttrT* attr, int* policy) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(policy, object->sched_policy);
}

// Changing the policy also resets the priority, so a caller who wants another priority has to set
// it after the policy. Policy 1 gives priority 700, and a priority of 300 stored before that call
// is lost.
int posix_pthread_attr_setschedpolicy(PthreadAttrT* attr, int policy) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    // This check also keeps the table index below within its three rows.
    if (policy < SCHED_FIFO_ORBIS || policy > SCHED_RR_ORBIS) {
        return POSIX_ENOTSUP_THR;
    }
    object->sched_policy = policy;
    object->priority = AttrDetail::PolicyRanges[policy - 1].default_priority;
    return 0;
}

// The parameter is a single int, the priority.
int posix_pthread_attr_getschedparam(const PthreadAttrT* attr, int* param) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(param, object->priority);
}

// Tests the priority against the policy the object holds at this moment. Under FIFO, 256 and 767
// are accepted and 768 is refused.
int posix_pthread_attr_setschedparam(PthreadAttrT* attr, const int* param) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    if (param == nullptr) {
        return POSIX_ENOTSUP_THR;
    }
    const int policy = object->sched_policy;
    // Only FIFO and RR are held to their range; under the remaining policy the value is stored as
    // given.
    if (policy == SCHED_FIFO_ORBIS || policy == SCHED_RR_ORBIS) {
        const AttrDetail::PolicyRange& range = AttrDetail::PolicyRanges[policy - 1];
        if (*param < range.min_priority || *param > range.max_priority) {
            return POSIX_ENOTSUP_THR;
        }
    }
    object->priority = *param;
    return 0;
}

int posix_pthread_attr_getstack(const PthreadAttrT* attr, void** addr, std::uint64_t* size) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr || addr == nullptr || size == nullptr) {
        return POSIX_EINVAL;
    }
    // Both pointers are tested before either is written, so a failing call leaves neither output
    // changed.
    if (!GuestWritable(addr) || !GuestWritable(size)) {
        return POSIX_EFAULT;
    }
    *addr = object->stack_address;
    *size = object->stack_size;
    return 0;
}

// Hands over a stack provided by the caller. A null address is refused because thread creation
// reads null as a request to allocate a stack itself.
int posix_pthread_attr_setstack(PthreadAttrT* attr, void* addr, std::uint64_t size) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr || addr == nullptr || size < AttrDetail::MinStackSize) {
        return POSIX_EINVAL;
    }
    object->stack_address = addr;
    object->stack_size = size;
    return 0;
}

int posix_pthread_attr_getstackaddr(const PthreadAttrT* attr, void** addr) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(addr, object->stack_address);
}

// Leaves the stack size as it is, so the size already in the object has to describe the memory
// given here. The setstack call stores both at once.
int posix_pthread_attr_setstackaddr(PthreadAttrT* attr, void* addr) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr || addr == nullptr) {
        return POSIX_EINVAL;
    }
    object->stack_address = addr;
    return 0;
}

int posix_pthread_attr_getstacksize(const PthreadAttrT* attr, std::uint64_t* size) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(size, object->stack_size);
}

// The size is a request for the thread's own use. When no stack address is set, thread creation
// adds 0x20000 bytes on top, so 0x4000 becomes 0x24000; with an address it is taken as it stands.
int posix_pthread_attr_setstacksize(PthreadAttrT* attr, std::uint64_t size) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr || size < AttrDetail::MinStackSize) {
        return POSIX_EINVAL;
    }
    object->stack_size = size;
    return 0;
}

int posix_pthread_attr_getguardsize(const PthreadAttrT* attr, std::uint64_t* size) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    return AnswerGuest(size, object->guard_size);
}

// Accepts any size, zero included, and stores it without rounding, so the getter returns exactly
// what was set.
int posix_pthread_attr_setguardsize(PthreadAttrT* attr, std::uint64_t size) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    object->guard_size = size;
    return 0;
}

// There is no call here that clears the flag again by itself; posix_pthread_attr_get_np overwrites
// it along with the other plain fields.
int posix_pthread_attr_setcreatesuspend_np(PthreadAttrT* attr) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    object->create_suspended = 1;
    return 0;
}

// Copies out as many bytes as both sides have. With 16 bytes stored, a size of 8 returns the first
// 8, and a size of 32 fills 16 and leaves the others as the caller had them.
int posix_pthread_attr_getaffinity_np(const PthreadAttrT* attr, std::uint64_t size, void* set) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    if (size != 0 && (set == nullptr || !GuestCanUse(set, size, true))) {
        return POSIX_EFAULT;
    }
    // Without a set the thread is not restricted, which is reported as all bits set over the full
    // size asked for.
    if (object->affinity_set == nullptr) {
        std::memset(set, 0xff, size);
    } else {
        std::memcpy(set, object->affinity_set, std::min(size, object->affinity_size));
    }
    return 0;
}

// Stores a copy of the caller's set, or drops the stored one when size is 0 or set is null. Bytes
// past AffinitySetSize are neither checked nor read, so a size of 64 uses the first 16.
int posix_pthread_attr_setaffinity_np(PthreadAttrT* attr, std::uint64_t size, const void* set) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    if (size != 0 && set != nullptr &&
        !GuestCanUse(set, std::min(size, AttrDetail::AffinitySetSize), false)) {
        return POSIX_EFAULT;
    }
    if (size != 0 && set != nullptr) {
        AttrDetail::EnsureAffinitySet(object);
        std::memcpy(object->affinity_set, set, std::min(size, AttrDetail::AffinitySetSize));
    } else {
        // Pointer and size are reset together, since the getter and thread creation take a null
        // pointer to mean that no set was given.
        delete[] object->affinity_set;
        object->affinity_set = nullptr;
        object->affinity_size = 0;
    }
    return 0;
}

// Has no SceTwin because its signature differs: one 64-bit mask in place of a size and a buffer.
// It fetches the full set into a local buffer and hands back the first 8 bytes, so an object
// without a set yields a mask of all ones.
std::int32_t scePthreadAttrGetaffinity(const PthreadAttrT* attr, std::uint64_t* mask) {
    std::uint8_t set[AttrDetail::AffinitySetSize] = {};
    if (const int ret = posix_pthread_attr_getaffinity_np(attr, sizeof(set), set); ret != 0) {
        return sceKernelError(ret);
    }
    if (!GuestWritable(mask)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    std::memcpy(mask, set, sizeof(*mask));
    return ORBIS_OK;
}

// Writes the whole 16 bytes, with the upper word zero, so nothing of an earlier, wider set
// survives. A mask of 0 is stored as an empty set, which differs from having no set at all.
std::int32_t scePthreadAttrSetaffinity(PthreadAttrT* attr, std::uint64_t mask) {
    PthreadAttr* const object = AttrOf(attr);
    if (object == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    AttrDetail::EnsureAffinitySet(object);
    const std::uint64_t set[2] = {mask, 0};
    std::memcpy(object->affinity_set, set, sizeof(set));
    return ORBIS_OK;
}

namespace AttrDetail {

// The scePthreadAttr twin of a posix_ body: the same checks, a kernel status code.
template <auto Body>
struct SceTwin;
// Matching on the function pointer's type recovers the parameter list, so Call has the same
// signature as Body apart from its return type. Each body gets a separate static function whose
// address can be registered.
template <typename... Args, int (*Body)(Args...)>
struct SceTwin<Body> {
    static std::int32_t Call(Args... args) {
        return sceKernelError(Body(args...));
    }
};

} // namespace AttrDetail

// Most calls come in pairs: the body itself under both libraries, then its twin under a second
// identifier. The affinity calls at the end use the handwritten sce versions instead.
void RegisterThreadAttributes(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("wtkt-teR1so", {"libScePosix", "libkernel"}, posix_pthread_attr_init);
    add("nsYoNRywwNg", &AttrDetail::SceTwin<&posix_pthread_attr_init>::Call);
    add("zHchY8ft5pk", {"libScePosix", "libkernel"}, posix_pthread_attr_destroy);
    add("62KCwEMmzcM", &AttrDetail::SceTwin<&posix_pthread_attr_destroy>::Call);
    add("Ucsu-OK+els", {"libScePosix", "libkernel"}, posix_pthread_attr_get_np);
    add("x1X76arYMxU", &AttrDetail::SceTwin<&posix_pthread_attr_get_np>::Call);
    add("VUT1ZSrHT0I", {"libScePosix", "libkernel"}, posix_pthread_attr_getdetachstate);
    add("JaRMy+QcpeU", &AttrDetail::SceTwin<&posix_pthread_attr_getdetachstate>::Call);
    add("E+tyo3lp5Lw", {"libScePosix", "libkernel"}, posix_pthread_attr_setdetachstate);
    add("-Wreprtu0Qs", &AttrDetail::SceTwin<&posix_pthread_attr_setdetachstate>::Call);
    add("e2G+cdEkOmU", {"libScePosix", "libkernel"}, posix_pthread_attr_getscope);
    add("+7B2AEKKns8", &AttrDetail::SceTwin<&posix_pthread_attr_getscope>::Call);
    add("xesmlSI-KCI", {"libScePosix", "libkernel"}, posix_pthread_attr_setscope);
    add("YdZfEZfRnPk", &AttrDetail::SceTwin<&posix_pthread_attr_setscope>::Call);
    add("oLjPqUKhzes", {"libScePosix", "libkernel"}, posix_pthread_attr_getinheritsched);
    add("lpMP8HhkBbg", &AttrDetail::SceTwin<&posix_pthread_attr_getinheritsched>::Call);
    add("7ZlAakEf0Qg", {"libScePosix", "libkernel"}, posix_pthread_attr_setinheritsched);
    add("eXbUSpEaTsA", &AttrDetail::SceTwin<&posix_pthread_attr_setinheritsched>::Call);
    add("RtLRV-pBTTY", {"libScePosix", "libkernel"}, posix_pthread_attr_getschedpolicy);
    add("NMyIQ9WgWbU", &AttrDetail::SceTwin<&posix_pthread_attr_getschedpolicy>::Call);
    add("JarMIy8kKEY", {"libScePosix", "libkernel"}, posix_pthread_attr_setschedpolicy);
    add("4+h9EzwKF4I", &AttrDetail::SceTwin<&posix_pthread_attr_setschedpolicy>::Call);
    add("qlk9pSLsUmM", {"libScePosix", "libkernel"}, posix_pthread_attr_getschedparam);
    add("FXPWHNk8Of0", &AttrDetail::SceTwin<&posix_pthread_attr_getschedparam>::Call);
    add("euKRgm0Vn2M", {"libScePosix", "libkernel"}, posix_pthread_attr_setschedparam);
    add("DzES9hQF4f4", &AttrDetail::SceTwin<&posix_pthread_attr_setschedparam>::Call);
    add("vQm4fDEsWi8", {"libScePosix", "libkernel"}, posix_pthread_attr_getstack);
    add("-quPa4SEJUw", &AttrDetail::SceTwin<&posix_pthread_attr_getstack>::Call);
    add("-SrbXpGR1f0", {"libScePosix", "libkernel"}, posix_pthread_attr_setstack);
    add("Bvn74vj6oLo", &AttrDetail::SceTwin<&posix_pthread_attr_setstack>::Call);
    add("DxmIMUQ-wXY", {"libScePosix", "libkernel"}, posix_pthread_attr_getstackaddr);
    add("Ru36fiTtJzA", &AttrDetail::SceTwin<&posix_pthread_attr_getstackaddr>::Call);
    add("suCrEbr0xIQ", {"libScePosix", "libkernel"}, posix_pthread_attr_setstackaddr);
    add("F+yfmduIBB8", &AttrDetail::SceTwin<&posix_pthread_attr_setstackaddr>::Call);
    add("0qOtCR-ZHck", {"libScePosix", "libkernel"}, posix_pthread_attr_getstacksize);
    add("-fA+7ZlGDQs", &AttrDetail::SceTwin<&posix_pthread_attr_getstacksize>::Call);
    add("2Q0z6rnBrTE", {"libScePosix", "libkernel"}, posix_pthread_attr_setstacksize);
    add("UTXzJbWhhTE", &AttrDetail::SceTwin<&posix_pthread_attr_setstacksize>::Call);
    add("JNkVVsVDmOk", {"libScePosix", "libkernel"}, posix_pthread_attr_getguardsize);
    add("txHtngJ+eyc", &AttrDetail::SceTwin<&posix_pthread_attr_getguardsize>::Call);
    add("JKyG3SWyA10", {"libScePosix", "libkernel"}, posix_pthread_attr_setguardsize);
    add("El+cQ20DynU", &AttrDetail::SceTwin<&posix_pthread_attr_setguardsize>::Call);
    add("Q2y5IqSDZGs", {"libScePosix", "libkernel"}, posix_pthread_attr_setcreatesuspend_np);
    add("GZSR0Ooae9Q", &AttrDetail::SceTwin<&posix_pthread_attr_setcreatesuspend_np>::Call);
    add("-wzZ7dvA7UU", {"libScePosix", "libkernel"}, posix_pthread_attr_getaffinity_np);
    add("o8pd4juNbgc", {"libScePosix", "libkernel"}, posix_pthread_attr_setaffinity_np);
    add("8+s5BzZjxSg", scePthreadAttrGetaffinity);
    add("3qxgM4ezETA", scePthreadAttrSetaffinity);
}

} // namespace Libraries::Kernel
