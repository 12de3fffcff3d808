// The HTTP library's records and its one process-wide state, shared by the files of the library.
// Not a public header: callers outside the library use http.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/exchange_watch.h"
#include "common/logging/log.h"
#include "common/string_util.h"
#include "core/libraries/network/http/http.h"

namespace Libraries::Http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpSettings {
    std::uint32_t connect_timeout_us = 0;
    std::uint32_t send_timeout_us = 0;
    std::uint32_t recv_timeout_us = 0;
    std::uint32_t resolve_timeout_us = 0;
    std::int32_t resolve_retry = 0;
    std::uint64_t recv_block_size = 0;
    std::uint64_t response_header_max = 0;
    bool auto_redirect = true;
    bool inflate_gzip = true;
    bool accept_encoding_gzip = false;
    bool cache_redirected_connection = true;
    std::uint32_t ssl_flags = 0xa5;
    bool nonblock = false;
    std::string proxy_host;
    std::uint16_t proxy_port = 0;
    std::int32_t http_conf = 0;
    std::int32_t wlan_conf = 0;
};

struct HttpTemplate {
    std::int32_t ctx_id = 0;
    std::string ua;
    std::int32_t http_ver = 0;
    std::int32_t auto_proxy_conf = 0;
    HttpSettings settings;
    std::int32_t epoll_id = 0;
    void* user_arg = nullptr;
    Headers headers;
};

struct HttpConnection {
    std::int32_t tmpl_id = 0;
    std::string url;
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    bool keep_alive = false;
    bool secure = false;
    HttpSettings settings;
    std::int32_t epoll_id = 0;
    void* user_arg = nullptr;
    Headers headers;
};

enum class RequestState : std::int32_t { Created = 0, Sent = 1, Finished = 2, Aborted = 3 };

struct ExchangeResult {
    std::int32_t status = 0;
    std::uint64_t content_length = 0;
    std::int32_t content_length_result = HttpError::NoResponse;
    std::string body;
    std::uint64_t read_cursor = 0;
    std::string header_blob;
};

struct HttpRequest {
    std::int32_t conn_id = 0;
    std::int32_t method = 0;
    std::string method_name;
    std::string url;
    std::uint64_t content_length = 0;
    RequestState state = RequestState::Created;
    bool deleted = false;
    std::int32_t last_errno = 0;
    HttpSettings settings;
    ExchangeResult response;
    std::condition_variable done_cv;
    std::int32_t epoll_id = 0;
    void* user_arg = nullptr;
    Headers headers;
    // While its exchange runs: stops it on an abort, a deletion or the library's end.
    std::shared_ptr<Common::ExchangeWatch> watch;
};

struct Epoll {
    std::int32_t ctx_id = 0;
    std::deque<OrbisHttpNBEvent> events;
    std::condition_variable wakeup;
    bool destroyed = false;
    bool aborted = false;
};

struct RequestSnapshot {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
    std::int32_t method = 0;
    std::string method_name;
    std::string content_type;
    std::string body;
    Headers headers;
    HttpSettings settings;
    bool uses_custom_ca = false;
    std::int32_t ctx_id = 0;
    // The context's kept CA certificates, copied at send time so the exchange needs no lock.
    std::vector<std::string> ca_certificates;
};

struct HttpLibraryState {
    std::mutex mutex;
    bool initialized = false;
    std::int32_t last_ctx_id = 0;
    std::int32_t last_id = 0;
    bool default_accept_encoding_gzip = false;
    std::unordered_set<std::int32_t> contexts;
    std::unordered_set<std::int32_t> custom_ca_contexts;
    std::unordered_map<std::int32_t, std::vector<std::string>> custom_ca_certificates;
    std::unordered_map<std::int32_t, HttpTemplate> templates;
    std::unordered_map<std::int32_t, HttpConnection> connections;
    std::unordered_map<std::int32_t, std::shared_ptr<HttpRequest>> requests;
    std::unordered_map<std::int32_t, std::shared_ptr<Epoll>> epolls;
    std::unordered_map<std::int32_t, std::unordered_map<std::string, RedirectTarget>>
        redirect_cache;
    std::atomic<bool> shutdown{false};
    // Request workers still running, those of aborted and deleted requests included.
    std::int32_t workers = 0;
};

