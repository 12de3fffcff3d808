// The console's HTTP library (libSceHttp): contexts, templates, connections and requests, each
// sent request carried out as a real HTTP or HTTPS exchange on a host thread of its own, with
// redirects, a cache of permanent redirects, gzip inflation and the user's host overrides;
// epoll objects that report finished requests; the URI toolkit and the response-header parser.
// The game reaches the exports by NID through RegisterLib; other libraries call them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Http {

namespace HttpError {
#include "core/libraries/network/http/http_errors.inc"
} // namespace HttpError

// The constant names of the status codes, for logs and tests.
const char* StatusCodeName(std::int32_t code);

// Largest response body kept, raw or inflated, unless raised; a larger one fails the exchange
// with Io. The game's bodies are a few kilobytes.
inline constexpr std::uint64_t DefaultResponseBodyCeiling = 8ull * 1024 * 1024;
// The largest response header block, status line included, and the most header fields in it; a
// larger one fails the exchange with OutOfMemory, as the console's pool would.
inline constexpr std::uint64_t MaxResponseHeaderBytes = 64 * 1024;
inline constexpr std::uint64_t MaxResponseHeaderLines = 256;
// Requests whose exchanges run at once; a send past them answers Busy.
inline constexpr std::int32_t MaxRequestsInFlight = 32;
// Most CA certificates one sceHttpsLoadCert keeps, and the largest one.
inline constexpr std::int32_t MaxCaCertificates = 64;
inline constexpr std::uint64_t MaxCaCertificateSize = 64 * 1024;
// The most bytes sceHttpReadData hands over in one call: its result is an s32 count.
inline constexpr std::uint64_t MaxReadChunk = 0x7FFFFFFF;

// One finished request, as sceHttpWaitRequest writes it into the game's array.
struct OrbisHttpNBEvent {
    std::uint32_t events;
    std::uint32_t event_detail;
    std::int32_t id;
    std::uint32_t padding;
    std::uint64_t user_arg;
};
static_assert(sizeof(OrbisHttpNBEvent) == 24);

struct OrbisHttpUriElement {
    std::uint8_t opaque;
    std::uint8_t reserved0[7];
    char* scheme;
    char* username;
    char* password;
    char* hostname;
    char* path;
    char* query;
    char* fragment;
    std::uint16_t port;
    std::uint8_t reserved[14];
};
static_assert(sizeof(OrbisHttpUriElement) == 80);

// A CA certificate handed to sceHttpsLoadCert: caList points to an array of caCertNum pointers
// to these, each naming PEM or DER bytes.
struct OrbisHttpsData {
    const char* ptr;
    std::uint64_t size;
};

struct OrbisHttpsCaList {
    void* certs;
    std::int32_t count;
};

// Library state and contexts.
std::int32_t sceHttpInit(std::int32_t libnetMemId, std::int32_t libsslCtxId,
                         std::uint64_t poolSize);
std::int32_t sceHttpTerm(std::int32_t libhttpCtxId);
std::int32_t sceHttpRedirectCacheFlush(std::int32_t libhttpCtxId);
// For the libraries whose contexts sit on an HTTP context: why they cannot make one on this id
// (it names no live context); empty when they can.
std::string RefusedBase(std::int32_t libhttpCtxId);

// Templates, connections and requests.
std::int32_t sceHttpCreateTemplate(std::int32_t libhttpCtxId, const char* userAgent,
                                   std::int32_t httpVer, std::int32_t isAutoProxyConf);
std::int32_t sceHttpDeleteTemplate(std::int32_t tmplId);
std::int32_t sceHttpCreateConnection(std::int32_t tmplId, const char* serverName,
                                     const char* scheme, std::uint16_t port,
                                     std::int32_t isEnableKeepalive);
std::int32_t sceHttpCreateConnectionWithURL(std::int32_t tmplId, const char* url,
                                            bool enableKeepalive);
std::int32_t sceHttpDeleteConnection(std::int32_t connId);
std::int32_t sceHttpCreateRequest(std::int32_t connId, std::int32_t method, const char* path,
                                  std::uint64_t contentLength);
std::int32_t sceHttpCreateRequestWithURL(std::int32_t connId, std::int32_t method, const char* url,
                                         std::uint64_t contentLength);
