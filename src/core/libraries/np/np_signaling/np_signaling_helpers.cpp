// The query exports of the console signaling library: connection status and information,
// lookups, the context option, local and peer net info, memory information and statistics.
#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/net/net_util.h"
#include "core/libraries/network/netctl/netctl.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_signaling/np_signaling.h"
#include "core/memory.h"

namespace Libraries::Np::NpSignaling {

namespace {

// The checks every context query starts with, in their order; the caller holds the lock.
std::int32_t CheckQuery(std::int32_t ctx_id, bool arguments_valid) {
    // The caller works out `arguments_valid` beforehand, yet a bad pointer still reports
    // ErrNotInitialized while the library is down, because this test comes first. Keep the order:
    // callers rely on it for which error wins.
    if (!Signaling().signalingInitialized) {
        return ErrNotInitialized;
    }
    if (!arguments_valid) {
        return ErrInvalidArgument;
    }
    // The context comes last, so a call with both a bad argument and a dead context answers
    // ErrInvalidArgument.
    return IsContextActive(ctx_id) ? 0 : ErrContextMissing;
}

// The lock is dropped again on return, so the answer is a snapshot. An export that goes on to read
// shared state has to take the lock itself afterwards.
bool Initialized() {
    auto lock = LockSignalingState();
    return Signaling().signalingInitialized;
}

// Ids are looked up in one table shared by all contexts, so the owner is compared too: an id that
// belongs to another context counts as missing. The pointer leads into the table and holds only
// while the caller keeps the lock and the entry is not erased.
const SignalingConnection* ConnectionOf(std::int32_t ctx_id, std::int32_t conn_id) {
    const auto& connections = Signaling().signalingConnections;
    const auto found = connections.find(static_cast<std::uint32_t>(conn_id));
    if (found == connections.end() || found->second.ctxId != static_cast<std::uint32_t>(ctx_id)) {
        return nullptr;
    }
    return &found->second;
}

// Gives null when the connection's transport id has no entry in the table; callers have to test
// for that before reading addresses or samples. The pointer is bound to the lock in the same way
// as the one from ConnectionOf.
const SignalingTransport* TransportOf(const SignalingConnection& connection) {
    const auto& transports = Signaling().signalingTransports;
    const auto found = transports.find(connection.transportId);
    return found == transports.end() ? nullptr : &found->second;
}

// Writes one field of a guest record at a byte offset. Only the bytes of that field are checked,
// not the whole union, and memcpy is used so that the target needs no particular alignment. False
// means that nothing was written for this field.
template <typename Value>
bool Put(void* record, std::size_t offset, Value value) {
    auto* at = static_cast<std::uint8_t*>(record) + offset;
    if (!Core::GuestCanWrite(at, sizeof(value))) {
        return false;
    }
    std::memcpy(at, &value, sizeof(value));
    return true;
}

// Searches the connections of every context, not just one. If the same peer is connected through
// two contexts, the entry that the table yields first wins. With `active_only` set, entries whose
// status is not 2 are passed over.
const SignalingConnection* FirstByPeerText(std::size_t length, const char* text, bool active_only) {
    for (const auto& [id, connection] : Signaling().signalingConnections) {
        if ((!active_only || connection.status == 2) &&
            OnlineIdEquals(&connection.peerOnlineId, length, text)) {
            return &connection;
        }
    }
    return nullptr;
}

} // namespace

// Averages the positive samples only. A 0 stands for a lost probe and -1 is left out of the loss
// count as well (see info code 6 in FillConnectionInfo), so neither may pull the mean down. The
// 64-bit sum keeps large samples from overflowing.
std::uint32_t MeanRtt(const SignalingTransport& transport) {
    std::int64_t sum = 0;
    std::int64_t count = 0;
    for (const std::int32_t sample : transport.rttSamples) {
        if (sample > 0) {
            sum += sample;
            ++count;
        }
    }
    // Samples 40, 0, 60 and -1 give 100 / 2 = 50; the division drops any fraction. With no
    // positive sample the answer is 0 rather than a division by zero.
    return count == 0 ? 0 : static_cast<std::uint32_t>(sum / count);
}

std::int32_t sceNpSignalingGetConnectionStatus(std::int32_t ctx_id, std::int32_t conn_id,
                                               std::int32_t* status, std::uint32_t* peer_addr,
                                               std::uint16_t* peer_port) {
    // Held to the end, since the connection and transport pointers used below lead into the shared
    // tables.
    auto lock = LockSignalingState();
    if (!Signaling().signalingInitialized) {
        return ErrNotInitialized;
    }
    // `status` is required, while the address and the port are optional: null means the game does
    // not want them, but a pointer that is given must be writable.
    if (!GuestRecordWritable(status) || (peer_addr != nullptr && !GuestRecordWritable(peer_addr)) ||
        (peer_port != nullptr && !GuestRecordWritable(peer_port))) {
        return ErrInvalidArgument;
    }
    if (!IsContextActive(ctx_id)) {
        return ErrContextMissing;
    }
    const SignalingConnection* connection = ConnectionOf(ctx_id, conn_id);
    // An unknown connection is not an error here: the call succeeds with status 0 and leaves
    // address and port untouched. FillConnectionInfo answers ErrConnectionMissing for the same id.
    if (connection == nullptr) {
        *status = 0;
        return 0;
    }
    std::int32_t written = 0;
    // Only status 2 fills in the endpoint. Status 1 is passed on without it, and any other
    // internal value is reported as 0.
    if (connection->status == 2) {
        written = 2;
        if (const SignalingTransport* transport = TransportOf(*connection)) {
            if (peer_addr != nullptr) {
                *peer_addr = transport->peerAddr;
            }
            if (peer_port != nullptr) {
                *peer_port = transport->peerPort;
            }
        }
    } else if (connection->status == 1) {
        written = 1;
    }
    *status = written;
    LOG_INFO(Lib_NpSignaling, "t={} ctxId={} connId={} peer='{}' status={}", NowMilliseconds(),
             ctx_id, conn_id, OnlineIdToString(&connection->peerOnlineId), written);
    return 0;
}

// Serves both exports: one of `plain` and `a_form` is set and the other is null, which also tells
// the code which form was asked for. It neither locks nor checks for initialisation;
// ConnectionInfoExport does both first.
std::int32_t FillConnectionInfo(std::int32_t ctx_id, std::int32_t conn_id, std::int32_t info_code,
                                OrbisNpSignalingConnectionInfo* plain,
                                OrbisNpSignalingConnectionInfoA* a_form) {
    if (!IsContextActive(ctx_id)) {
        return ErrContextMissing;
    }
    const SignalingConnection* connection = ConnectionOf(ctx_id, conn_id);
    if (connection == nullptr) {
        return ErrConnectionMissing;
    }
    const SignalingTransport* transport = TransportOf(*connection);
    // Status 2 without a transport is treated as a connection that is gone. In other states a
    // missing transport is let through, because codes 3 and 7 do not read it.
    if (transport == nullptr && connection->status == 2) {
        return ErrConnectionMissing;
    }
    // Checked after the lookups, so a bad code on an unknown connection reports the missing
    // connection, not the bad code.
    if (info_code < 1 || info_code > 7) {
        return ErrInvalidArgument;
    }
    // The codes common to both forms write from offset 0 of whichever record was given, so one
    // untyped pointer is enough for them.
    void* const out = plain != nullptr ? static_cast<void*>(plain) : static_cast<void*>(a_form);
    // Together with the guard below, this lets cases 1, 2, 4, 5 and 6 dereference `transport`
    // without a test of their own. A new case that reads it must stay behind that guard.
    const bool available = connection->status == 2 && transport != nullptr;
    bool written = true;
    // All but the peer's ids (3 and 7) are measured on the live transport.
    if (info_code != 3 && info_code != 7 && !available) {
        return ErrUnavailable;
    }
    switch (info_code) {
    case 1:
        written = Put(out, 0, MeanRtt(*transport));
        break;
    // Answers a constant zero, yet still needs a live transport like the other measured codes.
    case 2:
        written = Put(out, 0, std::uint32_t{0});
        break;
    // The address goes to offset 0 and the port to offset 4, both just as the transport stores
    // them, with no byte swapping. Case 5 uses the same layout for the mapped endpoint.
    case 4:
        written = Put(out, 0, transport->peerAddr) && Put(out, 4, transport->peerPort);
        break;
    case 5:
        written = Put(out, 0, transport->peerMappedAddr) && Put(out, 4, transport->peerMappedPort);
        break;
    // Loss in percent: 0 is a lost probe, -1 an entry that does not count. Samples 40, 0, 60 and
    // -1 give lost = 1 and counted = 3, so 1 * 100 / 3 = 33.
    case 6: {
        std::uint32_t lost = 0;
        std::uint32_t counted = 0;
        for (const std::int32_t sample : transport->rttSamples) {
            lost += sample == 0 ? 1 : 0;
            counted += sample != -1 ? 1 : 0;
        }
        // Multiplying before dividing matters in integer arithmetic, as 1 / 3 would already be 0.
        // With nothing counted the loss is reported as 0.
        written = Put(out, 0, counted == 0 ? 0u : lost * 100 / counted);
        break;
    }
    // Only the plain form can hold this, since an NpId takes 36 bytes and the A form has 16.
    case 3:
        if (plain == nullptr) {
            return ErrInvalidArgument;
        }
        written = Put(out, 0, connection->peerNpId);
        break;
    // Only for the A form. Offsets 0, 8 and 12 match `accountId`, `platform` and `pad` of
    // OrbisNpSignalingPeerA and fill its 16 bytes. A context with neither an account id nor a
    // platform has nothing to report and gives ErrUnavailable.
    case 7: {
        if (a_form == nullptr) {
            return ErrInvalidArgument;
        }
        const auto context = Signaling().signalingContexts.find(static_cast<std::uint32_t>(ctx_id));
        if (context == Signaling().signalingContexts.end() ||
            (context->second.accountId == 0 && context->second.platform == 0)) {
            return ErrUnavailable;
        }
        written = Put(out, 0, context->second.accountId) && Put(out, 8, context->second.platform) &&
                  Put(out, 12, std::uint32_t{0});
        break;
    }
    default:
        break;
    }
    // A failed Put surfaces here, so an unwritable record is noticed only once the context, the
    // connection and the code have passed.
    return written ? 0 : ErrInvalidArgument;
}

namespace {

// Common body of the two exports. It holds the lock across FillConnectionInfo, which needs it, and
// logs the result of calls that get that far, failures included.
std::int32_t ConnectionInfoExport(std::int32_t ctx_id, std::int32_t conn_id, std::int32_t info_code,
                                  OrbisNpSignalingConnectionInfo* plain,
                                  OrbisNpSignalingConnectionInfoA* a_form) {
    auto lock = LockSignalingState();
    if (!Signaling().signalingInitialized) {
        return ErrNotInitialized;
    }
    // Each export passes null for the form it does not serve, so both being null means that the
    // game's own pointer was null.
    if (plain == nullptr && a_form == nullptr) {
        return ErrInvalidArgument;
    }
    const std::int32_t rc = FillConnectionInfo(ctx_id, conn_id, info_code, plain, a_form);
    LOG_INFO(Lib_NpSignaling, "ctxId={} connId={} infoCode={} rc={:#x}", ctx_id, conn_id, info_code,
             static_cast<std::uint32_t>(rc));
    return rc;
}

} // namespace

std::int32_t sceNpSignalingGetConnectionInfo(std::int32_t ctx_id, std::int32_t conn_id,
                                             std::int32_t info_code,
                                             OrbisNpSignalingConnectionInfo* info) {
    return ConnectionInfoExport(ctx_id, conn_id, info_code, info, nullptr);
}

std::int32_t sceNpSignalingGetConnectionInfoA(std::int32_t ctx_id, std::int32_t conn_id,
                                              std::int32_t info_code,
                                              OrbisNpSignalingConnectionInfoA* info) {
    return ConnectionInfoExport(ctx_id, conn_id, info_code, nullptr, info);
}

std::int32_t sceNpSignalingGetConnectionFromNpId(std::int32_t ctx_id, const OrbisNpId* np_id,
                                                 std::int32_t* conn_id_out) {
    OrbisNpId normal{};
    // Done before the lock is taken below, because this check takes the lock itself.
    if (const std::int32_t rc = CheckNpIdArgument(np_id, GuestRecordWritable(conn_id_out), &normal);
        rc != 0) {
        return rc;
    }
    SignalingState& state = Signaling();
    auto lock = LockSignalingState();
    // The lock was free between the two checks, so initialisation is tested again along with the
    // context. The arguments have already passed, hence `true`.
    if (const std::int32_t rc = CheckQuery(ctx_id, true); rc != 0) {
        return rc;
    }
    // The index maps a context and peer pair to a connection id. A hit counts only if that id is
    // still in the connection table, so a leftover index entry reads as missing.
    const auto index = state.connectionIndex.find(MakeConnectionKey(ctx_id, &normal));
    if (index == state.connectionIndex.end() ||
        !state.signalingConnections.contains(index->second)) {
        return ErrConnectionMissing;
    }
    *conn_id_out = static_cast<std::int32_t>(index->second);
    LOG_INFO(Lib_NpSignaling, "ctxId={} npid='{}' connId={}", ctx_id,
             OnlineIdToString(&normal.handle), index->second);
    return 0;
}

std::int32_t sceNpSignalingGetConnectionFromPeerAddress(std::int32_t ctx_id, std::uint32_t addr,
                                                        std::uint16_t port,
                                                        std::int32_t* conn_id_out) {
    SignalingState& state = Signaling();
    auto lock = LockSignalingState();
    if (const std::int32_t rc = CheckQuery(ctx_id, GuestRecordWritable(conn_id_out)); rc != 0) {
        return rc;
    }
    // There is no index by address, so this walks all connections and considers only those of this
    // context with status 2 and a transport.
    for (const auto& [id, connection] : state.signalingConnections) {
        if (connection.ctxId != static_cast<std::uint32_t>(ctx_id) || connection.status != 2) {
            continue;
        }
        const SignalingTransport* transport = TransportOf(connection);
        // Address and port are compared in the form the transport stores them, the same form
        // GetConnectionStatus hands out. HostPort converts the port for the log line only.
        if (transport != nullptr && transport->peerAddr == addr && transport->peerPort == port) {
            *conn_id_out = static_cast<std::int32_t>(id);
            LOG_INFO(Lib_NpSignaling, "ctxId={} addr={:#x} port={} connId={}", ctx_id, addr,
                     HostPort(port), id);
            return 0;
        }
    }
    return ErrConnectionMissing;
}

std::int32_t sceNpSignalingGetConnectionFromPeerAddressA(std::int32_t ctx_id,
                                                         const OrbisNpSignalingPeerA* peer,
                                                         std::int32_t* conn_id_out) {
    SignalingState& state = Signaling();
    auto lock = LockSignalingState();
    if (const std::int32_t rc =
            CheckQuery(ctx_id, GuestRecordReadable(peer) && GuestRecordWritable(conn_id_out));
        rc != 0) {
        return rc;
    }
    // `at` throws for a missing key, so this relies on CheckQuery having accepted the context
    // under the same lock. Contexts without ContextAFlag are refused.
    if ((state.signalingContexts.at(static_cast<std::uint32_t>(ctx_id)).flags & ContextAFlag) ==
        0) {
        return ErrInvalidArgument;
    }
    LOG_INFO(Lib_NpSignaling, "ctxId={} accountId={:#x}", ctx_id, peer->accountId);
    return ErrConnectionMissing;
}

std::int32_t sceNpSignalingSetContextOption(std::int32_t ctx_id, std::int32_t option,
                                            std::int32_t value) {
    SignalingState& state = Signaling();
    auto lock = LockSignalingState();
    if (const std::int32_t rc = CheckQuery(ctx_id, true); rc != 0) {
        return rc;
    }
    // Option 1 is the only one known, and it is a switch: any value but 0 and 1 is refused before
    // the flags are touched.
    if (option != 1 || (value != 0 && value != 1)) {
        return ErrInvalidArgument;
    }
    SignalingContext& context = state.signalingContexts.at(static_cast<std::uint32_t>(ctx_id));
    // Sets or clears just the one bit. The rest of `flags`, such as ContextAFlag, which the A
    // exports test, has to survive.
    context.flags =
        value == 1 ? (context.flags | ContextOptionFlag) : (context.flags & ~ContextOptionFlag);
    return 0;
}

std::int32_t sceNpSignalingGetContextOption(std::int32_t ctx_id, std::int32_t option,
                                            std::int32_t* value) {
    SignalingState& state = Signaling();
    auto lock = LockSignalingState();
    if (const std::int32_t rc = CheckQuery(ctx_id, GuestRecordWritable(value)); rc != 0) {
        return rc;
    }
    if (option != 1) {
        return ErrInvalidArgument;
    }
    *value = (state.signalingContexts.at(static_cast<std::uint32_t>(ctx_id)).flags &
              ContextOptionFlag) != 0
                 ? 1
                 : 0;
    return 0;
}

// The context id is ignored, so the answer is the same for any value, even one that names no
// context.
std::int32_t sceNpSignalingGetLocalNetInfo(std::int32_t /*ctx_id*/, OrbisNpSignalingNetInfo* info) {
    if (!Initialized()) {
        return ErrNotInitialized;
    }
    // The game must set `size` to 24 before the call. It is read only after the record has passed
    // the pointer check, so the order of the two tests matters.
    if (!GuestRecordWritable(info) || info->size != sizeof(OrbisNpSignalingNetInfo)) {
        return ErrInvalidArgument;
    }
    WriteLocalNetInfo(info);
    LOG_INFO(Lib_NpSignaling, "localAddr={:#x} mappedAddr={:#x} natStatus={}", info->localAddr,
             info->mappedAddr, info->natStatus);
    return 0;
}

void ReadLocalNetInfo(std::uint32_t* local_out, std::uint32_t* mapped_out, std::uint32_t* nat_out) {
    auto& util = Libraries::Net::NetUtil::Instance();
    // The address text may not have been determined yet; the refresh gives it a chance to be, and
    // the text is then read anew below.
    if (util.GetLocalAddressText().empty()) {
        Libraries::NetCtl::RefreshLocalAddress();
    }
    std::uint32_t local = ParseIpv4Text(util.GetLocalAddressText());
    if (local == 0) {
        local = ParseIpv4Text("127.0.0.1");
    }
    std::uint32_t mapped = 0;
    std::uint32_t nat = 0;
    Libraries::NetCtl::OrbisNetCtlNatInfo nat_info{};
    // `size` is filled in before the call, as the record carries its own size. The answer is used
    // only if the call succeeds; otherwise the NAT type stays 0.
    nat_info.size = sizeof(nat_info);
    if (Libraries::NetCtl::sceNetCtlGetNatInfo(&nat_info) >= 0) {
        mapped = nat_info.mapped_addr;
        nat = nat_info.nat_type;
    }
    // Also reached when the NAT query succeeded but gave no address. The NAT type from that answer
    // is kept even if the address then comes from another source.
    if (mapped == 0) {
        mapped = util.GetMappedAddress();
        if (mapped == 0) {
            mapped = local;
        }
    }
    *local_out = local;
    *mapped_out = mapped;
    *nat_out = nat;
}

std::uint32_t ParseIpv4Text(const std::string& text) {
    std::uint32_t parts[4] = {};
    std::size_t part = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - '0');
            ++digits;
            // Tested after every digit, so the value can never grow enough to overflow: "256"
            // fails at its third digit.
            if (parts[part] > 255) {
                return 0;
            }
        } else if (c == '.' && digits > 0 && part < 3) {
            // A dot is taken only after at least one digit, which rejects "1..2", and at most
            // three times, which also keeps `part` inside the array.
            ++part;
            digits = 0;
        } else {
            return 0;
        }
    }
    // Catches text that ends early: "1.2.3" stops with `part` at 2, and "1.2.3." reaches 3 but has
    // no digits after the last dot.
    if (part != 3 || digits == 0) {
        return 0;
    }
    return parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
}

