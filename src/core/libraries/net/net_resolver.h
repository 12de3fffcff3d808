// The game's resolvers: resolver objects counted in a memory pool, name-to-address and
// address-to-name lookups through the host's own resolver, run on the calling thread or on one
// detached thread per request, with abort, busy and the console's resolver errors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/libraries/error_codes.h"

namespace Libraries::Net {

// An IPv4 address in network order, as the game's records hold it.
struct OrbisNetInAddr {
    std::uint32_t inaddr_addr;
};

struct OrbisNetResolverRecord {
    std::uint32_t address;
    std::uint8_t zero1[12];
    std::uint32_t family;
    std::uint8_t zero2[12];
};

struct OrbisNetResolverRecords {
    OrbisNetResolverRecord records[10];
    std::uint32_t count;
    std::uint32_t count2;
    std::uint8_t reserved[56];
};
static_assert(sizeof(OrbisNetResolverRecords) == 384);

constexpr std::uint32_t MaxResolverRecords = 10;
constexpr std::size_t MaxResolverHostname = 255;

namespace ResolverStatus {
#include "core/libraries/net/net_resolver_errors.inc"
} // namespace ResolverStatus

// What the resolvers need of the memory pools, installed by the pool exports. Each runs under
// the pool lock: `add_user` raises a live pool's users by one (false when the id names no live
// pool), `remove_user` lowers a live pool's users by one.
struct ResolverPoolHooks {
    std::function<bool(std::int32_t pool_id)> add_user;
    std::function<void(std::int32_t pool_id)> remove_user;
};
void SetResolverPoolHooks(ResolverPoolHooks hooks);

// Whether lookups may ask the host; without one the kernel integration's `network_connected`
// answers, and without that too the network counts as connected.
void SetResolverNetworkCheck(std::function<bool()> check);

// Internal operations, shared with the kernel's close of a resolver id.
std::int32_t CreateResolver(const std::string& name); // id, or minus the errno
std::uint32_t DestroyResolver(std::int32_t rid);      // 0 or EBADF
void ReleaseResolverPool(std::int32_t rid);

// The exports.
std::int32_t sceNetResolverCreate(const char* name, std::int32_t poolid, std::int32_t flags);
std::int32_t sceNetResolverDestroy(std::int32_t rid);
std::int32_t sceNetResolverGetError(std::int32_t rid, std::int32_t* status);
std::int32_t sceNetResolverAbort(std::int32_t rid, std::int32_t flags);
std::int32_t sceNetResolverStartNtoa(std::int32_t rid, const char* hostname, OrbisNetInAddr* addr,
                                     std::int32_t timeout, std::int32_t retry, std::int32_t flags);
std::int32_t sceNetResolverStartNtoaMultipleRecords(std::int32_t rid, const char* hostname,
                                                    OrbisNetResolverRecords* records,
                                                    std::int32_t timeout, std::int32_t retry,
                                                    std::int32_t flags);
std::int32_t sceNetResolverStartNtoaMultipleRecordsEx(std::int32_t rid, const char* hostname,
                                                      OrbisNetResolverRecords* records,
                                                      std::int32_t timeout, std::int32_t retry,
                                                      std::int32_t flags);
std::int32_t sceNetResolverStartAton(std::int32_t rid, const OrbisNetInAddr* addr, char* hostname,
                                     std::int32_t len, std::int32_t timeout, std::int32_t retry,
                                     std::int32_t flags);

} // namespace Libraries::Net
