// The console NP common library (libSceNpCommon): NP identity comparisons and the online-id
// rule, mutexes, condition variables, threads, the clock and version queries, and callout
// contexts whose own thread fires the game's timers in due order. Built on the kernel's
// primitives; nothing here talks to the online service.
#pragma once

#include <cstdint>

#include "core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpCommon {

// The game's records; the library uses the leading bytes only.
struct OrbisNpCallout {
    std::uint64_t next;
    std::uint64_t handler; // guest function of one pointer-sized argument; 0 for none
    std::uint64_t due_usec;
    std::uint64_t arg;
};
struct OrbisNpCalloutContext {
    std::uint64_t thread;
    std::uint64_t mutex;
    std::uint64_t cond;
    std::int32_t initialized;
    std::int32_t stop;
    std::uint64_t head;
};
static_assert(sizeof(OrbisNpCallout) == 32);
static_assert(sizeof(OrbisNpCalloutContext) == 40);

using CalloutHandler = void (*)(std::uint64_t arg);
using ThreadStart = void* (*)(void* arg);

std::int32_t sceNpCmpNpId(const OrbisNpId* npid1, const OrbisNpId* npid2);
std::int32_t sceNpCmpNpIdInOrder(const OrbisNpId* npid1, const OrbisNpId* npid2,
                                 std::int32_t* order);
std::int32_t sceNpCmpOnlineId(const OrbisNpOnlineId* id1, const OrbisNpOnlineId* id2);
std::int32_t sceNpIntIsValidOnlineId(const OrbisNpOnlineId* online_id);
std::int32_t sceNpGetPlatformType(const OrbisNpId* npid);

std::int32_t sceNpMutexInit(void* mutex, const char* name, std::uint32_t flags);
std::int32_t sceNpMutexDestroy(void* mutex);
std::int32_t sceNpMutexLock(void* mutex);
std::int32_t sceNpMutexUnlock(void* mutex);
std::int32_t sceNpMutexTryLock(void* mutex);
std::int32_t sceNpLwMutexInit(void* mutex, const char* name, std::uint32_t flags);
std::int32_t sceNpLwMutexDestroy(void* mutex);
std::int32_t sceNpLwMutexLock(void* mutex);
std::int32_t sceNpLwMutexUnlock(void* mutex);
std::int32_t sceNpLwMutexTryLock(void* mutex);

std::int32_t sceNpCondInit(void* cond, const char* name, std::uint32_t attr);
std::int32_t sceNpCondDestroy(void* cond);
std::int32_t sceNpCondSignal(void* cond);
std::int32_t sceNpCondTimedwait(void* cond, void* mutex, std::uint32_t usec);

std::int32_t sceNpCreateThread(void* thread, ThreadStart start, void* arg, std::int32_t priority,
                               std::uint64_t stack_size, std::uint64_t affinity, const char* name);
std::int32_t sceNpJoinThread(void* thread, void** ret);

std::int32_t sceNpGetSystemClockUsec(std::uint64_t* usec);
std::int32_t sceNpGetSdkVersion(char* buffer);

std::int32_t sceNpCalloutInitCtx(OrbisNpCalloutContext* ctx, const char* name,
                                 std::uint64_t stack_size, std::int32_t priority,
                                 std::uint64_t affinity);
std::int32_t sceNpCalloutStartOnCtx(OrbisNpCalloutContext* ctx, OrbisNpCallout* callout,
                                    std::uint32_t delay, CalloutHandler handler, std::uint64_t arg);
std::int32_t sceNpCalloutStartOnCtx64(OrbisNpCalloutContext* ctx, OrbisNpCallout* callout,
                                      std::int64_t delay, CalloutHandler handler,
                                      std::uint64_t arg);
std::int32_t sceNpCalloutStopOnCtx(OrbisNpCalloutContext* ctx, OrbisNpCallout* callout,
                                   std::int32_t* removed);
void sceNpCalloutTermCtx(OrbisNpCalloutContext* ctx);

// The body of a callout context's thread; its argument is the context.
void* CalloutThread(void* arg);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpCommon
