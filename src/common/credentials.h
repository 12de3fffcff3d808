// What a log line must not show: values whose names say they are credentials.
#pragma once

#include <string>
#include <string_view>

namespace Common {

// Whether `name` (of a header, a query parameter) says its value is a credential: it holds
// "auth", "token", "key", "secret", "session", "password" or "cookie", in any letter case.
bool NamesCredential(std::string_view name);

// `url` with the value of every credential query parameter (after the first "?", before a "#",
// separated by "&" or ";") replaced by `mask`.
std::string MaskQueryCredentials(std::string_view url, std::string_view mask);

} // namespace Common
