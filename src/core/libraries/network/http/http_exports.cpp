/*
 * Ties the symbols of the guest's HTTP library to the host functions that answer them. RegisterLib
 * hands the resolver one pair per symbol, a string and a function. Some of the functions are
 * declared in the included headers; the others are stubs defined here in the unnamed namespace and
 * reached only through RegisterLib. The stubs come in two kinds, those that log their arguments
 * and those that read none. A stub that gets a real function in the headers must be removed here,
 * or its name in RegisterLib becomes ambiguous.
 */
#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/http/http_internal.h"

namespace Libraries::Http {

namespace {

// The cookie's text stays out of the log: only whether it is there and how long it is.
std::string CookieForLog(const char* cookie) {
    if (cookie == nullptr) {
        return "(null)";
    }
    // A readable cookie of 12 characters is logged as "(12 bytes)" and an empty one as "(0
    // bytes)"; text that cannot be read is reported as such, apart from a null pointer.
    const auto text = ReadText(cookie);
    return text ? fmt::format("({} bytes)", text->size()) : std::string{"(unreadable)"};
}

// In these stubs the url goes through PrintText and the cookie through CookieForLog, because fmt
// would read a plain char pointer as a string. The other pointers are declared void*, which fmt
// prints as an address without touching the memory; giving one of them a char type would change
// that. The values after the format must match its placeholders in number and order.
LIB_STUB_LOGGED(Lib_Http, sceHttpAddCookie,
                (std::int32_t libhttpCtxId, const char* url, const char* cookie,
                 std::uint64_t cookieLength),
                "(STUBBED) called libhttpCtxId={}, url={}, cookie={}, cookieLength={}",
                libhttpCtxId, PrintText(url), CookieForLog(cookie), cookieLength)

LIB_STUB_LOGGED(Lib_Http, sceHttpAuthCacheFlush, (std::int32_t libhttpCtxId),
                "(STUBBED) called libhttpCtxId={}", libhttpCtxId)

LIB_STUB_LOGGED(Lib_Http, sceHttpCookieExport,
                (std::int32_t libhttpCtxId, void* buffer, std::uint64_t bufferSize,
                 void* exportSize),
                "(STUBBED) called libhttpCtxId={}, buffer={}, bufferSize={}, exportSize={}",
                libhttpCtxId, buffer, bufferSize, exportSize)

LIB_STUB_LOGGED(Lib_Http, sceHttpCookieFlush, (std::int32_t libhttpCtxId),
                "(STUBBED) called libhttpCtxId={}", libhttpCtxId)

LIB_STUB_LOGGED(Lib_Http, sceHttpCookieImport,
                (std::int32_t libhttpCtxId, const void* buffer, std::uint64_t bufferSize),
                "(STUBBED) called libhttpCtxId={}, buffer={}, bufferSize={}", libhttpCtxId, buffer,
                bufferSize)

LIB_STUB_LOGGED(Lib_Http, sceHttpGetAuthEnabled, (std::int32_t id, void* isEnable),
                "(STUBBED) called id={}, isEnable={}", id, isEnable)

LIB_STUB_LOGGED(Lib_Http, sceHttpGetCookie,
                (std::int32_t libhttpCtxId, const char* url, void* cookie, void* required,
                 std::uint64_t prepared, std::int32_t isSecure),
                "(STUBBED) called libhttpCtxId={}, url={}, cookie={}, required={}, prepared={}, "
                "isSecure={}",
                libhttpCtxId, PrintText(url), cookie, required, prepared, isSecure)

LIB_STUB_LOGGED(Lib_Http, sceHttpGetCookieEnabled, (std::int32_t id, void* isEnable),
                "(STUBBED) called id={}, isEnable={}", id, isEnable)

LIB_STUB_LOGGED(Lib_Http, sceHttpGetCookieStats, (std::int32_t libhttpCtxId, void* stats),
                "(STUBBED) called libhttpCtxId={}, stats={}", libhttpCtxId, stats)

LIB_STUB_LOGGED(Lib_Http, sceHttpGetMemoryPoolStats, (std::int32_t libhttpCtxId, void* currentStat),
                "(STUBBED) called libhttpCtxId={}, currentStat={}", libhttpCtxId, currentStat)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetAuthEnabled, (std::int32_t id, std::int32_t isEnable),
                "(STUBBED) called id={}, isEnable={}", id, isEnable)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetAuthInfoCallback,
                (std::int32_t id, void* cbfunc, void* userArg),
                "(STUBBED) called id={}, cbfunc={}, userArg={}", id, cbfunc, userArg)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetChunkedTransferEnabled,
                (std::int32_t id, std::int32_t isEnable), "(STUBBED) called id={}, isEnable={}", id,
                isEnable)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetCookieEnabled, (std::int32_t id, std::int32_t isEnable),
                "(STUBBED) called id={}, isEnable={}", id, isEnable)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetCookieMaxNum, (std::int32_t libhttpCtxId, std::uint32_t num),
                "(STUBBED) called libhttpCtxId={}, num={}", libhttpCtxId, num)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetCookieMaxNumPerDomain,
                (std::int32_t libhttpCtxId, std::uint32_t num),
                "(STUBBED) called libhttpCtxId={}, num={}", libhttpCtxId, num)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetCookieMaxSize, (std::int32_t libhttpCtxId, std::uint32_t size),
                "(STUBBED) called libhttpCtxId={}, size={}", libhttpCtxId, size)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetCookieRecvCallback,
                (std::int32_t id, void* cbfunc, void* userArg),
                "(STUBBED) called id={}, cbfunc={}, userArg={}", id, cbfunc, userArg)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetCookieSendCallback,
                (std::int32_t id, void* cbfunc, void* userArg),
                "(STUBBED) called id={}, cbfunc={}, userArg={}", id, cbfunc, userArg)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetCookieTotalMaxSize,
                (std::int32_t libhttpCtxId, std::uint32_t size),
                "(STUBBED) called libhttpCtxId={}, size={}", libhttpCtxId, size)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetDelayBuildRequestEnabled,
                (std::int32_t id, std::int32_t isEnable), "(STUBBED) called id={}, isEnable={}", id,
                isEnable)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetHttp09Enabled, (std::int32_t id, std::int32_t isEnable),
                "(STUBBED) called id={}, isEnable={}", id, isEnable)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetRedirectCallback,
                (std::int32_t id, void* cbfunc, void* userArg),
                "(STUBBED) called id={}, cbfunc={}, userArg={}", id, cbfunc, userArg)

