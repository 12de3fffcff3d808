// Guest halves of the synchronisation benchmarks: each function does `iterations` rounds; a
// call with -1 stops the partner thread that the ping-pong rounds started.
typedef void* pthread_t;
typedef void* pthread_mutex_t;
typedef void* pthread_cond_t;

extern int pthread_create(pthread_t* thread, const void* attr, void* (*entry)(void*), void* arg);
extern int pthread_join(pthread_t thread, void** value);
extern int pthread_mutex_lock(pthread_mutex_t* mutex);
extern int pthread_mutex_unlock(pthread_mutex_t* mutex);
extern int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex);
extern int pthread_cond_signal(pthread_cond_t* cond);
extern int sceKernelCreateSema(int* id, const char* name, unsigned attr, int init, int max,
                               const void* option);
extern int sceKernelWaitSema(int id, int need, unsigned* timeout);
extern int sceKernelSignalSema(int id, int count);
extern int sceKernelDeleteSema(int id);

// The kernel fills this in, so the field order and sizes are fixed: 8 + 2 + 2 + 4 + 8 + 8 = 32
// bytes, with no padding between the fields.
typedef struct {
    unsigned long ident;
    short filter;
    unsigned short flags;
    unsigned fflags;
    long data;
    unsigned long udata;
} kevent_t;

extern int sceKernelCreateEqueue(unsigned long* eq, const char* name);
extern int sceKernelDeleteEqueue(unsigned long eq);
extern int sceKernelAddUserEventEdge(unsigned long eq, int id);
extern int sceKernelTriggerUserEvent(unsigned long eq, int id, void* udata);
extern int sceKernelWaitEqueue(unsigned long eq, kevent_t* events, int capacity, int* count,
                               unsigned* timeout);
extern int sceKernelCreateEventFlag(void** flag, const char* name, unsigned attr,
                                    unsigned long pattern, const void* option);
extern int sceKernelDeleteEventFlag(void* flag);
extern int sceKernelSetEventFlag(void* flag, unsigned long bits);
extern int sceKernelWaitEventFlag(void* flag, unsigned long bits, unsigned mode,
                                  unsigned long* result, unsigned* timeout);

// Made on first use, as a game's statically initialised mutex is.
static pthread_mutex_t plain_mutex;

// No other thread touches this mutex, so the rounds measure locking and unlocking without
// contention.
long bench_mutex(long iterations) {
    for (long i = 0; i < iterations; ++i) {
        if (pthread_mutex_lock(&plain_mutex) != 0 || pthread_mutex_unlock(&plain_mutex) != 0) {
            return -1;
        }
    }
    return 0;
}

// Two threads hand a turn back and forth under one mutex and condition variable.
static pthread_mutex_t turn_mutex;
static pthread_cond_t turn_cond;
// 1 while it is the partner's turn, 0 when it has been handed back. Read and written only with
// turn_mutex held.
static int turn;
// Also guarded by turn_mutex, which is why it needs no volatile, unlike the stop flags of the
// other pairs.
static int turn_stop;
static pthread_t turn_partner;

// Holds the mutex for its whole life except inside the wait, which releases it and so lets the
// other side run.
static void* TurnPartner(void* unused) {
    (void)unused;
    pthread_mutex_lock(&turn_mutex);
    for (;;) {
        // The loop covers wakeups without a signal, and a turn that was set before this thread
        // first got the mutex: then it does not wait at all.
        while (turn != 1 && !turn_stop) {
            pthread_cond_wait(&turn_cond, &turn_mutex);
        }
        if (turn_stop) {
            break;
        }
        turn = 0;
        pthread_cond_signal(&turn_cond);
    }
    pthread_mutex_unlock(&turn_mutex);
    return 0;
}

