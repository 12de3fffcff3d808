/*
 * Offers the HTTP/2 library's exports by passing the implemented ones on to the matching functions
 * of the HTTP library. Results come back through one helper, which logs negative values and hands
 * the code on. Creating a request is the exception to plain forwarding: it first opens a
 * connection that the caller is not told about, and a mutex-guarded map remembers which connection
 * belongs to which request so that deleting the request can close both. The remaining exports are
 * macro stubs, and the registration function at the end binds implemented and stubbed functions
 * alike to their symbol keys.
 */
#include "core/libraries/network/http2/http2.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/http/http.h"

namespace Libraries::Http2 {

namespace {

// Taken before the HTTP library's own lock, never after: the HTTP library never calls here.
std::mutex g_mutex;
// Maps a request id to the connection opened for it. The create call returns only the request id,
// so this is the link needed to release the connection later. Guarded by g_mutex.
std::map<std::int32_t, std::int32_t> g_request_connections;

// A forwarded call's failure, logged under the export's name as the export's own line was:
// `line` shows the objects the call was on, then the error.
template <typename... Objects>
std::int32_t Forwarded(const char* function, std::int32_t result,
                       fmt::format_string<const Objects&..., std::int32_t> line,
                       const Objects&... objects) {
    using namespace Common::Log;
    // Only negative results are failures. Zero and positive values pass through unlogged, and the
    // level test avoids formatting a line that would be discarded. The caller supplies its own
    // function name because __func__ in here would name this helper.
    if (result < 0 && IsEnabled(Class::Lib_Http2, Level::Error)) {
        // The line was checked against these values where the export wrote it.
        FmtLogMessage(Class::Lib_Http2, Level::Error, __FILE__, __LINE__, function,
                      fmt::runtime(line), objects..., result);
    }
    // The code is returned unchanged, so wrapping a call in this helper affects logging only.
    return result;
}

} // namespace

std::int32_t sceHttp2Init(std::int32_t libnetMemId, std::int32_t libsslCtxId,
                          std::uint64_t poolSize) {
    // The error level marks that this export was called, not that it failed; a real failure gets a
    // second line from Forwarded. The other exports written out here do the same.
    LOG_ERROR(Lib_Http2, "(DUMMY) called");
    return Forwarded(__func__, Http::sceHttpInit(libnetMemId, libsslCtxId, poolSize),
                     "Failed to init HTTP context, error = {:#x}");
}

std::int32_t sceHttp2Term(std::int32_t libhttp2CtxId) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called ctx_id={}", libhttp2CtxId);
    // The context id is passed once to the call and once more for the log line, where it fills the
    // first placeholder and the result fills the last.
    return Forwarded(__func__, Http::sceHttpTerm(libhttp2CtxId),
                     "Failed to terminate HTTP context {}, error = {:#x}", libhttp2CtxId);
}

std::int32_t sceHttp2CreateTemplate(std::int32_t libhttp2CtxId, const char* userAgent,
                                    std::int32_t httpVer, std::int32_t isAutoProxyConf) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // The arguments go on untouched and the HTTP library's id comes back as is, so template ids
    // are shared between the two libraries.
    return Forwarded(
        __func__, Http::sceHttpCreateTemplate(libhttp2CtxId, userAgent, httpVer, isAutoProxyConf),
        "Failed to create HTTP template, error = {:#x}");
}

std::int32_t sceHttp2DeleteTemplate(std::int32_t tmplId) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // Only the template is handed on for deletion; entries in the request map are left alone.
    return Forwarded(__func__, Http::sceHttpDeleteTemplate(tmplId),
                     "Failed to delete HTTP template, error = {:#x}");
}

std::int32_t sceHttp2CreateRequestWithURL(std::int32_t tmplId, const char* method, const char* url,
                                          std::uint64_t contentLength) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // Held across the whole sequence, so no other thread can delete the new request before its
    // connection has been recorded.
    std::scoped_lock lock{g_mutex};
    const std::int32_t connection =
        Forwarded(__func__, Http::sceHttpCreateConnectionWithURL(tmplId, url, true),
                  "Failed to create HTTP connection, error = {:#x}");
    // Nothing has been created yet at this point, so there is nothing to undo.
    if (connection < 0) {
        return connection;
    }
    // The request is made on the new connection, not on the template, so each request created here
    // has a connection of its own.
    const std::int32_t request =
        Http::sceHttpCreateRequestWithURL2(connection, method, url, contentLength);
    if (request >= 0) {
        // Assignment rather than insertion, so an id that is already in the map gets the new
        // connection.
        g_request_connections[request] = connection;
        return request;
    }
    // Without a request the caller has no id through which the connection could be released, so it
    // is deleted here. A failure of that cleanup is only logged; the caller gets the error that
    // stopped the request.
    LOG_ERROR(Lib_Http2, "Failed to create HTTP request, error = {:#x}", request);
    Forwarded(__func__, Http::sceHttpDeleteConnection(connection),
              "Failed to clean up HTTP connection {}, error = {:#x}", connection);
    return request;
}

