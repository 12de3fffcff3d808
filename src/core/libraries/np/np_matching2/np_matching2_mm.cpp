/*
 * Sends matching requests to the server through one bound VosNet client and turns the replies into
 * scheduled events for the game. MmSubmitRequest records a pending entry under the client and
 * packet id; OnMatchingReply takes that entry out, builds the reply structures and schedules the
 * event. Signaling lookups take a separate path: RequestSignalingInfos blocks its caller until
 * OnSignalingReply fills the matching waiter or the wait runs out. Both paths share the static
 * binding, which SetMmVosNetClient must fill before requests can reach a server. Replacing the
 * client ends the requests still pending on the old one.
 */
#include "core/libraries/np/np_matching2/np_matching2_mm.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "common/logging/log.h"
#include "core/libraries/net/net.h"
#include "core/libraries/net/net_upnp.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_requests.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "core/libraries/np/np_signaling/np_signaling_state.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"
#include "vosnet/client.h"
#include "vosnet/vosnet.pb.h"

namespace Libraries::Np::NpMatching2 {

namespace {

// Goes into every context event scheduled here, for success and failure alike; the error code
// tells the two apart.
constexpr std::uint8_t CauseServerReply = 11;
// The longest time RequestSignalingInfos holds up its caller while it waits for an answer.
constexpr auto SignalingReplyWait = std::chrono::seconds(5);

// Packet ids count from 1 on every client, so an entry is known by both.
using PendingKey = std::pair<const VosNet::VosNetClient*, std::uint64_t>;

// One blocked RequestSignalingInfos call. `answered` is separate from `error` because an error of
// 0 is itself a real answer.
struct SignalingWaiter {
    bool answered = false;
    std::uint8_t error = 0;
    std::vector<std::uint8_t> payload;
};

// Each mutex guards the fields declared beneath it. No function here holds two of them at once, so
// there is no lock order to keep; a change that nests them would have to set one.
struct MmClientBinding {
    std::mutex mutex;
    std::shared_ptr<VosNet::VosNetClient> client;
    bool matching2Enabled = false;
    // Both values are written together with the client. The port is already in network byte order
    // and is 0 while matching2 is disabled.
    std::uint32_t signalingAddr = 0;
    std::uint16_t signalingPort = 0;

    std::mutex pendingMutex;
    // An entry leaves either through its reply or through a change of client. Whichever side
    // erases it under pendingMutex also ends it, so a request is not completed twice.
    std::map<PendingKey, PendingMatchingRequest> pending;

