// Guest threads, clocks and fibers as a game drives them: every kernel call here is an import
// bound by NID. Each run_* function is the start routine of a guest thread the test creates;
// it reports what it saw through testReport.
#include "guest_atomic.h"

// Handles are plain pointers here, so the tests can compare them with ==, store them as long for
// counting, and let 0 mean that no thread has been recorded yet.
typedef void* pthread_t;
typedef void* pthread_attr_t;
typedef unsigned long u64;

struct timespec_guest {
    long tv_sec;
    long tv_nsec;
};

// The fiber record; the library owns its layout.
typedef struct {
    // 15 words of 8 bytes reserve 120 bytes, aligned to 8.
    u64 words[15];
} Fiber;

extern int testReport(long value);
extern void testFinish(int code);
extern volatile long testValue;

// Returns the address of the calling thread's own errno, so *__error() can be both read and
// assigned, and the pointer must not be handed to another thread.
extern int* __error(void);
extern int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*),
                          void* arg);
extern int scePthreadCreate(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*),
                            void* arg, const char* name);
extern int pthread_join(pthread_t thread, void** value);
extern void pthread_exit(void* value) __attribute__((noreturn));
extern pthread_t pthread_self(void);
extern int pthread_attr_init(pthread_attr_t* attr);
extern int pthread_attr_destroy(pthread_attr_t* attr);
extern int pthread_attr_setdetachstate(pthread_attr_t* attr, int state);
extern int pthread_once(long* once, void (*routine)(void));
extern int pthread_key_create(int* key, void (*destructor)(void*));
extern int pthread_setspecific(int key, const void* value);
extern void* pthread_getspecific(int key);
extern int sched_yield(void);
extern int sceKernelUsleep(unsigned microseconds);
extern int nanosleep(const struct timespec_guest* request, struct timespec_guest* remaining);
extern u64 sceKernelGetProcessTime(void);

extern int _sceFiberInitializeImpl(Fiber* fiber, const char* name,
                                   void (*entry)(u64 arg_on_initialize, u64 arg_on_run),
                                   u64 arg_on_initialize, void* context, u64 context_size,
                                   const void* opt, unsigned build_version);
extern int sceFiberRun(Fiber* fiber, u64 arg_on_run, u64* arg_on_return);
extern int sceFiberSwitch(Fiber* fiber, u64 arg_on_run, u64* arg_on_run_out);
extern int sceFiberReturnToThread(u64 arg_on_return, u64* arg_on_run_out);
extern int sceFiberFinalize(Fiber* fiber);

#define PTHREAD_CREATE_DETACHED 1
#define FIBER_BUILD_VERSION 0x5000000
#define FIBER_STACK 0x8000


// Counts a value only at its first position, by looking for an equal one among the entries before
// it: {5, 7, 5} gives 2. An entry nobody filled in still counts, as the value 0. The work grows
// with the square of count, which is fine for the few hundred entries used here.
static int CountDistinct(const long* values, int count) {
    int distinct = 0;
    for (int i = 0; i < count; ++i) {
        int seen = 0;
        for (int j = 0; j < i && !seen; ++j) {
            seen = values[j] == values[i];
        }
        distinct += !seen;
    }
    return distinct;
}

// Many threads at once, each with its own errno, TLS and thread-specific value.

#define WORKERS 16

// Each new thread must start with its own copy holding 11; Worker tests that before it writes to
// it.
__thread long tls_slot = 11;
static int specific_key;
static int destructor_calls;
static int workers_arrived;
static long worker_tls_address[WORKERS];

// Runs on the exiting threads, several of which may end together, hence the atomic add.
static void CountDestructor(void* value) {
    (void)value;
    AtomicAdd(&destructor_calls, 1);
}

