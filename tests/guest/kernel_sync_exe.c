// Synchronisation, cancellation and signals as a game drives them: every kernel call here is an
// import bound by NID. Each run_* function is the start routine of a guest thread the test
// creates; it reports what it saw through testReport.
#include "guest_atomic.h"

// Each handle is one pointer-sized word that the calls receive by address. The tests below depend
// on this when they put made-up values into such a word or copy it.
typedef void* pthread_t;
typedef void* pthread_mutex_t;
typedef void* pthread_mutexattr_t;
typedef void* pthread_cond_t;
typedef void* sem_t;
typedef unsigned long u64;

// 128 signals in four words, with signal n at bit n - 1: signal 30 is bit 29 of bits[0].
typedef struct {
    unsigned bits[4];
} sigset_guest;

typedef struct {
    void (*handler)(int);
    unsigned flags;
    sigset_guest mask;
    unsigned padding;
} sigaction_guest;

// The clean-up record a guest provides for __pthread_cleanup_push_imp.
typedef struct {
    // The threads below keep this record in a local of the function that pushes it, so it stays
    // valid for as long as the handler is registered.
    void (*routine)(void*);
    void* arg;
    int onheap;
    int pad;
} cleanup_info;

extern int testReport(long value);
extern void testFinish(int code);
extern volatile long testValue;

extern int* __error(void);
extern int pthread_create(pthread_t* thread, const void* attr, void* (*entry)(void*), void* arg);
extern int pthread_join(pthread_t thread, void** value);
extern pthread_t pthread_self(void);
extern int sched_yield(void);
extern int sceKernelUsleep(unsigned microseconds);
extern int scePthreadSetprio(pthread_t thread, int priority);
extern void __pthread_cleanup_push_imp(void (*routine)(void*), void* arg, cleanup_info* info);
extern void __pthread_cleanup_pop_imp(int execute);

extern int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr);
extern int pthread_mutex_lock(pthread_mutex_t* mutex);
extern int pthread_mutex_unlock(pthread_mutex_t* mutex);
extern int pthread_mutex_trylock(pthread_mutex_t* mutex);
extern int pthread_mutex_destroy(pthread_mutex_t* mutex);
extern int pthread_mutexattr_init(pthread_mutexattr_t* attr);
extern int pthread_mutexattr_settype(pthread_mutexattr_t* attr, int type);
extern int pthread_mutexattr_destroy(pthread_mutexattr_t* attr);
extern int pthread_cond_init(pthread_cond_t* cond, const void* attr);
extern int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex);
extern int pthread_cond_signal(pthread_cond_t* cond);
extern int pthread_cond_broadcast(pthread_cond_t* cond);
extern int pthread_cond_reltimedwait_np(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                        unsigned usec);
extern int scePthreadCondTimedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, unsigned usec);
extern int pthread_cond_destroy(pthread_cond_t* cond);
extern int pthread_cancel(pthread_t thread);
extern int pthread_setcanceltype(int type, int* old_type);
extern int sem_init(sem_t* sem, int pshared, int value);
extern int sem_wait(sem_t* sem);
extern int sem_post(sem_t* sem);
extern int sem_destroy(sem_t* sem);
extern int sceKernelCreateSema(int* id, const char* name, unsigned attr, int init, int max,
                               const void* option);
extern int sceKernelWaitSema(int id, int need, unsigned* timeout);
extern int sceKernelSignalSema(int id, int count);
extern int sceKernelPollSema(int id, int need);
extern int sceKernelCancelSema(int id, int count, int* waiters);
extern int sceKernelDeleteSema(int id);
extern int sigaction(int sig, const sigaction_guest* act, sigaction_guest* old);
extern int sigprocmask(int how, const sigset_guest* set, sigset_guest* old);
extern int sigpending(sigset_guest* set);
extern int sigwait(const sigset_guest* set, int* sig);
extern int raise(int sig);
extern int pthread_kill(pthread_t thread, int sig);
extern int sceKernelInstallExceptionHandler(int sig, void (*handler)(int, void*));
extern int sceKernelRemoveExceptionHandler(int sig);

#define MUTEX_NORMAL 3
#define CANCEL_ASYNCHRONOUS 2
#define SIG_BLOCK 1
#define SIG_UNBLOCK 2
#define SIGSEGV_GUEST 11
#define SIGUSR1_GUEST 30
#define SIGUSR2_GUEST 31
#define SA_SIGINFO_GUEST 0x40
#define SEMA_PRIORITY 0
#define SEMA_FIFO 1

