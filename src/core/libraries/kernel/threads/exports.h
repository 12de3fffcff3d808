// Helpers for registering the thread group's exports: the library names and the sce twin of a
// POSIX-style body, which turns its errno result into a kernel status code.
#pragma once

#include <cstdint>

#include "core/libraries/kernel/kernel.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

template <auto Body>
struct SceTwin;
template <typename R, typename... Args, R (*Body)(Args...)>
struct SceTwin<Body> {
    static std::int32_t Call(Args... args) {
        return sceKernelError(static_cast<int>(Body(args...)));
    }
};

} // namespace Libraries::Kernel

// Each registers `body` under `nid` in the named library, module "libkernel", version 1.
#define KERNEL_EXPORT(library, nid, body)                                                          \
    LIB_FUNCTION(sym, nid, library, ::Libraries::Kernel::KernelLibraryVersion,                     \
                 ::Libraries::Kernel::KernelModuleName, body)
// "libkernel" and "libScePosix".
#define KERNEL_POSIX_EXPORT(nid, body)                                                             \
    KERNEL_EXPORT("libkernel", nid, body);                                                         \
    KERNEL_EXPORT("libScePosix", nid, body)
// The sce twin of `body` in "libkernel".
#define KERNEL_SCE_EXPORT(nid, body)                                                               \
    KERNEL_EXPORT("libkernel", nid, &::Libraries::Kernel::SceTwin<&(body)>::Call)
