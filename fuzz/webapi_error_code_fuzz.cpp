// Arbitrary response bodies into the web API library's reader of the server's error code: a code
// is found only after a quoted "code", and reading never runs past the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/libraries/np/np_web_api/np_web_api_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    auto bytes = std::make_unique<char[]>(size);
    std::memcpy(bytes.get(), data, size);
    const auto code = Libraries::Np::NpWebApi::parseErrorCode(bytes.get(), size);
    if (code && std::string_view(bytes.get(), size).find("\"code\"") == std::string_view::npos) {
        std::abort();
    }
    return 0;
}
