#include "core/libraries/qln_online/online_http.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/libraries/libs.h"
#include "core/libraries/qln_online/online_client.h"
#include "core/libraries/qln_online/online_patches.h"
#include "core/libraries/qln_online/online_session.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/memory.h"

namespace Libraries::QlnOnline::Http {

namespace {

struct RequestTable {
    std::mutex mutex;
    std::map<std::int32_t, std::shared_ptr<Request>> requests;
    std::int64_t next_id = 0;
};

RequestTable& Table() {
    static RequestTable* table = new RequestTable;
    return *table;
}

std::atomic<std::int32_t> g_next_context{1};
std::atomic<std::int32_t> g_next_template{0};

std::shared_ptr<Request> Find(std::int32_t id) {
    RequestTable& table = Table();
    std::lock_guard lock{table.mutex};
    const auto it = table.requests.find(id);
    return it == table.requests.end() ? nullptr : it->second;
}

// The state checks every answer call makes, under the request's mutex.
std::int32_t AnswerState(const Request& request) {
    if (!request.sent) {
        return ErrorBeforeSend;
    }
    if (request.status == -1) {
        return ErrorNoAnswer;
    }
    return 0;
}

const char* MethodText(std::int32_t method) {
    switch (method) {
    case 0:
        return "GET";
    case 1:
        return "POST";
    case 2:
        return "HEAD";
    case 3:
        return "OPTIONS";
    case 4:
        return "PUT";
    case 5:
        return "DELETE";
    default:
        return nullptr;
    }
}

std::int32_t Silent() {
    return 0;
}

// Round trips run on host threads of their own, never on the game's thread.
Common::KeptThreads& Threads() {
    static Common::KeptThreads* const threads = new Common::KeptThreads(std::chrono::seconds{30});
    return *threads;
}

} // namespace

Request::Request(std::int32_t method_, std::string path_, std::uint64_t content_length_)
    : method{method_}, path{std::move(path_)}, content_length{content_length_} {}

void Request::Send() {
    std::unique_lock lock{mutex};
    done = false;
    Threads().Run([request = shared_from_this()] { RoundTrip(request); });
    changed.wait(lock, [this] { return done; });
}

void RoundTrip(const std::shared_ptr<Request>& request) {
    std::string body;
    {
        std::lock_guard lock{request->mutex};
        body = request->body;
        request->sent = true;
    }
    const char* method = MethodText(request->method);
    if (method == nullptr) {
        LOG_ERROR(Lib_Http, "Method {} is not supported, {} is not sent", request->method,
                  request->path);
    } else {
        const ServerConfig& server = GetServerConfig();
        const bool with_body = request->method == 1 || request->method == 4;
        ExchangeOptions options;
        options.read_timeout = std::chrono::seconds{10};
        options.write_timeout = std::chrono::seconds{10};
        options.max_answer_bytes = MaxBodyBytes;
        ExchangeResult result =
            Exchange(server, method, request->path, ServerHeaders(),
                     with_body ? body : std::string{}, with_body ? "application/json" : "",
                     options);
        if (result.answer) {
            LOG_DEBUG(Lib_Http, "{} with {} bytes: status {}, {} bytes", request->path,
                      body.size(), result.answer->status, result.answer->body.size());
            std::lock_guard lock{request->mutex};
            if (!result.answer->body.empty()) {
                request->answer = std::move(result.answer->body);
                request->read_position = 0;
            }
            request->status = result.answer->status;
        } else {
            LOG_ERROR(Lib_Http, "No answer from {}:{} for {} ({})", server.host, server.port,
                      request->path, result.failure.reason);
        }
    }
    {
        std::lock_guard lock{request->mutex};
        request->done = true;
    }
    request->changed.notify_all();
}

std::int32_t sceHttpInit(std::int32_t, std::int32_t, std::uint64_t) {
    Patches::Apply();
    return g_next_context.fetch_add(1);
}

std::int32_t sceHttpCreateTemplate(std::int32_t, const char* user_agent, std::int32_t,
                                   std::int32_t) {
    if (user_agent == nullptr) {
        return ErrorInvalidValue;
    }
    return g_next_template.fetch_add(1);
}

std::int32_t sceHttpCreateConnectionWithURL(std::int32_t, const char*, std::int32_t) {
    return 0;
}

std::int32_t sceHttpCreateRequestWithURL(std::int32_t, std::int32_t method, const char* url,
                                         std::uint64_t content_length) {
    if (method > 7) {
        return ErrorUnknownMethod;
    }
    if (url == nullptr) {
        return ErrorInvalidValue;
    }
    const std::optional<std::size_t> length = Core::GuestStringLength(url, MaxUrlBytes);
    if (!length || *length >= MaxUrlBytes) {
        return ErrorInvalidValue;
    }
    Patches::Apply();
    Session::OnRequest();
    auto request =
        std::make_shared<Request>(method, RequestPath({url, *length}), content_length);
    RequestTable& table = Table();
    std::lock_guard lock{table.mutex};
    if (table.next_id > std::numeric_limits<std::int32_t>::max()) {
        return ErrorOutOfMemory;
    }
    const auto id = static_cast<std::int32_t>(table.next_id++);
    table.requests.emplace(id, std::move(request));
    return id;
}

std::int32_t sceHttpAddRequestHeader(std::int32_t, const char*, const char*, std::uint32_t) {
    return 0;
}

std::int32_t sceHttpSendRequest(std::int32_t id, const void* data, std::uint64_t size) {
    const std::shared_ptr<Request> request = Find(id);
    if (!request) {
        return ErrorInvalidId;
    }
    if (!IsOnlineEnabled()) {
        LOG_INFO(Lib_Http, "Online play is off, request {} is not sent", id);
        return ErrorNetworkOff;
    }
    const bool with_data = data != nullptr && size > 0;
    if (with_data && (size > MaxBodyBytes || !Core::GuestCanRead(data, size))) {
        return ErrorInvalidValue;
    }
    bool complete = false;
    {
        std::lock_guard lock{request->mutex};
        if (with_data) {
            if (size > MaxBodyBytes - request->body.size()) {
                return ErrorInvalidValue;
            }
            request->body.append(static_cast<const char*>(data), size);
        }
        complete = request->content_length == 0 || request->body.size() >= request->content_length;
    }
    if (complete) {
        request->Send();
    }
    return 0;
}

std::int32_t sceHttpGetStatusCode(std::int32_t id, std::int32_t* status) {
    if (status == nullptr) {
        return ErrorInvalidValue;
    }
    const std::shared_ptr<Request> request = Find(id);
    if (!request) {
        return ErrorInvalidId;
    }
    if (!Core::GuestCanWrite(status, sizeof(*status))) {
        return ErrorInvalidValue;
    }
    std::lock_guard lock{request->mutex};
    if (const std::int32_t state = AnswerState(*request); state != 0) {
        return state;
    }
    *status = request->status;
    return 0;
}

std::int32_t sceHttpGetResponseContentLength(std::int32_t id, std::int32_t* result,
                                             std::uint64_t* length) {
    if (result == nullptr || length == nullptr) {
        return ErrorInvalidValue;
    }
    const std::shared_ptr<Request> request = Find(id);
    if (!request) {
        return ErrorInvalidId;
    }
    if (!Core::GuestCanWrite(result, sizeof(*result)) ||
        !Core::GuestCanWrite(length, sizeof(*length))) {
        return ErrorInvalidValue;
    }
    std::lock_guard lock{request->mutex};
    if (const std::int32_t state = AnswerState(*request); state != 0) {
        return state;
    }
    *result = 0;
    *length = request->answer.size();
    return 0;
}

std::int32_t sceHttpReadData(std::int32_t id, void* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return ErrorInvalidValue;
    }
    const std::shared_ptr<Request> request = Find(id);
    if (!request) {
        return ErrorInvalidId;
    }
    std::lock_guard lock{request->mutex};
    if (const std::int32_t state = AnswerState(*request); state != 0) {
        return state;
    }
    const std::uint64_t left = request->answer.size() - request->read_position;
    const std::uint64_t n = std::min<std::uint64_t>(size, left);
    if (n > 0 && !Core::GuestCanWrite(buffer, n)) {
        return ErrorInvalidValue;
    }
    std::memcpy(buffer, request->answer.data() + request->read_position, n);
    request->read_position += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t sceHttpGetAllResponseHeaders(std::int32_t, char**, std::uint64_t*) {
    return static_cast<std::int32_t>(0xFFFFFFFF);
}

std::int32_t sceHttpDeleteRequest(std::int32_t id) {
    RequestTable& table = Table();
    std::lock_guard lock{table.mutex};
    return table.requests.erase(id) == 1 ? 0 : ErrorInvalidId;
}

std::int32_t sceHttpGetLastErrno(std::int32_t, std::int32_t* error) {
    if (error != nullptr && Core::GuestCanWrite(error, sizeof(*error))) {
        *error = ErrorNetworkOff;
    }
    return 0;
}

std::int32_t Unsupported() {
    LOG_ERROR(Lib_Http, "A request was created in a way that is not supported");
    return ErrorInvalidId;
}

const std::vector<SilentExport> SilentExports{
    {"hvG6GfBMXg8", "sceHttpAbortRequest"},
    {"JKl06ZIAl6A", "sceHttpAbortRequestForce"},
    {"sWQiqKvYTVA", "sceHttpAbortWaitRequest"},
    {"mNan6QSnpeY", "sceHttpAddCookie"},
    {"JM58a21mtrQ", "sceHttpAddQuery"},
    {"lGAjftanhFs", "sceHttpAddRequestHeaderRaw"},
    {"Y1DCjN-s2BA", "sceHttpAuthCacheExport"},
    {"zzB0StvRab4", "sceHttpAuthCacheFlush"},
    {"wF0KcxK20BE", "sceHttpAuthCacheImport"},
    {"A7n9nNg7NBg", "sceHttpCacheRedirectedConnectionEnabled"},
    {"nOkViL17ZOo", "sceHttpCookieExport"},
    {"seCvUt91WHY", "sceHttpCookieFlush"},
    {"pFnXDxo3aog", "sceHttpCookieImport"},
    {"Kiwv9r4IZCc", "sceHttpCreateConnection"},
    {"6381dWF+xsQ", "sceHttpCreateEpoll"},
    {"Lffcxao-QMM", "sceHttpDbgEnableProfile"},
    {"6gyx-I0Oob4", "sceHttpDbgGetConnectionStat"},
    {"fzzBpJjm9Kw", "sceHttpDbgGetRequestStat"},
    {"VmqSnjZ5mE4", "sceHttpDbgSetPrintf"},
    {"KJtUHtp6y0U", "sceHttpDbgShowConnectionStat"},
    {"oEuPssSYskA", "sceHttpDbgShowMemoryPoolStat"},
    {"L2gM3qptqHs", "sceHttpDbgShowRequestStat"},
    {"pxBsD-X9eH0", "sceHttpDbgShowStat"},
    {"P6A3ytpsiYc", "sceHttpDeleteConnection"},
    {"4I8vEpuEhZ8", "sceHttpDeleteTemplate"},
    {"wYhXVfS2Et4", "sceHttpDestroyEpoll"},
    {"1rpZqxdMRwQ", "sceHttpGetAcceptEncodingGZIPEnabled"},
    {"9m8EcOGzcIQ", "sceHttpGetAuthEnabled"},
    {"mmLexUbtnfY", "sceHttpGetAutoRedirect"},
    {"L-DwVoHXLtU", "sceHttpGetConnectionStat"},
    {"+G+UsJpeXPc", "sceHttpGetCookie"},
    {"iSZjWw1TGiA", "sceHttpGetCookieEnabled"},
    {"xkymWiGdMiI", "sceHttpGetCookieStats"},
    {"7j9VcwnrZo4", "sceHttpGetEpoll"},
    {"IQOP6McWJcY", "sceHttpGetEpollId"},
    {"16sMmVuOvgU", "sceHttpGetMemoryPoolStats"},
    {"Wq4RNB3snSQ", "sceHttpGetNonblock"},
    {"hkcfqAl+82w", "sceHttpGetRegisteredCtxIds"},
    {"u05NnI+P+KY", "sceHttpRedirectCacheFlush"},
    {"zNGh-zoQTD0", "sceHttpRemoveRequestHeader"},
    {"4fgkfVeVsGU", "sceHttpRequestGetAllHeaders"},
    {"mSQCxzWTwVI", "sceHttpsDisableOption"},
    {"zJYi5br6ZiQ", "sceHttpsDisableOptionPrivate"},
    {"f42K37mm5RM", "sceHttpsEnableOption"},
    {"I4+4hKttt1w", "sceHttpsEnableOptionPrivate"},
    {"HRX1iyDoKR8", "sceHttpSetAcceptEncodingGZIPEnabled"},
    {"qFg2SuyTJJY", "sceHttpSetAuthEnabled"},
    {"jf4TB2nUO40", "sceHttpSetAuthInfoCallback"},
    {"T-mGo9f3Pu4", "sceHttpSetAutoRedirect"},
    {"PDxS48xGQLs", "sceHttpSetChunkedTransferEnabled"},
    {"0S9tTH0uqTU", "sceHttpSetConnectTimeOut"},
    {"XNUoD2B9a6A", "sceHttpSetCookieEnabled"},
    {"pM--+kIeW-8", "sceHttpSetCookieMaxNum"},
    {"Kp6juCJUJGQ", "sceHttpSetCookieMaxNumPerDomain"},
    {"7Y4364GBras", "sceHttpSetCookieMaxSize"},
    {"Kh6bS2HQKbo", "sceHttpSetCookieRecvCallback"},
    {"GnVDzYfy-KI", "sceHttpSetCookieSendCallback"},
    {"pHc3bxUzivU", "sceHttpSetCookieTotalMaxSize"},
    {"8kzIXsRy1bY", "sceHttpSetDefaultAcceptEncodingGZIPEnabled"},
    {"22buO-UufJY", "sceHttpSetDelayBuildRequestEnabled"},
    {"-xm7kZQNpHI", "sceHttpSetEpoll"},
    {"LG1YW1Uhkgo", "sceHttpSetEpollId"},
    {"pk0AuomQM1o", "sceHttpSetHttp09Enabled"},
    {"i9mhafzkEi8", "sceHttpSetInflateGZIPEnabled"},
    {"s2-NPIvz+iA", "sceHttpSetNonblock"},
    {"gZ9TpeFQ7Gk", "sceHttpSetPolicyOption"},
    {"2NeZnMEP3-0", "sceHttpSetPriorityOption"},
    {"i+quCZCL+D8", "sceHttpSetProxy"},
    {"mMcB2XIDoV4", "sceHttpSetRecvBlockSize"},
    {"yigr4V0-HTM", "sceHttpSetRecvTimeOut"},
    {"h9wmFZX4i-4", "sceHttpSetRedirectCallback"},
    {"PTiFIUxCpJc", "sceHttpSetRequestContentLength"},
    {"vO4B-42ef-k", "sceHttpSetRequestStatusCallback"},
    {"K1d1LqZRQHQ", "sceHttpSetResolveRetry"},
    {"Tc-hAYDKtQc", "sceHttpSetResolveTimeOut"},
    {"a4VsZ4oqn68", "sceHttpSetResponseHeaderMaxSize"},
    {"xegFfZKBVlw", "sceHttpSetSendTimeOut"},
    {"POJ0azHZX3w", "sceHttpSetSocketCreationCallback"},
    {"7WcNoAI9Zcw", "sceHttpsFreeCaList"},
    {"gcUjwU3fa0M", "sceHttpsGetCaList"},
    {"JBN6N-EY+3M", "sceHttpsGetSslError"},
    {"DK+GoXCNT04", "sceHttpsLoadCert"},
    {"jUjp+yqMNdQ", "sceHttpsSetMinSslVersion"},
    {"htyBOoWeS58", "sceHttpsSetSslCallback"},
    {"U5ExQGyyx9s", "sceHttpsSetSslVersion"},
    {"zXqcE0fizz0", "sceHttpsUnloadCert"},
    {"Ik-KpLTlf7Q", "sceHttpTerm"},
    {"V-noPEjSB8c", "sceHttpTryGetNonblock"},
    {"fmOs6MzCRqk", "sceHttpTrySetNonblock"},
    {"59tL1AQBb8U", "sceHttpUnsetEpoll"},
    {"qISjDHrxONc", "sceHttpWaitRequest"},
};

} // namespace Libraries::QlnOnline::Http

