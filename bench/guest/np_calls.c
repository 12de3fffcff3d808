// NP manager callbacks and NP common mutexes from guest code, beside the kernel's mutexes, a
// game-data read in pieces and a title-storage upload in chunks, for the NP benchmarks. Every library call is an import bound by NID.
typedef void (*StateCallback)(int user, int state, void* np_id, void* userdata);
typedef void (*StateCallbackA)(int user, int state, void* userdata);

extern int sceNpRegisterStateCallback(StateCallback callback, void* userdata);
extern int sceNpUnregisterStateCallback(void);
extern int sceNpRegisterStateCallbackA(StateCallbackA callback, void* userdata);
extern int sceNpUnregisterStateCallbackA(int id);
extern int sceNpCheckCallback(void);

extern int sceNpMutexInit(void** mutex, const char* name, unsigned flags);
extern int sceNpMutexLock(void** mutex);
extern int sceNpMutexUnlock(void** mutex);
extern int sceNpMutexDestroy(void** mutex);

typedef struct {
    char data[16];
    char term;
    char padding[3];
    unsigned char opt[8];
    unsigned char reserved[8];
} NpId;

extern int sceNpScoreCreateNpTitleCtxA(unsigned service_label, int user);
extern int sceNpScoreCreateRequest(int title_ctx);
extern int sceNpScoreGetGameData(int id, unsigned board, const NpId* np_id,
                                 unsigned long* total_size, unsigned long recv_size, void* data,
                                 void* option);

extern int pthread_mutex_init(void** mutex, const void* attr);
extern int pthread_mutex_lock(void** mutex);
extern int pthread_mutex_unlock(void** mutex);
extern int pthread_mutex_destroy(void** mutex);

// Calls the callbacks had, all kinds together.
long delivered;

static void OnState(int user, int state, void* np_id, void* userdata) {
    (void)user;
    (void)state;
    (void)np_id;
    (void)userdata;
    ++delivered;
}

// A slots take distinct functions.
#define SLOT(n)                                                                                    \
    static void OnSlot##n(int user, int state, void* userdata) {                                   \
        (void)user;                                                                                \
        (void)state;                                                                               \
        (void)userdata;                                                                            \
        ++delivered;                                                                               \
    }
SLOT(1)
SLOT(2)
SLOT(3)
SLOT(4)
SLOT(5)
SLOT(6)
SLOT(7)
SLOT(8)
static const StateCallbackA slots[8] = {OnSlot1, OnSlot2, OnSlot3, OnSlot4,
                                        OnSlot5, OnSlot6, OnSlot7, OnSlot8};

// The state callback and eight A slots; with 0, all removed again. Returns the failures.
long bench_callbacks(long on) {
    int failures = 0;
    if (on == 0) {
        failures += sceNpUnregisterStateCallback() != 0;
        for (int id = 1; id <= 8; ++id) {
            failures += sceNpUnregisterStateCallbackA(id) != 0;
        }
        return failures;
    }
    failures += sceNpRegisterStateCallback(OnState, 0) != 0;
    for (int slot = 0; slot < 8; ++slot) {
        failures += sceNpRegisterStateCallbackA(slots[slot], 0) <= 0;
    }
    return failures;
}

long bench_check_callback(void) {
    return sceNpCheckCallback();
}

long bench_delivered(void) {
    return delivered;
}

StateCallback bench_state_callback(void) {
    return OnState;
}

// The host's direct calls go to the same functions.
StateCallbackA bench_slot_callback(long slot) {
    return slots[slot];
}

static void* np_mutex;
static void* kernel_mutex;

// Both mutexes made (1) or destroyed (0); returns the failures.
long bench_mutexes(long on) {
    if (on == 0) {
        return (sceNpMutexDestroy(&np_mutex) != 0) + (pthread_mutex_destroy(&kernel_mutex) != 0);
    }
    return (sceNpMutexInit(&np_mutex, "bench", 0) != 0) +
           (pthread_mutex_init(&kernel_mutex, 0) != 0);
}

// `iterations` lock and unlock pairs; non-zero on the first failure. A negative count is the
// stop call of the benchmark's loop and does nothing.
long bench_np_mutex(long iterations) {
    for (long i = 0; i < iterations; ++i) {
        if (sceNpMutexLock(&np_mutex) != 0 || sceNpMutexUnlock(&np_mutex) != 0) {
            return 1;
        }
    }
    return 0;
}

long bench_kernel_mutex(long iterations) {
    for (long i = 0; i < iterations; ++i) {
        if (pthread_mutex_lock(&kernel_mutex) != 0 || pthread_mutex_unlock(&kernel_mutex) != 0) {
            return 1;
        }
    }
    return 0;
}