std::int32_t sceHttp2DeleteRequest(std::int32_t reqId) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // The same lock as in creation, so the request and its map entry change together as seen by
    // other users of the map.
    std::scoped_lock lock{g_mutex};
    // The request goes first. If that fails, the map entry stays, and a later attempt can still
    // find and delete the connection.
    if (const std::int32_t result = Forwarded(__func__, Http::sceHttpDeleteRequest(reqId),
                                              "Failed to delete HTTP request, error = {:#x}");
        result < 0) {
        return result;
    }
    const auto found = g_request_connections.find(reqId);
    // A request that was not created through sceHttp2CreateRequestWithURL has no entry. It has
    // been deleted by now, so this counts as success.
    if (found == g_request_connections.end()) {
        LOG_DEBUG(Lib_Http2, "No connection tracked for request {}", reqId);
        return 0;
    }
    // Copied out first because erasing invalidates the iterator. The entry is gone even if
    // deleting the connection then fails, so that step is not repeated by a second call.
    const std::int32_t connection = found->second;
    g_request_connections.erase(found);
    // Turns any positive result into 0 and lets a negative error through, so the caller sees
    // either success or an error code.
    return std::min(Forwarded(__func__, Http::sceHttpDeleteConnection(connection),
                              "Failed to delete HTTP connection, error = {:#x}"),
                    0);
}

std::int32_t sceHttp2AddRequestHeader(std::int32_t id, const char* name, const char* value,
                                      std::int32_t mode) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // The id is not looked up in the map; whether it is valid is for the HTTP library to decide.
    return Forwarded(__func__, Http::sceHttpAddRequestHeader(id, name, value, mode),
                     "Failed to add HTTP request header, error = {:#x}");
}

std::int32_t sceHttp2SetRequestContentLength(std::int32_t id, std::uint64_t contentLength) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // Passes the new length on to the request, which already received one when it was created.
    return Forwarded(__func__, Http::sceHttpSetRequestContentLength(id, contentLength),
                     "Failed to set HTTP request content length, error = {:#x}");
}

std::int32_t sceHttp2SendRequest(std::int32_t reqId, const void* postData, std::uint64_t size) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // g_mutex is not taken, so a send that takes long does not hold up the creation or deletion of
    // other requests.
    return Forwarded(__func__, Http::sceHttpSendRequest(reqId, postData, size),
                     "Failed to send HTTP request, error = {:#x}");
}

std::int32_t sceHttp2AbortRequest(std::int32_t reqId) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // Takes no lock here either, so an abort can be issued while another thread is in the middle
    // of creating or deleting a request.
    return Forwarded(__func__, Http::sceHttpAbortRequest(reqId),
                     "Failed to get abort HTTP request, error = {:#x}");
}

std::int32_t sceHttp2GetStatusCode(std::int32_t reqId, std::int32_t* statusCode) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // The status code arrives through the pointer, while the return value only says whether the
    // query worked. An HTTP status such as 404 is therefore not logged as a failure here.
    return Forwarded(__func__, Http::sceHttpGetStatusCode(reqId, statusCode),
                     "Failed to get HTTP status code, error = {:#x}");
}

std::int32_t sceHttp2GetResponseContentLength(std::int32_t reqId, std::int32_t* result,
                                              std::uint64_t* contentLength) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // The result pointer is an output of the query and is separate from the returned error code,
    // which alone decides about logging.
    return Forwarded(__func__, Http::sceHttpGetResponseContentLength(reqId, result, contentLength),
                     "Failed to get HTTP response content length, error = {:#x}");
}

std::int32_t sceHttp2GetAllResponseHeaders(std::int32_t reqId, char** header,
                                           std::uint64_t* headerSize) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // Both outputs are filled by the HTTP library. Nothing is copied here, so the header text is
    // the library's own and follows its lifetime rules.
    return Forwarded(__func__, Http::sceHttpGetAllResponseHeaders(reqId, header, headerSize),
                     "Failed to get HTTP response headers, error = {:#x}");
}

