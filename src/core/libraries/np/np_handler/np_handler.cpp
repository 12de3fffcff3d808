/*
 * Keeps one network client per signed-in local user and serves the NP libraries through it. A
 * sign-in goes through ConnectUserById to ConnectUser, which puts the client in `sessions` after
 * login; a worker thread removes dropped sessions and retries them with growing delays. Requests
 * are stored under user and packet number with the table's lock held over the send, and
 * DispatchReply leads the answers back to them. Client events and friend commands maintain a local
 * copy of the friend lists. Separate mutexes guard sessions, request tables, friends and
 * listeners, and a client is stopped with none of them held.
 */
#include "core/libraries/np/np_handler/np_handler.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/np/np_handler/net_seam.h"
#include "core/memory.h"
#include "core/user_settings.h"
#include "vosnet/client.h"
#include "vosnet/server_probe.h"
#include "vosnet/vosnet.pb.h"

namespace Libraries::Np {

namespace {

// Used here for the text of the mismatch messages; the verdict itself comes from the probe's
// status or from the client's ProtocolError.
constexpr std::uint32_t OwnProtocolVersion = 1;
// Printed in the connect message. WaitForConnect is called without it, so a change here alters the
// text and not the wait.
constexpr int ConnectTimeoutSeconds = 10;
// These two values reach the listeners as the second argument of their callback.
constexpr std::int32_t StateSignedOut = 1;
constexpr std::int32_t StateSignedIn = 2;

// Sets the flag that IsOnlineOn reads, which stops new connections and reconnects for all users,
// not just the one that met the problem. The saved setting stays as it is, and nothing here clears
// the flag again.
void TurnOnlineOff() {
    EmulatorSettingsImpl::GetInstance()->vosnet_disabled_this_run.store(true);
}

// Each user's client numbers packets from 1, so records are keyed by user as well.
template <typename Map, typename Visit>
std::size_t EraseUserRecords(Map& map, std::int32_t user_id, Visit visit) {
    // The caller holds the map's mutex, and `visit` runs under it, so a visitor must not call
    // anything that takes the same mutex. Erasing returns the next iterator; stepping the erased
    // one would be undefined.
    std::size_t count = 0;
    for (auto it = map.begin(); it != map.end();) {
        if (it->first.first == user_id) {
            visit(it->second);
            it = map.erase(it);
            ++count;
        } else {
            ++it;
        }
    }
    return count;
}

// Finds and removes a record in one locked step, so that a reply and FailPendingRequests can't
// both finish the same request: whichever comes first gets the record and the other finds none.
// The record is returned by value, which lets the caller complete it after the mutex is free.
template <typename Map>
std::optional<typename Map::mapped_type> TakeRecord(std::mutex& mutex, Map& map,
                                                    const NpHandler::PendingKey& key) {
    std::lock_guard lock{mutex};
    const auto it = map.find(key);
    if (it == map.end()) {
        return std::nullopt;
    }
    auto record = std::move(it->second);
    map.erase(it);
    return record;
}

} // namespace

// Ends a waiting request with a code, or with `bad_record` when the game's memory can't take it.
// True means that the code was stored by this call.
bool NpAuth::AuthRequestCtx::CompleteWithCode(const std::string& code, std::int32_t bad_record) {
    {
        std::lock_guard lock{mutex};
        // The first result stands. A code that arrives after the request has already ended must
        // not touch the game's memory, since the game may have put it to another use by then.
        if (result) {
            return false;
        }
        auto* const record = static_cast<std::uint8_t*>(auth_code);
        // Both destinations are tested before the first write, so a bad issuer address leaves the
        // code record untouched too. The issuer is optional: null skips its test and its write,
        // while any other address needs four writable bytes.
        const bool writable = record != nullptr &&
                              Core::GuestCanWrite(record, AuthorizationCodeSize) &&
                              (issuer_id == nullptr || Core::GuestCanWrite(issuer_id, 4));
        if (!writable) {
            LOG_WARNING(NpHandler, "authorization code record of the game is not writable");
            result = bad_record;
        } else {
            // Clearing the whole record first leaves zeros behind a code shorter than the record;
            // the copy below adds no terminator of its own.
            std::memset(record, 0, AuthorizationCodeSize);
            std::memcpy(record, code.data(), std::min(code.size(), MaxAuthorizationCodeLength));
            if (issuer_id != nullptr) {
                *issuer_id = 256;
            }
            result = 0;
        }
    }
    // Reached with either result, so a waiter also wakes when the record was not writable. The
    // mutex is already released, so the woken thread doesn't run straight into it.
    cv.notify_all();
    return result == 0;
}

// Turns a server error byte into the code a game sees: 24 gives 0x80550807, and a number without a
// case gives ErrorServer. Zero has no case either, so callers must deal with success before they
// ask.
std::int32_t MapSharedServerError(std::uint8_t error) {
    switch (error) {
    case 23:
        return static_cast<std::int32_t>(0x80550806);
    case 24:
        return static_cast<std::int32_t>(0x80550807);
    case 32:
        return static_cast<std::int32_t>(0x80550873);
    default:
        return ErrorServer;
    }
}

namespace {

// A client event handed to the handler's member for the user the client serves.
template <typename Info>
auto ForUser(NpHandler* handler, void (NpHandler::*on)(std::int32_t, const Info&),
             std::int32_t user_id) {
    // Captures the handler as a plain pointer. That holds for the handler from Instance, which is
    // never destroyed, so a client's reader can't outlive it.
    return [handler, on, user_id](const Info& info) { (handler->*on)(user_id, info); };
}

} // namespace

// Needs both the saved setting and a run that TurnOnlineOff has not touched. It is asked again at
// each connect and reconnect, so a change of either takes effect without a restart; sessions that
// already exist are not ended by it.
bool IsOnlineOn() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->network.vos_net_enabled.Get(settings->config_mode) &&
           !settings->vosnet_disabled_this_run.load();
}

void NpHandler::LogUnansweredReply(std::uint64_t packet_id, std::uint16_t command) {
    LOG_WARNING(NpHandler, "no pending request for pkt_id={} cmd={}", packet_id, command);
}

std::string WebApiServerAddress() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    std::string address = settings->network.vosnet_webapi_server.Get(settings->config_mode);
    // Removes all trailing slashes, so a caller can append a path that begins with one without
    // doubling it. An address ending in two loses both, and one made of slashes alone ends up
    // empty, which the loop's first test allows for.
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    return address;
}

NpHandler& NpHandler::Instance() {
    // Leaked on purpose: the process ends through a quick exit and guest threads may still ask.
    static NpHandler* const instance = new NpHandler();
    return *instance;
}

NpMatching2::ContextTable& NpHandler::GetMatching2ContextTable() {
    return matching2_contexts;
}

NpMatching2::Matching2Dispatcher& NpHandler::GetMatching2Dispatcher() {
    return matching2_dispatcher;
}

// Returns the context's cache together with a held lock on it, and makes the cache on first use.
// The caller shares ownership, so the cache and its mutex survive EraseMatching2ContextCache or
// ClearMatching2ContextCaches while in use; those two drop the table's reference and don't wait
// for the holder. A later call for the same id then starts with a new cache.
NpHandler::LockedContextCache NpHandler::LockMatching2ContextCache(std::uint16_t ctx_id) {
    LockedContextCache locked;
    {
        std::lock_guard lock{handler_mutex};
        auto& slot = matching2_caches[ctx_id];
        if (!slot) {
            slot = std::make_shared<NpMatching2::Matching2ContextCache>();
        }
        locked.cache = slot;
    }
    // Taken after the handler's lock is released: a cache is held for long stretches.
    locked.lock = std::unique_lock{locked.cache->mutex};
    return locked;
}

void NpHandler::EraseMatching2ContextCache(std::uint16_t ctx_id) {
    std::lock_guard lock{handler_mutex};
    matching2_caches.erase(ctx_id);
}

void NpHandler::ClearMatching2ContextCaches() {
    std::lock_guard lock{handler_mutex};
    matching2_caches.clear();
}