LIB_STUB_LOGGED(Lib_Http, sceHttpSetRequestStatusCallback,
                (std::int32_t id, void* cbfunc, void* userArg),
                "(STUBBED) called id={}, cbfunc={}, userArg={}", id, cbfunc, userArg)

// The exports that read none of their arguments share one body per name.
LIB_STUB(Lib_Http, sceHttpAddQuery)
LIB_STUB(Lib_Http, sceHttpAddRequestHeaderRaw)
LIB_STUB(Lib_Http, sceHttpAuthCacheExport)
LIB_STUB(Lib_Http, sceHttpAuthCacheImport)
LIB_STUB(Lib_Http, sceHttpDbgEnableProfile)
LIB_STUB(Lib_Http, sceHttpDbgGetConnectionStat)
LIB_STUB(Lib_Http, sceHttpDbgGetRequestStat)
LIB_STUB(Lib_Http, sceHttpDbgSetPrintf)
LIB_STUB(Lib_Http, sceHttpDbgShowConnectionStat)
LIB_STUB(Lib_Http, sceHttpDbgShowMemoryPoolStat)
LIB_STUB(Lib_Http, sceHttpDbgShowRequestStat)
LIB_STUB(Lib_Http, sceHttpDbgShowStat)
LIB_STUB(Lib_Http, sceHttpGetConnectionStat)
LIB_STUB(Lib_Http, sceHttpGetEpollId)
LIB_STUB(Lib_Http, sceHttpGetRegisteredCtxIds)
LIB_STUB(Lib_Http, sceHttpRequestGetAllHeaders)
LIB_STUB(Lib_Http, sceHttpSetEpollId)
LIB_STUB(Lib_Http, sceHttpSetPolicyOption)
LIB_STUB(Lib_Http, sceHttpSetPriorityOption)
LIB_STUB(Lib_Http, sceHttpSetSocketCreationCallback)
LIB_STUB(Lib_Http, sceHttpUriCopy)

} // namespace

