// A game's use of the web API library: every call here is an import bound by NID. Most functions
// pass their arguments straight on; the push callbacks record what they are handed.
typedef struct {
    int lib_http_ctx_id;
    unsigned pad;
    unsigned long pool_size;
    const char* name;
    // InitPool passes 32 here, the size of this record with 8-byte longs; Init takes the figure
    // from its caller.
    unsigned long struct_size;
} IntArgs;

typedef struct {
    char val[65];
} DataType;

typedef struct {
    char key[33];
    // Fills the 33-byte key up to 40, so that the pointer after it lies on an 8-byte boundary.
    char pad[7];
    const char* data;
    unsigned long length;
} ExtdData;

typedef struct {
    unsigned long account_id;
    int kind;
    int pad;
} Address;

typedef struct {
    // A name may use all 16 bytes and then has no terminator inside this array. The callbacks
    // therefore copy it with a limit of 17, which reads at most these 16 bytes and adds the
    // terminator in the copy.
    char data[16];
    char term;
    char dummy[3];
} OnlineId;

extern int sceHttpInit(int mem, int ssl, unsigned long pool);
extern int sceNpCheckCallback(void);
extern int sceNpWebApiInitialize(int http, unsigned long pool);
extern int sceNpWebApiInitializeForPresence(int http, unsigned long pool);
extern int sceNpWebApiVshInitialize(int http, unsigned long pool);
extern int sceNpWebApiIntInitialize(const IntArgs* args);
extern int sceNpWebApiTerminate(int lib);
extern int sceNpWebApiCreateContext(int lib, const OnlineId* id);
extern int sceNpWebApiCreateContextA(int lib, int user);
extern int sceNpWebApiDeleteContext(int user_ctx);
extern int sceNpWebApiCreateHandle(int lib);
extern int sceNpWebApiSetHandleTimeout(int lib, int handle, unsigned timeout);
extern int sceNpWebApiAbortHandle(int lib, int handle);
extern int sceNpWebApiDeleteHandle(int lib, int handle);
extern void sceNpWebApiCheckTimeout(void);
extern int sceNpWebApiGetErrorCode(void);
extern int sceNpWebApiCreateRequest(int user_ctx, const char* group, const char* path, int method,
                                    const void* param, long* request);
extern int sceNpWebApiCreateMultipartRequest(int user_ctx, const char* group, const char* path,
                                             int method, long* request);
extern int sceNpWebApiIntCreateRequest(int user_ctx, const char* group, const char* path,
                                       int method, const void* param, const void* internal,
                                       long* request);
extern int sceNpWebApiAddHttpRequestHeader(long request, const char* name, const char* value);
extern int sceNpWebApiSetRequestTimeout(long request, unsigned timeout);
extern int sceNpWebApiSetMultipartContentType(long request, const char* type, const char* boundary);
extern int sceNpWebApiAddMultipartPart(long request, const void* param, int* index);
extern int sceNpWebApiSendRequest(long request, const void* data, unsigned long size);
extern int sceNpWebApiSendRequest2(long request, const void* data, unsigned long size, void* info);
extern int sceNpWebApiSendMultipartRequest(long request, int part, const void* data,
                                           unsigned long size);
extern int sceNpWebApiSendMultipartRequest2(long request, int part, const void* data,
                                            unsigned long size, void* info);
extern int sceNpWebApiReadData(long request, void* data, unsigned long size);
extern int sceNpWebApiGetHttpStatusCode(long request, int* status);
extern int sceNpWebApiGetHttpResponseHeaderValue(long request, const char* name, char* value,
                                                 unsigned long size);
extern int sceNpWebApiGetHttpResponseHeaderValueLength(long request, const char* name,
                                                       unsigned long* length);
extern int sceNpWebApiAbortRequest(long request);
extern int sceNpWebApiDeleteRequest(long request);
extern int sceNpWebApiUtilityParseNpId(const char* text, void* np_id);
extern int sceNpWebApiCreatePushEventFilter(int lib, const void* params, unsigned long num);
extern int sceNpWebApiDeletePushEventFilter(int lib, int filter);
extern int sceNpWebApiCreateServicePushEventFilter(int lib, int handle, const char* name,
                                                   unsigned label, const void* params,
                                                   unsigned long num);
extern int sceNpWebApiIntCreateServicePushEventFilter(int lib, int handle, const char* name,
                                                      unsigned label, const void* params,
                                                      unsigned long num);