// Nanoseconds from a steady clock, so setting the system's time neither hastens nor delays a
// reconnect. The value is good for comparing with other results of Now and not as a date.
std::int64_t NpHandler::Now() const {
    if (clock) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stored without a lock, while the worker reads `clock` through Now, so it has to be set before
// the worker starts.
void NpHandler::SetClockForTest(std::function<std::int64_t()> test_clock) {
    clock = std::move(test_clock);
}

// Probes the server once, then signs in the users who are already logged in, one after another on
// the calling thread. `initialized` stays set even when the run is offline or the server fails the
// probe, so a second call does nothing until Shutdown has cleared it.
void NpHandler::Initialize() {
    if (initialized.exchange(true)) {
        LOG_WARNING(NpHandler, "Initialize called more than once");
        return;
    }
    if (!IsOnlineOn()) {
        LOG_INFO(NpHandler, "vosNet disabled globally we are in offline mode");
        return;
    }
    const ServerAddress address = ParseServerAddress();
    const VosNet::ProbeResult probe =
        VosNet::ProbeServer(address.host, address.port, ProbeTimeoutMs);
    // One failed probe settles the matter for the whole run; otherwise each user would have to
    // wait for a connection of their own to fail. The three branches differ in their message
    // alone.
    if (probe.status != VosNet::ProbeStatus::Reachable) {
        TurnOnlineOff();
        if (probe.status == VosNet::ProbeStatus::VersionMismatch) {
            LOG_WARNING(NpHandler,
                        "vosNet server {}:{} protocol version mismatch (server v{}, Orvane v{}); "
                        "disabling vosNet for this run (saved setting unchanged)",
                        address.host, address.port, probe.server_version, OwnProtocolVersion);
        } else if (probe.status == VosNet::ProbeStatus::BadHandshake) {
            LOG_WARNING(NpHandler,
                        "vosNet server {}:{} sent an invalid ServerInfo handshake; disabling "
                        "vosNet for this run (saved setting unchanged)",
                        address.host, address.port);
        } else {
            LOG_WARNING(NpHandler,
                        "vosNet server {}:{} is offline/unreachable; disabling vosNet for this "
                        "run (saved setting unchanged)",
                        address.host, address.port);
        }
        return;
    }
    const auto slots = UserSettingsImpl::GetInstance()->GetUserManager().CopyLoggedInUsers();
    bool any = false;
    for (const auto& user : slots) {
        // A slot can be empty, hence the test before its id is read. A user whose first connection
        // fails here is not entered in `reconnects`; that table is filled for sessions that were
        // up and then dropped.
        if (user && ConnectUserById(user->user_id)) {
            any = true;
        }
    }
    if (any) {
        StartWorker();
    } else {
        LOG_WARNING(NpHandler, "no users connected to vosNet");
    }
}

NpHandler::ServerAddress NpHandler::ParseServerAddress() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return ParseServerAddress(settings->network.vosnet_server.Get(settings->config_mode));
}

// Splits at the last colon and falls back to DefaultPort when the port is absent or unusable.
// "host" and "host:" both give the default, "host:4000" gives 4000 and "host:70000" gives the
// default with a warning. The host part is kept in each of these cases, so a mistyped port doesn't
// lose the server.
NpHandler::ServerAddress NpHandler::ParseServerAddress(const std::string& text) {
    if (text.empty()) {
        LOG_ERROR(NpHandler, "vosNet server address is empty,set the vosNet server field in "
                             "settings. Connection will fail.");
        return {"", DefaultPort};
    }
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        return {text, DefaultPort};
    }
    ServerAddress address{text.substr(0, colon), DefaultPort};
    const std::string port_text = text.substr(colon + 1);
    // strtol reports overflow through errno but leaves it alone on success, so an old ERANGE from
    // some earlier call would make a good port look bad.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(port_text.c_str(), &end, 10);
    // If `end` has not moved, no digit was read, as with the empty text after "host:". The int
    // limits matter where long is the wider type; the port's own range is tested separately below.
    const bool converted =
        end != port_text.c_str() && errno != ERANGE && value >= INT_MIN && value <= INT_MAX;
    if (!converted) {
        LOG_WARNING(NpHandler, "vosNet server port '{}' is not a valid number; using default {}",
                    VosNet::EscapeForLog(port_text), DefaultPort);
        return address;
    }
    // A number that is no port at all would otherwise wrap to some unrelated port.
    if (value < 0 || value > 65535) {
        LOG_WARNING(NpHandler, "vosNet server port '{}' is not a valid number; using default {}",
                    VosNet::EscapeForLog(port_text), DefaultPort);
        return address;
    }
    address.port = static_cast<std::uint16_t>(value);
    return address;
}

// Blocks the caller until connection and login have succeeded or failed. False also covers a user
// who already has a session or is just being connected. The worker starts after the success, so
// the new session is watched for drops from then on.
bool NpHandler::SignInUser(std::int32_t user_id) {
    if (!ConnectUserById(user_id)) {
        return false;
    }
    StartWorker();
    return true;
}

void NpHandler::SignOutUser(std::int32_t user_id) {
    {
        std::lock_guard lock{handler_mutex};
        // Done before the disconnect, as a waiting entry could otherwise fall due right after it
        // and sign the user in again. For a user whose connection is already down this is the
        // whole effect, because DisconnectUser finds no session and returns.
        reconnects.erase(user_id);
    }
    DisconnectUser(user_id);
}

// Gathers what ConnectUser needs from the user's settings and refuses early where something is
// missing. All refusals look alike to the caller, so TryReconnect backs off for missing
// credentials just as it does for a server that can't be reached.
bool NpHandler::ConnectUserById(std::int32_t user_id) {
    if (!IsOnlineOn()) {
        return false;
    }
    {
        std::lock_guard lock{handler_mutex};
        // An early way out that saves reading the settings. It decides nothing for good, as the
        // lock is released again; the binding test is the one ConnectUser makes while it reserves
        // the user.
        if (sessions.contains(user_id) || connecting.contains(user_id)) {
            return false;
        }
    }
    const auto user = UserSettingsImpl::GetInstance()->GetUserManager().CopyUserByID(user_id);
    if (!user) {
        return false;
    }
    if (!user->vosnet_enabled) {
        LOG_DEBUG(NpHandler, "user_id={} ('{}') vosNet disabled,skipping", user_id,
                  user->user_name);
        return false;
    }
    if (user->vosnet_npid.empty() || user->vosnet_password.empty()) {
        LOG_WARNING(NpHandler, "user_id={} ('{}') vosNet enabled but credentials missing,skipping",
                    user_id, user->user_name);
        return false;
    }
    const ServerAddress address = ParseServerAddress();
    return ConnectUser(user_id, address.host, address.port, user->vosnet_npid,
                       user->vosnet_password, user->vosnet_token);
}

