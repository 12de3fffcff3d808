/*
 * Holds the library-wide HTTP state and the helpers that look things up in it, read caller text,
 * mask secrets for logs and name codes. Init adds a context and marks the library ready; Term
 * removes one, and when the last is gone it aborts the requests, wakes waiters and empties the
 * tables. The lookup helpers take the state by reference and do no locking, so callers lock its
 * mutex first and keep it while using the pointers they get back.
 */
#include <algorithm>
#include <cctype>

#include "common/credentials.h"
#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/network/http/http_internal.h"
#include "core/memory.h"

namespace Libraries::Http {

// Allocated on first use and never deleted, so it outlives static destruction and code still
// running at exit can reach it. Initialization of a local static is thread-safe, but access to the
// members still needs the mutex.
HttpLibraryState& State() {
    static HttpLibraryState* state = new HttpLibraryState();
    return *state;
}

// Increments first, so the returned id is also the new last_id. There is no lock here; two
// unguarded callers could get the same number.
std::int32_t NextId(HttpLibraryState& state) {
    return ++state.last_id;
}

// Tries templates, then connections, then requests, and pairs the match with a level name for log
// messages. The pointer leads into the stored object, so it must not be used after that entry is
// erased.
std::optional<SettingsRef> FindSettings(HttpLibraryState& state, std::int32_t id) {
    if (auto it = state.templates.find(id); it != state.templates.end()) {
        return SettingsRef{&it->second.settings, "template"};
    }
    if (auto it = state.connections.find(id); it != state.connections.end()) {
        return SettingsRef{&it->second.settings, "connection"};
    }
    if (auto it = state.requests.find(id); it != state.requests.end()) {
        return SettingsRef{&it->second->settings, "request"};
    }
    return std::nullopt;
}

// Returns the list of the one object the id names; lists of other levels are not merged in.
// Callers edit it in place through the pointer.
std::optional<HeaderListRef> FindHeaderList(HttpLibraryState& state, std::int32_t id) {
    if (auto it = state.templates.find(id); it != state.templates.end()) {
        return HeaderListRef{&it->second.headers, "template"};
    }
    if (auto it = state.connections.find(id); it != state.connections.end()) {
        return HeaderListRef{&it->second.headers, "connection"};
    }
    if (auto it = state.requests.find(id); it != state.requests.end()) {
        return HeaderListRef{&it->second->headers, "request"};
    }
    return std::nullopt;
}

// Gives pointers to both the epoll id and the user argument, so a caller can read or change the
// binding as a pair.
std::optional<EpollBindingRef> FindEpollBinding(HttpLibraryState& state, std::int32_t id) {
    if (auto it = state.templates.find(id); it != state.templates.end()) {
        return EpollBindingRef{&it->second.epoll_id, &it->second.user_arg, "template"};
    }
    if (auto it = state.connections.find(id); it != state.connections.end()) {
        return EpollBindingRef{&it->second.epoll_id, &it->second.user_arg, "connection"};
    }
    if (auto it = state.requests.find(id); it != state.requests.end()) {
        return EpollBindingRef{&it->second->epoll_id, &it->second->user_arg, "request"};
    }
    return std::nullopt;
}

// A null pointer and text whose length cannot be established within bound both give an empty
// result. The view is not a copy: it is valid only while the caller's memory stays as it is.
std::optional<std::string_view> ReadText(const char* text, std::size_t bound) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const auto length = Core::GuestStringLength(text, bound);
    if (!length) {
        return std::nullopt;
    }
    return std::string_view{text, *length};
}

// For log output only. Unlike ReadText it tells null from unreadable, and it masks credentials in
// what it could read.
std::string PrintText(const char* text) {
    if (text == nullptr) {
        return "(null)";
    }
    const auto read = ReadText(text);
    if (!read) {
        return "(unreadable)";
    }
    return MaskForLog(*read);
}

