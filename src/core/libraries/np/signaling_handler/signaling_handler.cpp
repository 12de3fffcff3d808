/*
 * Runs peer signaling on two threads: one drives received packets, handshake retries and
 * time-outs, keepalives and periodic publishing, the other resolves endpoints for queued
 * activations. An activation request finds or makes a transport to the peer, ties a connection to
 * it and queues it; the worker then fills in the endpoint and sends the first packets. When a
 * transport comes up or dies, its connections are updated and events are raised. Contexts,
 * transports, connections and the queue sit in one shared state under the LockSignalingState lock,
 * and events are queued after that lock is released. runtimeMutex guards the threads and the
 * context count that starts and stops them.
 */
#include "core/libraries/np/signaling_handler/signaling_handler.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "core/libraries/np/np_signaling/np_signaling_state.h"

namespace Libraries::Np::SignalingHandler {

namespace {

using namespace NpSignaling;

// Loops until runtimeStop is set, running one RunCycle about every 5 ms. While the transport
// cannot be brought up, no cycle runs and the attempt is repeated every 50 ms.
void ThreadMain() {
    LOG_DEBUG(Lib_NpSignaling, "Signaling runtime thread started");
    SignalingState& state = Signaling();
    // Zero means nothing has been published yet, so a newly started thread tries to publish in its
    // first cycle instead of waiting out the interval.
    std::int64_t last_publish = 0;
    while (!state.runtimeStop.load()) {
        if (!TransportEnsureRunning()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        RunCycle(SteadyNowNs(), last_publish);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    LOG_DEBUG(Lib_NpSignaling, "Signaling runtime thread stopped");
}

// Takes the signaling state lock itself. The worker calls it with workerMutex held, which fixes
// the lock order: workerMutex first, then the state lock.
bool PendingEmpty() {
    auto lock = LockSignalingState();
    return Signaling().pendingActivations.empty();
}

// Waits for queued activations, handles them in a batch through ProcessPendingActivations and
// starts again, until runtimeStop is set.
void ActivationWorkerMain() {
    SignalingState& state = Signaling();
    while (!state.runtimeStop.load()) {
        {
            std::unique_lock lock{state.workerMutex};
            // One absolute deadline for the whole wait, so spurious wakes do not extend it. It
            // also bounds the delay to 250 ms when a notify lands between the PendingEmpty check
            // and the wait, as the queueing side does not hold workerMutex. After a time-out with
            // an empty queue, the processing call simply finds nothing to do.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            while (!state.runtimeStop.load() && PendingEmpty()) {
                if (state.workerWake.wait_until(lock, deadline) == std::cv_status::timeout) {
                    break;
                }
            }
        }
        // Checked again after the wait, so a stop does not begin another round of resolving peers.
        if (state.runtimeStop.load()) {
            break;
        }
        const bool had_work = !PendingEmpty();
        ProcessPendingActivations();
        // Activations whose peer cannot be resolved come straight back: a short pause keeps a
        // resolver that fails at once from spinning this thread.
        if (had_work && !PendingEmpty()) {
            // The predicate looks at the stop flag alone: a newly queued activation does not cut
            // this pause short, but Stop does.
            std::unique_lock lock{state.workerMutex};
            state.workerWake.wait_for(lock, std::chrono::milliseconds(50),
                                      [&state] { return state.runtimeStop.load(); });
        }
    }
}

// Call with the signaling state lock held, since pendingActivations is changed without taking it
// here. Locking workerMutex here would reverse the order the worker uses and could deadlock.
void QueuePendingActivation(std::uint32_t conn_id, std::string peer, bool start_handshake) {
    SignalingState& state = Signaling();
    state.pendingActivations.push_back({conn_id, std::move(peer), start_handshake});
    state.workerWake.notify_one();
}

// Sends an activation request to the transport's stored endpoint, or nothing while address or port
// is still zero. The send result is logged and not returned; call with the state lock held, as the
// transport is a reference into the shared table.
void SendActivate(SignalingTransport& transport, std::uint32_t conn_id, const std::string& peer) {
    if (transport.peerAddr == 0 || transport.peerPort == 0) {
        LOG_DEBUG(Lib_NpSignaling,
                  "Signaling activate skipped: conn={} transport={} endpoint unavailable", conn_id,
                  transport.transportId);
        return;
    }
    std::uint8_t packet[ActivationSize];
    BuildActivationPacket(packet, static_cast<std::int32_t>(transport.transportId),
                          Activation::Request);
    const std::int32_t rc =
        TransportSendToPeer(packet, sizeof(packet), transport.peerAddr, transport.peerPort);
    LOG_DEBUG(Lib_NpSignaling,
              "Signaling activate send: conn={} transport={} peer='{}' endpoint={:#x}:{} rc={}",
              conn_id, transport.transportId, peer, transport.peerAddr,
              HostPort(transport.peerPort), rc);
}

// Looks the transport up through the connection and does nothing when it is gone or has no
// endpoint. Call with the state lock held. DeactivateConnection passes flag 1 and CloseConnection
// passes flag 0.
void SendDeactivate(const SignalingConnection& connection, std::uint16_t flag) {
    SignalingState& state = Signaling();
    const auto transport = state.signalingTransports.find(connection.transportId);
    if (transport == state.signalingTransports.end() || transport->second.peerAddr == 0 ||
        transport->second.peerPort == 0) {
        return;
    }
    std::uint8_t packet[ActivationSize];
    BuildActivationPacket(packet, static_cast<std::int32_t>(transport->first),
                          Activation::Deactivate);
    // The flag goes into bytes 48 and 49, after the packet is built, so that building it cannot
    // overwrite the value.
    std::memcpy(packet + 48, &flag, sizeof(flag));
    TransportSendToPeer(packet, sizeof(packet), transport->second.peerAddr,
                        transport->second.peerPort);
}

// Set once the program ends: no runtime thread starts any more.
std::atomic<bool> g_exiting{false};

// The threads use the services behind the transport hooks (the P2P transport among them):
// they must end before static destruction tears those down.
void StopAtExit() {
    SignalingState& state = Signaling();
    {
        // Both values change under runtimeMutex, which Start also holds when it reads g_exiting.
        // Clearing the count is needed because Stop returns early while references remain. The
        // scope ends first because Stop locks the same mutex.
        std::lock_guard lock{state.runtimeMutex};
        g_exiting = true;
        state.runtimeRefs = 0;
    }
    Stop();
}

// Makes the services the threads use before the stop at exit is registered: objects made
// earlier are destroyed later, so at exit the threads end first.
void RegisterStopAtExit() {
    // Start runs for each added context, so the once flag keeps the exit handler from being
    // registered again each time.
    static std::once_flag once;
    std::call_once(once, [] {
        TransportIsRunning();
        TransportGetAdvertisedAddress();
        std::atexit(StopAtExit);
    });
}

} // namespace

// Starts both threads unless they are already there or the program is exiting. It does not touch
// the reference count, which AddContextRef raises beforehand.
void Start() {
    RegisterStopAtExit();
    SignalingState& state = Signaling();
    std::lock_guard lock{state.runtimeMutex};
    if (g_exiting) {
        return;
    }
    if (state.runtimeThread.joinable()) {
        LOG_DEBUG(Lib_NpSignaling, "Signaling runtime already started refs={}", state.runtimeRefs);
        return;
    }
    // An earlier Stop leaves this flag set, and both thread loops would end at once if it were not
    // cleared before they are created.
    state.runtimeStop.store(false);
    LOG_DEBUG(Lib_NpSignaling, "Signaling runtime starting refs={}", state.runtimeRefs);
    state.runtimeThread = std::thread(ThreadMain);
    state.workerThread = std::thread(ActivationWorkerMain);
}

// Ends both threads and waits for them, but does nothing while contexts still hold references. Do
// not call it from either runtime thread, as a thread cannot join itself, nor with the state lock
// held, as the threads may need that lock before they can reach their stop check.
void Stop() {
    SignalingState& state = Signaling();
    std::thread runtime;
    std::thread worker;
    {
        std::lock_guard lock{state.runtimeMutex};
        // Checked under the mutex: a context added after ReleaseContextRef saw zero, but before
        // this point, keeps the threads running.
        if (state.runtimeRefs != 0) {
            return;
        }
        state.runtimeStop.store(true);
        {
            // Under the worker's mutex, so a worker about to wait cannot miss the wake.
            std::lock_guard worker_lock{state.workerMutex};
        }
        state.workerWake.notify_all();
        // Moving the handles out lets the joins happen without runtimeMutex. From here on
        // IsRunning reports false, even while the old threads are still finishing, and a second
        // Stop finds nothing to join.
        runtime = std::move(state.runtimeThread);
        worker = std::move(state.workerThread);
    }
    if (runtime.joinable()) {
        runtime.join();
    }
    if (worker.joinable()) {
        worker.join();
    }
}

bool IsRunning() {
    SignalingState& state = Signaling();
    std::lock_guard lock{state.runtimeMutex};
    return state.runtimeThread.joinable();
}

// Counts the context first and starts the threads second, so a Stop running in between sees a
// count above zero and leaves them alone. Start locks runtimeMutex itself, hence the inner scope.
void AddContextRef() {
    SignalingState& state = Signaling();
    {
        std::lock_guard lock{state.runtimeMutex};
        ++state.runtimeRefs;
        LOG_DEBUG(Lib_NpSignaling, "Signaling runtime ref added refs={}", state.runtimeRefs);
    }
    Start();
}

void ReleaseContextRef() {
    SignalingState& state = Signaling();
    std::uint32_t refs = 0;
    {
        std::lock_guard lock{state.runtimeMutex};
        // A release with no reference left keeps the count at zero instead of wrapping the
        // unsigned value round to a huge one.
        if (state.runtimeRefs > 0) {
            --state.runtimeRefs;
        }
        refs = state.runtimeRefs;
        LOG_DEBUG(Lib_NpSignaling, "Signaling runtime ref released refs={}", refs);
    }
    if (refs == 0) {
        Stop();
    }
}

// Does one pass in a fixed order: receive, retry or time out handshakes, keepalives, Matching2
// sync, publish. Receiving first means packets that have already arrived are handled before any
// time-out is judged. cycle_start is in nanoseconds and serves publishing alone; the other steps
// use microseconds.
void RunCycle(std::int64_t cycle_start, std::int64_t& last_publish) {
    SignalingState& state = Signaling();
    // Receive: activation packets first, then everything else; longer datagrams are cut.
    std::uint8_t buffer[ReceiveBufferSize];
    for (const auto receive : {TransportReceiveFromPeer, TransportReceiveFrom}) {
        // Drains the source until it returns zero or an error, so several packets that arrived
        // since the last cycle are all handled in this one.
        for (;;) {
            std::uint32_t address = 0;
            std::uint16_t port = 0;
            const std::int32_t got = receive(buffer, sizeof(buffer), &address, &port);
            if (got <= 0) {
                break;
            }
            // The reported length is capped at the buffer size, so the handler is not told of
            // bytes beyond the buffer.
            HandleControlPacket(buffer, std::min<std::int32_t>(got, sizeof(buffer)), address, port);
        }
    }

    // Retries and time-outs.
    const auto now = static_cast<std::uint64_t>(NowMicroseconds());
    // Ids are collected under the lock and acted on after it is released. FailTransport erases
    // from the table being walked here, which would break the loop if it were called inside.
    std::vector<std::uint32_t> retry;
    std::vector<std::uint32_t> timed_out;
    {
        auto lock = LockSignalingState();
        for (const auto& [id, transport] : state.signalingTransports) {
            if (transport.status == 2 || transport.state == State::Idle) {
                continue;
            }
            // No handshake has been sent on this transport yet, so one is due now, with no age to
            // measure.
            if (transport.lastHandshakeSend == 0) {
                retry.push_back(id);
                continue;
            }
            // A send time later than `now` counts as age zero. Plain unsigned subtraction would
            // wrap to a huge age and time the transport out.
            const std::uint64_t d =
                now > transport.lastHandshakeSend ? now - transport.lastHandshakeSend : 0;
            // Ages are in microseconds: 400,000 is left to wait, 600,000 is sent again, and
            // 30,000,001 is past 30 seconds and fails the transport.
            if (d > 30'000'000) {
                timed_out.push_back(id);
            } else if (d >= 500'000) {
                retry.push_back(id);
            }
        }
    }
    for (const std::uint32_t id : retry) {
        SendHandshake(static_cast<std::int32_t>(id));
    }
    for (const std::uint32_t id : timed_out) {
        FailTransport(static_cast<std::int32_t>(id), static_cast<std::uint32_t>(ErrTimedOut),
                      MatchingTimedOut);
    }

    // Keepalives.
    struct Due {
        std::uint32_t id;
        std::uint32_t address;
        std::uint16_t port;
    };
    std::vector<Due> due;
    {
        // The send time is stamped when the transport is picked, before the packet goes out, so a
        // failed send also waits a full second for its next turn. Endpoints are copied so that the
        // sends need no lock.
        auto lock = LockSignalingState();
        for (auto& [id, transport] : state.signalingTransports) {
            if (transport.status == 2 && transport.peerAddr != 0 && transport.peerPort != 0 &&
                (transport.lastKeepaliveSend == 0 ||
                 now - transport.lastKeepaliveSend >= 1'000'000)) {
                transport.lastKeepaliveSend = now;
                due.push_back({id, transport.peerAddr, transport.peerPort});
            }
        }
    }
    for (const Due& entry : due) {
        // Layout: four tag bytes, the kind at byte 4, the transport id at bytes 5 to 8 and the
        // microsecond time at bytes 9 to 16, both in host byte order.
        std::uint8_t packet[KeepaliveSize] = {'V', 'O', 'S', 'T', Kind::Keepalive};
        std::memcpy(packet + 5, &entry.id, 4);
        std::memcpy(packet + 9, &now, 8);
        TransportSendTo(packet, sizeof(packet), entry.address, entry.port);
    }

    SyncMatching2Peers();

    // last_publish moves forward when at least one packet was sent, so a failed attempt is
    // repeated in the next cycle. With a last publish at 10,000,000,000 ns, a cycle at
    // 14,999,999,999 gives 4,999,999,999 and waits, while one at 15,000,000,000 publishes.
    if (last_publish == 0 || cycle_start - last_publish > 4'999'999'999) {
        if (PublishSignalingInfo() > 0) {
            last_publish = cycle_start;
        }
    }
}

// Gathers the online ids of active signaling contexts and started Matching2 contexts, then sends
// the server one packet for each distinct id. Returns how many sends succeeded; zero makes
// RunCycle try again.
std::uint32_t PublishSignalingInfo() {
    SignalingState& state = Signaling();
    std::vector<OrbisNpOnlineId> ids;
    {
        auto lock = LockSignalingState();
        for (const auto& [id, context] : state.signalingContexts) {
            if (context.active != 0) {
                ids.push_back(context.ownerOnlineId);
            }
        }
    }
    auto& table = NpHandler::Instance().GetMatching2ContextTable();
    for (std::uint16_t id = 1; id <= NpMatching2::MaxContexts; ++id) {
        const NpMatching2::ContextPtr ctx = table.Find(id);
        if (ctx && ctx->started) {
            ids.push_back(ctx->onlineId);
        }
    }
    std::set<std::string> handled;
    std::uint32_t sent = 0;
    for (const OrbisNpOnlineId& id : ids) {
        const std::string text = OnlineIdToString(&id);
        // An id used by both a signaling context and a Matching2 context appears twice in the
        // list, but its second insert fails and it is sent once.
        if (text.empty() || !handled.insert(text).second || !IsMatching2SignalingEnabled()) {
            continue;
        }
        const auto settings = CurrentSignalingSettings();
        if (settings->serverAddr == 0 || settings->serverPort == 0) {
            continue;
        }
        const std::uint32_t local = TransportGetAdvertisedAddress();
        std::uint8_t packet[SignalingInfoSize];
        BuildSignalingInfoPacket(packet, &id, local);
        const std::int32_t rc =
            TransportSendTo(packet, sizeof(packet), settings->serverAddr, settings->serverPort);
        LOG_DEBUG(Lib_NpSignaling,
                  "PublishSignalingInfo: id='{}' server={:#x}:{} local_ip={:#x} rc={}", text,
                  settings->serverAddr, HostPort(settings->serverPort), local, rc);
        if (rc >= 0) {
            ++sent;
        }
    }
    return sent;
}

// Finds or creates the connection from a context to a peer and queues its activation; endpoint
// lookup and handshake follow on the worker thread. Repeated calls for a live connection return
// the same id. peer and peer_online_id are read without a null check, so both must be valid.
std::int32_t ActivateSig1(std::int32_t ctx_id, const OrbisNpId* peer,
                          const OrbisNpOnlineId* peer_online_id, std::int32_t* conn_id_out) {
    if (conn_id_out == nullptr) {
        return ErrInvalidArgument;
    }
    SignalingState& state = Signaling();
    const std::string peer_text = OnlineIdToString(peer_online_id);
    std::uint32_t conn_id = 0;
    bool established = false;
    {
        auto lock = LockSignalingState();
        if (!state.signalingInitialized) {
            return ErrNotInitialized;
        }
        const auto context = state.signalingContexts.find(static_cast<std::uint32_t>(ctx_id));
        if (context == state.signalingContexts.end() || context->second.active == 0) {
            return ErrContextMissing;
        }
        if (std::memcmp(peer, &context->second.ownerNpId, sizeof(OrbisNpId)) == 0) {
            return ErrOwnNpId;
        }
        // Asked after the context and own-id checks, so calls refused by those do not reach the
        // rate limiter.
        if (!AllowActivation(context->second)) {
            return ErrRateLimited;
        }
        const SignalingConnectionKey key = MakeConnectionKey(ctx_id, peer);
        SignalingConnection* existing = nullptr;
        if (const auto index = state.connectionIndex.find(key);
            index != state.connectionIndex.end()) {
            const auto found = state.signalingConnections.find(index->second);
            if (found != state.signalingConnections.end()) {
                // Status 0 marks a connection that has ended: it is removed and a new one is made
                // below. Any other status means the connection is reused under its present id. An
                // index entry whose connection is gone also leads to a new one.
                if (found->second.status == 0) {
                    DeleteConnection(static_cast<std::int32_t>(found->first));
                } else {
                    existing = &found->second;
                    conn_id = found->first;
                }
            }
        }
        // Address and port 0 mean the endpoint is not known here: an existing transport keeps the
        // one it has, and a new one stays without until the worker resolves it.
        const std::int32_t transport_id =
            FindOrCreateTransport(&context->second.ownerOnlineId, peer_online_id, peer, 0, 0);
        if (transport_id < 0) {
            return ErrNoConnectionId;
        }
        const SignalingTransport& transport =
            state.signalingTransports.at(static_cast<std::uint32_t>(transport_id));
        const bool start_handshake = transport.state != State::Established;
        established = transport.state == State::Established;
        bool queue = true;
        if (existing != nullptr) {
            // A connection already activated from this side is not queued again. One that exists
            // but is not yet locally active is queued now.
            queue = !existing->localActive;
            existing->ctxId = static_cast<std::uint32_t>(ctx_id);
            existing->transportId = static_cast<std::uint32_t>(transport_id);
            existing->localActive = true;
            existing->peerNpId = *peer;
            existing->peerOnlineId = *peer_online_id;
            existing->status = transport.status;
        } else {
            const std::int32_t new_id = NewConnectionId();
            if (new_id < 0) {
                return ErrNoConnectionId;
            }
            conn_id = static_cast<std::uint32_t>(new_id);
            SignalingConnection connection;
            connection.connId = conn_id;
            connection.ctxId = static_cast<std::uint32_t>(ctx_id);
            connection.transportId = static_cast<std::uint32_t>(transport_id);
            // At least 1, because 0 means ended and ProcessPendingActivations would drop the
            // activation.
            connection.status = std::max<std::uint32_t>(transport.status, 1);
            connection.peerNpId = *peer;
            connection.peerOnlineId = *peer_online_id;
            connection.localActive = true;
            state.signalingConnections.emplace(conn_id, connection);
        }
        // Written in both cases, so a new connection replaces any stale id stored under this key.
        state.connectionIndex[key] = conn_id;
        if (queue) {
            LOG_DEBUG(Lib_NpSignaling,
                      "Signaling activation queued: ctx={} conn={} transport={} peer='{}' "
                      "start_handshake={} state={} status={}",
                      ctx_id, conn_id, transport_id, peer_text, start_handshake, transport.state,
                      transport.status);
            QueuePendingActivation(conn_id, peer_text, start_handshake);
        } else {
            LOG_DEBUG(Lib_NpSignaling,
                      "Signaling activation reused: ctx={} conn={} transport={} peer='{}' "
                      "state={} status={} established={}",
                      ctx_id, conn_id, transport_id, peer_text, transport.state, transport.status,
                      established);
        }
    }
    *conn_id_out = static_cast<std::int32_t>(conn_id);
    // The transport is already up, so this connection's events are raised now. The lock is
    // released first because MarkTransportEstablished takes it and queues events. The id is read
    // again since the connection may have ended meanwhile; it then stays 0, which matches no
    // transport, and nothing happens.
    if (established) {
        std::uint32_t transport_id = 0;
        {
            auto lock = LockSignalingState();
            const auto found = state.signalingConnections.find(conn_id);
            if (found != state.signalingConnections.end()) {
                transport_id = found->second.transportId;
            }
        }
        MarkTransportEstablished(static_cast<std::int32_t>(transport_id));
    }
    return 0;
}

// Returns the id of a live transport to this peer, or makes one; -1 when no id is free. Peers are
// matched by online id text, and the local id is not compared, so local contexts share one
// transport to the same peer. Takes no lock: the caller must hold the state lock.
std::int32_t FindOrCreateTransport(const OrbisNpOnlineId* local, const OrbisNpOnlineId* peer,
                                   const OrbisNpId* peer_np_id, std::uint32_t address,
                                   std::uint16_t port) {
    SignalingState& state = Signaling();
    const std::string peer_text = OnlineIdToString(peer);
    for (auto& [id, transport] : state.signalingTransports) {
        // Idle transports have ended and are passed over, so activating the same peer again gets a
        // new transport.
        if (transport.state == State::Idle ||
            OnlineIdToString(&transport.peerOnlineId) != peer_text) {
            continue;
        }
        if (transport.localOnlineId.data[0] == 0 && local != nullptr) {
            transport.localOnlineId = *local;
        }
        if (transport.peerOnlineId.data[0] == 0) {
            transport.peerOnlineId = *peer;
            transport.peerNpId = *peer_np_id;
        }
        // The endpoint is replaced when both parts are known, so a caller passing zeros does not
        // wipe a resolved one.
        if (address != 0 && port != 0) {
            transport.peerAddr = address;
            transport.peerPort = port;
        }
        return static_cast<std::int32_t>(id);
    }
    // Id 0 is kept out of use: it stands for failure from NextFreeId and for no transport in
    // TerminateConnection.
    if (state.nextTransportId == 0) {
        state.nextTransportId = 1;
    }
    const std::uint32_t id = NextFreeId(state.nextTransportId, state.signalingTransports);
    if (id == 0) {
        return -1;
    }
    SignalingTransport transport;
    transport.transportId = id;
    transport.peerAddr = address;
    transport.peerPort = port;
    transport.peerNpId = *peer_np_id;
    transport.peerOnlineId = *peer;
    if (local != nullptr) {
        transport.localOnlineId = *local;
    }
    // Status and state move together: 1 with Activating here, 2 with Established once up, 0 with
    // Idle when ended. Not being Idle is what lets later calls find this transport and RunCycle
    // retry its handshake.
    transport.status = 1;
    transport.state = State::Activating;
    state.signalingTransports.emplace(id, transport);
    return static_cast<std::int32_t>(id);
}

// Takes the whole queue in one swap, then resolves each peer with no lock held, so other threads
// can queue more meanwhile. Entries that fail to resolve go back on the queue.
void ProcessPendingActivations() {
    SignalingState& state = Signaling();
    std::vector<PendingActivation> entries;
    {
        auto lock = LockSignalingState();
        entries.swap(state.pendingActivations);
    }
    std::vector<PendingActivation> retry;
    for (PendingActivation& entry : entries) {
        std::uint32_t transport_id = 0;
        {
            auto lock = LockSignalingState();
            const auto found = state.signalingConnections.find(entry.connId);
            // The connection ended while it was queued. Dropping the entry here is what stops the
            // retries for a peer that cannot be resolved.
            if (found == state.signalingConnections.end() || found->second.status == 0) {
                continue;
            }
            transport_id = found->second.transportId;
        }
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        // A lookup that succeeds but gives a zero address or port counts as unresolved too, since
        // nothing could be sent there.
        if (!RequestSignalingInfo(entry.peer, &address, &port) || address == 0 || port == 0) {
            LOG_DEBUG(Lib_NpSignaling,
                      "Signaling activation pending: conn={} peer='{}' resolve failed",
                      entry.connId, entry.peer);
            retry.push_back(std::move(entry));
            continue;
        }
        bool was_established = false;
        {
            auto lock = LockSignalingState();
            // Looked up afresh because the lock was released during the lookup: the connection or
            // its transport may have ended, and earlier iterators may no longer be valid.
            const auto found = state.signalingConnections.find(entry.connId);
            if (found != state.signalingConnections.end() && found->second.status != 0) {
                const auto transport = state.signalingTransports.find(transport_id);
                if (transport != state.signalingTransports.end()) {
                    transport->second.peerAddr = address;
                    transport->second.peerPort = port;
                    found->second.status = transport->second.status;
                    LOG_DEBUG(Lib_NpSignaling,
                              "Signaling activation resolved: conn={} transport={} peer='{}' "
                              "endpoint={:#x}:{} start_handshake={}",
                              entry.connId, transport_id, entry.peer, address, HostPort(port),
                              entry.startHandshake);
                    SendActivate(transport->second, entry.connId, entry.peer);
                    was_established = transport->second.state == State::Established;
                }
            }
        }
        // startHandshake was fixed when the entry was queued. Without it, the transport was
        // already up at that time, so the connection's events are raised directly if it is still
        // established.
        if (entry.startHandshake) {
            SendHandshake(static_cast<std::int32_t>(transport_id));
        } else if (was_established) {
            MarkTransportEstablished(static_cast<std::int32_t>(transport_id));
        }
    }
    if (!retry.empty()) {
        auto lock = LockSignalingState();
        // Put back behind anything queued in the meantime, and without a notify: the worker sees
        // that the queue is not empty and pauses before its next round.
        for (PendingActivation& entry : retry) {
            state.pendingActivations.push_back(std::move(entry));
        }
    }
}

// Marks the transport up and raises the events its connections are now due. It can be called
// repeatedly: the established flag limits the packet to the first call, and a flag on each
// connection keeps an event from being raised twice. Decisions are made under the lock; sending
// and queueing follow after it.
void MarkTransportEstablished(std::int32_t transport_id) {
    SignalingState& state = Signaling();
    std::vector<std::uint32_t> peer_activated;
    std::vector<std::uint32_t> established_events;
    std::vector<std::uint32_t> mutual;
    bool notice = false;
    std::uint8_t packet[ActivationSize];
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    {
        auto lock = LockSignalingState();
        const auto found = state.signalingTransports.find(static_cast<std::uint32_t>(transport_id));
        if (found == state.signalingTransports.end()) {
            return;
        }
        SignalingTransport& transport = found->second;
        // Status must be set before the loop below, which copies it to the connections and tests
        // it for 2.
        if (!transport.established) {
            transport.status = 2;
            transport.state = State::Established;
            transport.established = true;
            if (transport.peerAddr != 0 && transport.peerPort != 0) {
                BuildActivationPacket(packet, transport_id, Activation::Established);
                notice = true;
                address = transport.peerAddr;
                port = transport.peerPort;
            }
        }
        for (auto& [id, connection] : state.signalingConnections) {
            if (connection.transportId != transport.transportId) {
                continue;
            }
            connection.status = transport.status;
            // The peer has activated but this side has not, so a peer-activated event is raised in
            // place of the two below, which need localActive.
            if (connection.peerActive && !connection.localActive &&
                !connection.peerActivatedNotified) {
                connection.peerActivatedNotified = true;
                peer_activated.push_back(id);
            }
            if (connection.ctxId != 0 && connection.localActive && connection.status == 2 &&
                !connection.establishedNotified) {
                connection.establishedNotified = true;
                established_events.push_back(id);
            }
            // Needs both sides active. A connection active here alone gets Established now; when
            // the peer activates later, the next call adds MutualActivated and does not repeat
            // Established.
            if (connection.ctxId != 0 && connection.localActive && connection.status == 2 &&
                connection.peerActive && !connection.mutualNotified) {
                connection.mutualNotified = true;
                mutual.push_back(id);
            }
        }
    }
    if (notice) {
        TransportSendToPeer(packet, sizeof(packet), address, port);
    }
    for (const std::uint32_t id : peer_activated) {
        QueuePeerActivatedEvent(static_cast<std::int32_t>(id));
    }
    for (const std::uint32_t id : established_events) {
        QueueSignalingEvent(static_cast<std::int32_t>(id), Event::Established, 0);
    }
    for (const std::uint32_t id : mutual) {
        QueueSignalingEvent(static_cast<std::int32_t>(id), Event::MutualActivated, 0);
    }
}

// Copies the transport's status to its connections and raises no events. It takes no lock, so the
// caller must hold the state lock.
void SyncConnectionStatus(std::int32_t transport_id) {
    SignalingState& state = Signaling();
    const auto found = state.signalingTransports.find(static_cast<std::uint32_t>(transport_id));
    if (found == state.signalingTransports.end()) {
        return;
    }
    for (auto& [id, connection] : state.signalingConnections) {
        if (connection.transportId == found->first) {
            connection.status = found->second.status;
        }
    }
}

// Tells the peer, if the transport is established and the connection has not been terminated, and
// then ends the connection locally. An unknown id does nothing.
void DeactivateConnection(std::int32_t conn_id) {
    SignalingState& state = Signaling();
    bool existed = false;
    {
        auto lock = LockSignalingState();
        const auto found = state.signalingConnections.find(static_cast<std::uint32_t>(conn_id));
        if (found != state.signalingConnections.end()) {
            existed = true;
            const auto transport = state.signalingTransports.find(found->second.transportId);
            if (transport != state.signalingTransports.end() &&
                transport->second.state == State::Established && !found->second.terminated) {
                // Sent before TerminateConnection, which deletes the connection this packet is
                // built from.
                SendDeactivate(found->second, 1);
            }
        }
    }
    if (existed) {
        TerminateConnection(conn_id, static_cast<std::uint32_t>(ErrLocalDeactivated),
                            MatchingLocalDeactivated);
    }
}

// Unlike DeactivateConnection, this sends the packet whenever the peer's endpoint is known, even
// if the transport was not established.
void CloseConnection(std::int32_t conn_id) {
    SignalingState& state = Signaling();
    {
        auto lock = LockSignalingState();
        const auto found = state.signalingConnections.find(static_cast<std::uint32_t>(conn_id));
        if (found != state.signalingConnections.end()) {
            SendDeactivate(found->second, 0);
        }
    }
    TerminateConnection(conn_id, static_cast<std::uint32_t>(ErrLocalDeactivated),
                        MatchingLocalDeactivated);
}

// Works in three steps: mark as ended under the lock, send the notices without it, then lock again
// and delete. The connection thus stays in the table while its Dead event is queued.
void TerminateConnection(std::int32_t conn_id, std::uint32_t signaling_error,
                         std::uint32_t matching_error) {
    SignalingState& state = Signaling();
    std::uint32_t transport_id = 0;
    bool ended = false;
    bool had_context = false;
    {
        auto lock = LockSignalingState();
        const auto found = state.signalingConnections.find(static_cast<std::uint32_t>(conn_id));
        // Testing and marking happen under one lock, so of two threads ending the same connection
        // one goes on and the other returns, and Dead is raised once.
        if (found != state.signalingConnections.end() && found->second.status != 0 &&
            !found->second.terminated) {
            const auto transport = state.signalingTransports.find(found->second.transportId);
            if (transport != state.signalingTransports.end()) {
                transport->second.status = 0;
                // Idle takes the transport out of the retry loop in RunCycle and out of reuse by
                // FindOrCreateTransport.
                transport->second.state = State::Idle;
            }
            found->second.status = 0;
            found->second.terminated = true;
            transport_id = found->second.transportId;
            had_context = found->second.ctxId != 0;
            ended = true;
        }
    }
    if (!ended) {
        return;
    }
    if (transport_id != 0) {
        NotifyMatching2Dead(static_cast<std::int32_t>(transport_id), matching_error);
    }
    // With context id 0 there is no context to receive the Dead event, so none is queued.
    if (had_context) {
        QueueSignalingEvent(conn_id, Event::Dead, static_cast<std::int32_t>(signaling_error));
    }
    auto lock = LockSignalingState();
    DeleteConnection(conn_id);
}

// Ends a transport together with the connections on it, for example when RunCycle finds its
// handshake timed out. An unknown or already Idle transport is left alone, so a repeated failure
// raises no second round of events.
void FailTransport(std::int32_t transport_id, std::uint32_t signaling_error,
                   std::uint32_t matching_error) {
    SignalingState& state = Signaling();
    std::vector<std::uint32_t> dead;
    {
        auto lock = LockSignalingState();
        const auto found = state.signalingTransports.find(static_cast<std::uint32_t>(transport_id));
        if (found == state.signalingTransports.end() || found->second.state == State::Idle) {
            return;
        }
        found->second.status = 0;
        found->second.state = State::Idle;
        for (auto& [id, connection] : state.signalingConnections) {
            // Connections already marked terminated are skipped, as whoever marked them raises
            // their event.
            if (connection.transportId == found->first && !connection.terminated) {
                connection.terminated = true;
                connection.status = 0;
                if (connection.ctxId != 0) {
                    dead.push_back(id);
                }
            }
        }
    }
    NotifyMatching2Dead(transport_id, matching_error);
    for (const std::uint32_t id : dead) {
        QueueSignalingEvent(static_cast<std::int32_t>(id), Event::Dead,
                            static_cast<std::int32_t>(signaling_error));
    }
    auto lock = LockSignalingState();
    for (const std::uint32_t id : dead) {
        DeleteConnection(static_cast<std::int32_t>(id));
    }
    // Erased by id and not through the earlier iterator, because the lock was released in between
    // and the entry may have been removed.
    state.signalingTransports.erase(static_cast<std::uint32_t>(transport_id));
}

} // namespace Libraries::Np::SignalingHandler