// Reserves the user, sets up a client, waits for connection and login, then publishes the client
// in `sessions`. The waits happen without a lock, so other users' calls go on meanwhile. False
// means that no session was made and the reservation, if it was taken, is gone.
bool NpHandler::ConnectUser(std::int32_t user_id, const std::string& host, std::uint16_t port,
                            const std::string& npid, const std::string& password,
                            const std::string& token) {
    {
        // A login event racing the worker or Initialize must not make a second client.
        std::lock_guard lock{handler_mutex};
        // `sessions` gets its entry only after the login, so through the long waits `connecting`
        // alone marks the user as taken. Test and reservation share one lock; between two separate
        // ones a second caller could slip through.
        if (sessions.contains(user_id) || !connecting.emplace(user_id, true).second) {
            return false;
        }
    }
    // Each failing exit after this point must call it, or the user stays reserved and later
    // sign-ins are refused. The success path doesn't use it: there the reservation ends under the
    // same lock that stores the session.
    const auto end_connecting = [this, user_id] {
        std::lock_guard lock{handler_mutex};
        connecting.erase(user_id);
    };
    LOG_INFO(NpHandler, "Connecting user_id={} npid='{}' to {}:{} (timeout {}s)", user_id, npid,
             host, port, ConnectTimeoutSeconds);
    auto client = std::make_shared<VosNet::VosNetClient>();
    client->on_login_result = ForUser(this, &NpHandler::OnLoginResult, user_id);
    client->on_friend_query = ForUser(this, &NpHandler::OnFriendQuery, user_id);
    client->on_friend_new = ForUser(this, &NpHandler::OnFriendNew, user_id);
    client->on_friend_lost = ForUser(this, &NpHandler::OnFriendLost, user_id);
    client->on_friend_status = ForUser(this, &NpHandler::OnFriendStatus, user_id);
    client->on_web_api_push_event = ForUser(this, &NpHandler::OnWebApiPushEvent, user_id);
    client->on_service_unavailable = ForUser(this, &NpHandler::OnServiceUnavailable, user_id);
    client->on_client_rejected = ForUser(this, &NpHandler::OnClientRejected, user_id);
    // The client owns these callbacks, so they name it without owning it.
    client->on_reply = [this, user_id, self = client.get()](std::uint16_t command,
                                                            std::uint64_t packet_id,
                                                            std::uint8_t error,
                                                            const VosNet::Bytes& payload) {
        DispatchReply(user_id, command, packet_id, error, payload, self);
    };
    // Set before the reader starts: it never sees them change.
    client->on_room_event = [](const VosNet::RoomEventInfo& info) {
        NetSeam::OnRoomEvent(info);
    };
    client->on_room_message = [](const VosNet::RoomMessageInfo& info) {
        NetSeam::OnRoomMessage(info);
    };
    // Given before Start, so the client has the current choice when it begins to connect. Later
    // changes reach it through SetAppearOffline once it is in `sessions`.
    client->SetAppearOffline(appear_offline.load());
    client->Start(host, port, npid, password, token);
    if (const int code = client->WaitForConnect(); code != 0) {
        LOG_ERROR(NpHandler, "user_id={} connection failed (state={})", user_id, code);
        ReportConnectFailure(*client, code);
        // Stop comes before the reservation is lifted, so the failed client has ended before
        // another one can be made for the same user.
        client->Stop();
        end_connecting();
        return false;
    }
    if (const int code = client->WaitForLogin(); code != 0) {
        LOG_ERROR(NpHandler, "user_id={} authentication failed (state={})", user_id, code);
        ReportConnectFailure(*client, code);
        client->Stop();
        end_connecting();
        return false;
    }
    LOG_INFO(NpHandler, "user_id={} signed in npid='{}' accountId={}", user_id, npid,
             client->GetUserId());
    // Known only after login, since it is the server that says whether matchmaking is offered.
    // Port mapping starts when the server offers it and the user's setting allows it as well.
    NetSeam::SetUPnPMatching2Enabled(client->IsMatching2Enabled());
    if (client->IsMatching2Enabled()) {
        const auto settings = EmulatorSettingsImpl::GetInstance();
        if (settings->network.enable_upnp.Get(settings->config_mode)) {
            NetSeam::StartUPnP();
        }
    }
    // Matchmaking holds a single client, so with several users signed in it has the one whose
    // login finished last.
    NetSeam::SetMmVosNetClient(client, host, port);
    std::shared_ptr<VosNet::VosNetClient> replaced;
    {
        // Identity, session and the end of the reservation change under one lock, so other threads
        // see the user either as still connecting or as fully signed in, with no gap in which a
        // second connect could begin.
        std::lock_guard lock{handler_mutex};
        np_ids[user_id] = NpIdFromText(npid);
        auto& slot = sessions[user_id];
        // Released after the mutex: its Stop joins a reader that may want the mutex.
        replaced = std::exchange(slot, client);
        connecting.erase(user_id);
    }
    if (replaced) {
        replaced->Stop();
    }
    // Told last and without handler_mutex, so a listener that asks for the user's id or account
    // finds the session in place and doesn't deadlock on the lookup.
    NotifyStateListeners(user_id, StateSignedIn);
    return true;
}

// Reacts to ProtocolError alone: a server that speaks another protocol will not improve with a
// retry, so the run goes offline. Other failures, such as a refused login, change nothing here and
// leave other users and later attempts alone.
void NpHandler::ReportConnectFailure(const VosNet::VosNetClient& client, int code) {
    if (code != static_cast<int>(VosNet::ClientError::ProtocolError)) {
        return;
    }
    TurnOnlineOff();
    // A version of zero gives nothing to compare in the message, so the general handshake text is
    // logged in its place.
    if (const std::uint32_t version = client.GetServerProtocolVersion(); version != 0) {
        LOG_ERROR(NpHandler,
                  "vosNet protocol version mismatch (server v{}, Orvane v{}); disabling vosNet "
                  "for this run (saved setting unchanged)",
                  version, OwnProtocolVersion);
    } else {
        LOG_ERROR(NpHandler, "vosNet protocol error during handshake; disabling vosNet for this "
                             "run (saved setting unchanged)");
    }
}

// Takes a session apart in a fixed order: out of the table, trophy records dropped, reader
// stopped, friend lists cleared, waiting requests failed, listeners told. Both a sign-out and a
// lost connection come through here.
void NpHandler::DisconnectUser(std::int32_t user_id) {
    std::shared_ptr<VosNet::VosNetClient> client;
    {
        std::lock_guard lock{handler_mutex};
        const auto it = sessions.find(user_id);
        // Of two callers racing for the same user, one takes the client and does the rest, while
        // the other stops here. Listeners therefore hear of one sign-out per session.
        if (it == sessions.end()) {
            return;
        }
        // From here FindClient no longer hands the client out. Threads that got it earlier hold
        // their own reference, so it stays alive until they are done.
        client = std::move(it->second);
        sessions.erase(it);
    }
    // The trophy records go too: the next client numbers its packets from 1 again, so a stale
    // record would take a new reply or block a new insert.
    {
        std::lock_guard lock{trophy_mutex};
        // The visitor is empty on purpose: a trophy sync cut short by a disconnect is forgotten
        // without a call to its callback, unlike the requests that FailPendingRequests completes
        // with an error.
        EraseUserRecords(pending_trophy, user_id, [](PendingTrophy&) {});
    }
    // Called with no mutex held. Stop joins the reader, and the reader's callbacks take the
    // friend, table and handler mutexes, so holding one of those here could leave both threads
    // waiting for each other.
    client->Stop();
    // After the reader ended, so no late notification of this session makes a new list.
    {
        std::lock_guard lock{friend_mutex};
        friend_lists.erase(user_id);
        // Forgets which lists were reported full, so the user's next session can warn once again.
        std::erase_if(friend_caps_logged,
                      [user_id](const auto& entry) { return entry.first.first == user_id; });
    }
    // With the reader gone, no reply can arrive for what is left in the tables. Without this step
    // a game thread that waits on such a request would not be woken by its answer.
    FailPendingRequests(user_id, static_cast<std::uint32_t>(ErrorSignedOut));
    NotifyStateListeners(user_id, StateSignedOut);
    LOG_INFO(NpHandler, "user_id={} disconnected", user_id);
}

void NpHandler::Shutdown() {
    // The exchange lets one caller through and makes a call without a prior Initialize harmless.
    // It also resets the flag, so Initialize can run again afterwards.
    if (!initialized.exchange(false)) {
        return;
    }
    // Cleared before anything is taken down, so the worker leaves its loop and TryReconnect gives
    // up between users. Emptying `reconnects` below takes away what it might still retry.
    running.store(false);
    std::vector<std::int32_t> users;
    {
        std::lock_guard lock{handler_mutex};
        reconnects.clear();
        // Ids are copied out first because DisconnectUser takes handler_mutex itself and erases
        // from `sessions`, which this loop is walking.
        for (const auto& [user_id, client] : sessions) {
            users.push_back(user_id);
        }
    }
    for (const std::int32_t user_id : users) {
        DisconnectUser(user_id);
    }
    if (worker.joinable()) {
        // Waits for the worker to finish its current round, which can include the rest of its
        // sleep or a connection attempt in progress. handler_mutex must be free here, as that
        // round needs it.
        worker.join();
    }
    NetSeam::StopP2P();
    LOG_INFO(NpHandler, "Shutdown complete");
}

// Hands out a shared reference, so the caller can use the client without the lock even if the user
// is disconnected meanwhile. Null means that the user has no session; a client that is found may
// still be logged out, which callers who care must ask it.
std::shared_ptr<VosNet::VosNetClient> NpHandler::FindClient(std::int32_t user_id) const {
    std::lock_guard lock{handler_mutex};
    const auto it = sessions.find(user_id);
    return it == sessions.end() ? nullptr : it->second;
}

bool NpHandler::IsSignedIn(std::int32_t user_id) const {
    const auto client = FindClient(user_id);
    return client && client->IsLoggedIn();
}

bool NpHandler::IsAnyUserSignedIn() const {
    std::lock_guard lock{handler_mutex};
    return std::ranges::any_of(sessions,
                               [](const auto& entry) { return entry.second->IsLoggedIn(); });
}

// An unknown user gets a zeroed id. The entry is written at login and DisconnectUser leaves it in
// place, so the id of a user who has since signed out can still be read.
OrbisNpId NpHandler::GetNpId(std::int32_t user_id) const {
    std::lock_guard lock{handler_mutex};
    const auto it = np_ids.find(user_id);
    return it == np_ids.end() ? OrbisNpId{} : it->second;
}

OrbisNpOnlineId NpHandler::GetOnlineId(std::int32_t user_id) const {
    return GetNpId(user_id).handle;
}