    // A command-105 reply is kept only while its waiter waits for it.
    std::mutex signalingMutex;
    // Shared by all waiters, so a wake-up does not say whose answer came: each waiter has to check
    // its own entry.
    std::condition_variable signalingSignal;
    std::map<PendingKey, SignalingWaiter> signalingWaiters;
};

// Built on the first call, which C++ makes safe when several threads arrive together, and the same
// object is returned from then on.
MmClientBinding& Binding() {
    static MmClientBinding binding;
    return binding;
}

// Start and stop complete as context events, which carry neither a request id nor reply data; the
// other events complete as request events.
bool IsContextEvent(std::uint16_t event) {
    return event == EventContextStarted || event == EventContextStopped;
}

void ScheduleContextEvent(const ContextPtr& ctx, std::uint16_t ctx_id, std::uint16_t event,
                          std::int32_t error) {
    Matching2Event out = EventNow(Matching2EventType::CONTEXT, ctx, ctx_id);
    out.contextEvent = event;
    out.contextEventCause = CauseServerReply;
    out.errorCode = error;
    ScheduleEvent(std::move(out));
}

// `data` is a raw pointer into what `payload` owns, so the two must travel in the same event. Both
// are null when there is nothing to hand over.
void ScheduleRequestEvent(const ContextPtr& ctx, std::uint16_t ctx_id, std::uint32_t req_id,
                          std::uint16_t event, std::int32_t error, RequestCallback callback,
                          void* callback_arg, const void* data, PayloadPtr payload) {
    Matching2Event out = EventNow(Matching2EventType::REQUEST, ctx, ctx_id);
    out.reqId = req_id;
    out.requestEvent = event;
    out.errorCode = error;
    out.requestCallback = callback;
    out.requestCallbackArg = callback_arg;
    out.requestData = data;
    out.payload = std::move(payload);
    ScheduleEvent(std::move(out));
}

// Ends an entry with its event and `error`; a request event carries the data `build` makes
// for it, with the payload that holds that data. The context when a request event went out,
// else null.
template <typename Build>
ContextPtr EndEntry(const PendingMatchingRequest& entry, std::int32_t error, Build build) {
    // The entry holds only the context id, so the context is looked up again at the end. If it has
    // gone in the meantime, the entry ends with no event at all.
    const ContextPtr ctx = FindContext(entry.ctxId);
    if (!ctx) {
        return nullptr;
    }
    // Returns before `build` is called, so the body of a start or stop reply is never parsed.
    if (IsContextEvent(entry.event)) {
        ScheduleContextEvent(ctx, entry.ctxId, entry.event, error);
        return nullptr;
    }
    // `build` has to run as its own statement: it fills `payload`, which the next call moves away.
    PayloadPtr payload;
    const void* data = build(*ctx, payload);
    ScheduleRequestEvent(ctx, entry.ctxId, entry.reqId, entry.event, error, entry.callback,
                         entry.callbackArg, data, std::move(payload));
    return ctx;
}

// An entry that no reply will complete any more ends with its event and `error`.
void EndPendingRequest(const PendingMatchingRequest& entry, std::int32_t error) {
    EndEntry(entry, error, [](ContextObject&, PayloadPtr&) -> const void* { return nullptr; });
}

// The reply parsed from the body and built into the form the request asked for; null when the
// body does not parse.
template <typename Reply, typename Plain, typename AForm>
const void* Build(const std::string& body, bool a_variant, Plain plain, AForm a_form) {
    Reply reply;
    if (!reply.ParseFromString(body)) {
        return nullptr;
    }
    // The two builders may return different pointer types, and the conditional operator needs one
    // common type, hence the casts.
    return a_variant ? static_cast<const void*>(a_form(reply))
                     : static_cast<const void*>(plain(reply));
}

template <typename Reply>
const void* BuildCreateJoin(ContextObject& ctx, CallbackPayload& payload, const std::string& body,
                            bool a_variant) {
    Reply reply;
    // The room is learnt only from a reply that carries it.
    if (!reply.ParseFromString(body) || !reply.has_response()) {
        return nullptr;
    }
    return a_variant ? static_cast<const void*>(
                           BuildCreateJoinRoomPayloadA(ctx, payload, reply.response()))
                     : static_cast<const void*>(
                           BuildCreateJoinRoomPayload(ctx, payload, reply.response()));
}

// The console structures of one successful reply, by the event it completes.
const void* BuildReplyData(ContextObject& ctx, CallbackPayload& payload,
                           const PendingMatchingRequest& entry, const std::string& body) {
    // The variant comes from the request, not from the event. GetUserInfoList has a single event
    // for both forms, so the event alone could not decide.
    const bool a = entry.aVariant;
    switch (entry.event) {
    case MmEvent::CreateJoinRoom:
    case MmEvent::CreateJoinRoomA:
        return BuildCreateJoin<vosnet::CreateRoomReply>(ctx, payload, body, a);
    case MmEvent::JoinRoom:
    case MmEvent::JoinRoomA:
        return BuildCreateJoin<vosnet::JoinRoomReply>(ctx, payload, body, a);
    case MmEvent::LeaveRoom: {
        vosnet::LeaveRoomReply reply;
        if (!reply.ParseFromString(body)) {
            return nullptr;
        }
        // This case does more than build data: the room's peers are handled here too. A reply that
        // does not parse returns above and leaves them untouched.
        QueueMatching2DeadForRoomPeers(ctx, reply.room_id(), SignalingLocalEnded);
        return BuildLeaveRoomPayload(ctx, payload, reply);
    }
    case MmEvent::SearchRoom:
    case MmEvent::SearchRoomA:
        return Build<vosnet::SearchRoomReply>(
            body, a, [&](const auto& r) { return BuildSearchRoomPayload(payload, r); },
            [&](const auto& r) { return BuildSearchRoomPayloadA(payload, r); });
    case MmEvent::GetWorldInfoList:
        // World lists have one form only. The variant is fixed to false and the same builder fills
        // both places, just to satisfy the template.
        return Build<vosnet::GetWorldInfoListReply>(
            body, false, [&](const auto& r) { return BuildWorldInfoListPayload(payload, r); },
            [&](const auto& r) { return BuildWorldInfoListPayload(payload, r); });
    case MmEvent::GetRoomDataExternalList:
    case MmEvent::GetRoomDataExternalListA:
        return Build<vosnet::GetRoomDataExternalListReply>(
            body, a, [&](const auto& r) { return BuildGetRoomDataExternalListPayload(payload, r); },
            [&](const auto& r) { return BuildGetRoomDataExternalListPayloadA(payload, r); });
    case MmEvent::GetRoomMemberDataExternalList:
    case MmEvent::GetRoomMemberDataExternalListA:
        return Build<vosnet::GetRoomMemberDataExternalListReply>(
            body, a,
            [&](const auto& r) { return BuildGetRoomMemberDataExternalListPayload(payload, r); },
            [&](const auto& r) { return BuildGetRoomMemberDataExternalListPayloadA(payload, r); });
    case MmEvent::GetUserInfoList:
        return Build<vosnet::GetUserInfoListReply>(
            body, a, [&](const auto& r) { return BuildGetUserInfoListPayload(payload, r); },
            [&](const auto& r) { return BuildGetUserInfoListPayloadA(payload, r); });
    // Null data does not change the error: the caller still schedules the event with the code the
    // server sent.
    default:
        return nullptr;
    }
}

// Lists the plain and A events alike, since a successful reply to any of the four leads to a
// refresh of the room's peers.
bool IsCreateOrJoin(std::uint16_t event) {
    return event == MmEvent::CreateJoinRoom || event == MmEvent::JoinRoom ||
           event == MmEvent::CreateJoinRoomA || event == MmEvent::JoinRoomA;
}

void OnSignalingReply(const VosNet::VosNetClient* client, std::uint64_t packet_id,
                      std::uint8_t error, std::span<const std::uint8_t> payload) {
    auto& binding = Binding();
    {
        std::lock_guard lock{binding.signalingMutex};
        const auto found = binding.signalingWaiters.find({client, packet_id});
        // A reply that comes after the timeout finds no waiter, and a second reply with the same
        // id finds one already answered. Both are dropped, so the first answer stands.
        if (found == binding.signalingWaiters.end() || found->second.answered) {
            LOG_DEBUG(Lib_NpMatching2, "signaling reply pkt_id={} dropped: nobody waits for it",
                      packet_id);
            return;
        }
        found->second.answered = true;
        found->second.error = error;
        // The span only borrows its bytes, while the waiting thread reads them later, so they are
        // copied.
        found->second.payload.assign(payload.begin(), payload.end());
    }
    // Wakes everyone, as notify_one could pick a thread waiting for another packet. The flag was
    // set under the mutex, so the wake-up cannot be missed.
    binding.signalingSignal.notify_all();
}

} // namespace

// Reads a 4-byte little-endian length followed by that many body bytes. For 03 00 00 00 61 62 63
// the size is 7 and the length 3, which fits in 7 - 4, so the result is "abc". Malformed input and
// a length of 0 both give an empty string.
std::string ReadMmPayloadBody(const std::uint8_t* begin, const std::uint8_t* end) {
    // Must come before the subtraction: a negative distance cast to unsigned would look like a
    // huge buffer.
    if (begin == nullptr || end < begin) {
        return {};
    }
    const auto size = static_cast<std::uint64_t>(end - begin);
    if (size < 4) {
        return {};
    }
    // Each byte is widened before its shift; a top byte of 0x80 or more shifted by 24 would not
    // fit in a signed 32-bit int.
    const std::uint64_t length =
        static_cast<std::uint64_t>(begin[0]) | static_cast<std::uint64_t>(begin[1]) << 8 |
        static_cast<std::uint64_t>(begin[2]) << 16 | static_cast<std::uint64_t>(begin[3]) << 24;
    // `size` is at least 4 here, so the subtraction cannot wrap. Bytes after the body are ignored:
    // with size 10 and length 3, three trailing bytes are left unread.
    if (length > size - 4) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(begin + 4), length);
}