// Stores a request whose answer is already filled in, so sceNpSignalingGetPeerNetInfoResult can
// collect it at once. The caller holds the lock because the counter and the table are shared, and
// must have checked the context, which is only recorded here.
std::uint32_t NewPeerNetInfoRequest(std::int32_t ctx_id) {
    SignalingState& state = Signaling();
    const std::uint32_t req_id = state.nextPeerNetInfoRequest | PeerNetInfoRequestBase;
    ++state.nextPeerNetInfoRequest;
    auto& util = Libraries::Net::NetUtil::Instance();
    state.peerNetInfoRequests[req_id] = PeerNetInfoRequest{
        static_cast<std::uint32_t>(ctx_id), req_id, 0, util.GetMappedAddress(), util.GetNatType()};
    return req_id;
}

// Removes the request as it hands it over, so each id can be taken once. An id owned by another
// context is refused and stays in the table. Cancelling passes a null `out` to discard the answer.
bool TakePeerNetInfoRequest(std::int32_t ctx_id, std::uint32_t req_id, PeerNetInfoRequest* out) {
    auto& requests = Signaling().peerNetInfoRequests;
    const auto found = requests.find(req_id);
    if (found == requests.end() || found->second.ctxId != static_cast<std::uint32_t>(ctx_id)) {
        return false;
    }
    // The copy has to come before the erase, which invalidates `found`.
    if (out != nullptr) {
        *out = found->second;
    }
    requests.erase(found);
    return true;
}