// A score request of `user`'s own title context; its id, or the refusal.
long bench_score_request(long user) {
    const int title = sceNpScoreCreateNpTitleCtxA(0, (int)user);
    return title > 0 ? sceNpScoreCreateRequest(title) : title;
}

enum { Piece = 4096, GameDataCapacity = 1 << 20 };
static NpId alice = {"alice", 0, {0}, {0}, {0}};
static unsigned char game_data[GameDataCapacity];
static unsigned char spare[Piece];

// Alice's game data on `board` read as a game reads it, in 4 KiB pieces until one comes short
// (the last, of an exact multiple, empty); the bytes read, or the first failure (-1 for a blob
// larger than the buffer).
long bench_read_game_data(long req, long board) {
    unsigned long total = 0;
    long read = 0;
    for (;;) {
        unsigned char* to = read + Piece <= GameDataCapacity ? game_data + read : spare;
        const int got =
            sceNpScoreGetGameData((int)req, (unsigned)board, &alice, &total, Piece, to, 0);
        if (got < 0) {
            return got;
        }
        if (to == spare && got != 0) {
            return -1;
        }
        read += got;
        if (got < Piece) {
            return read;
        }
    }
}

const unsigned char* bench_game_data(void) {
    return game_data;
}

extern int sceNpTusCreateNpTitleCtxA(unsigned service_label, int user);
extern int sceNpTusCreateRequest(int title_ctx);
extern int sceNpTusSetData(int id, const NpId* owner, int slot, unsigned long total,
                           unsigned long send, const void* data, const void* info,
                           unsigned long info_size, const NpId* author,
                           const unsigned long* date, void* option);

// A title-storage request of `user`'s own title context; its id, or the refusal.
long bench_tus_request(long user) {
    const int title = sceNpTusCreateNpTitleCtxA(0, (int)user);
    return title > 0 ? sceNpTusCreateRequest(title) : title;
}

enum { UploadChunk = 1 << 16, UploadChunks = 16 };
static unsigned char upload[UploadChunk * UploadChunks];

// The blob the upload sends.
unsigned char* bench_upload_data(void) {
    return upload;
}

// The blob uploaded to the own `slot` as a game uploads it, in 16 chunks of 64 KiB: 0, or the
// first failure.
long bench_upload(long req, long slot) {
    for (int i = 0; i < UploadChunks; ++i) {
        const int status = sceNpTusSetData((int)req, 0, (int)slot, sizeof(upload), UploadChunk,
                                           upload + (unsigned long)i * UploadChunk, 0, 0, 0, 0, 0);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

typedef void (*MatchingRequestCallback)(unsigned short ctx, unsigned req, unsigned short event,
                                        int error, const void* data, void* arg);
extern int sceNpMatching2Initialize(const void* param);
extern int sceNpMatching2CreateContext(const void* param, unsigned short* ctx);
extern int sceNpMatching2SetDefaultRequestOptParam(unsigned short ctx, const void* opt);
extern int sceNpMatching2SetUserInfo(unsigned short ctx, const void* request, const void* opt,
                                     unsigned* req);

// The matchmaking library initialised and one context whose requests answer `callback`: the
// context id, or the first refusal.
long bench_matching_context(MatchingRequestCallback callback) {
    unsigned long init[6] = {0x20000, 0, 0, 0x4000, 40, 0};
    int status = sceNpMatching2Initialize(init);
    if (status != 0) {
        return status;
    }
    struct {
        const void* npId;
        unsigned char unread[16];
        unsigned serviceLabel;
        unsigned pad;
        unsigned long size;
    } param = {0, {0}, 0, 0, 40};
    unsigned short ctx = 0;
    status = sceNpMatching2CreateContext(&param, &ctx);
    if (status != 0) {
        return status;
    }
    struct {
        MatchingRequestCallback callback;
        void* arg;
        unsigned timeout;
        unsigned short appId;
        unsigned char pad[2];
    } opt = {callback, 0, 0, 0, {0}};
    status = sceNpMatching2SetDefaultRequestOptParam(ctx, &opt);
    return status != 0 ? status : ctx;
}

static const unsigned char user_attr_bytes[16] = "bench user info";

// One user information update of the context, as a game sends it: 0, or the refusal.
long bench_set_user_info(long ctx) {
    struct {
        unsigned short id;
        unsigned char pad[6];
        const unsigned char* ptr;
        unsigned long size;
    } attr = {0x5F, {0}, user_attr_bytes, sizeof(user_attr_bytes)};
    struct {
        unsigned short serverId;
        unsigned char pad[6];
        const void* attrs;
        unsigned long num;
    } request = {1, {0}, &attr, 1};
    unsigned req = 0;
    return sceNpMatching2SetUserInfo((unsigned short)ctx, &request, 0, &req);
}

void _start(void) {}
