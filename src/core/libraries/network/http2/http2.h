// The console's HTTP/2 client library (libSceHttp2), served as a thin adapter over the HTTP
// library: its context, template and request ids are the HTTP library's own and may be passed
// to either, every served export forwards to the libSceHttp function of the same role, and
// each request it creates gets a hidden HTTP connection that goes away with the request.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Http2 {

std::int32_t sceHttp2Init(std::int32_t libnetMemId, std::int32_t libsslCtxId,
                          std::uint64_t poolSize);
std::int32_t sceHttp2Term(std::int32_t libhttp2CtxId);
std::int32_t sceHttp2CreateTemplate(std::int32_t libhttp2CtxId, const char* userAgent,
                                    std::int32_t httpVer, std::int32_t isAutoProxyConf);
std::int32_t sceHttp2DeleteTemplate(std::int32_t tmplId);
std::int32_t sceHttp2CreateRequestWithURL(std::int32_t tmplId, const char* method, const char* url,
                                          std::uint64_t contentLength);
std::int32_t sceHttp2DeleteRequest(std::int32_t reqId);
std::int32_t sceHttp2AddRequestHeader(std::int32_t id, const char* name, const char* value,
                                      std::int32_t mode);
std::int32_t sceHttp2SetRequestContentLength(std::int32_t id, std::uint64_t contentLength);
std::int32_t sceHttp2SendRequest(std::int32_t reqId, const void* postData, std::uint64_t size);
std::int32_t sceHttp2AbortRequest(std::int32_t reqId);
std::int32_t sceHttp2GetStatusCode(std::int32_t reqId, std::int32_t* statusCode);
std::int32_t sceHttp2GetResponseContentLength(std::int32_t reqId, std::int32_t* result,
                                              std::uint64_t* contentLength);
std::int32_t sceHttp2GetAllResponseHeaders(std::int32_t reqId, char** header,
                                           std::uint64_t* headerSize);
std::int32_t sceHttp2ReadData(std::int32_t reqId, void* data, std::uint64_t size);
// Kept for the callers' sake: the callback is never called.
std::int32_t sceHttp2SetPreSendCallback(std::int32_t tmplId, void* callback, void* userArg);

// How many requests hold a hidden connection, and whose it is (-1 for none): for tests.
std::size_t TrackedRequests();
std::int32_t TrackedConnection(std::int32_t reqId);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Http2
