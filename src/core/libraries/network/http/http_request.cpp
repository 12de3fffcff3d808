#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/libraries/network/http/http_internal.h"
#include "core/memory.h"

namespace Libraries::Http {

namespace {

// Largest request body one send copies out of the guest.
constexpr std::uint64_t MaxRequestBody = 256ull * 1024 * 1024;
constexpr std::uint32_t EventFailed = 0x20010;

std::atomic<bool> fail_thread_start{false};

std::string RequestPath(std::string_view url) {
    const auto marker = url.find("://");
    if (marker == std::string_view::npos) {
        return "/";
    }
    const auto slash = url.find('/', marker + 3);
    if (slash == std::string_view::npos) {
        return "/";
    }
    return std::string{url.substr(slash)};
}

void LogSendRequestSettings(std::int32_t reqId, const HttpRequest& request,
                            const HttpConnection* connection, const HttpTemplate* tmpl,
                            std::uint64_t size) {
    const HttpSettings& s = request.settings;
    LOG_INFO(Lib_Http, "--- SendRequest dump reqId={} ---", reqId);
    LOG_INFO(Lib_Http, "  method={} url={} body_size={}",
             request.method_name.empty() ? MethodName(request.method) : request.method_name,
             request.url.empty() ? std::string{"(unset)"} : MaskForLog(request.url), size);
    if (connection != nullptr) {
        LOG_INFO(Lib_Http, "  connection: {}://{}:{} keep_alive={} secure={}", connection->scheme,
                 connection->host, connection->port, connection->keep_alive, connection->secure);
        if (tmpl != nullptr) {
            LOG_INFO(Lib_Http, "  template: ua=\"{}\" http_ver={} auto_proxy_conf={}", tmpl->ua,
                     tmpl->http_ver, tmpl->auto_proxy_conf);
        }
    }
    LOG_INFO(Lib_Http, "  timeouts: connect={}us send={}us recv={}us resolve={}us resolve_retry={}",
             s.connect_timeout_us, s.send_timeout_us, s.recv_timeout_us, s.resolve_timeout_us,
             s.resolve_retry);
    LOG_INFO(Lib_Http,
             "  flags: auto_redirect={} inflate_gzip={} accept_encoding_gzip={} nonblock={}",
             s.auto_redirect, s.inflate_gzip, s.accept_encoding_gzip, s.nonblock);
    LOG_INFO(Lib_Http, "  buffers: recv_block_size={} response_header_max={}", s.recv_block_size,
             s.response_header_max);
    LOG_INFO(Lib_Http, "  ssl_flags={:#x}", s.ssl_flags);
    if (!s.proxy_host.empty() || s.http_conf != 0 || s.wlan_conf != 0) {
        LOG_INFO(Lib_Http, "  proxy: {}:{} http_conf={} wlan_conf={}",
                 s.proxy_host.empty() ? std::string{"(empty)"} : s.proxy_host, s.proxy_port,
                 s.http_conf, s.wlan_conf);
    }
    if (request.epoll_id != 0) {
        LOG_INFO(Lib_Http, "  epoll: bound to epoll_id={} user_arg={}", request.epoll_id,
                 request.user_arg);
    }
    const auto headers = [](const char* level, const Headers& list) {
        for (const auto& [name, value] : list) {
            LOG_INFO(Lib_Http, "  header[{}] {}: {}", level, name,
                     HidesValueInLog(name) ? std::string_view{"***"} : std::string_view{value});
        }
    };
    if (tmpl != nullptr) {
        headers("template", tmpl->headers);
    }
    if (connection != nullptr) {
        headers("connection", connection->headers);
    }
    headers("request", request.headers);
    LOG_INFO(Lib_Http, "--- end dump reqId={} ---", reqId);
}

// A finished worker waits a few seconds for the next send.
Common::KeptThreads& RequestWorkers() {
    static Common::KeptThreads* const workers = new Common::KeptThreads(std::chrono::seconds{5});
    return *workers;
}

void RunWorker(std::shared_ptr<HttpRequest> request, std::int32_t reqId, RequestSnapshot snapshot,
               bool online, std::shared_ptr<Common::ExchangeWatch> watch) {
    ExchangeResult result;
    std::uint32_t bits = 0;
    std::int32_t rc = HttpError::Offline;
    if (online) {
        rc = RunRealHttpRequest(std::move(snapshot), result, bits, watch.get());
    }
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    --state.workers;
    request->watch.reset();
    if (state.shutdown || request->deleted || request->state == RequestState::Aborted) {
        const char* why = state.shutdown ? "shutdown" : request->deleted ? "deleted" : "aborted";
        LOG_INFO(Lib_Http,
                 "reqId={} worker finished but request was {} before completion; dropping result "
                 "(would have been status={}, errno={:#x})",
                 reqId, why, result.status, static_cast<std::uint32_t>(rc));
        request->done_cv.notify_all();
        return;
    }
    request->response = std::move(result);
    request->state = RequestState::Finished;
    request->last_errno = rc;
    const auto& response = request->response;
    if (rc != 0) {
        LOG_INFO(Lib_Http, "(TRANSPORT FAIL) reqId={} -> {} (body {} bytes, errno={:#x})", reqId,
                 response.status, response.body.size(), static_cast<std::uint32_t>(rc));
    } else {
        LOG_INFO(Lib_Http, "(SUCCESS) reqId={} status={} body={} bytes", reqId, response.status,
                 response.body.size());
    }
    request->done_cv.notify_all();
    if (request->epoll_id != 0) {
        const auto it = state.epolls.find(request->epoll_id);
        if (it != state.epolls.end() && !it->second->destroyed) {
            const std::uint32_t event = rc != 0 ? EventFailed : bits;
            it->second->events.push_back(OrbisHttpNBEvent{
                event, event, reqId, 0, reinterpret_cast<std::uint64_t>(request->user_arg)});
            it->second->wakeup.notify_all();
            LOG_DEBUG(Lib_Http, "pushed epoll event for reqId={} on epoll={} bits={:#x}", reqId,
                      request->epoll_id, event);
        }
    }
}

} // namespace

void SetWorkerStartFailure(bool fail) {
    fail_thread_start = fail;
}

std::int32_t sceHttpSendRequest(std::int32_t reqId, const void* postData, std::uint64_t size) {
    LOG_INFO(Lib_Http, "called reqId={}, postData={}, size={}", reqId, postData, size);
    auto& state = State();
    std::unique_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_FIND_REQUEST(state, reqId, it);
    const std::shared_ptr<HttpRequest> request = it->second;
    if (request->state == RequestState::Sent || request->state == RequestState::Finished) {
        LOG_ERROR(Lib_Http, "Request already sent (reqId={})", reqId);
        return HttpError::AlreadySent;
    }
    if (request->state == RequestState::Aborted) {
        LOG_ERROR(Lib_Http, "Request was aborted (reqId={})", reqId);
        return HttpError::Aborted;
    }
    const bool has_body = postData != nullptr && size != 0;
    if (has_body && (size > MaxRequestBody || !Core::GuestCanRead(postData, size))) {
        LOG_ERROR(Lib_Http, "postData of {} bytes unreadable or above {} bytes (reqId={})", size,
                  MaxRequestBody, reqId);
        return HttpError::InvalidValue;
    }
    if (state.workers >= MaxRequestsInFlight) {
        LOG_ERROR(Lib_Http, "reqId={}: {} requests are already in flight; not sent", reqId,
                  state.workers);
        return HttpError::Busy;
    }
    request->state = RequestState::Sent;

    const HttpConnection* connection = nullptr;
    const HttpTemplate* tmpl = nullptr;
    if (auto c = state.connections.find(request->conn_id); c != state.connections.end()) {
        connection = &c->second;
        if (auto t = state.templates.find(connection->tmpl_id); t != state.templates.end()) {
            tmpl = &t->second;
        }
    }
    LogSendRequestSettings(reqId, *request, connection, tmpl, size);

    RequestSnapshot snapshot;
    if (connection != nullptr) {
        snapshot.scheme = connection->scheme;
        snapshot.host = connection->host;
        snapshot.port = connection->port;
    }
    snapshot.path = RequestPath(request->url);
    snapshot.method = request->method;
    snapshot.method_name = request->method_name;
    if (snapshot.method == 8 && snapshot.method_name.empty()) {
        snapshot.method_name = "PATCH";
    }
    if (has_body) {
        snapshot.body.assign(static_cast<const char*>(postData), size);
    }
    if (tmpl != nullptr) {
        snapshot.headers.insert(snapshot.headers.end(), tmpl->headers.begin(), tmpl->headers.end());
    }
    if (connection != nullptr) {
        snapshot.headers.insert(snapshot.headers.end(), connection->headers.begin(),
                                connection->headers.end());
    }
    snapshot.headers.insert(snapshot.headers.end(), request->headers.begin(),
                            request->headers.end());
    for (const auto& [name, value] : snapshot.headers) {
        if (EqualsIgnoreCase(name, "Content-Type")) {
            snapshot.content_type = value;
            break;
        }
    }
    const bool has_ua =
        std::any_of(snapshot.headers.begin(), snapshot.headers.end(),
                    [](const auto& h) { return EqualsIgnoreCase(h.first, "User-Agent"); });
    if (!has_ua) {
        snapshot.headers.emplace_back("User-Agent", tmpl != nullptr && !tmpl->ua.empty()
                                                        ? tmpl->ua
                                                        : BuildUserAgent(nullptr));
    }
    snapshot.settings = request->settings;
    if (tmpl != nullptr) {
        snapshot.ctx_id = tmpl->ctx_id;
        snapshot.uses_custom_ca = state.custom_ca_contexts.contains(tmpl->ctx_id);
        if (snapshot.uses_custom_ca) {
            if (auto certs = state.custom_ca_certificates.find(tmpl->ctx_id);
                certs != state.custom_ca_certificates.end()) {
                snapshot.ca_certificates = certs->second;
            }
        }
    }
    const bool online = OnlineSetting();
    LOG_INFO(Lib_Http, "reqId={} dispatched to async worker [{} {} {}://{}:{}{}]", reqId,
             online ? "ONLINE" : "OFFLINE", MethodName(snapshot.method), snapshot.scheme,
             snapshot.host, snapshot.port, MaskForLog(snapshot.path));
    try {
        if (fail_thread_start) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        // Made under the mutex, so an abort right after the send finds it.
        if (online) {
            request->watch = Common::ExchangeWatch::Start();
        }
        RequestWorkers().Run([request, reqId, snapshot = std::move(snapshot), online,
                              watch = request->watch]() mutable {
            RunWorker(std::move(request), reqId, std::move(snapshot), online, std::move(watch));
        });
        ++state.workers;
    } catch (const std::system_error& e) {
        request->watch.reset();
        request->state = RequestState::Created;
        LOG_ERROR(Lib_Http, "reqId={}: request worker could not start: {}", reqId, e.what());
        return HttpError::OutOfMemory;
    }
    return 0;
}

namespace {

enum class WaitOutcome { Deliver, Fail, NotReady };

struct WaitResult {
    WaitOutcome outcome;
    std::int32_t code = 0;
    std::shared_ptr<HttpRequest> request;
};

WaitResult WaitForResponse(HttpLibraryState& state, std::unique_lock<std::mutex>& lock,
                           std::int32_t reqId) {
    const auto it = state.requests.find(reqId);
    if (it == state.requests.end()) {
        LOG_DEBUG(Lib_Http, "Invalid reqId={}", reqId);
        return {WaitOutcome::Fail, HttpError::InvalidId, nullptr};
    }
    std::shared_ptr<HttpRequest> request = it->second;
    switch (request->state) {
    case RequestState::Aborted:
        return {WaitOutcome::Fail, HttpError::Aborted, request};
    case RequestState::Created:
        return {WaitOutcome::Fail, HttpError::BeforeSend, request};
    case RequestState::Finished:
        return {WaitOutcome::Deliver, 0, request};
    case RequestState::Sent:
        break;
    }
    if (request->settings.nonblock) {
        return {WaitOutcome::NotReady, 0, request};
    }
    request->done_cv.wait(lock,
                          [&] { return state.shutdown || request->state != RequestState::Sent; });
    if (state.shutdown || request->state == RequestState::Aborted) {
        return {WaitOutcome::Fail, HttpError::Aborted, request};
    }
    return {WaitOutcome::Deliver, 0, request};
}

// The frame of the four waiting functions; `deliver` runs with the mutex held.
template <typename Deliver>
std::int32_t WithResponse(std::int32_t reqId, bool pointers_ok, const char* null_text,
                          const char* not_ready_text, std::int32_t not_ready_code,
                          Deliver deliver) {
    auto& state = State();
    std::unique_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    if (!pointers_ok) {
        LOG_ERROR(Lib_Http, "{}", null_text);
        return HttpError::InvalidValue;
    }
    const WaitResult wait = WaitForResponse(state, lock, reqId);
    if (wait.outcome == WaitOutcome::NotReady) {
        LOG_DEBUG(Lib_Http, fmt::runtime(not_ready_text), reqId);
        return not_ready_code;
    }
    if (wait.outcome == WaitOutcome::Fail) {
        if (wait.code != HttpError::InvalidId) {
            LOG_ERROR(Lib_Http, "Wait failed for reqId={}: {:#x}", reqId,
                      static_cast<std::uint32_t>(wait.code));
        }
        return wait.code;
    }
    return deliver(*wait.request);
}

} // namespace

std::int32_t sceHttpReadData(std::int32_t reqId, void* data, std::uint64_t size) {
    LOG_INFO(Lib_Http, "called reqId={}, data={}, size={}", reqId, data, size);
    return WithResponse(reqId, data != nullptr, "data output pointer is null",
                        "reqId={}: EAGAIN (response not yet ready)", HttpError::Eagain,
                        [&](HttpRequest& request) -> std::int32_t {
                            auto& r = request.response;
                            const std::uint64_t left = r.body.size() - r.read_cursor;
                            const std::uint64_t n = std::min({left, size, MaxReadChunk});
                            if (n > 0) {
                                if (!Core::GuestCanWrite(data, n)) {
                                    LOG_ERROR(Lib_Http, "data buffer of {} bytes not writable", n);
                                    return HttpError::InvalidValue;
                                }
                                std::memcpy(data, r.body.data() + r.read_cursor, n);
                                r.read_cursor += n;
                            }
                            LOG_INFO(Lib_Http, "reqId={} copied {} bytes (cursor {}/{}) ", reqId, n,
                                     r.read_cursor, r.body.size());
                            return static_cast<std::int32_t>(n);
                        });
}

std::int32_t sceHttpGetAllResponseHeaders(std::int32_t reqId, char** header,
                                          std::uint64_t* headerSize) {
    LOG_INFO(Lib_Http, "called reqId={}, header={}, headerSize={}", reqId, fmt::ptr(header),
             fmt::ptr(headerSize));
    const bool ok = header != nullptr && headerSize != nullptr &&
                    Core::GuestCanWrite(header, sizeof(*header)) &&
                    Core::GuestCanWrite(headerSize, sizeof(*headerSize));
    return WithResponse(
        reqId, ok, "header or headerSize output pointer is null",
        "reqId={}: EAGAIN (response not yet ready)", HttpError::Eagain, [&](HttpRequest& request) {
            auto& blob = request.response.header_blob;
            if (blob.empty()) {
                *header = nullptr;
                *headerSize = 0;
                LOG_INFO(Lib_Http, "reqId={} returning empty headers blob", reqId);
            } else {
                *header = blob.data();
                *headerSize = blob.size();
                LOG_INFO(Lib_Http, "reqId={} returning {} bytes of headers", reqId, blob.size());
            }
            return 0;
        });
}

std::int32_t sceHttpGetResponseContentLength(std::int32_t reqId, std::int32_t* result,
                                             std::uint64_t* contentLength) {
    LOG_INFO(Lib_Http, "called reqId={}, result={}, contentLength={}", reqId, fmt::ptr(result),
             fmt::ptr(contentLength));
    const bool ok = result != nullptr && contentLength != nullptr &&
                    Core::GuestCanWrite(result, sizeof(*result)) &&
                    Core::GuestCanWrite(contentLength, sizeof(*contentLength));
    return WithResponse(reqId, ok, "result or contentLength output pointer is null",
                        "reqId={}: response not yet ready, returning BEFORE_SEND",
                        HttpError::BeforeSend, [&](HttpRequest& request) {
                            *result = request.response.content_length_result;
                            *contentLength = request.response.content_length;
                            LOG_INFO(Lib_Http, "reqId={} result={:#x} contentLength={}", reqId,
                                     static_cast<std::uint32_t>(*result), *contentLength);
                            return 0;
                        });
}

std::int32_t sceHttpGetStatusCode(std::int32_t reqId, std::int32_t* statusCode) {
    LOG_DEBUG(Lib_Http, "called reqId={}", reqId);
    const bool ok = statusCode != nullptr && Core::GuestCanWrite(statusCode, sizeof(*statusCode));
    return WithResponse(reqId, ok, "statusCode output pointer is null",
                        "reqId={}: response not yet ready, returning EAGAIN", HttpError::Eagain,
                        [&](HttpRequest& request) {
                            if (request.response.status == 0 && request.last_errno != 0) {
                                LOG_INFO(Lib_Http,
                                         "reqId={} transport failure, errno={:#x}, returning "
                                         "BEFORE_SEND",
                                         reqId, static_cast<std::uint32_t>(request.last_errno));
                                return HttpError::BeforeSend;
                            }
                            *statusCode = request.response.status;
                            LOG_INFO(Lib_Http, "reqId={} status={}", reqId,
                                     StatusText(request.response.status));
                            return 0;
                        });
}

std::int32_t sceHttpGetLastErrno(std::int32_t reqId, std::int32_t* errNum) {
    LOG_INFO(Lib_Http, "called reqId={}, errNum={}", reqId, fmt::ptr(errNum));
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    if (errNum == nullptr || !Core::GuestCanWrite(errNum, sizeof(*errNum))) {
        LOG_ERROR(Lib_Http, "errNum output pointer is null");
        return HttpError::InvalidValue;
    }
    const auto it = state.requests.find(reqId);
    if (it == state.requests.end()) {
        LOG_DEBUG(Lib_Http, "Invalid reqId={}", reqId);
        return HttpError::InvalidId;
    }
    *errNum = it->second->last_errno;
    return 0;
}

std::int32_t sceHttpAbortRequest(std::int32_t reqId) {
    LOG_INFO(Lib_Http, "called reqId={}", reqId);
    auto& state = State();
    std::scoped_lock lock{state.mutex};
    ORVANE_HTTP_REQUIRE_INIT(state);
    ORVANE_HTTP_FIND_REQUEST(state, reqId, it);
    HttpRequest& request = *it->second;
    if (request.state == RequestState::Created || request.state == RequestState::Sent) {
        request.state = RequestState::Aborted;
        request.done_cv.notify_all();
        if (request.watch) {
            request.watch->Stop();
        }
        LOG_INFO(Lib_Http, "reqId={} marked Aborted", reqId);
    } else {
        LOG_INFO(Lib_Http, "reqId={} already Sent/Aborted, no-op", reqId);
    }
    return 0;
}

std::int32_t sceHttpAbortRequestForce(std::int32_t reqId) {
    LOG_INFO(Lib_Http, "called reqId={}", reqId);
    return sceHttpAbortRequest(reqId);
}

} // namespace Libraries::Http