void DeliverRoomEvent(const VosNet::RoomEventInfo& info) {
    HandleRoomEvent(info);
}

void DeliverRoomMessage(const VosNet::RoomMessageInfo& info) {
    HandleRoomMessage(info);
}

// Binds a client, or unbinds when `client` is null. The binding is swapped first, then the old
// requests are taken out, then signaling is set up, and the events for the old requests go out
// last.
void SetMmVosNetClient(std::shared_ptr<VosNet::VosNetClient> client, std::string_view host,
                       std::uint16_t port) {
    auto& binding = Binding();
    bool enabled = false;
    std::uint32_t address = 0;
    std::uint16_t signaling_port = 0;
    std::shared_ptr<VosNet::VosNetClient> previous;
    {
        std::lock_guard lock{binding.mutex};
        // `previous` lives until the function returns. The old client is therefore not destroyed
        // under the mutex, and its address cannot be reused by another client while entries are
        // compared by pointer.
        previous = std::exchange(binding.client, client);
        if (client) {
            enabled = client->IsMatching2Enabled();
            address = client->GetServerAddress();
        }
        // The host text is used only when there is no client or the client reports no address.
        if (address == 0) {
            address = ParseIpv4(host);
        }
        // Signaling uses the port after the main one, in network byte order: 3000 gives 3001,
        // which is 0x0BB9 and is stored as 0xB90B on a little-endian machine.
        signaling_port = enabled ? Net::sceNetHtons(static_cast<std::uint16_t>(port + 1)) : 0;
        binding.matching2Enabled = enabled;
        binding.signalingAddr = address;
        binding.signalingPort = signaling_port;
    }
    LOG_INFO(Lib_NpMatching2, "VosNet features: matching2_enabled={}", enabled);

    // Replies to the old client's requests will not be taken any more: end them now, so the
    // game is not left waiting.
    std::vector<PendingMatchingRequest> ended;
    // Binding the same client again, for instance to pick up a changed feature flag, keeps its
    // requests pending.
    if (previous != client) {
        std::lock_guard lock{binding.pendingMutex};
        for (auto it = binding.pending.begin(); it != binding.pending.end();) {
            // With a null client this matches every entry. Entries are copied out here so that
            // their events can be scheduled after pendingMutex is released.
            if (it->first.first != client.get()) {
                ended.push_back(it->second);
                it = binding.pending.erase(it);
            } else {
                ++it;
            }
        }
    }

    Net::UPnPClient::Instance().SetMatching2Enabled(enabled);
    if (client) {
        const NpSignaling::SignalingTransportHooks hooks = NpSignaling::P2PTransportHooks();
        NpSignaling::SetTransportHooks(&hooks);
        // The signaling code calls back into RequestSignalingInfos only while matching2 is
        // enabled; an empty requester removes that path.
        NpSignaling::SetSignalingInfoRequester(
            enabled ? NpSignaling::SignalingInfoRequester{RequestSignalingInfos}
                    : NpSignaling::SignalingInfoRequester{});
        NpSignaling::SetMatching2SignalingEnabled(enabled);
        NpSignaling::SetSignalingServerAddress(address, signaling_port);
        if (!enabled) {
            StopMatching2Signaling();
        }
    } else {
        // Without a client, every setting made in the branch above is put back to empty, false or
        // zero.
        const NpSignaling::SignalingTransportHooks none{};
        NpSignaling::SetTransportHooks(&none);
        NpSignaling::SetSignalingInfoRequester({});
        NpSignaling::SetMatching2SignalingEnabled(false);
        NpSignaling::SetSignalingServerAddress(0, 0);
        StopMatching2Signaling();
    }

    for (const auto& entry : ended) {
        LOG_WARNING(Lib_NpMatching2,
                    "ctx={} reqId={} event={:#x} ended: its client is no longer bound", entry.ctxId,
                    entry.reqId, entry.event);
        EndPendingRequest(entry, ErrContextNotFound);
    }
}

