/*
 * Ties the members of cached matchmaking rooms to signaling transports and answers the game's
 * signaling queries from that cache. RefreshMatching2Peers turns room members into transports and
 * peer entries, SyncMatching2Peers copies transport state back and raises the established event,
 * and the dead and release functions undo both. Two pieces of state are shared: the per-context
 * cache, reached through LockCache, and the signaling state behind LockSignalingState. Where both
 * are held at once, the signaling lock is taken first. Work under a lock gathers values, and
 * events are queued after the cache is released.
 */
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/logging/log.h"
#include "core/libraries/net/net.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_util.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_signaling/np_signaling.h"
#include "core/libraries/np/np_signaling/np_signaling_state.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"
#include "core/memory.h"

namespace Libraries::Np {

namespace {

using NpMatching2::ContextObject;
using NpMatching2::ContextPtr;
using NpMatching2::FindContext;
using NpMatching2::Matching2ContextCache;
using NpMatching2::Matching2PeerEntry;
using NpMatching2::Matching2RoomEntry;

// The cache stays locked as long as the returned object lives, so callers end its scope before
// they queue events or call something that locks the cache itself.
NpHandler::LockedContextCache LockCache(const ContextObject& ctx) {
    return NpHandler::Instance().LockMatching2ContextCache(ctx.id);
}

// Under the context's cache lock, `visit(member_id, peer)` for each member of the cached room,
// `peer` null where none is kept; false when the room is not cached.
template <typename Visit>
bool VisitRoomMembers(const ContextObject& ctx, std::uint64_t room_id, Visit visit) {
    auto cache = LockCache(ctx);
    const auto room = cache->rooms.find(room_id);
    if (room == cache->rooms.end()) {
        return false;
    }
    for (const auto& [member_id, member] : room->second.members) {
        const auto peer = cache->peers.find(member_id);
        // The peer pointer leads into the locked cache: a visitor may read or change the entry
        // during the call but must not keep the pointer. Callers collect ids by value instead.
        visit(member_id, peer != cache->peers.end() ? &peer->second : nullptr);
    }
    return true;
}

// The first cached room, in room id order, that has this member.
const Matching2RoomEntry* FirstRoomOf(const Matching2ContextCache& cache, std::uint16_t member_id) {
    // Peer entries are keyed by member id alone, so the room an event should name has to be
    // searched for. With member 3 in rooms 10 and 20, the answer is room 10. The returned pointer
    // is good only while the caller holds the cache lock.
    for (const auto& [room_id, room] : cache.rooms) {
        if (room.members.contains(member_id)) {
            return &room;
        }
    }
    return nullptr;
}

// A dead event noted under the cache lock and queued after it; plain ids, so nothing refers into
// the cache once it is unlocked.
struct PendingEvent {
    std::uint64_t roomId;
    std::uint16_t memberId;
};

} // namespace

namespace NpMatching2 {

void QueueMatching2SignalingEvent(ContextObject& ctx, std::uint64_t room_id,
                                  std::uint16_t member_id, std::uint16_t event,
                                  std::uint32_t error_code) {
    // Without a callback the event is dropped for good, not kept for one registered later.
    if (ctx.signalingCallback == nullptr) {
        LOG_ERROR(Lib_NpMatching2,
                  "Event skipped: ctx={} room={} member={} event={:#x} no callback", ctx.id,
                  room_id, member_id, event);
        return;
    }
    // shared_from_this() needs a context already owned by a shared pointer; on any other it throws
    // std::bad_weak_ptr.
    Matching2Event queued = EventNow(Matching2EventType::SIGNALING, ctx.shared_from_this(), ctx.id);
    queued.roomId = room_id;
    queued.memberId = member_id;
    queued.signalingEvent = event;
    // The cast keeps the bit pattern: 0x80550E15 becomes a negative number that reads back as the
    // same code.
    queued.errorCode = static_cast<std::int32_t>(error_code);
    ScheduleEvent(std::move(queued));
}

// Works in two steps: ids are gathered under the cache lock, then events are queued without it. A
// member with no peer entry still gets its dead event. A room that is not cached ends the call
// with no event and no teardown.
void QueueMatching2DeadForRoomPeers(ContextObject& ctx, std::uint64_t room_id,
                                    std::uint32_t reason) {
    std::vector<std::uint16_t> members;
    const bool cached =
        VisitRoomMembers(ctx, room_id, [&](std::uint16_t member_id, Matching2PeerEntry* peer) {
            if (member_id == 0 || member_id == ctx.myMemberId) {
                return;
            }
            if (peer != nullptr) {
                // Only the status is cleared. The entry's transportId must survive, because
                // ReleaseRoomTransports finds the transports to end through these same entries.
                peer->status = 0;
            }
            members.push_back(member_id);
        });
    if (!cached) {
        return;
    }
    for (const std::uint16_t member_id : members) {
        QueueMatching2SignalingEvent(ctx, room_id, member_id, SignalingEventDead, reason);
        LOG_INFO(Lib_NpMatching2, "Matching2 signaling dead: ctx={} room={} member={} reason={:#x}",
                 ctx.id, room_id, member_id, reason);
    }
    // This looks the room up again, so a caller that drops the room from the cache has to do so
    // after this function returns.
    SignalingHandler::ReleaseRoomTransports(ctx, room_id, reason);
}

bool SendMatching2StunPing(ContextObject& ctx) {
    // TransportEnsureRunning comes last on purpose of the short circuit: it is not reached when
    // signaling is disabled, the context is not started or its online id is empty.
    if (!NpSignaling::IsMatching2SignalingEnabled() || !ctx.started || ctx.onlineId.data[0] == 0 ||
        !NpSignaling::TransportEnsureRunning()) {
        return false;
    }
    const std::uint32_t server = NpSignaling::GetSignalingServerAddress();
    const std::uint16_t server_port = NpSignaling::GetSignalingServerPort();
    if (server == 0 || server_port == 0) {
        return false;
    }
    const std::uint32_t local = NpSignaling::TransportGetAdvertisedAddress();
    std::uint8_t packet[SignalingHandler::SignalingInfoSize];
    SignalingHandler::BuildSignalingInfoPacket(packet, &ctx.onlineId, local);
    const std::int32_t rc =
        NpSignaling::TransportSendTo(packet, sizeof(packet), server, server_port);
    LOG_DEBUG(Lib_NpMatching2,
              "Matching2 STUN ping: ctx={} online_id='{}' server={:#x}:{} local_ip={:#x} rc={}",
              ctx.id, NpSignaling::OnlineIdToString(&ctx.onlineId), server,
              NpSignaling::HostPort(server_port), local, rc);
    // True means the send was accepted, not that the server answered.
    return rc >= 0;
}

void StopMatching2Signaling() {
    SignalingHandler::Stop();
}

// Averages over the other members that have a measurement. An rtt of 0 counts as not measured and
// stays out of both sum and count: 40, 0 and 61 give 101 / 2 = 50, not 33. The result is 0 for an
// uncached room or when nobody has been measured.
std::uint32_t GetRoomAverageRtt(ContextObject& ctx, std::uint64_t room_id) {
    auto cache = LockCache(ctx);
    const auto room = cache->rooms.find(room_id);
    if (room == cache->rooms.end()) {
        return 0;
    }
    // 64 bits wide, so adding up the members' round-trip times does not wrap before the division.
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    for (const auto& [member_id, member] : room->second.members) {
        if (member_id == ctx.myMemberId) {
            continue;
        }
        const auto peer = cache->peers.find(member_id);
        if (peer != cache->peers.end() && peer->second.rtt != 0) {
            sum += peer->second.rtt;
            ++count;
        }
    }
    return count == 0 ? 0 : static_cast<std::uint32_t>(sum / count);
}

void FillMatching2PingInfo(ContextObject& ctx, CallbackPayload& payload, std::uint64_t room_id) {
    payload.Reset();
    payload.ping_info = std::make_unique<OrbisNpMatching2SignalingPingInfo>();
    OrbisNpMatching2SignalingPingInfo& info = *payload.ping_info;
    // request_data only points at the record; ping_info owns it. The pointer dies with the
    // payload's record, so the two must be replaced together.
    payload.request_data = &info;
    {
        auto cache = LockCache(ctx);
        const auto room = cache->rooms.find(room_id);
        if (room != cache->rooms.end()) {
            info.serverId = room->second.serverId;
            info.worldId = room->second.worldId;
            info.roomId = room->second.roomId;
        } else {
            // A room that is not cached is described by the context's own server and world, with
            // the requested id echoed back.
            info.serverId = ctx.serverId;
            info.worldId = ctx.worldId;
            info.roomId = room_id;
        }
    }
    // GetRoomAverageRtt takes the cache lock itself, which is why the block above ends before this
    // call.
    info.rtt = GetRoomAverageRtt(ctx, room_id);
}

// Writes six bytes: the address at 0 to 3 and the port at 4 and 5. The caller must pass a writable
// buffer; FillMatching2ConnectionInfo has checked its own before it calls.
void FillMatching2MappedAddress(OrbisNpMatching2SignalingConnectionInfo* info) {
    std::uint32_t address = Libraries::Net::NetUtil::Instance().GetMappedAddress();
    // With no mapped address known, the advertised peer-to-peer address takes its place.
    if (address == 0) {
        address = Libraries::Net::GetP2PAdvertisedAddress();
    }
    // The port is stored in network byte order: 0x1234 lands as the bytes 12 34.
    const std::uint16_t port =
        Libraries::Net::sceNetHtons(static_cast<std::uint16_t>(Libraries::Net::GetP2PPort()));
    std::memcpy(info->bytes, &address, 4);
    std::memcpy(info->bytes + 4, &port, 2);
}

// Checks run in a fixed order: buffer, room, type. An uncached room is therefore answered with
// zeroed bytes and 0 before the type is looked at, and ErrUnsupportedConnectionInfo can come back
// only for a cached room. The cache lock is held from the lookup to the return, since member and
// peer point into the cache.
std::int32_t FillMatching2ConnectionInfo(ContextObject& ctx, std::uint64_t room_id,
                                         std::uint16_t member_id, std::uint32_t type,
                                         OrbisNpMatching2SignalingConnectionInfo* info,
                                         bool a_form) {
    if (info == nullptr) {
        LOG_ERROR(Lib_NpMatching2, "connInfo null");
        return ErrInvalidArgument;
    }
    // The A form's union ends with its widest member, the account id and platform.
    if (!Core::GuestCanWrite(info, a_form ? 12 : sizeof(info->bytes))) {
        LOG_ERROR(Lib_NpMatching2, "connInfo not writable");
        return ErrInvalidArgument;
    }
    // The A form's buffer is only known to hold what its types write.
    const std::size_t cleared = a_form ? 4 : sizeof(info->bytes);
    auto cache = LockCache(ctx);
    const auto room = cache->rooms.find(room_id);
    if (room == cache->rooms.end()) {
        LOG_INFO(Lib_NpMatching2, "room={} not cached for connection info", room_id);
        std::memset(info->bytes, 0, cleared);
        return 0;
    }
    const auto member_found = room->second.members.find(member_id);
    const Matching2MemberEntry* member =
        member_found == room->second.members.end() ? nullptr : &member_found->second;
    const auto peer_found = cache->peers.find(member_id);
    const Matching2PeerEntry* peer =
        peer_found == cache->peers.end() ? nullptr : &peer_found->second;
    std::memset(info->bytes, 0, cleared);
    // Types 1 to 7 pass, except that the A form has no NpId: type 3 is accepted with a_form false
    // and refused with it true, while 0 and 8 are refused in both.
    const bool supported = type >= ConnectionInfo::Rtt && type <= ConnectionInfo::Member &&
                           !(a_form && type == ConnectionInfo::NpId);
    if (!supported) {
        if (a_form) {
            LOG_WARNING(Lib_NpMatching2, "unsupported connection info A type={}", type);
        } else {
            LOG_WARNING(Lib_NpMatching2, "unsupported connection info type={}", type);
        }
        return ErrUnsupportedConnectionInfo;
    }
    const std::uint32_t rtt = peer != nullptr ? peer->rtt : 0;
    switch (type) {
    case ConnectionInfo::Rtt:
        std::memcpy(info->bytes, &rtt, 4);
        break;
    case ConnectionInfo::Bandwidth:
    // Neither value is measured; both are reported as zero.
    case ConnectionInfo::PacketLoss:
        std::memset(info->bytes, 0, 4);
        break;
    case ConnectionInfo::PeerAddress: {
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        // The peer entry wins because it holds the endpoint the transport uses; the member's
        // cached endpoint serves until an entry exists. With neither, address and port are written
        // as zeros.
        if (peer != nullptr) {
            address = peer->peerAddr;
            port = peer->peerPort;
        } else if (member != nullptr) {
            address = member->address;
            port = member->port;
        }
        std::memcpy(info->bytes, &address, 4);
        std::memcpy(info->bytes + 4, &port, 2);
        break;
    }
    case ConnectionInfo::MappedAddress:
        FillMatching2MappedAddress(info);
        break;
    case ConnectionInfo::NpId:
    case ConnectionInfo::Member:
        // An unknown member is no error: the cleared buffer stands and the call returns 0.
        if (member == nullptr) {
            break;
        }
        if (a_form) {
            // Account id at bytes 0 to 7 and platform at 8 to 11, which together make up the 12
            // bytes checked at the top.
            std::memcpy(info->bytes, &member->accountId, 8);
            std::memcpy(info->bytes + 8, &member->platform, 4);
        } else {
            std::memcpy(info->bytes, &member->npId, sizeof(member->npId));
        }
        break;
    default:
        break;
    }
    LOG_INFO(Lib_NpMatching2, "connection info{}: ctx={} room={} member={} type={} rtt={}",
             a_form ? "A" : "", ctx.id, room_id, member_id, type, rtt);
    return 0;
}

std::int32_t FillMatching2LocalNetInfo(OrbisNpMatching2SignalingNetInfo* info) {
    // A record the game may not write counts as none.
    const bool usable = GuestRecordWritable(info);
    // The size field is an input the game sets before the call. It is read only once the record is
    // known to be usable, here and in the log line.
    if (!usable || info->size != sizeof(OrbisNpMatching2SignalingNetInfo)) {
        LOG_ERROR(Lib_NpMatching2, "bad net info (size {})", usable ? info->size : 0);
        return ErrInvalidArgument;
    }
    NpSignaling::WriteLocalNetInfo(info);
    LOG_INFO(Lib_NpMatching2, "localAddr={:#x} mappedAddr={:#x} natStatus={}", info->localAddr,
             info->mappedAddr, info->natStatus);
    return 0;
}

// Both outputs are optional and are zeroed first, so the early returns leave them defined.
std::uint32_t GetMatching2ConnectionStatus(ContextObject& ctx, std::uint64_t room_id,
                                           std::uint16_t member_id, std::uint32_t* addr,
                                           std::uint16_t* port) {
    if (addr != nullptr) {
        *addr = 0;
    }
    if (port != nullptr) {
        *port = 0;
    }
    auto cache = LockCache(ctx);
    const auto room = cache->rooms.find(room_id);
    if (room == cache->rooms.end()) {
        return 0;
    }
    const auto member = room->second.members.find(member_id);
    if (member == room->second.members.end()) {
        return 0;
    }
    // try_emplace leaves an existing entry untouched. Only a new one is filled from the member's
    // cached data, starting as pending.
    auto [entry, made] = cache->peers.try_emplace(member_id);
    if (made) {
        entry->second.status = 1;
        entry->second.memberId = member_id;
        entry->second.peerAddr = member->second.address;
        entry->second.peerPort = member->second.port;
        entry->second.onlineId = member->second.npId.handle;
    }
    if (addr != nullptr) {
        *addr = entry->second.peerAddr;
    }
    if (port != nullptr) {
        *port = entry->second.peerPort;
    }
    // 0 comes back only for an uncached room or an id that is not a member. A stored status of 0
    // reads as 1 here.
    return entry->second.status == 2 ? 2 : 1;
}

} // namespace NpMatching2

namespace SignalingHandler {

using namespace NpSignaling;

// Runs in three steps: copy the wanted members under the cache lock, give each a transport and a
// peer entry, then sync and send handshakes. In the second step the signaling lock is released
// before the cache lock is taken, so the two are not nested here.
void RefreshMatching2Peers(ContextObject& ctx) {
    if (ctx.signalingCallback == nullptr || !TransportEnsureRunning()) {
        return;
    }
    // Copies rather than references, because the cache is unlocked before the endpoint request and
    // may change meanwhile.
    struct Wanted {
        std::uint16_t memberId;
        OrbisNpId npId;
        std::uint32_t address;
        std::uint16_t port;
    };
    std::vector<Wanted> wanted;
    {
        auto cache = LockCache(ctx);
        for (const auto& [room_id, room] : cache->rooms) {
            if (room.signalingType == 0) {
                continue;
            }
            for (const auto& [member_id, member] : room.members) {
                if (member_id == 0 || member_id == ctx.myMemberId) {
                    continue;
                }
                // A hub room links every member with the hub only.
                if (room.signalingType == 2 && room.hubMemberId != 0 &&
                    member_id != room.hubMemberId && ctx.myMemberId != room.hubMemberId) {
                    // With hub 1 and own id 3, member 1 is kept and member 2 skipped; if the own
                    // id is 1, every other member is kept. A hub id of 0 turns the filter off.
                    continue;
                }
                wanted.push_back({member_id, member.npId, member.address, member.port});
            }
        }
    }
    std::vector<std::int32_t> handshakes;
    for (const Wanted& member : wanted) {
        std::uint32_t address = member.address;
        std::uint16_t port = member.port;
        // A member without a full endpoint is looked up by online id, with neither lock held by
        // this function. If that fails, the member gets no transport in this pass, and a later
        // refresh tries again.
        if (address == 0 || port == 0) {
            const std::string text = OnlineIdToString(&member.npId.handle);
            if (text.empty() || !RequestSignalingInfo(text, &address, &port) || address == 0 ||
                port == 0) {
                continue;
            }
        }
        std::int32_t transport_id = -1;
        std::uint32_t status = 0;
        {
            auto lock = LockSignalingState();
            transport_id = FindOrCreateTransport(&ctx.onlineId, &member.npId.handle, &member.npId,
                                                 address, port);
            if (transport_id < 0) {
                continue;
            }
            const SignalingTransport& transport =
                Signaling().signalingTransports.at(static_cast<std::uint32_t>(transport_id));
            // Copied out because the transport reference may be used only under the signaling
            // lock.
            status = transport.status;
            if (transport.state != State::Established) {
                handshakes.push_back(transport_id);
            }
        }
        auto cache = LockCache(ctx);
        Matching2PeerEntry& entry = cache->peers[member.memberId];
        entry.transportId = static_cast<std::uint32_t>(transport_id);
        entry.memberId = member.memberId;
        entry.peerAddr = address;
        entry.peerPort = port;
        // Anything but 2 shows as pending. A 2 written here may be put back to 1 by the sync below
        // while the established event is held back.
        entry.status = status == 2 ? 2 : 1;
    }
    SyncMatching2Peers();
    for (const std::int32_t id : handshakes) {
        SendHandshake(id);
    }
}

// Works in two passes. The first copies transport state under the signaling lock and each
// context's cache lock; the second writes it to the peer entries one by one and queues established
// events with neither lock held by this function.
void SyncMatching2Peers() {
    struct Seen {
        std::uint16_t ctxId;
        std::uint64_t roomId;
        std::uint16_t memberId;
        std::uint32_t transportId;
        std::uint32_t status;
        std::uint32_t address;
        std::uint16_t port;
        std::uint32_t rtt;
    };
    std::vector<Seen> seen;
    {
        // Signaling lock first, cache lock inside it. NotifyMatching2Dead can be entered with the
        // signaling lock held and then locks caches, so nesting them the other way round anywhere
        // could deadlock.
        auto lock = LockSignalingState();
        const auto& transports = Signaling().signalingTransports;
        for (std::uint16_t id = 1; id <= NpMatching2::MaxContexts; ++id) {
            const ContextPtr ctx = FindContext(id);
            if (!ctx || ctx->signalingCallback == nullptr) {
                continue;
            }
            auto cache = LockCache(*ctx);
            for (const auto& [member_id, entry] : cache->peers) {
                // A transport id of 0 marks an entry that has no transport yet.
                if (entry.transportId == 0) {
                    continue;
                }
                const auto transport = transports.find(entry.transportId);
                if (transport == transports.end()) {
                    continue;
                }
                const Matching2RoomEntry* room = FirstRoomOf(*cache.cache, member_id);
                if (room == nullptr || room->roomId == 0) {
                    continue;
                }
                seen.push_back({id, room->roomId, member_id, entry.transportId,
                                transport->second.status, transport->second.peerAddr,
                                transport->second.peerPort,
                                NpSignaling::MeanRtt(transport->second)});
            }
        }
    }
    const auto now = static_cast<std::uint64_t>(NowMicroseconds());
    for (const Seen& s : seen) {
        // Looked up again because the context may have gone, or lost its callback, since the first
        // pass.
        const ContextPtr ctx = FindContext(s.ctxId);
        if (!ctx || ctx->signalingCallback == nullptr) {
            continue;
        }
        bool established = false;
        {
            auto cache = LockCache(*ctx);
            Matching2PeerEntry& entry = cache->peers[s.memberId];
            entry.transportId = s.transportId;
            entry.memberId = s.memberId;
            entry.peerAddr = s.address;
            entry.peerPort = s.port;
            entry.rtt = s.rtt;
            entry.status = s.status == 2 ? 2 : (s.status == 1 ? 1 : 0);
            // Nothing waits here; the event goes out on the first call made late enough. First
            // seen up at 5,000,000, the peer is still pending at 5,999,999 (difference 999,999)
            // and established at 6,000,000. establishedNotified then keeps the event from
            // repeating, even if the status dips and recovers, until NotifyMatching2Dead clears
            // it.
            if (entry.status == 2 && !entry.establishedNotified) {
                if (entry.activeSince == 0) {
                    entry.activeSince = now;
                }
                if (now - entry.activeSince <= 999'999) {
                    // Held back as pending until the transport has stayed up over a second.
                    entry.status = 1;
                } else {
                    entry.establishedNotified = true;
                    established = true;
                }
            } else if (entry.status != 2) {
                // Losing status 2 restarts the clock. The held-back branch above writes its 1
                // after the test, so it does not end up here and activeSince survives.
                entry.activeSince = 0;
            }
        }
        if (established) {
            NpMatching2::QueueMatching2SignalingEvent(*ctx, s.roomId, s.memberId,
                                                      NpMatching2::SignalingEventEstablished, 0);
            LOG_INFO(Lib_NpMatching2,
                     "Matching2 signaling established: ctx={} room={} member={} addr={:#x}:{}",
                     s.ctxId, s.roomId, s.memberId, s.address, HostPort(s.port));
        }
    }
}

// Visits every context, since peers of several contexts may use the same transport. The id must be
// a real one: 0 would match the entries that have no transport.
void NotifyMatching2Dead(std::int32_t transport_id, std::uint32_t reason) {
    for (std::uint16_t id = 1; id <= NpMatching2::MaxContexts; ++id) {
        const ContextPtr ctx = FindContext(id);
        if (!ctx) {
            continue;
        }
        std::vector<PendingEvent> dead;
        {
            auto cache = LockCache(*ctx);
            for (auto& [member_id, entry] : cache->peers) {
                if (entry.transportId != static_cast<std::uint32_t>(transport_id)) {
                    continue;
                }
                // All three are reset together, so that a transport that comes up later has to
                // last the full period again and can raise a new established event.
                entry.status = 0;
                entry.establishedNotified = false;
                entry.activeSince = 0;
                const Matching2RoomEntry* room = FirstRoomOf(*cache.cache, member_id);
                // An entry whose member is in no cached room is reset without an event, as there
                // is no room id to report.
                if (room != nullptr && room->roomId != 0) {
                    dead.push_back({room->roomId, member_id});
                }
            }
        }
        // Queued after the cache is released: the dispatcher's lock never nests in a cache's.
        for (const PendingEvent& event : dead) {
            NpMatching2::QueueMatching2SignalingEvent(*ctx, event.roomId, event.memberId,
                                                      NpMatching2::SignalingEventDead, reason);
        }
    }
}

void ReleaseRoomTransports(ContextObject& ctx, std::uint64_t room_id, std::uint32_t error) {
    std::vector<std::uint32_t> transports;
    const bool cached =
        VisitRoomMembers(ctx, room_id, [&](std::uint16_t, const Matching2PeerEntry* peer) {
            if (peer != nullptr && peer->transportId != 0) {
                transports.push_back(peer->transportId);
            }
        });
    if (!cached) {
        return;
    }
    for (const std::uint32_t transport_id : transports) {
        bool in_use = false;
        {
            auto lock = LockSignalingState();
            for (const auto& [conn_id, connection] : Signaling().signalingConnections) {
                // Signaling connections can share the transport. One that is not terminated and
                // has a nonzero status keeps it alive.
                if (connection.transportId == transport_id && !connection.terminated &&
                    connection.status != 0) {
                    in_use = true;
                    break;
                }
            }
        }
        // Reached after the signaling lock's block has ended, so FailTransport is not called under
        // the lock taken here.
        if (!in_use) {
            FailTransport(static_cast<std::int32_t>(transport_id), error, error);
        }
    }
}

void ReleaseAllRoomTransports(ContextObject& ctx, std::uint32_t error) {
    // Room ids are copied first because ReleaseRoomTransports locks the cache itself and the rooms
    // may change while transports end.
    std::vector<std::uint64_t> rooms;
    {
        auto cache = LockCache(ctx);
        for (const auto& [room_id, room] : cache->rooms) {
            rooms.push_back(room_id);
        }
    }
    for (const std::uint64_t room_id : rooms) {
        ReleaseRoomTransports(ctx, room_id, error);
    }
}

// Searches contexts by ascending id and stops at the first match. On false, out is left untouched.
bool FindRoomMemberNpIdByAccountId(std::uint64_t account_id, OrbisNpId* out) {
    for (std::uint16_t id = 1; id <= NpMatching2::MaxContexts; ++id) {
        const ContextPtr ctx = FindContext(id);
        if (!ctx) {
            continue;
        }
        auto cache = LockCache(*ctx);
        for (const auto& [room_id, room] : cache->rooms) {
            for (const auto& [member_id, member] : room.members) {
                // A member with an empty online id is passed over, so the search can go on to a
                // fuller record of the same account in another room or context.
                if (member.accountId == account_id && member.npId.handle.data[0] != 0) {
                    *out = member.npId;
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace SignalingHandler

} // namespace Libraries::Np