// Returns once the word has reached the value or gone past it, so it suits flags and rising
// counters alike. It polls every 200 microseconds and has no time limit: if the value never comes,
// the caller stays here.
static void WaitFor(const int* word, int value) {
    while (AtomicLoad(word) < value) {
        sceKernelUsleep(200);
    }
}

// ---- A mutex and condition-variable queue: 4 producers, 4 consumers, 100,000 items ----

#define ITEMS 100000
// Must divide ITEMS evenly, 25,000 each here. With 3 producers only 99,999 items would be made,
// consumed_total would never reach ITEMS and the consumers would not stop.
#define PRODUCERS 4
#define CONSUMERS 4
// Tiny next to ITEMS, so producers keep running into a full queue and both conditions get used.
#define SLOTS 64

// Guards all the queue state below, including the totals and seen, while the threads run.
// run_queue reads the results without it, but only after joining every thread.
static pthread_mutex_t queue_mutex;
static pthread_cond_t queue_not_empty;
static pthread_cond_t queue_not_full;
static int queue_items[SLOTS];
// A ring: the oldest item is at queue_head and the free slot is worked out from head and count, so
// no tail index has to be kept in step.
static int queue_head;
static int queue_count;
static int produced_total;
static int consumed_total;
static unsigned char seen[ITEMS];
static int timed_out_waits;

static void* Producer(void* arg) {
    // The number arrives inside the pointer itself. Producer 2 starts at 50,000 and makes items up
    // to 74,999, so no item is made by two producers.
    const int first = (int)(long)arg * (ITEMS / PRODUCERS);
    for (int i = 0; i < ITEMS / PRODUCERS; ++i) {
        pthread_mutex_lock(&queue_mutex);
        // The condition is tested again after each wake-up, because another producer may have
        // filled the slot before this one got the mutex back.
        while (queue_count == SLOTS) {
            // This variant returns a plain 60 on time-out. The consumer's call returns 0x8002003C
            // for the same event, and 0x3C is 60.
            if (pthread_cond_reltimedwait_np(&queue_not_full, &queue_mutex, 2000) == 60) {
                ++timed_out_waits;
            }
        }
        // Wraps round the ring: head 60 with 10 items queued puts the next one in slot 70 % 64 =
        // 6.
        queue_items[(queue_head + queue_count) % SLOTS] = first + i;
        ++queue_count;
        ++produced_total;
        pthread_cond_signal(&queue_not_empty);
        pthread_mutex_unlock(&queue_mutex);
    }
    return 0;
}

static void* Consumer(void* unused) {
    (void)unused;
    long taken = 0;
    for (;;) {
        pthread_mutex_lock(&queue_mutex);
        while (queue_count == 0 && consumed_total < ITEMS) {
            // Timed, so a consumer also notices the end without a final wake-up.
            if (scePthreadCondTimedwait(&queue_not_empty, &queue_mutex, 2000) ==
                (int)0x8002003C) {
                ++timed_out_waits;
            }
        }
        // An empty queue here means all items were consumed, since the loop above ends only for
        // that or for an item to take. Both were tested under the mutex, so no item can slip in
        // between.
        if (queue_count == 0) {
            pthread_mutex_unlock(&queue_mutex);
            return (void*)taken;
        }
        const int item = queue_items[queue_head];
        queue_head = (queue_head + 1) % SLOTS;
        --queue_count;
        ++consumed_total;
        ++taken;
        // A corrupt item number is not allowed to write outside the array; the item it replaced
        // shows up as missing. Stopping at 255 keeps a count from wrapping to 0 and looking like
        // an item never seen.
        if (item >= 0 && item < ITEMS && seen[item] < 255) {
            ++seen[item];
        }
        pthread_cond_signal(&queue_not_full);
        pthread_mutex_unlock(&queue_mutex);
    }
}

