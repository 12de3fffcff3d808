// The network library as guest test programs see it: the 16-byte IPv4 socket address (its second
// port is a P2P datagram socket's virtual port or a P2P stream address's UDP port), the epoll
// event, and the socket and epoll calls.
#pragma once

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned long u64;

struct Sockaddr {
    unsigned char len;
    unsigned char family;
    u16 port;
    u32 addr;
    u16 second;
    unsigned char zero[6];
};

struct EpollEvent {
    u32 events;
    u32 reserved;
    u64 ident;
    u64 data;
};

extern s32 sceNetInit(void);
extern s32 sceNetSocket(const char* name, s32 family, s32 type, s32 protocol);
extern s32 sceNetSocketClose(s32 s);
extern s32 sceNetBind(s32 s, const struct Sockaddr* addr, u32 length);
extern s32 sceNetListen(s32 s, s32 backlog);
extern s32 sceNetConnect(s32 s, const struct Sockaddr* addr, u32 length);
extern s32 sceNetAccept(s32 s, struct Sockaddr* addr, u32* length);
extern s32 sceNetSend(s32 s, const void* data, u64 length, s32 flags);
extern s32 sceNetRecv(s32 s, void* buffer, u64 length, s32 flags);
extern s32 sceNetSendto(s32 s, const void* data, u64 length, s32 flags, const struct Sockaddr* addr,
                        u32 addr_length);
extern s32 sceNetRecvfrom(s32 s, void* buffer, u64 length, s32 flags, struct Sockaddr* addr,
                          u32* addr_length);
extern s32 sceNetEpollCreate(const char* name, s32 flags);
extern s32 sceNetEpollControl(s32 eid, s32 op, s32 id, struct EpollEvent* event);
extern s32 sceNetEpollWait(s32 eid, struct EpollEvent* events, s32 max, s32 timeout);
extern s32 sceNetEpollDestroy(s32 eid);
