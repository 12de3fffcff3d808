#include <cstring>
#include <limits>

#include "common/logging/log.h"
#include "core/libraries/network/http/http_internal.h"
#include "core/memory.h"

namespace Libraries::Http {

namespace {

constexpr std::size_t MaxFieldName = 4095;

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDecimal(char c) {
    return c >= '0' && c <= '9';
}

// Adds one digit to a version number; false when it would pass 32 bits.
bool AddDigit(std::int32_t& value, char digit) {
    const std::int32_t d = digit - '0';
    if (value > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
        return false;
    }
    value = value * 10 + d;
    return true;
}

} // namespace

std::int32_t sceHttpParseStatusLine(const char* statusLine, std::size_t lineLen,
                                    std::int32_t* httpMajorVer, std::int32_t* httpMinorVer,
                                    std::int32_t* responseCode, const char** reasonPhrase,
                                    std::size_t* phraseLen) {
    LOG_INFO(Lib_Http,
             "called statusLine={}, lineLen={}, httpMajorVer={}, httpMinorVer={}, "
             "responseCode={}, reasonPhrase={}, phraseLen={}",
             fmt::ptr(statusLine), lineLen, fmt::ptr(httpMajorVer), fmt::ptr(httpMinorVer),
             fmt::ptr(responseCode), fmt::ptr(reasonPhrase), fmt::ptr(phraseLen));
    if (statusLine == nullptr || (lineLen != 0 && !Core::GuestCanRead(statusLine, lineLen))) {
        LOG_ERROR(Lib_Http, "Invalid Response");
        return HttpError::ParseHttpInvalidResponse;
    }
    if (httpMajorVer == nullptr || httpMinorVer == nullptr || responseCode == nullptr ||
        reasonPhrase == nullptr || phraseLen == nullptr ||
        !Core::GuestCanWrite(httpMajorVer, sizeof(*httpMajorVer)) ||
        !Core::GuestCanWrite(httpMinorVer, sizeof(*httpMinorVer)) ||
        !Core::GuestCanWrite(responseCode, sizeof(*responseCode)) ||
        !Core::GuestCanWrite(reasonPhrase, sizeof(*reasonPhrase)) ||
        !Core::GuestCanWrite(phraseLen, sizeof(*phraseLen))) {
        LOG_ERROR(Lib_Http, "Invalid value");
        return HttpError::ParseHttpInvalidValue;
    }
    *httpMajorVer = 0;
    *httpMinorVer = 0;
    const std::string_view line{statusLine, lineLen};
    constexpr std::int32_t Bad = HttpError::ParseHttpInvalidResponse;
    if (lineLen < 8 || line.substr(0, 5) != "HTTP/") {
        return Bad;
    }
    std::size_t i = 5;
    const auto read_number = [&](std::int32_t* value) {
        if (i >= lineLen || !IsDecimal(line[i])) {
            return false;
        }
        while (i < lineLen && IsDecimal(line[i])) {
            if (!AddDigit(*value, line[i])) {
                LOG_ERROR(Lib_Http, "HTTP version number passes 32 bits");
                return false;
            }
            ++i;
        }
        return true;
    };
    if (!read_number(httpMajorVer)) {
        return Bad;
    }
    if (i >= lineLen || line[i] != '.') {
        return Bad;
    }
    ++i;
    if (!read_number(httpMinorVer)) {
        return Bad;
    }
    if (i >= lineLen || line[i] != ' ') {
        return Bad;
    }
    ++i;
    if (lineLen - i < 3 || !IsDecimal(line[i]) || !IsDecimal(line[i + 1]) ||
        !IsDecimal(line[i + 2])) {
        return Bad;
    }
    *responseCode = (line[i] - '0') * 100 + (line[i + 1] - '0') * 10 + (line[i + 2] - '0');
    const std::size_t phrase = i + 3;
    const std::size_t lf = line.find('\n', phrase);
    if (lf == std::string_view::npos) {
        LOG_ERROR(Lib_Http, "no '\\n' found in status line");
        return Bad;
    }
    std::size_t length = lf - phrase;
    if (length > 0 && line[lf - 1] == '\r') {
        --length;
    }
    *reasonPhrase = statusLine + phrase;
    *phraseLen = length;
    const std::size_t consumed = lf + 1;
    LOG_INFO(Lib_Http, "parsed HTTP/{}.{} {}, phraseLen={}, bytes consumed={}", *httpMajorVer,
             *httpMinorVer, *responseCode, length, consumed);
    return static_cast<std::int32_t>(std::min<std::size_t>(consumed, 0x7FFFFFFF));
}

std::int32_t sceHttpParseResponseHeader(const char* header, std::size_t headerLen,
                                        const char* fieldStr, const char** fieldValue,
                                        std::size_t* valueLen) {
    if (header == nullptr || (headerLen != 0 && !Core::GuestCanRead(header, headerLen))) {
        LOG_ERROR(Lib_Http, "Invalid response");
        return HttpError::ParseHttpInvalidResponse;
    }
    const auto name_read = fieldStr == nullptr ? std::nullopt : ReadText(fieldStr, MaxFieldName);
    if (!name_read || fieldValue == nullptr || valueLen == nullptr ||
        !Core::GuestCanWrite(fieldValue, sizeof(*fieldValue)) ||
        !Core::GuestCanWrite(valueLen, sizeof(*valueLen))) {
        LOG_ERROR(Lib_Http, "Invalid value");
        return HttpError::ParseHttpInvalidValue;
    }
    const std::string_view name = *name_read;
    if (headerLen == 0) {
        return HttpError::ParseHttpNotFound;
    }
    const std::string_view text{header, headerLen};
    std::size_t match = std::string_view::npos;
    for (std::size_t p = 0; p < headerLen;) {
        if (!IsWhite(text[p]) && headerLen - p > name.size() &&
            EqualsIgnoreCase(text.substr(p, name.size()), name) && text[p + name.size()] == ':') {
            match = p;
            break;
        }
        const std::size_t lf = text.find('\n', p);
        if (lf == std::string_view::npos) {
            break;
        }
        p = lf + 1;
    }
    if (match == std::string_view::npos) {
        return HttpError::ParseHttpNotFound;
    }
    std::size_t start = match + name.size() + 1;
    while (start < headerLen && IsWhite(text[start])) {
        const bool lf = text[start] == '\n';
        ++start;
        if (lf) {
            break;
        }
    }
    std::size_t result = headerLen;
    std::size_t end = headerLen;
    if (start < headerLen) {
        for (std::size_t k = start; k < headerLen; ++k) {
            if (text[k] != '\n') {
                continue;
            }
            if (k + 1 < headerLen && (text[k + 1] == ' ' || text[k + 1] == '\t')) {
                continue;
            }
            end = k;
            if (k > start && text[k - 1] == '\r') {
                end = k - 1;
            }
            result = k + 1;
            break;
        }
    }
    if (start >= headerLen || end <= start) {
        *fieldValue = nullptr;
        *valueLen = 0;
        return 0;
    }
    *fieldValue = header + start;
    *valueLen = end - start;
    return static_cast<std::int32_t>(std::min<std::size_t>(result, 0x7FFFFFFF));
}

} // namespace Libraries::Http