void* run_queue(void* unused) {
    (void)unused;
    testReport(pthread_mutex_init(&queue_mutex, 0));
    testReport(pthread_cond_init(&queue_not_empty, 0));
    testReport(pthread_cond_init(&queue_not_full, 0));
    pthread_t producers[PRODUCERS];
    pthread_t consumers[CONSUMERS];
    // Consumers are started first, so they are likely to meet an empty queue and go through the
    // timed wait.
    for (long i = 0; i < CONSUMERS; ++i) {
        pthread_create(&consumers[i], 0, Consumer, 0);
    }
    for (long i = 0; i < PRODUCERS; ++i) {
        pthread_create(&producers[i], 0, Producer, (void*)i);
    }
    for (int i = 0; i < PRODUCERS; ++i) {
        pthread_join(producers[i], 0);
    }
    // Adds up what each consumer returned, as a check independent of the shared consumed_total.
    long consumed = 0;
    for (int i = 0; i < CONSUMERS; ++i) {
        void* taken = 0;
        pthread_join(consumers[i], &taken);
        consumed += (long)taken;
    }
    long missing = 0;
    long duplicated = 0;
    for (int i = 0; i < ITEMS; ++i) {
        // Counted apart because one lost item and one delivered twice would cancel out in the
        // totals. Both should be 0.
        missing += seen[i] == 0;
        duplicated += seen[i] > 1;
    }
    testReport(produced_total);
    testReport(consumed);
    testReport(missing);
    testReport(duplicated);
    // Destroyed only after all the joins, when no thread can still be waiting on them or holding
    // the mutex.
    testReport(pthread_cond_destroy(&queue_not_empty));
    testReport(pthread_cond_destroy(&queue_not_full));
    testReport(pthread_mutex_destroy(&queue_mutex));
    return 0;
}

// ---- A broadcast to 120 waiters whose mutex the broadcaster does not hold ----

#define BROADCAST_WAITERS 120

// Used straight from their zeroed state with no init call, so whichever threads get there first
// also exercise the set-up of a zero handle.
static pthread_mutex_t crowd_mutex;
static pthread_cond_t crowd_cond;
static int crowd_waiting;
static int crowd_go;
static int crowd_woken;

static void* CrowdWaiter(void* unused) {
    (void)unused;
    pthread_mutex_lock(&crowd_mutex);
    // Counted under the mutex, which is given up only by the wait itself. Whoever later sees this
    // count while holding the mutex therefore knows that this thread is already waiting.
    ++crowd_waiting;
    while (!crowd_go) {
        pthread_cond_wait(&crowd_cond, &crowd_mutex);
    }
    ++crowd_woken;
    pthread_mutex_unlock(&crowd_mutex);
    return 0;
}

void* run_broadcast(void* unused) {
    (void)unused;
    pthread_t waiters[BROADCAST_WAITERS];
    long failures = 0;
    for (int i = 0; i < BROADCAST_WAITERS; ++i) {
        failures += pthread_create(&waiters[i], 0, CrowdWaiter, 0) != 0;
    }
    // All of them are asleep once each has counted itself and released the mutex.
    for (;;) {
        // The count is read and crowd_go set in one locked step. The mutex is released before the
        // broadcast, and no wake-up can be missed because all 120 threads are waiting by then.
        pthread_mutex_lock(&crowd_mutex);
        const int waiting = crowd_waiting;
        if (waiting == BROADCAST_WAITERS) {
            crowd_go = 1;
        }
        pthread_mutex_unlock(&crowd_mutex);
        if (waiting == BROADCAST_WAITERS) {
            break;
        }
        // Sleeps without the mutex, so the remaining waiters can get in and count themselves.
        sceKernelUsleep(500);
    }
    testReport(pthread_cond_broadcast(&crowd_cond));
    for (int i = 0; i < BROADCAST_WAITERS; ++i) {
        failures += pthread_join(waiters[i], 0) != 0;
    }
    testReport(failures);
    // Should be 120. Each waiter adds itself under the mutex, and all have been joined by now.
    testReport(crowd_woken);
    return 0;
}

// ---- Cancelling threads blocked in join, a condition wait, a semaphore wait and a deadlock ----

static int cleanups_run[4];
// The index means the same in blocked, cleanups_run and victims: 0 for the join, 1 for the
// condition wait, 2 for the semaphore and 3 for the deadlock.
static int blocked[4];
static int never_ends_release;
static pthread_mutex_t cancel_mutex;
static pthread_cond_t cancel_cond;
static sem_t cancel_sem;
static pthread_mutex_t deadlock_mutex;

// The argument is the index itself, carried in the pointer.
static void CountCleanup(void* arg) {
    AtomicAdd(&cleanups_run[(long)arg], 1);
}