// Returning 0 means that the outcome arrives as an event, even when the request has already
// failed. A nonzero result means that no event was scheduled and the caller must deal with the
// error itself.
std::int32_t MmSubmitRequest(std::uint16_t ctx_id, std::uint32_t req_id, std::uint16_t event,
                             std::uint16_t command, std::vector<std::uint8_t> body,
                             bool a_variant) {
    auto& binding = Binding();
    std::shared_ptr<VosNet::VosNetClient> client;
    bool enabled = false;
    {
        // The copied shared pointer keeps the client alive through the send, even if another
        // thread binds a new one meanwhile.
        std::lock_guard lock{binding.mutex};
        client = binding.client;
        enabled = binding.matching2Enabled;
    }
    const ContextPtr ctx = FindContext(ctx_id);
    if (!ctx) {
        LOG_ERROR(Lib_NpMatching2, "cmd={} invalid ctx={}", command, ctx_id);
        return ErrContextNotFound;
    }
    const bool connected = client && client->IsLoggedIn();
    if (!connected && event == EventContextStopped) {
        // The stop export completes the stop itself on this answer.
        LOG_ERROR(Lib_NpMatching2, "cmd={} not connected", command);
        return ErrContextNotFound;
    }
    // Taken only after the returns that schedule no event, since from here on each path passes the
    // callback on or completes a context event.
    const auto [callback, callback_arg] = TakeRequestCallback(ctx);
    if (!connected) {
        // The request id is already the game's: it gets its answer, not a silence.
        LOG_ERROR(Lib_NpMatching2, "cmd={} not connected", command);
        // Only a start needs this branch, because a stop without a connection has already returned
        // above.
        if (event == EventContextStarted) {
            ScheduleContextEvent(ctx, ctx_id, event, ErrContextNotFound);
        } else {
            ScheduleRequestEvent(ctx, ctx_id, req_id, event, ErrContextNotFound, callback,
                                 callback_arg, nullptr, nullptr);
        }
        return 0;
    }

    // Context start and stop go to the server even when matching2 is disabled; other requests need
    // it enabled.
    if (IsContextEvent(event) || enabled) {
        LOG_INFO(Lib_NpMatching2,
                 "ctx={} reqId={} event={:#x} cmd={} aVariant={} callback={:#x} arg={}", ctx_id,
                 req_id, event, command, a_variant, reinterpret_cast<std::uintptr_t>(callback),
                 fmt::ptr(callback_arg));
        std::uint64_t packet_id = 0;
        {
            // Held across the send: a reply that comes at once still finds its entry.
            std::lock_guard lock{binding.pendingMutex};
            packet_id = client->SendRequest(command, body);
            // Packet id 0 means that nothing was sent, so no reply could ever remove an entry
            // stored under it.
            if (packet_id != 0) {
                binding.pending[{client.get(), packet_id}] = PendingMatchingRequest{
                    client.get(), ctx_id, req_id, event, a_variant, callback, callback_arg};
            }
        }
        if (packet_id == 0) {
            // Nothing was queued (the body is larger than a packet): answer as refused.
            LOG_ERROR(Lib_NpMatching2, "cmd={} ctx={} reqId={} not sent", command, ctx_id, req_id);
            // This entry never enters the map. It is built only so that EndPendingRequest can
            // choose between a context event and a request event.
            PendingMatchingRequest entry{client.get(), ctx_id,   req_id,      event,
                                         a_variant,    callback, callback_arg};
            EndPendingRequest(entry, ErrInvalidArgument);
            return 0;
        }
        LOG_DEBUG(Lib_NpMatching2, "submit cmd={} pkt_id={} ctx={} reqId={}", command, packet_id,
                  ctx_id, req_id);
        return 0;
    }

    LOG_INFO(Lib_NpMatching2,
             "matching2 backend disabled; failing ctx={} reqId={} event={:#x} cmd={}", ctx_id,
             req_id, event, command);
    // With matching2 disabled, the world list still succeeds with a single world whose id is 1.
    // Other requests fail with ErrMatchingDisabled.
    if (event == MmEvent::GetWorldInfoList) {
        LOG_INFO(Lib_NpMatching2, "matching2 backend disabled; returning empty world");
        vosnet::GetWorldInfoListReply reply;
        auto* world = reply.add_worlds();
        world->set_world_id(1);
        auto payload = std::make_shared<CallbackPayload>();
        // Built before the call below, which moves `payload` away; `data` stays valid because the
        // event then owns the payload.
        const void* data = BuildWorldInfoListPayload(*payload, reply);
        ScheduleRequestEvent(ctx, ctx_id, req_id, event, 0, callback, callback_arg, data,
                             std::move(payload));
        return 0;
    }
    ScheduleRequestEvent(ctx, ctx_id, req_id, event, ErrMatchingDisabled, callback, callback_arg,
                         nullptr, nullptr);
    return 0;
}

