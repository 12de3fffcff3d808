// A game's use of the web API 2 library: every call here is an import bound by NID. Each
// function wraps one export; what the export writes lands in this program's own records, read
// back through the accessors.
typedef struct {
    int lib_http_ctx_id;
    unsigned pad;
    unsigned long pool_size;
    const char* name;
    // Init fills this from its own argument, so it need not agree with the record's real size.
    // With 8-byte longs the record takes 4 + 4 + 8 + 8 + 8 = 32 bytes.
    unsigned long struct_size;
} IntArgs;

typedef struct {
    int lib_http_ctx_id;
    unsigned pad;
    unsigned long pool_size;
    const char* name;
    unsigned push_config_group;
    unsigned pad2;
    // The group and its padding sit in front of this field, which moves it from offset 24 in
    // IntArgs to 32 here and makes the record 40 bytes long.
    unsigned long struct_size;
} IntArgs2;

typedef struct {
    unsigned long content_length;
    const char* content_type;
} ContentParameter;

typedef struct {
    int http_status;
    int pad[3];
} ResponseInfo;

typedef struct {
    char val[33];
} ExtdDataKey;

typedef struct {
    // 72 is a multiple of 8, so the pointer after it needs no hidden padding. The array must hold
    // the type with its terminator; the longest one CreateFilter writes has 32 characters.
    char data_type[72];
    const ExtdDataKey* keys;
    unsigned long key_num;
} FilterParameter;

typedef struct {
    unsigned char uuid[37];
} PushContextId;

extern int sceHttp2Init(int mem, int ssl, unsigned long pool);
extern int sceNpWebApi2Initialize(int http, unsigned long pool);
extern int sceNpWebApi2InitializeForPresence(int http, unsigned long pool);
extern int sceNpWebApi2IntInitialize(const IntArgs* args);
extern int sceNpWebApi2IntInitialize2(const IntArgs2* args);
extern int sceNpWebApi2Terminate(int lib);
extern int sceNpWebApi2GetMemoryPoolStats(int lib, void* stats);
extern int sceNpWebApi2CreateUserContext(int lib, int user);
extern int sceNpWebApi2DeleteUserContext(int user_ctx);
extern void sceNpWebApi2CheckTimeout(void);
extern int sceNpWebApi2CreateRequest(int user_ctx, const char* group, const char* path,
                                     const char* method, const ContentParameter* param,
                                     long* request);
extern int sceNpWebApi2CreateMultipartRequest(int user_ctx, const char* group, const char* path,
                                              const char* method, long* request);
extern int sceNpWebApi2AddHttpRequestHeader(long request, const char* name, const char* value);
extern int sceNpWebApi2AddWebTraceTag(long request, const char* value);
extern int sceNpWebApi2SetRequestTimeout(long request, unsigned timeout);
extern int sceNpWebApi2SendRequest(long request, const void* data, unsigned long size,
                                   ResponseInfo* info);
extern int sceNpWebApi2SendMultipartRequest(long request, int part, const void* data,
                                            unsigned long size, ResponseInfo* info);
extern int sceNpWebApi2GetHttpResponseHeaderValue(long request, const char* name, char* value,
                                                  unsigned long size);
extern int sceNpWebApi2GetHttpResponseHeaderValueLength(long request, const char* name,
                                                        unsigned long* length);
extern int sceNpWebApi2ReadData(long request, void* data, unsigned long size);
extern int sceNpWebApi2AbortRequest(long request);
extern int sceNpWebApi2DeleteRequest(long request);
extern int sceNpWebApi2PushEventCreateHandle(int lib);
extern int sceNpWebApi2PushEventSetHandleTimeout(int lib, int handle, unsigned timeout);
extern int sceNpWebApi2PushEventAbortHandle(int lib, int handle);
extern int sceNpWebApi2PushEventDeleteHandle(int lib, int handle);
extern int sceNpWebApi2PushEventCreateFilter(int lib, int handle, const char* name,
                                             unsigned label, const FilterParameter* params,
                                             unsigned long num);
extern int sceNpWebApi2PushEventDeleteFilter(int lib, int filter);
extern int sceNpWebApi2PushEventRegisterCallback(int user_ctx, int filter, void (*cb)(void*),
                                                 void* arg);
extern int sceNpWebApi2PushEventUnregisterCallback(int user_ctx, int callback);
extern int sceNpWebApi2PushEventRegisterPushContextCallback(int user_ctx, int filter,
                                                            void (*cb)(void*), void* arg);
