// The console web API 2 library (libSceNpWebApi2): library contexts bound to an HTTP library
// context, user contexts, requests sent through the HTTP 2 library to the online service's
// web-API server with the user's bearer token, and push-event objects that are kept but never
// delivered. Everything runs on the calling game threads.
#pragma once

#include <cstdint>

namespace Core::Loader {
// Declared only by name because RegisterLib takes a pointer, which spares files that use this
// header the loader's own headers.
class SymbolsResolver;
}

namespace Libraries::Np::NpWebApi2 {

// The layout is fixed by the caller, so the order and widths of the fields must not change. The
// explicit pad fills offsets 4 to 7 and puts poolSize at offset 8. With 8-byte pointers the sum is
// 4 + 4 + 8 + 8 + 8 = 32.
struct OrbisNpWebApi2IntInitializeArgs {
    std::int32_t libHttpCtxId;
    std::uint32_t pad;
    std::uint64_t poolSize;
    const char* name;
    std::uint64_t structSize;
};
static_assert(sizeof(OrbisNpWebApi2IntInitializeArgs) == 32);

// Matches OrbisNpWebApi2IntInitializeArgs up to name, then diverges: pushConfigGroup sits at
// offset 24, where the shorter struct has structSize, and pad2 moves structSize to offset 32. The
// two are therefore not interchangeable through a cast.
struct OrbisNpWebApi2IntInitialize2Args {
    std::int32_t libHttpCtxId;
    std::uint32_t pad;
    std::uint64_t poolSize;
    const char* name;
    std::uint32_t pushConfigGroup;
    std::uint32_t pad2;
    std::uint64_t structSize;
};
static_assert(sizeof(OrbisNpWebApi2IntInitialize2Args) == 40);

// getMemoryPoolStats zeroes the whole struct and then fills in poolSize with the figure given when
// the library context was created. It is not a measurement of memory in use, and reserved always
// reads as zero.
struct OrbisNpWebApi2MemoryPoolStats {
    std::uint64_t poolSize;
    std::uint64_t reserved[3];
};
static_assert(sizeof(OrbisNpWebApi2MemoryPoolStats) == 32);

// Both members are 8 bytes wide, so the struct needs no padding and contentType sits at offset 8.
struct OrbisNpWebApi2ContentParameter {
    std::uint64_t contentLength;
    const char* contentType;
};
static_assert(sizeof(OrbisNpWebApi2ContentParameter) == 16);

// Only the status is written.
struct OrbisNpWebApi2ResponseInformationOption {
    std::int32_t httpStatus;
};

// Made of chars alone, so its alignment is 1 and an array of these keys advances by exactly 33
// bytes per element.
struct OrbisNpWebApi2PushEventExtdDataKey {
    char val[33];
};
static_assert(sizeof(OrbisNpWebApi2PushEventExtdDataKey) == 33);

// The 72 bytes of dataType are a multiple of 8, so the pointer follows without padding: 72 + 8 + 8
// = 88. Resizing the array would move both later members.
struct OrbisNpWebApi2PushEventFilterParameter {
    char dataType[72];
    const OrbisNpWebApi2PushEventExtdDataKey* extdDataKey;
    std::uint64_t extdDataKeyNum;
};
static_assert(sizeof(OrbisNpWebApi2PushEventFilterParameter) == 88);

// Byte alignment keeps the size at 37 with no tail padding. Adding a wider member would round it
// up and trip the assertion below.
struct OrbisNpWebApi2PushEventPushContextId {
    std::uint8_t uuid[37];
};
static_assert(sizeof(OrbisNpWebApi2PushEventPushContextId) == 37);

using PushEventCallbackFunc = void (*)(void*);

// Library and user contexts.
std::int32_t sceNpWebApi2Initialize(std::int32_t libHttpCtxId, std::uint64_t poolSize);
std::int32_t sceNpWebApi2InitializeForPresence(std::int32_t libHttpCtxId, std::uint64_t poolSize);
std::int32_t sceNpWebApi2IntInitialize(const OrbisNpWebApi2IntInitializeArgs* args);
std::int32_t sceNpWebApi2IntInitialize2(const OrbisNpWebApi2IntInitialize2Args* args);
std::int32_t sceNpWebApi2Terminate(std::int32_t libCtxId);
// In getMemoryPoolStats a null stats is accepted: the library id is still checked and success
// returned, with nothing written.
std::int32_t sceNpWebApi2GetMemoryPoolStats(std::int32_t libCtxId,
                                            OrbisNpWebApi2MemoryPoolStats* stats);
// The returned id combines both levels: the library context id lies above the low 16 bits and a
// per-user number within them. Library 2 with number 5 gives 0x20005. One library context takes a
// given userId once; a repeat gets UserContextAlreadyExists.
std::int32_t sceNpWebApi2CreateUserContext(std::int32_t libCtxId, std::int32_t userId);
// No library id is needed, since shifting userCtxId right by 16 recovers it. The requests of the
// user context are destroyed with it, so their ids must not be used afterwards.
std::int32_t sceNpWebApi2DeleteUserContext(std::int32_t userCtxId);
// Deadlines take effect only when a sweep runs, so a request or handle can outlive its deadline
// until the next one.
void sceNpWebApi2CheckTimeout();

// Requests.
std::int32_t sceNpWebApi2CreateRequest(std::int32_t userCtxId, const char* apiGroup,
                                       const char* path, const char* method,
                                       const OrbisNpWebApi2ContentParameter* param,
                                       std::int64_t* requestId);
std::int32_t sceNpWebApi2CreateMultipartRequest(std::int32_t userCtxId, const char* apiGroup,
                                                const char* path, const char* method,
                                                std::int64_t* requestId);
std::int32_t sceNpWebApi2AddHttpRequestHeader(std::int64_t requestId, const char* name,
                                              const char* value);
std::int32_t sceNpWebApi2AddWebTraceTag(std::int64_t requestId, const char* value);
// A request whose deadline is 0 is skipped by the sweep and never times out. Otherwise expiry
// marks the request and aborts it but leaves it in place, so it still has to be deleted.
std::int32_t sceNpWebApi2SetRequestTimeout(std::int64_t requestId, std::uint32_t timeout);
std::int32_t sceNpWebApi2SendRequest(std::int64_t requestId, const void* data, std::uint64_t size,
                                     OrbisNpWebApi2ResponseInformationOption* response);
std::int32_t sceNpWebApi2SendMultipartRequest(std::int64_t requestId, std::int32_t partIndex,
                                              const void* data, std::uint64_t size,
                                              OrbisNpWebApi2ResponseInformationOption* response);
std::int32_t sceNpWebApi2GetHttpResponseHeaderValue(std::int64_t requestId, const char* name,
                                                    char* value, std::uint64_t size);
std::int32_t sceNpWebApi2GetHttpResponseHeaderValueLength(std::int64_t requestId, const char* name,
                                                          std::uint64_t* length);
std::int32_t sceNpWebApi2ReadData(std::int64_t requestId, void* data, std::uint64_t size);
std::int32_t sceNpWebApi2AbortRequest(std::int64_t requestId);
std::int32_t sceNpWebApi2DeleteRequest(std::int64_t requestId);

// Push events.
std::int32_t sceNpWebApi2PushEventCreateHandle(std::int32_t libCtxId);
// On expiry the sweep sets both the timed-out and the aborted flag of the handle, and does not
// remove it.
std::int32_t sceNpWebApi2PushEventSetHandleTimeout(std::int32_t libCtxId, std::int32_t handleId,
                                                   std::uint32_t timeout);
// Handles belong to the library context rather than to a user context, hence the separate library
// id here.
std::int32_t sceNpWebApi2PushEventAbortHandle(std::int32_t libCtxId, std::int32_t handleId);
std::int32_t sceNpWebApi2PushEventDeleteHandle(std::int32_t libCtxId, std::int32_t handleId);
std::int32_t sceNpWebApi2PushEventCreateFilter(std::int32_t libCtxId, std::int32_t handleId,
                                               const char* npServiceName,
                                               std::uint32_t npServiceLabel,
                                               const OrbisNpWebApi2PushEventFilterParameter* params,
                                               std::uint64_t paramNum);
std::int32_t sceNpWebApi2PushEventDeleteFilter(std::int32_t libCtxId, std::int32_t filterId);
std::int32_t sceNpWebApi2PushEventRegisterCallback(std::int32_t userCtxId, std::int32_t filterId,
                                                   PushEventCallbackFunc callback, void* userArg);
std::int32_t sceNpWebApi2PushEventUnregisterCallback(std::int32_t userCtxId,
                                                     std::int32_t callbackId);
std::int32_t sceNpWebApi2PushEventRegisterPushContextCallback(std::int32_t userCtxId,
                                                              std::int32_t filterId,
                                                              PushEventCallbackFunc callback,
                                                              void* userArg);
std::int32_t sceNpWebApi2PushEventUnregisterPushContextCallback(std::int32_t userCtxId,
                                                                std::int32_t callbackId);
std::int32_t sceNpWebApi2PushEventCreatePushContext(std::int32_t userCtxId,
                                                    OrbisNpWebApi2PushEventPushContextId* id);
std::int32_t
sceNpWebApi2PushEventStartPushContextCallback(std::int32_t userCtxId,
                                              const OrbisNpWebApi2PushEventPushContextId* id);
std::int32_t sceNpWebApi2PushEventDeletePushContext(std::int32_t userCtxId,
                                                    const OrbisNpWebApi2PushEventPushContextId* id);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpWebApi2
