// The state that the console signaling library and the signaling runtime share: their records
// (contexts, connections, transports, pending activations, peer net info requests), the
// recursive lock over all of them, the event queue and its dispatch thread, the library's heap,
// the NpId check, the clocks, and the process-wide signaling settings that matchmaking installs
// (transport hooks, peer resolver, server address), published whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/thread.h"
#include "core/libraries/error_codes.h"
#include "core/libraries/np/np_types.h"

namespace Libraries::Np {

using SignalingCallback = void (*)(std::uint32_t ctx_id, std::uint32_t conn_id, std::uint32_t event,
                                   std::int32_t error_code, void* arg);

namespace NpSignaling {

#include "core/libraries/np/np_signaling/np_signaling_errors.inc"

namespace Event {
constexpr std::uint32_t Dead = 0;
constexpr std::uint32_t Established = 1;
constexpr std::uint32_t NetInfoError = 2;
constexpr std::uint32_t NetInfoResult = 3;
constexpr std::uint32_t PeerActivated = 10;
constexpr std::uint32_t PeerDeactivated = 11;
constexpr std::uint32_t MutualActivated = 12;
} // namespace Event

constexpr std::uint32_t MaxContexts = 8;
constexpr std::uint32_t MaxConnectionIds = 32767;
constexpr std::uint32_t PeerNetInfoRequestBase = 0x21000000;
constexpr std::uint32_t RateLimitSdkVersion = 0x1700000;
constexpr std::int64_t FullActivationCredit = 600'000'000;
constexpr std::int64_t ActivationCost = 6'000'000;
constexpr std::uint32_t ContextOptionFlag = 2;
constexpr std::uint32_t ContextAFlag = 4;

// The P2P operations the runtime uses; an empty slot answers -1 (send, receive) or 0.
struct SignalingTransportHooks {
    std::function<std::int32_t(const void*, std::uint32_t, std::uint32_t, std::uint16_t)> sendTo;
    std::function<std::int32_t(void*, std::uint32_t, std::uint32_t*, std::uint16_t*)> receiveFrom;
    std::function<std::int32_t(const void*, std::uint32_t, std::uint32_t, std::uint16_t)>
        sendToPeer;
    std::function<std::int32_t(void*, std::uint32_t, std::uint32_t*, std::uint16_t*)>
        receiveFromPeer;
    std::function<bool()> isRunning;
    std::function<std::uint16_t()> getP2PPort;
    std::function<std::uint32_t()> getAdvertisedAddress;
    std::function<bool()> ensureRunning;
};

// The P2P transport's control-frame operations, as a bound online client installs them.
SignalingTransportHooks P2PTransportHooks();

using SignalingInfoRequester =
    std::function<bool(std::string_view peer, std::uint32_t* addr, std::uint16_t* port)>;

// Everything matchmaking installs, as one value: a reader sees one whole publication.
struct SignalingSettings {
    SignalingTransportHooks hooks;
    SignalingInfoRequester requester;
    bool matching2Enabled = false;
    std::uint32_t serverAddr = 0; // network byte order
    std::uint16_t serverPort = 0; // network byte order
};

void SetTransportHooks(const SignalingTransportHooks* hooks);
void SetSignalingInfoRequester(SignalingInfoRequester requester);
void SetMatching2SignalingEnabled(bool enabled);
void SetSignalingServerAddress(std::uint32_t addr, std::uint16_t port);
std::shared_ptr<const SignalingSettings> CurrentSignalingSettings();

std::int32_t TransportSendTo(const void* data, std::uint32_t length, std::uint32_t addr,
                             std::uint16_t port);
std::int32_t TransportReceiveFrom(void* buffer, std::uint32_t capacity, std::uint32_t* addr,
                                  std::uint16_t* port);
std::int32_t TransportSendToPeer(const void* data, std::uint32_t length, std::uint32_t addr,
                                 std::uint16_t port);
std::int32_t TransportReceiveFromPeer(void* buffer, std::uint32_t capacity, std::uint32_t* addr,
                                      std::uint16_t* port);
bool TransportIsRunning();
std::uint16_t TransportGetP2PPort();
std::uint32_t TransportGetAdvertisedAddress();
bool TransportEnsureRunning();
bool RequestSignalingInfo(std::string_view peer, std::uint32_t* addr, std::uint16_t* port);
bool IsMatching2SignalingEnabled();
std::uint32_t GetSignalingServerAddress();
std::uint16_t GetSignalingServerPort();

struct SignalingEvent {
    std::int64_t dueTime = 0;  // steady clock ns
    std::int64_t queuedAt = 0; // steady clock ns
    std::uint32_t delayMs = 0;
    std::uint32_t ctxId = 0;
    std::uint32_t connId = 0;
    std::uint32_t event = 0;
    std::int32_t errorCode = 0;
    SignalingCallback callback = nullptr;
    void* arg = nullptr;
};

struct PeerNetInfoRequest {
    std::uint32_t ctxId = 0;
    std::uint32_t reqId = 0;
    std::uint32_t localAddr = 0;
    std::uint32_t mappedAddr = 0;
    std::uint32_t natStatus = 0;
};

struct MainRuntimeHooks {
    std::function<std::int32_t(std::int32_t, std::int32_t, std::uint64_t)> start;
    std::function<void()> stop;
    std::uint8_t installed = 0;
};

} // namespace NpSignaling

struct SignalingContext {
    SignalingCallback callback = nullptr;
    void* arg = nullptr;
    std::uint8_t active = 0;
    std::uint32_t flags = 0;
    std::uint32_t sdkVersion = 0;
    std::uint64_t accountId = 0;
    std::uint32_t platform = 0;
    OrbisNpId ownerNpId{};
    OrbisNpOnlineId ownerOnlineId{};
    std::uint16_t p2pPort = 0;
    // Written by the STUN echo with atomic exchanges, read by the queries.
    std::atomic<std::uint32_t> mappedAddr{0};
    std::atomic<std::uint16_t> mappedPort{0};
    std::condition_variable_any echoArrived;
    std::int64_t activationCredit = 0; // us
    std::int64_t creditUpdated = 0;    // us

