/*
 * Implements two kinds of counting semaphore for the guest and registers both with the symbol
 * resolver. The id-based kind keeps its waiters in a linked list under a lock, and a signal takes
 * the tokens on a waiter's behalf before waking it, so the woken thread finds its outcome already
 * written in its own record. The POSIX kind keeps a bare count: a post raises it and wakes every
 * queued thread, and those threads then compete for the units and sleep again if they lose.
 * Tearing down either kind is a fixed sequence of marking the object dead, waiting until a counter
 * of calls still inside reaches zero, and then giving the slot back.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/slot_vector.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/futex.h"
#include "core/libraries/kernel/threads/handle_access.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"

// The low-latency modes watch the game's main thread waiting for its draw thread through these.
// A program without the renderer keeps these empty ones; the renderer's own replace them.
namespace Orvane::LowLatency {
[[gnu::weak]] void BeforeWait(std::int32_t) {}
[[gnu::weak]] void AfterWait(std::int32_t) {}
} // namespace Orvane::LowLatency

namespace Libraries::Kernel {

namespace SemaDetail {

constexpr std::size_t TableReserve = 8 * 1024 * 1024;
constexpr std::size_t TableChunk = 2 * 1024 * 1024;
constexpr std::uint32_t AttrFifo = 1;
constexpr std::uint32_t AttrMax = 2;
constexpr std::size_t ThreadNameCopy = 32;
constexpr std::int64_t NanosPerSecond = 1'000'000'000;

// Wake-ups added under a semaphore's lock whose system calls wait until it is let go.
class PendingWakes {
public:
    // The word is marked at once, so a waiter that is still spinning can go on before Flush runs.
    // A false answer from MarkWakeWord means no WakeSleeper call is needed, and the word is not
    // kept.
    void Add(std::atomic<std::int32_t>* word) {
        if (!MarkWakeWord(word)) {
            return;
        }
        // With all 16 places taken, the 17th and later words are woken on the spot, still under
        // the lock. That costs some contention but loses no wake-up.
        if (count == words.size()) {
            WakeSleeper(word);
            return;
        }
        words[count++] = word;
    }
    // After the lock is let go.
    void Flush() {
        for (std::size_t i = 0; i < count; ++i) {
            WakeSleeper(words[i]);
        }
        count = 0;
    }

private:
    std::array<std::atomic<std::int32_t>*, 16> words{};
    std::size_t count = 0;
};

// On the waiting thread's stack for as long as it waits.
struct SemaWaiter {
    SemaWaiter* next = nullptr;
    SemaWaiter* prev = nullptr;
    std::atomic<std::int32_t> wake_word{0};
    std::uint32_t priority = 0;
    std::int32_t need = 0;
    char thread_name[ThreadNameCopy] = {};
    bool was_signaled = false;
    bool was_deleted = false;
    bool was_cancelled = false;
};

// The list, waiter_count and token_count change only under sema_mutex, so a check of the tokens
// and the subtraction that follows form one step. The counter users and the flag deleted are used
// outside the lock, because they decide whether the object may be touched at all.
struct KernelSemaphore {
    SemaWaiter* first = nullptr;
    SemaWaiter* last = nullptr;
    std::int32_t waiter_count = 0;
    std::string name;
    std::atomic<std::int32_t> token_count{0};
    Futex::SpinningMutex sema_mutex;
    std::int32_t max_count = 0;
    std::int32_t init_count = 0;
    bool is_fifo = false;
    // Threads inside a call on this semaphore; a delete frees the id only once they have left.
    std::atomic<std::int32_t> users{0};
    std::atomic<bool> deleted{false};

    KernelSemaphore(std::string_view name_, std::int32_t init, std::int32_t max, bool fifo)
        : name{name_}, token_count{init}, max_count{max}, init_count{init}, is_fifo{fifo} {}

    // Needs sema_mutex. A smaller priority number stands nearer the front, and equal numbers keep
    // their order of arrival: with 10, 20, 30 queued, a new 20 goes in just before the 30. In FIFO
    // mode the search is skipped and the waiter goes to the end.
    void Insert(SemaWaiter* waiter) {
        SemaWaiter* before = nullptr;
        if (!is_fifo) {
            for (SemaWaiter* w = first; w != nullptr; w = w->next) {
                if (w->priority > waiter->priority) {
                    before = w;
                    break;
                }
            }
        }
        waiter->next = before;
        // With no later waiter found, the new one follows the old tail; on an empty list that is
        // null too, and the waiter becomes both first and last.
        waiter->prev = before != nullptr ? before->prev : last;
        if (waiter->prev != nullptr) {
            waiter->prev->next = waiter;
        } else {
            first = waiter;
        }
        if (before != nullptr) {
            before->prev = waiter;
        } else {
            last = waiter;
        }
        waiter_count++;
    }

    // Needs sema_mutex and a waiter that is in the list. Taking out a record that ReleaseAll has
    // already unlinked would find both links null, clear first and last, and make waiter_count
    // wrong.
    void Remove(SemaWaiter* waiter) {
        if (waiter->prev != nullptr) {
            waiter->prev->next = waiter->next;
        } else {
            first = waiter->next;
        }
        if (waiter->next != nullptr) {
            waiter->next->prev = waiter->prev;
        } else {
            last = waiter->prev;
        }
        waiter->next = nullptr;
        waiter->prev = nullptr;
        waiter_count--;
    }

    // Wakes every waiter with `flag` set and empties the list.
    void ReleaseAll(bool SemaWaiter::*flag, PendingWakes& wakes) {
        SemaWaiter* waiter = first;
        first = nullptr;
        last = nullptr;
        waiter_count = 0;
        while (waiter != nullptr) {
            // Read before the wake is added: once its word is marked, the waiter can return from
            // Wait without the lock, and its record goes away with its stack frame.
            SemaWaiter* const next = waiter->next;
            waiter->next = nullptr;
            waiter->prev = nullptr;
            // Must come before the mark on the next line, since a woken waiter reads this flag
            // without taking the lock.
            waiter->*flag = true;
            wakes.Add(&waiter->wake_word);
            waiter = next;
        }
    }
};

// Built on the first call. C++ makes that construction happen once even when several threads
// arrive together.
Common::SlotVector<KernelSemaphore>& Table() {
    static Common::SlotVector<KernelSemaphore> table{TableReserve, TableChunk};
    return table;
}

// Counts the caller as a user of the semaphore behind `id`, or null for an id that is not (or
// no longer) live.
KernelSemaphore* Acquire(std::int32_t id) {
    auto& table = Table();
    if (!table.IsValid(id)) {
        return nullptr;
    }
    KernelSemaphore* const sema = &table[static_cast<std::uint32_t>(id)];
    // The count goes up before deleted is read, while a delete sets deleted before it reads users.
    // With these sequentially consistent operations at least one side sees the other: either this
    // call backs out, or the delete waits for it.
    sema->users.fetch_add(1);
    if (sema->deleted.load() || !table.IsValid(id)) {
        sema->users.fetch_sub(1);
        return nullptr;
    }
    return sema;
}

void Release(KernelSemaphore* sema) {
    sema->users.fetch_sub(1);
}

// A call on a live semaphore: ESRCH for an id that names none, else what `act` answers; the
// semaphore is held for the whole of `act`.
template <typename Act>
std::int32_t OnSema(std::int32_t id, Act act) {
    KernelSemaphore* const sema = Acquire(id);
    if (sema == nullptr) {
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    // A blocked wait sits inside act, so it stays counted in users for its whole sleep, and a
    // delete has to wake it before the count can reach zero.
    const std::int32_t result = act(sema);
    Release(sema);
    return result;
}

// Takes need tokens or sleeps until a signal, cancel, delete or time-out settles the matter. The
// caller must already be counted in users and have checked that need is in range. A null timeout
// means no limit; otherwise it holds microseconds and receives what is left.
std::int32_t Wait(KernelSemaphore* sema, std::int32_t need, std::uint32_t* timeout) {
    std::unique_lock lk{sema->sema_mutex};
    // A delete that came between the caller's look-up and this lock has already woken the
    // list: a waiter added now would sleep for ever, and the delete with it.
    if (sema->deleted.load()) {
        if (timeout != nullptr) {
            *timeout = 0;
        }
        return ORBIS_KERNEL_ERROR_EACCES;
    }
    // Tokens on hand are taken at once, even if other threads are queued for a larger need. With 2
    // tokens and a waiter that needs 3, a call that needs 1 succeeds and leaves 1.
    if (sema->token_count.load() >= need) {
        sema->token_count.fetch_sub(need);
        return ORBIS_OK;
    }
    // A zero limit makes the call a plain try: it fails here without queueing or sleeping.
    if (timeout != nullptr && *timeout == 0) {
        return ORBIS_KERNEL_ERROR_ETIMEDOUT;
    }
    SemaWaiter waiter;
    waiter.need = need;
    // A thread without a Pthread keeps priority 0 and an empty name.
    if (Pthread* const thread = current_thread) {
        waiter.priority = sema->is_fifo ? 0 : static_cast<std::uint32_t>(thread->attr.priority);
        // Copies at most 31 characters; the zeroed array supplies the terminator for a longer
        // name.
        std::strncpy(waiter.thread_name, thread->name.c_str(), ThreadNameCopy - 1);
    }
    // Queued before the lock is let go, so a signal that gets the lock next already finds this
    // waiter.
    sema->Insert(&waiter);
    lk.unlock();

    std::uint64_t elapsed_us = 0;
    bool woken = true;
    // A partner that answers within about a microsecond is met without sleeping, when a CPU
    // is free for that.
    const auto taken = [&waiter] { return TakeWakeWord(&waiter.wake_word); };
    if (timeout != nullptr) {
        const auto start = std::chrono::steady_clock::now();
        // Widened to 64 bits before the multiplication: in 32 bits, a limit above 4,294,967
        // microseconds, about 4.3 seconds, would wrap and end far too early.
        const timespec deadline = Futex::MonotonicAfter(std::uint64_t{*timeout} * 1000);
        woken = Spin::Briefly(taken) || SleepOnWakeWord(&waiter.wake_word, &deadline);
        elapsed_us =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count());
    } else if (!Spin::Briefly(taken)) {
        SleepOnWakeWord(&waiter.wake_word, nullptr);
    }

    // A waker took the record off the list and set its outcome before the wake, so a woken
    // waiter needs no lock: going back for the one its waker still holds would only block it
    // again. A time-out takes it, to leave the list or to find a wake that came meanwhile.
    if (!woken) {
        lk.lock();
    }
    std::int32_t result;
    // The signal has already subtracted the tokens, so nothing is taken here. This also holds for
    // a thread whose sleep timed out just before the signal got the lock: it owns the tokens and
    // must report success.
    if (waiter.was_signaled) {
        // Writes back the unused time, held at zero so the unsigned subtraction cannot wrap: a
        // limit of 1000 with 300 elapsed leaves 700, and one with 1200 elapsed leaves 0.
        if (timeout != nullptr) {
            *timeout =
                elapsed_us >= *timeout ? 0 : static_cast<std::uint32_t>(*timeout - elapsed_us);
        }
        result = ORBIS_OK;
    } else {
        if (timeout != nullptr) {
            *timeout = 0;
        }
        if (waiter.was_deleted) {
            result = ORBIS_KERNEL_ERROR_EACCES;
        } else if (waiter.was_cancelled) {
            result = ORBIS_KERNEL_ERROR_ECANCELED;
        } else {
            result = ORBIS_KERNEL_ERROR_ETIMEDOUT;
            // Reached only after a time-out, with the lock held again. The record must leave the
            // list before this function returns, or the list would point into a dead stack frame.
            sema->Remove(&waiter);
        }
    }
    return result;
}

} // namespace SemaDetail

std::int32_t sceKernelCreateSema(std::int32_t* id, const char* name, std::uint32_t attr,
                                 std::int32_t init_count, std::int32_t max_count,
                                 const void* option) {
    (void)option;
    // Both attr 0 and attr 2 pass this check and give priority order; attr 1 alone gives FIFO. An
    // init_count of zero is allowed, a max_count of zero is not.
    if (id == nullptr || name == nullptr || attr > SemaDetail::AttrMax || init_count < 0 ||
        max_count <= 0 || init_count > max_count) {
        LOG_ERROR(Lib_Kernel, "Semaphore creation parameters are invalid!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Name and id pointer are checked before the insert, so a bad address does not leave a
    // semaphore in the table whose id nobody received.
    const auto copied = ReadGuestName(name);
    if (!copied || !GuestWritable(id)) {
        LOG_ERROR(Lib_Kernel, "Semaphore id or name is not in guest memory");
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    const auto made =
        SemaDetail::Table().Insert(*copied, init_count, max_count, attr == SemaDetail::AttrFifo);
    if (!made) {
        LOG_ERROR(Lib_Kernel, "Semaphore table is full");
        return ORBIS_KERNEL_ERROR_ENOMEM;
    }
    *id = static_cast<std::int32_t>(*made);
    return ORBIS_OK;
}

std::int32_t sceKernelWaitSema(std::int32_t id, std::int32_t need, std::uint32_t* timeout) {
    return SemaDetail::OnSema(id, [id, need, timeout](SemaDetail::KernelSemaphore* sema) {
        // A need the semaphore can never hold would wait for ever.
        if (need < 1 || need > sema->max_count) {
            return ORBIS_KERNEL_ERROR_EINVAL;
        }
        if (timeout != nullptr && !GuestWritable(timeout)) {
            return ORBIS_KERNEL_ERROR_EFAULT;
        }
        // Nothing returns between the two hooks, so each BeforeWait is paired with an AfterWait.
        // Calls refused by the argument checks reach neither.
        Orvane::LowLatency::BeforeWait(id);
        const std::int32_t result = SemaDetail::Wait(sema, need, timeout);
        Orvane::LowLatency::AfterWait(id);
        return result;
    });
}

// Takes tokens only if enough are there now. A need above max_count is not refused as
// sceKernelWaitSema does; it answers EBUSY while the tokens fall short.
std::int32_t sceKernelPollSema(std::int32_t id, std::int32_t need) {
    return SemaDetail::OnSema(id, [need](SemaDetail::KernelSemaphore* sema) {
        if (need < 1) {
            return ORBIS_KERNEL_ERROR_EINVAL;
        }
        std::scoped_lock lk{sema->sema_mutex};
        if (sema->token_count.load() < need) {
            return ORBIS_KERNEL_ERROR_EBUSY;
        }
        sema->token_count.fetch_sub(need);
        return ORBIS_OK;
    });
}

// Adds tokens, then walks the list once from the front and hands them to the waiters they can
// satisfy.
std::int32_t sceKernelSignalSema(std::int32_t id, std::int32_t count) {
    return SemaDetail::OnSema(id, [count](SemaDetail::KernelSemaphore* sema) {
        std::int32_t result = ORBIS_OK;
        SemaDetail::PendingWakes wakes;
        {
            std::scoped_lock lk{sema->sema_mutex};
            // A negative count would take tokens away; the sum is formed wide so it cannot wrap.
            if (count < 1 || std::int64_t{sema->token_count.load()} + count > sema->max_count) {
                result = ORBIS_KERNEL_ERROR_EINVAL;
            } else {
                sema->token_count.fetch_add(count);
                for (SemaDetail::SemaWaiter* waiter = sema->first; waiter != nullptr;) {
                    SemaDetail::SemaWaiter* const next = waiter->next;
                    // A waiter whose need is too large is passed over and keeps its place, while
                    // later ones may still be served. With no tokens, a count of 2 and queued
                    // needs of 3 and 1, the second waiter gets its token, the first stays and 1
                    // token remains.
                    if (waiter->need <= sema->token_count.load()) {
                        sema->Remove(waiter);
                        sema->token_count.fetch_sub(waiter->need);
                        waiter->was_signaled = true;
                        wakes.Add(&waiter->wake_word);
                    }
                    waiter = next;
                }
            }
        }
        // Runs after the inner block has let go of the lock, so a woken thread that calls into
        // this semaphore again does not run into the signaller still holding it.
        wakes.Flush();
        return result;
    });
}

// Fails all present waiters with ECANCELED, giving them no tokens, and resets the count. A
// negative set_count brings back the initial count; zero leaves the semaphore empty.
std::int32_t sceKernelCancelSema(std::int32_t id, std::int32_t set_count,
                                 std::int32_t* num_waiters) {
    return SemaDetail::OnSema(id, [set_count, num_waiters](SemaDetail::KernelSemaphore* sema) {
        if (num_waiters != nullptr && !GuestWritable(num_waiters)) {
            return ORBIS_KERNEL_ERROR_EFAULT;
        }
        SemaDetail::PendingWakes wakes;
        {
            std::scoped_lock lk{sema->sema_mutex};
            // Must be read before ReleaseAll, which sets waiter_count to zero.
            if (num_waiters != nullptr) {
                *num_waiters = sema->waiter_count;
            }
            sema->ReleaseAll(&SemaDetail::SemaWaiter::was_cancelled, wakes);
            sema->token_count.store(set_count < 0 ? sema->init_count : set_count);
        }
        wakes.Flush();
        return ORBIS_OK;
    });
}

// Makes the id dead, fails the waiters with EACCES and frees the slot. It blocks until other calls
// on the semaphore have left.
std::int32_t sceKernelDeleteSema(std::int32_t id) {
    SemaDetail::KernelSemaphore* const sema = SemaDetail::Acquire(id);
    if (sema == nullptr) {
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    // The exchange picks one winner among simultaneous deletes; the others answer ESRCH, so the
    // slot is erased once. The flag is set before the lock is taken: a wait that locks later sees
    // it, and one that locked earlier is in the list and gets released below.
    if (sema->deleted.exchange(true)) {
        SemaDetail::Release(sema);
        return ORBIS_KERNEL_ERROR_ESRCH;
    }
    SemaDetail::PendingWakes wakes;
    {
        std::scoped_lock lk{sema->sema_mutex};
        sema->ReleaseAll(&SemaDetail::SemaWaiter::was_deleted, wakes);
    }
    wakes.Flush();
    // The delete gives up its own count first; otherwise the loop below would wait for itself.
    SemaDetail::Release(sema);
    // The woken waiters still relock this object: the id is reused only once they have left.
    while (sema->users.load() != 0) {
        std::this_thread::yield();
    }
    SemaDetail::Table().Erase(static_cast<std::uint32_t>(id));
    return ORBIS_OK;
}

// ---- POSIX semaphores ----

struct PthreadSem {
    std::atomic<std::int32_t> count{0};
    std::mutex sem_mutex;
    std::vector<Pthread*> waiters;
    // Posts still inside the call. The unit a post adds can be taken, and the semaphore
    // destroyed, before that post has woken the waiters and let go of the object.
    std::atomic<std::int32_t> posting{0};
};

namespace SemaDetail {

constexpr std::int32_t PosixSemMax = 0x7fffffff;

ObjectSlab<PthreadSem, (1u << 18)> g_sems{"semaphore"};

// Takes one unit without going below zero. A failed exchange reloads value: when two threads both
// see 1, one swaps it to 0 and the other then reads 0 and answers false.
bool TryDecrement(PthreadSem* sem) {
    std::int32_t value = sem->count.load();
    while (value > 0) {
        if (sem->count.compare_exchange_weak(value, value - 1)) {
            return true;
        }
    }
    return false;
}

// The abstime pointer selects the limit: null waits without one, the RelativeTimeout marker uses
// usec, and any other value is an absolute realtime deadline. The marker is compared by address
// before any field is read.
int PthreadSemWait(PthreadSem* sem, const OrbisKernelTimespec* abstime, std::uint32_t usec) {
    bool first = true;
    std::int64_t end_ns = 0;
    for (;;) {
        // Tried before the deadline is checked, so a call that finds a unit succeeds even with an
        // invalid tv_nsec.
        if (TryDecrement(sem)) {
            return 0;
        }
        if (abstime != nullptr && abstime != RelativeTimeout &&
            (abstime->tv_nsec < 0 || abstime->tv_nsec >= NanosPerSecond)) {
            return FailWith(POSIX_EINVAL);
        }
        Pthread* const curthread = current_thread;
        ASSERT_MSG(curthread != nullptr, "POSIX semaphore wait requires a guest pthread");
        TestCancel(curthread);

        bool acquired = false;
        bool cancel = false;
        EnterCriticalRegion(curthread);
        {
            std::scoped_lock lk{sem->sem_mutex};
            // Looked at again under the lock because a post raises count first and takes this lock
            // afterwards. A post that comes after this check therefore finds the thread in waiters
            // and wakes it.
            if (sem->count.load() <= 0) {
                curthread->at_cancel_point = true;
                // Uses up wakes left from an earlier wait, which would end the next sleep at once.
                // It has to happen before the thread joins waiters, or it could swallow a wake
                // meant for this wait.
                while (TakeWakeWord(&curthread->wake_sema)) {
                }
                if (ShouldCancel(curthread)) {
                    curthread->at_cancel_point = false;
                    cancel = true;
                } else {
                    sem->waiters.push_back(curthread);
                }
            } else {
                acquired = TryDecrement(sem);
            }
        }
        LeaveCriticalRegion(curthread);
        if (acquired) {
            return 0;
        }
        if (cancel) {
            TestCancel(curthread);
            continue;
        }

        bool woken;
        if (abstime == nullptr) {
            woken = curthread->Sleep(nullptr, 0, 0);
        } else if (abstime == RelativeTimeout) {
            std::uint64_t left = usec;
            // The end time is fixed on the first pass, so a thread that wakes and loses the unit
            // to another does not start its full limit again. The comparison subtracts instead of
            // adding, to keep the sum from overflowing.
            if (first) {
                const std::int64_t now = Futex::MonotonicNanos();
                end_ns = std::int64_t{usec} * 1000 > LLONG_MAX - now
                             ? LLONG_MAX
                             : now + std::int64_t{usec} * 1000;
            } else {
                const std::int64_t remaining = end_ns - Futex::MonotonicNanos();
                // Rounded up to whole microseconds so the sleep does not end early: 1500
                // nanoseconds left gives 2, and 1 nanosecond gives 1 instead of 0.
                left = remaining > 0 ? static_cast<std::uint64_t>((remaining + 999) / 1000) : 0;
            }
            // The first pass calls Sleep even for a limit of 0. Later passes with no time left
            // skip it and count as timed out.
            woken = (first || left > 0) && curthread->Sleep(RelativeTimeout, left, 0);
        } else {
            woken = curthread->Sleep(abstime, 0, ORBIS_CLOCK_REALTIME);
        }
        first = false;

        EnterCriticalRegion(curthread);
        {
            std::scoped_lock lk{sem->sem_mutex};
            // A post has already emptied the list when it woke this thread, and then this removes
            // nothing. After a time-out the entry is still there and would make a destroy answer
            // EBUSY.
            std::erase(sem->waiters, curthread);
            curthread->at_cancel_point = false;
        }
        LeaveCriticalRegion(curthread);
        // One more try before cancellation and time-out are considered, so a unit posted just as
        // the limit ran out is taken and not reported as ETIMEDOUT.
        if (TryDecrement(sem)) {
            return 0;
        }
        TestCancel(curthread);
        if (!woken) {
            return FailWith(POSIX_ETIMEDOUT);
        }
    }
}

// The address is checked before the handle is read through it. The result is null for an address
// that fails the check or a handle g_sems does not find, and the callers turn that into EINVAL.
PthreadSem* Object(PthreadSemT* sem) {
    return GuestWritable(sem) ? g_sems.Find(LoadHandle(sem)) : nullptr;
}

} // namespace SemaDetail

int posix_sem_init(PthreadSemT* sem, std::int32_t pshared, std::int32_t value) {
    (void)pshared;
    if (value < 0) {
        return FailWith(POSIX_EINVAL);
    }
    // A null address succeeds without making anything, but only after value was checked: a
    // negative value answers EINVAL even here.
    if (sem == nullptr) {
        return 0;
    }
    if (!GuestWritable(sem)) {
        return FailWith(POSIX_EINVAL);
    }
    PthreadSem* const object = SemaDetail::g_sems.Make();
    if (object == nullptr) {
        return FailWith(POSIX_ENOMEM);
    }
    // Set before the handle is stored, so a thread that reads the handle from guest memory meets
    // the semaphore with its starting count.
    object->count = value;
    StoreHandle(sem, reinterpret_cast<std::uintptr_t>(object));
    return 0;
}

std::int32_t scePthreadSemInit(PthreadSemT* sem, std::int32_t flag, std::int32_t value,
                               const char* name) {
    (void)name;
    if (flag != 0) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // Goes through errno because posix_sem_init reports failure that way; the ErrnoTwin form does
    // not fit, since this call has an extra name argument and a check of flag.
    return posix_sem_init(sem, flag, value) == 0 ? ORBIS_OK : ErrnoToSceKernelError(*__Error());
}

int posix_sem_destroy(PthreadSemT* sem) {
    PthreadSem* const object = SemaDetail::Object(sem);
    if (object == nullptr) {
        return FailWith(POSIX_EINVAL);
    }
    {
        // Waiters still use the object when they wake.
        std::scoped_lock lk{object->sem_mutex};
        if (!object->waiters.empty()) {
            return FailWith(POSIX_EBUSY);
        }
        // A destroy through a copy of the handle may have come first.
        if (!SemaDetail::g_sems.Retire(object)) {
            return FailWith(POSIX_EINVAL);
        }
    }
    // Must run after sem_mutex is let go: a post counted here may still be waiting for that lock
    // to wake its list, and holding it would leave both sides stuck.
    while (object->posting.load() != 0) {
        std::this_thread::yield();
    }
    SemaDetail::g_sems.Recycle(object);
    StoreHandle(sem, 0);
    return 0;
}

int posix_sem_wait(PthreadSemT* sem) {
    PthreadSem* const object = SemaDetail::Object(sem);
    if (object == nullptr) {
        return FailWith(POSIX_EINVAL);
    }
    return SemaDetail::PthreadSemWait(object, nullptr, 0);
}

int posix_sem_trywait(PthreadSemT* sem) {
    PthreadSem* const object = SemaDetail::Object(sem);
    if (object == nullptr) {
        return FailWith(POSIX_EINVAL);
    }
    if (!SemaDetail::TryDecrement(object)) {
        return FailWith(POSIX_EAGAIN);
    }
    return 0;
}

// The marker address is refused along with null, because PthreadSemWait would otherwise take it as
// a relative wait of 0 microseconds.
int posix_sem_timedwait(PthreadSemT* sem, const OrbisKernelTimespec* abstime) {
    PthreadSem* const object = SemaDetail::Object(sem);
    if (object == nullptr || abstime == nullptr || abstime == RelativeTimeout) {
        return FailWith(POSIX_EINVAL);
    }
    if (!GuestReadable(abstime)) {
        return FailWith(POSIX_EFAULT);
    }
    return SemaDetail::PthreadSemWait(object, abstime, 0);
}

int posix_sem_reltimedwait_np(PthreadSemT* sem, std::uint32_t usec) {
    PthreadSem* const object = SemaDetail::Object(sem);
    if (object == nullptr) {
        return FailWith(POSIX_EINVAL);
    }
    return SemaDetail::PthreadSemWait(object, RelativeTimeout, usec);
}

int posix_sem_post(PthreadSemT* sem) {
    PthreadSem* const object = SemaDetail::Object(sem);
    if (object == nullptr) {
        return FailWith(POSIX_EINVAL);
    }
    Pthread* const curthread = current_thread;
    if (curthread != nullptr) {
        EnterCriticalRegion(curthread);
    }
    // Comes before the count goes up: another thread may take the new unit and start a destroy at
    // once, and that destroy must find this post counted.
    object->posting.fetch_add(1);
    std::int32_t value = object->count.load();
    bool overflow = false;
    // The exchange reloads value when another thread changed count in between, so the limit is
    // tested against the current number each time. At 0x7fffffff the count stays as it is and the
    // call answers EOVERFLOW.
    do {
        if (value == SemaDetail::PosixSemMax) {
            overflow = true;
            break;
        }
    } while (!object->count.compare_exchange_weak(value, value + 1));
    if (!overflow) {
        std::scoped_lock lk{object->sem_mutex};
        // All queued threads are woken for a single unit. With three waiting and one post, one
        // gets the unit unless a newcomer takes it first, and the rest queue again.
        for (Pthread* const waiter : object->waiters) {
            WakeWord(&waiter->wake_sema);
        }
        object->waiters.clear();
    }
    // The last touch of the object: a destroy may free it from here on.
    object->posting.fetch_sub(1);
    if (curthread != nullptr) {
        LeaveCriticalRegion(curthread);
    }
    return overflow ? FailWith(POSIX_EOVERFLOW) : 0;
}

// A null value is accepted and answers 0. The number is a snapshot that other threads may change
// before the caller reads it.
int posix_sem_getvalue(PthreadSemT* sem, std::int32_t* value) {
    PthreadSem* const object = SemaDetail::Object(sem);
    if (object == nullptr) {
        return FailWith(POSIX_EINVAL);
    }
    if (value != nullptr) {
        if (!GuestWritable(value)) {
            return FailWith(POSIX_EFAULT);
        }
        *value = object->count.load();
    }
    return 0;
}

// Only the name pointer is checked; the semaphore is not looked up and no name is kept.
int posix_sem_setname(PthreadSemT* sem, const char* name) {
    (void)sem;
    if (name == nullptr) {
        return FailWith(POSIX_EINVAL);
    }
    return 0;
}

namespace SemaDetail {

// The scePthreadSem twins answer the status code of the errno their POSIX body set.
template <auto Body>
struct ErrnoTwin;
// Deduces the argument types from the function pointer, so Call has the same parameters as its
// body. A trywait on an empty semaphore, for example, sets EAGAIN, and Call returns the status
// code made from it.
template <typename... Args, int (*Body)(Args...)>
struct ErrnoTwin<Body> {
    static std::int32_t Call(Args... args) {
        return Body(args...) == 0 ? ORBIS_OK : ErrnoToSceKernelError(*__Error());
    }
};

} // namespace SemaDetail

void RegisterSemaphore(Core::Loader::SymbolsResolver* sym) {
    using SemaDetail::ErrnoTwin;
    // The table's range is reserved now, before the game runs.
    SemaDetail::Table();
    const LibExports add{sym, "libkernel"};
    add("188x57JYp0g", sceKernelCreateSema);
    add("Zxa0VhQVTsk", sceKernelWaitSema);
    add("12wOHk8ywb0", sceKernelPollSema);
    add("4czppHBiriw", sceKernelSignalSema);
    add("4DM06U2BNEY", sceKernelCancelSema);
    add("R1Jvn8bSCW8", sceKernelDeleteSema);

    // Entries with the libkernel and libScePosix pair give guests the plain POSIX result and
    // errno; the ErrnoTwin entries run the same body but return a status code.
    add("pDuPEf3m4fI", {"libkernel", "libScePosix"}, posix_sem_init);
    add("GEnUkDZoUwY", scePthreadSemInit);
    add("cDW233RAwWo", {"libkernel", "libScePosix"}, posix_sem_destroy);
    add("Vwc+L05e6oE", &ErrnoTwin<&posix_sem_destroy>::Call);
    add("YCV5dGGBcCo", {"libkernel", "libScePosix"}, posix_sem_wait);
    add("C36iRE0F5sE", &ErrnoTwin<&posix_sem_wait>::Call);
    add("WBWzsRifCEA", {"libkernel", "libScePosix"}, posix_sem_trywait);
    add("H2a+IN9TP0E", &ErrnoTwin<&posix_sem_trywait>::Call);
    add("w5IHyvahg-o", {"libkernel", "libScePosix"}, posix_sem_timedwait);
    add("4SbrhCozqQU", {"libkernel", "libScePosix"}, posix_sem_reltimedwait_np);
    add("fjN6NQHhK8k", &ErrnoTwin<&posix_sem_reltimedwait_np>::Call);
    add("IKP8typ0QUk", {"libkernel", "libScePosix"}, posix_sem_post);
    add("aishVAiFaYM", &ErrnoTwin<&posix_sem_post>::Call);
    add("Bq+LRV-N6Hk", {"libkernel", "libScePosix"}, posix_sem_getvalue);
    add("DjpBvGlaWbQ", &ErrnoTwin<&posix_sem_getvalue>::Call);
    add("-wUggz2S5yk", posix_sem_setname);
}

} // namespace Libraries::Kernel
