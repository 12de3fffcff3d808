// Event queues and event flags as a game drives them: every kernel call here is an import bound
// by NID. Each run_* function is the start routine of a guest thread the test creates; it
// reports what it saw through testReport.
#include "guest_atomic.h"

// Each run_ function creates a queue or flag, drives it, reports every step in a fixed order and
// deletes it again. Where a second thread has to be asleep in a wait, it first raises an atomic
// counter; the starter watches that counter through WaitFor and then sleeps a little longer,
// because the counter moves just before the wait begins. The counters are file statics, and
// ping_ready and flag_done are never reset, so run_user_events and run_event_flags rely on
// starting with them at zero.
typedef void* pthread_t;
typedef unsigned long u64;
typedef void* event_flag_t;

// The kernel reads and writes this record, so field order and sizes are fixed: 32 bytes, with data
// at byte 16 and udata at byte 24.
typedef struct {
    u64 ident;
    short filter;
    unsigned short flags;
    unsigned fflags;
    long data;
    u64 udata;
} kevent_t;

typedef struct {
    long tv_sec;
    long tv_nsec;
} timespec_t;

extern int testReport(long value);
extern void testFinish(int code);
extern volatile long testValue;

extern int* __error(void);
extern int pthread_create(pthread_t* thread, const void* attr, void* (*entry)(void*), void* arg);
extern int pthread_join(pthread_t thread, void** value);
extern pthread_t pthread_self(void);
extern int scePthreadSetprio(pthread_t thread, int priority);
extern int sceKernelUsleep(unsigned microseconds);
extern u64 sceKernelGetProcessTime(void);
extern int close(int fd);

extern int sceKernelCreateEqueue(u64* eq, const char* name);
extern int sceKernelDeleteEqueue(u64 eq);
extern int sceKernelWaitEqueue(u64 eq, kevent_t* events, int capacity, int* count,
                               unsigned* timeout);
extern int sceKernelAddUserEvent(u64 eq, int id);
extern int sceKernelAddUserEventEdge(u64 eq, int id);
extern int sceKernelTriggerUserEvent(u64 eq, int id, void* udata);
extern int sceKernelAddTimerEvent(u64 eq, int id, unsigned usec, void* udata);
extern int sceKernelDeleteTimerEvent(u64 eq, int id);
extern u64 sceKernelGetEventId(const kevent_t* event);
extern int sceKernelGetEventFilter(const kevent_t* event);
extern long sceKernelGetEventData(const kevent_t* event);
extern u64 sceKernelGetEventUserData(const kevent_t* event);
extern int kqueue(void);
extern int kevent(int kq, const kevent_t* changes, int nchanges, kevent_t* events, int nevents,
                  const timespec_t* timeout);

extern int sceKernelCreateEventFlag(event_flag_t* flag, const char* name, unsigned attr,
                                    u64 pattern, const void* option);
extern int sceKernelDeleteEventFlag(event_flag_t flag);
extern int sceKernelSetEventFlag(event_flag_t flag, u64 bits);
extern int sceKernelWaitEventFlag(event_flag_t flag, u64 bits, unsigned mode, u64* result,
                                  unsigned* timeout);
extern int sceKernelPollEventFlag(event_flag_t flag, u64 bits, unsigned mode, u64* result);

#define FILTER_TIMER -7
#define FILTER_HRTIMER -15
#define FILTER_USER -11
#define EV_ADD 0x1
#define EV_CLEAR 0x20
#define NOTE_TRIGGER 0x01000000
#define WAIT_AND 0x01
#define WAIT_OR 0x02
#define WAIT_CLEAR_ALL 0x10
#define WAIT_CLEAR_BITS 0x20
#define FLAG_MULTI_FIFO 0x21
#define FLAG_MULTI_PRIORITY 0x22

// Looks every 200 microseconds until the word is at least the value, so overshooting also ends it.
// There is no time limit: a count that is never reached hangs the caller.
static void WaitFor(const int* word, int value) {
    while (AtomicLoad(word) < value) {
        sceKernelUsleep(200);
    }
}

// ---- A 10 ms periodic timer, waited on for one second ----

