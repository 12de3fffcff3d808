// The network library's resolver exports: resolver objects that turn host names into IPv4
// addresses and addresses into names, synchronously or on lookup threads, and their end when
// the kernel closes their descriptor.
#pragma once

#include <cstdint>

namespace Libraries::Net {

struct OrbisNetResolverRecords;

std::int32_t sceNetResolverCreate(const char* name, std::int32_t poolid, std::int32_t flags);
std::int32_t sceNetResolverDestroy(std::int32_t rid);
std::int32_t sceNetResolverGetError(std::int32_t rid, std::int32_t* status);
std::int32_t sceNetResolverAbort(std::int32_t rid, std::int32_t flags);
std::int32_t sceNetResolverStartNtoa(std::int32_t rid, const char* hostname, std::uint32_t* addr,
                                     std::int32_t timeout, std::int32_t retry, std::int32_t flags);
std::int32_t sceNetResolverStartNtoaMultipleRecords(std::int32_t rid, const char* hostname,
                                                    OrbisNetResolverRecords* records,
                                                    std::int32_t timeout, std::int32_t retry,
                                                    std::int32_t flags);
std::int32_t sceNetResolverStartNtoaMultipleRecordsEx(std::int32_t rid, const char* hostname,
                                                      OrbisNetResolverRecords* records,
                                                      std::int32_t timeout, std::int32_t retry,
                                                      std::int32_t flags);
std::int32_t sceNetResolverStartAton(std::int32_t rid, const std::uint32_t* addr, char* hostname,
                                     std::int32_t len, std::int32_t timeout, std::int32_t retry,
                                     std::int32_t flags);

// The kernel's close of a resolver descriptor: an errno (0 or 9), then the pool user released.
std::uint32_t DestroyResolver(std::int32_t rid);
void ReleaseResolverPool(std::int32_t rid);

} // namespace Libraries::Net