std::int32_t sceHttpCreateRequest2(std::int32_t connId, const char* method, const char* path,
                                   std::uint64_t contentLength);
std::int32_t sceHttpCreateRequestWithURL2(std::int32_t connId, const char* method, const char* url,
                                          std::uint64_t contentLength);
std::int32_t sceHttpDeleteRequest(std::int32_t reqId);

// Request settings and headers.
std::int32_t sceHttpSetConnectTimeOut(std::int32_t id, std::uint32_t usec);
std::int32_t sceHttpSetSendTimeOut(std::int32_t id, std::uint32_t usec);
std::int32_t sceHttpSetRecvTimeOut(std::int32_t id, std::uint32_t usec);
std::int32_t sceHttpSetResolveTimeOut(std::int32_t id, std::uint32_t usec);
std::int32_t sceHttpSetResolveRetry(std::int32_t id, std::int32_t retry);
std::int32_t sceHttpSetRecvBlockSize(std::int32_t id, std::uint32_t blockSize);
std::int32_t sceHttpSetResponseHeaderMaxSize(std::int32_t id, std::uint64_t headerSize);
std::int32_t sceHttpSetAutoRedirect(std::int32_t id, std::int32_t isEnable);
std::int32_t sceHttpGetAutoRedirect(std::int32_t id, std::int32_t* isEnable);
std::int32_t sceHttpSetInflateGZIPEnabled(std::int32_t id, std::int32_t isEnable);
std::int32_t sceHttpSetAcceptEncodingGZIPEnabled(std::int32_t id, std::int32_t isEnable);
std::int32_t sceHttpGetAcceptEncodingGZIPEnabled(std::int32_t id, std::int32_t* isEnable);
std::int32_t sceHttpSetDefaultAcceptEncodingGZIPEnabled(std::int32_t libhttpCtxId,
                                                        std::int32_t isEnable);
std::int32_t sceHttpCacheRedirectedConnectionEnabled(std::int32_t id, std::int32_t isEnable);
std::int32_t sceHttpSetProxy(std::int32_t id, std::int32_t httpProxyConf,
                             std::int32_t wlanProxyConf, const char* host, std::uint16_t port);
std::int32_t sceHttpAddRequestHeader(std::int32_t id, const char* name, const char* value,
                                     std::int32_t mode);
std::int32_t sceHttpRemoveRequestHeader(std::int32_t id, const char* name);
std::int32_t sceHttpSetRequestContentLength(std::int32_t id, std::uint64_t contentLength);

// HTTPS options and certificates.
std::int32_t sceHttpsEnableOption(std::int32_t id, std::uint32_t sslFlags);
std::int32_t sceHttpsDisableOption(std::int32_t id, std::uint32_t sslFlags);
std::int32_t sceHttpsEnableOptionPrivate(std::int32_t id, std::uint32_t sslFlags);
std::int32_t sceHttpsDisableOptionPrivate(std::int32_t id, std::uint32_t sslFlags);
std::int32_t sceHttpsLoadCert(std::int32_t libhttpCtxId, std::int32_t caCertNum,
                              const OrbisHttpsData** caList, const OrbisHttpsData* cert,
                              const OrbisHttpsData* privKey);
std::int32_t sceHttpsUnloadCert(std::int32_t libhttpCtxId);
std::int32_t sceHttpsGetCaList(std::int32_t httpCtxId, OrbisHttpsCaList* list);
std::int32_t sceHttpsFreeCaList(std::int32_t libhttpCtxId, OrbisHttpsCaList* caList);
std::int32_t sceHttpsGetSslError(std::int32_t id, std::int32_t* errNum, std::uint32_t* detail);
std::int32_t sceHttpsSetMinSslVersion(std::int32_t id, std::int32_t version);
std::int32_t sceHttpsSetSslCallback(std::int32_t id, void* cbfunc, void* userArg);
std::int32_t sceHttpsSetSslVersion(std::int32_t id, std::int32_t version);

// Sending and the response.
std::int32_t sceHttpSendRequest(std::int32_t reqId, const void* postData, std::uint64_t size);
std::int32_t sceHttpReadData(std::int32_t reqId, void* data, std::uint64_t size);
std::int32_t sceHttpGetAllResponseHeaders(std::int32_t reqId, char** header,
                                          std::uint64_t* headerSize);
