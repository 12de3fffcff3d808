// The records of the web API 2 library and the operations the exports hand their calls to. A
// library context's recursive mutex guards everything it owns; the table lock comes first.
// Records live while any call holds a reference: teardown marks, aborts, then polls.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/libraries/error_codes.h"
#include "core/libraries/np/np_web_api2/np_web_api2.h"
#include "core/libraries/np/np_web_api_shared.h"

namespace Libraries::Np::NpWebApi2 {

namespace Code {
#include "core/libraries/np/np_web_api2/np_web_api2_errors.inc"
inline constexpr std::int32_t HttpStatusBase = static_cast<std::int32_t>(0x82F00000);
} // namespace Code

inline constexpr std::int32_t MaxLibraryContextId = 32767;
inline constexpr std::size_t MaxUserContexts = 65535;
inline constexpr std::size_t MaxApiGroupLength = 62;
inline constexpr std::int32_t TypePublic = 1;
inline constexpr std::int32_t TypeInternal = 2;
inline constexpr std::int32_t TypePresence = 3;
inline constexpr std::int32_t StateInHttp = 3;

using WebApiShared::LibraryLock;
using WebApiShared::PollWithout;
using WebApiShared::TeardownPollMicroseconds;

struct LibraryContext;
struct UserContext;

struct RequestHeader {
    std::string name;
    std::string value;
};

struct Request {
    std::int64_t id = 0;
    std::uint64_t contentLength = 0;
    char* responseHeaders = nullptr; // the HTTP library's block, not owned
    std::uint64_t responseHeadersSize = 0;
    std::int32_t refCount = 0;
    std::int32_t httpRequestId = 0;
    std::uint32_t timeout = 0;
    std::uint64_t bytesSent = 0;
    std::int32_t state = 0;
    bool multipart = false;
    bool sent = false;
    bool aborted = false;
    bool timedOut = false;
    bool deleting = false;
    std::uint64_t deadline = 0;
    LibraryContext* library = nullptr;
    UserContext* user = nullptr;
    std::string apiGroup, path, method, contentType;
    std::vector<RequestHeader> headers;

    void Release();
    // Under the library mutex.
    std::int32_t Abort();
};

struct PushEventHandle {
    std::int32_t id = 0;
    std::uint32_t timeout = 0;
    std::int32_t refCount = 0;
    bool aborted = false;
    bool deleted = false;
    bool timedOut = false;
    std::uint64_t deadline = 0;
};

struct PushEventFilter {
    std::int32_t id = 0;
    std::uint32_t npServiceLabel = 0;
    std::vector<OrbisNpWebApi2PushEventFilterParameter> params;
    std::vector<std::vector<OrbisNpWebApi2PushEventExtdDataKey>> extdDataKeys;
    std::string npServiceName;
};

struct PushEventCallback {
    std::int32_t id = 0;
    std::int32_t filterId = 0;
    PushEventCallbackFunc callback = nullptr;
    void* userArg = nullptr;
    bool busy = false;
};

struct PushContext {
    std::int32_t state = 0;
    UserContext* userContext = nullptr;
    OrbisNpWebApi2PushEventPushContextId pushContextId{};
    bool callbackStarted = false;
};

struct UserContext {
    std::int32_t id = 0;
    std::int32_t userId = 0;
    std::int32_t refCount = 0;
    std::int32_t templateId = 0;
    bool deleted = false;
    bool pushContextBusy = false;
    LibraryContext* library = nullptr;
    std::string userAgent;
    std::map<std::int64_t, std::unique_ptr<Request>> requests;
    std::map<std::int32_t, std::unique_ptr<PushEventCallback>> pushEventCallbacks;
    std::map<std::int64_t, std::unique_ptr<PushContext>> pushContexts;
    std::map<std::int32_t, std::unique_ptr<PushEventCallback>> pushContextCallbacks;

    void Release();
    // The request under `id` with one more reference, or null; under the library mutex.
    Request* FindRequest(std::int64_t id);
};

struct LibraryContext {
    std::int32_t id = 0;
    std::int32_t libHttpCtxId = 0;
    std::int32_t refCount = 0;
    std::int32_t type = 0;
    std::uint64_t poolSize = 0;
    bool terminating = false;
    std::recursive_mutex mutex;
    std::string name;
    std::map<std::int32_t, std::unique_ptr<UserContext>> userContexts;
    std::map<std::int32_t, std::unique_ptr<PushEventHandle>> pushEventHandles;
    std::map<std::int32_t, std::unique_ptr<PushEventFilter>> pushEventFilters;

    void Release();
    UserContext* FindUserContext(std::int32_t userCtxId);
    UserContext* FindUserContextByUser(std::int32_t userId);
};

// The next number after `counter` below `limit` (wrapping to 1) that `taken` refuses, advanced
// atomically: several library contexts share each counter and each holds only its own lock.
template <typename T, typename Taken>
T NextNumber(std::atomic<T>& counter, T limit, Taken taken) {
    for (;;) {
        T current = counter.load();
        const T next = current + 1 >= limit ? T{1} : current + 1;
        if (!counter.compare_exchange_weak(current, next)) {
            continue;
        }
        if (!taken(next)) {
            return next;
        }
    }
}

// Table lookups: one reference more on what they return, ended by Release.
LibraryContext* GetLibraryContext(std::int32_t id);

// What one call holds by reference; let go of request first, library context last.
struct Hold {
    LibraryContext* library = nullptr;
    UserContext* user = nullptr;
    Request* request = nullptr;

    Hold() = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
};
// The library context of `libCtxId`, or its failure (logged).
std::int32_t HoldLibrary(std::int32_t libCtxId, Hold& hold);
// The user context `userCtxId` and its library context, or the failure (logged).
std::int32_t HoldUser(std::int32_t userCtxId, Hold& hold);

// Library and user contexts.
std::int32_t createLibraryContext(std::int32_t libHttpCtxId, std::int32_t type,
                                  std::uint64_t poolSize, const char* name);
std::int32_t getMemoryPoolStats(std::int32_t libCtxId, OrbisNpWebApi2MemoryPoolStats* out);
std::int32_t createUserContext(std::int32_t libCtxId, std::int32_t userId);
std::int32_t deleteUserContext(std::int32_t userCtxId);
std::int32_t terminateLibraryContext(std::int32_t libCtxId);
void CheckTimeout();

// Requests.
std::int32_t createRequest(std::int32_t userCtxId, const std::string& apiGroup,
                           const std::string& path, const std::string& method,
                           const OrbisNpWebApi2ContentParameter* param, bool multipart,
                           std::int64_t* requestId);
std::int32_t addHttpRequestHeader(std::int64_t requestId, const std::string& name,
                                  const std::string& value);
std::int32_t setRequestTimeout(std::int64_t requestId, std::uint32_t timeout);
std::int32_t sendRequest(std::int64_t requestId, std::int32_t partIndex, const void* data,
                         std::uint64_t size, OrbisNpWebApi2ResponseInformationOption* response);
std::int32_t getHttpResponseHeaderData(std::int64_t requestId, const std::string& name, char* value,
                                       std::uint64_t size, std::uint64_t* length);
std::int32_t readData(std::int64_t requestId, void* data, std::uint64_t size);
std::int32_t abortRequest(std::int64_t requestId);
std::int32_t deleteRequest(std::int64_t requestId);
// Frees a request of a user context being destroyed (its HTTP request too), once it is unused.
void DestroyRequest(std::unique_ptr<Request> request, LibraryLock& lock);

// Push events.
std::int32_t createPushEventHandle(std::int32_t libCtxId);
std::int32_t setHandleTimeout(std::int32_t libCtxId, std::int32_t handleId, std::uint32_t timeout);
std::int32_t abortPushEventHandle(std::int32_t libCtxId, std::int32_t handleId);
std::int32_t deletePushEventHandle(std::int32_t libCtxId, std::int32_t handleId);
std::int32_t createPushEventFilter(std::int32_t libCtxId, std::int32_t handleId,
                                   const char* npServiceName, std::uint32_t npServiceLabel,
                                   const OrbisNpWebApi2PushEventFilterParameter* params,
                                   std::uint64_t paramNum);
std::int32_t deletePushEventFilter(std::int32_t libCtxId, std::int32_t filterId);
std::int32_t registerPushEventCallback(std::int32_t userCtxId, std::int32_t filterId,
                                       PushEventCallbackFunc callback, void* userArg,
                                       bool pushContext);
std::int32_t unregisterPushEventCallback(std::int32_t userCtxId, std::int32_t callbackId,
                                         bool pushContext);
std::int32_t createPushContext(std::int32_t userCtxId, OrbisNpWebApi2PushEventPushContextId* out);
std::int32_t startPushContextCallback(std::int32_t userCtxId, std::int64_t key);
std::int32_t deletePushContext(std::int32_t userCtxId, std::int64_t key);

} // namespace Libraries::Np::NpWebApi2
