/*
 * Sets the calling thread's GS base through arch_prctl and keeps the pointer in a thread-local, so
 * that reading it back costs no system call.
 */
#include <cerrno>

#include <asm/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/assert.h"
#include "core/tls.h"

namespace Core {
namespace TlsDetail {
thread_local void* g_tcb_base = nullptr;
} // namespace TlsDetail

void SetTcbBase(void* tcb) {
    const long result = syscall(SYS_arch_prctl, ARCH_SET_GS, tcb);
    ASSERT_MSG(result == 0, "Failed to set GS base: errno {}", errno);
    TlsDetail::g_tcb_base = tcb;
}

void* GetTcbBase() {
    return TlsDetail::g_tcb_base;
}

} // namespace Core
