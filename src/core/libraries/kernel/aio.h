// The console's asynchronous file I/O. Every command is carried out at once, on the calling
// thread, through the positioned read and write; a table of request states answers the later
// poll, wait, cancel and delete calls.
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

constexpr std::int32_t ORBIS_KERNEL_AIO_STATE_SUBMITTED = 1;
constexpr std::int32_t ORBIS_KERNEL_AIO_STATE_PROCESSING = 2;
constexpr std::int32_t ORBIS_KERNEL_AIO_STATE_COMPLETED = 3;
constexpr std::int32_t ORBIS_KERNEL_AIO_STATE_ABORTED = 4;

// Ids run from 1 to AioMaxRequests - 1 and then start again at 1.
constexpr std::int32_t AioMaxRequests = 512;
constexpr std::int32_t ORBIS_KERNEL_AIO_WAIT_AND = 1;
constexpr std::int32_t ORBIS_KERNEL_AIO_WAIT_OR = 2;

using OrbisKernelAioSubmitId = std::int32_t;

struct OrbisKernelAioResult {
    std::int64_t return_value;
    std::uint32_t state;
    std::uint32_t padding;
};
static_assert(sizeof(OrbisKernelAioResult) == 16);

struct OrbisKernelAioRWRequest {
    std::int64_t offset;
    std::uint64_t nbyte;
    void* buf;
    OrbisKernelAioResult* result;
    std::int32_t fd;
    std::uint32_t padding;
};
static_assert(sizeof(OrbisKernelAioRWRequest) == 40);

std::int32_t sceKernelAioSubmitReadCommands(OrbisKernelAioRWRequest* requests, std::int32_t count,
                                            std::int32_t priority, OrbisKernelAioSubmitId* id);
std::int32_t sceKernelAioSubmitReadCommandsMultiple(OrbisKernelAioRWRequest* requests,
                                                    std::int32_t count, std::int32_t priority,
                                                    OrbisKernelAioSubmitId* ids);
std::int32_t sceKernelAioSubmitWriteCommands(OrbisKernelAioRWRequest* requests, std::int32_t count,
                                             std::int32_t priority, OrbisKernelAioSubmitId* id);
std::int32_t sceKernelAioSubmitWriteCommandsMultiple(OrbisKernelAioRWRequest* requests,
                                                     std::int32_t count, std::int32_t priority,
                                                     OrbisKernelAioSubmitId* ids);
std::int32_t sceKernelAioPollRequest(OrbisKernelAioSubmitId id, std::int32_t* state);
std::int32_t sceKernelAioPollRequests(const OrbisKernelAioSubmitId* ids, std::int32_t count,
                                      std::int32_t* states);
// `timeout` points at microseconds; 0, or a null pointer, waits without limit.
std::int32_t sceKernelAioWaitRequest(OrbisKernelAioSubmitId id, std::int32_t* state,
                                     const std::uint32_t* timeout);
std::int32_t sceKernelAioWaitRequests(const OrbisKernelAioSubmitId* ids, std::int32_t count,
                                      std::int32_t* states, std::uint32_t mode,
                                      const std::uint32_t* timeout);
std::int32_t sceKernelAioCancelRequest(OrbisKernelAioSubmitId id, std::int32_t* state);
std::int32_t sceKernelAioCancelRequests(const OrbisKernelAioSubmitId* ids, std::int32_t count,
                                        std::int32_t* states);
std::int32_t sceKernelAioDeleteRequest(OrbisKernelAioSubmitId id, std::int32_t* result);
std::int32_t sceKernelAioDeleteRequests(const OrbisKernelAioSubmitId* ids, std::int32_t count,
                                        std::int32_t* results);

// The id the next submission gets (for tests).
OrbisKernelAioSubmitId AioNextId();

void RegisterAio(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