// The string is the key a symbol is filed under; the C++ name beside it is not passed on, so
// renaming a function changes nothing for the guest while altering a string does. Strings must be
// kept exactly, case and signs included. The entries follow the function names in alphabetical
// order without regard to case, which is why sceHttpsDisableOption stands between
// sceHttpRequestGetAllHeaders and sceHttpSendRequest.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Holds the resolver and the library name, so the calls below pass only what differs.
    const LibExports add{sym, "libSceHttp"};
    add("hvG6GfBMXg8", sceHttpAbortRequest);
    add("JKl06ZIAl6A", sceHttpAbortRequestForce);
    // Ends waits, not requests: it takes an epoll handle, marks that epoll and wakes its waiters,
    // and leaves the requests bound to it alone.
    add("sWQiqKvYTVA", sceHttpAbortWaitRequest);
    // The cookie entries of this list, with their limits and callbacks, lead to logging stubs.
    // RunRealHttpRequest adds no Cookie header of its own either; it sends the headers it finds in
    // the request's snapshot.
    add("mNan6QSnpeY", sceHttpAddCookie);
    add("JM58a21mtrQ", sceHttpAddQuery);
    add("EY28T2bkN7k", sceHttpAddRequestHeader);
    // A stub that reads no arguments, unlike sceHttpAddRequestHeader just above, so a header
    // passed this way is not recorded.
    add("lGAjftanhFs", sceHttpAddRequestHeaderRaw);
    add("Y1DCjN-s2BA", sceHttpAuthCacheExport);
    add("zzB0StvRab4", sceHttpAuthCacheFlush);
    add("wF0KcxK20BE", sceHttpAuthCacheImport);
    add("A7n9nNg7NBg", sceHttpCacheRedirectedConnectionEnabled);
    add("nOkViL17ZOo", sceHttpCookieExport);
    add("seCvUt91WHY", sceHttpCookieFlush);
    add("pFnXDxo3aog", sceHttpCookieImport);
    add("Kiwv9r4IZCc", sceHttpCreateConnection);
    add("qgxDBjorUxs", sceHttpCreateConnectionWithURL);
    // The first epoll call a guest needs: the handle written here is what the set, wait, abort and
    // destroy calls take.
    add("6381dWF+xsQ", sceHttpCreateEpoll);
    add("tsGVru3hCe8", sceHttpCreateRequest);
    add("rGNm+FjIXKk", sceHttpCreateRequest2);
    add("Aeu5wVKkF9w", sceHttpCreateRequestWithURL);
    add("Cnp77podkCU", sceHttpCreateRequestWithURL2);
    add("0gYjPTR-6cY", sceHttpCreateTemplate);
    // The sceHttpDbg entries all lead to stubs that read none of their arguments, so a print
    // function given to sceHttpDbgSetPrintf is not kept.
    add("Lffcxao-QMM", sceHttpDbgEnableProfile);
    add("6gyx-I0Oob4", sceHttpDbgGetConnectionStat);
    add("fzzBpJjm9Kw", sceHttpDbgGetRequestStat);
    add("VmqSnjZ5mE4", sceHttpDbgSetPrintf);
    add("KJtUHtp6y0U", sceHttpDbgShowConnectionStat);
    add("oEuPssSYskA", sceHttpDbgShowMemoryPoolStat);
    add("L2gM3qptqHs", sceHttpDbgShowRequestStat);
    add("pxBsD-X9eH0", sceHttpDbgShowStat);
    add("P6A3ytpsiYc", sceHttpDeleteConnection);
    add("qe7oZ+v4PWA", sceHttpDeleteRequest);
    add("4I8vEpuEhZ8", sceHttpDeleteTemplate);
    add("wYhXVfS2Et4", sceHttpDestroyEpoll);
    add("1rpZqxdMRwQ", sceHttpGetAcceptEncodingGZIPEnabled);
    add("aCYPMSUIaP8", sceHttpGetAllResponseHeaders);
    // A logging stub that gets its output pointer for the log alone; the guest's memory behind
    // isEnable keeps what it held. The same goes for the stubs that take a stats or size pointer.
    add("9m8EcOGzcIQ", sceHttpGetAuthEnabled);
    add("mmLexUbtnfY", sceHttpGetAutoRedirect);
    add("L-DwVoHXLtU", sceHttpGetConnectionStat);
    add("+G+UsJpeXPc", sceHttpGetCookie);
    add("iSZjWw1TGiA", sceHttpGetCookieEnabled);
    add("xkymWiGdMiI", sceHttpGetCookieStats);
    add("7j9VcwnrZo4", sceHttpGetEpoll);
    // Easily confused with sceHttpGetEpoll above, which reads the stored binding; this one is a
    // stub. sceHttpSetEpoll and sceHttpSetEpollId further down differ in the same way.
    add("IQOP6McWJcY", sceHttpGetEpollId);
    add("0onIrKx9NIE", sceHttpGetLastErrno);
    add("16sMmVuOvgU", sceHttpGetMemoryPoolStats);
    add("Wq4RNB3snSQ", sceHttpGetNonblock);
    add("hkcfqAl+82w", sceHttpGetRegisteredCtxIds);
    add("yuO2H2Uvnos", sceHttpGetResponseContentLength);
    add("0a2TBNfE3BU", sceHttpGetStatusCode);
    add("A9cVMUtEp4Y", sceHttpInit);
    add("hPTXo3bICzI", sceHttpParseResponseHeader);
    add("Qq8SfuJJJqE", sceHttpParseStatusLine);
    add("P5pdoykPYTk", sceHttpReadData);
    add("u05NnI+P+KY", sceHttpRedirectCacheFlush);
    add("zNGh-zoQTD0", sceHttpRemoveRequestHeader);
    add("4fgkfVeVsGU", sceHttpRequestGetAllHeaders);
    add("mSQCxzWTwVI", sceHttpsDisableOption);
    add("zJYi5br6ZiQ", sceHttpsDisableOptionPrivate);
    add("f42K37mm5RM", sceHttpsEnableOption);
    add("I4+4hKttt1w", sceHttpsEnableOptionPrivate);
    add("1e2BNwI-XzE", sceHttpSendRequest);
    add("HRX1iyDoKR8", sceHttpSetAcceptEncodingGZIPEnabled);
    // The authentication switch is only logged. RunRealHttpRequest treats a 401 like any other
    // final status and returns it to the guest without a second try.
    add("qFg2SuyTJJY", sceHttpSetAuthEnabled);
    // The callback setters for authentication, cookies, redirects and request status log the two
    // pointers and store neither, so no guest function is called back through them.
    add("jf4TB2nUO40", sceHttpSetAuthInfoCallback);
    add("T-mGo9f3Pu4", sceHttpSetAutoRedirect);
    // Only logged: RunRealHttpRequest gives cpp-httplib the request body as one whole string,
    // whatever is set here.
    add("PDxS48xGQLs", sceHttpSetChunkedTransferEnabled);
    add("0S9tTH0uqTU", sceHttpSetConnectTimeOut);
    add("XNUoD2B9a6A", sceHttpSetCookieEnabled);
    add("pM--+kIeW-8", sceHttpSetCookieMaxNum);
    add("Kp6juCJUJGQ", sceHttpSetCookieMaxNumPerDomain);
    add("7Y4364GBras", sceHttpSetCookieMaxSize);
    add("Kh6bS2HQKbo", sceHttpSetCookieRecvCallback);
    add("GnVDzYfy-KI", sceHttpSetCookieSendCallback);
    add("pHc3bxUzivU", sceHttpSetCookieTotalMaxSize);
    add("8kzIXsRy1bY", sceHttpSetDefaultAcceptEncodingGZIPEnabled);
    add("22buO-UufJY", sceHttpSetDelayBuildRequestEnabled);
    add("-xm7kZQNpHI", sceHttpSetEpoll);
    add("LG1YW1Uhkgo", sceHttpSetEpollId);
    add("pk0AuomQM1o", sceHttpSetHttp09Enabled);
    add("i9mhafzkEi8", sceHttpSetInflateGZIPEnabled);
    add("s2-NPIvz+iA", sceHttpSetNonblock);
    add("gZ9TpeFQ7Gk", sceHttpSetPolicyOption);
    add("2NeZnMEP3-0", sceHttpSetPriorityOption);
    add("i+quCZCL+D8", sceHttpSetProxy);
    add("mMcB2XIDoV4", sceHttpSetRecvBlockSize);
    add("yigr4V0-HTM", sceHttpSetRecvTimeOut);
    // Redirects are followed inside RunRealHttpRequest by its own rules on status, method and
    // depth, with no question to the guest.
    add("h9wmFZX4i-4", sceHttpSetRedirectCallback);
    add("PTiFIUxCpJc", sceHttpSetRequestContentLength);
    add("vO4B-42ef-k", sceHttpSetRequestStatusCallback);
    add("K1d1LqZRQHQ", sceHttpSetResolveRetry);
    add("Tc-hAYDKtQc", sceHttpSetResolveTimeOut);
    add("a4VsZ4oqn68", sceHttpSetResponseHeaderMaxSize);
    add("xegFfZKBVlw", sceHttpSetSendTimeOut);
    // The sockets are opened within the cpp-httplib client, and the stub reads no callback that
    // could replace them.
    add("POJ0azHZX3w", sceHttpSetSocketCreationCallback);
    add("7WcNoAI9Zcw", sceHttpsFreeCaList);
    add("gcUjwU3fa0M", sceHttpsGetCaList);
    add("JBN6N-EY+3M", sceHttpsGetSslError);
    add("DK+GoXCNT04", sceHttpsLoadCert);
    add("jUjp+yqMNdQ", sceHttpsSetMinSslVersion);
    add("htyBOoWeS58", sceHttpsSetSslCallback);
    add("U5ExQGyyx9s", sceHttpsSetSslVersion);
    add("zXqcE0fizz0", sceHttpsUnloadCert);
    add("Ik-KpLTlf7Q", sceHttpTerm);
    // This and the next entry forward to the plain nonblock calls, so both pairs work on the same
    // flag in the settings. One guest call shows up in the log under both names.
    add("V-noPEjSB8c", sceHttpTryGetNonblock);
    add("fmOs6MzCRqk", sceHttpTrySetNonblock);
    add("59tL1AQBb8U", sceHttpUnsetEpoll);
    add("5LZA+KPISVA", sceHttpUriBuild);
    // The one URI call that is a stub; the other six come from the headers.
    add("CR-l-yI-o7o", sceHttpUriCopy);
    add("YuOW3dDAKYc", sceHttpUriEscape);
    add("3lgQ5Qk42ok", sceHttpUriMerge);
    add("IWalAn-guFs", sceHttpUriParse);
    add("mUU363n4yc0", sceHttpUriSweepPath);
    add("thTS+57zoLM", sceHttpUriUnescape);
    // Can block the calling thread. With a negative timeout it returns only when an event is
    // queued or the epoll is aborted, destroyed or shut down, so that has to come from another
    // thread.
    add("qISjDHrxONc", sceHttpWaitRequest);
}

} // namespace Libraries::Http