void OnMatchingReply(const VosNet::VosNetClient* client, std::uint16_t command,
                     std::uint64_t packet_id, std::uint8_t error,
                     std::span<const std::uint8_t> payload) {
    // Signaling lookups have waiters rather than pending entries, so they must branch off before
    // the search below, which would report them as unknown.
    if (command == MmCommand::RequestSignalingInfos) {
        OnSignalingReply(client, packet_id, error, payload);
        return;
    }
    auto& binding = Binding();
    PendingMatchingRequest entry;
    {
        std::lock_guard lock{binding.pendingMutex};
        const auto found = binding.pending.find({client, packet_id});
        if (found == binding.pending.end()) {
            LOG_WARNING(Lib_NpMatching2, "reply pkt_id={} cmd={} has no pending entry (have {})",
                        packet_id, command, binding.pending.size());
            return;
        }
        // Copied and erased under one lock, so a repeated reply finds nothing. The structures are
        // then built without holding up other submissions.
        entry = found->second;
        binding.pending.erase(found);
    }
    LOG_DEBUG(Lib_NpMatching2, "reply pkt_id={} cmd={} -> ctx={} reqId={} event={:#x}", packet_id,
              command, entry.ctxId, entry.reqId, entry.event);
    const ContextPtr ctx =
        EndEntry(entry, error, [&](ContextObject& context, PayloadPtr& out) -> const void* {
            // On a server error the body is not read, no payload is made, and the event carries
            // the error with null data.
            if (error != 0) {
                return nullptr;
            }
            out = std::make_shared<CallbackPayload>();
            const std::string body =
                ReadMmPayloadBody(payload.data(), payload.data() + payload.size());
            return BuildReplyData(context, *out, entry, body);
        });
    // Has to follow EndEntry, because the context learns its room while the reply data is built.
    // `ctx` is null if the context has gone, and then there is nothing to refresh.
    if (ctx && error == 0 && IsCreateOrJoin(entry.event)) {
        SignalingHandler::RefreshMatching2Peers(*ctx);
    }
}