// Never destroyed: detached request workers may still finish after static destruction began,
// and must find the state (and its mutex) intact.
HttpLibraryState& State();

// Lookups, all with the library mutex held. The resolvers try templates, then connections, then
// requests, and name the level they found.
struct SettingsRef {
    HttpSettings* settings;
    const char* level;
};
struct HeaderListRef {
    Headers* headers;
    const char* level;
};
struct EpollBindingRef {
    std::int32_t* epoll_id;
    void** user_arg;
    const char* level;
};
std::optional<SettingsRef> FindSettings(HttpLibraryState& state, std::int32_t id);
std::optional<HeaderListRef> FindHeaderList(HttpLibraryState& state, std::int32_t id);
std::optional<EpollBindingRef> FindEpollBinding(HttpLibraryState& state, std::int32_t id);

std::int32_t NextId(HttpLibraryState& state);

// sceHttpUriParse of the game's URL into the library's own element and pool, which are host
// memory: served calls write no host memory the game could name.
std::int32_t ParseGuestUriIntoHost(const char* srcUri, OrbisHttpUriElement* out, char* pool,
                                   std::size_t prepare);

// A line of a helper that serves several exports, under the name of the export it serves.
template <typename... Args>
void LogAs(const char* caller, Common::Log::Level level, fmt::format_string<Args...> format,
           Args&&... args) {
    if (Common::Log::IsEnabled(Common::Log::Class::Lib_Http, level)) {
        Common::Log::FmtLogMessage(Common::Log::Class::Lib_Http, level, __FILE__, __LINE__, caller,
                                   format, std::forward<Args>(args)...);
    }
}

// With the library mutex held: false, the refusal logged for `caller`, before sceHttpInit.
bool RequireInit(const HttpLibraryState& state, const char* caller);

// A line the caller writes whole for a helper that logs it with the id it is about; the helper
// gives the id whether the line shows it or not.
using IdLine = fmt::format_string<std::int32_t>;

// With the library mutex held: erases `id` from `ids`, or refuses the call with the line
// `invalid`.
template <typename Ids>
std::int32_t EraseId(const char* caller, HttpLibraryState& state, Ids& ids, std::int32_t id,
                     IdLine invalid) {
    if (!RequireInit(state, caller)) {
        return HttpError::NotInitialized;
    }
    if (ids.erase(id) == 0) {
        LogAs(caller, Common::Log::Level::Error, fmt::runtime(invalid), id);
        return HttpError::InvalidId;
    }
    return 0;
}

// EraseId under the library mutex, for an export that deletes one object and does no more.
template <typename Ids>
std::int32_t DeleteId(const char* caller, Ids HttpLibraryState::*ids, std::int32_t id,
                      IdLine invalid) {
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    return EraseId(caller, state, state.*ids, id, invalid);
}

// The frame of the settings calls: mutex, initialisation, the caller's own checks, then the
// settings `id` names, handed to `apply` with their level; the line `missing` when it names none.
template <typename Check, typename Apply>
std::int32_t WithSettings(const char* caller, std::int32_t id, IdLine missing, Check check,
                          Apply apply) {
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    if (!RequireInit(state, caller)) {
        return HttpError::NotInitialized;
    }
    if (const std::int32_t rc = check(); rc != 0) {
        return rc;
    }
    const auto found = FindSettings(state, id);
    if (!found) {
        LogAs(caller, Common::Log::Level::Error, fmt::runtime(missing), id);
        return HttpError::InvalidId;
    }
    apply(*found->settings, found->level);
    return 0;
}

inline constexpr auto NoCheck = [] { return 0; };

// The line of a settings setter, given the level, the id and the field's new value, in that
// order (a line that shows them in another order numbers its fields).
template <typename Field>
using SetLine = fmt::format_string<const char*, std::int32_t, Field>;

// A setter of one settings field to `value` that writes no line of its own.
template <typename Field>
std::int32_t SetSettingsField(const char* caller, std::int32_t id, IdLine missing,
                              Field HttpSettings::*field, std::type_identity_t<Field> value) {
    return WithSettings(caller, id, missing, NoCheck,
                        [&](HttpSettings& s, const char*) { s.*field = value; });
}

