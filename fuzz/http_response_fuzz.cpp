// The status-line and response-header parsers on arbitrary bytes: what they hand back lies
// inside the given length, and nothing past it is read (the bytes are copied to an exact-size
// buffer, so AddressSanitizer sees any read beyond).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/libraries/network/http/http.h"

using namespace Libraries::Http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t name_length = data[0] % 16;
    if (size < 1 + name_length) {
        return 0;
    }
    const std::string name(reinterpret_cast<const char*>(data) + 1, name_length);
    const std::size_t length = size - 1 - name_length;
    auto bytes = std::make_unique<char[]>(length);
    std::memcpy(bytes.get(), data + 1 + name_length, length);

    std::int32_t major = 0, minor = 0, code = 0;
    const char* phrase = nullptr;
    std::size_t phrase_length = 0;
    const std::int32_t consumed =
        sceHttpParseStatusLine(bytes.get(), length, &major, &minor, &code, &phrase, &phrase_length);
    if (consumed > 0 && (static_cast<std::size_t>(consumed) > length || phrase < bytes.get() ||
                         phrase + phrase_length > bytes.get() + length)) {
        std::abort();
    }
    const char* value = nullptr;
    std::size_t value_length = 0;
    const std::int32_t end =
        sceHttpParseResponseHeader(bytes.get(), length, name.c_str(), &value, &value_length);
    if (end > 0 && (static_cast<std::size_t>(end) > length || value < bytes.get() ||
                    value + value_length > bytes.get() + length)) {
        std::abort();
    }
    return 0;
}
