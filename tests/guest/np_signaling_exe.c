// A game's use of the signaling library: every call here is an import bound by NID. Statuses
// go to the host through testReport in the order the comments give.
#include "guest_np_ids.h"

extern int testReport(long value);

typedef void (*SignalingCallback)(unsigned ctx, unsigned conn, unsigned event, int error,
                                  void* arg);

extern int sceNpSignalingInitialize(unsigned long memory, int priority, int affinity,
                                    unsigned long stack);
extern int sceNpSignalingTerminate(void);
extern int sceNpSignalingCreateContext(const NpId* owner, SignalingCallback callback, void* arg,
                                       int* ctx);
extern int sceNpSignalingDeleteContext(int ctx);
extern int sceNpSignalingActivateConnection(int ctx, const NpId* peer, int* conn);
extern int sceNpSignalingTerminateConnection(int ctx, int conn);
extern int sceNpSignalingGetConnectionStatus(int ctx, int conn, int* status, unsigned* addr,
                                             unsigned short* port);
extern int sceNpSignalingGetConnectionInfo(int ctx, int conn, int code, void* info);
extern int sceNpSignalingGetMemoryInfo(unsigned long* words);
extern int sceNpSignalingGetConnectionStatistics(unsigned* stats);
extern int sceNpSignalingGetPeerNetInfo(int ctx, const NpId* peer, unsigned* req);
extern int sceNpSignalingGetPeerNetInfoResult(int ctx, unsigned req, void* info);

static NpId Id(const char* handle) {
    NpId id;
    unsigned char* bytes = (unsigned char*)&id;
    for (unsigned i = 0; i < sizeof(id); ++i) {
        bytes[i] = 0;
    }
    for (int i = 0; i < 16 && handle[i] != 0; ++i) {
        id.handle.data[i] = handle[i];
    }
    return id;
}

// The game's callback, on the library's thread: the event, then its error code.
static void Callback(unsigned ctx, unsigned conn, unsigned event, int error, void* arg) {
    (void)ctx;
    (void)conn;
    (void)arg;
    testReport(event);
    testReport(error);
}

long Init(unsigned long memory) {
    return sceNpSignalingInitialize(memory, 0, 0, 0);
}
long Term(void) {
    return sceNpSignalingTerminate();
}

// Contexts until the library refuses: each id, then the refusal; after deleting 3, the id the
// next creation gets.
void Contexts(void) {
    const NpId owner = Id("alice");
    for (;;) {
        int ctx = 0;
        const int rc = sceNpSignalingCreateContext(&owner, Callback, 0, &ctx);
        testReport(rc == 0 ? ctx : rc);
        if (rc != 0) {
            break;
        }
    }
    testReport(sceNpSignalingDeleteContext(3));
    int ctx = 0;
    testReport(sceNpSignalingCreateContext(&owner, Callback, 0, &ctx) == 0 ? ctx : -1);
}

// `times` activations towards bob: the number that succeeded, then the first refusal (0 for
// none), then the connection id.
int conn_id;
void Activate(int ctx, int times) {
    const NpId bob = Id("bob");
    int succeeded = 0;
    int refusal = 0;
    for (int i = 0; i < times; ++i) {
        const int rc = sceNpSignalingActivateConnection(ctx, &bob, &conn_id);
        if (rc == 0) {
            ++succeeded;
        } else if (refusal == 0) {
            refusal = rc;
        }
    }
    testReport(succeeded);
    testReport(refusal);
    testReport(conn_id);
}

// An NpId the check refuses (a handle starting with '-'): the status.
long Invalid(int ctx) {
    const NpId bad = Id("-bob");
    int conn = 0;
    return sceNpSignalingActivateConnection(ctx, &bad, &conn);
}

// The status of the pending connection, info code 3 and the peer's first letter, the memory
// information's third word, the connection count, a peer net info request's id and its
// result's status.
void Queries(int ctx) {
    int status = -1;
    testReport(sceNpSignalingGetConnectionStatus(ctx, conn_id, &status, 0, 0));
    testReport(status);
    unsigned char info[36];
    testReport(sceNpSignalingGetConnectionInfo(ctx, conn_id, 3, info));
    testReport(info[0]);
    unsigned long memory[3] = {1, 1, 1};
    testReport(sceNpSignalingGetMemoryInfo(memory));
    testReport((long)memory[2]);
    unsigned stats[4] = {0};
    testReport(sceNpSignalingGetConnectionStatistics(stats));
    testReport(stats[1]);
    const NpId bob = Id("bob");
    unsigned req = 0;
    testReport(sceNpSignalingGetPeerNetInfo(ctx, &bob, &req));
    testReport(req);
    struct {
        unsigned long size;
        unsigned words[4];
    } net = {24, {0}};
    testReport(sceNpSignalingGetPeerNetInfoResult(ctx, req, &net));
}

// Ends the connection (the callback reports its DEAD event): the status.
long End(int ctx) {
    return sceNpSignalingTerminateConnection(ctx, conn_id);
}

void _start(void) {}