// Its argument has to be the mutex, so index 1 is written in directly. A cancelled condition wait
// takes its mutex again before clean-up handlers run, so without this unlock it would stay locked
// after the thread ended.
static void UnlockCleanup(void* arg) {
    AtomicAdd(&cleanups_run[1], 1);
    pthread_mutex_unlock((pthread_mutex_t*)arg);
}

// Stays alive as the join target until run_cancel sets the flag; the 7 shows that it ended
// normally.
static void* NeverEnds(void* unused) {
    (void)unused;
    WaitFor(&never_ends_release, 1);
    return (void*)7;
}

static void* BlockedInJoin(void* target) {
    cleanup_info info;
    // Registered before the flag is set, so a cancellation sent on seeing the flag always finds
    // the handler in place.
    __pthread_cleanup_push_imp(CountCleanup, (void*)0, &info);
    AtomicStore(&blocked[0], 1);
    pthread_join((pthread_t)target, 0);
    // Reached only if the join returns instead of being cancelled. Zero removes the handler
    // without running it, so that case shows as a clean-up count of 0 and a thread value of 100.
    __pthread_cleanup_pop_imp(0);
    return (void*)100;
}

static void* BlockedInCondWait(void* unused) {
    (void)unused;
    cleanup_info info;
    pthread_mutex_lock(&cancel_mutex);
    __pthread_cleanup_push_imp(UnlockCleanup, &cancel_mutex, &info);
    AtomicStore(&blocked[1], 1);
    // Nothing signals this condition and a stray wake-up just waits again, so cancellation is the
    // only way out and there is no matching pop.
    for (;;) {
        pthread_cond_wait(&cancel_cond, &cancel_mutex);
    }
}

static void* BlockedInSemWait(void* unused) {
    (void)unused;
    cleanup_info info;
    __pthread_cleanup_push_imp(CountCleanup, (void*)2, &info);
    AtomicStore(&blocked[2], 1);
    sem_wait(&cancel_sem);
    __pthread_cleanup_pop_imp(0);
    return (void*)100;
}

// Relocks its own normal mutex: the console leaves the thread hanging there for good; only an
// asynchronous cancellation gets it out.
static void* SelfDeadlock(void* unused) {
    (void)unused;
    cleanup_info info;
    __pthread_cleanup_push_imp(CountCleanup, (void*)3, &info);
    // Set before the first lock because locking a mutex is not a cancellation point: with the
    // default deferred type the request would stay pending for ever.
    pthread_setcanceltype(CANCEL_ASYNCHRONOUS, 0);
    pthread_mutex_lock(&deadlock_mutex);
    // Set between the two locks, so the flag says that the first lock is done and the next step is
    // the one that hangs.
    AtomicStore(&blocked[3], 1);
    pthread_mutex_lock(&deadlock_mutex);
    __pthread_cleanup_pop_imp(0);
    return (void*)100;
}

void* run_cancel(void* unused) {
    (void)unused;
    pthread_mutex_init(&cancel_mutex, 0);
    pthread_cond_init(&cancel_cond, 0);
    sem_init(&cancel_sem, 0, 0);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The type matters: one that reported the relock as an error or counted it would let
    // SelfDeadlock run on and return 100.
    pthread_mutexattr_settype(&attr, MUTEX_NORMAL);
    pthread_mutex_init(&deadlock_mutex, &attr);
    pthread_mutexattr_destroy(&attr);

    pthread_t never_ends;
    pthread_t victims[4];
    pthread_create(&never_ends, 0, NeverEnds, 0);
    pthread_create(&victims[0], 0, BlockedInJoin, never_ends);
    pthread_create(&victims[1], 0, BlockedInCondWait, 0);
    pthread_create(&victims[2], 0, BlockedInSemWait, 0);
    pthread_create(&victims[3], 0, SelfDeadlock, 0);
    for (int i = 0; i < 4; ++i) {
        WaitFor(&blocked[i], 1);
    }
    // Let them reach their waits; a cancellation that comes earlier is acted on there anyway.
    sceKernelUsleep(20000);
    for (int i = 0; i < 4; ++i) {
        // All four are cancelled before any is joined, so one that fails to stop does not keep the
        // others from being asked.
        testReport(pthread_cancel(victims[i]));
    }
    for (int i = 0; i < 4; ++i) {
        void* value = 0;
        // Three reports per victim: the join result, the thread's value and its clean-up count.
        // The count should be 1, and a value of 100 would mean the wait simply returned.
        testReport(pthread_join(victims[i], &value));
        testReport((long)value);
        testReport(AtomicLoad(&cleanups_run[i]));
    }
    // The condition wait's handler released the mutex it held again.
    testReport(pthread_mutex_trylock(&cancel_mutex));
    pthread_mutex_unlock(&cancel_mutex);
    // The thread that was being joined is untouched and still joins normally.
    AtomicStore(&never_ends_release, 1);
    void* value = 0;
    testReport(pthread_join(never_ends, &value));
    testReport((long)value);
    return 0;
}