// Asks the server for a peer's address and port and waits for the answer. Both outputs are in
// network byte order and are written only when the result is true.
bool RequestSignalingInfos(std::string_view target, std::uint32_t* address, std::uint16_t* port) {
    if (address == nullptr || port == nullptr) {
        return false;
    }
    auto& binding = Binding();
    std::shared_ptr<VosNet::VosNetClient> client;
    {
        std::lock_guard lock{binding.mutex};
        if (!binding.matching2Enabled) {
            return false;
        }
        client = binding.client;
    }
    if (!client || !client->IsLoggedIn()) {
        return false;
    }
    // Waiting here would stop the thread that has to bring the reply, so the call would run into
    // its own timeout.
    if (VosNet::IsReaderThread()) {
        // Only this thread could deliver the answer.
        LOG_DEBUG(Lib_NpMatching2, "'{}': deferred to the handshake thread", target);
        return false;
    }
    vosnet::RequestSignalingInfosRequest request;
    request.set_target_npid(std::string(target));
    const auto body = BuildMmPayload(request);

    SignalingWaiter answer;
    {
        // A unique_lock is needed because the wait releases the mutex; otherwise OnSignalingReply
        // could never store the answer.
        std::unique_lock lock{binding.signalingMutex};
        // The waiter is in place before the reply can arrive: the reader takes this lock first.
        const std::uint64_t packet_id = client->SendRequest(MmCommand::RequestSignalingInfos, body);
        if (packet_id == 0) {
            return false;
        }
        const PendingKey waiting{client.get(), packet_id};
        binding.signalingWaiters[waiting] = {};
        // A fixed point in time, so wake-ups meant for other waiters do not lengthen the wait.
        const auto deadline = std::chrono::steady_clock::now() + SignalingReplyWait;
        // The result is the predicate's last value: an answer stored just as the time runs out
        // still counts, and a stray wake-up does not.
        const bool answered = binding.signalingSignal.wait_until(
            lock, deadline, [&] { return binding.signalingWaiters[waiting].answered; });
        // Moved out and erased before the result is checked, so a timeout leaves no entry behind
        // either.
        answer = std::move(binding.signalingWaiters[waiting]);
        binding.signalingWaiters.erase(waiting);
        if (!answered) {
            LOG_WARNING(Lib_NpMatching2, "timed out for '{}'", target);
            return false;
        }
    }
    if (answer.error != 0) {
        return false;
    }
    const std::string reply_body =
        ReadMmPayloadBody(answer.payload.data(), answer.payload.data() + answer.payload.size());
    if (reply_body.empty()) {
        return false;
    }
    vosnet::RequestSignalingInfosReply reply;
    if (!reply.ParseFromString(reply_body)) {
        return false;
    }
    // Keeps the low 16 bits, so the zero check below must use this value: 65536 becomes 0 and is
    // refused.
    const auto peer_port = static_cast<std::uint16_t>(reply.port() & 0xFFFF);
    if (reply.target_ip().empty() || peer_port == 0) {
        return false;
    }
    // Parsed into a local first, so a text that is not an address leaves the caller's output
    // untouched.
    std::uint32_t parsed = 0;
    if (Net::sceNetInetPton(2, reply.target_ip().c_str(), &parsed) <= 0) {
        return false;
    }
    *address = parsed;
    *port = Net::sceNetHtons(peer_port);
    LOG_INFO(Lib_NpMatching2, "received peer='{}' ip={} port={} addr_nbo={:#x} port_nbo={:#x}",
             target, reply.target_ip(), peer_port, parsed, *port);
    return true;
}