    void QueueEvent(std::uint32_t ctx_id, std::uint32_t conn_id, std::uint32_t event,
                    std::int32_t error_code);
};

struct SignalingTransport {
    std::uint32_t transportId = 0;
    std::uint32_t peerAddr = 0;
    std::uint16_t peerPort = 0;
    std::uint32_t peerMappedAddr = 0;
    std::uint16_t peerMappedPort = 0;
    OrbisNpId peerNpId{};
    OrbisNpOnlineId peerOnlineId{};
    OrbisNpOnlineId localOnlineId{};
    std::uint32_t status = 0; // 0 inactive, 1 pending, 2 active
    std::uint32_t state = 0;  // 0 idle, 5 activating, 7 probing, 8 answering, 10 established
    bool established = false;
    std::int32_t rttSamples[6] = {-1, -1, -1, -1, -1, -1};
    std::uint32_t rttCursor = 0;
    std::uint64_t lastKeepaliveSend = 0; // us
    std::uint64_t lastHandshakeSend = 0; // us
};

struct SignalingConnection {
    std::uint32_t connId = 0;
    std::uint32_t ctxId = 0;
    std::uint32_t transportId = 0;
    std::uint32_t status = 0;
    OrbisNpId peerNpId{};
    OrbisNpOnlineId peerOnlineId{};
    bool establishedNotified = false;
    bool localActive = false;
    bool peerActive = false;
    bool peerActivatedNotified = false;
    bool mutualNotified = false;
    bool terminated = false;
};

struct SignalingConnectionKey {
    std::uint32_t ctxId = 0;
    OrbisNpId peer{};

    friend bool operator==(const SignalingConnectionKey& a, const SignalingConnectionKey& b) {
        return a.ctxId == b.ctxId && std::memcmp(&a.peer, &b.peer, sizeof(a.peer)) == 0;
    }
};
struct SignalingConnectionKeyHash {
    std::size_t operator()(const SignalingConnectionKey& key) const;
};

struct PendingActivation {
    std::uint32_t connId = 0;
    std::string peer;
    bool startHandshake = false;
};

// The signaling fields of the NP handler.
struct SignalingState {
    // Library.
    bool signalingInitialized = false;
    std::unordered_map<std::uint32_t, SignalingContext> signalingContexts;
    std::unordered_map<std::uint32_t, NpSignaling::PeerNetInfoRequest> peerNetInfoRequests;
    std::uint32_t nextPeerNetInfoRequest = 1;
    std::uint32_t maxConnectionCount = 0;
    std::uint32_t lastContextId = 0;
    std::uint32_t nextConnectionId = 0;
    std::recursive_mutex signalingMutex;