std::int32_t sceNpSignalingGetPeerNetInfo(std::int32_t ctx_id, const OrbisNpId* peer_np_id,
                                          std::uint32_t* req_id_out) {
    OrbisNpId normal{};
    if (const std::int32_t rc =
            CheckNpIdArgument(peer_np_id, GuestRecordWritable(req_id_out), &normal);
        rc != 0) {
        return rc;
    }
    auto lock = LockSignalingState();
    // CheckNpIdArgument has already covered initialisation and the arguments, so only the context
    // remains to be tested under this lock.
    if (!IsContextActive(ctx_id)) {
        return ErrContextMissing;
    }
    const std::uint32_t req_id = NewPeerNetInfoRequest(ctx_id);
    *req_id_out = req_id;
    LOG_INFO(Lib_NpSignaling, "ctxId={} reqId={:#x}", ctx_id, req_id);
    return 0;
}

std::int32_t sceNpSignalingGetPeerNetInfoA(std::int32_t ctx_id, const OrbisNpSignalingPeerA* peer,
                                           std::uint32_t* req_id_out) {
    SignalingState& state = Signaling();
    auto lock = LockSignalingState();
    if (const std::int32_t rc =
            CheckQuery(ctx_id, peer != nullptr && GuestRecordWritable(req_id_out));
        rc != 0) {
        return rc;
    }
    if ((state.signalingContexts.at(static_cast<std::uint32_t>(ctx_id)).flags & ContextAFlag) ==
        0) {
        return ErrInvalidArgument;
    }
    const std::uint32_t req_id = NewPeerNetInfoRequest(ctx_id);
    *req_id_out = req_id;
    LOG_INFO(Lib_NpSignaling, "ctxId={} reqId={:#x}", ctx_id, req_id);
    return 0;
}