// ---- An exception handler repairs a fault; a masked signal stays pending ----

// The lowest page is never mapped: writes there fault.
#define PROTECTED_ADDRESS 16
// Written by the assembly in FaultAndRecover just before the fault and read by the handler, which
// is how the right stack pointer gets from one to the other.
static volatile u64 fault_rsp;
static volatile u64 fault_address;
static int exception_calls;
// A label defined inside the assembly below. Declared as an array, so that its name gives the
// address of the code.
extern char fault_resume[];

// Repairs nothing at the faulting address. It edits the saved registers, so returning from the
// handler carries on at fault_resume with the earlier stack pointer instead of repeating the
// write.
static void RepairingHandler(int sig, void* context) {
    // The console's context record: RIP at byte 224, RSP at byte 248.
    *(u64*)((char*)context + 224) = (u64)fault_resume;
    *(u64*)((char*)context + 248) = fault_rsp;
    fault_address = *(u64*)((char*)context + 200);
    // Adds the signal number and not 1, so a single SIGSEGV leaves 11 and the counter shows which
    // signal came as well as how often.
    AtomicAdd(&exception_calls, sig);
}

// Kept out of line because the assembly defines a global label: a second inlined copy would define
// it twice.
__attribute__((noinline)) static long FaultAndRecover(void) {
    long marker = 0;
    // Saves RSP, moves it down 4096 bytes and writes to address 16, which faults. The handler
    // resumes at the label, so the instruction loading 99 into RSP is skipped and marker becomes
    // 1. The restored RSP matters at once, since marker and the function's return both rely on the
    // stack.
    __asm__ volatile("movq %%rsp, %0\n\t"
                     // A stack pointer the handler must put back.
                     "leaq -4096(%%rsp), %%rsp\n\t"
                     "movl $1, (%2)\n\t"
                     "movq $99, %%rsp\n\t"
                     ".globl fault_resume\n"
                     "fault_resume:\n\t"
                     "movq $1, %1\n\t"
                     : "=m"(fault_rsp), "+m"(marker)
                     : "r"((long)PROTECTED_ADDRESS)
                     : "memory");
    return marker;
}

static int signal_handler_calls;
// Shared by two threads in turn: MaskedThread sets 1 and WaitsForSignal sets 2. The second wait
// must ask for 2, because the 1 is still there.
static int masked_ready;
static int masked_sent;

static void CountingHandler(int sig) {
    (void)sig;
    AtomicAdd(&signal_handler_calls, 1);
}

static void* MaskedThread(void* unused) {
    (void)unused;
    sigset_guest set = {{0, 0, 0, 0}};
    set.bits[0] = 1u << (SIGUSR1_GUEST - 1);
    // Blocked before the ready flag is set, so the signal cannot arrive while it is still
    // deliverable.
    sigprocmask(SIG_BLOCK, &set, 0);
    AtomicStore(&masked_ready, 1);
    WaitFor(&masked_sent, 1);
    sigset_guest pending = {{0, 0, 0, 0}};
    sigpending(&pending);
    // Packs four observations into one value: pending in bit 0, handler calls before unblocking
    // from bit 4, calls after it from bit 8 and the result of unblocking from bit 12. Pending,
    // none, one and success make 0x101, or 257.
    long result = (pending.bits[0] >> (SIGUSR1_GUEST - 1)) & 1;
    result |= (long)AtomicLoad(&signal_handler_calls) << 4;
    const int unmasked = sigprocmask(SIG_UNBLOCK, &set, 0);
    // The handler ran before sigprocmask returned.
    result |= (long)AtomicLoad(&signal_handler_calls) << 8;
    result |= (long)unmasked << 12;
    return (void*)result;
}