// Request id 0 is enough, as context events carry no request id. The result is not used: the
// outcome of a start is reported through its context event.
void MmContextStart(std::uint16_t ctx_id) {
    vosnet::ContextStartRequest request;
    request.set_context_id(ctx_id);
    MmSubmitRequest(ctx_id, 0, EventContextStarted, MmCommand::ContextStart,
                    BuildMmPayload(request), false);
    // Does not wait for the server's answer to the start; it depends only on the context being
    // found.
    if (const ContextPtr ctx = FindContext(ctx_id)) {
        SendMatching2StunPing(*ctx);
    }
}

// Unlike a start, the result is passed on, because a stop without a connection schedules no event
// and the caller has to finish it.
std::int32_t MmContextStop(std::uint16_t ctx_id) {
    vosnet::ContextStopRequest request;
    request.set_context_id(ctx_id);
    return MmSubmitRequest(ctx_id, 0, EventContextStopped, MmCommand::ContextStop,
                           BuildMmPayload(request), false);
}

// Counts the entries at this moment; other threads may change the number as soon as the lock is
// released.
std::size_t PendingMatchingRequestCount() {
    auto& binding = Binding();
    std::lock_guard lock{binding.pendingMutex};
    return binding.pending.size();
}

// Stores an entry without sending anything, keyed by the client in the entry itself. An entry
// already under the same client and packet id is replaced.
void AddPendingMatchingRequest(const PendingMatchingRequest& entry, std::uint64_t packet_id) {
    auto& binding = Binding();
    std::lock_guard lock{binding.pendingMutex};
    binding.pending[{entry.client, packet_id}] = entry;
}

// Counts the lookups still blocked in RequestSignalingInfos. Each removes its own waiter on answer
// or timeout, so the count returns to 0 when none is running.
std::size_t KeptSignalingReplyCount() {
    auto& binding = Binding();
    std::lock_guard lock{binding.signalingMutex};
    return binding.signalingWaiters.size();
}

} // namespace Libraries::Np::NpMatching2