// Packs the worker's number and four check bits into its exit value. Worker 3 with every check
// passed returns (3 << 8) | 15 = 783; a missing low bit names the check that failed: 1 for the
// initial state, 2 for errno, 4 for TLS, 8 for the thread-specific value.
static void* Worker(void* arg) {
    const long i = (long)arg;
    const int saw_initial_tls = tls_slot == 11 && *__error() == 0;
    *__error() = 1000 + (int)i;
    tls_slot = 500 + i;
    // The + 1 keeps worker 0 from storing null, for which a key's destructor is not called; all 16
    // workers then add to destructor_calls.
    pthread_setspecific(specific_key, (void*)(i + 1));
    worker_tls_address[i] = (long)&tls_slot;
    // Nobody checks before everybody has written.
    AtomicAdd(&workers_arrived, 1);
    // The wait also keeps all 16 threads alive at once, so no TLS block can be freed and given to
    // a later worker, and the recorded addresses can be expected to differ.
    while (AtomicLoad(&workers_arrived) < WORKERS) {
        sched_yield();
    }
    long result = i << 8;
    result |= saw_initial_tls ? 1 : 0;
    result |= *__error() == 1000 + i ? 2 : 0;
    result |= tls_slot == 500 + i ? 4 : 0;
    result |= pthread_getspecific(specific_key) == (void*)(i + 1) ? 8 : 0;
    // Odd workers leave through pthread_exit and even ones by returning, so join has to deliver
    // the value from both. Bit 1 of the index picks the create call, which gives all four
    // combinations.
    if (i & 1) {
        pthread_exit((void*)result);
    }
    return (void*)result;
}

void* run_threads(void* unused) {
    (void)unused;
    *__error() = 77;
    testReport(pthread_key_create(&specific_key, CountDestructor));
    pthread_t threads[WORKERS];
    for (long i = 0; i < WORKERS; ++i) {
        const int created = (i & 2) ? scePthreadCreate(&threads[i], 0, Worker, (void*)i, "worker")
                                    : pthread_create(&threads[i], 0, Worker, (void*)i);
        if (created != 0) {
            testReport(-1);
            return 0;
        }
    }
    // Joining in index order makes the reports come in worker order, whatever order the threads
    // end in. It also has to come before the destructor count is read, since the destructors run
    // while the threads exit.
    for (int i = 0; i < WORKERS; ++i) {
        void* value = 0;
        const int joined = pthread_join(threads[i], &value);
        testReport(joined == 0 ? (long)value : -1);
    }
    testReport(AtomicLoad(&destructor_calls));
    testReport(CountDistinct(worker_tls_address, WORKERS));
    // Still 77 if the workers' values from 1000 up went to their own errno and not to this
    // thread's.
    testReport(*__error());
    return 0;
}

// pthread_once raced from several threads.

#define RACERS 8

static long once_control;
static int once_runs;
static volatile int once_effect;
static volatile int racers_go;

static void OnceRoutine(void) {
    // Long enough that the others arrive while it runs.
    sceKernelUsleep(20000);
    AtomicAdd(&once_runs, 1);
    once_effect = 1;
}

static void* Racer(void* unused) {
    (void)unused;
    // Holds the racers until all of them exist, so that they reach pthread_once close together and
    // not one after another as they are created.
    while (!racers_go) {
        sched_yield();
    }
    const int result = pthread_once(&once_control, OnceRoutine);
    // Reading once_effect straight after the call shows whether a caller that lost the race was
    // held until the routine had finished; one let through early would see 0 and return 0.
    return (void*)(long)(result == 0 && once_effect == 1);
}

void* run_once_race(void* unused) {
    (void)unused;
    pthread_t threads[RACERS];
    for (int i = 0; i < RACERS; ++i) {
        if (pthread_create(&threads[i], 0, Racer, 0) != 0) {
            testReport(-1);
            return 0;
        }
    }
    racers_go = 1;
    long saw_effect = 0;
    for (int i = 0; i < RACERS; ++i) {
        void* value = 0;
        pthread_join(threads[i], &value);
        saw_effect += (long)value;
    }
    // With correct once handling the four reports are 8, 1, 0 and 1: every racer saw the effect,
    // the routine ran once, and a late call succeeds without running it again.
    testReport(saw_effect);
    testReport(AtomicLoad(&once_runs));
    testReport(pthread_once(&once_control, OnceRoutine));
    testReport(AtomicLoad(&once_runs));
    return 0;
}

// Hundreds of short-lived detached threads.

#define CHURN_BATCHES 30
#define CHURN_BATCH 10
#define CHURN_TOTAL (CHURN_BATCHES * CHURN_BATCH)

static long churn_record[CHURN_TOTAL];
static long churn_stack[CHURN_TOTAL];
static int churn_done;

