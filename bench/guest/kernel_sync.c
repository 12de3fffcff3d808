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

// Made on first use, as a game's statically initialised mutex is.
static pthread_mutex_t plain_mutex;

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
static int turn;
static int turn_stop;
static pthread_t turn_partner;

static void* TurnPartner(void* unused) {
    (void)unused;
    pthread_mutex_lock(&turn_mutex);
    for (;;) {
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

long bench_cond_pingpong(long iterations) {
    if (iterations < 0) {
        pthread_mutex_lock(&turn_mutex);
        turn_stop = 1;
        pthread_cond_signal(&turn_cond);
        pthread_mutex_unlock(&turn_mutex);
        pthread_join(turn_partner, 0);
        turn_partner = 0;
        turn_stop = 0;
        return 0;
    }
    if (turn_partner == 0 && pthread_create(&turn_partner, 0, TurnPartner, 0) != 0) {
        return -1;
    }
    pthread_mutex_lock(&turn_mutex);
    for (long i = 0; i < iterations; ++i) {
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
static volatile int sema_stop;

static void* SemaPartner(void* unused) {
    (void)unused;
    for (;;) {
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
        sceKernelDeleteSema(sema_there);
        sceKernelDeleteSema(sema_back);
        sema_partner = 0;
        sema_stop = 0;
        return 0;
    }
    if (sema_partner == 0) {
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