// The first call starts the partner and later calls reuse it, so the cost of creating the thread
// falls on that call alone. A call with -1 needs a partner that is running.
long bench_cond_pingpong(long iterations) {
    if (iterations < 0) {
        pthread_mutex_lock(&turn_mutex);
        turn_stop = 1;
        pthread_cond_signal(&turn_cond);
        pthread_mutex_unlock(&turn_mutex);
        pthread_join(turn_partner, 0);
        turn_partner = 0;
        // Cleared only after the join: earlier, the partner could miss the stop and wait on. With
        // both variables back at 0, a later call can start a new partner.
        turn_stop = 0;
        return 0;
    }
    if (turn_partner == 0 && pthread_create(&turn_partner, 0, TurnPartner, 0) != 0) {
        return -1;
    }
    pthread_mutex_lock(&turn_mutex);
    for (long i = 0; i < iterations; ++i) {
        // One round is two handovers. A single condition variable is enough because the thread
        // that signals is not waiting, so the signal can only reach the other one.
        turn = 1;
        pthread_cond_signal(&turn_cond);
        while (turn != 0) {
            pthread_cond_wait(&turn_cond, &turn_mutex);
        }
    }
    pthread_mutex_unlock(&turn_mutex);
    return 0;
}

// Two threads hand a token back and forth through two kernel semaphores.
static int sema_there;
static int sema_back;
static pthread_t sema_partner;
// Read without a lock, so it is set before the signal that wakes the partner.
static volatile int sema_stop;

static void* SemaPartner(void* unused) {
    (void)unused;
    for (;;) {
        // The stop arrives as an ordinary token, so the flag is checked after each wait and before
        // answering.
        sceKernelWaitSema(sema_there, 1, 0);
        if (sema_stop) {
            return 0;
        }
        sceKernelSignalSema(sema_back, 1);
    }
}

long bench_sema_pingpong(long iterations) {
    if (iterations < 0) {
        sema_stop = 1;
        sceKernelSignalSema(sema_there, 1);
        pthread_join(sema_partner, 0);
        // The semaphores go only after the join, when the partner can no longer be waiting on
        // them.
        sceKernelDeleteSema(sema_there);
        sceKernelDeleteSema(sema_back);
        sema_partner = 0;
        sema_stop = 0;
        return 0;
    }
    if (sema_partner == 0) {
        // Both start at 0 with a maximum of 1: each side blocks until the other signals, and there
        // is one token in play.
        if (sceKernelCreateSema(&sema_there, "there", 1, 0, 1, 0) != 0 ||
            sceKernelCreateSema(&sema_back, "back", 1, 0, 1, 0) != 0 ||
            pthread_create(&sema_partner, 0, SemaPartner, 0) != 0) {
            return -1;
        }
    }
    for (long i = 0; i < iterations; ++i) {
        if (sceKernelSignalSema(sema_there, 1) != 0 || sceKernelWaitSema(sema_back, 1, 0) != 0) {
            return -1;
        }
    }
    return 0;
}

// Two threads hand a token back and forth through edge user events on two event queues: each
// fires the other's queue and waits on its own.
static unsigned long queue_there;
static unsigned long queue_back;
static pthread_t queue_partner;
static volatile int queue_stop;

// Takes one event with no timeout given; a wait that succeeds but does not deliver exactly one
// event counts as a failure.
static int TakeEvent(unsigned long eq) {
    kevent_t event;
    int count = 0;
    return sceKernelWaitEqueue(eq, &event, 1, &count, 0) == 0 && count == 1 ? 0 : -1;
}

static void* QueuePartner(void* unused) {
    (void)unused;
    for (;;) {
        // A failed wait ends the thread as well as a stop does, so it does not spin on a broken
        // queue.
        if (TakeEvent(queue_there) != 0 || queue_stop) {
            return 0;
        }
        sceKernelTriggerUserEvent(queue_back, 1, 0);
    }
}

long bench_equeue_pingpong(long iterations) {
    if (iterations < 0) {
        queue_stop = 1;
        // Uses the same event as a normal round, id 1, which is the id added to both queues below.
        // The flag is already set when the partner wakes.
        sceKernelTriggerUserEvent(queue_there, 1, 0);
        pthread_join(queue_partner, 0);
        sceKernelDeleteEqueue(queue_there);
        sceKernelDeleteEqueue(queue_back);
        queue_partner = 0;
        queue_stop = 0;
        return 0;
    }
    if (queue_partner == 0) {
        if (sceKernelCreateEqueue(&queue_there, "there") != 0 ||
            sceKernelCreateEqueue(&queue_back, "back") != 0 ||
            sceKernelAddUserEventEdge(queue_there, 1) != 0 ||
            sceKernelAddUserEventEdge(queue_back, 1) != 0 ||
            pthread_create(&queue_partner, 0, QueuePartner, 0) != 0) {
            return -1;
        }
    }
    for (long i = 0; i < iterations; ++i) {
        if (sceKernelTriggerUserEvent(queue_there, 1, 0) != 0 || TakeEvent(queue_back) != 0) {
            return -1;
        }
    }
    return 0;
}