std::int32_t sceNpSignalingCancelPeerNetInfo(std::int32_t ctx_id, std::uint32_t req_id) {
    auto lock = LockSignalingState();
    if (const std::int32_t rc = CheckQuery(ctx_id, true); rc != 0) {
        return rc;
    }
    // A request can be either cancelled or collected, not both: once its result has been fetched,
    // cancelling it gives ErrRequestMissing, and a cancelled one later gives ErrNoResult.
    if (!TakePeerNetInfoRequest(ctx_id, req_id, nullptr)) {
        return ErrRequestMissing;
    }
    LOG_INFO(Lib_NpSignaling, "ctxId={} reqOrConnId={:#x}", ctx_id, req_id);
    return 0;
}

std::int32_t sceNpSignalingGetPeerNetInfoResult(std::int32_t ctx_id, std::uint32_t req_id,
                                                OrbisNpSignalingNetInfo* info) {
    auto lock = LockSignalingState();
    if (!Signaling().signalingInitialized) {
        return ErrNotInitialized;
    }
    if (!GuestRecordWritable(info)) {
        return ErrInvalidArgument;
    }
    if (!IsContextActive(ctx_id)) {
        return ErrContextMissing;
    }
    // `size` is checked after the context, so a wrong size on a dead context reports
    // ErrContextMissing. The pointer check above must come before this read.
    if (info->size != sizeof(OrbisNpSignalingNetInfo)) {
        return ErrInvalidArgument;
    }
    PeerNetInfoRequest request;
    // Taking the request is the last step that can fail. A call refused earlier, say for a wrong
    // size, leaves it in place, and the game can try again with the same id.
    if (!TakePeerNetInfoRequest(ctx_id, req_id, &request)) {
        return ErrNoResult;
    }
    info->localAddr = request.localAddr;
    info->mappedAddr = request.mappedAddr;
    info->natStatus = request.natStatus;
    info->reserved = 0;
    LOG_INFO(Lib_NpSignaling, "ctxId={} connId={:#x} ext={:#x}", ctx_id, req_id,
             request.mappedAddr);
    return 0;
}

