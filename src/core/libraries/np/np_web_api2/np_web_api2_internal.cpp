// Requests of the web API 2 library: each becomes one HTTP 2 library request to the web-API
// server. Calls that can wait inside the HTTP library run without the library mutex, so that an
// abort, a deletion or the timeout sweep can wake them.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/network/http/http.h"
#include "core/libraries/network/http2/http2.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_web_api2/np_web_api2_internal.h"
#include "core/memory.h"

namespace Libraries::Np::NpWebApi2 {

namespace {

// Keeps each request as a record from creation to deletion and turns it into an HTTP exchange when
// it is first sent. createRequest files the record under its user context, headers and a timeout
// are gathered on it, and sendRequest builds the HTTP request, passes the body on piece by piece
// and, once the body is complete, fetches the response headers and status. Header lookups and
// readData come after that. Calls that take a request id begin with OpenRequest, whose references
// keep the request and its contexts alive until the call returns.
std::atomic<std::uint64_t> g_lastRequestNumber{0};

// addHttpRequestHeader drops these names unless the library context is of TypeInternal. It lowers
// the caller's name before comparing, so an entry with a capital letter here would never match.
constexpr std::array<std::string_view, 14> ReservedHeaders = {
    "content-type",
    "user-agent",
    "authorization",
    "x-psn-np-title-id",
    "x-psn-np-title-token",
    "x-psn-request-id",
    "x-psn-sdk-ver",
    "x-psn-debug-settings",
    "npdebug",
    "x-psn-trc-check-notification-enabled",
    "x-psn-webtrace-enabled",
    "x-psn-npwebapi2-context",
    "x-psn-fake-rate-limit-enabled",
    "x-psn-fake-rate-limit-targets",
};

using WebApiShared::ArmDeadline;
using WebApiShared::Hex;

// Splits the id to find its owners: bits 48 and up give the library context, the upper 32 bits the
// user context, and the whole id is the request's key. For 0x0001000200000003 that is library
// context 1, user context 0x00010002 and request number 3. Each find is stored in `frame` at once,
// so after a failure Hold still lets go of the references already taken.
std::int32_t OpenRequest(std::int64_t requestId, Hold& frame) {
    frame.library = GetLibraryContext(static_cast<std::int32_t>(requestId >> 48));
    if (frame.library == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No library context for request id {:#x}", requestId);
        return Code::LibraryContextNotFound;
    }
    frame.user = frame.library->FindUserContext(static_cast<std::int32_t>(requestId >> 32));
    if (frame.user == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No user context for request id {:#x}", requestId);
        return Code::UserContextNotFound;
    }
    std::scoped_lock lock{frame.library->mutex};
    frame.request = frame.user->FindRequest(requestId);
    if (frame.request == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No request with id {:#x}", requestId);
        return Code::RequestNotFound;
    }
    return 0;
}

// Under the library mutex.
std::int32_t CheckRequestStatus(const Request& request) {
    // The timeout is tested first, so a request with both flags set reports TimedOut.
    if (request.timedOut) {
        LOG_ERROR(Lib_NpWebApi2, "Request timed out");
        return Code::TimedOut;
    }
    if (request.aborted) {
        LOG_ERROR(Lib_NpWebApi2, "Request aborted");
        return Code::Aborted;
    }
    return 0;
}

// Marks the request as inside the HTTP library (or out of it) and reports an abort or timeout.
std::int32_t EnterState(Request& request, std::int32_t state) {
    // State and flags are handled under one lock so that no abort is lost: an earlier Abort is
    // seen here through its flag, and a later one finds StateInHttp and aborts the HTTP request
    // itself.
    std::scoped_lock lock{request.library->mutex};
    request.state = state;
    return CheckRequestStatus(request);
}

// The last step of a send or read: an abort or timeout that struck meanwhile wins; otherwise
// the deadline ends with the call.
std::int32_t Finish(Request& request, std::int32_t result) {
    // Leaving the HTTP state comes first, so that a later Abort only sets its flag. If a flag is
    // already set, `result` is dropped even when the HTTP call succeeded.
    if (const std::int32_t status = EnterState(request, 0)) {
        return status;
    }
    std::scoped_lock lock{request.library->mutex};
    request.deadline = 0;
    return result;
}

std::string LoggedValue(const std::string& name, const std::string& value) {
    return Http::HidesValueInLog(name) ? std::string{"(hidden)"} : value;
}

std::int32_t CreateHttpRequest(Request& request, std::int32_t templateId, const std::string& url,
                               std::int32_t userId) {
    const std::string method = request.method.empty() ? "UNKNOWN" : request.method;
    const std::int32_t id = Http2::sceHttp2CreateRequestWithURL(templateId, method.c_str(),
                                                                url.c_str(), request.contentLength);
    if (id < 0) {
        LOG_ERROR(Lib_NpWebApi2, "Failed to create Http2 request, error = {:#x}", Hex(id));
        return id;
    }
    std::vector<RequestHeader> headers;
    {
        // The id is stored before any header is added, so that after a failure below deleteRequest
        // still finds the HTTP request to delete. The headers are copied so that the loop can run
        // without the mutex; sendRequest has already set `sent`, so none can be added after the
        // copy.
        std::scoped_lock lock{request.library->mutex};
        request.httpRequestId = id;
        headers = request.headers;
    }
    std::int32_t result =
        Http2::sceHttp2AddRequestHeader(id, "Content-Type", request.contentType.c_str(), 0);
    if (result < 0) {
        LOG_ERROR(Lib_NpWebApi2, "Failed to add Content-Type request header, error = {:#x}",
                  Hex(result));
        return result;
    }
    const std::string token = NpHandler::Instance().GetBearerToken(userId);
    // With an empty token `result` keeps the success of the Content-Type call, so the request goes
    // on without an Authorization header.
    if (!token.empty()) {
        const std::string value = "Bearer " + token;
        result = Http2::sceHttp2AddRequestHeader(id, "Authorization", value.c_str(), 0);
    }
    if (token.empty() || result < 0) {
        LOG_WARNING(Lib_NpWebApi2, "Failed to add Authorization request header");
    }
    for (const RequestHeader& header : headers) {
        const std::int32_t added =
            Http2::sceHttp2AddRequestHeader(id, header.name.c_str(), header.value.c_str(), 0);
        if (added < 0) {
            LOG_ERROR(Lib_NpWebApi2,
                      "Failed to add request header, name = {}, value = {}, "
                      "error = {:#x}",
                      header.name, LoggedValue(header.name, header.value), Hex(added));
            return added;
        }
    }
    return result;
}

// Sends the next piece of the body, up to contentLength in total. With contentLength 100 and calls
// of 60 bytes, the first sends 60, the second min(100 - 60, 60) = 40, and a third returns 0
// without sending. bytesSent carries the position from call to call.
std::int32_t SendHttpRequest(Request& request, const void* body, std::uint64_t size) {
    const std::int32_t id = request.httpRequestId;
    if (request.contentLength != 0 && request.bytesSent == 0) {
        const std::int32_t result =
            Http2::sceHttp2SetRequestContentLength(id, request.contentLength);
        if (result < 0) {
            LOG_ERROR(Lib_NpWebApi2, "Failed to set content length, error = {:#x}", Hex(result));
            return result;
        }
    }
    // A request without a body still has to be sent. bytesSent does not move here, so with a
    // contentLength above 0 sendRequest does not yet ask for the response.
    if (body == nullptr || size == 0 || request.contentLength == 0) {
        const std::int32_t result = Http2::sceHttp2SendRequest(id, nullptr, 0);
        if (result < 0) {
            LOG_ERROR(Lib_NpWebApi2, "Failed to send request, error = {:#x}", Hex(result));
        }
        return result;
    }
    if (request.bytesSent >= request.contentLength) {
        return 0;
    }
    const std::uint64_t count = std::min(request.contentLength - request.bytesSent, size);
    if (!Core::GuestCanRead(body, count)) {
        LOG_ERROR(Lib_NpWebApi2, "Body of {:#x} bytes is not readable", count);
        return Code::InvalidArgument;
    }
    const std::int32_t result = Http2::sceHttp2SendRequest(id, body, count);
    if (result < 0) {
        LOG_ERROR(Lib_NpWebApi2, "Failed to send request, error = {:#x}", Hex(result));
        return result;
    }
    request.bytesSent += count;
    return result;
}

std::int32_t GetAllHttpResponseHeaders(Request& request) {
    char* block = nullptr;
    std::uint64_t size = 0;
    const std::int32_t result =
        Http2::sceHttp2GetAllResponseHeaders(request.httpRequestId, &block, &size);
    if (result < 0) {
        LOG_ERROR(Lib_NpWebApi2, "Failed to get response headers, error = {:#x}", Hex(result));
        return result;
    }
    std::scoped_lock lock{request.library->mutex};
    request.responseHeaders = block;
    request.responseHeadersSize = size;
    return result;
}

} // namespace

// Only lowers the count and frees nothing: deleteRequest and DestroyRequest watch the count and
// free the request themselves.
void Request::Release() {
    std::scoped_lock lock{library->mutex};
    --refCount;
}

// The flag is lasting, and a second call does nothing and returns 0. Outside the HTTP library the
// flag is enough, because the next EnterState reports it; inside, the HTTP request has to be
// aborted too, to wake the waiting thread.
std::int32_t Request::Abort() {
    if (aborted) {
        return 0;
    }
    aborted = true;
    if (state == StateInHttp) {
        const std::int32_t result = Http2::sceHttp2AbortRequest(httpRequestId);
        if (result < 0) {
            LOG_ERROR(Lib_NpWebApi2, "Failed to abort http request, error = {:#x}", Hex(result));
            return result;
        }
    }
    return 0;
}

Request* UserContext::FindRequest(std::int64_t id) {
    const auto found = requests.find(id);
    if (found == requests.end()) {
        return nullptr;
    }
    ++found->second->refCount;
    return found->second.get();
}

void DestroyRequest(std::unique_ptr<Request> request, LibraryLock& lock) {
    request->headers.clear();
    if (request->httpRequestId != 0) {
        Http2::sceHttp2DeleteRequest(request->httpRequestId);
    }
    // Release needs the mutex, so it has to be given up between looks at the count. The caller
    // must hold no reference of its own, or the loop would not end.
    while (request->refCount > 0) {
        PollWithout(lock);
    }
}

std::int32_t createRequest(std::int32_t userCtxId, const std::string& apiGroup,
                           const std::string& path, const std::string& method,
                           const OrbisNpWebApi2ContentParameter* param, bool multipart,
                           std::int64_t* requestId) {
    // Declared before any lock, here and in the functions below, so that it is destroyed after it:
    // the mutex is unlocked before Hold lets go of the library context that owns it.
    Hold frame;
    if (const std::int32_t status = HoldUser(userCtxId, frame)) {
        return status;
    }
    if (apiGroup.size() > MaxApiGroupLength) {
        LOG_ERROR(Lib_NpWebApi2, "API group is too long");
        return Code::ApiGroupTooLong;
    }
    auto request = std::make_unique<Request>();
    if (param != nullptr) {
        request->contentLength = param->contentLength;
        if (param->contentType != nullptr) {
            request->contentType = param->contentType;
        }
    }
    request->multipart = multipart;
    request->apiGroup = apiGroup;
    request->path = path;
    request->method = method;
    request->library = frame.library;
    request->user = frame.user;
    std::int64_t id = 0;
    {
        std::scoped_lock lock{frame.library->mutex};
        // Builds the id that OpenRequest takes apart: user context 0x00010002 and number 5 give
        // 0x0001000200000005. Numbers stay below 2^32, so they cannot spill into the upper half.
        const std::uint64_t high = static_cast<std::uint64_t>(static_cast<std::uint32_t>(userCtxId))
                                   << 32;
        const std::uint64_t n = NextNumber<std::uint64_t>(
            g_lastRequestNumber, std::uint64_t{1} << 32, [&](std::uint64_t candidate) {
                return frame.user->requests.contains(static_cast<std::int64_t>(high | candidate));
            });
        id = static_cast<std::int64_t>(high | n);
        request->id = id;
        frame.user->requests.emplace(id, std::move(request));
    }
    if (requestId != nullptr) {
        *requestId = id;
    }
    return 0;
}

std::int32_t addHttpRequestHeader(std::int64_t requestId, const std::string& name,
                                  const std::string& value) {
    Hold frame;
    if (const std::int32_t status = OpenRequest(requestId, frame)) {
        return status;
    }
    std::scoped_lock lock{frame.library->mutex};
    Request& request = *frame.request;
    // The headers are copied when the HTTP request is built, so one added later would not reach
    // the server.
    if (request.sent) {
        LOG_ERROR(Lib_NpWebApi2, "Request is already sent");
        return Code::AfterSend;
    }
    if (frame.library->type != TypeInternal) {
        const std::string lower = Common::ToLower(name);
        if (std::find(ReservedHeaders.begin(), ReservedHeaders.end(), lower) !=
            ReservedHeaders.end()) {
            LOG_WARNING(Lib_NpWebApi2, "This is not an internal context, skipping field name {}",
                        name);
            return 0;
        }
    }
    request.headers.push_back({name, value});
    return 0;
}

std::int32_t setRequestTimeout(std::int64_t requestId, std::uint32_t timeout) {
    Hold frame;
    if (const std::int32_t status = OpenRequest(requestId, frame)) {
        return status;
    }
    std::scoped_lock lock{frame.library->mutex};
    frame.request->timeout = timeout;
    return 0;
}

std::int32_t sendRequest(std::int64_t requestId, std::int32_t partIndex, const void* data,
                         std::uint64_t size, OrbisNpWebApi2ResponseInformationOption* response) {
    Hold frame;
    if (const std::int32_t status = OpenRequest(requestId, frame)) {
        return status;
    }
    Request& request = *frame.request;
    ArmDeadline(request);
    if (request.multipart && partIndex == 0) {
        LOG_ERROR(Lib_NpWebApi2, "part_index 0 is prohibited for multipart requests");
        return Code::MultipartPartIndexZero;
    }
    {
        // Must be set before CreateHttpRequest copies the headers. It stays set even if this call
        // fails further down.
        std::scoped_lock lock{request.library->mutex};
        request.sent = true;
    }
    if (const std::int32_t status = EnterState(request, 0)) {
        return status;
    }
    if (!IsOnlineOn()) {
        LOG_INFO(Lib_NpWebApi2, "Cannot send request, you are not signed in to vosNet");
        return Code::NotSignedIn;
    }
    if (request.httpRequestId == 0) {
        const std::int32_t created =
            CreateHttpRequest(request, frame.user->templateId, WebApiServerAddress() + request.path,
                              frame.user->userId);
        if (created < 0) {
            return created;
        }
    }
    // An Abort during the creation above found state 0 and only set its flag, so the flags are
    // checked again here, before the calls that can wait.
    if (const std::int32_t status = EnterState(request, StateInHttp)) {
        return status;
    }
    std::int32_t result = 0;
    if (!request.multipart) {
        result = SendHttpRequest(request, data, size);
    }
    // The response is fetched only when the whole body is out; with contentLength 0 that is so on
    // the first call.
    if (result >= 0 && request.bytesSent == request.contentLength) {
        result = GetAllHttpResponseHeaders(request);
        if (result >= 0) {
            std::int32_t status = 0;
            const std::int32_t got = Http2::sceHttp2GetStatusCode(request.httpRequestId, &status);
            if (got < 0) {
                LOG_ERROR(Lib_NpWebApi2, "Failed to get http status code, error = {:#x}", Hex(got));
                result = got;
            } else {
                if (response != nullptr) {
                    response->httpStatus = status;
                }
                // An HTTP error is put into the low bits of an error code: 404 is 0x194 and gives
                // 0x82F00194. Any status below 400 returns 0, and the exact number is left in
                // `response`.
                result = status >= 400 ? (Code::HttpStatusBase | status) : 0;
            }
        }
    }
    return Finish(request, result);
}

std::int32_t getHttpResponseHeaderData(std::int64_t requestId, const std::string& name, char* value,
                                       std::uint64_t size, std::uint64_t* length) {
    Hold frame;
    if (const std::int32_t status = OpenRequest(requestId, frame)) {
        return status;
    }
    const char* block = nullptr;
    std::uint64_t block_size = 0;
    {
        std::scoped_lock lock{frame.library->mutex};
        block = frame.request->responseHeaders;
        block_size = frame.request->responseHeadersSize;
    }
    const char* found = nullptr;
    std::size_t found_size = 0;
    const std::int32_t result =
        Http::sceHttpParseResponseHeader(block, block_size, name.c_str(), &found, &found_size);
    if (result < 0) {
        return result;
    }
    // With a null `value` a caller can ask for the length alone. A value of 10 bytes leaves 6
    // zeros in a buffer of 16; in a buffer of 4 it is cut to 4 bytes with no terminating zero,
    // while `length` still receives 10.
    if (value != nullptr) {
        std::memset(value, 0, size);
        std::memcpy(value, found, std::min<std::uint64_t>(found_size, size));
    }
    if (length != nullptr) {
        *length = found_size;
    }
    return 0;
}

std::int32_t readData(std::int64_t requestId, void* data, std::uint64_t size) {
    Hold frame;
    if (const std::int32_t status = OpenRequest(requestId, frame)) {
        return status;
    }
    Request& request = *frame.request;
    ArmDeadline(request);
    if (const std::int32_t status = EnterState(request, StateInHttp)) {
        return status;
    }
    const std::int32_t result = Http2::sceHttp2ReadData(request.httpRequestId, data, size);
    return Finish(request, result);
}

std::int32_t abortRequest(std::int64_t requestId) {
    Hold frame;
    if (const std::int32_t status = OpenRequest(requestId, frame)) {
        return status;
    }
    std::scoped_lock lock{frame.library->mutex};
    return frame.request->Abort();
}

std::int32_t deleteRequest(std::int64_t requestId) {
    Hold frame;
    if (const std::int32_t status = OpenRequest(requestId, frame)) {
        return status;
    }
    LibraryLock lock{frame.library->mutex};
    Request& request = *frame.request;
    // The request stays in the map while its deletion waits, so a second deletion can find it.
    // That one backs out, and its reference, which the first is waiting for, goes with `frame`.
    if (request.deleting) {
        LOG_ERROR(Lib_NpWebApi2, "Request with id {:#x} is already being deleted", requestId);
        lock.unlock();
        return Code::RequestNotFound;
    }
    request.deleting = true;
    request.Abort();
    // One reference is this call's own, taken by OpenRequest; the wait is for the others.
    while (request.refCount >= 2) {
        PollWithout(lock);
    }
    // Once out of the map, no new call can find it. The reference is dropped by hand and
    // `frame.request` cleared, because Hold would otherwise release a request that `node = {}` has
    // freed. The HTTP id is read before that for the same reason.
    auto node = frame.user->requests.extract(requestId);
    --request.refCount;
    frame.request = nullptr;
    const std::int32_t http_id = request.httpRequestId;
    node.mapped()->headers.clear();
    node = {};
    lock.unlock();
    // Called after the unlock, so that a wait in the HTTP library holds up no other call.
    if (http_id != 0) {
        Http2::sceHttp2DeleteRequest(http_id);
    }
    return 0;
}

} // namespace Libraries::Np::NpWebApi2