extern int sceNpWebApi2PushEventUnregisterPushContextCallback(int user_ctx, int callback);
extern int sceNpWebApi2PushEventCreatePushContext(int user_ctx, PushContextId* id);
extern int sceNpWebApi2PushEventStartPushContextCallback(int user_ctx, const PushContextId* id);
extern int sceNpWebApi2PushEventDeletePushContext(int user_ctx, const PushContextId* id);
// From here on the prototypes are empty because Stubs calls these eight bare. C links by name
// alone, so they say nothing about the arguments the exports take.
extern int sceNpWebApi2AddMultipartPart(void);
extern int sceNpWebApi2IntCreateRequest(void);
extern int sceNpWebApi2IntPushEventCreateCtxIndFilter(void);
extern int sceNpWebApi2SetMultipartContentType(void);
extern int Func_A9A31C5F6FBA6620(void);
extern int Func_03D22863300D2B73(void);
extern int Func_97296F7578AAD541(void);
extern int Func_E0DF39A36F087DB9(void);

int HttpInit(void) {
    return sceHttp2Init(0, 0, 65536);
}

// kind 0 Initialize, 1 ForPresence, 2 IntInitialize, 3 IntInitialize2; `size` is the record's.
int Init(int kind, int http, unsigned long pool, const char* name, unsigned long size) {
    // Both records are built whatever the kind, and just one of them, or neither, is used. They
    // live on the stack, so the pointers passed below are good only until Init returns. Kinds 0
    // and 1 ignore `name` and `size`.
    IntArgs args = {http, 0, pool, name, size};
    IntArgs2 args2 = {http, 0, pool, name, 0x77, 0, size};
    switch (kind) {
    case 0:
        return sceNpWebApi2Initialize(http, pool);
    case 1:
        return sceNpWebApi2InitializeForPresence(http, pool);
    case 2:
        return sceNpWebApi2IntInitialize(&args);
    case 3:
        return sceNpWebApi2IntInitialize2(&args2);
    case 4:
        // Kind 4 passes a null record to IntInitialize; a kind outside 0 to 4 does the same with
        // IntInitialize2.
        return sceNpWebApi2IntInitialize(0);
    default:
        return sceNpWebApi2IntInitialize2(0);
    }
}

int Terminate(int lib) {
    return sceNpWebApi2Terminate(lib);
}

unsigned long stats[4];
// The four words are filled with a pattern first, so a word the library leaves alone still reads
// 0x5555555555555555 through Stats. With `with_record` 0 the library gets a null pointer and the
// whole array keeps the pattern.
int PoolStats(int lib, int with_record) {
    for (int i = 0; i < 4; ++i) {
        stats[i] = 0x5555555555555555ul;
    }
    return sceNpWebApi2GetMemoryPoolStats(lib, with_record ? stats : 0);
}
const unsigned long* Stats(void) {
    return stats;
}

int CreateUser(int lib, int user) {
    return sceNpWebApi2CreateUserContext(lib, user);
}
int DeleteUser(int user_ctx) {
    return sceNpWebApi2DeleteUserContext(user_ctx);
}
void CheckTimeout(void) {
    sceNpWebApi2CheckTimeout();
}

// Holds the id from the latest CreateRequest or CreateMultipart, or -1 when that call stored none.
// RoundTrip keeps its id in a local and does not touch this one.
long last_request = -1;
long LastRequest(void) {
    return last_request;
}

// with_param: 0 none, 1 the given length and type, 2 the id pointer null too.
int CreateRequest(int user_ctx, const char* group, const char* path, const char* method,
                  int with_param, unsigned long length, const char* type) {
    ContentParameter param = {length, type};
    // Reset before the call so that a create which fails without writing an id cannot leave the
    // previous request's id to be taken for a new one.
    last_request = -1;
    // Mode 2 still passes the content parameter; just the id pointer is null, and LastRequest then
    // stays at -1.
    return sceNpWebApi2CreateRequest(user_ctx, group, path, method, with_param ? &param : 0,
                                     with_param == 2 ? 0 : &last_request);
}
int CreateMultipart(int user_ctx, const char* group, const char* path, const char* method) {
    last_request = -1;
    return sceNpWebApi2CreateMultipartRequest(user_ctx, group, path, method, &last_request);
}

int AddHeader(long request, const char* name, const char* value) {
    return sceNpWebApi2AddHttpRequestHeader(request, name, value);
}
int AddTrace(long request, const char* value) {
    return sceNpWebApi2AddWebTraceTag(request, value);
}
int SetTimeout(long request, unsigned timeout) {
    return sceNpWebApi2SetRequestTimeout(request, timeout);
}

