// For the HTTP library's tests: the library ended between tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/libraries/network/http/http_internal.h"
#include "support/test_support.h"

namespace Test::Http {

// Ends every context of the HTTP library and waits until no request worker runs; false when one
// still did after a generous limit.
inline bool EndHttpLibrary() {
    auto& state = Libraries::Http::State();
    std::vector<std::int32_t> open;
    {
        std::scoped_lock lock{state.mutex};
        open.assign(state.contexts.begin(), state.contexts.end());
    }
    for (const std::int32_t id : open) {
        Libraries::Http::sceHttpTerm(id);
    }
    return WaitUntil([&] {
        std::scoped_lock lock{state.mutex};
        return state.workers == 0;
    });
}

} // namespace Test::Http
