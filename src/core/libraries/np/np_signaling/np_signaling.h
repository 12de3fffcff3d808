// The console signaling library (libSceNpSignaling): initialise and terminate, signaling
// contexts of a local user, activation, deactivation and termination of peer connections with
// their events on the library's own dispatch thread, and the queries of connection status and
// information, lookups, the context option, local and peer net info, memory information and
// statistics. The connections are run by the signaling runtime.
#pragma once

#include <cstdint>
#include <string>

#include "core/libraries/np/np_signaling/np_signaling_state.h"
#include "core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpSignaling {

struct OrbisNpSignalingPeerA {
    std::uint64_t accountId;
    std::uint32_t platform;
    std::uint32_t pad;
};
static_assert(sizeof(OrbisNpSignalingPeerA) == 16);

struct OrbisNpSignalingNetInfo {
    std::uint64_t size;
    std::uint32_t localAddr;
    std::uint32_t mappedAddr;
    std::uint32_t natStatus;
    std::uint32_t reserved;
};
static_assert(sizeof(OrbisNpSignalingNetInfo) == 24);

// Both forms are unions written by info code; 36 bytes is the largest member (an NpId).
struct OrbisNpSignalingConnectionInfo {
    std::uint8_t bytes[36];
};
struct OrbisNpSignalingConnectionInfoA {
    std::uint8_t bytes[16];
};

struct OrbisNpSignalingConnectionStatistics {
    std::uint32_t maxConnectionCount;
    std::uint32_t connectionCount;
    std::uint32_t pendingConnectionCount;
    std::uint32_t activeConnectionCount;
};

struct OrbisNpSignalingMemoryInfo {
    std::uint64_t words[3];
};

std::int32_t sceNpSignalingInitialize(std::uint64_t memory_size, std::int32_t thread_priority,
                                      std::int32_t cpu_affinity_mask,
                                      std::uint64_t thread_stack_size);
std::int32_t sceNpSignalingTerminate();
std::int32_t sceNpSignalingCreateContext(const OrbisNpId* np_id, SignalingCallback callback,
                                         void* arg, std::int32_t* ctx_id_out);
std::int32_t sceNpSignalingCreateContextA(std::int32_t user_id, SignalingCallback callback,
                                          void* arg, std::int32_t* ctx_id_out);
std::int32_t sceNpSignalingDeleteContext(std::int32_t ctx_id);
std::int32_t sceNpSignalingActivateConnection(std::int32_t ctx_id, const OrbisNpId* peer_np_id,
                                              std::int32_t* conn_id_out);
std::int32_t sceNpSignalingActivateConnectionA(std::int32_t ctx_id,
                                               const OrbisNpSignalingPeerA* peer,
                                               std::int32_t* conn_id_out);
std::int32_t sceNpSignalingDeactivateConnection(std::int32_t ctx_id, std::int32_t conn_id);
std::int32_t sceNpSignalingTerminateConnection(std::int32_t ctx_id, std::int32_t conn_id);

std::int32_t sceNpSignalingGetConnectionStatus(std::int32_t ctx_id, std::int32_t conn_id,
                                               std::int32_t* status, std::uint32_t* peer_addr,
                                               std::uint16_t* peer_port);
std::int32_t sceNpSignalingGetConnectionInfo(std::int32_t ctx_id, std::int32_t conn_id,
                                             std::int32_t info_code,
                                             OrbisNpSignalingConnectionInfo* info);
std::int32_t sceNpSignalingGetConnectionInfoA(std::int32_t ctx_id, std::int32_t conn_id,
                                              std::int32_t info_code,
                                              OrbisNpSignalingConnectionInfoA* info);
std::int32_t sceNpSignalingGetConnectionFromNpId(std::int32_t ctx_id, const OrbisNpId* np_id,
                                                 std::int32_t* conn_id_out);