// A setter of one settings field to `value`, after the caller's own `check`, that says so in
// `line`.
template <typename Field, typename Check = decltype(NoCheck)>
std::int32_t SetSettingsField(const char* caller, std::int32_t id, IdLine missing,
                              Field HttpSettings::*field, std::type_identity_t<Field> value,
                              std::type_identity_t<SetLine<Field>> line, Check check = NoCheck) {
    return WithSettings(caller, id, missing, check, [&](HttpSettings& s, const char* level) {
        s.*field = value;
        const Field now = s.*field;
        LogAs(caller, Common::Log::Level::Info, fmt::runtime(line), level, id, now);
    });
}

// A getter of one of the settings' flags: 1 or 0 into `out`, or InvalidValue with the line
// `unwritable` when the game cannot write there.
std::int32_t GetSettingsFlag(const char* caller, std::int32_t id, IdLine missing, std::int32_t* out,
                             const char* unwritable, bool HttpSettings::*flag);

// The first checks of most exports, as macros so the lines name the export that writes them.
#define ORVANE_HTTP_REQUIRE_INIT(state)                                                            \
    do {                                                                                           \
        if (!RequireInit((state), __func__)) {                                                     \
            return HttpError::NotInitialized;                                                      \
        }                                                                                          \
    } while (false)
#define ORVANE_HTTP_REQUIRE_CONTEXT(state, id)                                                     \
    do {                                                                                           \
        if (!(state).contexts.contains(id)) {                                                      \
            LOG_ERROR(Lib_Http, "Invalid libhttpCtxId={}", id);                                    \
            return HttpError::InvalidId;                                                           \
        }                                                                                          \
    } while (false)
// Declares `it`, the request `id` names, or refuses the call.
#define ORVANE_HTTP_FIND_REQUEST(state, id, it)                                                    \
    const auto it = (state).requests.find(id);                                                     \
    if (it == (state).requests.end()) {                                                            \
        LOG_ERROR(Lib_Http, "Invalid reqId={}", id);                                               \
        return HttpError::InvalidId;                                                               \
    }

// Guest text: the characters, or nothing for a null or unreadable pointer. Texts longer than
// the bound are cut there.
inline constexpr std::size_t MaxTextLength = 64 * 1024;
std::optional<std::string_view> ReadText(const char* text, std::size_t bound = MaxTextLength);
// For "called" lines: "(null)" for a null pointer, "(unreadable)" for one the guest cannot read;
// credentials in a URL masked.
std::string PrintText(const char* text);

using Common::EqualsIgnoreCase;
std::string ToLower(std::string_view text);
// The headers that carry the caller's login: they never follow a redirect to another origin.
bool IsSensitiveHeader(std::string_view name);
// CR, LF or NUL in a header name or value, or in a method text.
bool HasControlBreak(std::string_view text);
bool IsToken(std::string_view text);

const char* MethodName(std::int32_t method);
std::string BuildUserAgent(const char* user_agent);
bool OnlineSetting();
bool DisableHttpsSetting();

// Host overrides: rewrites the connection's target when the user's file names it.
bool ApplyHostOverride(std::string& scheme, std::string& host, std::uint16_t& port, bool& secure);
// The same match over a given table.
bool ApplyHostOverrideWith(const std::unordered_map<std::string, HostOverride>& table,
                           std::string& scheme, std::string& host, std::uint16_t& port,
                           bool& secure);

// The real exchange of one sent request, run by its worker without the library mutex, ended
// early through `watch` (without one, it makes its own).
std::int32_t RunRealHttpRequest(RequestSnapshot snapshot, ExchangeResult& out,
                                std::uint32_t& out_events, Common::ExchangeWatch* watch = nullptr);
// Lowers the response-body ceiling, so tests reach it with small bodies.
void SetResponseBodyCeiling(std::uint64_t ceiling);
// Makes the next request workers fail to start, so tests reach that path.
void SetWorkerStartFailure(bool fail);

} // namespace Libraries::Http