// Each thread writes only the slots of its own index, so the arrays need no lock. The increment
// comes last because the creator takes it as the sign that both slots are filled.
static void* Churn(void* arg) {
    const long i = (long)arg;
    volatile long local = i;
    churn_record[i] = (long)pthread_self();
    // The address of a local stands for the stack the thread ran on; equal addresses from two
    // threads mean that the stack memory was used again.
    churn_stack[i] = (long)&local;
    AtomicAdd(&churn_done, 1);
    return 0;
}

void* run_detached_churn(void* unused) {
    (void)unused;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    long failures = 0;
    for (int batch = 0; batch < CHURN_BATCHES; ++batch) {
        for (int j = 0; j < CHURN_BATCH; ++j) {
            pthread_t thread;
            failures +=
                pthread_create(&thread, &attr, Churn, (void*)(long)(batch * CHURN_BATCH + j)) != 0;
        }
        // Detached threads can't be joined, so the counter stands in for a join. Failed creations
        // are subtracted because they never add to it: after the third batch with 2 failures the
        // wait is for 30 - 2 = 28.
        while (AtomicLoad(&churn_done) < (batch + 1) * CHURN_BATCH - failures) {
            sceKernelUsleep(100);
        }
        // Room for the host threads under them to end, so their records can be taken back.
        sceKernelUsleep(5000);
    }
    pthread_attr_destroy(&attr);
    testReport(failures);
    testReport(AtomicLoad(&churn_done));
    // A result below 300 means that some threads were given the handle, or on the next line the
    // stack address, of an earlier one.
    testReport(CountDistinct(churn_record, CHURN_TOTAL));
    testReport(CountDistinct(churn_stack, CHURN_TOTAL));
    return 0;
}

// Fibers: two that switch back and forth, and one resumed on another thread.

static Fiber fiber_ping;
static Fiber fiber_pong;
static Fiber fiber_migrant;
static char stack_ping[FIBER_STACK] __attribute__((aligned(16)));
static char stack_pong[FIBER_STACK] __attribute__((aligned(16)));
static char stack_migrant[FIBER_STACK] __attribute__((aligned(16)));
// Both fibers append here without atomics, because they take turns on the one thread that runs
// them.
static long trace[16];
static int trace_length;

// Started with 10, Ping and Pong raise the value by one at each switch and record 110, 211, 112,
// 213, 114, 215. The last switch back brings 16, which ends up in the caller's back. The hundreds
// digit is the initialize argument and tells which fiber wrote the entry.
static void Ping(u64 arg_on_initialize, u64 arg_on_run) {
    u64 value = arg_on_run;
    for (int i = 0; i < 3; ++i) {
        trace[trace_length++] = (long)(arg_on_initialize * 100 + value);
        sceFiberSwitch(&fiber_pong, value + 1, &value);
    }
    sceFiberReturnToThread(value, 0);
}

// The first value comes in as arg_on_run, later ones through the out pointer of the switch. The
// loop has no exit: Pong stays suspended in its last switch once Ping returns to the thread.
static void Pong(u64 arg_on_initialize, u64 arg_on_run) {
    u64 value = arg_on_run;
    for (;;) {
        trace[trace_length++] = (long)(arg_on_initialize * 100 + value);
        sceFiberSwitch(&fiber_ping, value + 1, &value);
    }
}

static pthread_t migrant_first;
static pthread_t migrant_second;
static u64 migrant_resumed_with;
static volatile int migrant_release;

static void Migrant(u64 arg_on_initialize, u64 arg_on_run) {
    (void)arg_on_initialize;
    migrant_first = pthread_self();
    u64 value = 0;
    // Suspends the fiber in the middle of its function. The first run passes 5 and gets 6 back;
    // the next sceFiberRun continues after this call, with its argument 40 in value, and gets 41.
    sceFiberReturnToThread(arg_on_run + 1, &value);
    // Asked again after the resume, since the same fiber stack is now carried by another thread
    // and the answer has to change with it.
    migrant_second = pthread_self();
    migrant_resumed_with = value;
    sceFiberReturnToThread(value + 1, 0);
}

// Runs the migrant fiber; the first runner stays alive until released, so the second runner
// is another thread and not a reused record.
static void* RunMigrant(void* arg) {
    u64 back = 0;
    const int result = sceFiberRun(&fiber_migrant, (u64)arg, &back);
    // The argument 5 marks the first runner; the second, started with 40, goes straight to its
    // return.
    while (arg == (void*)5 && !migrant_release) {
        sched_yield();
    }
    return (void*)(result == 0 ? (long)back : -1);
}