namespace {

constexpr std::string_view Masked = "***";

void MaskPasswords(std::string& out) {
    // scheme "://" user ":" password "@": only the password goes.
    std::size_t from = 0;
    // Each pass handles one "://" and then moves from beyond it, so the loop ends even when
    // several URLs share the text.
    while (true) {
        const std::size_t marker = out.find("://", from);
        if (marker == std::string::npos) {
            return;
        }
        const std::size_t start = marker + 3;
        const std::size_t end = out.find_first_of("/?#", start);
        const std::size_t authority_end = end == std::string::npos ? out.size() : end;
        // The last '@' before the path, query or fragment ends the user part, so an '@' inside the
        // password is masked along with it. An '@' after the first '/', '?' or '#' does not count.
        const std::size_t at = out.rfind('@', authority_end);
        if (at != std::string::npos && at >= start && at < authority_end) {
            const std::size_t colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) {
                out.replace(colon + 1, at - colon - 1, Masked);
                from = colon + 1 + Masked.size();
                continue;
            }
        }
        from = start;
    }
}

} // namespace

std::string MaskForLog(std::string_view url) {
    std::string out{url};
    MaskPasswords(out);
    return Common::MaskQueryCredentials(out, Masked);
}

bool HidesValueInLog(std::string_view name) {
    return Common::NamesCredential(name);
}

// Converts ASCII letters only, so the result does not depend on the locale and bytes of multi-byte
// characters stay unchanged.
std::string ToLower(std::string_view text) {
    std::string out{text};
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool IsSensitiveHeader(std::string_view name) {
    return EqualsIgnoreCase(name, "Authorization") ||
           EqualsIgnoreCase(name, "Proxy-Authorization") || EqualsIgnoreCase(name, "Cookie");
}

bool HasControlBreak(std::string_view text) {
    // The length 3 is needed because the literal contains a NUL; without it the view would stop
    // after CR and LF, and NUL would no longer be caught.
    return text.find_first_of(std::string_view{"\r\n\0", 3}) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    // Accepts ASCII letters, digits and the listed marks, so "X-Id" passes while "X Id" and "X:Id"
    // fail. The unsigned cast is required by isalnum, and the 0x80 limit keeps out bytes that a
    // locale might class as letters.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 0x80) {
            return true;
        }
        return std::string_view{"!#$%&'*+-.^_`|~"}.find(c) != std::string_view::npos;
    });
}

const char* MethodName(std::int32_t method) {
    static constexpr const char* names[] = {"GET",    "POST",  "HEAD",    "OPTIONS", "PUT",
                                            "DELETE", "TRACE", "CONNECT", "CUSTOM"};
    // The bound must match the table: indexes 0 to 8 exist, so 9 yields "?" and not a read past
    // the end.
    if (method < 0 || method > 8) {
        return "?";
    }
    return names[method];
}

bool OnlineSetting() {
    return EmulatorSettingsImpl::GetInstance()->ConnectedToNetwork();
}

bool DisableHttpsSetting() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->network.disable_https.Get(settings->config_mode);
}

const char* StatusCodeName(std::int32_t code) {
#pragma push_macro("ORBIS_ERROR_ENTRY")
#undef ORBIS_ERROR_ENTRY
// The included list is expanded with this row macro to fill the table; the push and pop around it
// give back whatever definition was in force before.
#define ORBIS_ERROR_ENTRY ORBIS_ERROR_NAME_ROW
    static constexpr ErrorCodeName Names[] = {
#include "core/libraries/network/http/http_errors.inc"
    };
#pragma pop_macro("ORBIS_ERROR_ENTRY")
    return FindErrorName(Names, code).data();
}

std::int32_t sceHttpInit(std::int32_t libnetMemId, std::int32_t libsslCtxId,
                         std::uint64_t poolSize) {
    LOG_INFO(Lib_Http, "called libnetMemId={}, libsslCtxId={}, poolSize={}", libnetMemId,
             libsslCtxId, poolSize);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    if (poolSize == 0) {
        LOG_ERROR(Lib_Http, "poolSize is zero");
        return HttpError::KernelInvalidArgument;
    }
    // Repeated calls are allowed, and each successful one adds another context that needs its own
    // sceHttpTerm.
    const std::int32_t id = ++state.last_ctx_id;
    state.contexts.insert(id);
    state.initialized = true;
    state.shutdown = false;
    LOG_INFO(Lib_Http, "initialized -> ctxId={} (active contexts: {})", id, state.contexts.size());
    return id;
}

