// Arbitrary Location values resolved against a fixed target: a target found has scheme http or
// https, a port that is not 0 and a path that begins with "/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/libraries/network/http/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_unique<char[]>(size);
    std::memcpy(bytes.get(), data, size);
    const auto target =
        Libraries::Http::ResolveRedirectLocation("https", "h", 443, bytes.get(), size);
    if (target && ((target->scheme != "http" && target->scheme != "https") || target->port == 0 ||
                   target->path.empty() || target->path[0] != '/')) {
        std::abort();
    }
    return 0;
}
