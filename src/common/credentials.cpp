#include "common/credentials.h"

#include <algorithm>
#include <iterator>

namespace Common {

bool NamesCredential(std::string_view name) {
    static constexpr std::string_view Words[] = {"auth",    "token",    "key",   "secret",
                                                 "session", "password", "cookie"};
    std::string lower{name};
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return std::any_of(std::begin(Words), std::end(Words), [&](std::string_view word) {
        return lower.find(word) != std::string::npos;
    });
}

std::string MaskQueryCredentials(std::string_view url, std::string_view mask) {
    std::string out{url};
    const std::size_t query = out.find('?');
    if (query == std::string::npos) {
        return out;
    }
    std::size_t end = out.find('#', query);
    if (end == std::string::npos) {
        end = out.size();
    }
    std::size_t at = query + 1;
    while (at < end) {
        std::size_t next = out.find_first_of("&;", at);
        if (next == std::string::npos || next > end) {
            next = end;
        }
        const std::size_t equals = out.find('=', at);
        if (equals != std::string::npos && equals + 1 < next &&
            NamesCredential(std::string_view{out}.substr(at, equals - at))) {
            const std::size_t value_start = equals + 1;
            const std::size_t value_length = next - value_start;
            out.replace(value_start, value_length, mask);
            end = end - value_length + mask.size();
            next = value_start + mask.size();
        }
        at = next + 1;
    }
    return out;
}

} // namespace Common