extern int sceNpWebApiCreateExtdPushEventFilter(int lib, int handle, const char* name,
                                                unsigned label, const void* params,
                                                unsigned long num);
extern int sceNpWebApiDeleteExtdPushEventFilter(int lib, int filter);
extern int sceNpWebApiRegisterPushEventCallback(int user_ctx, int filter, void* cb, void* arg);
extern int sceNpWebApiUnregisterPushEventCallback(int user_ctx, int callback);
extern int sceNpWebApiRegisterServicePushEventCallback(int user_ctx, int filter, void* cb,
                                                       void* arg);
extern int sceNpWebApiIntRegisterServicePushEventCallback(int user_ctx, int filter, void* cb,
                                                          void* arg);
extern int sceNpWebApiUnregisterServicePushEventCallback(int user_ctx, int callback);
extern int sceNpWebApiRegisterExtdPushEventCallback(int user_ctx, int filter, void* cb, void* arg);
extern int sceNpWebApiRegisterExtdPushEventCallbackA(int user_ctx, int filter, void* cb, void* arg);
extern int sceNpWebApiUnregisterExtdPushEventCallback(int user_ctx, int callback);
extern int Func_064C4ED1EDBEB9E8(void);
extern int Func_F9A32E8685627436(void);

int HttpInit(void) {
    return sceHttpInit(0, 0, 65536);
}
int CheckCallback(void) {
    return sceNpCheckCallback();
}

// kind 0 Initialize, 1 ForPresence, 2 Vsh, 3 IntInitialize with `size`, 4 IntInitialize(null).
int Init(int kind, int http, const char* name, unsigned long size) {
    IntArgs args = {http, 0, 0x20000, name, size};
    switch (kind) {
    case 0:
        return sceNpWebApiInitialize(http, 0x20000);
    case 1:
        return sceNpWebApiInitializeForPresence(http, 0x20000);
    case 2:
        return sceNpWebApiVshInitialize(http, 0x20000);
    case 3:
        return sceNpWebApiIntInitialize(&args);
    default:
        return sceNpWebApiIntInitialize(0);
    }
}
// As Init, with the pool size given.
int InitPool(int kind, int http, unsigned long pool) {
    // The name is null and the size is the record's own. Unlike Init, the default case here passes
    // this record and not a null pointer, so kinds 3 and 4 act alike.
    IntArgs args = {http, 0, pool, 0, 32};
    switch (kind) {
    case 0:
        return sceNpWebApiInitialize(http, pool);
    case 1:
        return sceNpWebApiInitializeForPresence(http, pool);
    case 2:
        return sceNpWebApiVshInitialize(http, pool);
    default:
        return sceNpWebApiIntInitialize(&args);
    }
}
int Terminate(int lib) {
    return sceNpWebApiTerminate(lib);
}
int CreateContext(int lib, int with_id) {
    // Static, so the pointer stays good after the call returns. The initialiser zeroes the bytes
    // behind the name.
    static const OnlineId id = {"someone", 0, {0}};
    return sceNpWebApiCreateContext(lib, with_id ? &id : 0);
}
int CreateContextA(int lib, int user) {
    return sceNpWebApiCreateContextA(lib, user);
}
int DeleteContext(int user_ctx) {
    return sceNpWebApiDeleteContext(user_ctx);
}
int CreateHandle(int lib) {
    return sceNpWebApiCreateHandle(lib);
}
int SetHandleTimeout(int lib, int handle, unsigned timeout) {
    return sceNpWebApiSetHandleTimeout(lib, handle, timeout);
}
int AbortHandle(int lib, int handle) {
    return sceNpWebApiAbortHandle(lib, handle);
}
int DeleteHandle(int lib, int handle) {
    return sceNpWebApiDeleteHandle(lib, handle);
}
void CheckTimeout(void) {
    sceNpWebApiCheckTimeout();
}
int ErrorCode(void) {
    return sceNpWebApiGetErrorCode();
}

