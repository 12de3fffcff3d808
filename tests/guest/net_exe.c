// A game's use of the network library: datagrams between two sockets waited for on an epoll,
// a stream from a listener to a client on two threads, a failure seen in both errnos, two
// unserved exports, and threads the library starts. Every call is an import bound by NID; answers
// go back through testReport.
#include "guest_net.h"

extern int testReport(long value);
extern s32 sceNetGetsockname(s32 s, struct Sockaddr* addr, u32* length);
extern s32* sceNetErrnoLoc(void);
extern s32 sceNetInetPton(s32 af, const char* text, void* out);
extern u16 sceNetHtons(u16 value);
extern s32 sceNetShowRouteWithMemory(s32 memid);
extern s32 sceNetGetIfList(void);
extern s32 sceNetThreadCreate(void** thread, void* start, const char* name);
extern s32 sceNetThreadJoin(void* thread);
extern s32* __error(void);
extern int close(int fd);

static struct Sockaddr Loopback(u16 port) {
    struct Sockaddr a = {16, 2, 0, 0, 0, {0}};
    a.port = sceNetHtons(port);
    sceNetInetPton(2, "127.0.0.1", &a.addr);
    return a;
}

static u16 PortOf(s32 s) {
    struct Sockaddr name;
    u32 length = sizeof(name);
    if (sceNetGetsockname(s, &name, &length) != 0) {
        return 0;
    }
    return sceNetHtons(name.port);
}

// Reports: bytes received, the sender's port matching, the epoll report's data, the closes.
int UdpThroughEpoll(void) {
    sceNetInit();
    const s32 a = sceNetSocket("sender", 2, 2, 0);
    const s32 b = sceNetSocket("receiver", 2, 2, 0);
    struct Sockaddr any = Loopback(0);
    if (a < 0 || b < 0 || sceNetBind(a, &any, 16) != 0 || sceNetBind(b, &any, 16) != 0) {
        return -1;
    }
    const s32 eid = sceNetEpollCreate("udp", 0);
    struct EpollEvent want = {1, 0, 0, 0x1234};
    if (eid < 0 || sceNetEpollControl(eid, 1, b, &want) != 0) {
        return -2;
    }
    struct Sockaddr to = Loopback(PortOf(b));
    testReport(sceNetSendto(a, "guest", 5, 0, &to, 16));
    struct EpollEvent got[4];
    testReport(sceNetEpollWait(eid, got, 4, 2000000));
    testReport((long)got[0].data);
    char buffer[16];
    struct Sockaddr from;
    u32 from_length = sizeof(from);
    testReport(sceNetRecvfrom(b, buffer, sizeof(buffer), 0, &from, &from_length));
    testReport(sceNetHtons(from.port) == PortOf(a) && buffer[0] == 'g' && buffer[4] == 't');
    testReport(sceNetEpollDestroy(eid));
    testReport(sceNetSocketClose(a));
    // The kernel's close ends a socket too.
    testReport(close(b));
    return 0;
}

// The listener's descriptor; its port through the pointer.
s32 StreamListen(u16* port) {
    const s32 s = sceNetSocket("listener", 2, 1, 0);
    struct Sockaddr any = Loopback(0);
    if (s < 0 || sceNetBind(s, &any, 16) != 0 || sceNetListen(s, 2) != 0) {
        return -1;
    }
    *port = PortOf(s);
    return s;
}

// Accepts one client and sends back what it receives, upper-cased.
s32 StreamServe(s32 listener) {
    struct Sockaddr peer;
    u32 length = sizeof(peer);
    const s32 c = sceNetAccept(listener, &peer, &length);
    if (c < 0) {
        return c;
    }
    char buffer[8];
    const s32 got = sceNetRecv(c, buffer, 5, 0x40);
    for (s32 i = 0; i < got; ++i) {
        buffer[i] = (char)(buffer[i] - 32);
    }
    const s32 sent = sceNetSend(c, buffer, got > 0 ? (u64)got : 0, 0);
    sceNetSocketClose(c);
    sceNetSocketClose(listener);
    return sent;
}

// The bytes that came back, as a number, or the failing status.
long StreamClient(u16 port) {
    const s32 s = sceNetSocket("client", 2, 1, 0);
    struct Sockaddr to = Loopback(port);
    if (s < 0) {
        return s;
    }
    const s32 connected = sceNetConnect(s, &to, 16);
    if (connected != 0) {
        return connected;
    }
    sceNetSend(s, "hello", 5, 0);
    char buffer[8] = {0};
    const s32 got = sceNetRecv(s, buffer, 5, 0x40);
    sceNetSocketClose(s);
    if (got != 5) {
        return got;
    }
    long value = 0;
    for (int i = 0; i < 5; ++i) {
        value = value * 256 + (unsigned char)buffer[i];
    }
    return value;
}

// Reports: the status, the net errno, the kernel errno; then the same for an unserved export.
int FailureInBothErrnos(void) {
    *sceNetErrnoLoc() = 0;
    *__error() = 0;
    testReport(sceNetSocket(0, 2, 1, 17));
    testReport(*sceNetErrnoLoc());
    testReport(*__error());
    testReport(sceNetShowRouteWithMemory(0));
    testReport(*sceNetErrnoLoc());
    testReport(sceNetGetIfList());
    return 0;
}

// The record the library's thread start reads: entry, its argument, 8 unread bytes, flags.
struct ThreadStart {
    void (*entry)(void*);
    void* argument;
    u64 unread;
    unsigned char flags;
};

static void Count(void* argument) {
    long* slot = (long*)argument;
    *slot = *slot * 10 + 7;
}

// Reports, for a thread that returns and one that asks to be ended: the start, the handle
// being set, the join, what the entry function did (the record is reused at once).
int ThreadsRunTheirEntry(void) {
    for (int flags = 0; flags < 2; ++flags) {
        long slot = 4;
        struct ThreadStart start = {Count, &slot, 0, (unsigned char)flags};
        void* thread = 0;
        testReport(sceNetThreadCreate(&thread, &start, "worker"));
        // The record is the caller's: it may be gone before the thread runs.
        start.entry = 0;
        start.argument = 0;
        testReport(thread != 0);
        testReport(sceNetThreadJoin(thread));
        testReport(slot);
    }
    return 0;
}
