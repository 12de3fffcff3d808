// A game playing one side of a P2P session against another running copy of the program. Its
// game arguments are its role ("listen" or "connect") and the peer's P2P port on 127.0.0.1.
// Both sides install the same key for the other and the same communication value, protect their
// sockets with encryption and signatures, trade a datagram each way and then a stream each way
// (every wait on an epoll), and finish with both halves of the stream closed. The exit status
// is 0 when everything arrived as sent, else the number of the step that failed; a line on
// standard output says which.
#include "../guest/guest_net.h"

extern s32 sceNetShutdown(s32 s, s32 how);
extern s32 sceNetSetsockopt(s32 s, s32 level, s32 name, const void* value, u32 length);
extern s32 sceNetGetsockopt(s32 s, s32 level, s32 name, void* value, u32* length);
extern s32 sceNetIoctl(s32 s, u32 request, void* argument);
extern s32 sceKernelDebugOutText(s32 channel, const char* text);
extern void _exit(int status);

enum {
    Inet = 2,
    DgramP2P = 6,
    StreamP2P = 10,
    SolSocket = 0xFFFF,
    UseCrypto = 0x20000,
    UseSignature = 0x40000,
    DontWait = 0x80,
    WouldBlock = (s32)0x80410123,
    EpollIn = 1,
    EpollOut = 2,
    EpollMod = 2,
    DatagramPortListen = 1001,
    DatagramPortConnect = 1002,
    StreamPort = 2000,
    StreamBytes = 24000,
};

static const char* role = "?";

static void Say(const char* a, const char* b) {
    sceKernelDebugOutText(0, "p2p peer ");
    sceKernelDebugOutText(0, role);
    sceKernelDebugOutText(0, ": ");
    sceKernelDebugOutText(0, a);
    sceKernelDebugOutText(0, b);
    sceKernelDebugOutText(0, "\n");
}

static void Hex(char* out, u32 value) {
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < 8; ++i) {
        out[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 15];
    }
    out[10] = 0;
}

// Ends the game with the step's number when the check fails.
static void Check(int ok, int step, const char* what, s32 value) {
    if (ok) {
        return;
    }
    char text[11];
    Hex(text, (u32)value);
    Say(what, " failed: ");
    Say("  answer ", text);
    _exit(step);
}

static u16 Swap16(u16 v) {
    return (u16)((v >> 8) | (v << 8));
}

static u16 ParsePort(const char* text) {
    u32 value = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9' && digits < 6; ++text, ++digits) {
        value = value * 10 + (u32)(*text - '0');
    }
    return *text == 0 && digits > 0 && value > 0 && value < 65536 ? (u16)value : 0;
}