static void* WaitsForSignal(void* unused) {
    (void)unused;
    sigset_guest set = {{0, 0, 0, 0}};
    set.bits[0] = 1u << (SIGUSR2_GUEST - 1);
    // Must come before the ready flag: a signal sent early then stays pending for sigwait instead
    // of being acted on.
    sigprocmask(SIG_BLOCK, &set, 0);
    AtomicStore(&masked_ready, 2);
    int sig = 0;
    const int result = sigwait(&set, &sig);
    return (void*)(long)(result == 0 ? sig : -1);
}

void* run_signals(void* unused) {
    (void)unused;
    // The repaired fault.
    testReport(sceKernelInstallExceptionHandler(SIGSEGV_GUEST, RepairingHandler));
    testReport(FaultAndRecover());
    testReport(AtomicLoad(&exception_calls));
    testReport((long)fault_address);
    testReport(sceKernelInstallExceptionHandler(SIGSEGV_GUEST, RepairingHandler));
    testReport(sceKernelRemoveExceptionHandler(SIGSEGV_GUEST));
    testReport(sceKernelInstallExceptionHandler(2, RepairingHandler));

    // A signal sent to a thread that masks it.
    sigaction_guest action = {CountingHandler, 0, {{0, 0, 0, 0}}, 0};
    testReport(sigaction(SIGUSR1_GUEST, &action, 0));
    pthread_t masked;
    pthread_create(&masked, 0, MaskedThread, 0);
    WaitFor(&masked_ready, 1);
    testReport(pthread_kill(masked, SIGUSR1_GUEST));
    // Gives a wrongly delivered signal time to run the handler, so that the count of 0 expected
    // next means something.
    sceKernelUsleep(20000);
    testReport(AtomicLoad(&signal_handler_calls));
    // Set only after the count was read. The thread then unblocks the signal, and the handler call
    // that follows would otherwise get into that report.
    AtomicStore(&masked_sent, 1);
    void* value = 0;
    pthread_join(masked, &value);
    testReport((long)value);

    // raise runs the handler on the calling thread before it returns.
    testReport(raise(SIGUSR1_GUEST));
    // 2 by now: one call when MaskedThread unblocked the signal and one from raise.
    testReport(AtomicLoad(&signal_handler_calls));

    // sigwait takes a signal sent to a thread that blocks it.
    pthread_t waiter;
    pthread_create(&waiter, 0, WaitsForSignal, 0);
    WaitFor(&masked_ready, 2);
    testReport(pthread_kill(waiter, SIGUSR2_GUEST));
    pthread_join(waiter, &value);
    testReport((long)value);

    // Out-of-range signal numbers and an ended thread.
    testReport(sigaction(0, &action, 0));
    // Read straight after the failing call, before another call can replace it.
    testReport(*__error());
    // A set holds 4 * 32 = 128 signals, so 129 is the first number past the end.
    testReport(sigaction(129, &action, 0));
    testReport(pthread_kill(pthread_self(), -1));
    testReport(pthread_kill(waiter, SIGUSR1_GUEST));
    return 0;
}

// ---- Kernel semaphores: wake order, cancel and delete ----

static int sema_id;
static int wake_order[8];
static int wake_count;
// Only ever goes up and is not reset between the parts, so StartWaiter waits for a rise over the
// value it read and not for a fixed number.
static int sema_ready;

// Filled in by run_semaphores on its own stack and written to by the waiter, so each one has to be
// joined before its record is read or goes away.
struct SemaWaiterArgs {
    int priority;
    int need;
    int tag;
    int result;
};

static void* SemaWaiter(void* arg) {
    struct SemaWaiterArgs* const args = (struct SemaWaiterArgs*)arg;
    // The thread sets its own priority before it counts itself, so the order is already right when
    // it joins the queue.
    scePthreadSetprio(pthread_self(), args->priority);
    AtomicAdd(&sema_ready, 1);
    // Ten seconds, so a waiter that is never woken ends with an error in result instead of hanging
    // the test.
    unsigned timeout = 10000000;
    args->result = sceKernelWaitSema(sema_id, args->need, &timeout);
    // AtomicAdd gives the new count, so taking 1 off makes the first thread woken fill slot 0.
    // Each thread gets a slot of its own without a lock.
    wake_order[AtomicAdd(&wake_count, 1) - 1] = args->tag;
    return 0;
}