// Shared by Send, SendMultipart and RoundTrip, so HttpStatus speaks for the latest of them. Read
// it before the next send.
ResponseInfo info;
int HttpStatus(void) {
    return info.http_status;
}
int Send(long request, const void* data, unsigned long size, int with_info) {
    // -1 is no HTTP status, so it marks a send that filled in nothing. It also remains when
    // `with_info` is 0, since the library is then given no record to write.
    info.http_status = -1;
    return sceNpWebApi2SendRequest(request, data, size, with_info ? &info : 0);
}
int SendMultipart(long request, int part, const void* data, unsigned long size) {
    info.http_status = -1;
    return sceNpWebApi2SendMultipartRequest(request, part, data, size, &info);
}

char value[64];
unsigned long value_length;
// All 64 bytes become 'Z' before the call, which shows how far the library wrote: after a 4-byte
// write, value[4] is still 'Z'. `size` is passed on as it is and must not exceed 64, the room in
// `value`. The fill leaves no terminator, so Value is a proper string only if the library wrote
// one.
int HeaderValue(long request, const char* name, unsigned long size) {
    for (int i = 0; i < (int)sizeof(value); ++i) {
        value[i] = 'Z';
    }
    return sceNpWebApi2GetHttpResponseHeaderValue(request, name, value, size);
}
const char* Value(void) {
    return value;
}
// The length is cleared first, so ValueLength gives 0 when the call stores nothing or when a null
// pointer was asked for.
int HeaderLength(long request, const char* name, int null_pointer) {
    value_length = 0;
    return sceNpWebApi2GetHttpResponseHeaderValueLength(request, name,
                                                        null_pointer ? 0 : &value_length);
}
unsigned long ValueLength(void) {
    return value_length;
}

// Not cleared between reads: bytes past BodyLength may belong to an earlier response. BlockedCall
// also reads into its first 16 bytes, without changing body_length.
unsigned char body[96 * 1024];
unsigned long body_length;
// Reads in pieces of `piece` bytes until the end; the last status (0 at the end, or an error).
int ReadAll(long request, unsigned long piece) {
    body_length = 0;
    for (;;) {
        // Checked before each read, so a full piece fits at the current offset. The buffer holds
        // 98304 bytes; with pieces of 4096, 23 full reads reach 94208 and a 24th is still allowed,
        // but after 24 full reads the next pass returns -1 without calling the library.
        if (body_length + piece > sizeof(body)) {
            return -1;
        }
        const int got = sceNpWebApi2ReadData(request, body + body_length, piece);
        // 0 ends the body and a negative value is an error. Either way body_length keeps the bytes
        // gathered so far, so a read that fails midway leaves its first part in `body`.
        if (got <= 0) {
            return got;
        }
        // A read may give fewer bytes than asked. Moving on by `got` and not by `piece` keeps the
        // body free of gaps.
        body_length += (unsigned long)got;
    }
}
int ReadNull(long request) {
    return sceNpWebApi2ReadData(request, 0, 16);
}
const unsigned char* Body(void) {
    return body;
}
unsigned long BodyLength(void) {
    return body_length;
}

int Abort(long request) {
    return sceNpWebApi2AbortRequest(request);
}
int DeleteRequest(long request) {
    return sceNpWebApi2DeleteRequest(request);
}

// A whole request as a game makes it: create, send, status, read the body, delete.
int RoundTrip(int user_ctx, const char* path, unsigned long piece) {
    // Starts at 0 so that the delete at the end has a defined value to pass even when the create
    // stored no id.
    long request = 0;
    int status = sceNpWebApi2CreateRequest(user_ctx, "group", path, "GET", 0, &request);
    if (status == 0) {
        status = sceNpWebApi2SendRequest(request, 0, 0, &info);
    }
    if (status == 0) {
        status = ReadAll(request, piece);
    }
    // Runs on every path, and its own result is dropped so that it cannot hide the status of the
    // step that failed.
    sceNpWebApi2DeleteRequest(request);
    return status;
}

// On a guest thread: sends (or reads) and keeps the status.
typedef struct {
    long request;
    int read;
    // Written when the library call returns, so it means something only once the thread has
    // finished. The record must outlive the thread.
    int status;
} Blocked;
void* BlockedCall(void* arg) {
    Blocked* call = (Blocked*)arg;
    call->status = call->read ? sceNpWebApi2ReadData(call->request, body, 16)
                              : sceNpWebApi2SendRequest(call->request, 0, 0, 0);
    return 0;
}

