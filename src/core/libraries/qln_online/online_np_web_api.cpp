/*
 * Keeps the game's web API requests in one table behind a mutex and serves them in steps: create
 * stores group and path under a new id, send exchanges them with the community server and keeps a
 * 2xx body, read hands that body out piece by piece, delete drops the entry. Creating a request
 * for a profile path also remembers its user, whom the NpId parser falls back on. The exchange
 * runs without the lock, so the entry is looked up again afterwards. Failures in these steps still
 * return 0 to the game.
 */
#include "core/libraries/qln_online/online_np_web_api.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "common/logging/log.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/qln_online/online_client.h"
#include "core/libraries/qln_online/online_npid_text.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/memory.h"

namespace Libraries::QlnOnline::NpWebApi {

namespace {

// The mutex guards all the other members. Ids only count up, so the id of a deleted request is not
// handed to a later one.
struct State {
    std::mutex mutex;
    std::map<std::int64_t, Request> requests;
    std::int64_t next_id = FirstRequestId;
    std::string last_profile_user;
};

// Allocated once and never destroyed, so a game thread still calling in while the process exits
// does not meet a dead mutex or map.
State& TheState() {
    static State* const state = new State;
    return *state;
}

// Context ids start at 1, filter and callback ids at 0. They are atomic because the functions
// handing them out take no lock.
std::atomic<std::int32_t> g_next_context{1};
std::atomic<std::int32_t> g_next_filter{0};

// A null or unreadable text of the game counts as empty.
std::string TextOrEmpty(const char* text) {
    return Libraries::Np::GuestText(text).value_or(std::string{});
}

// Takes the segment after the first "/users/" if the rest begins with "/profile".
// "/v1/users/abc/profile?x=1" gives "abc"; "/v1/users/abc/friends" and "/v1/users/abc" give
// nothing.
std::optional<std::string> ProfileUser(const std::string& path) {
    constexpr std::string_view Users = "/users/";
    const std::size_t users = path.find(Users);
    if (users == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t start = users + Users.size();
    const std::size_t slash = path.find('/', start);
    // The 8 is the length of "/profile". compare stops at the end of the string, so a shorter rest
    // just differs.
    if (slash == std::string::npos || path.compare(slash, 8, "/profile") != 0) {
        return std::nullopt;
    }
    return path.substr(start, slash - start);
}

// The other exports of the library, which the game calls and needs nothing from.
std::int32_t Silent() {
    return 0;
}

// Listed by name; RegisterLib turns each into its nid. sceNpWebApiSendRequest is among them and
// sends nothing: only sceNpWebApiSendRequest2 reaches the server.
constexpr std::array SilentNames{
    "sceNpWebApiAbortHandle",
    "sceNpWebApiAbortRequest",
    "sceNpWebApiAddHttpRequestHeader",
    "sceNpWebApiAddMultipartPart",
    "sceNpWebApiCheckTimeout",
    "sceNpWebApiClearAllUnusedConnection",
    "sceNpWebApiClearUnusedConnection",
    "sceNpWebApiCreateContext",
    "sceNpWebApiCreateContextA",
    "sceNpWebApiCreateExtdPushEventFilter",
    "sceNpWebApiCreateHandle",
    "sceNpWebApiCreateMultipartRequest",
    "sceNpWebApiDeleteContext",
    "sceNpWebApiDeleteExtdPushEventFilter",
    "sceNpWebApiDeleteHandle",
    "sceNpWebApiDeletePushEventFilter",
    "sceNpWebApiDeleteServicePushEventFilter",
    "sceNpWebApiGetConnectionStats",
    "sceNpWebApiGetErrorCode",
    "sceNpWebApiGetHttpResponseHeaderValue",
    "sceNpWebApiGetHttpResponseHeaderValueLength",
    "sceNpWebApiGetHttpStatusCode",
    "sceNpWebApiGetMemoryPoolStats",
    "sceNpWebApiInitializeForPresence",
    "sceNpWebApiIntCreateCtxIndExtdPushEventFilter",
    "sceNpWebApiIntCreateRequest",
    "sceNpWebApiIntCreateServicePushEventFilter",
    "sceNpWebApiIntInitialize",
    "sceNpWebApiIntRegisterServicePushEventCallback",
    "sceNpWebApiIntRegisterServicePushEventCallbackA",
    "sceNpWebApiRegisterExtdPushEventCallback",
    "sceNpWebApiRegisterExtdPushEventCallbackA",
    "sceNpWebApiSendMultipartRequest",
    "sceNpWebApiSendMultipartRequest2",
    "sceNpWebApiSendRequest",
    "sceNpWebApiSetHandleTimeout",
    "sceNpWebApiSetMaxConnection",
    "sceNpWebApiSetMultipartContentType",
    "sceNpWebApiSetRequestTimeout",
    "sceNpWebApiTerminate",
    "sceNpWebApiUnregisterExtdPushEventCallback",
    "sceNpWebApiUnregisterNotificationCallback",
    "sceNpWebApiUnregisterPushEventCallback",
    "sceNpWebApiUnregisterServicePushEventCallback",
    "sceNpWebApiVshInitialize",
};

// Registered by nid as they stand, in the same library and with the same handler as the names
// above.
constexpr std::array SilentNids{
    "BkxO0e2+ueg", "B4OVXU6VY9o", "Gm138-2DI6g", "HgaTom-g+VQ", "JKm18ddwAM8", "JKqm9Q5MI2E",
    "JNiFPWtH-Hk", "J5s+nHxKncU", "KEYeKen41pc", "PCliRwT6ueA", "PwJ4BO0uwR4", "QGbJTngpl80",
    "R8hTVoFdvpA", "T86AZUN+O4c", "U2KAvj2rtSE", "V6DhvHJCGfM", "WBl0nAQLZjc", "YZjQyCXoYxk",
    "YfK56KsJN0M", "a8OI5hE-DUQ", "dQDwxPjcLRY", "daA4FMfpA58", "eJ1gJsUhQW4", "fe1j0GOZ7-8",
    "flWi3MA9OVo", "fmyPn7hpZ-Q", "fwS31KfUHoA", "jhZyUt+lyVc", "ldAEblBOOwk", "lyhL-aTxj98",
    "meMsH0c36rQ", "nP9mHqC8v4M", "nrDh9GesOyk", "ojGP5vur+qM", "ugei4b97OXE", "vQgD7uDMKaA",
    "vm9OVSS7E18", "wNSQ60gepNA", "wXXTksptCEo", "zQE2rxZdLy8", "0cCtt7Uv6rU", "4yR2XRjuTRI",
    "54n5gNkHtlM", "+aMuhoVidDY",
};

// These go to the compat library instead.
constexpr std::array SilentCompatNids{
    "x1Y7yiYSk7c", "zE+R6Rcx3W0", "PfQ+f6ws764", "vrM02A5Gy1M",
    "wjYEvo4xbcA", "qK4o2656W4w", "2edrkr0c-wg",
};

} // namespace

// No separator is put between group and path, so the path has to bring its own slash: "g" and "/a
// b" give "/npwebapi/g/a%20b". A '%' is among the bytes kept, so escapes the game already wrote
// are not encoded twice.
std::string ServerPath(std::string_view api_group, std::string_view path) {
    std::string plain = "/npwebapi/";
    plain.append(api_group);
    plain.append(path);
    std::string encoded;
    encoded.reserve(plain.size());
    AppendPercentEncoded(encoded, plain, IsRequestLineByte);
    return encoded;
}

// The first call gives 1, the next 2. The number is not kept, as sceNpWebApiCreateRequest ignores
// its context argument.
std::int32_t sceNpWebApiInitialize() {
    return g_next_context.fetch_add(1);
}

// One counter serves five nids in both libraries, so a filter and a callback do not share an id
// until it wraps.
std::int32_t NextFilterOrCallbackId() {
    return g_next_filter.fetch_add(1);
}

// Only stores the request; nothing is sent yet. The method argument is ignored, because the send
// picks GET or POST by whether it gets a body.
std::int32_t sceNpWebApiCreateRequest(std::int32_t /*ctx_id*/, const char* api_group,
                                      const char* path, std::int32_t /*method*/,
                                      const void* /*content_parameter*/,
                                      std::int64_t* request_id) {
    Request request;
    // The request owns copies of both texts, so the game may reuse its memory before the send.
    request.api_group = TextOrEmpty(api_group);
    request.path = TextOrEmpty(path);
    State& state = TheState();
    std::lock_guard lock{state.mutex};
    // Remembered at creation, so the fallback name is there even if the send is skipped or fails.
    if (auto user = ProfileUser(request.path)) {
        state.last_profile_user = std::move(*user);
    }
    request.id = state.next_id++;
    // Copied first, because the next line moves the request into the map.
    const std::int64_t id = request.id;
    state.requests.emplace(id, std::move(request));
    if (request_id != nullptr && Core::GuestCanWrite(request_id, sizeof(*request_id))) {
        *request_id = id;
    }
    return 0;
}

// An unknown id is no error. A send still waiting for this id finds the entry gone and drops its
// answer.
std::int32_t sceNpWebApiDeleteRequest(std::int64_t request_id) {
    State& state = TheState();
    std::lock_guard lock{state.mutex};
    state.requests.erase(request_id);
    return 0;
}

// Builds the target under the lock, exchanges without it and stores the answer under it again; the
// caller waits meanwhile. The early returns leave the stored answer as it was, which is empty for
// a new request.
std::int32_t sceNpWebApiSendRequest2(std::int64_t request_id, const void* data,
                                     std::uint64_t size) {
    if (!IsOnlineEnabled() || !HasOnlineId()) {
        return 0;
    }
    State& state = TheState();
    // Copied out of the table, as another thread may erase the entry during the exchange.
    std::string target;
    {
        std::lock_guard lock{state.mutex};
        const auto it = state.requests.find(request_id);
        if (it == state.requests.end()) {
            LOG_ERROR(Lib_NpWebApi, "Request {:#x} does not exist", request_id);
            return 0;
        }
        const std::string& path = it->second.path;
        // Tests the game's own path before ServerPath would encode such bytes: 0x01 or 0xC3 stops
        // the request, while a space (0x20) passes and is sent as %20.
        if (std::any_of(path.begin(), path.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E;
            })) {
            LOG_WARNING(Lib_NpWebApi, "Request {:#x} names no player, not sent", request_id);
            return 0;
        }
        target = ServerPath(it->second.api_group, path);
    }
    std::string method = "GET";
    std::string body;
    if (data != nullptr && size > 0) {
        if (size > LargeAnswerBytes || !Core::GuestCanRead(data, size)) {
            LOG_ERROR(Lib_NpWebApi, "Request {:#x}: body of {} bytes refused", request_id, size);
            return 0;
        }
        method = "POST";
        body.assign(static_cast<const char*>(data), size);
    }
    ExchangeOptions options;
    options.max_answer_bytes = LargeAnswerBytes;
    const ServerConfig& server = GetServerConfig();
    const ExchangeResult result =
        Exchange(server, method, target, {}, body, body.empty() ? "" : "application/json", options);
    // Stays empty unless the status is 2xx, so a failed resend also clears the earlier answer.
    std::string kept;
    if (!result.answer) {
        LOG_ERROR(Lib_NpWebApi, "No answer from {}:{} for {}", server.host, server.port, target);
    } else if (result.answer->status >= 200 && result.answer->status <= 299) {
        LOG_DEBUG(Lib_NpWebApi, "{} bytes for {}", result.answer->body.size(), target);
        kept = result.answer->body;
    } else {
        LOG_ERROR(Lib_NpWebApi, "Status {} for {}", result.answer->status, target);
    }
    std::lock_guard lock{state.mutex};
    // Deleted meanwhile: the answer has no one to go to.
    if (const auto it = state.requests.find(request_id); it != state.requests.end()) {
        // The position has to go back with the new answer: left beyond the end of a shorter one,
        // it would make the subtraction in sceNpWebApiReadData wrap.
        it->second.answer = std::move(kept);
        it->second.read_position = 0;
    }
    return 0;
}

// Each call goes on where the last one stopped: a 10-byte answer read 4 bytes at a time returns 4,
// 4, 2 and then 0. An unknown id or an unusable buffer also returns 0 and does not advance.
std::int32_t sceNpWebApiReadData(std::int64_t request_id, void* buffer, std::uint64_t size) {
    State& state = TheState();
    std::lock_guard lock{state.mutex};
    const auto it = state.requests.find(request_id);
    if (it == state.requests.end() || buffer == nullptr) {
        return 0;
    }
    Request& request = it->second;
    const std::uint64_t left = request.answer.size() - request.read_position;
    // The count goes back as a 32-bit value.
    const std::uint64_t n = std::min<std::uint64_t>({size, left, INT32_MAX});
    // Only the n bytes to be copied must be writable, not the whole size the game names.
    if (n == 0 || !Core::GuestCanWrite(buffer, n)) {
        return 0;
    }
    std::memcpy(buffer, request.answer.data() + request.read_position, n);
    request.read_position += n;
    return static_cast<std::int32_t>(n);
}

// The lock is taken only when the fallback is asked for, and the name is returned as a copy that
// outlives it.
std::int32_t sceNpWebApiUtilityParseNpId(const char* text, Libraries::Np::OrbisNpId* np_id) {
    return ParseNpIdInto(text, np_id, [] {
        State& state = TheState();
        std::lock_guard lock{state.mutex};
        return state.last_profile_user;
    });
}

// The five id nids go into both libraries, the request calls only into the first.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceNpWebApi"};
    const LibExports compat{sym, "libSceNpWebApiCompat", 1, "libSceNpWebApi"};
    add("G3AnLNdRBjE", sceNpWebApiInitialize);
    add("rdgs5Z1MyFw", sceNpWebApiCreateRequest);
    add("noQgleu+KLE", sceNpWebApiDeleteRequest);
    add("KjNeZ-29ysQ", sceNpWebApiSendRequest2);
    add("CQtPRSF6Ds8", sceNpWebApiReadData);
    add("or0e885BlXo", sceNpWebApiUtilityParseNpId);
    constexpr std::array IdNids{"y5Ta5JCzQHY", "sIFx734+xys", "HVgWmGIOKdk", "PfSTDCgNMgc",
                                "kJQJE0uKm5w"};
    for (const char* nid : IdNids) {
        add(nid, NextFilterOrCallbackId);
    }
    for (const char* nid : IdNids) {
        compat(nid, NextFilterOrCallbackId);
    }
    for (const char* name : SilentNames) {
        // The nid string is a temporary that dies with this statement, so its pointer is good only
        // during the call.
        add(Core::AeroLib::NidFromName(name).c_str(), Silent);
    }
    for (const char* nid : SilentNids) {
        add(nid, Silent);
    }
    for (const char* nid : SilentCompatNids) {
        compat(nid, Silent);
    }
}

} // namespace Libraries::QlnOnline::NpWebApi

namespace Libraries::QlnOnline {

void RegisterNpWebApi(Core::Loader::SymbolsResolver* sym) {
    NpWebApi::RegisterLib(sym);
}

} // namespace Libraries::QlnOnline
