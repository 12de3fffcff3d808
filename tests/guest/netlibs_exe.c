// A game's use of the HTTP/2, net-control and SSL libraries: a request by URL through HTTP/2
// with its hidden connection, the connection state, address answers, NAT information and a
// callback, and the SSL placeholder certificate list. Every call is an import bound by NID;
// what the calls answer goes to the host test through testReport.
typedef unsigned int u32;
typedef int s32;
typedef unsigned long u64;

// Four 32-bit fields, 16 bytes in all. The caller fills in size before the call, and run_netctl
// tries both 15 and 16.
struct NatInfo {
    u32 size;
    u32 stun_status;
    u32 nat_type;
    u32 mapped_addr;
};

struct CertData {
    unsigned char* data;
    u64 size;
};

// The caller owns this record, while the array behind certs comes from the library and goes back
// through sceSslFreeCaCerts.
struct CaCerts {
    struct CertData* certs;
    u64 count;
    void* reserved;
};

extern int testReport(long value);
extern s32 sceHttpDeleteConnection(s32 conn);
extern s32 sceHttpGetStatusCode(s32 req, s32* status);
extern s32 sceHttp2Init(s32 mem, s32 ssl, u64 pool);
extern s32 sceHttp2Term(s32 ctx);
extern s32 sceHttp2CreateTemplate(s32 ctx, const char* ua, s32 ver, s32 proxy);
extern s32 sceHttp2CreateRequestWithURL(s32 tmpl, const char* method, const char* url, u64 length);
extern s32 sceHttp2SendRequest(s32 req, const void* data, u64 size);
extern s32 sceHttp2GetStatusCode(s32 req, s32* status);
extern s32 sceHttp2ReadData(s32 req, void* data, u64 size);
extern s32 sceHttp2DeleteRequest(s32 req);
extern s32 sceHttp2GetAutoRedirect(s32 id, s32* enabled);
extern s32 sceNetCtlGetState(s32* state);
extern s32 sceNetCtlGetInfo(s32 code, void* info);
extern s32 sceNetCtlGetNatInfo(struct NatInfo* info);
extern s32 sceNetCtlRegisterCallback(void (*func)(int, void*), void* arg, s32* cid);
extern s32 sceNetCtlRegisterCallbackForNpToolkit(void (*func)(int, void*), void* arg, s32* cid);
extern s32 sceNetCtlCheckCallback(void);
extern s32 sceNetCtlInit(void);
extern s32 sceNetCtlGetInfoV6(void);
extern s32 sceSslInit(u64 pool);
extern s32 sceSslGetCaCerts(s32 ctx, struct CaCerts* certs);
extern s32 sceSslFreeCaCerts(s32 ctx, struct CaCerts* certs);
extern s32 sceSslConnect(void);

// Values go out without a tag, so the host can tell them apart only by their order. Adding,
// dropping or moving a call shifts everything after it.
static void Report(long value) {
    testReport(value);
}

struct Arg {
    const char* url;
    char* body;
    u32 body_size;
};

// Both registrations in run_netctl share OnEvent, so this is their combined count. Nothing resets
// it between runs.
static int g_called;

static void OnEvent(int event, void* arg) {
    (void)event;
    (void)arg;
    g_called++;
}

s32 run_http2(struct Arg* arg) {
    const s32 ctx = sceHttp2Init(0, 0, 16384);
    Report(ctx > 0);
    const s32 tmpl = sceHttp2CreateTemplate(ctx, "GuestTwo/1.0", 2, 0);
    Report(tmpl > 0);
    const s32 req = sceHttp2CreateRequestWithURL(tmpl, "GET", arg->url, 0);
    // With tmpl 2, a hidden connection takes 3 and the request 4, so 4 > 3 holds; without it the
    // request would be 3 and the check fails.
    Report(req > tmpl + 1); // the hidden connection took the id before it
    Report(sceHttp2SendRequest(req, 0, 0));
    s32 status = 0;
    Report(sceHttp2GetStatusCode(req, &status));
    Report(status);
    s32 again = 0;
    Report(sceHttpGetStatusCode(req, &again)); // the same request through libSceHttp
    Report(again);
    u32 total = 0;
    for (;;) {
        // Seven bytes at a time makes a longer body take several calls: 17 bytes can come as 7, 7
        // and 3. Zero and an error both end the loop, so a failed read shows only as a smaller
        // total.
        const s32 n = sceHttp2ReadData(req, arg->body + total, 7);
        if (n <= 0) {
            break;
        }
        total += (u32)n;
    }
    Report(total);
    Report(sceHttp2DeleteRequest(req));
    Report(sceHttpDeleteConnection(req - 1)); // gone with its request
    Report(sceHttp2DeleteRequest(req));
    // The request is already deleted here. If 77 comes back, the call left its output alone.
    s32 untouched = 77;
    Report(sceHttp2GetAutoRedirect(req, &untouched));
    Report(untouched);
    Report(sceHttp2Term(ctx));
    return 0;
}

s32 run_netctl(void* arg) {
    (void)arg;
    Report(sceNetCtlInit());
    s32 state = -1;
    Report(sceNetCtlGetState(&state));
    Report(state);
    // The fill shows how much each call writes: a one-byte answer would leave 0xAAAAAA in the
    // upper bytes of info[0]. It is not renewed between calls, so later ones start from what
    // earlier ones left.
    u32 info[8] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA,
                   0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
    Report(sceNetCtlGetInfo(3, info));
    Report(info[0]);
    Report(sceNetCtlGetInfo(13, info));
    Report(info[0]);
    // Loopback only: the probe cannot connect and the answer stays 127.0.0.1.
    Report(sceNetCtlGetInfo(14, info));
    Report(((const char*)info)[0] == '1' && ((const char*)info)[9] == 0);
    // Bytes 16 to 19, which keep the fill if the address answer stays within 16 bytes.
    Report(info[4]);
    struct NatInfo nat = {15, 9, 9, 9};
    Report(sceNetCtlGetNatInfo(&nat));
    nat.size = 16;
    Report(sceNetCtlGetNatInfo(&nat));
    Report(nat.stun_status);
    Report(nat.mapped_addr);
    s32 cid = -1;
    Report(sceNetCtlRegisterCallback(OnEvent, 0, &cid));
    Report(cid);
    s32 np_cid = -1;
    Report(sceNetCtlRegisterCallbackForNpToolkit(OnEvent, &cid, &np_cid));
    Report(np_cid);
    Report(sceNetCtlCheckCallback());
    // Read after the check call, so callbacks run inside it are counted.
    Report(g_called);
    Report(sceNetCtlGetInfoV6());
    return 0;
}

s32 run_ssl(void* arg) {
    (void)arg;
    Report(sceSslInit(0));
    Report(sceSslInit(4096));
    // Count and reserved start non-zero so that the library's own values can be told from
    // untouched ones.
    struct CaCerts certs = {0, 5, (void*)1};
    Report(sceSslGetCaCerts(1, &certs));
    Report((long)certs.count);
    Report((long)certs.reserved);
    // Reads through the library's pointer, so it must come after a successful fetch and before the
    // free.
    Report((long)certs.certs->size);
    Report(certs.certs->data[0] == 'd' && certs.certs->data[4] == 'y' && certs.certs->data[5] == 0);
    Report(sceSslFreeCaCerts(1, &certs));
    Report((long)certs.count);
    Report(sceSslFreeCaCerts(1, 0));
    Report(sceSslConnect());
    return 0;
}