std::int32_t sceNpSignalingGetMemoryInfo(OrbisNpSignalingMemoryInfo* info) {
    if (!Initialized()) {
        return ErrNotInitialized;
    }
    if (!GuestRecordWritable(info)) {
        return ErrInvalidArgument;
    }
    // All three words are constants; nothing is measured.
    info->words[0] = 0;
    info->words[1] = 0;
    info->words[2] = 0x20000;
    return 0;
}

// Counts over all contexts; connections in a state other than 1 or 2 are left out of the total.
// Null outputs are skipped, but the stored maximum is updated either way, so even a call with four
// nulls has an effect.
void CountConnections(std::uint32_t* max, std::uint32_t* total, std::uint32_t* pending,
                      std::uint32_t* active) {
    SignalingState& state = Signaling();
    std::uint32_t pending_count = 0;
    std::uint32_t active_count = 0;
    for (const auto& [id, connection] : state.signalingConnections) {
        pending_count += connection.status == 1 ? 1 : 0;
        active_count += connection.status == 2 ? 1 : 0;
    }
    const std::uint32_t all = pending_count + active_count;
    // A high-water mark that this function never lowers: with a stored maximum of 3 and now 1
    // pending and 1 active, the total is 2 and the maximum stays 3.
    state.maxConnectionCount = std::max(state.maxConnectionCount, all);
    if (max != nullptr) {
        *max = state.maxConnectionCount;
    }
    if (total != nullptr) {
        *total = all;
    }
    if (pending != nullptr) {
        *pending = pending_count;
    }
    if (active != nullptr) {
        *active = active_count;
    }
}