std::int32_t sceHttp2ReadData(std::int32_t reqId, void* data, std::uint64_t size) {
    LOG_ERROR(Lib_Http2, "(STUBBED) called");
    // A nonnegative return value reaches the caller exactly as the HTTP library gave it, so a byte
    // count is not lost.
    return Forwarded(__func__, Http::sceHttpReadData(reqId, data, size),
                     "Failed to read HTTP data, error = {:#x}");
}

// A snapshot under the lock; the number may be out of date as soon as it is returned. This
// function and TrackedConnection are not registered as exports.
std::size_t TrackedRequests() {
    std::scoped_lock lock{g_mutex};
    return g_request_connections.size();
}

std::int32_t TrackedConnection(std::int32_t reqId) {
    std::scoped_lock lock{g_mutex};
    const auto found = g_request_connections.find(reqId);
    // -1 cannot be mistaken for a stored connection, because creation records only ids that are
    // zero or above.
    return found == g_request_connections.end() ? -1 : found->second;
}

// Exports without an implementation of their own in this library. Each name is still needed, since
// RegisterLib below refers to it; replacing a stub with a written-out function of the same name
// leaves the registration as it is.
LIB_STUB(Lib_Http2, sceHttp2AddCookie)
LIB_STUB(Lib_Http2, sceHttp2AuthCacheFlush)
LIB_STUB(Lib_Http2, sceHttp2CookieExport)
LIB_STUB(Lib_Http2, sceHttp2CookieFlush)
LIB_STUB(Lib_Http2, sceHttp2CookieImport)
LIB_STUB(Lib_Http2, sceHttp2CreateCookieBox)
LIB_STUB(Lib_Http2, sceHttp2DeleteCookieBox)
LIB_STUB(Lib_Http2, sceHttp2GetAuthEnabled)
LIB_STUB(Lib_Http2, sceHttp2GetAutoRedirect)
LIB_STUB(Lib_Http2, sceHttp2GetCookie)
LIB_STUB(Lib_Http2, sceHttp2GetCookieBox)
LIB_STUB(Lib_Http2, sceHttp2GetCookieStats)
LIB_STUB(Lib_Http2, sceHttp2GetMemoryPoolStats)
LIB_STUB(Lib_Http2, sceHttp2ReadDataAsync)
LIB_STUB(Lib_Http2, sceHttp2RedirectCacheFlush)
LIB_STUB(Lib_Http2, sceHttp2RemoveRequestHeader)
LIB_STUB(Lib_Http2, sceHttp2SendRequestAsync)
LIB_STUB(Lib_Http2, sceHttp2SetAuthEnabled)
LIB_STUB(Lib_Http2, sceHttp2SetAuthInfoCallback)
LIB_STUB(Lib_Http2, sceHttp2SetAutoRedirect)
LIB_STUB(Lib_Http2, sceHttp2SetConnectionWaitTimeOut)
LIB_STUB(Lib_Http2, sceHttp2SetConnectTimeOut)
LIB_STUB(Lib_Http2, sceHttp2SetCookieBox)
LIB_STUB(Lib_Http2, sceHttp2SetCookieMaxNum)
LIB_STUB(Lib_Http2, sceHttp2SetCookieMaxNumPerDomain)
LIB_STUB(Lib_Http2, sceHttp2SetCookieMaxSize)
LIB_STUB(Lib_Http2, sceHttp2SetCookieRecvCallback)
LIB_STUB(Lib_Http2, sceHttp2SetCookieSendCallback)
LIB_STUB(Lib_Http2, sceHttp2SetInflateGZIPEnabled)
LIB_STUB(Lib_Http2, sceHttp2SetMinSslVersion)

LIB_STUB_LOGGED(Lib_Http2, sceHttp2SetPreSendCallback, (std::int32_t, void*, void*),
                "(STUBBED) called")

