/*
 * Implements guest event flags on host mutexes and condition variables. A guest call turns its
 * handle into a shared reference through one global table, checks its arguments, then runs a
 * method of the flag under that flag's own mutex. A thread whose bits are not on yet queues a
 * record of what it wants and sleeps. Setting bits walks that queue and settles each satisfied
 * record on the sleeper's behalf, so the woken thread merely collects its answer. The table lock
 * is released before a flag's mutex is taken, and deletion unlists the flag first, then blocks
 * until its sleepers have gone.
 */
#include "core/libraries/kernel/threads/event_flag.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/guest_access.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

namespace EventFlagDetail {

constexpr std::size_t MaxNameLength = 31;
// Exclusive bound: 34 (0x22, several waiters in priority order) is the largest attribute that
// passes.
constexpr std::uint32_t AttrLimit = 35;
// With values capped below 35, comparing against 32 gives the same answer as testing bit 0x20.
constexpr std::uint32_t AttrMultipleFrom = 32;
constexpr std::uint32_t ModeMask = 0x0F;
constexpr std::uint32_t ClearMask = 0xF0;

// The wait mode's halves, or false for values the console does not define.
bool DecodeWaitMode(std::uint32_t wait_mode, EventFlagInternal::WaitMode* mode,
                    EventFlagInternal::ClearMode* clear) {
    // The nibble is compared as a whole value, not as flags, so 0x03 (and plus or) is refused. As
    // an example, 0x21 decodes to And with Bits.
    switch (wait_mode & ModeMask) {
    case EventFlagWaitAnd:
        *mode = EventFlagInternal::WaitMode::And;
        break;
    case EventFlagWaitOr:
        *mode = EventFlagInternal::WaitMode::Or;
        break;
    default:
        return false;
    }
    // Asking for both clears at once, 0x30, matches no case and is refused. By then the wait mode
    // has been written, so callers may use the outputs only after a true return.
    switch (wait_mode & ClearMask) {
    case 0:
        *clear = EventFlagInternal::ClearMode::None;
        break;
    case EventFlagWaitClearAll:
        *clear = EventFlagInternal::ClearMode::All;
        break;
    case EventFlagWaitClearPattern:
        *clear = EventFlagInternal::ClearMode::Bits;
        break;
    default:
        return false;
    }
    return true;
}

// The live flags by handle. The game's handle is the object's address, but it is only ever
// looked up here: a stale or made-up one finds nothing, and a call that found its flag keeps
// it alive while a delete on another thread lets it go.
struct FlagTable {
    std::shared_mutex mutex;
    std::unordered_map<const EventFlagInternal*, std::shared_ptr<EventFlagInternal>> flags;
};

FlagTable& Flags() {
    // Built on the first call and never destroyed, so threads that still use flags while the
    // process exits find a valid table.
    static FlagTable* const table = new FlagTable;
    return *table;
}

std::shared_ptr<EventFlagInternal> Find(OrbisKernelEventFlag ef) {
    FlagTable& table = Flags();
    // Lookups share the lock. The reference is copied while it is held, so a delete cannot drop
    // the last one between the find and the copy.
    std::shared_lock lk{table.mutex};
    const auto it = table.flags.find(ef);
    return it != table.flags.end() ? it->second : nullptr;
}

// The checks that polls and waits share, with the wait mode decoded.
std::int32_t CheckWait(const EventFlagInternal* ef, std::uint64_t bits, std::uint32_t wait_mode,
                       std::uint64_t* result, EventFlagInternal::WaitMode* mode,
                       EventFlagInternal::ClearMode* clear) {
    LOG_DEBUG(Kernel_Event, "called bitPattern = {:#x} waitMode = {:#x}", bits, wait_mode);
    if (ef == nullptr) {
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    // Zero bits must be refused here: an And wait for nothing would be met at once, an Or wait for
    // nothing never.
    if (bits == 0 || !DecodeWaitMode(wait_mode, mode, clear)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return NoneOrWritable(result) ? ORBIS_OK : ORBIS_KERNEL_ERROR_EFAULT;
}

// A poll's or a wait's flag and decoded modes, or the refusal of the checks they share.
struct WaitCall {
    // Holding this for the length of the call is what keeps the flag alive through a blocking
    // wait.
    std::shared_ptr<EventFlagInternal> flag;
    EventFlagInternal::WaitMode mode{};
    EventFlagInternal::ClearMode clear{};
    // The modes above are meaningful only while this is ORBIS_OK.
    std::int32_t refused = ORBIS_OK;
};

WaitCall BeginWait(OrbisKernelEventFlag ef, std::uint64_t bits, std::uint32_t wait_mode,
                   std::uint64_t* result) {
    WaitCall call;
    call.flag = Find(ef);
    call.refused = CheckWait(call.flag.get(), bits, wait_mode, result, &call.mode, &call.clear);
    return call;
}

std::int32_t CallerPriority() {
    const Pthread* const thread = current_thread;
    // A host thread without a guest record queues with priority 0.
    return thread != nullptr ? thread->attr.priority : 0;
}

} // namespace EventFlagDetail

using namespace EventFlagDetail;

EventFlagInternal::EventFlagInternal(std::string name_, bool multiple_waiters_,
                                     QueueMode queue_mode_, std::uint64_t pattern_)
    : name{std::move(name_)}, multiple_waiters{multiple_waiters_}, queue_mode{queue_mode_},
      pattern{pattern_} {}

bool EventFlagInternal::Met(std::uint64_t pattern, std::uint64_t bits, WaitMode mode) {
    // With pattern 0b0101 and bits 0b0110, And sees 0b0100 and fails, while Or succeeds because
    // one bit is on.
    return mode == WaitMode::And ? (pattern & bits) == bits : (pattern & bits) != 0;
}

void EventFlagInternal::ApplyClear(std::uint64_t& pattern, std::uint64_t bits, ClearMode mode) {
    switch (mode) {
    case ClearMode::All:
        pattern = 0;
        break;
    case ClearMode::Bits:
        // Pattern 0b0111 with bits 0b0011 becomes 0b0100. The whole requested set goes, even if an
        // Or wait was met by a single bit of it.
        pattern &= ~bits;
        break;
    case ClearMode::None:
        break;
    }
}

// Needs the mutex held. The list order decides who is offered the bits first in Set, so a priority
// flag keeps it sorted from high to low: 600 joins 700, 500 between the two.
void EventFlagInternal::AddWaiter(Waiter* waiter) {
    auto position = waiters.end();
    if (queue_mode == QueueMode::Priority) {
        // Behind every waiter of an equal or higher priority value.
        position = std::find_if(waiters.begin(), waiters.end(), [waiter](const Waiter* listed) {
            return listed->priority < waiter->priority;
        });
    }
    waiters.insert(position, waiter);
}

void EventFlagInternal::RemoveWaiter(Waiter* waiter) {
    std::erase(waiters, waiter);
    // Delete sleeps until the list is empty, so the last one out has to wake it.
    if (deleted && waiters.empty()) {
        deletion_wake.notify_all();
    }
}

std::int32_t EventFlagInternal::Wait(std::uint64_t bits, WaitMode wait_mode, ClearMode clear_mode,
                                     std::uint64_t* result, std::uint32_t* timeout_us) {
    // Held without a gap from the test of the pattern to the moment the condition variable sleeps,
    // so a Set on another thread cannot fall between them unnoticed.
    std::unique_lock lk{mutex};
    if (deleted) {
        return ORBIS_KERNEL_ERROR_EACCES;
    }
    // Comes before the pattern test, so a second caller is refused even when its bits are on. A
    // waiter that was released but has not left the list yet still counts.
    if (!multiple_waiters && !waiters.empty()) {
        return ORBIS_KERNEL_ERROR_EPERM;
    }
    // The caller receives the pattern as it was before its own clear.
    if (Met(pattern, bits, wait_mode)) {
        if (result != nullptr) {
            *result = pattern;
        }
        ApplyClear(pattern, bits, clear_mode);
        return ORBIS_OK;
    }
    // Lives on this thread's stack while the list points to it, so each path out from here must
    // remove it before returning.
    Waiter waiter;
    waiter.bits = bits;
    waiter.wait_mode = wait_mode;
    waiter.clear_mode = clear_mode;
    waiter.priority = CallerPriority();
    AddWaiter(&waiter);
    const Spin::AsleepScope asleep;
    if (timeout_us == nullptr) {
        // The predicate absorbs spurious wake-ups; its flags change only under the mutex.
        waiter.wake.wait(lk, [&waiter] { return waiter.Woken(); });
    } else {
        // A fixed end point keeps repeated wake-ups from stretching the time-out. For 0 it has
        // already passed, which is what Poll relies on.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::microseconds{*timeout_us};
        // The predicate has the last word, so a release that lands right at the deadline counts as
        // a release and not as a time-out.
        if (!waiter.wake.wait_until(lk, deadline, [&waiter] { return waiter.Woken(); })) {
            waiter.timed_out = true;
            RemoveWaiter(&waiter);
            if (result != nullptr) {
                *result = pattern;
            }
            *timeout_us = 0;
            return ORBIS_KERNEL_ERROR_ETIMEDOUT;
        }
    }
    RemoveWaiter(&waiter);
    // This is the snapshot taken at release; the live pattern may have changed before this thread
    // got the mutex back. For a deleted flag it is still 0.
    if (result != nullptr) {
        *result = waiter.result;
    }
    if (waiter.cancelled) {
        return ORBIS_KERNEL_ERROR_ECANCELED;
    }
    return waiter.deleted ? ORBIS_KERNEL_ERROR_EACCES : ORBIS_OK;
}

std::int32_t EventFlagInternal::Poll(std::uint64_t bits, WaitMode wait_mode, ClearMode clear_mode,
                                     std::uint64_t* result) {
    // Wait writes the remaining time back through its pointer, so it needs a variable of its own
    // here.
    std::uint32_t no_time = 0;
    const std::int32_t status = Wait(bits, wait_mode, clear_mode, result, &no_time);
    return status == ORBIS_KERNEL_ERROR_ETIMEDOUT ? ORBIS_KERNEL_ERROR_EBUSY : status;
}

// One pass in list order, with each clear visible to the waiters behind it. From pattern 0,
// Set(0x3) releases a first waiter on 0x1 that clears its bits, leaving 0x2. A second waiter on
// 0x1 then sleeps on, and a third on 0x2 is released.
void EventFlagInternal::Set(std::uint64_t bits) {
    std::scoped_lock lk{mutex};
    pattern |= bits;
    for (Waiter* const waiter : waiters) {
        // A waiter released before has its bits already; it only has not left yet.
        if (waiter->Woken() || !Met(pattern, waiter->bits, waiter->wait_mode)) {
            continue;
        }
        waiter->result = pattern;
        ApplyClear(pattern, waiter->bits, waiter->clear_mode);
        // The sleeper needs the mutex to leave, so its record stays valid until this pass is over.
        waiter->released = true;
        waiter->wake.notify_one();
    }
}

void EventFlagInternal::Clear(std::uint64_t bits) {
    std::scoped_lock lk{mutex};
    // Clear(0xF0) on 0xFF leaves 0xF0, and Clear(0) empties the pattern. Removing bits cannot
    // satisfy a sleeper, so the list is not walked.
    pattern &= bits;
}

void EventFlagInternal::Cancel(std::uint64_t new_pattern, std::int32_t* count) {
    std::scoped_lock lk{mutex};
    pattern = new_pattern;
    std::int32_t cancelled = 0;
    // The new pattern is not tested against the sleepers: even one whose bits it contains ends as
    // cancelled.
    for (Waiter* const waiter : waiters) {
        // Released before, it has its bits and its answer already; it only has not left yet.
        if (waiter->Woken()) {
            continue;
        }
        waiter->result = new_pattern;
        waiter->cancelled = true;
        waiter->wake.notify_one();
        ++cancelled;
    }
    if (count != nullptr) {
        *count = cancelled;
    }
}

void EventFlagInternal::Delete() {
    std::unique_lock lk{mutex};
    // Set before anyone is woken: later Wait calls are turned away, and RemoveWaiter signals only
    // once it sees this.
    deleted = true;
    for (Waiter* const waiter : waiters) {
        // A waiter released or cancelled earlier keeps that answer, but the wait below still
        // covers its departure.
        if (waiter->Woken()) {
            continue;
        }
        waiter->deleted = true;
        waiter->wake.notify_one();
    }
    // No waiter may touch the flag once it is freed.
    deletion_wake.wait(lk, [this] { return waiters.empty(); });
}

std::int32_t sceKernelCreateEventFlag(OrbisKernelEventFlag* ef, const char* name,
                                      std::uint32_t attr, std::uint64_t init_pattern,
                                      const void* option) {
    if (ef == nullptr || name == nullptr || option != nullptr || attr >= AttrLimit) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // One byte past the longest name tells a name that is too long.
    auto copied = ReadGuestName(name, MaxNameLength + 1);
    if (!copied || !GuestWritable(ef)) {
        LOG_ERROR(Kernel_Event, "Event flag handle or name is not in guest memory");
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // The name limit excludes the terminator: 31 characters pass, 32 do not.
    if (copied->size() > MaxNameLength) {
        return ORBIS_KERNEL_ERROR_ENAMETOOLONG;
    }
    EventFlagInternal::QueueMode queue_mode{};
    // No queue mode means first come, first served. 0x22 gives 2, priority, while 0x13 is below
    // the limit but gives 3 and is refused.
    switch (attr & ModeMask) {
    case 0:
    case EventFlagAttrFifo:
        queue_mode = EventFlagInternal::QueueMode::Fifo;
        break;
    case EventFlagAttrPriority:
        queue_mode = EventFlagInternal::QueueMode::Priority;
        break;
    default:
        LOG_ERROR(Kernel_Event, "Unknown queue mode in attribute {:#x}", attr);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    auto flag = std::make_shared<EventFlagInternal>(std::move(*copied), attr >= AttrMultipleFrom,
                                                    queue_mode, init_pattern);
    // Taken before the reference is moved into the table. The game gets the handle only after the
    // insertion, so a handle it can see can also be found.
    EventFlagInternal* const handle = flag.get();
    {
        FlagTable& table = Flags();
        std::scoped_lock lk{table.mutex};
        table.flags.emplace(handle, std::move(flag));
    }
    *ef = handle;
    return ORBIS_OK;
}

std::int32_t sceKernelDeleteEventFlag(OrbisKernelEventFlag ef) {
    std::shared_ptr<EventFlagInternal> flag;
    {
        FlagTable& table = Flags();
        std::scoped_lock lk{table.mutex};
        const auto it = table.flags.find(ef);
        if (it == table.flags.end()) {
            return ORBIS_KERNEL_ERROR_ESRCH;
        }
        // Only one of two racing deletes finds the entry; the other gets ESRCH.
        flag = std::move(it->second);
        table.flags.erase(it);
    }
    // Runs without the table lock, because it may sleep until the waiters leave and would
    // otherwise hold up the calls on other flags.
    flag->Delete();
    return ORBIS_OK;
}

std::int32_t sceKernelOpenEventFlag(void*, const char*) {
    LOG_ERROR(Kernel_Event, "(STUBBED) called");
    return ORBIS_OK;
}

LIB_STUB(Kernel_Event, sceKernelCloseEventFlag)

std::int32_t sceKernelSetEventFlag(OrbisKernelEventFlag ef, std::uint64_t bits) {
    const auto flag = Find(ef);
    if (flag == nullptr) {
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    flag->Set(bits);
    return ORBIS_OK;
}

std::int32_t sceKernelClearEventFlag(OrbisKernelEventFlag ef, std::uint64_t bits) {
    LOG_DEBUG(Kernel_Event, "called");
    const auto flag = Find(ef);
    if (flag == nullptr) {
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    flag->Clear(bits);
    return ORBIS_OK;
}

std::int32_t sceKernelCancelEventFlag(OrbisKernelEventFlag ef, std::uint64_t pattern,
                                      std::int32_t* waiters) {
    LOG_DEBUG(Kernel_Event, "called");
    const auto flag = Find(ef);
    if (flag == nullptr) {
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    // Checked before anything is cancelled, so a refused call releases nobody.
    if (!NoneOrWritable(waiters)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    flag->Cancel(pattern, waiters);
    return ORBIS_OK;
}

std::int32_t sceKernelPollEventFlag(OrbisKernelEventFlag ef, std::uint64_t bits,
                                    std::uint32_t wait_mode, std::uint64_t* result) {
    const WaitCall call = BeginWait(ef, bits, wait_mode, result);
    if (call.refused != ORBIS_OK) {
        return call.refused;
    }
    const std::int32_t status = call.flag->Poll(bits, call.mode, call.clear, result);
    // Busy is an ordinary outcome of a poll and is left out of the log.
    if (status != ORBIS_OK && status != ORBIS_KERNEL_ERROR_EBUSY) {
        LOG_DEBUG(Kernel_Event, "returned {:#x}", status);
    }
    return status;
}

std::int32_t sceKernelWaitEventFlag(OrbisKernelEventFlag ef, std::uint64_t bits,
                                    std::uint32_t wait_mode, std::uint64_t* result,
                                    std::uint32_t* timeout_us) {
    const WaitCall call = BeginWait(ef, bits, wait_mode, result);
    if (call.refused != ORBIS_OK) {
        return call.refused;
    }
    // A null time-out is accepted and means waiting without a limit.
    if (!NoneOrWritable(timeout_us)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    const std::int32_t status = call.flag->Wait(bits, call.mode, call.clear, result, timeout_us);
    if (status != ORBIS_OK && status != ORBIS_KERNEL_ERROR_ETIMEDOUT) {
        LOG_DEBUG(Kernel_Event, "returned {:#x}", status);
    }
    return status;
}

void RegisterEventFlag(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("BpFoboUJoZU", sceKernelCreateEventFlag);
    add("8mql9OcQnd4", sceKernelDeleteEventFlag);
    add("1vDaenmJtyA", sceKernelOpenEventFlag);
    add("s9-RaxukuzQ", sceKernelCloseEventFlag);
    add("IOnSvHzqu6A", sceKernelSetEventFlag);
    add("7uhBFWRAS60", sceKernelClearEventFlag);
    add("PZku4ZrXJqg", sceKernelCancelEventFlag);
    add("9lvj5DjHZiA", sceKernelPollEventFlag);
    add("JTvBflhYazQ", sceKernelWaitEventFlag);
}

} // namespace Libraries::Kernel