static int Same(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Host-order values; the second port is a datagram socket's virtual port or, for a stream
// address, the peer's P2P (UDP) port.
static struct Sockaddr Address(u32 ip, u16 port, u16 second) {
    struct Sockaddr a;
    unsigned char* raw = (unsigned char*)&a;
    for (int i = 0; i < 16; ++i) {
        raw[i] = 0;
    }
    a.len = 16;
    a.family = Inet;
    a.port = Swap16(port);
    a.addr = ((ip >> 24) & 0xFF) | ((ip >> 8) & 0xFF00) | ((ip << 8) & 0xFF0000) | (ip << 24);
    a.second = Swap16(second);
    return a;
}

static const u32 Loopback = 0x7F000001;

static s32 epoll_id;

// Waits up to `ms` for `events` on `s`; 1 when they came.
static int WaitFor(s32 s, u32 events, s32 ms) {
    struct EpollEvent want = {events, 0, 0, 0x5000u + (u64)s};
    Check(sceNetEpollControl(epoll_id, EpollMod, s, &want) == 0, 3, "epoll control", s);
    struct EpollEvent got = {0, 0, 0, 0};
    const s32 n = sceNetEpollWait(epoll_id, &got, 1, ms * 1000);
    Check(n >= 0, 3, "epoll wait", n);
    return n == 1 && got.ident == (u64)s && got.data == 0x5000u + (u64)s &&
           (got.events & events) != 0;
}

// The key both sides use for each other, as the key ioctls take it.
static void KeyRequest(unsigned char request[36], u16 peer_port) {
    struct Sockaddr peer = Address(Loopback, peer_port, 0);
    for (int i = 0; i < 16; ++i) {
        request[i] = ((unsigned char*)&peer)[i];
        request[16 + i] = (unsigned char)(0xA0 + 3 * i);
    }
    for (int i = 32; i < 35; ++i) {
        request[i] = 0;
    }
    request[35] = 7;
}

// The peer's key, and the communication id behind the frames' value.
static void InstallKeys(s32 s, u16 peer_port) {
    unsigned char request[36];
    KeyRequest(request, peer_port);
    s32 r = sceNetIoctl(s, 0xC02450CB, request);
    Check(r == 0, 1, "peer key", r);
    static const char id[16] = "NPWR07777_00";
    r = sceNetIoctl(s, 0xC01050D8, (void*)id);
    Check(r == 0, 1, "communication value", r);
}

static void Protect(s32 s) {
    const s32 on = 1;
    Check(sceNetSetsockopt(s, SolSocket, UseCrypto, &on, 4) == 0, 2, "crypto option", s);
    Check(sceNetSetsockopt(s, SolSocket, UseSignature, &on, 4) == 0, 2, "signature option", s);
    s32 value = 0;
    u32 length = 4;
    Check(sceNetGetsockopt(s, SolSocket, UseCrypto, &value, &length) == 0 && value == 1, 2,
          "crypto option read back", value);
    value = 0;
    Check(sceNetGetsockopt(s, SolSocket, UseSignature, &value, &length) == 0 && value == 1, 2,
          "signature option read back", value);
}

static unsigned char Pattern(int seed, int i) {
    return (unsigned char)((i * 31 + seed * 17 + (i >> 7)) & 0xFF);
}

static unsigned char stream_buffer[StreamBytes];

static void SendAll(s32 s, int seed) {
    for (int i = 0; i < StreamBytes; ++i) {
        stream_buffer[i] = Pattern(seed, i);
    }
    int sent = 0;
    while (sent < StreamBytes) {
        const s32 n = sceNetSend(s, stream_buffer + sent, (u64)(StreamBytes - sent), DontWait);
        if (n == WouldBlock) {
            Check(WaitFor(s, EpollOut, 5000), 7, "stream writable", s);
            continue;
        }
        Check(n > 0, 7, "stream send", n);
        sent += n;
    }
}

// Takes the peer's whole stream.
static void ReceiveAll(s32 s, int seed) {
    int got = 0;
    unsigned char buffer[4096];
    while (got < StreamBytes) {
        const s32 n = sceNetRecv(s, buffer, sizeof(buffer), DontWait);
        if (n == WouldBlock) {
            Check(WaitFor(s, EpollIn, 5000), 8, "stream readable", s);
            continue;
        }
        Check(n > 0, 8, "stream receive", n);
        for (s32 i = 0; i < n; ++i) {
            Check(got + i < StreamBytes && buffer[i] == Pattern(seed, got + i), 8, "stream bytes",
                  got + i);
        }
        got += n;
    }
}

// The peer's end of the stream: a receive of 0 with nothing before it.
static void WaitForEnd(s32 s) {
    char rest[16];
    for (;;) {
        const s32 n = sceNetRecv(s, rest, sizeof(rest), DontWait);
        if (n == WouldBlock) {
            Check(WaitFor(s, EpollIn, 5000), 9, "peer's end", s);
            continue;
        }
        Check(n == 0, 9, "peer's end", n);
        return;
    }
}

// The datagram received now: `text` from the peer's transport and virtual port.
static void ExpectDatagram(s32 s, const char* text, u16 peer_port, u16 peer_vport) {
    char buffer[64];
    struct Sockaddr from;
    u32 from_length = sizeof(from);
    const s32 n = sceNetRecvfrom(s, buffer, sizeof(buffer) - 1, DontWait, &from, &from_length);
    Check(n > 0, 5, "datagram receive", n);
    buffer[n] = 0;
    Check(Same(buffer, text), 5, "datagram text", n);
    Check(from_length == 16 && Swap16(from.port) == peer_port && Swap16(from.second) == peer_vport,
          5, "datagram sender", Swap16(from.port));
}

static void Run(int listening, u16 peer_port) {
    Check(sceNetInit() == 0, 1, "init", 0);
    epoll_id = sceNetEpollCreate("peer", 0);
    Check(epoll_id >= 0, 1, "epoll", epoll_id);
    const s32 d = sceNetSocket("datagrams", Inet, DgramP2P, 0);
    Check(d >= 0, 1, "datagram socket", d);
    InstallKeys(d, peer_port);
    Protect(d);
    unsigned char ports[36];
    ports[0] = ports[1] = 0;
    Check(sceNetIoctl(d, 0xC00250CF, ports) == 0, 1, "own port", 0);
    const u16 own_port = (u16)(ports[0] << 8 | ports[1]);
    Check(own_port != 0 && own_port != peer_port, 1, "own port", own_port);
    const u16 vport = listening ? DatagramPortListen : DatagramPortConnect;
    const u16 peer_vport = listening ? DatagramPortConnect : DatagramPortListen;
    struct Sockaddr at = Address(0, own_port, vport);
    Check(sceNetBind(d, &at, 16) == 0, 4, "datagram bind", d);
    const struct Sockaddr to = Address(Loopback, peer_port, peer_vport);

    if (listening) {
        const s32 listener = sceNetSocket("listener", Inet, StreamP2P, 0);
        Check(listener >= 0, 6, "listener socket", listener);
        Protect(listener);
        struct Sockaddr stream_at = Address(0, StreamPort, 0);
        Check(sceNetBind(listener, &stream_at, 16) == 0, 6, "listener bind", listener);
        Check(sceNetListen(listener, 2) == 0, 6, "listen", listener);
        // The other copy may not be up yet: the first datagrams can be lost, so ask until the
        // answer comes (about ten seconds).
        int answered = 0;
        for (int i = 0; i < 50 && !answered; ++i) {
            const s32 n = sceNetSendto(d, "ping", 4, 0, &to, 16);
            Check(n == 4, 5, "datagram send", n);
            answered = WaitFor(d, EpollIn, 200);
        }
        Check(answered, 5, "datagram answer", 0);
        ExpectDatagram(d, "pong", peer_port, peer_vport);
        Say("datagrams", " both ways");

        Check(WaitFor(listener, EpollIn, 5000), 6, "connection", listener);
        struct Sockaddr from;
        u32 from_length = sizeof(from);
        const s32 s = sceNetAccept(listener, &from, &from_length);
        Check(s >= 0, 6, "accept", s);
        Check(Swap16(from.second) == peer_port, 6, "accepted peer", Swap16(from.second));
        ReceiveAll(s, 2);
        SendAll(s, 1);
        // The peer ends its half only once it has all of ours.
        WaitForEnd(s);
        Check(sceNetShutdown(s, 1) == 0, 9, "shutdown", s);
        // Its farewell says our end arrived too; without it, a moment for the end to leave
        // before the transport goes with the program.
        if (WaitFor(d, EpollIn, 2000)) {
            ExpectDatagram(d, "bye", peer_port, peer_vport);
        }
        Check(sceNetSocketClose(s) == 0, 10, "close", s);
        Check(sceNetSocketClose(listener) == 0, 10, "close", listener);
    } else {
        // Bound before the asker's deadline; an early ping without our key cannot be read and
        // is asked again.
        Check(WaitFor(d, EpollIn, 10000), 5, "datagram", d);
        ExpectDatagram(d, "ping", peer_port, peer_vport);
        const s32 n = sceNetSendto(d, "pong", 4, 0, &to, 16);
        Check(n == 4, 5, "datagram send", n);
        Say("datagrams", " both ways");

        const s32 s = sceNetSocket("client", Inet, StreamP2P, 0);
        Check(s >= 0, 6, "stream socket", s);
        Protect(s);
        const struct Sockaddr listener = Address(Loopback, StreamPort, peer_port);
        const s32 c = sceNetConnect(s, &listener, 16);
        Check(c == 0, 6, "connect", c);
        SendAll(s, 2);
        ReceiveAll(s, 1);
        Check(sceNetShutdown(s, 1) == 0, 9, "shutdown", s);
        WaitForEnd(s);
        Check(sceNetSendto(d, "bye", 3, 0, &to, 16) == 3, 9, "farewell", 0);
        Check(sceNetSocketClose(s) == 0, 10, "close", s);
    }
    Say("streams", " both ways");
    unsigned char request[36];
    KeyRequest(request, peer_port);
    Check(sceNetIoctl(d, 0xC02450CC, request) == 0, 10, "key release", 0);
    Check(sceNetSocketClose(d) == 0, 10, "close", d);
    Check(sceNetEpollDestroy(epoll_id) == 0, 10, "epoll destroy", epoll_id);
}

__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "    jmp peer_main\n");

__attribute__((used)) static void peer_main(long* block) {
    const int argc = *(int*)block;
    char** argv = (char**)(block + 1);
    if (argc < 2) {
        _exit(20);
    }
    role = argv[argc - 2];
    const int listening = Same(role, "listen");
    const u16 peer_port = ParsePort(argv[argc - 1]);
    if ((!listening && !Same(role, "connect")) || peer_port == 0) {
        Say("bad arguments", "");
        _exit(20);
    }
    Run(listening, peer_port);
    Say("done", "");
    _exit(0);
}
