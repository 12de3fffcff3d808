// Resolver exports that answer "not supported" until the resolver is served.
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_resolver.h"

namespace Libraries::Net {

namespace {
// The sceNet functions below hand this one number to NetFail whatever their arguments are, so a
// null name, an unknown id and a well-formed request get the same answer.
constexpr std::uint32_t PlaceholderNotSupported = 227;
}

std::int32_t sceNetResolverCreate(const char*, std::int32_t, std::int32_t) {
    return NetFail(PlaceholderNotSupported, false);
}
std::int32_t sceNetResolverDestroy(std::int32_t) {
    return NetFail(PlaceholderNotSupported, false);
}
// The status pointer is left unwritten, so a caller has only the return value to go by.
std::int32_t sceNetResolverGetError(std::int32_t, std::int32_t*) {
    return NetFail(PlaceholderNotSupported, false);
}
std::int32_t sceNetResolverAbort(std::int32_t, std::int32_t) {
    return NetFail(PlaceholderNotSupported, false);
}
std::int32_t sceNetResolverStartNtoa(std::int32_t, const char*, std::uint32_t*, std::int32_t,
                                     std::int32_t, std::int32_t) {
    return NetFail(PlaceholderNotSupported, false);
}
// No record or count is filled in; the caller's structure keeps whatever it held before the call.
std::int32_t sceNetResolverStartNtoaMultipleRecords(std::int32_t, const char*,
                                                    OrbisNetResolverRecords*, std::int32_t,
                                                    std::int32_t, std::int32_t) {
    return NetFail(PlaceholderNotSupported, false);
}
std::int32_t sceNetResolverStartNtoaMultipleRecordsEx(std::int32_t, const char*,
                                                      OrbisNetResolverRecords*, std::int32_t,
                                                      std::int32_t, std::int32_t) {
    return NetFail(PlaceholderNotSupported, false);
}
std::int32_t sceNetResolverStartAton(std::int32_t, const std::uint32_t*, char*, std::int32_t,
                                     std::int32_t, std::int32_t, std::int32_t) {
    return NetFail(PlaceholderNotSupported, false);
}

// 9 is EBADF, returned as a plain errno without NetFail. No id can be valid here, because creation
// fails for every request.
std::uint32_t DestroyResolver(std::int32_t) {
    return 9;
}

// Nothing to give back: creation here never counts a user on a pool.
void ReleaseResolverPool(std::int32_t) {}

} // namespace Libraries::Net
