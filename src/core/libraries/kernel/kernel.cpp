/*
 * Keeps one errno per host thread in the console's numbering and converts between host errno,
 * console errno and kernel status. Host numbers pass through NativeToPosixErrno, statuses through
 * SetErrnoFromSceKernelError, and both end in the thread-local that __Error exposes. RegisterLib
 * starts the kernel service and then passes the symbol resolver to each group's own registration.
 */
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/pthread.h"

#include "common/logging/log.h"
#include "core/libraries/kernel/aio.h"
#include "core/libraries/kernel/coredump.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/kernel_misc.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/kernel/memory.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/kernel/threads/event_flag.h"
#include "core/libraries/kernel/threads/exception.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"
#include "core/libraries/net/net_kernel.h"

namespace Libraries::Kernel {

namespace KernelDetail {
thread_local int guest_errno = 0;
} // namespace KernelDetail

int* __Error() {
    return &KernelDetail::guest_errno;
}

// Added as unsigned, then cast, so a small errno lands in the negative 32-bit range: 22 gives
// 0x80020016.
std::int32_t ErrnoToSceKernelError(int error) {
    return static_cast<std::int32_t>(0x80020000u + static_cast<std::uint32_t>(error));
}

// The inverse of ErrnoToSceKernelError: 0x80020016 stores 22. Pass failures here, since a status
// of 0 would store 0x7FFE0000 instead of clearing the errno.
void SetErrnoFromSceKernelError(std::int32_t code) {
    KernelDetail::guest_errno = static_cast<int>(static_cast<std::uint32_t>(code) - 0x80020000u);
}

int NativeToPosixErrno(int native) {
    switch (native) {
    case 0:
    case 1:  // EPERM
    case 2:  // ENOENT
    case 4:  // EINTR
    case 12: // ENOMEM
    case 13: // EACCES
    case 14: // EFAULT
    case 22: // EINVAL
    case 28: // ENOSPC
    case 34: // ERANGE
        return native;
    // 11 and 35 trade places between the two systems, so a number must be translated exactly once:
    // a second pass would turn the console's EAGAIN, 35, back into 11.
    case 11: // host EAGAIN
        return POSIX_EAGAIN;
    case 35: // host EDEADLK
        return POSIX_EDEADLK;
    case 110: // host ETIMEDOUT
        return POSIX_ETIMEDOUT;
    default:
        LOG_WARNING(Kernel, "Unhandled errno {}", native);
        return native;
    }
}

void SetErrnoFromNative(int native) {
    KernelDetail::guest_errno = NativeToPosixErrno(native);
}

std::int32_t sceKernelError(int error) {
    return error == 0 ? ORBIS_OK : ErrnoToSceKernelError(error);
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Net objects take kernel descriptors from here on, before any guest code runs.
    Net::InstallKernelIntegration();
    StartKernelService();
    RegisterFileSystem(sym);
    RegisterTime(sym);
    RegisterThreads(sym);
    RegisterEventFlag(sym);
    RegisterMemory(sym);
    RegisterEventQueue(sym);
    RegisterProcess(sym);
    RegisterException(sym);
    RegisterAio(sym);
    RegisterDebugOutText(sym);
    RegisterCoredump(sym);

    const LibExports add{sym, "libkernel"};
    add("9BcDykPmo1I", __Error);
    add("D4yla3vx4tY", sceKernelError);
    RegisterMiscellaneous(sym);
}

} // namespace Libraries::Kernel