std::uint64_t NpHandler::GetAccountId(std::int32_t user_id) const {
    const auto client = FindClient(user_id);
    return client ? client->GetUserId() : 0;
}

std::string NpHandler::GetBearerToken(std::int32_t user_id) const {
    const auto client = FindClient(user_id);
    return client ? client->GetBearerToken() : std::string{};
}

std::string NpHandler::GetAvatarUrl(std::int32_t user_id) const {
    const auto client = FindClient(user_id);
    return client ? client->GetAvatarUrl() : std::string{};
}

std::uint32_t NpHandler::GetLocalAddress(std::int32_t user_id) const {
    const auto client = FindClient(user_id);
    return client ? client->GetLocalAddress() : 0;
}

std::uint32_t NpHandler::GetFriendCount(std::int32_t user_id) const {
    const auto client = FindClient(user_id);
    return client ? client->GetFriendCount() : 0;
}

std::optional<std::string> NpHandler::GetFriend(std::int32_t user_id, std::uint32_t index) const {
    const auto client = FindClient(user_id);
    return client ? client->GetFriend(index) : std::nullopt;
}

// Goes through the live sessions, so a signed-out user isn't found by account, while
// GetUserIdByOnlineId searches `np_ids`, which keeps its entries. Both answer -1 for no match.
std::int32_t NpHandler::GetUserIdByAccountId(std::uint64_t account_id) const {
    std::lock_guard lock{handler_mutex};
    for (const auto& [user_id, client] : sessions) {
        if (client->GetUserId() == account_id) {
            return user_id;
        }
    }
    return -1;
}

std::int32_t NpHandler::GetUserIdByOnlineId(const char* online_id) const {
    if (online_id == nullptr) {
        return -1;
    }
    std::lock_guard lock{handler_mutex};
    for (const auto& [user_id, np_id] : np_ids) {
        // The length limit is the size of the stored field, so a handle that fills it without a
        // terminator is not read past its end.
        if (std::strncmp(np_id.handle.data, online_id, sizeof(np_id.handle.data)) == 0) {
            return user_id;
        }
    }
    return -1;
}

// Counts everyone with an entry in `sessions` and, unlike IsSignedIn, doesn't ask the client
// whether its login still holds.
std::vector<std::int32_t> NpHandler::GetSignedInUserIds() const {
    std::lock_guard lock{handler_mutex};
    std::vector<std::int32_t> ids;
    for (const auto& [user_id, client] : sessions) {
        ids.push_back(user_id);
    }
    return ids;
}

void NpHandler::SetAppearOffline(bool appear) {
    // Stored first for clients made from now on, which read it in ConnectUser; the loop then tells
    // those already in a session.
    appear_offline.store(appear);
    std::lock_guard lock{handler_mutex};
    for (const auto& [user_id, client] : sessions) {
        client->SetAppearOffline(appear);
    }
}

// The id returned is the handle for RemoveStateListener. `userdata` is stored with the entry, but
// NotifyStateListeners passes the callback just the user and the state.
std::uint32_t NpHandler::AddStateListener(std::function<void(std::int32_t, std::int32_t)> callback,
                                          void* userdata) {
    std::lock_guard lock{listener_mutex};
    const std::uint32_t id = next_listener_id++;
    listeners.push_back({id, std::move(callback), userdata});
    return id;
}

void NpHandler::RemoveStateListener(std::uint32_t id) {
    std::lock_guard lock{listener_mutex};
    std::erase_if(listeners, [id](const StateListener& listener) { return listener.id == id; });
}

// Callbacks run with listener_mutex held, so once RemoveStateListener has returned, the removed
// callback is not running and won't be called again. In exchange, a callback must not add or
// remove listeners: that needs the same mutex and would change the list during the walk.
void NpHandler::NotifyStateListeners(std::int32_t user_id, std::int32_t state) {
    std::lock_guard lock{listener_mutex};
    for (const auto& listener : listeners) {
        if (listener.callback) {
            listener.callback(user_id, state);
        }
    }
}

// Routes a reply by its command number: 302, for example, lies in 301 to 400 and goes to the
// trophies, while 41 and 42 are picked out singly. What matches no case counts as a score reply,
// so a new kind of command needs its own branch above the last one.
void NpHandler::DispatchReply(std::int32_t user_id, std::uint16_t command, std::uint64_t packet_id,
                              std::uint8_t error, std::span<const std::uint8_t> body,
                              const VosNet::VosNetClient* client) {
    if (command >= 100 && command <= 200) {
        // A client's own callback names itself, since its replies can come before ConnectUser has
        // stored the session. The lookup serves callers that pass none, and leaves the pointer
        // null when the user has no session.
        if (client == nullptr) {
            std::lock_guard lock{handler_mutex};
            if (const auto found = sessions.find(user_id); found != sessions.end()) {
                client = found->second.get();
            }
        }
        NetSeam::OnMatchingReply(client, command, packet_id, error, body);
    } else if (command >= 201 && command <= 300) {
        OnTusReply(user_id, command, packet_id, error, body);
    } else if (command >= 301 && command <= 400) {
        OnTrophyReply(user_id, command, packet_id, error, body);
    } else if (command == 42) {
        OnAuthReply(user_id, command, packet_id, error, body);
    } else if (command == 41) {
        OnLookupReply(user_id, command, packet_id, error, body);
    } else {
        OnScoreReply(user_id, command, packet_id, error, body);
    }
}

// Ends what the user still waits for in four tables, each under its own lock and one after the
// other, so no two of them are held together. Trophy syncs are not among them; DisconnectUser
// drops those itself.
void NpHandler::FailPendingRequests(std::int32_t user_id, std::uint32_t code) {
    const auto result = static_cast<std::int32_t>(code);
    std::size_t count = 0;
    // Runs while the table's mutex is held, so completing a request must not send a new one into
    // the same table.
    const auto complete = [result](auto& record) { record.ctx->Complete(result); };
    {
        std::lock_guard lock{tus_mutex};
        count += EraseUserRecords(pending_tus, user_id, complete);
    }
    {
        std::lock_guard lock{score_mutex};
        count += EraseUserRecords(pending_score, user_id, complete);
    }
    {
        std::lock_guard lock{auth_mutex};
        count += EraseUserRecords(pending_auth, user_id, complete);
    }
    {
        std::lock_guard lock{lookup_mutex};
        count += EraseUserRecords(pending_lookup, user_id, [result](PendingLookup& record) {
            if (record.callback) {
                // Called under lookup_mutex, unlike the call in OnLookupReply. A lookup callback
                // must therefore not start another lookup when it is given an error, or it would
                // block on the mutex its own thread holds.
                record.callback(result, 0, std::string{});
            }
        });
    }
    if (count != 0) {
        LOG_WARNING(NpHandler, "user_id={} failed {} pending request(s) with {:#x}", user_id, count,
                    code);
    }
}

template <typename Map, typename Ctx>
static bool RegisterAndSend(std::mutex& mutex, Map& map, VosNet::VosNetClient& client,
                            std::int32_t user_id, std::uint16_t command,
                            std::span<const std::uint8_t> body, std::shared_ptr<Ctx> ctx) {
    // The reply handler takes the same lock, so it never looks before the record exists.
    std::lock_guard lock{mutex};
    const std::uint64_t packet_id =
        client.SendRequest(command, VosNet::Bytes(body.begin(), body.end()));
    // Zero means that nothing was queued, so no record is made for a reply that can't come.
    if (packet_id == 0) {
        return false;
    }
    auto record = NpHandler::PendingFor<typename Map::mapped_type>(command, user_id);
    record.ctx = std::move(ctx);
    // The key joins user and packet number. A number already in the table gives false and leaves
    // the old record as it was; since numbering restarts with each client, this relies on
    // DisconnectUser having emptied the user's records.
    return map.try_emplace({user_id, packet_id}, std::move(record)).second;
}

// Needs a session but doesn't ask whether it is logged in. On false the context was not stored, so
// no reply will complete it and the caller has to end the request itself; the same goes for
// SendTusRequest.
bool NpHandler::SendScoreRequest(std::int32_t user_id, std::uint16_t command,
                                 std::span<const std::uint8_t> body,
                                 std::shared_ptr<NpScore::ScoreRequestCtx> ctx) {
    const auto client = FindClient(user_id);
    if (!client) {
        return false;
    }
    return RegisterAndSend(score_mutex, pending_score, *client, user_id, command, body,
                           std::move(ctx));
}