// One thread triggers and takes one edge user event of a queue that holds `count` of them: the
// last one added, which a walk from the front meets last. A count of 0 deletes the queue.
static unsigned long many_queue;
static long many_count;

// Drops the queue of an earlier call first, so the new count replaces the old one and does not add
// to it. The ids run from 0 to count - 1.
long bench_equeue_fill(long count) {
    if (many_queue != 0) {
        sceKernelDeleteEqueue(many_queue);
        many_queue = 0;
        many_count = 0;
    }
    if (count <= 0) {
        return 0;
    }
    if (sceKernelCreateEqueue(&many_queue, "many") != 0) {
        return -1;
    }
    for (long i = 0; i < count; ++i) {
        if (sceKernelAddUserEventEdge(many_queue, (int)i) != 0) {
            return -1;
        }
    }
    // Set only once every event has been added. After a failed fill the count stays 0, and the
    // next call deletes the partly filled queue.
    many_count = count;
    return 0;
}

// Needs a successful fill with a positive count: after a fill of 1000 it triggers id 999. The
// event is taken in the same round, so none pile up.
long bench_equeue_trigger_take(long iterations) {
    for (long i = 0; i < iterations; ++i) {
        if (sceKernelTriggerUserEvent(many_queue, (int)(many_count - 1), 0) != 0 ||
            TakeEvent(many_queue) != 0) {
            return -1;
        }
    }
    return 0;
}

// Two threads hand a turn back and forth through one event flag: bit 1 goes there, bit 2 comes
// back, and each waiter clears the bit it took.
#define FLAG_THERE 0x1ul
// Each direction has a bit of its own, so a thread that sets one bit and then waits for the other
// cannot be woken by its own set.
#define FLAG_BACK 0x2ul
#define FLAG_WAIT_ANY_CLEAR_BITS 0x22u
static void* turn_flag;
static pthread_t flag_partner;
static volatile int flag_stop;

static void* FlagPartner(void* unused) {
    (void)unused;
    for (;;) {
        // The stop call sets the same bit as a round does, so the flag is looked at after the
        // wait. A failed wait also ends the thread.
        if (sceKernelWaitEventFlag(turn_flag, FLAG_THERE, FLAG_WAIT_ANY_CLEAR_BITS, 0, 0) != 0 ||
            flag_stop) {
            return 0;
        }
        sceKernelSetEventFlag(turn_flag, FLAG_BACK);
    }
}

long bench_event_flag_pingpong(long iterations) {
    if (iterations < 0) {
        flag_stop = 1;
        sceKernelSetEventFlag(turn_flag, FLAG_THERE);
        pthread_join(flag_partner, 0);
        // Deleted after the join, since the partner waits on this flag until it has seen the stop.
        sceKernelDeleteEventFlag(turn_flag);
        flag_partner = 0;
        flag_stop = 0;
        return 0;
    }
    if (flag_partner == 0) {
        // Several waiters, first come first served.
        if (sceKernelCreateEventFlag(&turn_flag, "turn", 0x21, 0, 0) != 0 ||
            pthread_create(&flag_partner, 0, FlagPartner, 0) != 0) {
            return -1;
        }
    }
    // The partner has cleared its bit before it answers, so each round starts with no bits set and
    // the next set is a new wakeup.
    for (long i = 0; i < iterations; ++i) {
        if (sceKernelSetEventFlag(turn_flag, FLAG_THERE) != 0 ||
            sceKernelWaitEventFlag(turn_flag, FLAG_BACK, FLAG_WAIT_ANY_CLEAR_BITS, 0, 0) != 0) {
            return -1;
        }
    }
    return 0;
}