static void StartWaiter(pthread_t* thread, struct SemaWaiterArgs* args) {
    // Read before the thread exists; read afterwards, it might already include the new thread and
    // the wait would never end. Starting waiters one at a time is what fixes their order of
    // arrival.
    const int before = AtomicLoad(&sema_ready);
    pthread_create(thread, 0, SemaWaiter, args);
    WaitFor(&sema_ready, before + 1);
    // It is queued moments after it counted itself.
    sceKernelUsleep(30000);
}

void* run_semaphores(void* unused) {
    (void)unused;
    // Priority order: B and D (500, in arrival order), then C (600), then A (700). A signal is
    // served to every waiter whose need fits, in that order.
    testReport(sceKernelCreateSema(&sema_id, "order", SEMA_PRIORITY, 0, 10, 0));
    testReport(sema_id);
    struct SemaWaiterArgs args[4] = {{700, 2, 'A', -1}, {500, 1, 'B', -1}, {600, 3, 'C', -1},
                                     {500, 1, 'D', -1}};
    pthread_t threads[4];
    for (int i = 0; i < 4; ++i) {
        StartWaiter(&threads[i], &args[i]);
    }
    // The first two signals wake B and D. After the third the count is 2: C needs 3 and is passed
    // over, A needs 2 and wakes. The fourth wakes C, so the order reported is B, D, A, C.
    const int signals[4] = {1, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        testReport(sceKernelSignalSema(sema_id, signals[i]));
        // Lets the woken thread record itself before the next signal, so that wake_order shows the
        // semaphore's choice and not a race between two woken threads.
        WaitFor(&wake_count, i + 1);
    }
    for (int i = 0; i < 4; ++i) {
        pthread_join(threads[i], 0);
        testReport(wake_order[i]);
        testReport(args[i].result);
    }
    // The signals add up to 7 and so do the needs, so nothing should be left for this poll to
    // take.
    testReport(sceKernelPollSema(sema_id, 1));

    // Cancel wakes every waiter with its own code and restores the creation count.
    wake_count = 0;
    testReport(sceKernelCreateSema(&sema_id, "cancel", SEMA_FIFO, 2, 10, 0));
    // Each need is above the initial count of 2, so all three have to wait.
    struct SemaWaiterArgs cancelled[3] = {{700, 5, 1, -1}, {700, 6, 2, -1}, {700, 7, 3, -1}};
    for (int i = 0; i < 3; ++i) {
        StartWaiter(&threads[i], &cancelled[i]);
    }
    int waiters = -1;
    testReport(sceKernelCancelSema(sema_id, -1, &waiters));
    testReport(waiters);
    for (int i = 0; i < 3; ++i) {
        pthread_join(threads[i], 0);
        testReport(cancelled[i].result);
    }
    // Takes both restored units at once; the poll for 1 after it then finds the count at 0. That
    // also makes the two waiters of the delete test block, although they need just 1.
    testReport(sceKernelPollSema(sema_id, 2));
    testReport(sceKernelPollSema(sema_id, 1));

    // Delete wakes them with theirs, and the id is the next one handed out.
    const int deleted_id = sema_id;
    struct SemaWaiterArgs deleted[2] = {{700, 1, 1, -1}, {700, 1, 2, -1}};
    for (int i = 0; i < 2; ++i) {
        StartWaiter(&threads[i], &deleted[i]);
    }
    testReport(sceKernelDeleteSema(sema_id));
    for (int i = 0; i < 2; ++i) {
        pthread_join(threads[i], 0);
        testReport(deleted[i].result);
    }
    // Tried before the next create, which takes over the same id: after that the call would reach
    // the new semaphore.
    testReport(sceKernelSignalSema(deleted_id, 1));
    testReport(sceKernelCreateSema(&sema_id, "again", SEMA_FIFO, 0, 1, 0));
    testReport(sema_id == deleted_id);

    // Time-outs in microseconds: 0 fails at once, a short one runs out, a signalled one leaves
    // the time not used.
    unsigned timeout = 0;
    testReport(sceKernelWaitSema(sema_id, 1, &timeout));
    testReport(timeout);
    timeout = 20000;
    testReport(sceKernelWaitSema(sema_id, 1, &timeout));
    testReport(timeout);
    testReport(sceKernelSignalSema(sema_id, 1));
    timeout = 5000000;
    // The unit is already there from the signal above, so this returns without waiting and most of
    // the five seconds should be left.
    testReport(sceKernelWaitSema(sema_id, 1, &timeout));
    testReport(timeout > 0 && timeout <= 5000000);
    // The semaphore was created with a maximum of 1, so a signal of 2 goes past it.
    testReport(sceKernelSignalSema(sema_id, 2));
    testReport(sceKernelDeleteSema(sema_id));
    testReport(sceKernelDeleteSema(sema_id));
    return 0;
}

