/*
 * Keeps at most one core dump handler, with its argument, in file-wide variables and offers the
 * calls that set and drop it. Both calls hold the same lock from the check to the change, so two
 * threads cannot both register.
 */
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/coredump.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

namespace CoredumpDetail {

std::mutex g_lock;
// Null means nothing is registered, which is why a null handler cannot count as a registration.
CoredumpHandler g_handler = nullptr;
void* g_common = nullptr;
// The game's compiled SDK version, read when the exports are registered.
std::uint32_t g_sdk_version = 0;

} // namespace CoredumpDetail

std::int32_t sceCoredumpRegisterCoredumpHandler(CoredumpHandler handler, std::uint64_t stack_size,
                                                void* common) {
    using namespace CoredumpDetail;
    LOG_WARNING(Lib_Kernel, "(STUBBED) called, handler = {}, stack_size = {:#x}, common = {}",
                fmt::ptr(reinterpret_cast<void*>(handler)), stack_size, fmt::ptr(common));
    std::scoped_lock lk{g_lock};
    // Tested before the parameters: while a handler is registered, even a call with bad parameters
    // gets this answer.
    if (g_handler != nullptr) {
        LOG_ERROR(Lib_Kernel, "Coredump handler is already registered");
        return ORBIS_COREDUMP_ERROR_ALREADY_REGISTERED;
    }
    // The limit is exclusive: 0x1FFFFFFF passes and 0x20000000 is refused. There is no lower
    // bound, so a size of 0 passes.
    if (handler != nullptr && stack_size < CoredumpStackSizeLimit) {
        g_handler = handler;
        g_common = common;
        return ORBIS_OK;
    }
    LOG_ERROR(Lib_Kernel, "Invalid coredump handler parameters");
    return ORBIS_COREDUMP_ERROR_PARAM;
}

std::int32_t sceCoredumpUnregisterCoredumpHandler() {
    using namespace CoredumpDetail;
    LOG_INFO(Lib_Kernel, "called");
    std::scoped_lock lk{g_lock};
    if (g_handler == nullptr) {
        LOG_ERROR(Lib_Kernel, "No coredump handler to unregister");
        return ORBIS_COREDUMP_ERROR_NOT_REGISTERED;
    }
    // Makes room for a new registration.
    g_handler = nullptr;
    return ORBIS_OK;
}

void RegisterCoredump(Core::Loader::SymbolsResolver* sym) {
    ASSERT_MSG(sceKernelGetCompiledSdkVersion(&CoredumpDetail::g_sdk_version) == ORBIS_OK,
               "Failed to retrieve SDK version");
    const LibExports add{sym, "libSceCoredump", KernelLibraryVersion, KernelModuleName};
    add("8zLSfEfW5AU", sceCoredumpRegisterCoredumpHandler);
    add("fFkhOgztiCA", sceCoredumpUnregisterCoredumpHandler);
}

} // namespace Libraries::Kernel
