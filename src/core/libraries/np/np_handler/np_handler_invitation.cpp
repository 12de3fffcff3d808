// Session invitations: the invitations that push events announced, kept per user until the
// player accepts or declines them, the SESSION_INVITATION system-service event through which an
// accepted one reaches the game, and invitations sent with one POST to the web-API server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "common/logging/log.h"
#include "core/libraries/network/http_client/http_client.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/system/systemservice.h"
#include "vosnet/packet.h"

namespace Libraries::Np {

namespace {

// Keeps a list of pending invitations per user behind invitation_mutex: listing copies entries
// out, accepting and declining erase them. Accepting takes the entry out under the lock and, after
// releasing it, packs it into a fixed-layout event that is pushed to the system service. Sending
// touches none of that state: it checks the arguments, server address and token first, builds a
// multipart body around a JSON object, then waits for the HTTP answer. The escaping helpers keep
// quotes, control characters and slashes in ids or messages from changing the structure of the
// JSON or the path.
constexpr std::uint32_t SessionInvitationEventType = 0x10000002;
constexpr HttpClient::Timeouts InviteTimeouts{std::chrono::seconds{5}, std::chrono::seconds{5},
                                              std::chrono::seconds{10}};

// The event's data as the game reads it.
constexpr std::size_t SessionIdOffset = 0;
// The limits stay below the distance to the next field, so a cut text still ends in a zero byte:
// 44 bytes end at 44 and the next field starts at 48.
constexpr std::size_t SessionIdLimit = 44;
constexpr std::size_t InvitationIdOffset = 48;
constexpr std::size_t InvitationIdLimit = 59;
constexpr std::size_t FlagOffset = 112;
constexpr std::size_t OnlineIdOffset = 120;
constexpr std::size_t UserIdOffset = 140;
constexpr std::size_t ReferralOnlineIdOffset = 144;
constexpr std::size_t ReferralAccountIdOffset = 168;
// Used for both online ids. 120 + 16 = 136 leaves four zero bytes before the user id at 140, and
// 144 + 16 = 160 leaves eight before the account id at 168.
constexpr std::size_t OnlineIdLimit = 16;

// Copies a C string of at most `limit` bytes; the rest of the field stays zero.
void PutText(std::uint8_t* data, std::size_t offset, const std::string& text, std::size_t limit) {
    // Stops at an embedded zero byte as well as at the limit, so nothing behind a terminator is
    // copied. With the limit of 16, a text of 20 bytes gives 16 and one of 5 gives 5.
    const std::size_t length = strnlen(text.c_str(), std::min(text.size(), limit));
    std::memcpy(data + offset, text.data(), length);
}

template <typename T>
void PutValue(std::uint8_t* data, std::size_t offset, T value) {
    // memcpy writes the value in the host's byte order and needs neither alignment nor a typed
    // object at that place. The width is that of T, so the caller's variable type decides how many
    // bytes of the event are filled.
    std::memcpy(data + offset, &value, sizeof(value));
}

// Milliseconds since the epoch on the wall clock, the unit that valid_until is compared in. A
// steady clock would not do, since its start has no relation to a date.
std::int64_t SystemNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Escapes the text for the inside of a JSON string; the caller adds the surrounding quotes. Bytes
// from 0x80 up pass through unchanged, so UTF-8 text stays UTF-8.
std::string NpHandler::JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
            // compare below 0x20 and be escaped as a control character.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
            break;
        }
    }
    return out;
}

// Percent-encodes every byte outside letters, digits and the four marks - . _ ~, one byte at a
// time. A slash, 0x2F, becomes %2F: the high half 2 picks '2' and the low half 15 picks 'F'. A
// slash in an id thus cannot split the path into further segments.
std::string NpHandler::EncodePathSegment(const std::string& text) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