// The id goes straight into the caller's variable. Nothing is preset or remembered here, so a
// caller who wants to see whether the library wrote an id must set a marker value before the call.
// The same holds for the output pointers of the wrappers below.
int CreateRequest(int user_ctx, const char* group, const char* path, int method, const void* param,
                  long* request) {
    return sceNpWebApiCreateRequest(user_ctx, group, path, method, param, request);
}
int CreateMultipart(int user_ctx, const char* group, const char* path, int method, long* request) {
    return sceNpWebApiCreateMultipartRequest(user_ctx, group, path, method, request);
}
int IntCreateRequest(int user_ctx, const char* group, const char* path, int method,
                     const void* param, const void* internal, long* request) {
    return sceNpWebApiIntCreateRequest(user_ctx, group, path, method, param, internal, request);
}
int AddHeader(long request, const char* name, const char* value) {
    return sceNpWebApiAddHttpRequestHeader(request, name, value);
}
int SetTimeout(long request, unsigned timeout) {
    return sceNpWebApiSetRequestTimeout(request, timeout);
}
int SetMultipartType(long request, const char* type, const char* boundary) {
    return sceNpWebApiSetMultipartContentType(request, type, boundary);
}
int AddPart(long request, const void* param, int* index) {
    return sceNpWebApiAddMultipartPart(request, param, index);
}
int Send(long request, const void* data, unsigned long size) {
    return sceNpWebApiSendRequest(request, data, size);
}
int Send2(long request, const void* data, unsigned long size, void* info) {
    return sceNpWebApiSendRequest2(request, data, size, info);
}
int SendPart(long request, int part, const void* data, unsigned long size) {
    return sceNpWebApiSendMultipartRequest(request, part, data, size);
}
int SendPart2(long request, int part, const void* data, unsigned long size, void* info) {
    return sceNpWebApiSendMultipartRequest2(request, part, data, size, info);
}
int Read(long request, void* data, unsigned long size) {
    return sceNpWebApiReadData(request, data, size);
}
int Status(long request, int* status) {
    return sceNpWebApiGetHttpStatusCode(request, status);
}
int HeaderValue(long request, const char* name, char* value, unsigned long size) {
    return sceNpWebApiGetHttpResponseHeaderValue(request, name, value, size);
}
int HeaderLength(long request, const char* name, unsigned long* length) {
    return sceNpWebApiGetHttpResponseHeaderValueLength(request, name, length);
}
int Abort(long request) {
    return sceNpWebApiAbortRequest(request);
}
int DeleteRequest(long request) {
    return sceNpWebApiDeleteRequest(request);
}
int ParseNpId(const char* text, void* np_id) {
    return sceNpWebApiUtilityParseNpId(text, np_id);
}
// OR gives 0 only if both calls returned 0.
int Stubs(void) {
    return Func_064C4ED1EDBEB9E8() | Func_F9A32E8685627436();
}

// On a guest thread: a send or a read, keeping its status.
typedef struct {
    long request;
    int read;
    // Valid once the thread has finished, as it is stored after the library call returns. The
    // caller keeps the record alive until then.
    int status;
} Blocked;
// Somewhere for the read to land. Threads that read at the same time share it and nothing looks at
// its contents; just the status is kept.
static char blocked_body[16];
void* BlockedCall(void* arg) {
    Blocked* call = (Blocked*)arg;
    call->status = call->read ? sceNpWebApiReadData(call->request, blocked_body, 16)
                              : sceNpWebApiSendRequest2(call->request, 0, 0, 0);
    return 0;
}

// Push event filters and callbacks.
int CreateFilter(int lib, const void* params, unsigned long num) {
    return sceNpWebApiCreatePushEventFilter(lib, params, num);
}
int DeleteFilter(int lib, int filter) {
    return sceNpWebApiDeletePushEventFilter(lib, filter);
}
// `internal` chooses between two exports that take the same arguments, so both forms can be driven
// with identical input.
int CreateServiceFilter(int internal, int lib, int handle, const char* name, unsigned label,
                        const void* params, unsigned long num) {
    return internal
               ? sceNpWebApiIntCreateServicePushEventFilter(lib, handle, name, label, params, num)
               : sceNpWebApiCreateServicePushEventFilter(lib, handle, name, label, params, num);
}
int CreateExtdFilter(int lib, int handle, const char* name, unsigned label, const void* params,
                     unsigned long num) {
    return sceNpWebApiCreateExtdPushEventFilter(lib, handle, name, label, params, num);
}
int DeleteExtdFilter(int lib, int filter) {
    return sceNpWebApiDeleteExtdPushEventFilter(lib, filter);
}