namespace Libraries::QlnOnline {

void RegisterHttp(Core::Loader::SymbolsResolver* sym) {
    using namespace Http;
    const LibExports add{sym, "libSceHttp"};
    add("A9cVMUtEp4Y", sceHttpInit);
    add("0gYjPTR-6cY", sceHttpCreateTemplate);
    add("qgxDBjorUxs", sceHttpCreateConnectionWithURL);
    add("Aeu5wVKkF9w", sceHttpCreateRequestWithURL);
    add("EY28T2bkN7k", sceHttpAddRequestHeader);
    add("1e2BNwI-XzE", sceHttpSendRequest);
    add("0a2TBNfE3BU", sceHttpGetStatusCode);
    add("yuO2H2Uvnos", sceHttpGetResponseContentLength);
    add("P5pdoykPYTk", sceHttpReadData);
    add("aCYPMSUIaP8", sceHttpGetAllResponseHeaders);
    add("qe7oZ+v4PWA", sceHttpDeleteRequest);
    add("0onIrKx9NIE", sceHttpGetLastErrno);
    add("tsGVru3hCe8", Unsupported);
    add("rGNm+FjIXKk", Unsupported);
    add("Cnp77podkCU", Unsupported);
    for (const SilentExport& silent : SilentExports) {
        add(silent.nid, Silent);
    }
}

} // namespace Libraries::QlnOnline
