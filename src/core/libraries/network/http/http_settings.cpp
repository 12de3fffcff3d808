/*
 * Entry points that change or read HTTP settings and request headers for a numeric id. Most
 * setters hand a pointer to an HttpSettings member to a shared helper, together with a check when
 * the value has limits; the header calls instead lock the library state, look up one header list
 * and edit it in place. Text arguments come from the caller's memory, so they are read through
 * ReadText before use and copied before being stored. Content length stands apart: it belongs to a
 * request alone and can be set only while that request is still in its Created state.
 */
#include <algorithm>

#include "common/logging/log.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/network/http/http_internal.h"
#include "core/memory.h"

namespace Libraries::Http {

namespace {

// Lowest compiled SDK version for which a resolve timeout under one second is refused.
constexpr std::uint32_t ResolveTimeoutSdk = 0x01700000;

// Drops every entry whose name matches regardless of case and returns how many went, taken as the
// size before minus the size after. A list holding "Accept", "accept" and "Host" loses two entries
// for the name "ACCEPT". Zero means no entry matched, which sceHttpRemoveRequestHeader turns into
// NotFound.
std::size_t RemoveNamed(Headers& headers, std::string_view name) {
    const auto before = headers.size();
    std::erase_if(headers,
                  [name](const auto& entry) { return EqualsIgnoreCase(entry.first, name); });
    return before - headers.size();
}

} // namespace

// Shared body of the two flag getters. The first lambda vets the output pointer and the second
// writes through it, so the write relies on the helper running the second only after the first has
// returned 0. The unwritable text is what gets logged for a null pointer as well as for one the
// guest cannot write.
std::int32_t GetSettingsFlag(const char* caller, std::int32_t id, IdLine missing, std::int32_t* out,
                             const char* unwritable, bool HttpSettings::*flag) {
    return WithSettings(
        caller, id, missing,
        [&] {
            if (out == nullptr || !Core::GuestCanWrite(out, sizeof(*out))) {
                LogAs(caller, Common::Log::Level::Error, "{}", unwritable);
                return HttpError::InvalidValue;
            }
            return 0;
        },
        [&](HttpSettings& s, const char*) { *out = s.*flag ? 1 : 0; });
}

// No check lambda is passed, so the timeout is handed on as given, zero included. The send and
// receive timeouts work the same way.
std::int32_t sceHttpSetConnectTimeOut(std::int32_t id, std::uint32_t usec) {
    LOG_INFO(Lib_Http, "called id={}, usec={}", id, usec);
    return SetSettingsField(__func__, id, "Invalid Id", &HttpSettings::connect_timeout_us, usec);
}

std::int32_t sceHttpSetSendTimeOut(std::int32_t id, std::uint32_t usec) {
    LOG_INFO(Lib_Http, "called id={}, usec={}", id, usec);
    return SetSettingsField(__func__, id, "Invalid Id", &HttpSettings::send_timeout_us, usec);
}

std::int32_t sceHttpSetRecvTimeOut(std::int32_t id, std::uint32_t usec) {
    LOG_INFO(Lib_Http, "called id={}, usec={}", id, usec);
    return SetSettingsField(__func__, id, "Invalid Id", &HttpSettings::recv_timeout_us, usec);
}

std::int32_t sceHttpSetResolveTimeOut(std::int32_t id, std::uint32_t usec) {
    LOG_INFO(Lib_Http, "called id={}, usec={}", id, usec);
    // The function name is captured as caller because __func__ inside a lambda would name the
    // lambda's own call operator, and the log line would lose the entry point.
    return SetSettingsField(__func__, id, "Invalid id={}", &HttpSettings::resolve_timeout_us, usec,
                            "set {} id={} resolve_timeout_us={}", [&, caller = __func__] {
                                // The starting value lies below ResolveTimeoutSdk and the call's
                                // result is ignored, so if the query leaves sdk untouched the
                                // one-second minimum is not applied.
                                std::uint32_t sdk = 0x01000000;
                                (void)Kernel::sceKernelGetCompiledSdkVersion(&sdk);
                                // Both conditions must hold to refuse. With sdk 0x01700000, a usec
                                // of 999999 gives InvalidValue and 1000000 passes; with sdk
                                // 0x01000000, 999999 passes too.
                                if (sdk >= ResolveTimeoutSdk && usec < 1'000'000) {
                                    LogAs(caller, Common::Log::Level::Error,
                                          "Invalid usec={} (sdk_ver={:#x})", usec, sdk);
                                    return HttpError::InvalidValue;
                                }
                                return 0;
                            });
}

std::int32_t sceHttpSetResolveRetry(std::int32_t id, std::int32_t retry) {
    LOG_INFO(Lib_Http, "called id={}, retry={}", id, retry);
    return SetSettingsField(__func__, id, "Invalid id={}", &HttpSettings::resolve_retry, retry,
                            "set {} id={} resolve_retry={}", [&, caller = __func__] {
                                // Zero is a valid count; only negative values are refused.
                                if (retry < 0) {
                                    LogAs(caller, Common::Log::Level::Error,
                                          "Invalid retry={} (must be >= 0)", retry);
                                    return HttpError::InvalidValue;
                                }
                                return 0;
                            });
}

std::int32_t sceHttpSetRecvBlockSize(std::int32_t id, std::uint32_t blockSize) {
    LOG_INFO(Lib_Http, "called id={}, blockSize={}", id, blockSize);
    return SetSettingsField(__func__, id, "Invalid id={}", &HttpSettings::recv_block_size,
                            blockSize, "set {} id={} recv_block_size={}");
}

std::int32_t sceHttpSetResponseHeaderMaxSize(std::int32_t id, std::uint64_t headerSize) {
    LOG_INFO(Lib_Http, "called id={}, headerSize={}", id, headerSize);
    return SetSettingsField(__func__, id, "Invalid id={}", &HttpSettings::response_header_max,
                            headerSize, "set {} id={} response_header_max={}");
}

std::int32_t sceHttpSetAutoRedirect(std::int32_t id, std::int32_t isEnable) {
    LOG_INFO(Lib_Http, "called id={}, isEnable={}", id, isEnable);
    // The format receives level, id and value in that order, so the numbered placeholders let the
    // message print the value first. Any nonzero isEnable counts as on.
    return SetSettingsField(__func__, id, "Invalid Id", &HttpSettings::auto_redirect, isEnable != 0,
                            "auto_redirect={2} at {0} level (id={1})");
}

std::int32_t sceHttpGetAutoRedirect(std::int32_t id, std::int32_t* isEnable) {
    LOG_INFO(Lib_Http, "called id={}, isEnable={}", id, fmt::ptr(isEnable));
    return GetSettingsFlag(__func__, id, "Invalid Id", isEnable, "Invalid Value",
                           &HttpSettings::auto_redirect);
}

std::int32_t sceHttpSetInflateGZIPEnabled(std::int32_t id, std::int32_t isEnable) {
    LOG_INFO(Lib_Http, "called id={}, isEnable={}", id, isEnable);
    // Stricter than the other switches: the lambda accepts only 0 and 1, so passing 2 is an error
    // here, while sceHttpSetAutoRedirect takes 2 as on. The comparison with 1 is evaluated before
    // the check runs, and its result for other numbers matters only if that check is loosened.
    return SetSettingsField(__func__, id, "Invalid Id", &HttpSettings::inflate_gzip, isEnable == 1,
                            "inflate_gzip={2} at {0} level (id={1})", [&, caller = __func__] {
                                if (isEnable != 0 && isEnable != 1) {
                                    LogAs(caller, Common::Log::Level::Error,
                                          "isEnable={} is not 0 or 1", isEnable);
                                    return HttpError::InvalidValue;
                                }
                                return 0;
                            });
}

std::int32_t sceHttpSetAcceptEncodingGZIPEnabled(std::int32_t id, std::int32_t isEnable) {
    LOG_INFO(Lib_Http, "called id={}, isEnable={}", id, isEnable);
    return SetSettingsField(__func__, id, "Invalid id={}", &HttpSettings::accept_encoding_gzip,
                            isEnable != 0, "set {} id={} accept_encoding_gzip={}");
}

std::int32_t sceHttpGetAcceptEncodingGZIPEnabled(std::int32_t id, std::int32_t* isEnable) {
    LOG_INFO(Lib_Http, "called id={}", id);
    return GetSettingsFlag(__func__, id, "Invalid id={}", isEnable,
                           "isEnable output pointer is null", &HttpSettings::accept_encoding_gzip);
}

std::int32_t sceHttpSetDefaultAcceptEncodingGZIPEnabled(std::int32_t libhttpCtxId,
                                                        std::int32_t isEnable) {
    LOG_INFO(Lib_Http, "called libhttpCtxId={}, isEnable={}", libhttpCtxId, isEnable);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    // This default is a single value in the library state, not a field of one template, connection
    // or request, so it is written directly under the lock instead of through SetSettingsField.
    state.default_accept_encoding_gzip = isEnable != 0;
    LOG_INFO(Lib_Http, "set library default accept_encoding_gzip={}",
             state.default_accept_encoding_gzip);
    return 0;
}

std::int32_t sceHttpCacheRedirectedConnectionEnabled(std::int32_t id, std::int32_t isEnable) {
    LOG_INFO(Lib_Http, "called id={}, isEnable={}", id, isEnable);
    return SetSettingsField(__func__, id, "Invalid Id", &HttpSettings::cache_redirected_connection,
                            isEnable != 0, "cache_redirected_connection={2} at {0} level (id={1})");
}

std::int32_t sceHttpSetProxy(std::int32_t id, std::int32_t httpProxyConf,
                             std::int32_t wlanProxyConf, const char* host, std::uint16_t port) {
    LOG_INFO(Lib_Http, "called id={}, httpProxyConf={}, wlanProxyConf={}, host={}, port={}", id,
             httpProxyConf, wlanProxyConf, PrintText(host), port);
    // Read once here and captured by reference, so the check and the store below work on the same
    // result. It is empty when host is null or its length cannot be read.
    const auto host_text = ReadText(host);
    return WithSettings(
        __func__, id, "Invalid id={}",
        [&, caller = __func__] {
            if (!host_text) {
                LogAs(caller, Common::Log::Level::Error, "host is null");
                return HttpError::InvalidValue;
            }
            return 0;
        },
        [&, caller = __func__](HttpSettings& s, const char* level) {
            // The four proxy fields are set together, after the host has been vetted, so a refused
            // host leaves the earlier proxy as it was.
            s.http_conf = httpProxyConf;
            s.wlan_conf = wlanProxyConf;
            // Dereferencing host_text needs the check above to have refused an empty result. The
            // text is copied because the view still points into the caller's memory, which may
            // change after the call.
            s.proxy_host = std::string{*host_text};
            s.proxy_port = port;
            LogAs(caller, Common::Log::Level::Info,
                  "set {} id={} proxy={}:{} (httpConf={}, wlanConf={})", level, id, s.proxy_host,
                  port, httpProxyConf, wlanProxyConf);
        });
}

// Adds one header to the list owned by id. Arguments are vetted before the id is looked up, so a
// bad mode together with an unknown id reports InvalidValue, not InvalidId. Nothing in the list
// changes until the checks have passed.
std::int32_t sceHttpAddRequestHeader(std::int32_t id, const char* name, const char* value,
                                     std::int32_t mode) {
    const auto name_text = ReadText(name);
    const auto value_text = ReadText(value);
    // Decides for both log lines below whether the value may be printed. A name that could not be
    // read does not hide the value.
    const bool may_log = !(name_text && HidesValueInLog(*name_text));
    LOG_INFO(Lib_Http, "called id={}, name={}, value={}, mode={}", id, PrintText(name),
             may_log ? PrintText(value) : std::string{"***"}, mode);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    // The cast turns negative modes into large numbers, so one comparison refuses both ends: -1
    // becomes 4294967295, which is above 1.
    if (static_cast<std::uint32_t>(mode) > 1) {
        LOG_ERROR(Lib_Http, "Invalid mode={} (must be OVERWRITE=0 or ADD=1)", mode);
        return HttpError::InvalidValue;
    }
    if (!name_text || !value_text) {
        LOG_ERROR(Lib_Http, "name or value is null");
        return HttpError::InvalidValue;
    }
    // Both reach the wire as they are: a line break would start a header of the caller's own.
    if (HasControlBreak(*name_text) || HasControlBreak(*value_text)) {
        LOG_ERROR(Lib_Http, "header name or value holds CR, LF or NUL; refused");
        return HttpError::InvalidValue;
    }
    const auto found = FindHeaderList(state, id);
    if (!found) {
        LOG_ERROR(Lib_Http, "Invalid id={} (not a template, connection, or request)", id);
        return HttpError::InvalidId;
    }
    // Overwrite removes all entries of that name, then the append below adds a single one, at the
    // end of the list and not at the old position. Mode 1 skips the removal, so repeated names are
    // kept side by side.
    if (mode == 0) {
        RemoveNamed(*found->headers, *name_text);
    }
    found->headers->emplace_back(std::string{*name_text}, std::string{*value_text});
    LOG_INFO(Lib_Http, "added header at {} id={}: {}: {} (mode={}, total now {})", found->level, id,
             *name_text, may_log ? *value_text : std::string_view{"***"}, mode,
             found->headers->size());
    return 0;
}

std::int32_t sceHttpRemoveRequestHeader(std::int32_t id, const char* name) {
    LOG_INFO(Lib_Http, "called id={}, name={}", id, PrintText(name));
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    const auto name_text = ReadText(name);
    // An unreadable name is reported as NotFound, the same code as a name with no match, whereas
    // sceHttpAddRequestHeader answers InvalidValue.
    if (!name_text) {
        LOG_ERROR(Lib_Http, "name is null");
        return HttpError::NotFound;
    }
    const auto found = FindHeaderList(state, id);
    if (!found) {
        LOG_ERROR(Lib_Http, "Invalid id={} (not a template, connection, or request)", id);
        return HttpError::InvalidId;
    }
    // Removal covers repeated entries too, and only in the list of this id; headers held by
    // another template, connection or request stay.
    const std::size_t removed = RemoveNamed(*found->headers, *name_text);
    if (removed == 0) {
        LOG_INFO(Lib_Http, "no header '{}' found at {} id={}", *name_text, found->level, id);
        return HttpError::NotFound;
    }
    LOG_INFO(Lib_Http, "removed {} occurrence(s) of '{}' from {} id={} (total now {})", removed,
             *name_text, found->level, id, found->headers->size());
    return 0;
}

std::int32_t sceHttpSetRequestContentLength(std::int32_t id, std::uint64_t contentLength) {
    LOG_INFO(Lib_Http, "called id={}, contentLength={}", id, contentLength);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_FIND_REQUEST(state, id, it);
    // The macro above supplies the iterator it. Once the request has left Created, a new length is
    // refused with AfterSend and the stored one is kept.
    if (it->second->state != RequestState::Created) {
        LOG_ERROR(Lib_Http, "reqId={} already sent or in-flight; cannot set content length", id);
        return HttpError::AfterSend;
    }
    it->second->content_length = contentLength;
    return 0;
}

} // namespace Libraries::Http
