// A game's extended push event callback, registered through the web API library, and the same
// callback called straight from a loop with prepared arguments.
typedef struct {
    char val[65];
} DataType;

typedef struct {
    DataType type;
    char pad[7];
    const void* keys;
    unsigned long count;
} ExtdParameter;

typedef struct {
    char key[33];
    char pad[7];
    const char* data;
    unsigned long length;
} ExtdData;

extern int sceHttpInit(int mem, int ssl, unsigned long pool);
extern int sceNpWebApiInitialize(int http, unsigned long pool);
extern int sceNpWebApiCreateContextA(int lib, int user);
extern int sceNpWebApiCreateHandle(int lib);
extern int sceNpWebApiCreateExtdPushEventFilter(int lib, int handle, const char* name,
                                                unsigned label, const ExtdParameter* params,
                                                unsigned long num);
extern int sceNpWebApiRegisterExtdPushEventCallback(int user_ctx, int filter, void* cb, void* arg);

unsigned long delivered;
unsigned long checksum;
static int registered;

static void OnExtd(int user_ctx, int callback, const char* service, unsigned label,
                   const void* to_address, const void* to, const void* from_address,
                   const void* from, const DataType* type, const char* data, unsigned long length,
                   const ExtdData* extd, unsigned long count, void* arg) {
    (void)service;
    (void)label;
    (void)to_address;
    (void)to;
    (void)from_address;
    (void)from;
    (void)arg;
    ++delivered;
    checksum += (unsigned long)user_ctx + (unsigned long)callback + (unsigned char)type->val[0] +
                length + count + (data != 0 ? (unsigned char)data[0] : 0) +
                (extd != 0 ? extd[0].length : 0);
}

// A library context, a user context and one extended filter with one callback; the user context.
int bench_setup(int user) {
    const int http = sceHttpInit(0, 0, 65536);
    const int lib = sceNpWebApiInitialize(http, 0x20000);
    const int ctx = sceNpWebApiCreateContextA(lib, user);
    const int handle = sceNpWebApiCreateHandle(lib);
    static const char keys[1][33] = {"k"};
    ExtdParameter param = {{"np:bench"}, {0}, keys, 1};
    const int filter = sceNpWebApiCreateExtdPushEventFilter(lib, handle, 0, 0, &param, 1);
    if (http <= 0 || lib <= 0 || ctx <= 0 || handle <= 0 || filter <= 0) {
        return -1;
    }
    registered = sceNpWebApiRegisterExtdPushEventCallback(ctx, filter, (void*)OnExtd, 0);
    if (registered <= 0) {
        return -1;
    }
    return ctx;
}

// The callback `n` times with the arguments the library would hand it.
void bench_direct(int user_ctx, unsigned long n, const DataType* type, const char* data,
                  unsigned long length, const ExtdData* extd, const void* from_address,
                  const void* from, const void* to) {
    for (unsigned long i = 0; i < n; ++i) {
        OnExtd(user_ctx, 1, 0, 0xFFFFFFFFu, 0, to, from_address, from, type, data, length, extd, 1,
               0);
    }
}

// The registered callback and its id, for the host to call it as the library does.
void* bench_callback(void) {
    return (void*)OnExtd;
}

int bench_callback_id(void) {
    return registered;
}

unsigned long bench_delivered(void) {
    return delivered;
}
