/*
 * Provides the game with NP helpers: id comparison and checks, wrappers around the kernel's
 * mutexes, conditions and threads, and a timer queue of callouts. A callout context lives in the
 * game's memory and holds a mutex, a condition, a thread and a list sorted by due time. Starting a
 * callout inserts it and signals the thread, which unlinks each due callout and runs its handler
 * with the mutex released. The list's links are guest addresses, so its walks check a node before
 * they read its link and give up after a fixed number of steps. A context must be initialized
 * before callouts are started or stopped on it, and terminating it joins the thread before the
 * mutex and condition go.
 */
#include "core/libraries/np/np_common.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/guest_record.h"
#include "core/memory.h"

namespace Libraries::Np::NpCommon {

namespace {

namespace K = Libraries::Kernel;

// Keeps the bits of a code whose top bit is set, so the status turns negative: 0x80550003 becomes
// -2141913085.
constexpr auto Code = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
const std::int32_t ErrInvalidArgument = Code(0x80550003);
const std::int32_t ErrUnknownPlatform = Code(0x80550004);
const std::int32_t ErrIdsDiffer = Code(0x80550609);
const std::int32_t ErrCalloutNotInitialized = Code(0x80558001);
const std::int32_t ErrCalloutInitialized = Code(0x80558002);
const std::int32_t ErrCalloutQueued = Code(0x80558006);
const std::int32_t ErrTimedOut = Code(0x8055800b);
const std::int32_t ErrBusy = Code(0x8055800f);
// The try-lock and the timed wait swap these two kernel codes for their NP counterparts; other
// kernel codes reach the game unchanged.
const std::int32_t KernelBusy = Code(0x80020010);
const std::int32_t KernelTimedOut = Code(0x8002003c);

// Due times and sceNpGetSystemClockUsec read this same clock, so the game can compare the two.
constexpr std::int32_t MonotonicClock = 4;
constexpr std::int32_t KernelRecursiveMutex = 2;
constexpr std::uint32_t SdkVersion250 = 0x2500000;
// A queue longer than this is a broken list (a cycle the game made), not a real one.
constexpr std::size_t MaxQueuedCallouts = 1 << 16;

// The posix calls return their error number directly; 0 stays 0 and the rest become kernel codes.
std::int32_t FromErrno(int error) {
    return error == 0 ? 0 : K::ErrnoToSceKernelError(error);
}

// Stops at a NUL or at the field's end, so an id that fills the field needs no terminator and
// bytes after a NUL make no difference. The `term` byte is not compared.
int CompareOnlineIds(const OrbisNpOnlineId& a, const OrbisNpOnlineId& b) {
    return std::strncmp(a.data, b.data, sizeof(a.data));
}

// Bytes 20 to 35: the options and the reserved bytes.
const std::uint8_t* Tail(const OrbisNpId& id) {
    return id.opt;
}

std::int32_t MutexInit(void* mutex, const char* name, std::uint32_t flags) {
    K::PthreadMutexAttrT attr = nullptr;
    int error = K::posix_pthread_mutexattr_init(&attr);
    if (error != 0) {
        return FromErrno(error);
    }
    // Bit 0 asks for a recursive mutex; the other bits are ignored.
    if ((flags & 1) != 0) {
        error = K::posix_pthread_mutexattr_settype(&attr, KernelRecursiveMutex);
    }
    if (error == 0) {
        error =
            K::posix_pthread_mutex_init_named(static_cast<K::PthreadMutexT*>(mutex), &attr, name);
    }
    // Runs on success and on failure, as the attributes exist by now. Its own status is dropped so
    // that the first error is the one returned.
    K::posix_pthread_mutexattr_destroy(&attr);
    return FromErrno(error);
}

// Whole microseconds, with the rest cut off: 5 s and 2,500,999 ns give 5,002,500. A clock that
// fails reads as 0.
std::uint64_t MonotonicUsec() {
    K::OrbisKernelTimespec now{};
    if (K::sceKernelClockGettime(MonotonicClock, &now) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

// Asks for the whole record to be writable, not just readable, because the queue changes nodes
// through the pointer. Address 0 gives null.
OrbisNpCallout* AsCallout(std::uint64_t address) {
    auto* callout = reinterpret_cast<OrbisNpCallout*>(address);
    return GuestRecordWritable(callout) ? callout : nullptr;
}

// The link that points at `callout`, or null when it is not queued. A link to memory the game
// does not own ends the walk.
std::uint64_t* FindLink(OrbisNpCalloutContext* ctx, OrbisNpCallout* callout) {
    // Walks the links rather than the nodes, so the head needs no special case: with head -> A ->
    // B, looking for A gives the address of `ctx->head` and looking for B that of A's `next`. The
    // caller holds the context's mutex, or the list could change under the walk.
    std::uint64_t* link = &ctx->head;
    // The step limit ends the walk in a list that loops; the callout then counts as not queued.
    for (std::size_t steps = 0; *link != 0 && steps < MaxQueuedCallouts; ++steps) {
        if (*link == reinterpret_cast<std::uint64_t>(callout)) {
            return link;
        }
        OrbisNpCallout* const node = AsCallout(*link);
        if (node == nullptr) {
            return nullptr;
        }
        link = &node->next;
    }
    return nullptr;
}

std::int32_t CalloutStart(OrbisNpCalloutContext* ctx, OrbisNpCallout* callout, std::uint64_t delay,
                          CalloutHandler handler, std::uint64_t arg) {
    if (!GuestRecordWritable(ctx) || !GuestRecordWritable(callout)) {
        return ErrInvalidArgument;
    }
    // Tested before the lock, because the mutex exists only once the context is initialized.
    if (ctx->initialized == 0) {
        return ErrCalloutNotInitialized;
    }
    sceNpMutexLock(&ctx->mutex);
    // One record has one `next`, so putting it in twice would overwrite its link and cut the list
    // or make it loop.
    if (FindLink(ctx, callout) != nullptr) {
        sceNpMutexUnlock(&ctx->mutex);
        return ErrCalloutQueued;
    }
    callout->next = 0;
    callout->handler = reinterpret_cast<std::uint64_t>(handler);
    callout->arg = arg;
    // Stored as an absolute time, which lets the list be sorted and the thread compare it with its
    // own clock reading.
    callout->due_usec = MonotonicUsec() + delay;
    // Before the first one due at the same time or later: equal times fire newest first.
    std::uint64_t* link = &ctx->head;
    // With callouts due at 100, 200 and 200, a new one for 200 goes right after the 100. The walk
    // also stops at a node the game does not own, and the new callout then goes in front of it.
    for (std::size_t steps = 0; *link != 0 && steps < MaxQueuedCallouts; ++steps) {
        OrbisNpCallout* const node = AsCallout(*link);
        if (node == nullptr || static_cast<std::int64_t>(node->due_usec) >=
                                   static_cast<std::int64_t>(callout->due_usec)) {
            break;
        }
        link = &node->next;
    }
    callout->next = *link;
    *link = reinterpret_cast<std::uint64_t>(callout);
    // The thread may be sleeping without limit, or until a later callout is due. Without the
    // signal, a 10 ms callout added during a 1 s sleep would run when that sleep ends.
    sceNpCondSignal(&ctx->cond);
    sceNpMutexUnlock(&ctx->mutex);
    return 0;
}

} // namespace

// The body of a callout context's thread.
void* CalloutThread(void* arg) {
    auto* ctx = static_cast<OrbisNpCalloutContext*>(arg);
    // Held through the whole loop except while a handler runs and inside the condition wait.
    sceNpMutexLock(&ctx->mutex);
    for (;;) {
        const std::uint64_t now = MonotonicUsec();
        OrbisNpCallout* const head = ctx->head != 0 ? AsCallout(ctx->head) : nullptr;
        // The nodes behind an unusable head cannot be reached, so the whole queue is emptied;
        // otherwise each pass would meet the same bad link.
        if (ctx->head != 0 && head == nullptr) {
            LOG_ERROR(Lib_NpCommon, "callout queue of ctx={} links to unmapped memory; dropped",
                      fmt::ptr(ctx));
            ctx->head = 0;
            continue;
        }
        if (head != nullptr && head->due_usec <= now) {
            // Unlinked before its handler runs, so the handler can start the same callout again
            // without being told that it is still queued.
            ctx->head = head->next;
            // Handler and argument are read while the mutex is held: once it is released, the game
            // may reuse the record.
            const auto handler = reinterpret_cast<CalloutHandler>(head->handler);
            const std::uint64_t callout_arg = head->arg;
            // A handler may take long or start and stop callouts; with the mutex held, other
            // threads would be blocked on this context meanwhile.
            sceNpMutexUnlock(&ctx->mutex);
            if (handler != nullptr) {
                handler(callout_arg);
            }
            sceNpMutexLock(&ctx->mutex);
            // Reads the clock and the head afresh, so the callouts that are due run one after
            // another before a stop is looked at.
            continue;
        }
        // Callouts already due have run by now; those due later are left in the list and do not
        // run.
        if (ctx->stop > 0) {
            break;
        }
        // With a head present its due time lies after `now`, so the difference cannot wrap. It is
        // capped at what 32 bits hold, about 71 minutes: a callout due in 7,200,000,000
        // microseconds first waits 4,294,967,295 and the next pass waits for the remainder. An
        // empty queue gives 0, a wait without limit.
        const std::uint32_t wait =
            head == nullptr ? 0
                            : static_cast<std::uint32_t>(
                                  std::min<std::uint64_t>(head->due_usec - now, 0xFFFFFFFFu));
        // A limit of 0 would wait for ever; a due time this close is taken at the next pass.
        sceNpCondTimedwait(&ctx->cond, &ctx->mutex, head != nullptr && wait == 0 ? 1 : wait);
        // A stop that came during the wait ends the thread here, without another look for due
        // callouts. Otherwise time-outs, signals and spurious wake-ups are treated alike: the next
        // pass reads the clock and the queue again.
        if (ctx->stop > 0) {
            break;
        }
    }
    sceNpMutexUnlock(&ctx->mutex);
    return nullptr;
}

std::int32_t sceNpCmpNpId(const OrbisNpId* npid1, const OrbisNpId* npid2) {
    if (!GuestRecordReadable(npid1) || !GuestRecordReadable(npid2)) {
        return ErrInvalidArgument;
    }
    // Equal means the same online id and the same 16 bytes of options and reserved data; a
    // difference in either gives one and the same status.
    if (CompareOnlineIds(npid1->handle, npid2->handle) != 0 ||
        std::memcmp(Tail(*npid1), Tail(*npid2), 16) != 0) {
        return ErrIdsDiffer;
    }
    return 0;
}

std::int32_t sceNpCmpNpIdInOrder(const OrbisNpId* npid1, const OrbisNpId* npid2,
                                 std::int32_t* order) {
    if (!GuestRecordReadable(npid1) || !GuestRecordReadable(npid2) || !GuestRecordWritable(order)) {
        return ErrInvalidArgument;
    }
    int result = CompareOnlineIds(npid1->handle, npid2->handle);
    if (result == 0) {
        // Breaks the tie when the online ids match. The two C comparisons promise just a sign, so
        // the result is brought down to -1, 0 or 1 below: "abc" against "abd" gives -1.
        result = std::memcmp(Tail(*npid1), Tail(*npid2), 16);
    }
    *order = result < 0 ? -1 : (result > 0 ? 1 : 0);
    return 0;
}

std::int32_t sceNpCmpOnlineId(const OrbisNpOnlineId* id1, const OrbisNpOnlineId* id2) {
    if (!GuestRecordReadable(id1) || !GuestRecordReadable(id2)) {
        return ErrInvalidArgument;
    }
    return CompareOnlineIds(*id1, *id2) == 0 ? 0 : ErrIdsDiffer;
}

// Answers 1 or 0, not an error code, so a null or unreadable id is simply not valid. "a_b" gives
// 1; "ab" is too short and "_ab" starts with the wrong character, so both give 0.
std::int32_t sceNpIntIsValidOnlineId(const OrbisNpOnlineId* online_id) {
    LOG_DEBUG(Lib_NpCommon, "online_id={}", fmt::ptr(online_id));
    if (!GuestRecordReadable(online_id) || online_id->term != 0) {
        return 0;
    }
    const std::size_t length = GuestFieldView(online_id->data).size();
    // A 16-character id fills the field without a NUL, which is accepted because `term` was found
    // to be 0 above.
    if (length < 3 || length > 16) {
        return 0;
    }
    // Spells out the ASCII ranges, so the answer does not depend on the locale.
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(online_id->data[0])) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const char c = online_id->data[i];
        if (!alnum(c) && c != '_' && c != '-') {
            return 0;
        }
    }
    return 1;
}

std::int32_t sceNpGetPlatformType(const OrbisNpId* npid) {
    LOG_DEBUG(Lib_NpCommon, "np_id={}", fmt::ptr(npid));
    if (!GuestRecordReadable(npid)) {
        return ErrInvalidArgument;
    }
    // The platform tag is the last four option bytes. An empty tag is no error and gives 0.
    const std::uint8_t* tag = npid->opt + 4;
    if (tag[0] == 0) {
        return 0;
    }
    // The fourth byte is compared too: a tag of "ps3" must end in a NUL, while "psp2" fills all
    // four bytes.
    if (std::memcmp(tag, "ps3\0", 4) == 0) {
        return 1;
    }
    if (std::memcmp(tag, "psp2", 4) == 0) {
        return 2;
    }
    if (std::memcmp(tag, "ps4\0", 4) == 0) {
        return 3;
    }
    return ErrUnknownPlatform;
}

std::int32_t sceNpMutexInit(void* mutex, const char* name, std::uint32_t flags) {
    LOG_DEBUG(Lib_NpCommon, "mutex={} name={} flags={:#x}", mutex, fmt::ptr(name), flags);
    return MutexInit(mutex, name, flags);
}

std::int32_t sceNpMutexDestroy(void* mutex) {
    LOG_DEBUG(Lib_NpCommon, "mutex={}", mutex);
    return FromErrno(K::posix_pthread_mutex_destroy(static_cast<K::PthreadMutexT*>(mutex)));
}

std::int32_t sceNpMutexLock(void* mutex) {
    return FromErrno(K::posix_pthread_mutex_lock(static_cast<K::PthreadMutexT*>(mutex)));
}

std::int32_t sceNpMutexUnlock(void* mutex) {
    return FromErrno(K::posix_pthread_mutex_unlock(static_cast<K::PthreadMutexT*>(mutex)));
}

std::int32_t sceNpMutexTryLock(void* mutex) {
    const std::int32_t result =
        FromErrno(K::posix_pthread_mutex_trylock(static_cast<K::PthreadMutexT*>(mutex)));
    // A mutex that is already held is the expected refusal here and has its own NP code.
    return result == KernelBusy ? ErrBusy : result;
}

// The Lw calls forward to the plain ones, so both families work on the same kind of kernel mutex.
std::int32_t sceNpLwMutexInit(void* mutex, const char* name, std::uint32_t flags) {
    LOG_DEBUG(Lib_NpCommon, "mutex={} name={} flags={:#x}", mutex, fmt::ptr(name), flags);
    return sceNpMutexInit(mutex, name, flags);
}

std::int32_t sceNpLwMutexDestroy(void* mutex) {
    LOG_DEBUG(Lib_NpCommon, "mutex={}", mutex);
    return sceNpMutexDestroy(mutex);
}

std::int32_t sceNpLwMutexLock(void* mutex) {
    return sceNpMutexLock(mutex);
}

std::int32_t sceNpLwMutexUnlock(void* mutex) {
    return sceNpMutexUnlock(mutex);
}

std::int32_t sceNpLwMutexTryLock(void* mutex) {
    return sceNpMutexTryLock(mutex);
}

// `attr` is logged but has no effect on the condition.
std::int32_t sceNpCondInit(void* cond, const char* name, std::uint32_t attr) {
    LOG_DEBUG(Lib_NpCommon, "cond={} name={} flags={:#x}", cond, fmt::ptr(name), attr);
    return FromErrno(
        K::posix_pthread_cond_init_named(static_cast<K::PthreadCondT*>(cond), nullptr, name));
}

std::int32_t sceNpCondDestroy(void* cond) {
    LOG_DEBUG(Lib_NpCommon, "cond={}", cond);
    return FromErrno(K::posix_pthread_cond_destroy(static_cast<K::PthreadCondT*>(cond)));
}

std::int32_t sceNpCondSignal(void* cond) {
    LOG_DEBUG(Lib_NpCommon, "cond={}", cond);
    return FromErrno(K::posix_pthread_cond_signal(static_cast<K::PthreadCondT*>(cond)));
}

// A `usec` of 0 waits without limit instead of returning at once, so a caller whose time has run
// out must pass at least 1. As with any condition wait, the caller holds the mutex, which is
// released while waiting and held again on return.
std::int32_t sceNpCondTimedwait(void* cond, void* mutex, std::uint32_t usec) {
    LOG_DEBUG(Lib_NpCommon, "cond={} mutex={} usec={:#x}", cond, mutex, usec);
    auto* const kernel_cond = static_cast<K::PthreadCondT*>(cond);
    auto* const kernel_mutex = static_cast<K::PthreadMutexT*>(mutex);
    const std::int32_t result =
        usec == 0
            ? FromErrno(K::posix_pthread_cond_wait(kernel_cond, kernel_mutex))
            : FromErrno(K::posix_pthread_cond_reltimedwait_np(kernel_cond, kernel_mutex, usec));
    return result == KernelTimedOut ? ErrTimedOut : result;
}

std::int32_t sceNpCreateThread(void* thread, ThreadStart start, void* arg, std::int32_t priority,
                               std::uint64_t stack_size, std::uint64_t affinity, const char* name) {
    LOG_DEBUG(Lib_NpCommon,
              "thread={} start={:#x} arg={} priority={} stack={:#x} affinity={:#x} name={}", thread,
              reinterpret_cast<std::uintptr_t>(start), arg, priority, stack_size, affinity,
              fmt::ptr(name));
    K::PthreadAttrT attr = nullptr;
    std::int32_t result = FromErrno(K::posix_pthread_attr_init(&attr));
    if (result != 0) {
        return result;
    }
    // Keeps the first failure: later codes cannot replace it. The argument is evaluated before the
    // call, though, so a kernel call that must not run after a failure needs its own test of
    // `result`.
    const auto step = [&result](std::int32_t code) {
        if (result == 0) {
            result = code;
        }
    };
    step(FromErrno(K::posix_pthread_attr_setstacksize(&attr, stack_size)));
    // A priority of 0 leaves the scheduling attributes at their defaults.
    if (result == 0 && priority != 0) {
        std::uint32_t sdk = 0;
        step(K::sceKernelGetCompiledSdkVersion(&sdk));
        // The inheritance and policy attributes are set just for games built with SDK 2.50 or
        // later; for older ones the priority alone is set.
        if (result == 0 && sdk >= SdkVersion250) {
            step(FromErrno(K::posix_pthread_attr_setinheritsched(&attr, 0)));
            step(FromErrno(K::posix_pthread_attr_setschedpolicy(&attr, 1)));
        }
        step(FromErrno(K::posix_pthread_attr_setschedparam(&attr, &priority)));
    }
    if (result == 0 && affinity != 0) {
        step(K::scePthreadAttrSetaffinity(&attr, affinity));
    }
    // The thread is created only when each attribute step before it worked.
    if (result == 0) {
        step(FromErrno(K::posix_pthread_create_name_np(static_cast<K::PthreadT*>(thread), &attr,
                                                       start, arg, name)));
    }
    // The attributes are needed only for the creation, so they are released whether it worked or
    // not.
    K::posix_pthread_attr_destroy(&attr);
    return result;
}

std::int32_t sceNpJoinThread(void* thread, void** ret) {
    LOG_DEBUG(Lib_NpCommon, "thread={} ret={}", thread, fmt::ptr(ret));
    // `thread` points at the stored handle, which is read below, so that memory is checked first.
    if (!GuestRecordReadable(static_cast<const K::PthreadT*>(thread))) {
        return ErrInvalidArgument;
    }
    return FromErrno(K::posix_pthread_join(*static_cast<K::PthreadT*>(thread), ret));
}

std::int32_t sceNpGetSystemClockUsec(std::uint64_t* usec) {
    LOG_DEBUG(Lib_NpCommon, "usec={}", fmt::ptr(usec));
    // A null record would be written through: refused instead.
    if (!GuestRecordWritable(usec)) {
        return ErrInvalidArgument;
    }
    K::OrbisKernelTimespec now{};
    // A failing clock is reported to the game and leaves `usec` unwritten, while MonotonicUsec
    // turns the failure into 0.
    if (const std::int32_t result = K::sceKernelClockGettime(MonotonicClock, &now); result != 0) {
        return result;
    }
    *usec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
            static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
    return 0;
}

std::int32_t sceNpGetSdkVersion(char* buffer) {
    LOG_DEBUG(Lib_NpCommon, "called");
    constexpr std::size_t BufferSize = 8;
    if (buffer == nullptr || !Core::GuestCanWrite(buffer, BufferSize)) {
        return ErrInvalidArgument;
    }
    K::OrbisKernelSwVersion version{};
    version.size = sizeof(version);
    K::sceKernelGetSystemSwVersion(&version);
    const std::uint32_t word = version.version;
    // Each hex digit of the upper 16 bits counts as one decimal digit: 0x12520000 gives major 12
    // and minor 52, written as "12.52". The lower 16 bits are not used.
    const int major = 10 * static_cast<int>((word >> 28) & 0xF) + ((word >> 24) & 0xF);
    const int minor = 10 * static_cast<int>((word >> 20) & 0xF) + ((word >> 16) & 0xF);
    // Returns the number of characters written, 5 for "12.52", and not 0 for success. Even digits
    // of 15 give at most "165.165", which with its NUL just fills the 8 bytes.
    return std::snprintf(buffer, BufferSize, "%d.%02d", major, minor);
}

std::int32_t sceNpCalloutInitCtx(OrbisNpCalloutContext* ctx, const char* name,
                                 std::uint64_t stack_size, std::int32_t priority,
                                 std::uint64_t affinity) {
    LOG_DEBUG(Lib_NpCommon, "ctx={} name={} stack={:#x} priority={} affinity={:#x}", fmt::ptr(ctx),
              fmt::ptr(name), stack_size, priority, affinity);
    if (!GuestRecordWritable(ctx)) {
        return ErrInvalidArgument;
    }
    // Read from the game's own record, so the game has to clear the field before the first use; a
    // value above 0 counts as already initialized.
    if (ctx->initialized > 0) {
        return ErrCalloutInitialized;
    }
    // Set before the thread exists, since the thread reads both fields as soon as it runs.
    ctx->stop = 0;
    ctx->head = 0;
    std::int32_t result = sceNpMutexInit(&ctx->mutex, name, 1);
    if (result != 0) {
        return result;
    }
    result = sceNpCondInit(&ctx->cond, name, 0);
    if (result != 0) {
        // Each failure undoes the steps that worked, in reverse order, and `initialized` is not
        // set, so the game may try again.
        sceNpMutexDestroy(&ctx->mutex);
        return result;
    }
    // The thread works on the game's record itself, so the record has to stay in place until
    // sceNpCalloutTermCtx returns.
    result =
        sceNpCreateThread(&ctx->thread, CalloutThread, ctx, priority, stack_size, affinity, name);
    if (result != 0) {
        sceNpCondDestroy(&ctx->cond);
        sceNpMutexDestroy(&ctx->mutex);
        return result;
    }
    // Set last, so start and stop refuse the context until its mutex, condition and thread are all
    // there.
    ctx->initialized = 1;
    return 0;
}

std::int32_t sceNpCalloutStartOnCtx(OrbisNpCalloutContext* ctx, OrbisNpCallout* callout,
                                    std::uint32_t delay, CalloutHandler handler,
                                    std::uint64_t arg) {
    LOG_DEBUG(Lib_NpCommon, "ctx={} callout={} delay={:#x} handler={} arg={:#x}", fmt::ptr(ctx),
              fmt::ptr(callout), delay, reinterpret_cast<const void*>(handler), arg);
    return CalloutStart(ctx, callout, delay, handler, arg);
}

std::int32_t sceNpCalloutStartOnCtx64(OrbisNpCalloutContext* ctx, OrbisNpCallout* callout,
                                      std::int64_t delay, CalloutHandler handler,
                                      std::uint64_t arg) {
    LOG_DEBUG(Lib_NpCommon, "ctx={} callout={} delay={} handler={} arg={:#x}", fmt::ptr(ctx),
              fmt::ptr(callout), delay, reinterpret_cast<const void*>(handler), arg);
    // The cast keeps the bits, so a negative delay wraps to a time in the past: -5000 at a clock
    // of 1,000,000 gives 995,000, which is due at once.
    return CalloutStart(ctx, callout, static_cast<std::uint64_t>(delay), handler, arg);
}

std::int32_t sceNpCalloutStopOnCtx(OrbisNpCalloutContext* ctx, OrbisNpCallout* callout,
                                   std::int32_t* removed) {
    LOG_DEBUG(Lib_NpCommon, "ctx={} callout={} removed={}", fmt::ptr(ctx), fmt::ptr(callout),
              fmt::ptr(removed));
    if (!GuestRecordWritable(ctx) || (removed != nullptr && !GuestRecordWritable(removed))) {
        return ErrInvalidArgument;
    }
    if (ctx->initialized == 0) {
        return ErrCalloutNotInitialized;
    }
    sceNpMutexLock(&ctx->mutex);
    // A callout that is not queued is no error: the call returns 0 and `removed` becomes 0. That
    // is also the case once the thread has taken it off the list; its handler may then still be
    // running, and this call does not wait for it.
    std::uint64_t* const link = FindLink(ctx, callout);
    // Overwriting the link that leads to the callout takes it out, at the head as well as further
    // on: with head -> A -> B, stopping A makes B the head.
    if (link != nullptr) {
        *link = callout->next;
    }
    if (removed != nullptr) {
        *removed = link != nullptr ? 1 : 0;
    }
    sceNpMutexUnlock(&ctx->mutex);
    return 0;
}

void sceNpCalloutTermCtx(OrbisNpCalloutContext* ctx) {
    LOG_DEBUG(Lib_NpCommon, "ctx={}", fmt::ptr(ctx));
    if (!GuestRecordWritable(ctx) || ctx->initialized == 0) {
        return;
    }
    sceNpMutexLock(&ctx->mutex);
    // Changed under the mutex, so it cannot fall between the thread's test of `stop` and its wait,
    // where the signal would be lost.
    ctx->stop = 1;
    sceNpCondSignal(&ctx->cond);
    sceNpMutexUnlock(&ctx->mutex);
    // The mutex is released first because the thread needs it to leave its loop. The join has to
    // come before the destroys, as the thread uses both objects until it ends. Handlers run on
    // that thread, so a handler must not make this call.
    sceNpJoinThread(&ctx->thread, nullptr);
    sceNpCondDestroy(&ctx->cond);
    sceNpMutexDestroy(&ctx->mutex);
    // Cleared last; from here start and stop refuse the context, and it can be initialized again.
    ctx->initialized = 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Both library names lead to the same functions.
    for (const char* library : {"libSceNpCommonCompat", "libSceNpCommon"}) {
        const LibExports add{sym, library, 1, "libSceNpCommon"};
        add("i8UmXTSq7N4", sceNpCmpNpId);
        add("TcwEFnakiSc", sceNpCmpNpIdInOrder);
        add("dj+O5aD2a0Q", sceNpCmpOnlineId);
        add("1a+iY5YUJcI", sceNpCondDestroy);
        add("9+m5nRdJ-wQ", sceNpCalloutInitCtx);
        add("AqJ4xkWsV+I", sceNpCalloutTermCtx);
        add("18j+qk6dRwk", sceNpLwMutexLock);
        add("1CiXI-MyEKs", sceNpLwMutexInit);
        add("4zxevggtYrQ", sceNpLwMutexDestroy);
        add("CQG2oyx1-nM", sceNpLwMutexUnlock);
        add("DuslmoqQ+nk", sceNpMutexTryLock);
        add("EjMsfO3GCIA", sceNpJoinThread);
        add("fClnlkZmA6k", sceNpCalloutStartOnCtx);
        add("fhJ5uKzcn0w", sceNpCreateThread);
        add("hkeX9iuCwlI", sceNpIntIsValidOnlineId);
        add("hp0kVgu5Fxw", sceNpLwMutexTryLock);
        add("in19gH7G040", sceNpCalloutStopOnCtx);
        add("lQ11BpMM4LU", sceNpMutexDestroy);
        add("lpr66Gby8dQ", sceNpCalloutStartOnCtx64);
        add("oZyb9ktuCpA", sceNpMutexUnlock);
        add("PVVsRmMkO1g", sceNpGetSystemClockUsec);
        add("q2tsVO3lM4A", sceNpCondInit);
        add("r9Bet+s6fKc", sceNpMutexLock);
        add("sXVQUIGmk2U", sceNpGetPlatformType);
        add("ss2xO9IJxKQ", sceNpCondTimedwait);
        add("uEwag-0YZPc", sceNpMutexInit);
        add("uMJFOA62mVU", sceNpCondSignal);
    }
    // This one is exported under a single library name, so it stays out of the loop.
    const LibExports add{sym, "libSceNpCommon"};
    add("Pglk7zFj0DI", sceNpGetSdkVersion);
}

} // namespace Libraries::Np::NpCommon