void* run_fibers(void* unused) {
    (void)unused;
    testReport(_sceFiberInitializeImpl(&fiber_ping, "ping", Ping, 1, stack_ping, FIBER_STACK, 0,
                                       FIBER_BUILD_VERSION));
    testReport(_sceFiberInitializeImpl(&fiber_pong, "pong", Pong, 2, stack_pong, FIBER_STACK, 0,
                                       FIBER_BUILD_VERSION));
    u64 back = 0;
    testReport(sceFiberRun(&fiber_ping, 10, &back));
    testReport((long)back);
    for (int i = 0; i < trace_length; ++i) {
        testReport(trace[i]);
    }
    testReport(sceFiberFinalize(&fiber_ping));
    testReport(sceFiberFinalize(&fiber_pong));

    testReport(_sceFiberInitializeImpl(&fiber_migrant, "migrant", Migrant, 0, stack_migrant,
                                       FIBER_STACK, 0, FIBER_BUILD_VERSION));
    pthread_t first;
    pthread_t second;
    void* first_value = 0;
    void* second_value = 0;
    pthread_create(&first, 0, RunMigrant, (void*)5);
    while (migrant_first == 0) {
        sched_yield();
    }
    pthread_create(&second, 0, RunMigrant, (void*)40);
    pthread_join(second, &second_value);
    // Set only after the second runner has been joined, so the two threads overlap for the whole
    // of the second run.
    migrant_release = 1;
    pthread_join(first, &first_value);
    testReport((long)first_value);
    testReport((long)second_value);
    testReport(migrant_first == first);
    testReport(migrant_second == second);
    testReport((long)migrant_resumed_with);
    testReport(sceFiberFinalize(&fiber_migrant));
    return 0;
}

// Sleeps against the process clock.

void* run_sleeps(void* unused) {
    (void)unused;
    const u64 start = sceKernelGetProcessTime();
    testReport(sceKernelUsleep(20000));
    const u64 after_usleep = sceKernelGetProcessTime();
    // 30,000,000 ns is 30 ms, against the 20 ms of the sleep before.
    const struct timespec_guest request = {0, 30000000};
    struct timespec_guest remaining = {-1, -1};
    testReport(nanosleep(&request, &remaining));
    const u64 after_nanosleep = sceKernelGetProcessTime();
    testReport(sceKernelUsleep(0));
    // The clock was read right after each of the two sleeps, so each difference covers one of
    // them, and the zero-length sleep falls outside both.
    testReport((long)(after_usleep - start));
    testReport((long)(after_nanosleep - after_usleep));
    return 0;
}

// Counts until the host changes testValue; the host pauses it meanwhile.

volatile long spin_count;

void* run_spin(void* unused) {
    (void)unused;
    // The host's change has to come after this read, or the loop takes the new value as its
    // starting point and keeps spinning.
    const long initial = testValue;
    while (testValue == initial) {
        // The counter is volatile, so every step reaches memory and the count can be watched from
        // outside while the loop runs.
        spin_count = spin_count + 1;
    }
    return (void*)spin_count;
}

// Benchmarks: one call of each kind per iteration, on a guest thread.

static void* Empty(void* unused) {
    return unused;
}

// Joins each thread before creating the next, so at most one is alive at a time. The first failure
// ends the run with -1, and join is skipped when create failed, as thread then holds no handle.
long bench_create_join(long iterations) {
    for (long i = 0; i < iterations; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, 0, Empty, 0) != 0 || pthread_join(thread, 0) != 0) {
            return -1;
        }
    }
    return 0;
}

long bench_usleep0(long iterations) {
    for (long i = 0; i < iterations; ++i) {
        sceKernelUsleep(0);
    }
    return 0;
}

long bench_yield(long iterations) {
    for (long i = 0; i < iterations; ++i) {
        sched_yield();
    }
    return 0;
}

// The entry point calls testFinish(0) and starts none of the tests itself. The hlt is a privileged
// instruction, so execution traps there if the call ever returns.
__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "    xor %edi, %edi\n"
        "    call testFinish@PLT\n"
        "    hlt\n");
