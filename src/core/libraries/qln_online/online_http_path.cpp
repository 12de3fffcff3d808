#include "core/libraries/qln_online/online_http.h"
#include "core/libraries/qln_online/qln_online.h"

namespace Libraries::QlnOnline {

void AppendPercentEncoded(std::string& out, std::string_view text, bool (*kept)(unsigned char)) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (kept(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(Hex[byte >> 4]);
            out.push_back(Hex[byte & 0xF]);
        }
    }
}

bool IsRequestLineByte(unsigned char byte) {
    return byte >= 0x21 && byte <= 0x7E;
}

} // namespace Libraries::QlnOnline

namespace Libraries::QlnOnline::Http {

std::string RequestPath(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t at = url.find_first_of("/?#", from);
    std::string_view rest = at == std::string_view::npos ? std::string_view{} : url.substr(at);
    std::string path;
    path.reserve(rest.size() + 1);
    if (rest.empty() || rest.front() != '/') {
        path.push_back('/');
    }
    AppendPercentEncoded(path, rest, IsRequestLineByte);
    return path;
}

} // namespace Libraries::QlnOnline::Http