// What the callbacks were handed, in call order.
typedef struct {
    // Tells which of the fields below were filled: service and label for kinds 1 and 2, the null
    // flags, accounts, to_kind and extended data for kind 1 alone. The rest of a record stays zero
    // after ResetSeen.
    int kind; // 1 extended, 2 service, 3 plain
    int user_ctx;
    int callback;
    unsigned label;
    char service[40];
    char data_type[65];
    char data[64];
    // The length as handed over, even when `data` holds less: for a length of 100, 63 bytes are
    // kept and this says 100.
    unsigned long data_length;
    // Sets a null pointer apart from an empty payload, which the copied bytes alone cannot show.
    int data_null;
    int to_null;
    int from_null;
    char to[17];
    char from[17];
    unsigned long to_account;
    unsigned long from_account;
    int to_kind;
    // The full count handed over, while at most the first four pairs are kept below.
    unsigned long extd_count;
    int extd_null;
    char extd_keys[4][33];
    char extd_values[4][16];
    // The value given to RegisterCallback, carried through the library as a pointer and turned
    // back. It tells registrations apart.
    long arg;
} Seen;
Seen seen[64];
// The next free slot in `seen`. It stops at 63, as Record explains.
int seen_count;
// What a callback does besides recording: 1 unregister itself, 2 delete its extended filter,
// 3 delete its user context, 4 terminate the library context `mischief_target`.
int mischief;
// Read by two of the modes: a filter id for mode 2 and a library context for mode 4.
int mischief_target;

// Writes at most max - 1 characters and then a terminator, so `max` must be at least 1 and `to`
// must have room for `max` bytes. A null `from` gives an empty string. With max 17, a 16-character
// name fills to[0] to to[15] and the terminator goes into to[16].
static void Copy(char* to, const char* from, int max) {
    int i = 0;
    if (from != 0) {
        for (; i < max - 1 && from[i] != 0; ++i) {
            to[i] = from[i];
        }
    }
    to[i] = 0;
}
// Fills what the three callbacks have in common and returns the slot, so that each can add its own
// fields. `type` must not be null, and `data` may be null only with a length of 0.
static Seen* Record(int kind, int user_ctx, int callback, const DataType* type, const char* data,
                    unsigned long length, void* arg) {
    // The first 63 calls take slots 0 to 62 and move the count on. From then on the count stays at
    // 63 and each call overwrites slot 63, so the write stays within the array however many pushes
    // arrive.
    Seen* s = &seen[seen_count < 63 ? seen_count++ : 63];
    s->kind = kind;
    s->user_ctx = user_ctx;
    s->callback = callback;
    Copy(s->data_type, type->val, 65);
    s->data_null = data == 0;
    s->data_length = length;
    for (unsigned long i = 0; i < length && i < 63; ++i) {
        // Stops after 63 bytes and adds no terminator. data[63] is zero because ResetSeen cleared
        // the slot, which also keeps a shorter payload from ending in older bytes.
        s->data[i] = data[i];
    }
    s->arg = (long)arg;
    return s;
}
// Each callback calls this last, when its record is complete and its arguments are no longer
// needed, because these calls may remove the very registration, context or library that is
// delivering the push. Their results are dropped. The mode stays set, so it acts again on every
// later push until ResetSeen changes it; a value outside 1 to 4 does nothing.
static void Mischief(int user_ctx, int callback, int kind) {
    switch (mischief) {
    case 1:
        // Each kind has its own unregister call. A service callback, kind 2, is left registered in
        // this mode.
        if (kind == 1) {
            sceNpWebApiUnregisterExtdPushEventCallback(user_ctx, callback);
        } else if (kind == 3) {
            sceNpWebApiUnregisterPushEventCallback(user_ctx, callback);
        }
        break;
    case 2:
        // The delete needs the library context, which a callback is not handed. It is taken from
        // the upper 16 bits of the user context id: 0x00030001 gives 3. This holds only as long as
        // ids are built that way.
        sceNpWebApiDeleteExtdPushEventFilter(user_ctx >> 16, mischief_target);
        break;
    case 3:
        sceNpWebApiDeleteContext(user_ctx);
        break;
    case 4:
        sceNpWebApiTerminate(mischief_target);
        break;
    }
}
// Both ids are read without a null check, here and in OnService, so those two kinds of push must
// carry a sender and a receiver. OnExtd accepts null for either.
static void OnPlain(int user_ctx, int callback, const OnlineId* to, const OnlineId* from,
                    const DataType* type, const char* data, unsigned long length, void* arg) {
    Seen* s = Record(3, user_ctx, callback, type, data, length, arg);
    Copy(s->to, to->data, 17);
    Copy(s->from, from->data, 17);
    Mischief(user_ctx, callback, 3);
}
static void OnService(int user_ctx, int callback, const char* service, unsigned label,
                      const OnlineId* to, const OnlineId* from, const DataType* type,
                      const char* data, unsigned long length, void* arg) {
    Seen* s = Record(2, user_ctx, callback, type, data, length, arg);
    Copy(s->service, service, 40);
    s->label = label;
    Copy(s->to, to->data, 17);
    Copy(s->from, from->data, 17);
    Mischief(user_ctx, callback, 2);
}
static void OnExtd(int user_ctx, int callback, const char* service, unsigned label,
                   const Address* to_address, const OnlineId* to, const Address* from_address,
                   const OnlineId* from, const DataType* type, const char* data,
                   unsigned long length, const ExtdData* extd, unsigned long count, void* arg) {
    Seen* s = Record(1, user_ctx, callback, type, data, length, arg);
    Copy(s->service, service, 40);
    s->label = label;
    // The flags are needed because a missing id and an empty name both leave an empty string in
    // the record.
    s->to_null = to == 0;
    s->from_null = from == 0;
    if (to != 0) {
        Copy(s->to, to->data, 17);
    }
    if (from != 0) {
        Copy(s->from, from->data, 17);
    }
    // A missing address is stored as 0, so an account id of 0 does not tell whether an address was
    // handed over.
    s->to_account = to_address != 0 ? to_address->account_id : 0;
    s->to_kind = to_address != 0 ? to_address->kind : 0;
    s->from_account = from_address != 0 ? from_address->account_id : 0;
    s->extd_count = count;
    s->extd_null = extd == 0;
    // Bounded by the four slots in Seen. With a count of 0 the loop does not run, so a null `extd`
    // is fine then; with any other count it must point at that many entries.
    for (unsigned long i = 0; i < count && i < 4; ++i) {
        Copy(s->extd_keys[i], extd[i].key, 33);
        // Keeps up to 15 bytes and leaves the 16th as the zero from ResetSeen, so a value of 20
        // bytes shows as its first 15. The value's own length is not recorded.
        for (unsigned long j = 0; j < extd[i].length && j < 15; ++j) {
            s->extd_values[i][j] = extd[i].data[j];
        }
    }
    Mischief(user_ctx, callback, 1);
}