std::int32_t sceNpSignalingGetConnectionFromPeerAddress(std::int32_t ctx_id, std::uint32_t addr,
                                                        std::uint16_t port,
                                                        std::int32_t* conn_id_out);
std::int32_t sceNpSignalingGetConnectionFromPeerAddressA(std::int32_t ctx_id,
                                                         const OrbisNpSignalingPeerA* peer,
                                                         std::int32_t* conn_id_out);
std::int32_t sceNpSignalingSetContextOption(std::int32_t ctx_id, std::int32_t option,
                                            std::int32_t value);
std::int32_t sceNpSignalingGetContextOption(std::int32_t ctx_id, std::int32_t option,
                                            std::int32_t* value);
std::int32_t sceNpSignalingGetLocalNetInfo(std::int32_t ctx_id, OrbisNpSignalingNetInfo* info);
std::int32_t sceNpSignalingGetPeerNetInfo(std::int32_t ctx_id, const OrbisNpId* peer_np_id,
                                          std::uint32_t* req_id_out);
std::int32_t sceNpSignalingGetPeerNetInfoA(std::int32_t ctx_id, const OrbisNpSignalingPeerA* peer,
                                           std::uint32_t* req_id_out);
std::int32_t sceNpSignalingCancelPeerNetInfo(std::int32_t ctx_id, std::uint32_t req_id);
std::int32_t sceNpSignalingGetPeerNetInfoResult(std::int32_t ctx_id, std::uint32_t req_id,
                                                OrbisNpSignalingNetInfo* info);
std::int32_t sceNpSignalingGetMemoryInfo(OrbisNpSignalingMemoryInfo* info);
std::int32_t sceNpSignalingGetConnectionStatistics(OrbisNpSignalingConnectionStatistics* stats);

// The first checks of the exports that take an NpId, in their order: initialised (under the
// lock), the NpId given and the out record writable, the NpId accepted (copied to `normal`).
std::int32_t CheckNpIdArgument(const OrbisNpId* np_id, bool out_writable, OrbisNpId* normal);

// Query helpers; the caller holds the signaling lock for the first four.
std::int32_t FillConnectionInfo(std::int32_t ctx_id, std::int32_t conn_id, std::int32_t info_code,
                                OrbisNpSignalingConnectionInfo* plain,
                                OrbisNpSignalingConnectionInfoA* a_form);
void CountConnections(std::uint32_t* max, std::uint32_t* total, std::uint32_t* pending,
                      std::uint32_t* active);
std::uint32_t NewPeerNetInfoRequest(std::int32_t ctx_id);
bool TakePeerNetInfoRequest(std::int32_t ctx_id, std::uint32_t req_id, PeerNetInfoRequest* out);
std::uint32_t ParseIpv4Text(const std::string& text);
// The local address (127.0.0.1 when unknown), the mapped address (the NAT answer's, else the
// echoed one, else the local one) and the NAT type, as both signaling libraries report them.
void ReadLocalNetInfo(std::uint32_t* local, std::uint32_t* mapped, std::uint32_t* nat);
// The same into a net-info record the caller checked (both libraries' records are laid out
// alike); its size stays as the game set it.
template <typename NetInfo>
void WriteLocalNetInfo(NetInfo* info) {
    std::uint32_t local = 0;
    std::uint32_t mapped = 0;
    std::uint32_t nat = 0;
    ReadLocalNetInfo(&local, &mapped, &nat);
    info->localAddr = local;
    info->mappedAddr = mapped;
    info->natStatus = nat;
    info->reserved = 0;
}
// These take the lock themselves.
std::uint32_t FindActiveConnectionByPeerText(std::size_t length, const char* text);
std::uint32_t FindConnectionByPeerText(std::size_t length, const char* text,
                                       std::int32_t* conn_id_out);
bool FindPeerEndpointByPeerText(std::size_t length, const char* text, std::uint32_t* addr_out,
                                std::uint16_t* port_out);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpSignaling
