// The records of the web API library and the operations its exports hand their calls to. The
// table lock comes before a library context's recursive mutex, which guards everything the
// context owns. Records are shared: a table lets go of a record when it is removed, and the
// record itself goes with its last holder (a running call, the timeout sweep, the push drain).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/libraries/error_codes.h"
#include "core/libraries/np/np_web_api/np_web_api.h"
#include "core/libraries/np/np_web_api_shared.h"

namespace Libraries::Np::NpWebApi {

namespace Code {
#include "core/libraries/np/np_web_api/np_web_api_errors.inc"
} // namespace Code

inline constexpr std::int32_t MaxLibraryContextId = 0x7FFF;
inline constexpr std::uint32_t Sdk250 = 0x02500000;
inline constexpr std::uint32_t Sdk300 = 0x03000000;
inline constexpr std::uint32_t Sdk400 = 0x04000000;

using WebApiShared::LibraryLock;
using WebApiShared::PollWithout;
using WebApiShared::TeardownPollMicroseconds;

struct LibraryContext;

struct MultipartPart {
    std::string headerBlock;
    std::uint64_t contentLength = 0;
    std::string body;
    std::uint64_t received = 0;
};

struct Request {
    LibraryContext* library = nullptr;
    std::int32_t useCount = 0;
    std::int64_t id = 0;
    std::string apiGroup;
    std::string path;
    std::int32_t method = 0;
    std::uint64_t contentLength = 0;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    bool multipart = false;
    std::string multipartContentType;
    std::string multipartBoundary;
    std::vector<MultipartPart> parts;
    bool aborted = false;
    std::uint32_t timeout = 0;
    std::uint64_t deadline = 0;
    bool timedOut = false;
    std::int32_t httpConnectionId = 0;
    std::int32_t httpRequestId = 0;
    std::int32_t httpTemplateId = 0;
};

struct Handle {
    std::int32_t id = 0;
    bool aborted = false;
    bool deleted = false;
    std::int32_t useCount = 0;
};

struct HandleTimeout {
    std::int32_t handleId = 0;
    std::uint32_t timeout = 0;
    std::uint64_t deadline = 0;
    bool timedOut = false;
};

struct PushEventFilter {
    std::int32_t id = 0;
    std::vector<std::string> dataTypes;
};

struct ServicePushEventFilter {
    std::int32_t id = 0;
    std::vector<std::string> dataTypes;
    std::string serviceName;
    std::uint32_t serviceLabel = 0;
};

struct ExtdPushEventFilter {
    std::int32_t id = 0;
    std::vector<std::string> dataTypes; // parallel to keyLists
    std::vector<std::vector<std::string>> keyLists;
    std::string serviceName;
    std::uint32_t serviceLabel = 0xFFFFFFFFu;
};

struct PushEventCallback {
    std::int32_t id = 0;
    std::int32_t filterId = 0;
    PushEventCallbackFunc callback = nullptr;
    void* userArg = nullptr;
};

struct ServicePushEventCallback {
    std::int32_t id = 0;
    std::int32_t filterId = 0;
    ServicePushEventCallbackFunc serviceCallback = nullptr;
    const void* intCallback = nullptr;
    const void* intCallbackA = nullptr;
    void* userArg = nullptr;
};

struct ExtdPushEventCallback {
    std::int32_t id = 0;
    std::int32_t filterId = 0;
    ExtdPushEventCallbackFunc callback = nullptr;
    ExtdPushEventCallbackFunc callbackA = nullptr;
    void* userArg = nullptr;
};

struct UserContext {
    LibraryContext* library = nullptr;
    std::int32_t useCount = 0;
    std::int32_t id = 0;
    std::int32_t userId = 0;
    std::map<std::int64_t, std::shared_ptr<Request>> requests;
    std::map<std::int32_t, std::shared_ptr<PushEventCallback>> pushEventCallbacks;
    std::map<std::int32_t, std::shared_ptr<ServicePushEventCallback>> servicePushEventCallbacks;
    std::map<std::int32_t, std::shared_ptr<ExtdPushEventCallback>> extdPushEventCallbacks;
    bool deleted = false;
    const void* notificationCallback = nullptr;
    void* notificationCallbackArg = nullptr;