int CreateHandle(int lib) {
    return sceNpWebApi2PushEventCreateHandle(lib);
}
int SetHandleTimeout(int lib, int handle, unsigned timeout) {
    return sceNpWebApi2PushEventSetHandleTimeout(lib, handle, timeout);
}
int AbortHandle(int lib, int handle) {
    return sceNpWebApi2PushEventAbortHandle(lib, handle);
}
int DeleteHandle(int lib, int handle) {
    return sceNpWebApi2PushEventDeleteHandle(lib, handle);
}

// Static because the filter parameters hold a pointer to it. The initialisers zero the rest of
// each 33-byte key, so every key is terminated.
static const ExtdDataKey keys[3] = {{"key0"}, {"key1"}, {"key2"}};
static FilterParameter params[2];
// Two parameters, the second with three keys; `num` of them are passed, null when 0.
int CreateFilter(int lib, int handle, const char* name, unsigned label, unsigned long num) {
    const char* types[2] = {"np:service:friendlist:friend", "np:service:presence:onlineStatus"};
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < 72; ++i) {
            params[p].data_type[i] = 0;
        }
        for (int i = 0; types[p][i] != 0; ++i) {
            params[p].data_type[i] = types[p][i];
        }
    }
    params[0].keys = 0;
    params[0].key_num = 0;
    params[1].keys = keys;
    params[1].key_num = 3;
    return sceNpWebApi2PushEventCreateFilter(lib, handle, name, label, num ? params : 0, num);
}
int DeleteFilter(int lib, int filter) {
    return sceNpWebApi2PushEventDeleteFilter(lib, filter);
}

// OnPush adds one for each push and nothing here sets it back, so compare with an earlier reading
// to count the pushes of one step.
int called;
int Called(void) {
    return called;
}
static void OnPush(void* arg) {
    (void)arg;
    ++called;
}
// `push_context` picks the family of calls. Give Unregister the same value, because each family
// has its own unregister call.
int Register(int user_ctx, int filter, int push_context, int null_callback) {
    void (*cb)(void*) = null_callback ? 0 : OnPush;
    return push_context ? sceNpWebApi2PushEventRegisterPushContextCallback(user_ctx, filter, cb, 0)
                        : sceNpWebApi2PushEventRegisterCallback(user_ctx, filter, cb, 0);
}
int Unregister(int user_ctx, int callback, int push_context) {
    return push_context ? sceNpWebApi2PushEventUnregisterPushContextCallback(user_ctx, callback)
                        : sceNpWebApi2PushEventUnregisterCallback(user_ctx, callback);
}

PushContextId push_id;
int CreatePushContext(int user_ctx, int null_id) {
    for (int i = 0; i < 37; ++i) {
        // A filler that shows which of the 37 bytes the library wrote. With `null_id` set, all of
        // them stay 0xEE.
        push_id.uuid[i] = 0xEE;
    }
    return sceNpWebApi2PushEventCreatePushContext(user_ctx, null_id ? 0 : &push_id);
}
const unsigned char* PushId(void) {
    return push_id.uuid;
}
// Rebuilds an id from its first eight bytes, lowest byte first: 0x0807060504030201 gives uuid[0] =
// 1 up to uuid[7] = 8. The other 29 bytes are zero, so an id that has anything else there cannot
// be named this way. DeletePushContext packs its id in the same manner.
int StartPushContext(int user_ctx, long first8) {
    PushContextId id = {{0}};
    for (int i = 0; i < 8; ++i) {
        id.uuid[i] = (unsigned char)(first8 >> (8 * i));
    }
    return sceNpWebApi2PushEventStartPushContextCallback(user_ctx, &id);
}
int DeletePushContext(int user_ctx, long first8) {
    PushContextId id = {{0}};
    for (int i = 0; i < 8; ++i) {
        id.uuid[i] = (unsigned char)(first8 >> (8 * i));
    }
    return sceNpWebApi2PushEventDeletePushContext(user_ctx, &id);
}

// Every stub, with nothing sensible passed: each answers 0.
int Stubs(void) {
    return sceNpWebApi2AddMultipartPart() | sceNpWebApi2IntCreateRequest() |
           sceNpWebApi2IntPushEventCreateCtxIndFilter() | sceNpWebApi2SetMultipartContentType() |
           Func_A9A31C5F6FBA6620() | Func_03D22863300D2B73() | Func_97296F7578AAD541() |
           Func_E0DF39A36F087DB9();
}