    // Runtime.
    std::unordered_map<std::uint32_t, SignalingConnection> signalingConnections;
    std::unordered_map<std::uint32_t, SignalingTransport> signalingTransports;
    std::unordered_map<SignalingConnectionKey, std::uint32_t, SignalingConnectionKeyHash>
        connectionIndex;
    std::vector<PendingActivation> pendingActivations;
    std::uint32_t nextTransportId = 0;
    std::atomic<bool> runtimeStop{false};
    std::mutex runtimeMutex;
    std::thread runtimeThread;
    std::mutex workerMutex;
    std::condition_variable workerWake;
    std::thread workerThread;
    std::uint32_t runtimeRefs = 0;

    // Event queue of the dispatch thread.
    std::multimap<std::int64_t, NpSignaling::SignalingEvent> eventQueue;
    std::mutex eventMutex;
    std::condition_variable eventWake;
    std::uint64_t dispatchThread = 0; // guest thread handle; 0 when not running
    bool dispatchRunning = false;
    std::uint8_t dispatchStop = 0;
    // Raised by every stop: a dispatch thread that outlives its stop (a terminate from inside
    // a callback) ends instead of serving the next start.
    std::uint64_t dispatchGeneration = 0;
};

SignalingState& Signaling();

namespace NpSignaling {

std::unique_lock<std::recursive_mutex> LockSignalingState();
// A port held in network byte order, for logs.
inline std::uint16_t HostPort(std::uint16_t network) {
    return static_cast<std::uint16_t>((network >> 8) | (network << 8));
}
// The real steady clock, which event times use whatever clock the tests set.
using Common::SteadyNowNs;
std::int64_t NowMilliseconds();
std::int64_t NowMicroseconds();
// Tests drive the signaling clock (steady-clock ns); null puts the steady clock back.
void SetSignalingClockForTests(std::function<std::int64_t()> clock);
std::string HexBytes(const void* bytes, std::size_t length);
const char* EventName(std::uint32_t event);

// Heap and main runtime.
std::int32_t InitSignalingHeap(std::uint64_t pool_size);
void ReleaseSignalingHeap();
bool IsSignalingHeapMapped();
std::uint64_t SignalingHeapSize();
void InstallMainRuntimeHooks();
void SetMainRuntimeHooks(const MainRuntimeHooks* hooks);
std::int32_t SetAppTypeMarker();
std::int32_t StartMainRuntime(std::int32_t priority, std::int32_t affinity,
                              std::uint64_t stack_size);
void StopMainRuntime();
std::int32_t StartEchoRuntime(std::int32_t priority, std::int32_t affinity);
std::int32_t StartDispatchThread(std::int32_t priority, std::int32_t affinity,
                                 std::uint64_t stack_size);
void StopDispatchThread();

// NpIds.
std::int32_t NormalizeNpId(const OrbisNpId* in, OrbisNpId* out, OrbisNpOnlineId* online_id_out);
std::string OnlineIdToString(const OrbisNpOnlineId* id);
bool OnlineIdEquals(const OrbisNpOnlineId* id, std::size_t length, const char* text);
OrbisNpId NpIdFromOnlineId(const OrbisNpOnlineId* id);
bool IsValidOnlineIdBool(const OrbisNpOnlineId* id);

// Diagnostics.
void LogInvalidActivationContext(std::int64_t t, const void* peer_np_id, const void* conn_id_out,
                                 const void* caller, const void* frame);

// The next id from 1 to 32767 that `taken` does not hold, from a running counter it advances;
// 0 when every one is taken. Connections and transports count this way.
template <typename Taken>
std::uint32_t NextFreeId(std::uint32_t& next, const Taken& taken) {
    for (std::uint32_t tries = 0; tries < 65536; ++tries) {
        const std::uint32_t id = next;
        ++next;
        if (next == 0 || next >= 32768) {
            next = 1;
        }
        if (id != 0 && !taken.contains(id)) {
            return id;
        }
    }
    return 0;
}

// The mean of a transport's answered round trips, 0 before the first.
std::uint32_t MeanRtt(const SignalingTransport& transport);

// Library-state operations; the caller holds the lock except where said.
std::int32_t NewContextId();
std::int32_t NewConnectionId();
void DeleteConnection(std::int32_t conn_id);
bool AllowActivation(SignalingContext& context);
bool IsContextActive(std::int32_t ctx_id);
SignalingConnectionKey MakeConnectionKey(std::int32_t ctx_id, const OrbisNpId* peer);
// These two take the lock themselves.
void QueueSignalingEvent(std::int32_t conn_id, std::uint32_t event, std::int32_t error_code);
void QueuePeerActivatedEvent(std::int32_t conn_id);
void ClearSignalingTables();

} // namespace NpSignaling
} // namespace Libraries::Np