    bool HasBusyRequest() const;
};

struct LibraryContext {
    std::int32_t type = 0;
    std::int32_t useCount = 0;
    std::int32_t id = 0;
    std::int32_t libHttpCtxId = 0;
    std::recursive_mutex mutex;
    std::map<std::int32_t, std::shared_ptr<UserContext>> userContexts;
    std::map<std::int32_t, std::shared_ptr<Handle>> handles;
    std::map<std::int32_t, std::shared_ptr<HandleTimeout>> handleTimeouts;
    std::map<std::int32_t, std::shared_ptr<PushEventFilter>> pushEventFilters;
    std::map<std::int32_t, std::shared_ptr<ServicePushEventFilter>> servicePushEventFilters;
    std::map<std::int32_t, std::shared_ptr<ExtdPushEventFilter>> extdPushEventFilters;
    std::string name;
    bool terminated = false;
};

// What one call holds, each with one use: let go of request first, library context last.
struct Hold {
    std::shared_ptr<LibraryContext> library;
    std::shared_ptr<UserContext> user;
    std::shared_ptr<Request> request;

    Hold() = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
    void ReleaseRequest();
    void ReleaseUser();
};

// The table's library contexts in id order (terminated ones included).
std::vector<std::shared_ptr<LibraryContext>> LibraryContextsInOrder();

// Advanced by every change to the tables the push drain walks: library and user contexts, their
// callbacks and the filters.
std::uint64_t PushTablesGeneration();
void NotePushTablesChanged();

// The counter's next value: value + 1 while below `limit`, else 1; one atomic step.
template <typename T>
T Advance(std::atomic<T>& counter, T limit) {
    T current = counter.load();
    T next;
    do {
        next = current < limit ? static_cast<T>(current + 1) : T{1};
    } while (!counter.compare_exchange_weak(current, next));
    return next;
}

// Lookups with one use more, or null.
std::shared_ptr<LibraryContext> GetLibraryContext(std::int32_t id);
void ReleaseLibraryContext(LibraryContext& library);
// Under the library mutex taken inside.
std::shared_ptr<UserContext> GetUserContext(LibraryContext& library, std::int32_t userCtxId);
// The library and user context of `userCtxId`, or the failure.
std::int32_t HoldUser(std::int32_t userCtxId, Hold& hold);
std::int32_t HoldLibrary(std::int32_t libCtxId, Hold& hold);

std::uint32_t GetCompiledSdkVersion();
std::int32_t FetchSdkVersion();
void CountInitialization(std::int32_t result);
void CountTermination();
bool LibraryInitialized();

// Library contexts, user contexts, handles, the sweep.
std::int32_t createLibraryContext(std::int32_t libHttpCtxId, const char* name, std::int32_t type);
std::int32_t terminateLibraryContext(std::int32_t libCtxId);
std::int32_t createUserContextWithOnlineId(std::int32_t libCtxId);
std::int32_t createUserContext(std::int32_t libCtxId, std::int32_t userId);
std::int32_t deleteUserContext(std::int32_t userCtxId);
std::int32_t createHandle(std::int32_t libCtxId);
std::int32_t setHandleTimeout(std::int32_t libCtxId, std::int32_t handleId, std::uint32_t timeout);
std::int32_t abortHandle(std::int32_t libCtxId, std::int32_t handleId);
std::int32_t deleteHandle(std::int32_t libCtxId, std::int32_t handleId);
// Under the library mutex.
void ArmHandleTimeout(LibraryContext& library, std::int32_t handleId);
void checkTimeout();
std::int32_t setNotificationCallback(std::int32_t userCtxId, const void* callback, void* arg);

void SetLastErrorCode(std::int32_t code);
std::int32_t LastErrorCode();

// Requests.
std::int32_t createRequest(std::int32_t userCtxId, const char* apiGroup, const char* path,
                           std::int32_t method, const OrbisNpWebApiContentParameter* content,
                           std::int64_t* outId, bool multipart);
std::int32_t addHttpRequestHeader(std::int64_t requestId, const std::string& name,
                                  const std::string& value);
std::int32_t setRequestTimeout(std::int64_t requestId, std::uint32_t timeout);
std::int32_t setMultipartContentType(std::int64_t requestId, const std::string& type,
                                     const std::string& boundary);
// `headers` already read from the game.
std::int32_t addMultipartPart(std::int64_t requestId,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              std::uint64_t contentLength, std::int32_t* outIndex);
std::int32_t sendRequest(std::int64_t requestId, std::int32_t partIndex, const void* data,
                         std::uint64_t size, bool withResponseInformation,
                         OrbisNpWebApiResponseInformationOption* respInfo);
std::int32_t readDataInternal(std::int64_t requestId, void* buffer, std::uint64_t size);
std::int32_t getHttpStatusCode(std::int64_t requestId, std::int32_t* out);
std::int32_t getHttpResponseHeaderValue(std::int64_t requestId, const std::string& name,
                                        char* buffer, std::uint64_t bufferSize,
                                        std::uint64_t* outLength);
std::int32_t abortRequest(std::int64_t requestId);
std::int32_t deleteRequest(std::int64_t requestId);
// Deletes the HTTP objects a request still owns; under the library mutex.
void DeleteHttpObjects(Request& request);

// The server's numeric error code in a response body, if there is one.
std::optional<std::int32_t> parseErrorCode(const void* data, std::uint64_t size);
std::int32_t extractErrorCode(const void* data, std::uint64_t size);
// The generated multipart boundary of a request.
std::string GeneratedBoundary(std::int64_t requestId);
// Value of `name` in a raw response header block, or none.
std::optional<std::string> FindHeaderValue(const char* block, std::uint64_t size,
                                           const std::string& name);
const char* MethodName(std::int32_t method);

// Push events.
std::int32_t createPushEventFilter(std::int32_t libCtxId,
                                   const std::vector<std::string>& dataTypes);
std::int32_t deletePushEventFilter(std::int32_t libCtxId, std::int32_t filterId);
std::int32_t createServicePushEventFilter(std::int32_t libCtxId, std::int32_t handleId,
                                          const std::optional<std::string>& name,
                                          std::uint32_t label,
                                          const std::vector<std::string>& dataTypes);
std::int32_t deleteServicePushEventFilter(std::int32_t libCtxId, std::int32_t filterId);
std::int32_t createExtdPushEventFilter(std::int32_t libCtxId, std::int32_t handleId,
                                       const std::optional<std::string>& name, std::uint32_t label,
                                       const std::vector<std::string>& dataTypes,
                                       const std::vector<std::vector<std::string>>& keyLists);
std::int32_t deleteExtdPushEventFilter(std::int32_t libCtxId, std::int32_t filterId);
std::int32_t registerPushEventCallback(std::int32_t userCtxId, std::int32_t filterId,
                                       PushEventCallbackFunc callback, void* userArg);
std::int32_t unregisterPushEventCallback(std::int32_t userCtxId, std::int32_t callbackId);
std::int32_t registerServicePushEventCallback(std::int32_t userCtxId, std::int32_t filterId,
                                              ServicePushEventCallbackFunc serviceCallback,
                                              const void* intCallback, const void* intCallbackA,
                                              void* userArg);
std::int32_t unregisterServicePushEventCallback(std::int32_t userCtxId, std::int32_t callbackId);
std::int32_t registerExtdPushEventCallback(std::int32_t userCtxId, std::int32_t filterId,
                                           ExtdPushEventCallbackFunc callback,
                                           ExtdPushEventCallbackFunc callbackA, void* userArg);
std::int32_t unregisterExtdPushEventCallback(std::int32_t userCtxId, std::int32_t callbackId);

} // namespace Libraries::Np::NpWebApi