bool NpHandler::SendTusRequest(std::int32_t user_id, std::uint16_t command,
                               std::span<const std::uint8_t> body,
                               std::shared_ptr<NpTus::TusRequestCtx> ctx) {
    const auto client = FindClient(user_id);
    if (!client) {
        return false;
    }
    return RegisterAndSend(tus_mutex, pending_tus, *client, user_id, command, body, std::move(ctx));
}

// The checks that unlocking and syncing share, from session and login to the server's trophy
// support and the game's communication id. Null tells the caller to skip the upload. `comm_id` is
// filled near the end and counts only when a client is returned; `trophy_id` does no more than
// choose the wording of the log.
std::shared_ptr<VosNet::VosNetClient> NpHandler::TrophyClient(std::int32_t user_id,
                                                              std::uint32_t service_label,
                                                              std::optional<std::int32_t> trophy_id,
                                                              std::string& comm_id) const {
    std::shared_ptr<VosNet::VosNetClient> client;
    {
        std::lock_guard lock{handler_mutex};
        const auto it = sessions.find(user_id);
        if (it == sessions.end()) {
            LOG_DEBUG(NpHandler, "no vosNet session for user_id={}; skipping", user_id);
            return nullptr;
        }
        client = it->second;
    }
    if (!client) {
        LOG_DEBUG(NpHandler, "null client for user_id={}; skipping", user_id);
        return nullptr;
    }
    if (!client->IsLoggedIn()) {
        if (trophy_id) {
            LOG_WARNING(NpHandler, "not authenticated; trophy {} not mirrored", *trophy_id);
        } else {
            LOG_WARNING(NpHandler, "not authenticated; skipping sync");
        }
        return nullptr;
    }
    if (!client->AreTrophiesEnabled()) {
        if (trophy_id) {
            LOG_WARNING(NpHandler,
                        "server has not advertised trophy support; trophy {} not mirrored",
                        *trophy_id);
        } else {
            LOG_WARNING(NpHandler, "server has not advertised trophy support; skipping sync");
        }
        return nullptr;
    }
    comm_id = GetNpCommId(service_label);
    if (!IsCommIdValid(comm_id)) {
        if (trophy_id) {
            LOG_WARNING(NpHandler,
                        "no valid NP Communication ID for service_label={}; skipping trophy {}",
                        service_label, *trophy_id);
        } else {
            LOG_WARNING(NpHandler, "no valid NP Communication ID for service_label={}; skipping",
                        service_label);
        }
        return nullptr;
    }
    return client;
}

namespace {
VosNet::ComId ToComId(const std::string& comm_id) {
    VosNet::ComId id{};
    // The smaller of the two sizes bounds the copy, and the id starts zeroed, so a short text is
    // padded and a long one cut.
    std::memcpy(id.data(), comm_id.data(), std::min(comm_id.size(), id.size()));
    return id;
}
} // namespace

// Sends and forgets: no record is stored, and the server's answer (command 301) is at most logged
// by OnTrophyReply. The caller learns nothing about success.
void NpHandler::ReportTrophyUnlock(std::int32_t user_id, std::uint32_t service_label,
                                   std::int32_t trophy_id, std::uint64_t timestamp) {
    std::string comm_id;
    const auto client = TrophyClient(user_id, service_label, trophy_id, comm_id);
    if (!client) {
        return;
    }
    const std::uint64_t packet_id =
        client->ReportTrophyUnlock(ToComId(comm_id), trophy_id, timestamp);
    LOG_INFO(NpHandler, "user_id={} trophy={} com_id='{}' pkt_id={}", user_id, trophy_id,
             VosNet::EscapeForLog(comm_id), packet_id);
}

// `completion` runs once the server's list has arrived and been decoded. It is not called when
// there is no usable client, when the send or the reply fails, or when the user is disconnected
// first, so nobody may block on it.
void NpHandler::SyncTrophies(std::int32_t user_id, std::uint32_t service_label,
                             const std::vector<TrophyRecord>& trophies,
                             TrophySyncCallback completion) {
    std::string comm_id;
    const auto client = TrophyClient(user_id, service_label, std::nullopt, comm_id);
    if (!client) {
        return;
    }
    std::vector<std::pair<std::int32_t, std::uint64_t>> list;
    list.reserve(trophies.size());
    for (const TrophyRecord& trophy : trophies) {
        list.emplace_back(trophy.trophy_id, trophy.timestamp);
    }
    std::uint64_t packet_id = 0;
    {
        // Held across the send, so the reply always finds its record.
        std::lock_guard lock{trophy_mutex};
        packet_id = client->SyncTrophies(ToComId(comm_id), list);
        // Without a callback no record is kept, and OnTrophyReply then ignores the answer because
        // TakeRecord finds nothing.
        if (packet_id != 0 && completion) {
            pending_trophy.try_emplace({user_id, packet_id}, PendingTrophy{std::move(completion)});
        }
    }
    LOG_INFO(NpHandler, "user_id={} uploading {} com_id='{}' pkt_id={}", user_id, trophies.size(),
             VosNet::EscapeForLog(comm_id), packet_id);
}

void NpHandler::OnTrophyReply(std::int32_t user_id, std::uint16_t command, std::uint64_t packet_id,
                              std::uint8_t error, std::span<const std::uint8_t> body) {
    if (command == 301) {
        if (error != 0) {
            LOG_WARNING(NpHandler, "UnlockTrophy rejected by server: error={}", error);
        }
        return;
    }
    if (command != 302) {
        return;
    }
    // Taking the record out releases trophy_mutex before the callback runs below, so that callback
    // may start another sync.
    auto record = TakeRecord(trophy_mutex, pending_trophy, {user_id, packet_id});
    if (!record) {
        return;
    }
    const auto held = DecodeTrophySyncReply(error, body);
    if (!held) {
        return;
    }
    LOG_INFO(NpHandler, "server holds {} trophies for user_id={}", held->size(), user_id);
    if (record->callback) {
        record->callback(*held);
    }
}

std::optional<std::vector<NpHandler::TrophyRecord>>
NpHandler::DecodeTrophySyncReply(std::uint8_t error, std::span<const std::uint8_t> body) {
    if (error != 0) {
        LOG_WARNING(NpHandler, "SyncTrophies failed: error={}", error);
        return std::nullopt;
    }
    if (body.size() < 4) {
        LOG_WARNING(NpHandler, "SyncTrophies: truncated reply");
        return std::nullopt;
    }
    // The reply is a 32-bit length followed by that many bytes of message. Holding the length in
    // 64 bits keeps the sum below from wrapping: a declared 0xFFFFFFFF plus 4 is 4294967299 and
    // fails the test, where 32-bit arithmetic would give 3 and pass it.
    const std::uint64_t length = VosNet::ReadU32(body, 0);
    if (length + 4 > body.size()) {
        LOG_WARNING(NpHandler, "SyncTrophies: reply shorter than declared blob");
        return std::nullopt;
    }
    vosnet::SyncTrophiesReply reply;
    if (!reply.ParseFromArray(body.data() + 4, static_cast<int>(length))) {
        LOG_WARNING(NpHandler, "could not parse reply");
        return std::nullopt;
    }
    std::vector<TrophyRecord> held;
    // The size counts entries that were already parsed, not a number the server merely announced,
    // so the reservation is bounded by what was really received.
    held.reserve(static_cast<std::size_t>(reply.trophies_size()));
    for (const auto& entry : reply.trophies()) {
        held.push_back({entry.trophy_id(), entry.timestamp()});
    }
    return held;
}

// Zero means that the request is on its way and OnAuthReply or a disconnect will end the context.
// With any other result the context was not stored, and the caller must report that result itself.
std::int32_t NpHandler::RequestAuthorizationCode(std::int32_t user_id, const std::string& client_id,
                                                 const std::string& scope,
                                                 std::shared_ptr<NpAuth::AuthRequestCtx> ctx) {
    const auto client = FindClient(user_id);
    if (!client || !client->IsLoggedIn()) {
        return ErrorSignedOut;
    }
    if (ctx) {
        // Set before the send, because the reply may be handled on the reader's thread as soon as
        // the lock below is released.
        ctx->SetReplyClient(client);
    }
    // Held across the send, so the reply always finds its record.
    std::lock_guard lock{auth_mutex};
    const std::uint64_t packet_id = client->GetAuthorizationCode(client_id, scope);
    if (packet_id == 0) {
        return ErrorServer;
    }
    pending_auth.try_emplace({user_id, packet_id}, PendingAuth{std::move(ctx), user_id});
    LOG_INFO(NpHandler, "user_id={} client_id='{}' pkt_id={}", user_id,
             VosNet::EscapeForLog(client_id), packet_id);
    return 0;
}

