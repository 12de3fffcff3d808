// A game's use of the HTTP library: a context, a template, a connection by URL, a request with a
// header, sent and waited for on an epoll, its status and body read in chunks; a URI parsed
// into a pool on its own stack, a status line parsed, and two unserved exports. Every call is
// an import bound by NID; what the calls answer goes to the host test through testReport.
typedef unsigned int u32;
typedef int s32;
typedef unsigned long u64;

struct NbEvent {
    u32 events;
    u32 detail;
    s32 id;
    u32 padding;
    u64 user_arg;
};

struct UriElement {
    unsigned char opaque;
    unsigned char reserved0[7];
    char* scheme;
    char* username;
    char* password;
    char* hostname;
    char* path;
    char* query;
    char* fragment;
    unsigned short port;
    unsigned char reserved[14];
};

extern int testReport(long value);
extern s32 sceHttpInit(s32 mem, s32 ssl, u64 pool);
extern s32 sceHttpTerm(s32 ctx);
extern s32 sceHttpCreateTemplate(s32 ctx, const char* ua, s32 ver, s32 proxy);
extern s32 sceHttpCreateConnectionWithURL(s32 tmpl, const char* url, int keep_alive);
extern s32 sceHttpCreateRequest(s32 conn, s32 method, const char* path, u64 length);
extern s32 sceHttpAddRequestHeader(s32 id, const char* name, const char* value, s32 mode);
extern s32 sceHttpSendRequest(s32 req, const void* data, u64 size);
extern s32 sceHttpGetStatusCode(s32 req, s32* status);
extern s32 sceHttpReadData(s32 req, void* data, u64 size);
extern s32 sceHttpDeleteRequest(s32 req);
extern s32 sceHttpCreateEpoll(s32 ctx, u64* eh);
extern s32 sceHttpSetEpoll(s32 id, u64 eh, void* arg);
extern s32 sceHttpWaitRequest(u64 eh, struct NbEvent* events, s32 max, s32 timeout);
extern s32 sceHttpUriParse(struct UriElement* out, const char* uri, void* pool, u64* require,
                           u64 prepare);
extern s32 sceHttpParseStatusLine(const char* line, u64 length, s32* major, s32* minor,
                                  s32* code, const char** phrase, u64* phrase_length);
extern s32 sceHttpUriCopy(void);
extern s32 sceHttpGetLastErrno(s32 req, s32* err);
extern s32 sceHttpSetRecvTimeOut(s32 id, u32 usec);
extern s32 sceHttpGetCookieEnabled(s32 id, s32* enabled);

static void Report(long value) {
    testReport(value);
}

struct Arg {
    const char* url;
    char* body;
    u32 body_size;
};

s32 run_http(struct Arg* arg) {
    const s32 ctx = sceHttpInit(0, 0, 16384);
    Report(ctx > 0);
    const s32 tmpl = sceHttpCreateTemplate(ctx, "GuestGame/1.0", 2, 0);
    const s32 conn = sceHttpCreateConnectionWithURL(tmpl, arg->url, 1);
    Report(conn > tmpl);
    const s32 req = sceHttpCreateRequest(conn, 0, "/guest", 0);
    Report(sceHttpAddRequestHeader(req, "X-Guest", "yes", 0));
    u64 eh = 0;
    Report(sceHttpCreateEpoll(ctx, &eh));
    Report(sceHttpSetEpoll(req, eh, (void*)0x55));
    Report(sceHttpSendRequest(req, 0, 0));
    struct NbEvent events[2];
    Report(sceHttpWaitRequest(eh, events, 2, 10000000));
    Report(events[0].events);
    Report(events[0].id == req);
    Report((long)events[0].user_arg);
    s32 status = 0;
    Report(sceHttpGetStatusCode(req, &status));
    Report(status);
    u32 total = 0;
    for (;;) {
        const s32 n = sceHttpReadData(req, arg->body + total, 5);
        if (n <= 0) {
            break;
        }
        total += (u32)n;
    }
    Report(total);
    Report(sceHttpDeleteRequest(req));

    char pool[128];
    struct UriElement element;
    u64 need = 0;
    Report(sceHttpUriParse(&element, "https://guest.example:8443/a/../b?q", pool, &need,
                           sizeof(pool)));
    Report((long)need);
    Report(element.port);
    Report(element.path[0] == '/' && element.path[1] == 'b' && element.path[2] == 0);
    s32 major = 0, minor = 0, code = 0;
    const char* phrase = 0;
    u64 phrase_length = 0;
    Report(sceHttpParseStatusLine("HTTP/1.0 204 No Content\r\n", 25, &major, &minor, &code,
                                  &phrase, &phrase_length));
    Report(code);
    Report((long)phrase_length);
    Report(sceHttpUriCopy());
    s32 enabled = 77;
    Report(sceHttpGetCookieEnabled(1, &enabled));
    Report(enabled);
    Report(sceHttpTerm(ctx));
    return 0;
}

// One GET of `url` from a server that may be hostile, waited for on an epoll: the event's bits
// and the request's error.
s32 run_hostile(const char* url) {
    const s32 ctx = sceHttpInit(0, 0, 16384);
    const s32 tmpl = sceHttpCreateTemplate(ctx, "GuestGame/1.0", 2, 0);
    const s32 conn = sceHttpCreateConnectionWithURL(tmpl, url, 1);
    Report(sceHttpSetRecvTimeOut(conn, 2000000));
    const s32 req = sceHttpCreateRequest(conn, 0, "/hostile", 0);
    u64 eh = 0;
    Report(sceHttpCreateEpoll(ctx, &eh));
    Report(sceHttpSetEpoll(req, eh, 0));
    Report(sceHttpSendRequest(req, 0, 0));
    struct NbEvent events[1];
    Report(sceHttpWaitRequest(eh, events, 1, 30000000));
    Report(events[0].events);
    s32 err = 0;
    Report(sceHttpGetLastErrno(req, &err));
    Report((u32)err);
    Report(sceHttpTerm(ctx));
    return 0;
}