// Returns true only for status 200 or 204. The call waits for the HTTP exchange, so the calling
// thread can be held up while the server is slow. Each failure is logged here and the caller
// learns just that it failed.
bool NpHandler::SendSessionInvitation(std::int32_t user_id, const std::string& session_id,
                                      const std::vector<std::string>& recipients,
                                      const std::string& message) {
    if (session_id.empty() || recipients.empty()) {
        LOG_ERROR(NpHandler, "empty session_id or recipient list");
        return false;
    }
    const std::string address = WebApiServerAddress();
    if (address.empty()) {
        LOG_ERROR(NpHandler, "WebAPI server address is empty");
        return false;
    }
    const std::string token = GetBearerToken(user_id);
    if (token.empty()) {
        LOG_ERROR(NpHandler, "no bearer token for user_id={}", user_id);
        return false;
    }
    // Only an address that has "://" is checked here, which gives a foreign scheme its own log
    // line. An address without a scheme goes on to ParseOrigin, which decides whether it can be
    // used.
    if (const auto end = address.find("://"); end != std::string::npos) {
        const std::string scheme = address.substr(0, end);
        if (scheme != "http" && scheme != "https") {
            LOG_ERROR(NpHandler, "WebAPI server address has the unsupported scheme '{}'",
                      VosNet::EscapeForLog(scheme));
            return false;
        }
    }
    const std::optional<HttpClient::Origin> origin = HttpClient::ParseOrigin(address);
    if (!origin) {
        LOG_ERROR(NpHandler, "WebAPI server address '{}' names no http or https server",
                  VosNet::EscapeForLog(address));
        return false;
    }

    // For the recipients a and b and the message hi the object is {"to":["a","b"],"message":"hi"}.
    // An empty message leaves its key out altogether.
    std::string json = "{\"to\":[";
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        json += i == 0 ? "\"" : ",\"";
        json += JsonEscape(recipients[i]);
        json += '"';
    }
    json += ']';
    if (!message.empty()) {
        json += ",\"message\":\"" + JsonEscape(message) + '"';
    }
    json += '}';
    // The same string must stand in the Content-Type header and around the part, or the server
    // could not find the part. User 5 gives orvaneinvite5; the closing line has two more dashes at
    // its end.
    const std::string boundary = "orvaneinvite" + std::to_string(user_id);
    const std::string body = "--" + boundary +
                             "\r\n"
                             "Content-Type: application/json; charset=utf-8\r\n"
                             "Content-Description: invitation-request\r\n\r\n" +
                             json + "\r\n--" + boundary + "--\r\n";
    // The id is the server's text: one path segment, whatever it holds.
    const std::string path = "/v1/sessions/" + EncodePathSegment(session_id) + "/invitations";

    int status = -1; // no response
    // Handed to the client and to Send alike, so that after a failure it can tell whether the
    // headers grew too large or the transfer stalled.
    HttpClient::Budget budget;
    HttpClient::WatchedClient watched =
        HttpClient::MakeWatchedClient(*origin, budget, InviteTimeouts);
    httplib::Request request;
    request.method = "POST";
    request.path = path;
    request.headers = {{"Authorization", "Bearer " + token},
                       {"Content-Type", "multipart/mixed; boundary=" + boundary}};
    request.body = body;
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    if (HttpClient::Send(*watched.client, request, response, error, budget)) {
        // Any other failure of Send leaves status at -1 and ends in the "no response" line below.
        status = response.status;
    } else if (budget.headers_overflowed || budget.stalled != HttpClient::Stall::None ||
               watched.watch->Stopped()) {
        LOG_ERROR(NpHandler, "POST {} failed: {}", path,
                  HttpClient::FailureText(error, budget, watched.watch.get()));
        return false;
    }
    if (status < 0) {
        LOG_ERROR(NpHandler, "POST {} failed (no response)", path);
        return false;
    }
    if (status != 200 && status != 204) {
        LOG_ERROR(NpHandler, "POST {} -> HTTP {}", path, status);
        return false;
    }
    LOG_INFO(NpHandler, "sent invite to {} recipient(s) for session '{}'", recipients.size(),
             VosNet::EscapeForLog(session_id));
    return true;
}

// Returns copies, so the caller may use the list without the lock. Expired entries are passed over
// but stay stored, as this method is const.
std::vector<SessionInvitation> NpHandler::GetSessionInvitations(std::int32_t user_id) const {
    std::lock_guard lock{invitation_mutex};
    const auto it = invitations.find(user_id);
    if (it == invitations.end()) {
        return {};
    }
    const std::int64_t now = SystemNowMs();
    std::vector<SessionInvitation> listed;
    for (const SessionInvitation& invitation : it->second) {
        // A valid_until of 0 means no expiry. With now at 1000, an entry valid until 1000 is still
        // listed and one valid until 999 is not.
        if (invitation.valid_until == 0 || invitation.valid_until >= now) {
            listed.push_back(invitation);
        }
    }
    return listed;
}