void NpHandler::OnAuthReply(std::int32_t user_id, std::uint16_t /*command*/,
                            std::uint64_t packet_id, std::uint8_t error,
                            std::span<const std::uint8_t> body) {
    auto record = TakeRecord(auth_mutex, pending_auth, {user_id, packet_id});
    // No record means the request was already failed by a disconnect or was never made here, so
    // the late code is dropped.
    if (!record || !record->ctx) {
        return;
    }
    const AuthReply reply = DecodeAuthReply(user_id, error, body);
    if (reply.result != 0) {
        record->ctx->Complete(reply.result);
        return;
    }
    LOG_INFO(NpHandler, "user_id={} pkt_id={} received code", user_id, packet_id);
    // The second argument becomes the request's result if the game's record turns out not to be
    // writable, so the waiting thread is woken in that case as well.
    record->ctx->CompleteWithCode(reply.code, AuthBadReply);
}

// Gives either a result of zero with a code that fits the game's record, or an error with an empty
// code; OnAuthReply relies on that to choose how to complete the request.
NpHandler::AuthReply NpHandler::DecodeAuthReply(std::int32_t user_id, std::uint8_t error,
                                                std::span<const std::uint8_t> body) {
    if (error != 0) {
        LOG_WARNING(NpHandler, "user_id={} error={}", user_id, error);
        // The starting value stands for errors without a case: 5 stays 0x80550401, while 4 becomes
        // 0x80550402. Error 23 gives 0x80550006 here but 0x80550806 in MapSharedServerError, so
        // one mapping can't replace the other.
        std::uint32_t code = 0x80550401;
        if (error == 3) {
            code = 0x80550301;
        } else if (error == 4) {
            code = 0x80550402;
        } else if (error == 23) {
            code = 0x80550006;
        }
        return {static_cast<std::int32_t>(code), {}};
    }
    if (body.size() < 4) {
        LOG_WARNING(NpHandler, "truncated reply");
        return {AuthBadReply, {}};
    }
    const std::uint64_t length = VosNet::ReadU32(body, 0);
    vosnet::GetAuthorizationCodeReply reply;
    // The order matters: the length is compared with the body first, and the parser is not called
    // if the declared message would reach past the bytes received.
    if (length + 4 > body.size() ||
        !reply.ParseFromArray(body.data() + 4, static_cast<int>(length))) {
        LOG_WARNING(NpHandler, "could not parse reply");
        return {AuthBadReply, {}};
    }
    const std::string& code = reply.code();
    // An overlong code is refused at this point. CompleteWithCode would otherwise cut it to the
    // limit and hand the game a code that looks complete but is useless.
    if (code.empty() || code.size() > NpAuth::MaxAuthorizationCodeLength) {
        LOG_WARNING(NpHandler, "code has invalid length {}", code.size());
        return {AuthBadReply, {}};
    }
    return {0, code};
}

// Sends a lookup and returns the client used for it, or null if nothing was sent. A failure is
// reported twice over, by the null and by the callback, which then runs on the caller's thread
// before the return. After a successful send the callback comes later from OnLookupReply, or from
// FailPendingRequests if the user is disconnected.
std::shared_ptr<VosNet::VosNetClient>
NpHandler::ResolveOnlineId(std::int32_t user_id, const std::string& online_id,
                           LookupCallback callback) {
    const auto call = [&callback](std::int32_t result) {
        if (callback) {
            callback(result, 0, std::string{});
        }
    };
    const auto client = FindClient(user_id);
    if (!client) {
        LOG_WARNING(NpHandler, "No vosNet session for user_id={}", user_id);
        call(ErrorSignedOut);
        return nullptr;
    }
    if (!client->IsLoggedIn()) {
        LOG_WARNING(NpHandler, "user_id={} not authenticated", user_id);
        call(ErrorNotLoggedIn);
        return nullptr;
    }
    if (online_id.empty()) {
        call(ErrorUnknownOnlineId);
        return nullptr;
    }
    std::uint64_t packet_id = 0;
    {
        // Covers the send as well as the insert. A quick reply waits in OnLookupReply for this
        // lock and then finds its record; without that it would be dropped and the callback left
        // uncalled.
        std::lock_guard lock{lookup_mutex};
        packet_id = client->LookupOnlineId(online_id);
        if (packet_id != 0 && callback) {
            pending_lookup.try_emplace({user_id, packet_id}, PendingLookup{user_id, callback});
        }
    }
    if (packet_id == 0) {
        // Nothing was queued, so no reply will ever end it.
        call(ErrorServer);
        return nullptr;
    }
    LOG_INFO(NpHandler, "user_id={} onlineId='{}' pkt_id={}", user_id,
             VosNet::EscapeForLog(online_id), packet_id);
    return client;
}

void NpHandler::OnLookupReply(std::int32_t user_id, std::uint16_t /*command*/,
                              std::uint64_t packet_id, std::uint8_t error,
                              std::span<const std::uint8_t> body) {
    // lookup_mutex is free again once the record is taken, so on this path the callback may begin
    // another lookup.
    auto record = TakeRecord(lookup_mutex, pending_lookup, {user_id, packet_id});
    if (!record || !record->callback) {
        return;
    }
    const LookupReply reply = DecodeLookupReply(user_id, packet_id, error, body);
    record->callback(reply.result, reply.account_id, reply.npid);
}

// Turns a reply into result, account and name; account and name stay empty unless the result is
// zero. Error 26 is the ordinary answer for a name nobody has, so it is logged as information,
// while an unlisted error or a damaged body becomes ErrorServer.
NpHandler::LookupReply NpHandler::DecodeLookupReply(std::int32_t user_id, std::uint64_t packet_id,
                                                    std::uint8_t error,
                                                    std::span<const std::uint8_t> body) {
    if (error != 0) {
        if (error == 3) {
            return {ErrorInvalidArgument, 0, {}};
        }
        if (error == 26) {
            LOG_INFO(NpHandler, "LookupOnlineId: user_id={} pkt_id={} -> not found", user_id,
                     packet_id);
            return {ErrorUnknownOnlineId, 0, {}};
        }
        LOG_WARNING(NpHandler, "LookupOnlineId failed: error={}", error);
        return {ErrorServer, 0, {}};
    }
    if (body.size() < 4) {
        LOG_WARNING(NpHandler, "LookupOnlineId: truncated reply");
        return {ErrorServer, 0, {}};
    }
    const std::uint64_t length = VosNet::ReadU32(body, 0);
    if (length + 4 > body.size()) {
        LOG_WARNING(NpHandler, "LookupOnlineId: reply shorter than declared blob");
        return {ErrorServer, 0, {}};
    }
    vosnet::LookupOnlineIdReply reply;
    if (!reply.ParseFromArray(body.data() + 4, static_cast<int>(length))) {
        LOG_WARNING(NpHandler, "LookupOnlineId: could not parse reply");
        return {ErrorServer, 0, {}};
    }
    LOG_INFO(NpHandler, "LookupOnlineId: user_id={} pkt_id={} -> accountId={} npid='{}'", user_id,
             packet_id, reply.account_id(), VosNet::EscapeForLog(reply.npid()));
    return {0, reply.account_id(), reply.npid()};
}

// Always returns 12 bytes, cutting or padding the entry from the game's data. With two ids, label
// 1 gives the second, and label 2 gives the first with a warning. When the game has no ids the
// result is 12 NUL characters, which IsCommIdValid turns down.
std::string NpHandler::GetNpCommId(std::uint32_t service_label) {
    const auto& ids = Common::ElfInfo::Instance().np_comm_ids;
    if (ids.empty()) {
        return std::string(12, '\0');
    }
    // A label of 0x80000000 or more turns negative and so takes the fallback, as a label past the
    // end does.
    const auto signed_label = static_cast<std::int32_t>(service_label);
    std::string id;
    if (signed_label >= 0 && static_cast<std::size_t>(signed_label) < ids.size()) {
        id = ids[static_cast<std::size_t>(signed_label)];
    } else {
        LOG_WARNING(NpHandler,
                    "service_label={} >= npbind entry count {} — falling back to index 0",
                    service_label, ids.size());
        id = ids[0];
    }
    id.resize(12, '\0');
    return id;
}

bool NpHandler::IsCommIdValid(const std::string& comm_id) {
    return std::ranges::any_of(comm_id, [](char c) { return c != '\0'; });
}