void* run_timer(void* unused) {
    (void)unused;
    u64 eq = 0;
    testReport(sceKernelCreateEqueue(&eq, "timer"));
    testReport(sceKernelAddTimerEvent(eq, 1, 10000, (void*)0x77));
    const u64 start = sceKernelGetProcessTime();
    long expirations = 0;
    long records_ok = 1;
    for (;;) {
        const u64 elapsed = sceKernelGetProcessTime() - start;
        // Checked before the subtraction below, which would wrap to a huge timeout once more than
        // a second had passed.
        if (elapsed >= 1000000) {
            break;
        }
        // Each wait gets only what is left of the second: after 400000 microseconds the timeout is
        // 600000.
        unsigned timeout = (unsigned)(1000000 - elapsed);
        kevent_t events[4];
        int count = 0;
        // A timeout lands here too; going round again lets the clock check end the loop.
        if (sceKernelWaitEqueue(eq, events, 4, &count, &timeout) != 0) {
            continue;
        }
        for (int i = 0; i < count; ++i) {
            // A timer event's data counts the expirations since it was last fetched, so a late
            // wake-up loses none: one record can stand for three periods. At 10 ms over one second
            // the sum should come near 100.
            expirations += sceKernelGetEventData(&events[i]);
            // The and-assignment makes one wrong record stick until the report.
            records_ok &= sceKernelGetEventFilter(&events[i]) == FILTER_TIMER &&
                          sceKernelGetEventId(&events[i]) == 1 &&
                          sceKernelGetEventUserData(&events[i]) == 0x77;
        }
    }
    testReport(expirations);
    testReport(records_ok);
    testReport(sceKernelDeleteTimerEvent(eq, 1));
    testReport(sceKernelDeleteEqueue(eq));
    return 0;
}

// ---- User events: edge ones once per trigger, and a trigger across threads ----

static u64 ping_queue;
static int ping_ready;

static void* PingWaiter(void* unused) {
    (void)unused;
    // Has to come before the wait, since the thread can signal nothing while it sleeps there.
    AtomicAdd(&ping_ready, 1);
    kevent_t event;
    int count = 0;
    const int status = sceKernelWaitEqueue(ping_queue, &event, 1, &count, 0);
    // The event's udata travels back through pthread_join; -1 stands for a failed wait or a wrong
    // count.
    return (void*)(status == 0 && count == 1 ? (long)event.udata : -1L);
}

void* run_user_events(void* unused) {
    (void)unused;
    u64 eq = 0;
    testReport(sceKernelCreateEqueue(&eq, "edge"));
    testReport(sceKernelAddUserEventEdge(eq, 5));
    testReport(sceKernelTriggerUserEvent(eq, 5, (void*)1));
    // Both triggers land before any wait, so the reports below show whether they merge into one
    // record and which udata it carries.
    testReport(sceKernelTriggerUserEvent(eq, 5, (void*)2));
    kevent_t events[4];
    // Starts at -1 so that the report shows whether the call wrote a count.
    int count = -1;
    unsigned timeout = 100000;
    testReport(sceKernelWaitEqueue(eq, events, 4, &count, &timeout));
    testReport(count);
    testReport((long)events[0].ident);
    testReport((long)events[0].udata);
    // A zero timeout turns the wait into a poll, which shows whether the edge event is still there
    // after it was fetched.
    timeout = 0;
    testReport(sceKernelWaitEqueue(eq, events, 4, &count, &timeout));
    testReport(count);

    // Another thread sleeps in the wait until this one fires the event.
    ping_queue = eq;
    pthread_t waiter;
    pthread_create(&waiter, 0, PingWaiter, 0);
    WaitFor(&ping_ready, 1);
    // The waiter has counted itself but may not be in the wait yet; this gives it 20 ms to get
    // there.
    sceKernelUsleep(20000);
    testReport(sceKernelTriggerUserEvent(eq, 5, (void*)0x1234));
    void* value = 0;
    pthread_join(waiter, &value);
    testReport((long)value);
    testReport(sceKernelDeleteEqueue(eq));

    // kqueue and kevent: a change list that adds and fires; closing the descriptor deletes it.
    const int kq = kqueue();
    // Changes are applied in order: the first registers ident 9, the second fires it with udata
    // 0x99. The same kevent call can then collect the event.
    const kevent_t changes[2] = {{9, FILTER_USER, EV_ADD | EV_CLEAR, 0, 0, 0},
                                 {9, FILTER_USER, 0, NOTE_TRIGGER, 0, 0x99}};
    const timespec_t second = {1, 0};
    testReport(kevent(kq, changes, 2, events, 4, &second));
    testReport((long)events[0].udata);
    testReport(close(kq));
    // Uses the descriptor after its close, so errno has to be read straight after, before another
    // call can change it.
    testReport(kevent(kq, changes, 1, 0, 0, 0));
    testReport(*__error());
    return 0;
}

