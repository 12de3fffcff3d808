// Arbitrary text as a host-override file: the parse never fails, and every entry it keeps has
// a scheme of "", "http" or "https".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/libraries/network/http/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto table = Libraries::Http::ParseHostOverridesJson(
        std::string_view{reinterpret_cast<const char*>(data), size});
    for (const auto& [key, entry] : table) {
        if (!entry.scheme.empty() && entry.scheme != "http" && entry.scheme != "https") {
            std::abort();
        }
        if (!key.empty() && key[0] == '_') {
            std::abort();
        }
    }
    return 0;
}
