// The signaling runtime behind the console signaling library: one transport per remote peer
// and one connection per (context, peer), resolved through the online service, taken to the
// established state by a four-step handshake in control frames of the P2P transport, kept
// alive and measured by keepalives, and torn down with the game's events. Two host threads (the
// runtime thread and the activation worker) run while any context holds a reference. The
// control packets' layouts and their handling are here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/libraries/np/np_types.h"

namespace Libraries::Np::SignalingHandler {

constexpr std::size_t ReceiveBufferSize = 256;
constexpr std::size_t SignalingInfoSize = 21;
constexpr std::size_t StunEchoSize = 6;
constexpr std::size_t KeepaliveSize = 17;
constexpr std::size_t ActivationSize = 50;
constexpr std::size_t HandshakeSize = 62;

namespace Kind {
constexpr std::uint8_t Keepalive = 5;
constexpr std::uint8_t KeepaliveReply = 6;
constexpr std::uint8_t Handshake = 7;
constexpr std::uint8_t Activation = 16;
} // namespace Kind
namespace Activation {
constexpr std::uint8_t Request = 1;
constexpr std::uint8_t Ack = 2;
constexpr std::uint8_t Deactivate = 3;
constexpr std::uint8_t Established = 4;
} // namespace Activation
namespace Handshake {
constexpr std::uint8_t Hello = 1;
constexpr std::uint8_t HelloReply = 2;
constexpr std::uint8_t Probe = 3;
constexpr std::uint8_t ProbeReply = 4;
} // namespace Handshake
namespace State {
constexpr std::uint32_t Idle = 0;
constexpr std::uint32_t Activating = 5;
constexpr std::uint32_t Probing = 7;
constexpr std::uint32_t Answering = 8;
constexpr std::uint32_t Established = 10;
} // namespace State

// Threads and references.
void Start();
void Stop();
void AddContextRef();
void ReleaseContextRef();
bool IsRunning();

std::int32_t ActivateSig1(std::int32_t ctx_id, const OrbisNpId* peer,
                          const OrbisNpOnlineId* peer_online_id, std::int32_t* conn_id_out);
void DeactivateConnection(std::int32_t conn_id);
void CloseConnection(std::int32_t conn_id);
void TerminateConnection(std::int32_t conn_id, std::uint32_t signaling_error,
                         std::uint32_t matching_error);

// The caller holds the signaling lock for these two.
std::int32_t FindOrCreateTransport(const OrbisNpOnlineId* local, const OrbisNpOnlineId* peer,
                                   const OrbisNpId* peer_np_id, std::uint32_t address,
                                   std::uint16_t port);
void SyncConnectionStatus(std::int32_t transport_id);
void MarkTransportEstablished(std::int32_t transport_id);
void FailTransport(std::int32_t transport_id, std::uint32_t signaling_error,
                   std::uint32_t matching_error);

// One pass of the runtime thread's work, as each cycle does it; `last_publish` is the time of
// the last successful publish (steady ns, 0 for none) and is brought up to date.
void RunCycle(std::int64_t cycle_start, std::int64_t& last_publish);
// The publish step alone: the number of sends that went out.
std::uint32_t PublishSignalingInfo();
// The pending activations taken and served once, as the worker does.
void ProcessPendingActivations();

// Packets. `HandleControlPacket` reads at most `ReceiveBufferSize` bytes of `data`.
void HandleControlPacket(const std::uint8_t* data, std::int32_t length, std::uint32_t address,
                         std::uint16_t port);
void BuildActivationPacket(std::uint8_t* buffer, std::int32_t transport_id, std::uint8_t subkind);
void SendHandshake(std::int32_t transport_id);
void BuildSignalingInfoPacket(std::uint8_t* buffer, const OrbisNpOnlineId* id,
                              std::uint32_t local_address);

} // namespace Libraries::Np::SignalingHandler