// Finding and removing happen under one lock, so two calls with the same id cannot both succeed:
// the second finds nothing and returns false.
bool NpHandler::AcceptSessionInvitation(std::int32_t user_id, const std::string& invitation_id) {
    std::optional<SessionInvitation> taken;
    {
        std::lock_guard lock{invitation_mutex};
        if (const auto it = invitations.find(user_id); it != invitations.end()) {
            auto& list = it->second;
            const auto found =
                std::ranges::find(list, invitation_id, &SessionInvitation::invitation_id);
            if (found != list.end()) {
                // The entry is moved out before the erase, since the event needs its fields after
                // the list has let go of it.
                taken = std::move(*found);
                list.erase(found);
            }
        }
    }
    if (!taken) {
        LOG_ERROR(NpHandler, "no pending invite '{}' for user_id={}",
                  VosNet::EscapeForLog(invitation_id), user_id);
        return false;
    }
    // Posted with invitation_mutex already released, so the system service's own work never runs
    // under that lock.
    PostSessionInvitationEvent(user_id, taken->session_id, invitation_id, taken->to_online_id,
                               taken->from_online_id, taken->from_account_id);
    LOG_INFO(NpHandler, "accepted '{}' session='{}'", VosNet::EscapeForLog(invitation_id),
             VosNet::EscapeForLog(taken->session_id));
    return true;
}

// An unknown user or id is no error here, unlike in AcceptSessionInvitation. No event is posted,
// so the game does not hear of the refusal through this path.
void NpHandler::DeclineSessionInvitation(std::int32_t user_id, const std::string& invitation_id) {
    std::lock_guard lock{invitation_mutex};
    const auto it = invitations.find(user_id);
    if (it == invitations.end()) {
        return;
    }
    std::erase_if(it->second, [&](const SessionInvitation& stored) {
        return stored.invitation_id == invitation_id;
    });
    LOG_INFO(NpHandler, "dismissed '{}' for user_id={}", VosNet::EscapeForLog(invitation_id),
             user_id);
}

// Fills the event at the offsets above. An empty invitation_id is allowed: its field stays zero
// and the flag becomes 0 instead of 1.
void NpHandler::PostSessionInvitationEvent(std::int32_t user_id, const std::string& session_id,
                                           const std::string& invitation_id,
                                           const std::string& online_id,
                                           const std::string& referral_online_id,
                                           std::uint64_t referral_account_id) {
    auto event = std::make_unique<SystemService::OrbisSystemServiceEvent>();
    // Must come before the PutText calls, which write no terminator and rely on the zeros behind
    // each text.
    std::memset(event.get(), 0, sizeof(*event));
    event->event_type = SessionInvitationEventType;
    std::uint8_t* const data = event->data;
    const std::int32_t flag = invitation_id.empty() ? 0 : 1;
    PutText(data, SessionIdOffset, session_id, SessionIdLimit);
    PutText(data, InvitationIdOffset, invitation_id, InvitationIdLimit);
    PutValue(data, FlagOffset, flag);
    PutText(data, OnlineIdOffset, online_id, OnlineIdLimit);
    PutValue(data, UserIdOffset, user_id);
    PutText(data, ReferralOnlineIdOffset, referral_online_id, OnlineIdLimit);
    PutValue(data, ReferralAccountIdOffset, referral_account_id);
    SystemService::PushSystemServiceEvent(*event);
    LOG_INFO(NpHandler,
             "Posted SESSION_INVITATION user_id={} session='{}' invitation='{}' flag={} "
             "onlineId='{}' referral='{}'({})",
             user_id, VosNet::EscapeForLog(session_id), VosNet::EscapeForLog(invitation_id), flag,
             VosNet::EscapeForLog(online_id), VosNet::EscapeForLog(referral_online_id),
             referral_account_id);
}

} // namespace Libraries::Np