// kind 1 extended (A form when `a`), 2 service (internal form when `a`), 3 plain.
int RegisterCallback(int kind, int a, int user_ctx, int filter, long arg) {
    switch (kind) {
    case 1:
        return a ? sceNpWebApiRegisterExtdPushEventCallbackA(user_ctx, filter, (void*)OnExtd,
                                                             (void*)arg)
                 : sceNpWebApiRegisterExtdPushEventCallback(user_ctx, filter, (void*)OnExtd,
                                                            (void*)arg);
    case 2:
        return a ? sceNpWebApiIntRegisterServicePushEventCallback(user_ctx, filter,
                                                                  (void*)OnService, (void*)arg)
                 : sceNpWebApiRegisterServicePushEventCallback(user_ctx, filter, (void*)OnService,
                                                               (void*)arg);
    default:
        return sceNpWebApiRegisterPushEventCallback(user_ctx, filter, a ? 0 : (void*)OnPlain,
                                                    (void*)arg);
    }
}
// `kind` must be the one used to register. There is no `a` here, because both forms of a kind go
// through the same unregister call.
int UnregisterCallback(int kind, int user_ctx, int callback) {
    switch (kind) {
    case 1:
        return sceNpWebApiUnregisterExtdPushEventCallback(user_ctx, callback);
    case 2:
        return sceNpWebApiUnregisterServicePushEventCallback(user_ctx, callback);
    default:
        return sceNpWebApiUnregisterPushEventCallback(user_ctx, callback);
    }
}
// Hands out the live array and not a copy: later pushes add to it and ResetSeen wipes it. Slots
// below SeenCount hold records.
Seen* SeenRecords(void) {
    return seen;
}
int SeenCount(void) {
    return seen_count;
}
// Call this before each round of pushes, while no callback can be running, as there is no lock.
// `what` is the mode for Mischief, 0 for recording alone, and `target` the id that modes 2 and 4
// act on. The clearing is also what ends the strings in `data` and `extd_values`. The volatile
// access makes the compiler carry out each byte store as written.
void ResetSeen(int what, int target) {
    // Records are copied in without clearing, so a longer value seen earlier must not show.
    for (unsigned long i = 0; i < sizeof(seen); ++i) {
        ((volatile char*)seen)[i] = 0;
    }
    seen_count = 0;
    mischief = what;
    mischief_target = target;
}