LIB_STUB(Lib_Http2, sceHttp2SetRecvTimeOut)
LIB_STUB(Lib_Http2, sceHttp2SetRedirectCallback)
LIB_STUB(Lib_Http2, sceHttp2SetResolveRetry)
LIB_STUB(Lib_Http2, sceHttp2SetResolveTimeOut)
LIB_STUB(Lib_Http2, sceHttp2SetSendTimeOut)
LIB_STUB(Lib_Http2, sceHttp2SetSslCallback)
LIB_STUB(Lib_Http2, sceHttp2SetTimeOut)
LIB_STUB(Lib_Http2, sceHttp2SslDisableOption)
LIB_STUB(Lib_Http2, sceHttp2SslEnableOption)
LIB_STUB(Lib_Http2, sceHttp2WaitAsync)

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Each string is the key its function is registered under. Nothing here derives the key from
    // the function's name, so the pairs must be kept together when lines are moved or edited.
    const LibExports add{sym, "libSceHttp2"};
    add("IZ-qjhRqvjk", sceHttp2AbortRequest);
    add("flPxnowtvWY", sceHttp2AddCookie);
    add("nrPfOE8TQu0", sceHttp2AddRequestHeader);
    add("WeuDjj5m4YU", sceHttp2AuthCacheFlush);
    add("JlFGR4v50Kw", sceHttp2CookieExport);
    add("5VlQSzXW-SQ", sceHttp2CookieFlush);
    add("B5ibZI5UlzU", sceHttp2CookieImport);
    add("N4UfjvWJsMw", sceHttp2CreateCookieBox);
    add("mmyOCxQMVYQ", sceHttp2CreateRequestWithURL);
    add("+wCt7fCijgk", sceHttp2CreateTemplate);
    add("O9ync3F-JVI", sceHttp2DeleteCookieBox);
    add("c8D9qIjo8EY", sceHttp2DeleteRequest);
    add("pDom5-078DA", sceHttp2DeleteTemplate);
    add("-rdXUi2XW90", sceHttp2GetAllResponseHeaders);
    add("m-OL13q8AI8", sceHttp2GetAuthEnabled);
    add("od5QCZhZSfw", sceHttp2GetAutoRedirect);
    add("GQFGj0rYX+A", sceHttp2GetCookie);
    add("IX23slKvtQI", sceHttp2GetCookieBox);
    add("eij7UzkUqK8", sceHttp2GetCookieStats);
    add("otUQuZa-mv0", sceHttp2GetMemoryPoolStats);
    add("o0DBQpFE13o", sceHttp2GetResponseContentLength);
    add("9XYJwCf3lEA", sceHttp2GetStatusCode);
    add("3JCe3lCbQ8A", sceHttp2Init);
    add("QygCNNmbGss", sceHttp2ReadData);
    add("bGN-6zbo7ms", sceHttp2ReadDataAsync);
    add("klwUy2Wg+q8", sceHttp2RedirectCacheFlush);
    add("jHdP0CS4ZlA", sceHttp2RemoveRequestHeader);
    add("rbqZig38AT8", sceHttp2SendRequest);
    add("A+NVAFu4eCg", sceHttp2SendRequestAsync);
    add("jjFahkBPCYs", sceHttp2SetAuthEnabled);
    add("Wwj6HbB2mOo", sceHttp2SetAuthInfoCallback);
    add("b9AvoIaOuHI", sceHttp2SetAutoRedirect);
    add("n8hMLe31OPA", sceHttp2SetConnectionWaitTimeOut);
    add("-HIO4VT87v8", sceHttp2SetConnectTimeOut);
    add("jrVHsKCXA0g", sceHttp2SetCookieBox);
    add("mPKVhQqh2Es", sceHttp2SetCookieMaxNum);
    add("o7+WXe4WadE", sceHttp2SetCookieMaxNumPerDomain);
    add("6a0N6GPD7RM", sceHttp2SetCookieMaxSize);
    add("zdtXKn9X7no", sceHttp2SetCookieRecvCallback);
    add("McYmUpQ3-DY", sceHttp2SetCookieSendCallback);
    add("uRosf8GQbHQ", sceHttp2SetInflateGZIPEnabled);
    add("09tk+kIA1Ns", sceHttp2SetMinSslVersion);
    add("UL4Fviw+IAM", sceHttp2SetPreSendCallback);
    add("izvHhqgDt44", sceHttp2SetRecvTimeOut);
    add("BJgi0CH7al4", sceHttp2SetRedirectCallback);
    // The one setter in this list that is forwarded to the HTTP library; the other Set entries
    // lead to stubs.
    add("FSAFOzi0FpM", sceHttp2SetRequestContentLength);
    add("Gcjh+CisAZM", sceHttp2SetResolveRetry);
    add("ACjtE27aErY", sceHttp2SetResolveTimeOut);
    add("XPtW45xiLHk", sceHttp2SetSendTimeOut);
    add("YrWX+DhPHQY", sceHttp2SetSslCallback);
    add("VYMxTcBqSE0", sceHttp2SetTimeOut);
    add("B37SruheQ5Y", sceHttp2SslDisableOption);
    add("EWcwMpbr5F8", sceHttp2SslEnableOption);
    add("YiBUtz-pGkc", sceHttp2Term);
    add("MOp-AUhdfi8", sceHttp2WaitAsync);
}

} // namespace Libraries::Http2
