// Requests of the web API library: each becomes one HTTP library request to the web-API server.
// Calls into the HTTP library that wait for the exchange run without the library mutex.
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/network/http/http.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_web_api/np_web_api_internal.h"

namespace Libraries::Np::NpWebApi {

namespace {

// Keeps each request as a record until its first send, then drives the HTTP library with it.
// createRequest and the setters fill the record; sendRequest has MakeHttpRequest turn it into a
// template, a connection and an HTTP request, and later reads and queries use the stored HTTP id.
// Operations open the request through OpenRequest, whose counted use makes deleteRequest wait or
// refuse while an HTTP call is running. Aborts and time-outs are flags in the record, which
// sending and reading check for themselves.
std::atomic<std::uint64_t> g_lastRequestSerial{0};

constexpr std::uint64_t MaxErrorBody = 65537;
// Indexed by the request's method, in the same order as the table in MethodName: method 2, the PUT
// entry there, is sent as 4. The two tables and the bound of 5 have to change together.
constexpr std::int32_t HttpMethodCodes[] = {0, 1, 4, 5, 8};

using WebApiShared::ArmDeadline;
using WebApiShared::Hex;

// The lookups every request operation starts with; `use` takes a use of the request.
std::int32_t OpenRequest(std::int64_t requestId, Hold& hold, bool use = true) {
    // A request id contains the ids above it: 0x0003000500000007 is request 7 of user context
    // 0x00030005 in library 3. Shifting by 48 gives the library, shifting by 32 the user context.
    if (const std::int32_t status = HoldLibrary(static_cast<std::int32_t>(requestId >> 48), hold)) {
        return status;
    }
    hold.user = GetUserContext(*hold.library, static_cast<std::int32_t>(requestId >> 32));
    if (!hold.user) {
        return Code::UserContextNotFound;
    }
    std::scoped_lock lock{hold.library->mutex};
    const auto found = hold.user->requests.find(requestId);
    if (found == hold.user->requests.end()) {
        return Code::RequestNotFound;
    }
    if (!use) {
        // No use taken: hold the record only.
        hold.request.reset();
        return 0;
    }
    // This use is what deleteRequest and deleteUserContext look for; the Hold's destructor gives
    // it back on each way out of the caller.
    ++found->second->useCount;
    hold.request = found->second;
    return 0;
}

// A used request whose time-out runs from now on, as sending and reading start.
std::int32_t OpenArmedRequest(std::int64_t requestId, Hold& hold) {
    if (const std::int32_t status = OpenRequest(requestId, hold)) {
        return status;
    }
    ArmDeadline(*hold.request);
    return 0;
}

// A used request and the HTTP request behind it, read under its library's lock; the hold keeps
// both alive while the caller asks the HTTP library.
std::int32_t OpenHttpRequest(std::int64_t requestId, Hold& hold, std::int32_t& httpRequestId) {
    if (const std::int32_t status = OpenRequest(requestId, hold)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    // The id is 0 as long as no send has made the HTTP request.
    httpRequestId = hold.request->httpRequestId;
    return 0;
}

// The first send's HTTP objects and headers.
std::int32_t MakeHttpRequest(Request& request, std::int32_t userId) {
    LibraryContext& library = *request.library;
    // A failed attempt may have left its template and connection; new ones take their place.
    std::int32_t staleTemplate = 0;
    std::int32_t staleConnection = 0;
    {
        // The swap takes the old ids out and leaves 0 in the record under the lock, so
        // DeleteHttpObjects can't delete them a second time. The deletions then run without the
        // mutex.
        std::scoped_lock lock{library.mutex};
        std::swap(staleTemplate, request.httpTemplateId);
        std::swap(staleConnection, request.httpConnectionId);
    }
    if (staleConnection != 0) {
        Http::sceHttpDeleteConnection(staleConnection);
    }
    if (staleTemplate != 0) {
        Http::sceHttpDeleteTemplate(staleTemplate);
    }
    const std::string server = WebApiServerAddress();
    const std::int32_t tmpl = Http::sceHttpCreateTemplate(library.libHttpCtxId, "libhttp", 2, 0);
    if (tmpl < 0) {
        LOG_ERROR(Lib_NpWebApi, "sceHttpCreateTemplate failed: {:#x}", Hex(tmpl));
        return tmpl;
    }
    const std::int32_t conn = Http::sceHttpCreateConnectionWithURL(tmpl, server.c_str(), true);
    if (conn < 0) {
        LOG_ERROR(Lib_NpWebApi, "sceHttpCreateConnectionWithURL failed: {:#x}", Hex(conn));
        Http::sceHttpDeleteTemplate(tmpl);
        return conn;
    }
    std::string path;
    std::string contentType;
    std::uint64_t contentLength = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::int32_t method = 0;
    {
        // Everything needed from the record is copied here, so the HTTP calls below run without
        // the mutex while other threads may still edit the request.
        std::scoped_lock lock{library.mutex};
        request.httpTemplateId = tmpl;
        request.httpConnectionId = conn;
        method = request.method;
        path = request.path;
        contentType = request.contentType;
        contentLength = request.contentLength;
        headers = request.headers;
    }
    // The cast also catches negative values, since -1 becomes 4294967295, and so guards the index
    // into HttpMethodCodes. The template and connection stay in the record; the next attempt or
    // DeleteHttpObjects removes them.
    if (static_cast<std::uint32_t>(method) >= 5) {
        LOG_ERROR(Lib_NpWebApi, "unknown method enum value {}", method);
        return Code::InvalidArgument;
    }
    // The two texts are joined as they are, with no slash added between them.
    const std::string url = server + path;
    const std::int32_t id = Http::sceHttpCreateRequestWithURL(conn, HttpMethodCodes[method],
                                                              url.c_str(), contentLength);
    if (id < 0) {
        LOG_ERROR(Lib_NpWebApi, "sceHttpCreateRequestWithURL failed: {:#x}", Hex(id));
        Http::sceHttpDeleteConnection(conn);
        Http::sceHttpDeleteTemplate(tmpl);
        // The fields go back to 0 because the objects were just deleted here; a later attempt
        // would otherwise delete the stale ids again.
        std::scoped_lock lock{library.mutex};
        request.httpConnectionId = 0;
        request.httpTemplateId = 0;
        return id;
    }
    {
        std::scoped_lock lock{library.mutex};
        // Once this id is stored, later sends skip this method. Headers, content type and length
        // therefore have to be in the record before the first send.
        request.httpRequestId = id;
    }
    if (!contentType.empty()) {
        Http::sceHttpAddRequestHeader(id, "Content-Type", contentType.c_str(), 0);
    }
    const std::string token = NpHandler::Instance().GetBearerToken(userId);
    // A missing token doesn't stop the request; it goes out without the Authorization header, and
    // the server decides.
    if (!token.empty()) {
        const std::string value = "Bearer " + token;
        Http::sceHttpAddRequestHeader(id, "Authorization", value.c_str(), 0);
    } else {
        LOG_WARNING(Lib_NpWebApi,
                    "no bearer token for user_id={}; request to '{}' will be unauthenticated "
                    "(expect 401 from server)",
                    userId, path);
    }
    for (const auto& [name, value] : headers) {
        // The record's content type was already added above and wins. A header of that name from
        // the game is used only when the record has none.
        if (!contentType.empty() && Common::EqualsIgnoreCase(name, "content-type")) {
            continue;
        }
        Http::sceHttpAddRequestHeader(id, name.c_str(), value.c_str(), 0);
    }
    return 0;
}

// The error result of the two sends with response information.
std::int32_t ResponseErrorResult(std::int32_t httpRequestId,
                                 OrbisNpWebApiResponseInformationOption* respInfo) {
    std::int32_t status = 0;
    // The send itself has succeeded by now, so a status that can't be read isn't turned into an
    // error.
    if (Http::sceHttpGetStatusCode(httpRequestId, &status) < 0) {
        return 0;
    }
    if (respInfo != nullptr) {
        respInfo->httpStatus = status;
    }
    // For a status below 400 the body is left alone, so the game can still fetch it through
    // readDataInternal. For an error status the loop below consumes it.
    if (status < 400) {
        return 0;
    }
    std::string text;
    char piece[256];
    // The size is tested before each read, so the text may go past the limit by part of a piece:
    // from 65536 bytes one more full piece gives 65792.
    while (text.size() < MaxErrorBody) {
        const std::int32_t got = Http::sceHttpReadData(httpRequestId, piece, sizeof(piece));
        if (got <= 0) {
            break;
        }
        text.append(piece, static_cast<std::size_t>(got));
    }
    if (respInfo != nullptr) {
        // Reports all that was read, even when less fits the game's buffer. With 300 bytes and a
        // buffer of 256, 255 bytes and the terminator are copied and the size says 300. A buffer
        // of 1 gets just the terminator.
        respInfo->responseDataSize = text.size();
        if (respInfo->errorObject != nullptr && respInfo->errorObjectSize != 0) {
            const std::size_t count =
                std::min<std::uint64_t>(respInfo->errorObjectSize - 1, text.size());
            std::memcpy(respInfo->errorObject, text.data(), count);
            respInfo->errorObject[count] = '\0';
        }
    }
    // A code from the body comes before the HTTP status. Code 0x1234 gives 0x82001234; without a
    // usable code, status 404 gives 0x82F00194; a status above 599 gives 0x82FFFFFF. The upper
    // bound on the code keeps the first kind at or below 0x82BFFFFF, apart from the other two.
    const std::int32_t code = extractErrorCode(text.data(), text.size());
    if (code >= 1 && code <= 0x00BFFFFF) {
        return static_cast<std::int32_t>(0x82000000u | static_cast<std::uint32_t>(code));
    }
    if (status >= 100 && status <= 599) {
        return static_cast<std::int32_t>(0x82F00000u | static_cast<std::uint32_t>(status));
    }
    return static_cast<std::int32_t>(0x82FFFFFFu);
}

} // namespace

const char* MethodName(std::int32_t method) {
    static constexpr const char* Names[] = {
        "ORBIS_NP_WEBAPI_HTTP_METHOD_GET",   "ORBIS_NP_WEBAPI_HTTP_METHOD_POST",
        "ORBIS_NP_WEBAPI_HTTP_METHOD_PUT",   "ORBIS_NP_WEBAPI_HTTP_METHOD_DELETE",
        "ORBIS_NP_WEBAPI_HTTP_METHOD_PATCH",
    };
    // An unknown method gives an empty text, so a log line can be written for any value.
    return method >= 0 && method < 5 ? Names[method] : "";
}

std::optional<std::int32_t> parseErrorCode(const void* data, std::uint64_t size) {
    // The key with its quotes is 6 characters long, so shorter data can't contain it.
    if (data == nullptr || size < 6) {
        return std::nullopt;
    }
    const std::string_view text(static_cast<const char*>(data), size);
    // Searches plain text without parsing JSON. The first occurrence decides: if no number follows
    // it, later ones aren't tried.
    const std::size_t at = text.find("\"code\"");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t i = at + 6;
    // Skips blanks, quotes and colons in any order, so a number is found whether or not it is
    // written in quotes. Other characters, such as a tab, end the search without a result.
    while (i < text.size() && (text[i] == ' ' || text[i] == '"' || text[i] == ':')) {
        ++i;
    }
    if (i >= text.size()) {
        return std::nullopt;
    }
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        return std::nullopt;
    }
    // Unsigned arithmetic makes overlong numbers wrap in a defined way: 4294967297 ends up as 1.
    std::uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
    }
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

std::int32_t extractErrorCode(const void* data, std::uint64_t size) {
    const auto code = parseErrorCode(data, size);
    if (!code) {
        // Without a code in the data the thread's last error code stays as it was. The returned 0
        // doesn't tell a missing code from a code of 0; parseErrorCode does.
        return 0;
    }
    SetLastErrorCode(*code);
    return *code;
}

std::string GeneratedBoundary(std::int64_t requestId) {
    // Derived from the id alone, so one request gets the same boundary each time and different
    // requests get different ones.
    return fmt::format("----OrvaneBoundary{:016x}", static_cast<std::uint64_t>(requestId));
}

std::optional<std::string> FindHeaderValue(const char* block, std::uint64_t size,
                                           const std::string& name) {
    std::string_view rest(block, size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a line feed is still examined; the rest then becomes empty and ends
        // the loop.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t colon = line.find(':');
        // Comparing the colon's position with the name's length rules out most lines cheaply and
        // prevents prefix matches: a 12-character name needs its colon at index 12. A status line
        // without a colon is skipped here too.
        if (colon == std::string_view::npos || colon != name.size()) {
            continue;
        }
        if (!Common::EqualsIgnoreCase(line.substr(0, colon), name)) {
            continue;
        }
        std::size_t start = colon + 1;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) {
            ++start;
        }
        // The first matching header wins. Leading blanks are gone, but blanks at the end of the
        // line remain part of the value.
        return std::string(line.substr(start));
    }
    return std::nullopt;
}

// Deletes in the reverse order of creation, since the request was made on the connection and the
// connection on the template. Each id is set to 0 afterwards, so a second call does nothing.
// Callers hold the library's mutex and make sure first that no call still uses the request.
void DeleteHttpObjects(Request& request) {
    if (request.httpRequestId != 0) {
        Http::sceHttpDeleteRequest(request.httpRequestId);
        request.httpRequestId = 0;
    }
    if (request.httpConnectionId != 0) {
        Http::sceHttpDeleteConnection(request.httpConnectionId);
        request.httpConnectionId = 0;
    }
    if (request.httpTemplateId != 0) {
        Http::sceHttpDeleteTemplate(request.httpTemplateId);
        request.httpTemplateId = 0;
    }
}

std::int32_t createRequest(std::int32_t userCtxId, const char* apiGroup, const char* path,
                           std::int32_t method, const OrbisNpWebApiContentParameter* content,
                           std::int64_t* outId, bool multipart) {
    // Only creates the record; nothing is sent, and neither method nor path is checked here.
    Hold hold;
    if (const std::int32_t status = HoldUser(userCtxId, hold)) {
        return status;
    }
    std::int64_t id = 0;
    {
        std::scoped_lock lock{hold.library->mutex};
        // HoldUser has checked this already, but a deletion may have begun between its unlocking
        // and this lock. A request added now could slip past the deletion's abort flags.
        if (GetCompiledSdkVersion() >= Sdk400 && hold.user->deleted) {
            return Code::UserContextNotFound;
        }
        const std::uint64_t number =
            Advance<std::uint64_t>(g_lastRequestSerial, std::numeric_limits<std::uint32_t>::max());
        // The user context's id fills the upper 32 bits and the number the lower 32: context
        // 0x00030005 with number 7 gives 0x0003000500000007. If that is taken, the next lower
        // number is tried, and number 0 is never used.
        const std::int64_t base = static_cast<std::int64_t>(
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(userCtxId)) << 32);
        std::int64_t candidate = base | static_cast<std::int64_t>(number);
        while (hold.user->requests.contains(candidate)) {
            --candidate;
        }
        if (candidate <= base) {
            // Every number of this user context is taken.
            return Code::RequestBusy;
        }
        auto request = std::make_shared<Request>();
        request->library = hold.library.get();
        request->id = candidate;
        request->method = method;
        request->multipart = multipart;
        if (apiGroup != nullptr) {
            request->apiGroup = apiGroup;
        }
        if (path != nullptr) {
            request->path = path;
        }
        if (content != nullptr) {
            request->contentLength = content->contentLength;
            if (content->contentType != nullptr) {
                request->contentType = content->contentType;
            }
        }
        hold.user->requests.emplace(candidate, std::move(request));
        id = candidate;
    }
    if (outId != nullptr) {
        *outId = id;
    }
    return 0;
}

namespace {

// Changes an open request under its library's lock.
template <typename Edit>
std::int32_t EditRequest(std::int64_t requestId, Edit edit) {
    // The counted use keeps the request from being deleted between the lookup and the edit. Edits
    // after the first send still succeed, but they change only the record and not the HTTP request
    // already made.
    Hold hold;
    if (const std::int32_t status = OpenRequest(requestId, hold)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    edit(*hold.request);
    return 0;
}

} // namespace

std::int32_t addHttpRequestHeader(std::int64_t requestId, const std::string& name,
                                  const std::string& value) {
    return EditRequest(requestId,
                       [&](auto& request) { request.headers.emplace_back(name, value); });
}

std::int32_t setRequestTimeout(std::int64_t requestId, std::uint32_t timeout) {
    // Stores the duration; a deadline is set when the next send or read opens the request.
    return EditRequest(requestId, [&](auto& request) { request.timeout = timeout; });
}

std::int32_t setMultipartContentType(std::int64_t requestId, const std::string& type,
                                     const std::string& boundary) {
    return EditRequest(requestId, [&](auto& request) {
        // Either value may be empty; sendRequest then uses multipart/mixed or the boundary from
        // GeneratedBoundary.
        request.multipartContentType = type;
        request.multipartBoundary = boundary;
    });
}

std::int32_t addMultipartPart(std::int64_t requestId,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              std::uint64_t contentLength, std::int32_t* outIndex) {
    Hold hold;
    if (const std::int32_t status = OpenRequest(requestId, hold)) {
        return status;
    }
    MultipartPart part;
    for (const auto& [name, value] : headers) {
        // A length given by the game is dropped, because the line added below states the length
        // that sendRequest waits for. Two different ones would contradict each other.
        if (Common::EqualsIgnoreCase(name, "content-length")) {
            continue;
        }
        part.headerBlock += name + ": " + value + "\r\n";
    }
    // The second line break makes the empty line that separates a part's headers from its body.
    part.headerBlock += fmt::format("Content-Length: {}\r\n\r\n", contentLength);
    part.contentLength = contentLength;
    std::int32_t index = 0;
    {
        std::scoped_lock lock{hold.library->mutex};
        hold.request->parts.push_back(std::move(part));
        // Part numbers start at 1: the size after adding is the new part's number, and sendRequest
        // subtracts 1 again.
        index = static_cast<std::int32_t>(hold.request->parts.size());
    }
    if (outIndex != nullptr) {
        *outIndex = index;
    }
    return 0;
}

std::int32_t sendRequest(std::int64_t requestId, std::int32_t partIndex, const void* data,
                         std::uint64_t size, bool withResponseInformation,
                         OrbisNpWebApiResponseInformationOption* respInfo) {
    Hold hold;
    if (const std::int32_t status = OpenArmedRequest(requestId, hold)) {
        return status;
    }
    Request& request = *hold.request;
    LibraryContext& library = *hold.library;
    std::string body;
    const void* sendData = data;
    std::uint64_t sendSize = size;
    std::int32_t httpRequestId = 0;
    {
        std::scoped_lock lock{library.mutex};
        // The part number matters for multipart requests only; others pass the game's data
        // straight on.
        if (request.multipart) {
            if (partIndex < 1 || static_cast<std::size_t>(partIndex) > request.parts.size()) {
                return Code::InvalidArgument;
            }
            MultipartPart& part = request.parts[static_cast<std::size_t>(partIndex) - 1];
            if (data != nullptr && size != 0) {
                part.body.append(static_cast<const char*>(data), size);
            }
            part.received += size;
            // Nothing goes out until all parts are complete. With parts of 10 and 20 bytes,
            // sending the first returns 0 without any traffic, and the call that completes the
            // second sends the whole body. On the early return the response information stays
            // untouched. A part of length 0 counts as complete from the start.
            for (const MultipartPart& each : request.parts) {
                if (each.received < each.contentLength) {
                    return 0;
                }
            }
            const std::string boundary = request.multipartBoundary.empty()
                                             ? GeneratedBoundary(request.id)
                                             : request.multipartBoundary;
            for (const MultipartPart& each : request.parts) {
                body += "--" + boundary + "\r\n" + each.headerBlock + each.body + "\r\n";
            }
            body += "--" + boundary + "--\r\n";
            // Content type and length are replaced before MakeHttpRequest reads them, so the HTTP
            // request announces the assembled body and the boundary used in it.
            request.contentType =
                (request.multipartContentType.empty() ? std::string{"multipart/mixed"}
                                                      : request.multipartContentType) +
                "; boundary=" + boundary;
            request.contentLength = body.size();
            // Points into the local body, which lives until this method returns and so outlasts
            // the send.
            sendData = body.data();
            sendSize = body.size();
        }
        // A time-out sets both flags, so aborted without timedOut means that the game aborted the
        // request or that it is being deleted.
        if (request.aborted && !request.timedOut) {
            return Code::Aborted;
        }
    }
    // Comes before any HTTP object is made, so an offline send leaves none behind.
    if (!Np::IsOnlineOn()) {
        return Code::NotSignedIn;
    }
    {
        std::unique_lock lock{library.mutex};
        httpRequestId = request.httpRequestId;
    }
    if (httpRequestId == 0) {
        if (const std::int32_t status = MakeHttpRequest(request, hold.user->userId)) {
            return status;
        }
        std::scoped_lock lock{library.mutex};
        httpRequestId = request.httpRequestId;
    }
    // Runs without the mutex, so other threads can abort meanwhile. The use taken at the start
    // keeps the HTTP request from being deleted during the call.
    const std::int32_t sent = Http::sceHttpSendRequest(httpRequestId, sendData, sendSize);
    if (sent < 0) {
        LOG_ERROR(Lib_NpWebApi, "sceHttpSendRequest failed: {:#x}", Hex(sent));
        return sent;
    }
    LOG_INFO(Lib_NpWebApi, "requestId={:#x} apiGroup='{}' path='{}' method={} httpReqId={}",
             request.id, request.apiGroup, Http::MaskForLog(request.path),
             MethodName(request.method), httpRequestId);
    if (!withResponseInformation) {
        return 0;
    }
    return ResponseErrorResult(httpRequestId, respInfo);
}

std::int32_t readDataInternal(std::int64_t requestId, void* buffer, std::uint64_t size) {
    Hold hold;
    if (const std::int32_t status = OpenArmedRequest(requestId, hold)) {
        return status;
    }
    Request& request = *hold.request;
    LibraryContext& library = *hold.library;
    std::int32_t httpRequestId = 0;
    {
        std::scoped_lock lock{library.mutex};
        // A request that timed out passes this test on purpose of its result: it has to end as
        // TimedOut further down, not as Aborted.
        if (request.aborted && !request.timedOut) {
            request.deadline = 0;
            return Code::Aborted;
        }
        httpRequestId = request.httpRequestId;
    }
    std::int32_t got = Http::sceHttpReadData(httpRequestId, buffer, size);
    // An error of the HTTP library turns into 0 bytes, which the game sees as the end of the data.
    if (got < 0) {
        got = 0;
    }
    std::int32_t result = got;
    std::scoped_lock lock{library.mutex};
    // The flags are read again because they may have changed during the read. The time-out is
    // tested first, as checkTimeout sets aborted along with it. In both cases the bytes are in the
    // buffer, but their count isn't reported.
    if (request.timedOut) {
        result = Code::TimedOut;
    } else if (request.aborted) {
        result = Code::Aborted;
    } else if (got > 0) {
        std::int32_t status = 0;
        if (Http::sceHttpGetStatusCode(httpRequestId, &status) >= 0 && status >= 400) {
            // Called for its effect on LastErrorCode; the game still gets the byte count, even for
            // an error response.
            extractErrorCode(buffer, static_cast<std::uint64_t>(got));
        }
        LOG_INFO(Lib_NpWebApi, "reqId={:#x} -> {} bytes: {:.256s}", requestId, got,
                 std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(got)));
    }
    // A finished read stops the clock: checkTimeout passes over a request whose deadline is 0.
    request.deadline = 0;
    return result;
}

std::int32_t getHttpStatusCode(std::int64_t requestId, std::int32_t* out) {
    Hold hold;
    std::int32_t httpRequestId = 0;
    if (const std::int32_t status = OpenHttpRequest(requestId, hold, httpRequestId)) {
        return status;
    }
    std::int32_t status = 0;
    const std::int32_t result = Http::sceHttpGetStatusCode(httpRequestId, &status);
    // The output stays unchanged on failure, so the caller has to test the result before using it.
    if (out != nullptr && result >= 0) {
        *out = status;
    }
    return result;
}

std::int32_t getHttpResponseHeaderValue(std::int64_t requestId, const std::string& name,
                                        char* buffer, std::uint64_t bufferSize,
                                        std::uint64_t* outLength) {
    Hold hold;
    std::int32_t httpRequestId = 0;
    if (const std::int32_t status = OpenHttpRequest(requestId, hold, httpRequestId)) {
        return status;
    }
    char* block = nullptr;
    std::uint64_t blockSize = 0;
    const std::int32_t result =
        Http::sceHttpGetAllResponseHeaders(httpRequestId, &block, &blockSize);
    if (result < 0) {
        return result;
    }
    std::optional<std::string> value;
    if (block != nullptr) {
        value = FindHeaderValue(block, blockSize, name);
    }
    // Gives the full length without the terminator, whatever the buffer holds: a value of 10
    // characters in a buffer of 8 is cut to 7, and the length says 10. A null buffer can thus be
    // used to ask for the length. A missing header gives length 0 and an empty text, and the call
    // still returns 0.
    if (outLength != nullptr) {
        *outLength = value ? value->size() : 0;
    }
    if (buffer != nullptr && bufferSize != 0) {
        if (value && !value->empty()) {
            const std::size_t count = std::min<std::uint64_t>(bufferSize - 1, value->size());
            std::memcpy(buffer, value->data(), count);
            buffer[count] = '\0';
        } else {
            buffer[0] = '\0';
        }
    }
    return 0;
}

std::int32_t abortRequest(std::int64_t requestId) {
    Hold hold;
    // Takes no use, since only a flag is set; the lock is free again when this returns.
    if (const std::int32_t status = OpenRequest(requestId, hold, false)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    // The request may have been deleted since the check above, so it is looked up again under the
    // lock. If it is gone there is nothing left to abort, and the result is still 0.
    const auto found = hold.user->requests.find(requestId);
    if (found != hold.user->requests.end()) {
        found->second->aborted = true;
    }
    return 0;
}

std::int32_t deleteRequest(std::int64_t requestId) {
    Hold hold;
    // Does the lookups itself instead of calling OpenRequest, whose use would be this call's own:
    // the wait below would never end.
    if (const std::int32_t status = HoldLibrary(static_cast<std::int32_t>(requestId >> 48), hold)) {
        return status;
    }
    LibraryContext& library = *hold.library;
    LibraryLock lock{library.mutex};
    hold.user = GetUserContext(library, static_cast<std::int32_t>(requestId >> 32));
    if (!hold.user) {
        return Code::UserContextNotFound;
    }
    const auto found = hold.user->requests.find(requestId);
    if (found == hold.user->requests.end()) {
        return Code::RequestNotFound;
    }
    // This copy keeps the record alive while the wait gives up the lock, even if another thread
    // erases it from the map.
    const std::shared_ptr<Request> request = found->second;
    if (GetCompiledSdkVersion() < Sdk400 && request->useCount >= 1) {
        return Code::RequestBusy;
    }
    // The flag doesn't interrupt a running HTTP call, so the wait lasts until that call has
    // returned and given back its use.
    request->aborted = true;
    while (request->useCount >= 1) {
        PollWithout(lock);
    }
    DeleteHttpObjects(*request);
    // Erases by id, because the iterator may have become invalid during the wait; an id that is
    // already gone does no harm.
    hold.user->requests.erase(requestId);
    return 0;
}

} // namespace Libraries::Np::NpWebApi
