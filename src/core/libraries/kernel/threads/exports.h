// The sce twin of a POSIX-style export body, registered as an export of its own: it turns the
// body's errno result into a kernel status code.
#pragma once

#include <cstdint>

#include "core/libraries/kernel/kernel.h"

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