// ---- A host thread fires an event on the game's queue (as video out does) ----

void* run_host_trigger(void* unused) {
    (void)unused;
    u64 eq = 0;
    testReport(sceKernelCreateEqueue(&eq, "video"));
    // Tells the host which queue to fire on.
    testValue = (long)eq;
    kevent_t events[4];
    int count = 0;
    // Ten seconds, so that the thread still ends if the host never fires.
    unsigned timeout = 10000000;
    testReport(sceKernelWaitEqueue(eq, events, 4, &count, &timeout));
    testReport(count);
    testReport((long)events[0].ident);
    testReport(events[0].filter);
    // Reports the data in two pieces, the bits from 16 up and then the four bits below them:
    // 0x53000 would give 5 and 3.
    testReport(events[0].data >> 16);
    testReport((events[0].data >> 12) & 0xF);
    testReport(sceKernelDeleteEqueue(eq));
    return 0;
}

// ---- Event flags: several waiters in all and any mode, first come or by priority ----

static event_flag_t flag;
static int flag_ready;
static int flag_done;
static int wake_order[4];
static int woken;

// Lives on the stack of run_event_flags while the waiter writes its result and pattern into it, so
// the thread must be joined before the array goes out of scope.
struct FlagWaiterArgs {
    u64 bits;
    unsigned mode;
    int priority;
    int tag;
    int result;
    u64 pattern;
};

static void* FlagWaiter(void* arg) {
    struct FlagWaiterArgs* const args = (struct FlagWaiterArgs*)arg;
    scePthreadSetprio(pthread_self(), args->priority);
    AtomicAdd(&flag_ready, 1);
    args->result = sceKernelWaitEventFlag(flag, args->bits, args->mode, &args->pattern, 0);
    // AtomicAdd returns the new count, so the first thread to wake takes slot 0, and no two share
    // one. The array has four slots, so woken must not pass 4.
    wake_order[AtomicAdd(&woken, 1) - 1] = args->tag;
    // Each tag adds its own bit once, so the sum works as a set: tags 0 and 1 give 3.
    AtomicAdd(&flag_done, 1 << args->tag);
    return 0;
}

static void StartFlagWaiter(pthread_t* thread, struct FlagWaiterArgs* args) {
    // Taken before the thread starts, so that the wait is for this thread's step and not an
    // earlier one's.
    const int before = AtomicLoad(&flag_ready);
    pthread_create(thread, 0, FlagWaiter, args);
    WaitFor(&flag_ready, before + 1);
    // It is listed moments after it counted itself.
    sceKernelUsleep(30000);
}

// Which waiters have been released, once they had time to leave.
static void ReportDone(void) {
    sceKernelUsleep(30000);
    testReport(AtomicLoad(&flag_done));
}