std::int32_t sceNpSignalingGetConnectionStatistics(OrbisNpSignalingConnectionStatistics* stats) {
    if (!Initialized()) {
        return ErrNotInitialized;
    }
    if (!GuestRecordWritable(stats)) {
        return ErrInvalidArgument;
    }
    // Initialized has released its lock by now, and CountConnections expects the caller to hold
    // it.
    auto lock = LockSignalingState();
    CountConnections(&stats->maxConnectionCount, &stats->connectionCount,
                     &stats->pendingConnectionCount, &stats->activeConnectionCount);
    return 0;
}

// Returns the id of the first connection with status 2 to that peer, or 0 for none.
std::uint32_t FindActiveConnectionByPeerText(std::size_t length, const char* text) {
    auto lock = LockSignalingState();
    const SignalingConnection* connection = FirstByPeerText(length, text, true);
    return connection != nullptr ? connection->connId : 0;
}

// Returns the status of the first match in any state and hands its id out through the optional
// pointer. Without a match both are 0, so the caller's variable never keeps an old id.
std::uint32_t FindConnectionByPeerText(std::size_t length, const char* text,
                                       std::int32_t* conn_id_out) {
    auto lock = LockSignalingState();
    const SignalingConnection* connection = FirstByPeerText(length, text, false);
    if (conn_id_out != nullptr) {
        *conn_id_out = connection != nullptr ? static_cast<std::int32_t>(connection->connId) : 0;
    }
    return connection != nullptr ? connection->status : 0;
}

// Accepts a connection in any state as long as it has a transport. On false the outputs are left
// as they were, unlike in FindConnectionByPeerText, so callers must test the result before using
// them.
bool FindPeerEndpointByPeerText(std::size_t length, const char* text, std::uint32_t* addr_out,
                                std::uint16_t* port_out) {
    auto lock = LockSignalingState();
    const SignalingConnection* connection = FirstByPeerText(length, text, false);
    if (connection == nullptr) {
        return false;
    }
    const SignalingTransport* transport = TransportOf(*connection);
    if (transport == nullptr) {
        return false;
    }
    if (addr_out != nullptr) {
        *addr_out = transport->peerAddr;
    }
    if (port_out != nullptr) {
        *port_out = transport->peerPort;
    }
    return true;
}

} // namespace Libraries::Np::NpSignaling
