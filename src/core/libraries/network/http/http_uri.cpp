/*
 * Splits, cleans, rebuilds, merges, escapes and unescapes URI text, and resolves HTTP redirect
 * targets. One parser serves both to measure and to fill: without an output element and pool it
 * only checks the text and counts bytes, and with both it also stores terminated strings in the
 * pool. Most exports follow the same two-step use, where a call without an output buffer reports
 * the size and a second call writes. Guest text is read through one length-limited helper, and
 * guest outputs are checked for write access before they are written. Merging combines the parser,
 * the dot-segment sweep and the builder.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "core/libraries/network/http/http_internal.h"
#include "core/memory.h"

namespace Libraries::Http {

namespace {

// Longest text the URI functions read from the guest; longer texts are refused whole.
constexpr std::size_t MaxUriText = 1024 * 1024;
// Path, query and fragment must each be shorter than this, so 16383 bytes is the longest accepted.
// The query's "?" and the fragment's "#" count towards it.
constexpr std::size_t MaxPartLength = 16384;
constexpr std::size_t MaxHostLength = 254;
constexpr std::size_t MaxIpv6Length = 253;
// The scheme scan stops after this many bytes. A 32-byte scheme is still recognised if the colon
// follows directly, while a longer run yields no scheme at all.
constexpr std::size_t MaxSchemeLength = 32;
// One below MaxPartLength, so a path put together by the merge never exceeds what the parser
// accepts as a path.
constexpr std::size_t MergeTextLimit = 16383;

// Plain ASCII range tests, so the result does not depend on the locale and a negative char is
// simply not a match.
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
    return IsAlpha(c) || IsDigit(c);
}
// The colon is left out on purpose of the scan in ParseUri, which has to stop on it to find the
// end of the scheme.
bool IsSchemeByte(char c) {
    return IsAlnum(c) || c == '+' || c == '-' || c == '.';
}
// Contains ":" so that "user:pass" is scanned as one run, and "%" so that escaped bytes pass. "@",
// "/", "?" and "#" are absent, which makes the scan stop at each of them.
bool IsUserInfoByte(char c) {
    return IsAlnum(c) || std::strchr("!$%&'()*+,-.:;=_~", c) != nullptr;
}
bool IsHostByte(char c) {
    return IsAlnum(c) || c == '-' || c == '.' || c == '_';
}
// The host set plus ":". It limits which bytes may stand between the brackets but does not check
// that they form a valid address.
bool IsIpv6Byte(char c) {
    return IsAlnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
}
// The bytes sceHttpUriEscape copies as they are; every other byte becomes a three-byte escape.
bool IsUnreserved(char c) {
    return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
using Common::StartsWithIgnoreCase;

std::uint16_t DefaultPort(std::string_view scheme) {
    // ParseUri never yields a scheme this long, but the builder passes scheme text taken straight
    // from a guest element.
    if (scheme.size() > MaxSchemeLength) {
        return 0;
    }
    // This is a prefix test, so "https" has to be tried before "http", which it also starts with;
    // in the other order it would get port 80.
    if (StartsWithIgnoreCase(scheme, "https")) {
        return 443;
    }
    if (StartsWithIgnoreCase(scheme, "http") || StartsWithIgnoreCase(scheme, "ttp")) {
        return 80;
    }
    // Zero means that no default is known, and BuildText then writes any nonzero port out in full.
    return 0;
}

// The same dot-segment removal as sceHttpUriSweepPath, over host memory; `dst` has room for
// `src.size() + 1` bytes.
void SweepInto(char* dst, std::string_view src) {
    const std::size_t n = src.size();
    // Only a path that starts with "/" is swept; anything else, including empty text, is copied
    // unchanged and terminated.
    if (n == 0 || src[0] != '/') {
        std::memcpy(dst, src.data(), n);
        dst[n] = '\0';
        return;
    }
    std::size_t out = 0;
    dst[out++] = '/';
    dst[out] = '\0';
    // A lone "/" is already complete.
    if (n + 1 < 3) {
        return;
    }
    std::size_t i = 1;
    // At the top of each round, i is at the start of a segment and dst ends in "/". For
    // "/a/b/../c" the output grows to "/a/b/", falls back to "/a/" on "../", and ends as "/a/c".
    // The output never gets longer than the input, which is why src.size() + 1 bytes are enough.
    while (i < n) {
        if (i + 1 < n && src[i] == '.' && src[i + 1] == '/') {
            i += 2;
        } else if (i + 2 < n && src[i] == '.' && src[i + 1] == '.' && src[i + 2] == '/') {
            // With only the root "/" written there is no segment to drop, so "/../x" becomes "/x".
            if (out > 1) {
                // Drop the last segment with its trailing "/", keep the "/" before it.
                std::size_t cut = out - 1;
                while (cut > 0 && dst[cut - 1] != '/') {
                    --cut;
                }
                out = cut;
            }
            i += 3;
        } else {
            // A segment is copied together with its slash, if it has one, so the next round starts
            // on a segment boundary again.
            const std::size_t slash = src.find('/', i);
            const std::size_t end = slash == std::string_view::npos ? n : slash + 1;
            std::memcpy(dst + out, src.data() + i, end - i);
            out += end - i;
            i = end;
        }
        dst[out] = '\0';
    }
}

// The pieces are views into the source text and are valid only as long as it is. The path is the
// raw one, not swept, and query and fragment keep their leading "?" and "#".
struct ParsedParts {
    std::string_view scheme, username, password, hostname, path, query, fragment;
    bool opaque = false;
    std::uint16_t port = 0;
};

// One walk of the parse; with `out` and `pool` it fills them as it goes.
std::int32_t ParseUri(OrbisHttpUriElement* out, std::string_view src, char* pool,
                      std::size_t prepare, std::size_t* total, ParsedParts* parts) {
    // Both pointers are needed to write; with either one null the walk only validates and counts.
    const bool fill = out != nullptr && pool != nullptr;
    if (fill) {
        std::memset(out, 0, sizeof(*out));
    }
    std::size_t used = 0;
    // Needs to be asked before each store with the same byte count. That keeps used at or below
    // prepare, so the unsigned subtraction cannot wrap.
    const auto room = [&](std::size_t need) { return !fill || prepare - used >= need; };
    const auto store = [&](std::string_view text, char** field) {
        if (fill) {
            if (!text.empty()) {
                std::memcpy(pool + used, text.data(), text.size());
            }
            pool[used + text.size()] = '\0';
            *field = pool + used;
        }
        used += text.size() + 1;
    };
    const std::size_t len = src.size();
    // Reads past the end give a zero byte, so the lookahead tests below need no bounds checks of
    // their own.
    const auto at = [&](std::size_t i) { return i < len ? src[i] : '\0'; };

    ParsedParts p;
    std::size_t pos = 0;
    std::size_t run = 0;
    while (run < len && run < MaxSchemeLength && IsSchemeByte(src[run])) {
        ++run;
    }
    // A run that starts with a letter and ends at a colon is a scheme even when no "//" follows.
    // Otherwise pos stays at 0 and the same bytes are read again as user info, host or path.
    if (at(run) == ':' && run > 0 && IsAlpha(src[0])) {
        p.scheme = src.substr(0, run);
        pos = run + 1;
    }
    // Nothing has been stored yet, so this compares against the whole pool: a scheme of 4 bytes
    // needs at least 5, and text without a scheme is refused with fewer than 2.
    if (fill && (p.scheme.empty() ? prepare < 2 : prepare - used <= p.scheme.size())) {
        LOG_ERROR(Lib_Http, "Out of memory");
        return HttpError::OutOfMemory;
    }
    store(p.scheme, fill ? &out->scheme : nullptr);

    if (at(pos) == '/' && at(pos + 1) == '/') {
        pos += 2;
    } else {
        // Opaque means that no "//" was found here. sceHttpUriMerge relies on this flag to tell a
        // relative reference from a complete URL.
        p.opaque = true;
    }
    if (fill) {
        out->opaque = p.opaque ? 1 : 0;
    }

    // The run counts as user info only if an "@" ends it. If not, pos has not moved and the host
    // scan starts from the same place.
    std::size_t scan = pos;
    while (scan < len && IsUserInfoByte(src[scan])) {
        ++scan;
    }
    if (at(scan) == '@') {
        const std::string_view info = src.substr(pos, scan - pos);
        // The first colon divides the two, so "user:pa:ss@" gives the name "user" and the password
        // "pa:ss". Without a colon the whole run is the name.
        const std::size_t colon = info.find(':');
        p.username = info.substr(0, colon);
        p.password = colon == std::string_view::npos ? std::string_view{} : info.substr(colon + 1);
        pos = scan + 1;
    }
    if (!room(p.username.size() + 1 + p.password.size() + 1)) {
        return HttpError::OutOfMemory;
    }
    store(p.username, fill ? &out->username : nullptr);
    store(p.password, fill ? &out->password : nullptr);

    // A leading dot means a relative path such as "../x". The host stays empty and pos is not
    // moved, so the path scan picks up the dots.
    if (at(pos) == '.') {
        p.hostname = {};
    } else if (at(pos) == '[') {
        std::size_t k = pos + 1;
        // Running off the end without a "]" is refused by the k >= len test. The brackets
        // themselves are left out of the stored hostname.
        while (at(k) != ']') {
            if (k >= len || !IsIpv6Byte(src[k]) || k - pos > MaxIpv6Length) {
                return HttpError::InvalidUrl;
            }
            ++k;
        }
        p.hostname = src.substr(pos + 1, k - pos - 1);
        pos = k + 1;
    } else {
        std::size_t k = pos;
        while (k < len && IsHostByte(src[k])) {
            if (k - pos + 1 > MaxHostLength) {
                return HttpError::InvalidUrl;
            }
            ++k;
        }
        p.hostname = src.substr(pos, k - pos);
        pos = k;
    }
    if (!room(p.hostname.size() + 1)) {
        return HttpError::OutOfMemory;
    }
    store(p.hostname, fill ? &out->hostname : nullptr);

    p.port = DefaultPort(p.scheme);
    if (at(pos) == ':') {
        std::size_t k = pos + 1;
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // Five digits at most keep the value at 99999 or less, far from overflow. A sixth digit is
        // caught below because only "/" or the end of the text may follow the port.
        while (digits < 5 && IsDigit(at(k))) {
            value = value * 10 + static_cast<std::uint32_t>(at(k) - '0');
            ++k;
            ++digits;
        }
        if (value > 65535) {
            LOG_ERROR(Lib_Http, "Invalid URL");
            return HttpError::InvalidUrl;
        }
        if (at(k) != '/' && k < len) {
            return HttpError::InvalidUrl;
        }
        if (digits > 0) {
            p.port = static_cast<std::uint16_t>(value);
        }
        pos = k;
    }
    if (fill) {
        out->port = p.port;
    }

    std::size_t end = pos;
    // The path runs to the first "?" or "#" and may be empty.
    while (end < len && src[end] != '?' && src[end] != '#') {
        ++end;
    }
    const std::string_view raw_path = src.substr(pos, end - pos);
    if (raw_path.size() >= MaxPartLength) {
        return HttpError::InvalidUrl;
    }
    if (!room(raw_path.size() + 1)) {
        LOG_ERROR(Lib_Http, "Out of memory");
        return HttpError::OutOfMemory;
    }
    // The pool gets the swept path, but used grows by the raw length below. The sweep can only
    // shorten the text, so the slot is large enough, and a measuring pass, which does not sweep,
    // arrives at the same total.
    if (fill) {
        std::string temp{raw_path};
        SweepInto(pool + used, temp);
        out->path = pool + used;
    }
    p.path = raw_path;
    used += raw_path.size() + 1;
    pos = end;

    if (at(pos) == '?') {
        end = pos;
        while (end < len && src[end] != '#') {
            ++end;
        }
        // The "?" stays in the query, as the "#" does in the fragment, which lets BuildText append
        // both without separators.
        p.query = src.substr(pos, end - pos);
        pos = end;
    }
    if (p.query.size() >= MaxPartLength) {
        return HttpError::InvalidUrl;
    }
    if (!room(p.query.size() + 1)) {
        return HttpError::OutOfMemory;
    }
    store(p.query, fill ? &out->query : nullptr);

    if (at(pos) == '#') {
        p.fragment = src.substr(pos);
    }
    if (p.fragment.size() >= MaxPartLength) {
        return HttpError::InvalidUrl;
    }
    if (!room(p.fragment.size() + 1)) {
        return HttpError::OutOfMemory;
    }
    store(p.fragment, fill ? &out->fragment : nullptr);

    // Reached only on success, so after an error the caller's total and parts are as they were,
    // although out may already hold some fields.
    if (total != nullptr) {
        *total = used;
    }
    if (parts != nullptr) {
        *parts = p;
    }
    return 0;
}

// Input for BuildText. These are views too, so the strings behind them must stay alive and
// unchanged until the text is built.
struct BuildParts {
    std::string_view scheme, username, password, hostname, path, query, fragment;
    bool opaque = false;
    std::uint16_t port = 0;
};

// Each option bit lets one part through: 0x01 scheme, 0x02 host, 0x04 port, 0x08 path, 0x10
// username, 0x20 password, 0x40 query and 0x80 fragment. Empty parts are skipped even when their
// bit is set.
std::string BuildText(const BuildParts& e, std::uint32_t option) {
    std::string text;
    text.reserve(256);
    if ((option & 0x01) && !e.scheme.empty()) {
        text.append(e.scheme).push_back(':');
    }
    // The slashes depend on the opaque flag alone, not on any option bit.
    if (!e.opaque) {
        text.append("//");
    }
    bool user_info = false;
    if ((option & 0x10) && !e.username.empty()) {
        text.append(e.username);
        user_info = true;
    }
    if ((option & 0x20) && !e.password.empty()) {
        text.push_back(':');
        text.append(e.password);
        user_info = true;
    }
    // Either half brings the "@", so a password without a username comes out as ":pw@".
    if (user_info) {
        text.push_back('@');
    }
    if ((option & 0x02) && !e.hostname.empty()) {
        text.append(e.hostname);
    }
    if ((option & 0x04) && e.port != 0) {
        // A port equal to the scheme's default is left out: http with 80 prints none, http with
        // 8080 prints ":8080". The scheme is consulted even when its own bit is off.
        const std::uint16_t def = DefaultPort(e.scheme);
        if (def == 0 || def != e.port) {
            text.push_back(':');
            text.append(std::to_string(e.port));
        }
    }
    if ((option & 0x08) && !e.path.empty()) {
        text.append(e.path);
    }
    if ((option & 0x40) && !e.query.empty()) {
        text.append(e.query);
    }
    if ((option & 0x80) && !e.fragment.empty()) {
        text.append(e.fragment);
    }
    return text;
}

// A guest text of the element, empty when null or unreadable.
std::string_view ElementText(const char* text) {
    return ReadText(text, MaxUriText).value_or(std::string_view{});
}

// Asks for one byte more than the limit, which tells a text of exactly the limit from a longer
// one.
std::optional<std::string_view> GuestUriText(const char* text) {
    const auto read = ReadText(text, MaxUriText + 1);
    if (!read || read->size() > MaxUriText) {
        return std::nullopt;
    }
    return read;
}

} // namespace

// For callers that own out and pool, so unlike sceHttpUriParse it makes no guest write check on
// them. The size is not reported back; a pool that is too small shows up as OutOfMemory.
std::int32_t ParseGuestUriIntoHost(const char* srcUri, OrbisHttpUriElement* out, char* pool,
                                   std::size_t prepare) {
    const auto src = GuestUriText(srcUri);
    if (!src) {
        LOG_ERROR(Lib_Http, "invalid url: srcUri is unreadable or too long");
        return HttpError::InvalidUrl;
    }
    std::size_t total = 0;
    return ParseUri(out, *src, pool, prepare, &total, nullptr);
}

std::int32_t sceHttpUriParse(OrbisHttpUriElement* out, const char* srcUri, void* pool,
                             std::size_t* require, std::size_t prepare) {
    if (srcUri == nullptr) {
        LOG_ERROR(Lib_Http, "invalid url: srcUri is null");
        return HttpError::InvalidUrl;
    }
    // Giving only one of out and pool turns this into a size query, which then needs require.
    const bool fill = out != nullptr && pool != nullptr;
    if (require == nullptr && !fill) {
        LOG_ERROR(Lib_Http, "Invalid value");
        return HttpError::InvalidValue;
    }
    const auto src = GuestUriText(srcUri);
    if (!src) {
        LOG_ERROR(Lib_Http, "invalid url: srcUri is unreadable or too long");
        return HttpError::InvalidUrl;
    }
    // With prepare at 0 the pool is not checked, because the parser refuses it with OutOfMemory
    // before storing anything in it.
    if ((require != nullptr && !Core::GuestCanWrite(require, sizeof(*require))) ||
        (fill && (!Core::GuestCanWrite(out, sizeof(*out)) ||
                  (prepare != 0 && !Core::GuestCanWrite(pool, prepare))))) {
        LOG_ERROR(Lib_Http, "Invalid value");
        return HttpError::InvalidValue;
    }
    std::size_t total = 0;
    const std::int32_t rc =
        ParseUri(fill ? out : nullptr, *src, fill ? static_cast<char*>(pool) : nullptr, prepare,
                 &total, nullptr);
    // The size is reported only on success. A fill that runs out of pool does not update require,
    // so the size has to come from a measuring call.
    if (rc == 0 && require != nullptr) {
        *require = total;
    }
    return rc;
}

std::int32_t sceHttpUriSweepPath(char* dst, const char* src, std::size_t srcSize) {
    // Tested before the pointers, so a zero size succeeds even with null arguments and leaves dst
    // untouched.
    if (srcSize == 0) {
        return 0;
    }
    if (dst == nullptr || src == nullptr) {
        LOG_ERROR(Lib_Http, "Invalid parameters: dst={}, src={}", fmt::ptr(dst), fmt::ptr(src));
        return HttpError::InvalidValue;
    }
    // srcSize counts the terminator. The last source byte is never read, and dst must hold all
    // srcSize bytes; with srcSize 1 the result is just an empty string.
    const std::size_t n = srcSize - 1;
    if ((n != 0 && !Core::GuestCanRead(src, n)) || !Core::GuestCanWrite(dst, srcSize)) {
        LOG_ERROR(Lib_Http, "Invalid parameters: dst={}, src={}", fmt::ptr(dst), fmt::ptr(src));
        return HttpError::InvalidValue;
    }
    // A copy first: the caller may hand the same buffer as source and destination.
    const std::string copy{src, n};
    SweepInto(dst, copy);
    return 0;
}

std::int32_t sceHttpUriBuild(char* out, std::size_t* require, std::size_t prepare,
                             const OrbisHttpUriElement* srcElement, std::uint32_t option) {
    LOG_INFO(Lib_Http, "called out={}, require={}, prepare={}, srcElement={}, option={:#x}",
             fmt::ptr(out), fmt::ptr(require), prepare, fmt::ptr(srcElement), option);
    if (srcElement == nullptr || !Core::GuestCanRead(srcElement, sizeof(*srcElement))) {
        LOG_ERROR(Lib_Http, "Invalid url");
        return HttpError::InvalidUrl;
    }
    if ((out == nullptr && require == nullptr) ||
        (require != nullptr && !Core::GuestCanWrite(require, sizeof(*require)))) {
        LOG_ERROR(Lib_Http, "Invalid value");
        return HttpError::InvalidValue;
    }
    // Null or unreadable strings in the element become empty and drop out of the result instead of
    // failing the call.
    BuildParts e;
    e.scheme = ElementText(srcElement->scheme);
    e.username = ElementText(srcElement->username);
    e.password = ElementText(srcElement->password);
    e.hostname = ElementText(srcElement->hostname);
    e.path = ElementText(srcElement->path);
    e.query = ElementText(srcElement->query);
    e.fragment = ElementText(srcElement->fragment);
    e.opaque = srcElement->opaque != 0;
    e.port = srcElement->port;
    const std::string text = BuildText(e, option);
    // The size includes the terminator and is handed out before the capacity check, so a caller
    // whose buffer is too small still learns how much to provide.
    const std::size_t size = text.size() + 1;
    if (require != nullptr) {
        *require = size;
    }
    if (out == nullptr) {
        return 0;
    }
    if (size > prepare) {
        return HttpError::OutOfMemory;
    }
    if (!Core::GuestCanWrite(out, size)) {
        LOG_ERROR(Lib_Http, "Invalid value");
        return HttpError::InvalidValue;
    }
    std::memcpy(out, text.c_str(), size);
    return 0;
}

std::int32_t sceHttpUriMerge(char* mergedUrl, const char* url, const char* relativeUri,
                             std::size_t* require, std::size_t prepare, std::uint32_t option) {
    if (relativeUri == nullptr || url == nullptr || option != 0) {
        LOG_ERROR(Lib_Http, "Invalid value: option={:#x}, url={}, relativeUri={}", option,
                  PrintText(url), PrintText(relativeUri));
        return HttpError::InvalidValue;
    }
    const auto base_text = GuestUriText(url);
    const auto rel_text = GuestUriText(relativeUri);
    if (!base_text || !rel_text ||
        (require != nullptr && !Core::GuestCanWrite(require, sizeof(*require)))) {
        LOG_ERROR(Lib_Http, "Invalid value: option={:#x}, url={}, relativeUri={}", option,
                  PrintText(url), PrintText(relativeUri));
        return HttpError::InvalidValue;
    }
    std::size_t base_pool = 0;
    std::size_t rel_pool = 0;
    // Measuring passes: they reject a malformed URL before anything is written, and the base's
    // pool size enters the requirement below.
    if (const auto rc = ParseUri(nullptr, *base_text, nullptr, 0, &base_pool, nullptr); rc != 0) {
        LOG_ERROR(Lib_Http, "sceHttpUriParse(url) returned {:#x}", static_cast<std::uint32_t>(rc));
        return rc;
    }
    if (const auto rc = ParseUri(nullptr, *rel_text, nullptr, 0, &rel_pool, nullptr); rc != 0) {
        LOG_ERROR(Lib_Http, "sceHttpUriParse(relativeUri) returned {:#x}",
                  static_cast<std::uint32_t>(rc));
        return rc;
    }
    const std::size_t u = std::min(base_text->size(), MergeTextLimit);
    const std::size_t r = std::min(rel_text->size(), MergeTextLimit);
    const std::size_t needed = base_pool + 2 * (u + r) + 2;
    if (require != nullptr) {
        *require = needed;
    }
    if (mergedUrl == nullptr) {
        LOG_INFO(Lib_Http, "mergedUrl is null, only returning required size: {}", needed);
        return 0;
    }
    if (needed > prepare) {
        LOG_ERROR(Lib_Http, "Out of memory: need {} but only {} available", needed, prepare);
        return HttpError::OutOfMemory;
    }
    if (!Core::GuestCanWrite(mergedUrl, needed)) {
        LOG_ERROR(Lib_Http, "Invalid value: option={:#x}, url={}, relativeUri={}", option,
                  PrintText(url), PrintText(relativeUri));
        return HttpError::InvalidValue;
    }
    ParsedParts rel;
    // The return value can be ignored because this same text was already parsed successfully
    // above.
    ParseUri(nullptr, *rel_text, nullptr, 0, nullptr, &rel);
    // A reference with its own "//" replaces the base entirely. The buffer is zeroed first, which
    // terminates the copy, and require is lowered to the length actually used.
    if (!rel.opaque) {
        std::memset(mergedUrl, 0, needed);
        std::memcpy(mergedUrl, rel_text->data(), r);
        if (require != nullptr) {
            *require = r + 1;
        }
        return 0;
    }
    ParsedParts base;
    ParseUri(nullptr, *base_text, nullptr, 0, nullptr, &base);
    // The sweep needs room for a terminator and may shorten the path, so the string is cut back to
    // the real length afterwards.
    std::string base_path(base.path.size() + 1, '\0');
    SweepInto(base_path.data(), base.path);
    base_path.resize(std::strlen(base_path.c_str()));
    std::string path;
    // A reference starting with "/" replaces the whole base path. Any other is put after the
    // base's last slash: "/a/b" with "c" gives "/a/c", and an empty base path is treated as "/".
    if (!rel_text->empty() && (*rel_text)[0] == '/') {
        path.clear();
    } else {
        const std::size_t slash = base_path.rfind('/');
        path = slash == std::string::npos ? base_path + "/" : base_path.substr(0, slash + 1);
    }
    // The raw reference text is appended, not its parsed parts, because the parser would take
    // "page.html" for a hostname. Its query and fragment travel along inside the path, and the
    // total is cut at the limit.
    if (path.size() < MergeTextLimit) {
        path.append(rel_text->substr(0, MergeTextLimit - path.size()));
    }
    BuildParts e;
    e.scheme = base.scheme;
    e.username = base.username;
    e.password = base.password;
    e.hostname = base.hostname;
    e.path = path;
    e.opaque = base.opaque;
    e.port = base.port;
    // 0x3f selects everything but query and fragment, so those of the base URL are dropped.
    const std::string text = BuildText(e, 0x3f);
    // Cannot wrap: needed is at least 2 * (u + r) + 2 and was found to fit in prepare.
    const std::size_t capacity = prepare - (u + r) - 1;
    if (text.size() + 1 > capacity) {
        LOG_ERROR(Lib_Http, "sceHttpUriBuild returned {:#x}",
                  static_cast<std::uint32_t>(HttpError::OutOfMemory));
        return HttpError::OutOfMemory;
    }
    std::memcpy(mergedUrl, text.c_str(), text.size() + 1);
    return 0;
}

namespace {

// The shared frame of escape and unescape. size_of must count the terminator, and write must
// produce exactly that many bytes, since only that range of out is checked.
template <typename SizeFn, typename WriteFn>
std::int32_t Transform(char* out, std::size_t* require, std::size_t prepare, const char* in,
                       SizeFn size_of, WriteFn write) {
    const auto text = in == nullptr ? std::nullopt : GuestUriText(in);
    if (!text || (require != nullptr && !Core::GuestCanWrite(require, sizeof(*require)))) {
        LOG_ERROR(Lib_Http, "Invalid input string");
        return HttpError::InvalidValue;
    }
    const std::size_t size = size_of(*text);
    // Set before the capacity check, so the size is known even when the call ends in OutOfMemory.
    if (require != nullptr) {
        *require = size;
    }
    if (out == nullptr) {
        LOG_INFO(Lib_Http, "out is null, only computing required size: {}", size);
        return 0;
    }
    if (size > prepare) {
        LOG_ERROR(Lib_Http, "Buffer too small: need {} but only {} available", size, prepare);
        return HttpError::OutOfMemory;
    }
    if (!Core::GuestCanWrite(out, size)) {
        LOG_ERROR(Lib_Http, "Invalid input string");
        return HttpError::InvalidValue;
    }
    write(*text, out);
    return 0;
}

} // namespace

std::int32_t sceHttpUriEscape(char* out, std::size_t* require, std::size_t prepare,
                              const char* in) {
    return Transform(
        out, require, prepare, in,
        [](std::string_view text) {
            // Starts at 1 for the terminator. "a b" gives 1 + 1 + 3 + 1 = 6, matching "a%20b" and
            // its terminator.
            std::size_t size = 1;
            for (char c : text) {
                size += IsUnreserved(c) ? 1 : 3;
            }
            return size;
        },
        [](std::string_view text, char* dst) {
            static constexpr char digits[] = "0123456789ABCDEF";
            for (char c : text) {
                if (IsUnreserved(c)) {
                    *dst++ = c;
                } else {
                    // Without the unsigned conversion a byte of 0x80 or above could be negative
                    // and index outside the digit table.
                    const auto u = static_cast<unsigned char>(c);
                    *dst++ = '%';
                    *dst++ = digits[u >> 4];
                    *dst++ = digits[u & 0xF];
                }
            }
            *dst = '\0';
        });
}

std::int32_t sceHttpUriUnescape(char* out, std::size_t* require, std::size_t prepare,
                                const char* in) {
    // One walk both counts and writes, so the two passes cannot disagree on the size; a null dst
    // means count only.
    const auto walk = [](std::string_view text, char* dst) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < text.size(); ++count) {
            char byte = text[i];
            // Decodes only when two hex digits follow, so "100%" or "%zz" stays as it is. "a%20b"
            // yields three bytes and a size of 4. A "+" is not turned into a space.
            if (text[i] == '%' && i + 2 < text.size() && Common::HexDigitValue(text[i + 1]) >= 0 &&
                Common::HexDigitValue(text[i + 2]) >= 0) {
                byte = static_cast<char>(Common::HexDigitValue(text[i + 1]) * 16 +
                                         Common::HexDigitValue(text[i + 2]));
                i += 3;
            } else {
                ++i;
            }
            if (dst != nullptr) {
                dst[count] = byte;
            }
        }
        if (dst != nullptr) {
            dst[count] = '\0';
        }
        return count + 1;
    };
    return Transform(
        out, require, prepare, in, [&](std::string_view text) { return walk(text, nullptr); },
        [&](std::string_view text, char* dst) { walk(text, dst); });
}

std::optional<RedirectTarget> ResolveRedirectLocation(std::string_view scheme,
                                                      std::string_view host, std::uint16_t port,
                                                      const char* location, std::size_t length) {
    if (location == nullptr || length == 0) {
        return std::nullopt;
    }
    // The length bounds the text, so location needs no terminator.
    const std::string_view text{location, length};
    std::size_t marker = std::string_view::npos;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == ':' && text[i + 1] == '/' && text[i + 2] == '/') {
            marker = i;
            break;
        }
    }
    if (marker != std::string_view::npos) {
        RedirectTarget target;
        // Lowered first, so "HTTPS" matches too. A redirect to any scheme other than http and
        // https is refused.
        target.scheme = ToLower(text.substr(0, marker));
        if (target.scheme != "http" && target.scheme != "https") {
            return std::nullopt;
        }
        const std::string_view rest = text.substr(marker + 3);
        if (rest.empty()) {
            return std::nullopt;
        }
        const std::size_t slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        if (authority.empty()) {
            return std::nullopt;
        }
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            target.host = std::string{authority.substr(0, colon)};
            // strtoul needs terminated text, which a view into the middle of the location is not.
            const std::string port_text{authority.substr(colon + 1)};
            char* end = nullptr;
            // strtoul sets errno on overflow but does not clear it, so an old ERANGE would
            // otherwise look like a failure here.
            errno = 0;
            const unsigned long value = std::strtoul(port_text.c_str(), &end, 10);
            if (end == port_text.c_str() || errno == ERANGE || value == 0 || value > 65535) {
                return std::nullopt;
            }
            target.port = static_cast<std::uint16_t>(value);
        } else {
            target.host = std::string{authority};
            target.port = target.scheme == "https" ? 443 : 80;
        }
        // A location that ends after the host gets "/" as its path, so the target's path is never
        // empty.
        target.path = slash == std::string_view::npos ? "/" : std::string{rest.substr(slash)};
        return target;
    }
    // A location with only a path stays on the current scheme, host and port. One that has neither
    // "://" nor a leading "/" gives no target.
    if (text[0] == '/') {
        return RedirectTarget{std::string{scheme}, std::string{host}, port, std::string{text}};
    }
    return std::nullopt;
}

} // namespace Libraries::Http