std::int32_t sceHttpTerm(std::int32_t libhttpCtxId) {
    LOG_INFO(Lib_Http, "called libhttpCtxId={}", libhttpCtxId);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    if (const std::int32_t rc = EraseId(__func__, state, state.contexts, libhttpCtxId,
                                        "Invalid or already-terminated ctxId");
        rc != 0) {
        return rc;
    }
    state.custom_ca_contexts.erase(libhttpCtxId);
    state.custom_ca_certificates.erase(libhttpCtxId);
    state.redirect_cache.erase(libhttpCtxId);
    // While other contexts remain, only the data keyed by this context id is dropped; requests,
    // connections and templates are left alone.
    if (!state.contexts.empty()) {
        LOG_INFO(Lib_Http, "ctxId={} terminated, {} contexts still active", libhttpCtxId,
                 state.contexts.size());
        return 0;
    }
    LOG_INFO(Lib_Http, "last context terminated, clearing state");
    state.shutdown = true;
    // Counted before the loop below, which overwrites Sent with Aborted.
    const auto in_flight =
        std::count_if(state.requests.begin(), state.requests.end(),
                      [](const auto& entry) { return entry.second->state == RequestState::Sent; });
    if (in_flight != 0) {
        LOG_INFO(Lib_Http, "Term: {} request(s) still in flight,results will be abandoned",
                 in_flight);
    }
    // Flags are set before notifying, so a woken waiter finds the request aborted. This has to
    // happen before the maps are cleared, since afterwards the objects can no longer be reached
    // from here.
    for (auto& [id, request] : state.requests) {
        request->deleted = true;
        request->state = RequestState::Aborted;
        request->done_cv.notify_all();
        if (request->watch) {
            request->watch->Stop();
        }
    }
    for (auto& [id, epoll] : state.epolls) {
        epoll->destroyed = true;
        epoll->wakeup.notify_all();
    }
    state.requests.clear();
    state.connections.clear();
    state.templates.clear();
    state.epolls.clear();
    state.custom_ca_contexts.clear();
    state.custom_ca_certificates.clear();
    state.redirect_cache.clear();
    // The id counters are not reset, so a context created by a later init does not reuse an old
    // number.
    state.initialized = false;
    return 0;
}

bool RequireInit(const HttpLibraryState& state, const char* caller) {
    if (!state.initialized) {
        LogAs(caller, Common::Log::Level::Error, "Not initialized");
        return false;
    }
    return true;
}

// An empty string means the context exists; otherwise the text says why it is refused. It locks
// the state mutex itself, unlike the lookup helpers above.
std::string RefusedBase(std::int32_t libhttpCtxId) {
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    if (!state.contexts.contains(libhttpCtxId)) {
        return fmt::format("{:#x} names no HTTP context", libhttpCtxId);
    }
    return {};
}

std::int32_t sceHttpRedirectCacheFlush(std::int32_t libhttpCtxId) {
    LOG_INFO(Lib_Http, "called libhttpCtxId={}", libhttpCtxId);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_REQUIRE_CONTEXT(state, libhttpCtxId);
    std::size_t count = 0;
    // The size is taken before the erase invalidates the iterator. A context with nothing cached
    // is still a success, with a count of 0.
    if (auto it = state.redirect_cache.find(libhttpCtxId); it != state.redirect_cache.end()) {
        count = it->second.size();
        state.redirect_cache.erase(it);
    }
    LOG_INFO(Lib_Http, "flushed {} cached 301 redirect(s) for ctxId={}", count, libhttpCtxId);
    return 0;
}

} // namespace Libraries::Http