// ---- Addresses the game should never pass: each call answers instead of faulting ----

// Inside the guest's range, with nothing mapped there (the test checks).
#define WILD ((void*)0x7FFFFF0000ul)

static void* Nothing(void* unused) {
    (void)unused;
    return 0;
}

void* run_wild_pointers(void* unused) {
    (void)unused;
    // The start routine is valid in both calls, so the address for the new handle is the only
    // thing wrong.
    testReport(pthread_create(0, 0, Nothing, 0));
    testReport(pthread_create((pthread_t*)WILD, 0, Nothing, 0));
    // The bad address is read as the new action here and written as the old one two calls below,
    // which covers both directions.
    testReport(sigaction(SIGUSR2_GUEST, (const sigaction_guest*)WILD, 0));
    testReport(*__error());
    testReport(sigaction(SIGUSR2_GUEST, 0, (sigaction_guest*)WILD));
    testReport(*__error());
    testReport(pthread_mutex_lock((pthread_mutex_t*)WILD));
    testReport(pthread_mutex_unlock((pthread_mutex_t*)WILD));
    testReport(pthread_cond_signal((pthread_cond_t*)WILD));
    testReport(sem_wait((sem_t*)WILD));
    testReport(*__error());
    int id = -1;
    testReport(sceKernelCreateSema((int*)WILD, "wild", SEMA_FIFO, 0, 1, 0));
    testReport(sceKernelCreateSema(&id, (const char*)WILD, SEMA_FIFO, 0, 1, 0));
    testReport(sceKernelCreateSema(&id, "wild", SEMA_FIFO, 0, 1, 0));
    // The semaphore is real and its count is 0, so the time-out pointer is the only bad argument.
    testReport(sceKernelWaitSema(id, 1, (unsigned*)WILD));
    testReport(sceKernelDeleteSema(id));
    return 0;
}

// ---- Handle words that hold no object: each call answers instead of following them ----

static u64 not_an_object[16];

void* run_made_up_handles(void* unused) {
    (void)unused;
    // Two kinds of bad handle: an address with nothing mapped, and readable memory that holds only
    // zeros. The second does not fault when followed, so it has to be recognised as no object in
    // another way.
    void* const values[] = {WILD, (void*)not_an_object};
    for (int i = 0; i < 2; ++i) {
        // The word is an ordinary local and only the value in it is made up, unlike the calls
        // above where the address of the word itself was bad.
        pthread_mutex_t mutex = values[i];
        testReport(pthread_mutex_lock(&mutex));
        testReport(pthread_mutex_unlock(&mutex));
        testReport(pthread_mutex_destroy(&mutex));
        pthread_cond_t cond = values[i];
        testReport(pthread_cond_signal(&cond));
        testReport(pthread_cond_destroy(&cond));
        sem_t sem = values[i];
        testReport(sem_post(&sem));
        testReport(*__error());
    }
    // A copy of a handle kept past the destroy of its mutex.
    pthread_mutex_t mutex;
    testReport(pthread_mutex_init(&mutex, 0));
    // Copied before the destroy, so it keeps the old value whatever the destroy does to mutex.
    pthread_mutex_t copy = mutex;
    testReport(pthread_mutex_destroy(&mutex));
    testReport(pthread_mutex_lock(&copy));
    testReport(pthread_mutex_destroy(&copy));
    // Zero if no call wrote to the first or last word of the array while treating it as an object.
    testReport(not_an_object[0] | not_an_object[15]);
    return 0;
}

// The program's own entry does no testing: it calls testFinish with code 0, and the run_*
// functions run on threads the test creates. Should the call return, hlt faults in user mode, so
// execution cannot run on into whatever follows.
__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "    xor %edi, %edi\n"
        "    call testFinish@PLT\n"
        "    hlt\n");