std::int32_t sceHttpGetResponseContentLength(std::int32_t reqId, std::int32_t* result,
                                             std::uint64_t* contentLength);
std::int32_t sceHttpGetStatusCode(std::int32_t reqId, std::int32_t* statusCode);
std::int32_t sceHttpGetLastErrno(std::int32_t reqId, std::int32_t* errNum);
std::int32_t sceHttpAbortRequest(std::int32_t reqId);
std::int32_t sceHttpAbortRequestForce(std::int32_t reqId);

// Epoll objects and non-blocking mode.
std::int32_t sceHttpCreateEpoll(std::int32_t libhttpCtxId, std::uint64_t* eh);
std::int32_t sceHttpDestroyEpoll(std::int32_t libhttpCtxId, std::uint64_t eh);
std::int32_t sceHttpSetEpoll(std::int32_t id, std::uint64_t eh, void* userArg);
std::int32_t sceHttpGetEpoll(std::int32_t id, std::uint64_t* eh, void** userArg);
std::int32_t sceHttpUnsetEpoll(std::int32_t id);
std::int32_t sceHttpAbortWaitRequest(std::uint64_t eh);
std::int32_t sceHttpWaitRequest(std::uint64_t eh, OrbisHttpNBEvent* nbev, std::int32_t maxevents,
                                std::int32_t timeout);
std::int32_t sceHttpGetNonblock(std::int32_t id, std::int32_t* isEnable);
std::int32_t sceHttpSetNonblock(std::int32_t id, std::int32_t isEnable);
std::int32_t sceHttpTryGetNonblock(std::int32_t id, std::int32_t* isEnable);
std::int32_t sceHttpTrySetNonblock(std::int32_t id, std::int32_t isEnable);

// The URI toolkit; no library state, no lock.
std::int32_t sceHttpUriParse(OrbisHttpUriElement* out, const char* srcUri, void* pool,
                             std::size_t* require, std::size_t prepare);
std::int32_t sceHttpUriBuild(char* out, std::size_t* require, std::size_t prepare,
                             const OrbisHttpUriElement* srcElement, std::uint32_t option);
std::int32_t sceHttpUriMerge(char* mergedUrl, const char* url, const char* relativeUri,
                             std::size_t* require, std::size_t prepare, std::uint32_t option);
std::int32_t sceHttpUriSweepPath(char* dst, const char* src, std::size_t srcSize);
std::int32_t sceHttpUriEscape(char* out, std::size_t* require, std::size_t prepare, const char* in);
std::int32_t sceHttpUriUnescape(char* out, std::size_t* require, std::size_t prepare,
                                const char* in);

// The response-header parser; no library state, no lock.
std::int32_t sceHttpParseStatusLine(const char* statusLine, std::size_t lineLen,
                                    std::int32_t* httpMajorVer, std::int32_t* httpMinorVer,
                                    std::int32_t* responseCode, const char** reasonPhrase,
                                    std::size_t* phraseLen);
std::int32_t sceHttpParseResponseHeader(const char* header, std::size_t headerLen,
                                        const char* fieldStr, const char** fieldValue,
                                        std::size_t* valueLen);

// The building blocks of the exchange, offered for the fuzz targets and benchmarks.
struct HostOverride {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
};
std::unordered_map<std::string, HostOverride> ParseHostOverridesJson(std::string_view text);
// A redirect's target, and the Location resolution against the current target (a Location of
// `length` bytes, not NUL-terminated): an absolute http or https address, or a path on the
// current target; nothing otherwise.
struct RedirectTarget {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
};
std::optional<RedirectTarget> ResolveRedirectLocation(std::string_view scheme,
                                                      std::string_view host, std::uint16_t port,
                                                      const char* location, std::size_t length);
// Inflates a gzip body into `out` within `ceiling` bytes; false (and `out` empty) when the
// stream is damaged, truncated or would pass the ceiling.
bool InflateGzip(std::string_view compressed, std::uint64_t ceiling, std::string& out);
std::string StatusText(std::int32_t code);

// For log lines of this library and the ones built on it: a URL or path with any user-info
// password and the values of credential query parameters replaced by "***"; and whether a
// header's value is a credential ("auth", "token", "key", "secret", "session" or "password" in
// its name, or a cookie), which no log line shows.
std::string MaskForLog(std::string_view url);
bool HidesValueInLog(std::string_view header_name);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Http
