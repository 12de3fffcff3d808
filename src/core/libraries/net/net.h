// The console's network library (libSceNet): sockets and their options over the guest network
// objects, epoll, ioctl, memory pools, library threads, address and Ethernet text, DNS records,
// the MAC address and random numbers, and the registration of every export by NID. A failing
// export answers 0x80410100 | errno and leaves the errno in the calling thread's net errno.
#pragma once

#include <cstdint>
#include <mutex>
#include <source_location>

namespace Core::Loader {
// Declared but not defined here. RegisterLib only passes a pointer to it, so an incomplete type is
// enough and includers don't pull in the loader's headers.
class SymbolsResolver;
}

namespace Libraries::Kernel {
// Incomplete on purpose in the same way: the thread calls below handle it through pointers, so
// code using only this header can't read its fields or take its size.
struct Pthread;
}

namespace Libraries::Net {

using OrbisNetId = std::int32_t;

// BSD layout, 16 bytes: a length byte, then a one-byte family. Linux and Windows hosts have a
// 16-bit family in those two bytes instead, so an address must be converted field by field, not
// cast, before it reaches a host socket call.
struct OrbisNetSockaddr {
    std::uint8_t sa_len;
    std::uint8_t sa_family;
    char sa_data[14];
};

struct OrbisNetIovec {
    void* base;
    std::uint64_t length;
};

// Guest memory layout, so field order and widths are fixed. It isn't the host's struct: glibc on
// 64-bit Linux, for example, has a 64-bit iov count and control length and comes to 56 bytes, so a
// cast would misread everything from the count on.
struct OrbisNetMsghdr {
    void* name;
    std::uint32_t name_length;
    // Fills offsets 12 to 15 so that the iov pointer starts at 16, on its 8-byte boundary.
    std::uint32_t unused0;
    OrbisNetIovec* iov;
    std::int32_t iov_count;
    std::uint32_t unused1;
    void* control;
    std::uint32_t control_length;
    std::int32_t flags;
};
// 8 + 4 + 4 + 8 + 4 + 4 + 8 + 4 + 4 = 48, which holds only with 8-byte pointers, so a 32-bit build
// stops here.
static_assert(sizeof(OrbisNetMsghdr) == 48);

struct OrbisNetSockInfo {
    char name[32];
    std::uint32_t reserved0;
    std::int32_t socket_id;
    std::uint8_t socket_type;
    std::uint8_t policy;
    std::uint8_t priority;
    std::uint8_t reserved1;
    std::uint32_t bytes_readable;
    std::uint32_t reserved2;
    std::uint32_t local_addr;
    std::uint32_t peer_addr;
    std::uint16_t local_port;
    std::uint16_t peer_port;
    std::uint16_t local_vport;
    std::uint16_t peer_vport;
    std::uint32_t state;
    std::uint32_t flags;
    // Keeps receive_buffer at offset 100: flags ends at 76, and 76 + 24 = 100. Naming a reserved
    // byte as a new field means shrinking this array by the same amount.
    std::uint8_t reserved3[24];
    std::uint32_t receive_buffer;
    std::uint32_t send_buffer;
    std::uint8_t reserved4[52];
};
// The named fields end at 108 and the last 52 reserved bytes bring the record to 160. Records
// passed as an array are stepped through by this size, so a change would shift each one after the
// first.
static_assert(sizeof(OrbisNetSockInfo) == 160);

struct OrbisNetStatisticsInfo {
    std::uint32_t fields[6];
};

// Differs from Linux's epoll_event, which is packed to 12 bytes on x86-64 and has no ident. Host
// results have to be copied over one by one.
struct OrbisNetEpollEvent {
    std::uint32_t events;
    // Puts ident at offset 8, where its alignment needs it, and makes the gap explicit.
    std::uint32_t reserved;
    std::uint64_t ident;
    std::uint64_t data;
};
static_assert(sizeof(OrbisNetEpollEvent) == 24);

struct OrbisNetEtherAddr {
    std::uint8_t data[6];
};

struct OrbisNetMemoryPoolStats {
    std::int64_t size;
    std::uint8_t reserved[24];
};

// Socket calls.
OrbisNetId sceNetSocket(const char* name, std::int32_t family, std::int32_t type,
                        std::int32_t protocol);
// As a signed 32-bit result, the error form has its top bit set and is therefore negative: errno 9
// gives 0x80410109. Callers can test for a result below zero.
std::int32_t sceNetSocketClose(OrbisNetId s);
std::int32_t sceNetSocketAbort(OrbisNetId s, std::int32_t flags);
std::int32_t sceNetBind(OrbisNetId s, const OrbisNetSockaddr* address, std::uint32_t length);
std::int32_t sceNetListen(OrbisNetId s, std::int32_t backlog);
std::int32_t sceNetConnect(OrbisNetId s, const OrbisNetSockaddr* address, std::uint32_t length);
OrbisNetId sceNetAccept(OrbisNetId s, OrbisNetSockaddr* address, std::uint32_t* length);
// The length is 64-bit but the result is a signed 32-bit value, so a byte count above 0x7FFFFFFF
// can't be reported without looking like an error.
std::int32_t sceNetSend(OrbisNetId s, const void* data, std::uint64_t length, std::int32_t flags);
std::int32_t sceNetSendto(OrbisNetId s, const void* data, std::uint64_t length, std::int32_t flags,
                          const OrbisNetSockaddr* address, std::uint32_t address_length);
std::int32_t sceNetSendmsg(OrbisNetId s, const OrbisNetMsghdr* message, std::int32_t flags);
std::int32_t sceNetRecv(OrbisNetId s, void* buffer, std::uint64_t length, std::int32_t flags);
std::int32_t sceNetRecvfrom(OrbisNetId s, void* buffer, std::uint64_t length, std::int32_t flags,
                            OrbisNetSockaddr* address, std::uint32_t* address_length);
// The message isn't const here, unlike in sceNetSendmsg, as a receive has lengths and flags to
// hand back through it.
std::int32_t sceNetRecvmsg(OrbisNetId s, OrbisNetMsghdr* message, std::int32_t flags);
std::int32_t sceNetShutdown(OrbisNetId s, std::int32_t how);
std::int32_t sceNetGetsockname(OrbisNetId s, OrbisNetSockaddr* address, std::uint32_t* length);
std::int32_t sceNetGetpeername(OrbisNetId s, OrbisNetSockaddr* address, std::uint32_t* length);
std::int32_t sceNetGetSockInfo(OrbisNetId s, OrbisNetSockInfo* records, std::int32_t n,
                               std::int32_t flags);
std::int32_t sceNetGetStatisticsInfo(OrbisNetStatisticsInfo* record, std::int32_t flags);

// Options.
std::int32_t sceNetSetsockopt(OrbisNetId s, std::int32_t level, std::int32_t option,
                              const void* value, std::uint32_t length);
std::int32_t sceNetGetsockopt(OrbisNetId s, std::int32_t level, std::int32_t option, void* value,
                              std::uint32_t* length);
// After a successful host bind: the memberships the host refused before it.
void ApplyPendingMemberships(OrbisNetId s);

// Start, epoll, ioctl.
std::int32_t sceNetInit();
std::int32_t sceNetTerm();
std::int32_t sceNetEmulationGet();
std::int32_t sceNetEmulationSet();
OrbisNetId sceNetEpollCreate(const char* name, std::int32_t flags);
std::int32_t sceNetEpollControl(OrbisNetId eid, std::int32_t op, OrbisNetId id,
                                OrbisNetEpollEvent* event);
std::int32_t sceNetEpollWait(OrbisNetId eid, OrbisNetEpollEvent* events, std::int32_t maxevents,
                             std::int32_t timeout);
std::int32_t sceNetEpollAbort(OrbisNetId eid, std::int32_t flags);
std::int32_t sceNetEpollDestroy(OrbisNetId eid);
std::int32_t sceNetIoctl(OrbisNetId s, std::uint64_t cmd, void* arg);

// Pools, memory, threads.
std::int32_t sceNetPoolCreate(const char* name, std::int32_t size, std::int32_t flags);
std::int32_t sceNetPoolDestroy(std::int32_t pool_id);
std::int32_t sceNetGetMemoryPoolStats(std::int32_t pool_id, OrbisNetMemoryPoolStats* stats);
// An errno value: 0 for a live pool, 22 for 0, 9 (logged with the caller's name) otherwise.
std::int32_t CheckPoolId(std::int32_t pool_id,
                         std::source_location caller = std::source_location::current());
// The pool lock and the pool slots under it, for the resolvers counted as pool users.
std::mutex& PoolLock();
// Call with PoolLock() held, and keep it held through whatever is decided from the answer. Once
// the lock is released, another thread may change the slot and the answer is stale.
bool PoolInUseLocked(std::int32_t pool_id);
// Also needs PoolLock() held. Do the liveness check and the count change under one hold of the
// lock, and pair each positive delta with an equal negative one, or the count no longer matches
// the real users. The mutex isn't recursive, so don't lock it again on the same thread.
void ChangePoolUsersLocked(std::int32_t pool_id, std::int32_t delta);
void* sceNetMemoryAllocate(std::int64_t size, std::int32_t flags);
void sceNetMemoryFree(void* p);
std::int32_t sceNetThreadCreate(Kernel::Pthread** thread, void* start, const char* name);
std::int32_t sceNetThreadJoin(Kernel::Pthread* thread);
// Must never return: the compiler may drop whatever follows a call, and returning from a noreturn
// function is undefined behaviour.
[[noreturn]] void sceNetThreadExit();
std::int32_t sceNetUsleep(std::int32_t usec);

// Utilities.
std::uint32_t sceNetHtonl(std::uint32_t x);
// On a little-endian host both directions are the same byte swap, so 0x01020304 becomes 0x04030201
// and a second swap restores it.
std::uint32_t sceNetNtohl(std::uint32_t x);
std::uint64_t sceNetHtonll(std::uint64_t x);
std::uint64_t sceNetNtohll(std::uint64_t x);
// Takes 16 bits, so a wider argument silently loses its upper half. Port 80, 0x0050, becomes
// 0x5000 on a little-endian host.
std::uint16_t sceNetHtons(std::uint16_t x);
std::uint16_t sceNetNtohs(std::uint16_t x);
const char* sceNetInetNtop(std::int32_t af, const void* src, char* dst, std::uint32_t size);
std::int32_t sceNetInetPton(std::int32_t af, const char* src, void* dst);
std::int32_t sceNetInetPtonEx(std::int32_t af, const char* src, void* dst, std::int32_t flags);
std::int32_t sceNetEtherNtostr(const OrbisNetEtherAddr* addr, char* buf, std::uint64_t size);
std::int32_t sceNetEtherStrton(const char* text, OrbisNetEtherAddr* addr);
const char* sceNetGetIfName(std::uint32_t index);
std::int32_t sceNetGetMacAddress(OrbisNetEtherAddr* addr, std::int32_t flags);
std::int32_t sceNetGetDnsInfo(std::uint32_t* addr, std::int32_t flags);
std::int32_t sceNetSetDnsInfo(const std::uint32_t* addr, std::int32_t flags);
std::int32_t sceNetGetDns6Info(void* addr, std::int32_t flags);
std::int32_t sceNetSetDns6Info(const void* addr, std::int32_t flags);
std::int32_t sceNetGetRandom(std::uint32_t* out);
void sceNetGetSystemTime(std::uint64_t* time);

// The DNS server reported when the game stored none and the network is on.
constexpr std::uint32_t DefaultDnsServer = 0x08080808; // 8.8.8.8, the same in either order

// Guest code reaches the exports through this registration, so the compiler can't check those
// calls against the declarations above. Changing a parameter's width or order still compiles but
// breaks the guest callers.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Net
