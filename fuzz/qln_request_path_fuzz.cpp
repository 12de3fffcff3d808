// The path of a game URL as it goes onto the request line: whatever the URL holds, the path
// carries no byte outside 0x21-0x7E, and it is the URL's tail from the first '/', '?' or '#'
// after the scheme (with "/" in front where the tail does not start with one), each byte
// outside the range written as "%XX".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/libraries/qln_online/online_http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url{reinterpret_cast<const char*>(data), size};
    const std::string path = Libraries::QlnOnline::Http::RequestPath(url);
    if (path.empty() || path.front() != '/') {
        std::abort();
    }
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E) {
            std::abort();
        }
    }
    // Match the path against the URL from both ends.
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::size_t p = path.size();
    std::size_t u = url.size();
    const std::size_t from = url.find("://") == std::string_view::npos ? 0 : url.find("://") + 3;
    const std::size_t tail = url.find_first_of("/?#", from);
    const std::size_t tail_start = tail == std::string_view::npos ? url.size() : tail;
    while (u > tail_start) {
        const auto byte = static_cast<unsigned char>(url[u - 1]);
        if (byte >= 0x21 && byte <= 0x7E) {
            if (p == 0 || path[p - 1] != url[u - 1]) {
                std::abort();
            }
            p -= 1;
        } else {
            if (p < 3 || path[p - 3] != '%' || path[p - 2] != Hex[byte >> 4] ||
                path[p - 1] != Hex[byte & 0xF]) {
                std::abort();
            }
            p -= 3;
        }
        --u;
    }
    const bool slash_added = tail_start == url.size() || url[tail_start] != '/';
    if (p != (slash_added ? 1u : 0u)) {
        std::abort();
    }
    return 0;
}
