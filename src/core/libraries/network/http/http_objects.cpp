#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/network/http/http_internal.h"

namespace Libraries::Http {

namespace {

constexpr int LibraryMajor = 14;
constexpr int LibraryMinor = 0;

bool MethodAccepted(std::int32_t method) {
    return method == 0 || method == 1 || method == 2 || method == 4 || method == 5 || method == 6 ||
           method == 8;
}

std::int32_t MethodFromText(std::string_view text) {
    static constexpr std::pair<std::string_view, std::int32_t> table[] = {
        {"GET", 0}, {"POST", 1}, {"HEAD", 2}, {"PUT", 4}, {"DELETE", 5}, {"TRACE", 6}};
    for (const auto& [name, number] : table) {
        if (text == name) {
            return number;
        }
    }
    return 8;
}

std::string RequestUrl(const HttpConnection& connection, std::string_view path) {
    std::string url =
        fmt::format("{}://{}:{}", connection.scheme, connection.host, connection.port);
    if (!path.empty()) {
        if (path[0] != '/') {
            url.push_back('/');
        }
        url.append(path);
    }
    return url;
}

// Checks and URL building shared by the path-based creators; the URL, or a code.
struct PathRequest {
    std::int32_t code = 0;
    std::string url;
};

PathRequest PreparePathRequest(HttpLibraryState& state, std::int32_t connId, const char* path,
                               const char* method, bool text_method) {
    if (!state.initialized) {
        LOG_ERROR(Lib_Http, "Not initialized");
        return {HttpError::NotInitialized, {}};
    }
    const auto it = state.connections.find(connId);
    if (it == state.connections.end()) {
        LOG_ERROR(Lib_Http, "Invalid connId={}", connId);
        return {HttpError::InvalidId, {}};
    }
    const auto path_text = ReadText(path);
    if (!path_text) {
        LOG_ERROR(Lib_Http, "path is null");
        return {HttpError::InvalidValue, {}};
    }
    if (path_text->find_first_of("\r\n") != std::string_view::npos) {
        LOG_ERROR(Lib_Http, "path contains CR/LF (CRLF-injection rejected): {}",
                  MaskForLog(*path_text));
        return {HttpError::InvalidValue, {}};
    }
    if (text_method && !ReadText(method)) {
        LOG_ERROR(Lib_Http, "method is null");
        return {HttpError::InvalidValue, {}};
    }
    return {0, RequestUrl(it->second, *path_text)};
}

// The number of a text method, or a code for a text that cannot go on the wire.
std::int32_t TextMethodNumber(std::string_view method) {
    if (HasControlBreak(method) || !IsToken(method)) {
        LOG_ERROR(Lib_Http, "method text is not a token; refused");
        return HttpError::InvalidValue;
    }
    const std::int32_t number = MethodFromText(method);
    if (number == 8) {
        LOG_INFO(Lib_Http, "method '{}' not in standard table; routing via CUSTOM slot", method);
    }
    return number;
}

void SetMethodName(std::int32_t reqId, std::string_view method) {
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    if (auto it = state.requests.find(reqId); it != state.requests.end()) {
        it->second->method_name = std::string{method};
    }
}

} // namespace

std::string BuildUserAgent(const char* user_agent) {
    const std::string version = fmt::format("{}.{:02}", LibraryMajor, LibraryMinor);
    const std::string token = fmt::format("libhttp/{}", version);
    const auto text = ReadText(user_agent);
    if (text && !text->empty()) {
        return fmt::format("{} {} (PlayStation 4)", *text, token);
    }
    return fmt::format("{} (PlayStation 4)", token);
}

std::int32_t sceHttpCreateTemplate(std::int32_t libhttpCtxId, const char* userAgent,
                                   std::int32_t httpVer, std::int32_t isAutoProxyConf) {
    LOG_INFO(Lib_Http, "called libhttpCtxId={}, userAgent={}, httpVer={}, isAutoProxyConf={}",
             libhttpCtxId, PrintText(userAgent), httpVer, isAutoProxyConf);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_REQUIRE_CONTEXT(state, libhttpCtxId);
    const std::int32_t id = NextId(state);
    HttpTemplate tmpl;
    tmpl.ctx_id = libhttpCtxId;
    tmpl.ua = BuildUserAgent(userAgent);
    tmpl.http_ver = httpVer;
    tmpl.auto_proxy_conf = isAutoProxyConf;
    tmpl.settings.accept_encoding_gzip = state.default_accept_encoding_gzip;
    state.templates.emplace(id, std::move(tmpl));
    LOG_INFO(Lib_Http, "created template tmplId={}", id);
    return id;
}

std::int32_t sceHttpDeleteTemplate(std::int32_t tmplId) {
    LOG_INFO(Lib_Http, "called tmplId={}", tmplId);
    return DeleteId(__func__, &HttpLibraryState::templates, tmplId, "Invalid tmplId={}");
}

std::int32_t sceHttpCreateConnection(std::int32_t tmplId, const char* serverName,
                                     const char* scheme, std::uint16_t port,
                                     std::int32_t isEnableKeepalive) {
    LOG_INFO(Lib_Http, "called tmplId={}, serverName={}, scheme={}, port={}, isEnableKeepalive={}",
             tmplId, PrintText(serverName), PrintText(scheme), port, isEnableKeepalive);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    const auto tmpl = state.templates.find(tmplId);
    if (tmpl == state.templates.end()) {
        LOG_ERROR(Lib_Http, "Invalid tmplId={}", tmplId);
        return HttpError::InvalidId;
    }
    const auto server = ReadText(serverName);
    if (!server) {
        LOG_ERROR(Lib_Http, "serverName is null");
        return HttpError::InvalidValue;
    }
    const auto scheme_text = ReadText(scheme);
    const bool is_http = scheme_text && EqualsIgnoreCase(*scheme_text, "http");
    const bool is_https = scheme_text && EqualsIgnoreCase(*scheme_text, "https");
    if (!is_http && !is_https) {
        const std::int32_t code = scheme_text ? HttpError::UnknownScheme : HttpError::InvalidValue;
        LOG_ERROR(Lib_Http, "scheme rejected: '{}' -> {:#x}", PrintText(scheme),
                  static_cast<std::uint32_t>(code));
        return code;
    }
    HttpConnection connection;
    connection.tmpl_id = tmplId;
    connection.secure = is_https;
    connection.scheme = is_https ? "https" : "http";
    connection.host = std::string{*server};
    connection.port = port;
    ApplyHostOverride(connection.scheme, connection.host, connection.port, connection.secure);
    connection.url = fmt::format("{}://{}:{}", connection.scheme, connection.host, connection.port);
    connection.keep_alive = isEnableKeepalive != 0;
    connection.settings = tmpl->second.settings;
    connection.epoll_id = tmpl->second.epoll_id;
    connection.user_arg = tmpl->second.user_arg;
    const std::int32_t id = NextId(state);
    const std::string url = connection.url;
    state.connections.emplace(id, std::move(connection));
    LOG_INFO(Lib_Http, "created connection connId={} url={}", id, url);
    return id;
}

std::int32_t sceHttpCreateConnectionWithURL(std::int32_t tmplId, const char* url,
                                            bool enableKeepalive) {
    LOG_INFO(Lib_Http, "called tmplId={}, url={}, enableKeepalive={}", tmplId, PrintText(url),
             enableKeepalive);
    auto& state = State();
    {
        std::scoped_lock lock{state.mutex};
        ORVANE_HTTP_REQUIRE_INIT(state);
        if (!state.templates.contains(tmplId)) {
            LOG_ERROR(Lib_Http, "Invalid tmplId={}", tmplId);
            return HttpError::InvalidId;
        }
    }
    if (url == nullptr) {
        LOG_ERROR(Lib_Http, "url is null");
        return HttpError::InvalidUrl;
    }
    std::size_t need = 0;
    if (const auto rc = sceHttpUriParse(nullptr, url, nullptr, &need, 0); rc != 0) {
        LOG_ERROR(Lib_Http, "URI pre-parse failed: {:#x}", static_cast<std::uint32_t>(rc));
        return rc;
    }
    OrbisHttpUriElement element{};
    std::vector<char> pool(need, '\0');
    if (const auto rc = ParseGuestUriIntoHost(url, &element, pool.data(), pool.size());
        rc != 0) {
        LOG_ERROR(Lib_Http, "URI parse failed: {:#x}", static_cast<std::uint32_t>(rc));
        return rc;
    }
    const std::string_view scheme = element.scheme != nullptr ? element.scheme : "";
    const bool is_http = EqualsIgnoreCase(scheme, "http");
    const bool is_https = EqualsIgnoreCase(scheme, "https");
    if (!is_http && !is_https) {
        const std::int32_t code =
            element.scheme == nullptr ? HttpError::InvalidValue : HttpError::UnknownScheme;
        LOG_ERROR(Lib_Http, "URL scheme rejected: '{}' -> {:#x}", scheme,
                  static_cast<std::uint32_t>(code));
        return code;
    }
    if (element.hostname == nullptr || element.hostname[0] == '\0') {
        LOG_ERROR(Lib_Http, "URL has no hostname");
        return HttpError::InvalidUrl;
    }
    HttpConnection connection;
    connection.tmpl_id = tmplId;
    connection.secure = is_https;
    connection.scheme = is_https ? "https" : "http";
    connection.host = element.hostname;
    connection.port = element.port;
    ApplyHostOverride(connection.scheme, connection.host, connection.port, connection.secure);

    std::scoped_lock lock{state.mutex};
    if (!state.initialized) {
        LOG_ERROR(Lib_Http, "Not initialized (raced with Term?)");
        return HttpError::NotInitialized;
    }
    const auto tmpl = state.templates.find(tmplId);
    if (tmpl == state.templates.end()) {
        LOG_ERROR(Lib_Http, "Invalid tmplId={} (raced with DeleteTemplate?)", tmplId);
        return HttpError::InvalidId;
    }
    connection.url = std::string{ReadText(url).value_or("")};
    connection.keep_alive = enableKeepalive;
    connection.settings = tmpl->second.settings;
    connection.epoll_id = tmpl->second.epoll_id;
    connection.user_arg = tmpl->second.user_arg;
    const std::int32_t id = NextId(state);
    LOG_INFO(Lib_Http, "created connection connId={} host={} port={} scheme={}", id,
             connection.host, connection.port, connection.scheme);
    state.connections.emplace(id, std::move(connection));
    return id;
}

std::int32_t sceHttpDeleteConnection(std::int32_t connId) {
    LOG_INFO(Lib_Http, "called connId={}", connId);
    return DeleteId(__func__, &HttpLibraryState::connections, connId, "Invalid connId={}");
}

std::int32_t sceHttpCreateRequestWithURL(std::int32_t connId, std::int32_t method, const char* url,
                                         std::uint64_t contentLength) {
    LOG_INFO(Lib_Http, "called connId={}, method={}, url={}, contentLength={}", connId, method,
             PrintText(url), contentLength);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    const auto connection = state.connections.find(connId);
    if (connection == state.connections.end()) {
        LOG_ERROR(Lib_Http, "Invalid connId={}", connId);
        return HttpError::InvalidId;
    }
    const auto url_text = ReadText(url);
    if (!url_text) {
        LOG_ERROR(Lib_Http, "url is null");
        return HttpError::InvalidUrl;
    }
    if (!MethodAccepted(method)) {
        LOG_ERROR(Lib_Http, "method {} not accepted", method);
        return HttpError::MethodNotAccepted;
    }
    const std::int32_t id = NextId(state);
    auto request = std::make_shared<HttpRequest>();
    request->conn_id = connId;
    request->method = method;
    request->url = std::string{*url_text};
    request->content_length = contentLength;
    request->settings = connection->second.settings;
    request->epoll_id = connection->second.epoll_id;
    request->user_arg = connection->second.user_arg;
    state.requests.emplace(id, std::move(request));
    LOG_INFO(Lib_Http, "created request reqId={}", id);
    return id;
}

std::int32_t sceHttpCreateRequest(std::int32_t connId, std::int32_t method, const char* path,
                                  std::uint64_t contentLength) {
    LOG_INFO(Lib_Http, "called connId={}, method={}, path={}, contentLength={}", connId, method,
             PrintText(path), contentLength);
    auto& state = State();
    std::unique_lock lock{state.mutex};
    const PathRequest prepared = PreparePathRequest(state, connId, path, nullptr, false);
    if (prepared.code != 0) {
        return prepared.code;
    }
    lock.unlock();
    return sceHttpCreateRequestWithURL(connId, method, prepared.url.c_str(), contentLength);
}

std::int32_t sceHttpCreateRequest2(std::int32_t connId, const char* method, const char* path,
                                   std::uint64_t contentLength) {
    LOG_INFO(Lib_Http, "called connId={}, method={}, path={}, contentLength={}", connId,
             PrintText(method), PrintText(path), contentLength);
    auto& state = State();
    std::unique_lock lock{state.mutex};
    const PathRequest prepared = PreparePathRequest(state, connId, path, method, true);
    if (prepared.code != 0) {
        return prepared.code;
    }
    const std::string method_text{*ReadText(method)};
    const std::int32_t number = TextMethodNumber(method_text);
    if (number < 0) {
        return number;
    }
    lock.unlock();
    const std::int32_t id =
        sceHttpCreateRequestWithURL(connId, number, prepared.url.c_str(), contentLength);
    if (id > 0) {
        SetMethodName(id, method_text);
    }
    return id;
}

std::int32_t sceHttpCreateRequestWithURL2(std::int32_t connId, const char* method, const char* url,
                                          std::uint64_t contentLength) {
    LOG_INFO(Lib_Http, "called connId={}, method={}, url={}, contentLength={}", connId,
             PrintText(method), PrintText(url), contentLength);
    auto& state = State();
    std::unique_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    if (!state.connections.contains(connId)) {
        LOG_ERROR(Lib_Http, "Invalid connId={}", connId);
        return HttpError::InvalidId;
    }
    const auto method_read = ReadText(method);
    if (!method_read) {
        LOG_ERROR(Lib_Http, "method is null");
        return HttpError::InvalidValue;
    }
    const std::string method_text{*method_read};
    const std::int32_t number = TextMethodNumber(method_text);
    if (number < 0) {
        return number;
    }
    lock.unlock();
    const std::int32_t id = sceHttpCreateRequestWithURL(connId, number, url, contentLength);
    if (id > 0) {
        SetMethodName(id, method_text);
    }
    return id;
}

std::int32_t sceHttpDeleteRequest(std::int32_t reqId) {
    LOG_INFO(Lib_Http, "called reqId={}", reqId);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_FIND_REQUEST(state, reqId, it);
    const std::shared_ptr<HttpRequest> request = it->second;
    if (request->state == RequestState::Created) {
        LOG_INFO(Lib_Http,
                 "reqId={} abandoned before sceHttpSendRequest (state=Created); {} headers, "
                 "content_length={} were prepared but never transmitted",
                 reqId, request->headers.size(), request->content_length);
    }
    request->deleted = true;
    request->state = RequestState::Aborted;
    request->done_cv.notify_all();
    if (request->watch) {
        request->watch->Stop();
    }
    state.requests.erase(it);
    return 0;
}

} // namespace Libraries::Http
