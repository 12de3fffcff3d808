// The body inflater on arbitrary bytes with a ceiling from the input: it either fails with an
// empty result or gives at most the ceiling's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/libraries/network/http/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint64_t ceiling = (std::uint64_t{data[0]} << 8 | data[1]) * 16;
    std::string out;
    const bool ok = Libraries::Http::InflateGzip(
        std::string_view{reinterpret_cast<const char*>(data) + 2, size - 2}, ceiling, out);
    if ((!ok && !out.empty()) || out.size() > ceiling) {
        std::abort();
    }
    return 0;
}
