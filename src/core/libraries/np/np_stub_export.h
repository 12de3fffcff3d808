// An export of an NP library accepted without being served: it logs its call under its own name
// and answers with a fixed result.
#pragma once

#include <cstdint>

#include "common/logging/log.h"

#define NP_STUB_EXPORT(log_class, name, result)                                                    \
    std::int32_t name() {                                                                          \
        LOG_ERROR(log_class, "(STUBBED) called");                                                  \
        return result;                                                                             \
    }