void* run_event_flags(void* unused) {
    (void)unused;
    testReport(sceKernelCreateEventFlag(&flag, "modes", FLAG_MULTI_FIFO, 0, 0));
    // The order matters: waiter 1 needs bit 0x4 and waiter 2 clears it, so waiter 1 has to be
    // listed first to see it.
    struct FlagWaiterArgs args[4] = {
        {0x3, WAIT_AND, 700, 0, -1, 0},
        {0x4, WAIT_OR, 700, 1, -1, 0},
        {0x5, WAIT_AND | WAIT_CLEAR_BITS, 700, 2, -1, 0},
        {0x8, WAIT_OR | WAIT_CLEAR_ALL, 700, 3, -1, 0},
    };
    pthread_t threads[4];
    for (int i = 0; i < 4; ++i) {
        StartFlagWaiter(&threads[i], &args[i]);
    }
    // Enough for nobody: waiter 0 also needs 0x2 and waiter 2 also needs 0x4.
    testReport(sceKernelSetEventFlag(flag, 0x1));
    ReportDone();
    // The pattern is now 0x3, which suits waiter 0. It clears nothing, so the bits stay for the
    // next step; the done mask should be 1.
    testReport(sceKernelSetEventFlag(flag, 0x2));
    ReportDone();
    // The pattern becomes 0x7: waiter 1 matches 0x4, then waiter 2 matches 0x5 and clears those
    // two bits. That leaves 0x2 and a done mask of 7.
    testReport(sceKernelSetEventFlag(flag, 0x4));
    ReportDone();
    u64 pattern = 0;
    testReport(sceKernelPollEventFlag(flag, ~0ul, WAIT_OR, &pattern));
    testReport((long)pattern);
    // With the 0x2 left over, the pattern is 0xA; waiter 3 matches 0x8 and clears everything, so
    // the poll after the joins should find no bit.
    testReport(sceKernelSetEventFlag(flag, 0x8));
    ReportDone();
    for (int i = 0; i < 4; ++i) {
        pthread_join(threads[i], 0);
        testReport(args[i].result);
        testReport((long)args[i].pattern);
    }
    testReport(sceKernelPollEventFlag(flag, ~0ul, WAIT_OR, &pattern));
    testReport(sceKernelDeleteEventFlag(flag));

    // One bit, three waiters that each clear it: each set releases one, in queue order.
    const unsigned attrs[2] = {FLAG_MULTI_FIFO, FLAG_MULTI_PRIORITY};
    for (int round = 0; round < 2; ++round) {
        // Restarts the slots, and the WaitFor below counts this round's wake-ups only.
        woken = 0;
        testReport(sceKernelCreateEventFlag(&flag, "order", attrs[round], 0, 0));
        // The priorities 300, 700, 500 are out of step with the starting order, so priority order
        // cannot be mistaken for first come.
        struct FlagWaiterArgs ordered[3] = {
            {0x1, WAIT_OR | WAIT_CLEAR_ALL, 300, 0, -1, 0},
            {0x1, WAIT_OR | WAIT_CLEAR_ALL, 700, 1, -1, 0},
            {0x1, WAIT_OR | WAIT_CLEAR_ALL, 500, 2, -1, 0},
        };
        for (int i = 0; i < 3; ++i) {
            StartFlagWaiter(&threads[i], &ordered[i]);
        }
        for (int i = 0; i < 3; ++i) {
            sceKernelSetEventFlag(flag, 0x1);
            // Waits for one thread to take its slot before the next set; otherwise two released
            // threads could race for their slots.
            WaitFor(&woken, i + 1);
        }
        for (int i = 0; i < 3; ++i) {
            pthread_join(threads[i], 0);
            // A thread raises woken before it stores its tag, so the slots are read only after the
            // join.
            testReport(wake_order[i]);
        }
        testReport(sceKernelDeleteEventFlag(flag));
    }
    return 0;
}

// ---- Addresses the game should never pass: each call answers instead of faulting ----

// Inside the guest's range, with nothing mapped there (the test checks).
#define WILD ((void*)0x7FFFFF0000ul)

void* run_wild_pointers(void* unused) {
    (void)unused;
    const int kq = kqueue();
    // A high-resolution timer's data is the address of its time.
    const kevent_t timer = {1, FILTER_HRTIMER, EV_ADD, 0, (long)WILD, 0};
    testReport(kevent(kq, &timer, 1, 0, 0, 0));
    testReport(*__error());
    // Here the change list itself is unmapped; in the call before, the list was good and only the
    // address inside it was bad.
    testReport(kevent(kq, (const kevent_t*)WILD, 1, 0, 0, 0));
    testReport(*__error());
    kevent_t out[2];
    // The buffer holds 2 records but the call is told 1 << 30, which at 32 bytes each is 32 GiB.
    // With no timeout, a call that went on to wait could block for good.
    testReport(kevent(kq, 0, 0, out, 1 << 30, 0));
    testReport(*__error());
    testReport(close(kq));

    u64 eq = 0;
    testReport(sceKernelCreateEqueue(&eq, "wild"));
    int count = 5;
    unsigned zero = 0;
    // The zero timeout keeps this from blocking, as nothing fires on this queue.
    testReport(sceKernelWaitEqueue(eq, (kevent_t*)WILD, 1, &count, &zero));
    testReport(sceKernelDeleteEqueue(eq));

    // An event flag's handle is looked up, never followed.
    testReport(sceKernelSetEventFlag((event_flag_t)WILD, 1));
    event_flag_t made = 0;
    // The pattern starts at 1, so the poll below is met at once and has a result to store at the
    // unmapped address.
    testReport(sceKernelCreateEventFlag(&made, "wild", FLAG_MULTI_FIFO, 1, 0));
    testReport(sceKernelPollEventFlag(made, 1, WAIT_OR, (u64*)WILD));
    testReport(sceKernelDeleteEventFlag(made));
    // The handle is stale by now; the answer shows how a second delete is treated.
    testReport(sceKernelDeleteEventFlag(made));
    return 0;
}