namespace {

// The values 0 to 3 also index the `cut` and `sizes` arrays in OnLoginResult and bound its loop,
// so a new kind means enlarging both arrays and checking that loop's end.
enum FriendListKind : int { ListFriends, ListReceived, ListSent, ListBlocked };

const char* FriendListName(int list) {
    switch (list) {
    case ListFriends:
        return "friends";
    case ListReceived:
        return "received requests";
    case ListSent:
        return "sent requests";
    default:
        return "blocked users";
    }
}

const char* OnlineWord(bool online) {
    return online ? "online" : "offline";
}

void EraseNpid(std::vector<std::string>& list, const std::string& npid) {
    std::erase(list, npid);
}

void EraseFriend(std::vector<FriendList::Friend>& friends, const std::string& npid) {
    std::erase_if(friends, [&npid](const FriendList::Friend& f) { return f.npid == npid; });
}

bool Contains(const std::vector<std::string>& list, const std::string& npid) {
    return std::ranges::find(list, npid) != list.end();
}

} // namespace

// Tells whether a list may take one more entry; call it with friend_mutex held. The first refusal
// for a user and list is noted in `newly_full`, later ones are silent until DisconnectUser clears
// the mark, even if the list has shrunk meanwhile. So a server that keeps sending entries causes
// one warning per session, not one each.
bool NpHandler::HasRoom(std::int32_t user_id, int list, std::size_t size,
                        std::vector<int>& newly_full) {
    if (size < MaxFriendListEntries) {
        return true;
    }
    if (friend_caps_logged.try_emplace({user_id, list}, true).second) {
        newly_full.push_back(list);
    }
    return false;
}

// Kept apart from HasRoom so that callers can write the log after they have released friend_mutex.
void NpHandler::LogFullLists(std::int32_t user_id, const std::vector<int>& newly_full) const {
    for (const int list : newly_full) {
        LOG_WARNING(NpHandler, "user_id={} {} list is full ({} entries); further entries dropped",
                    user_id, FriendListName(list), MaxFriendListEntries);
    }
}

// Replaces the user's four lists with those of the login reply. They are built without the lock
// and moved in at the end, so GetFriendList sees the old state or the new one and no mixture. A
// failed login leaves the lists alone.
void NpHandler::OnLoginResult(std::int32_t user_id, const VosNet::LoginResult& result) {
    if (result.error != 0) {
        return;
    }
    std::vector<int> newly_full;
    FriendList fresh;
    bool cut[4] = {};
    // The reply's lists are the server's to size; a huge one is cut at the cap.
    const auto copy = [&cut](const std::vector<std::string>& from, std::vector<std::string>& to,
                             int list) {
        const std::size_t count = std::min(from.size(), MaxFriendListEntries);
        to.assign(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count));
        cut[list] = count < from.size();
    };
    const std::size_t friend_count = std::min(result.friends.size(), MaxFriendListEntries);
    fresh.friends.reserve(friend_count);
    for (std::size_t i = 0; i < friend_count; ++i) {
        fresh.friends.push_back({result.friends[i].npid, result.friends[i].online});
    }
    cut[ListFriends] = friend_count < result.friends.size();
    copy(result.friend_requests_received, fresh.received, ListReceived);
    copy(result.friend_requests_sent, fresh.sent, ListSent);
    copy(result.blocked, fresh.blocked, ListBlocked);
    // Read before `fresh` is moved into the table, since the log line below could not count on its
    // contents afterwards.
    const std::size_t sizes[4] = {fresh.friends.size(), fresh.received.size(), fresh.sent.size(),
                                  fresh.blocked.size()};
    {
        std::lock_guard lock{friend_mutex};
        friend_lists[user_id] = std::move(fresh);
        for (int list = ListFriends; list <= ListBlocked; ++list) {
            if (cut[list]) {
                // Passing the cap as the size makes HasRoom refuse for certain. The answer is
                // ignored; the call is there to record the cut list, so that it is warned about
                // once like any other full list.
                HasRoom(user_id, list, MaxFriendListEntries, newly_full);
            }
        }
    }
    LOG_INFO(NpHandler,
             "user_id={} friend state seeded: {} friends, {} received, {} sent, {} blocked",
             user_id, sizes[0], sizes[1], sizes[2], sizes[3]);
    LogFullLists(user_id, newly_full);
}

void NpHandler::OnFriendQuery(std::int32_t user_id, const std::string& from_npid) {
    LOG_INFO(NpHandler, "user_id={} FriendQuery from '{}'", user_id,
             VosNet::EscapeForLog(from_npid));
    std::vector<int> newly_full;
    {
        std::lock_guard lock{friend_mutex};
        auto& received = friend_lists[user_id].received;
        // The duplicate test comes first, so a repeated request from someone already listed isn't
        // mistaken for a dropped entry when the list is full. Indexing the map creates the lists
        // if no login reply has filled them yet.
        if (!Contains(received, from_npid) &&
            HasRoom(user_id, ListReceived, received.size(), newly_full)) {
            received.push_back(from_npid);
        }
    }
    LogFullLists(user_id, newly_full);
}

// A known friend has the online state updated and is not added twice. The pending requests in both
// directions are settled by the friendship, so they are removed even when the friend list itself
// had no room.
void NpHandler::OnFriendNew(std::int32_t user_id, const VosNet::FriendInfo& info) {
    LOG_INFO(NpHandler, "user_id={} FriendNew '{}' ({})", user_id, VosNet::EscapeForLog(info.npid),
             OnlineWord(info.online));
    std::vector<int> newly_full;
    {
        std::lock_guard lock{friend_mutex};
        FriendList& list = friend_lists[user_id];
        const auto it = std::ranges::find(list.friends, info.npid, &FriendList::Friend::npid);
        if (it != list.friends.end()) {
            it->online = info.online;
        } else if (HasRoom(user_id, ListFriends, list.friends.size(), newly_full)) {
            list.friends.push_back({info.npid, info.online});
        }
        EraseNpid(list.received, info.npid);
        EraseNpid(list.sent, info.npid);
    }
    LogFullLists(user_id, newly_full);
}

void NpHandler::OnFriendLost(std::int32_t user_id, const std::string& npid) {
    LOG_INFO(NpHandler, "user_id={} FriendLost '{}'", user_id, VosNet::EscapeForLog(npid));
    std::lock_guard lock{friend_mutex};
    EraseFriend(friend_lists[user_id].friends, npid);
}

void NpHandler::OnFriendStatus(std::int32_t user_id, const VosNet::FriendStatusInfo& info) {
    LOG_DEBUG(NpHandler, "user_id={} FriendStatus '{}' is {}", user_id,
              VosNet::EscapeForLog(info.npid), OnlineWord(info.online));
    std::vector<int> newly_full;
    {
        std::lock_guard lock{friend_mutex};
        auto& friends = friend_lists[user_id].friends;
        const auto it = std::ranges::find(friends, info.npid, &FriendList::Friend::npid);
        if (it != friends.end()) {
            // A status for someone who isn't listed adds that person, so the list also fills
            // itself from updates when an earlier notice was missing.
            it->online = info.online;
        } else if (HasRoom(user_id, ListFriends, friends.size(), newly_full)) {
            friends.push_back({info.npid, info.online});
        }
    }
    LogFullLists(user_id, newly_full);
}

// Returns a copy, so the caller can go through it without the lock while notifications change the
// original.
FriendList NpHandler::GetFriendList(std::int32_t user_id) const {
    std::lock_guard lock{friend_mutex};
    const auto it = friend_lists.find(user_id);
    return it == friend_lists.end() ? FriendList{} : it->second;
}

// Sends the command, then applies its expected effect to the local lists at once, without waiting
// for the server. Zero thus means that the command was handed to the client, not that the server
// agreed. The send is done before friend_mutex is taken, so a slow one doesn't hold up the
// notifications.
std::int32_t NpHandler::RunFriendCommand(std::int32_t user_id, const std::string& npid,
                                         FriendCommand command) {
    const auto client = FindClient(user_id);
    if (!client || !client->IsLoggedIn()) {
        return ErrorSignedOut;
    }
    const char* text = "";
    switch (command) {
    case FriendCommand::Add:
        client->SendFriendRequest(npid);
        text = "AddFriend";
        break;
    case FriendCommand::Remove:
        client->RemoveFriend(npid);
        text = "RemoveFriend";
        break;
    case FriendCommand::Block:
        client->BlockUser(npid);
        text = "AddBlock";
        break;
    case FriendCommand::Unblock:
        client->UnblockUser(npid);
        text = "RemoveBlock";
        break;
    }
    LOG_INFO(NpHandler, "user_id={} {} '{}'", user_id, text, VosNet::EscapeForLog(npid));
    std::vector<int> newly_full;
    {
        std::lock_guard lock{friend_mutex};
        FriendList& list = friend_lists[user_id];
        const auto drop = [&list, &npid] {
            EraseFriend(list.friends, npid);
            EraseNpid(list.received, npid);
            EraseNpid(list.sent, npid);
        };
        switch (command) {
        case FriendCommand::Add:
            // A request already pending in either direction adds nothing here, though the command
            // above was still sent.
            if (!Contains(list.received, npid) && !Contains(list.sent, npid) &&
                HasRoom(user_id, ListSent, list.sent.size(), newly_full)) {
                list.sent.push_back(npid);
            }
            break;
        case FriendCommand::Remove:
            drop();
            break;
        case FriendCommand::Block:
            // Blocking also ends the friendship and any requests between the two, and does so even
            // if the blocked list was full. Unblocking takes the name off that list but doesn't
            // bring back what was dropped.
            if (!Contains(list.blocked, npid) &&
                HasRoom(user_id, ListBlocked, list.blocked.size(), newly_full)) {
                list.blocked.push_back(npid);
            }
            drop();
            break;
        case FriendCommand::Unblock:
            EraseNpid(list.blocked, npid);
            break;
        }
    }
    LogFullLists(user_id, newly_full);
    return 0;
}

std::int32_t NpHandler::SendFriendRequest(std::int32_t user_id, const std::string& npid) {
    return RunFriendCommand(user_id, npid, FriendCommand::Add);
}

std::int32_t NpHandler::RemoveFriend(std::int32_t user_id, const std::string& npid) {
    return RunFriendCommand(user_id, npid, FriendCommand::Remove);
}

std::int32_t NpHandler::BlockUser(std::int32_t user_id, const std::string& npid) {
    return RunFriendCommand(user_id, npid, FriendCommand::Block);
}

std::int32_t NpHandler::UnblockUser(std::int32_t user_id, const std::string& npid) {
    return RunFriendCommand(user_id, npid, FriendCommand::Unblock);
}

// Takes online play away for the whole run, as a server that turns this client down would do the
// same on each retry. The session entry is left to CheckConnections, which disconnects the user
// when the client reports its connection gone; ScheduleReconnect then adds nothing, because
// IsOnlineOn is already false.
void NpHandler::OnClientRejected(std::int32_t user_id, const VosNet::ClientRejectedInfo& info) {
    TurnOnlineOff();
    {
        std::lock_guard lock{handler_mutex};
        reconnects.erase(user_id);
    }
    LOG_ERROR(NpHandler, "user_id={} signed out by the server (reason {}, version '{}'): {}",
              user_id, info.reason, VosNet::EscapeForLog(info.version),
              VosNet::EscapeForLog(info.message));
}

// Logs a refusal and changes no state. Service 1 is worded as matchmaking; for others the bare
// numbers are written.
void NpHandler::OnServiceUnavailable(std::int32_t user_id,
                                     const VosNet::ServiceUnavailableInfo& info) {
    if (info.service != 1) {
        LOG_INFO(NpHandler, "user_id={} server refused service {} (reason {})", user_id,
                 info.service, info.reason);
        return;
    }
    std::string text;
    switch (info.reason) {
    case 1:
        // A limit of zero means there are no figures to show. Otherwise 200 in use of 200 reads
        // "(200/200 players)".
        text = info.limit != 0
                   ? fmt::format("Online matchmaking is full right now ({}/{} players). Try "
                                 "again in a few minutes.",
                                 info.in_use, info.limit)
                   : "Online matchmaking is full right now. Try again in a few minutes.";
        break;
    case 2:
        text = "Your vosNet account isn't allowed to use online matchmaking.";
        break;
    case 3:
        text = "Online matchmaking is turned off on this vosNet server.";
        break;
    default:
        text = "The vosNet server refused online matchmaking.";
        break;
    }
    LOG_WARNING(NpHandler, "user_id={} matchmaking unavailable: {}", user_id, text);
}

void NpHandler::StartWorker() {
    bool expected = false;
    // Only the caller that turns `running` from false to true starts a thread, so several sign-ins
    // at once share one worker.
    if (!running.compare_exchange_strong(expected, true)) {
        return;
    }
    // A worker that ended earlier but was not joined has to be joined first: assigning to a
    // std::thread that is still joinable terminates the process.
    if (worker.joinable()) {
        worker.join();
    }
    worker = std::thread([this] { WorkerThread(); });
}

void NpHandler::ScheduleReconnect(std::int32_t user_id) {
    if (!IsOnlineOn()) {
        return;
    }
    std::lock_guard lock{handler_mutex};
    // Now counts nanoseconds, hence the factor: 1000 ms become 1,000,000,000. An existing entry is
    // overwritten, so each newly dropped session starts again from the shortest delay.
    reconnects[user_id] = {Now() + FirstReconnectDelayMs * 1'000'000, FirstReconnectDelayMs};
}

std::optional<NpHandler::ReconnectEntry> NpHandler::GetReconnectEntry(std::int32_t user_id) const {
    std::lock_guard lock{handler_mutex};
    const auto it = reconnects.find(user_id);
    return it == reconnects.end() ? std::nullopt : std::optional{it->second};
}

// Finds the sessions whose client has lost its connection and turns each into a timed retry. The
// ids are collected first because DisconnectUser and ScheduleReconnect both take handler_mutex,
// and the former erases from the map being read.
void NpHandler::CheckConnections() {
    std::vector<std::int32_t> dropped;
    {
        std::lock_guard lock{handler_mutex};
        for (const auto& [user_id, client] : sessions) {
            if (!client->IsConnected()) {
                dropped.push_back(user_id);
            }
        }
    }
    for (const std::int32_t user_id : dropped) {
        LOG_WARNING(NpHandler, "user_id={} connection dropped (network); will retry", user_id);
        DisconnectUser(user_id);
        ScheduleReconnect(user_id);
    }
}

void NpHandler::TryReconnect() {
    const std::int64_t now = Now();
    std::vector<std::int32_t> due;
    {
        std::lock_guard lock{handler_mutex};
        for (const auto& [user_id, entry] : reconnects) {
            // A user who has a session again, say through SignInUser, counts as due at once, so
            // the leftover entry is cleared below without waiting for its deadline.
            if (sessions.contains(user_id) || entry.deadline <= now) {
                due.push_back(user_id);
            }
        }
    }
    for (const std::int32_t user_id : due) {
        // Asked before each user because a single attempt can block for long; Shutdown then waits
        // for one attempt at most and not for the whole list.
        if (!running.load()) {
            return;
        }
        if (!IsOnlineOn()) {
            std::lock_guard lock{handler_mutex};
            // With online play off, the entry is removed and not postponed, as a retry would be
            // refused each time.
            reconnects.erase(user_id);
            continue;
        }
        // Must run without handler_mutex, which ConnectUser takes itself. It also returns false
        // for a user who is already signed in, which is why the test below looks in `sessions`
        // too.
        const bool connected = ConnectUserById(user_id);
        std::lock_guard lock{handler_mutex};
        // Looked up afresh after the attempt: SignOutUser may have removed the entry in the
        // meantime, and then a failed attempt must not bring it back.
        const auto it = reconnects.find(user_id);
        if (connected || sessions.contains(user_id)) {
            reconnects.erase(user_id);
            LOG_INFO(NpHandler, "user_id={} reconnected to vosNet", user_id);
        } else if (it != reconnects.end()) {
            // Doubles the wait up to the cap, so 1000 ms becomes 2000 and then 4000. The deadline
            // is counted from a new reading of the clock, because the attempt may have used up
            // much of the delay if it were counted from `now`.
            it->second.delay = std::min(it->second.delay * 2, MaxReconnectDelayMs);
            it->second.deadline = Now() + it->second.delay * 1'000'000;
            LOG_DEBUG(NpHandler, "user_id={} reconnect failed; next attempt in {}ms", user_id,
                      it->second.delay);
        }
    }
}

// Sleeps, looks for dropped sessions, then retries those that are due, until Shutdown clears
// `running`. The flag is read once per round, so stopping can take as long as the sleep.
void NpHandler::WorkerThread() {
    while (running.load()) {
        // The nanosecond field must stay below 1,000,000,000, so WorkerPeriodMs has to be under
        // 1000. With a larger value nanosleep fails at once and the loop would run without a
        // pause.
        timespec rest{0, WorkerPeriodMs * 1'000'000};
        // A signal ends the sleep early and leaves the remaining time in `rest`, so the next pass
        // sleeps just that remainder and the period keeps its length.
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
        CheckConnections();
        TryReconnect();
    }
}

} // namespace Libraries::Np
