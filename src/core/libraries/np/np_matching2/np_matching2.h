// The console matchmaking library (libSceNpMatching2): initialise and terminate, contexts with
// their start and stop and the game's callbacks, room requests sent to the online service and
// answered through request events, the requests answered from a context's room cache, the
// signaling queries, the exports that only log, and the library's registration.
#pragma once

#include <cstdint>

#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "core/libraries/np/np_matching2/np_matching2_requests.h"
#include "core/libraries/np/np_types.h"

namespace Core::Loader {
// Only a pointer to it is passed below, so this declaration is enough and the loader's own header
// need not be included here.
class SymbolsResolver;
}

namespace Libraries::Np::NpMatching2 {

// `size` fills bytes 32 to 40 and `sslPoolSize` bytes 40 to 48. A caller's record of 40 bytes
// therefore ends just before the last field, which is why `size` has to be looked at before that
// field is touched.
struct OrbisNpMatching2InitializeParam {
    std::uint64_t poolSize;
    std::uint8_t unread0[8];
    std::int32_t priority;
    std::uint8_t unread1[4];
    std::uint64_t stackSize;
    std::uint64_t size;
    std::uint64_t sslPoolSize; // read only when `size` is 48
};

// The identity is reached through a pointer into the caller's memory, not held in the record. The
// unread bytes stay declared because they keep `serviceLabel` at byte 24 and `size` at byte 32.
struct OrbisNpMatching2CreateContextParam {
    const OrbisNpId* npId;
    std::uint8_t unread[16];
    std::uint32_t serviceLabel;
    std::uint8_t pad[4];
    std::uint64_t size;
};
// 8 for the pointer + 16 + 4 + 4 + 8 = 40 bytes. The caller lays the record out, so a field added,
// dropped or resized here would shift what is read from it.
static_assert(sizeof(OrbisNpMatching2CreateContextParam) == 40);

// Names the user by a number where the other form points at an NpId, so it holds no pointer and
// comes to 4 + 4 + 8 = 16 bytes.
struct OrbisNpMatching2CreateContextParamA {
    std::int32_t userId;
    std::uint32_t serviceLabel;
    std::uint64_t size;
};
static_assert(sizeof(OrbisNpMatching2CreateContextParamA) == 16);

// `callback` and `arg` belong together: the argument is handed back as the last parameter of that
// callback, and must not be paired with another one.
struct OrbisNpMatching2RequestOptParam {
    RequestCallback callback;
    void* arg;
    std::uint32_t timeout;
    std::uint16_t appId;
    std::uint8_t pad[2];
};
// 8 + 8 + 4 + 2 + 2 = 24 bytes; the explicit `pad` rounds the record up to the 8-byte alignment
// its pointers need.
static_assert(sizeof(OrbisNpMatching2RequestOptParam) == 24);

// `attrId` points at 16-bit ids held by the caller and `attrIdNum` says how many there are, so the
// array cannot be walked without the count.
struct OrbisNpMatching2GetRoomDataInternalRequest {
    std::uint64_t roomId;
    const std::uint16_t* attrId;
    std::uint64_t attrIdNum;
};

struct OrbisNpMatching2SignalingGetPingInfoRequest {
    std::uint64_t roomId;
    std::uint8_t reserved[16];
};

using Opt = OrbisNpMatching2RequestOptParam;

std::int32_t sceNpMatching2Initialize(const OrbisNpMatching2InitializeParam* param);
// A game may end the library from inside one of its own callbacks. The dispatcher thread cannot
// join itself, so in that case it ends once the callback has returned and is joined later from
// another thread.
std::int32_t sceNpMatching2Terminate();
// Context ids run from 1 to 10 and 0 is never a valid one. A context made while all of them are
// taken is refused, and a null `ctx_id` is an invalid argument.
std::int32_t sceNpMatching2CreateContext(const OrbisNpMatching2CreateContextParam* param,
                                         std::uint16_t* ctx_id);
std::int32_t sceNpMatching2CreateContextA(const OrbisNpMatching2CreateContextParamA* param,
                                          std::uint16_t* ctx_id);
// Between a stop and the delivery of its stopped event the context is only marked for destruction;
// it goes after that callback has returned.
std::int32_t sceNpMatching2DestroyContext(std::uint16_t ctx_id);
std::int32_t sceNpMatching2ContextStart(std::uint16_t ctx_id, std::uint64_t timeout);
// The context table leaves the stop pending until the stopped event has been handled on the
// dispatcher thread, so a return of 0 does not mean that the stop is complete.
std::int32_t sceNpMatching2ContextStop(std::uint16_t ctx_id);
std::int32_t sceNpMatching2AbortContextStart(std::uint16_t ctx_id);
// Takes no context id, unlike the registrations that follow: the table keeps one context callback,
// copies it into the contexts that exist and gives it to those created later.
std::int32_t sceNpMatching2RegisterContextCallback(ContextCallback callback, void* userdata);
// Belongs to one context. The callback is looked up when an event is delivered, not when it is
// queued, so a newly registered one also receives events already waiting.
std::int32_t sceNpMatching2RegisterRoomEventCallback(std::uint16_t ctx_id,
                                                     RoomEventCallback callback, void* userdata);
std::int32_t sceNpMatching2RegisterRoomMessageCallback(std::uint16_t ctx_id,
                                                       MessageCallback callback, void* userdata);
std::int32_t sceNpMatching2RegisterLobbyEventCallback(std::uint16_t ctx_id,
                                                      LobbyEventCallback callback, void* userdata);
std::int32_t sceNpMatching2RegisterLobbyMessageCallback(std::uint16_t ctx_id,
                                                        MessageCallback callback, void* userdata);
std::int32_t sceNpMatching2RegisterSignalingCallback(std::uint16_t ctx_id,
                                                     SignalingCallback callback, void* userdata);
// The default applies when the requesting thread has set no callback of its own for the request; a
// callback set for one request is used once and then forgotten.
std::int32_t sceNpMatching2SetDefaultRequestOptParam(std::uint16_t ctx_id, const Opt* opt);
std::int32_t sceNpMatching2GetServerId(std::uint16_t ctx_id, std::uint16_t* server_id);
std::int32_t sceNpMatching2GetMemoryInfo(void* info);
std::int32_t sceNpMatching2GetSslMemoryInfo(void* info);

// The pattern shared by the requests below: the outcome arrives as a request event on the
// dispatcher thread, carrying a request id by which the game matches it to its call.
std::int32_t sceNpMatching2CreateJoinRoom(std::uint16_t ctx_id,
                                          const OrbisNpMatching2CreateJoinRoomRequest* request,
                                          const Opt* opt, std::uint32_t* req_id);
// The A form has its own request record, and an event's payload likewise keeps the plain and the A
// responses and members apart, so the two must not be mixed.
std::int32_t sceNpMatching2CreateJoinRoomA(std::uint16_t ctx_id,
                                           const OrbisNpMatching2CreateJoinRoomRequestA* request,
                                           const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2JoinRoom(std::uint16_t ctx_id,
                                    const OrbisNpMatching2JoinRoomRequest* request, const Opt* opt,
                                    std::uint32_t* req_id);
std::int32_t sceNpMatching2JoinRoomA(std::uint16_t ctx_id,
                                     const OrbisNpMatching2JoinRoomRequestA* request,
                                     const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2LeaveRoom(std::uint16_t ctx_id,
                                     const OrbisNpMatching2LeaveRoomRequest* request,
                                     const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2SearchRoom(std::uint16_t ctx_id,
                                      const OrbisNpMatching2SearchRoomRequest* request,
                                      const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2SetUserInfo(std::uint16_t ctx_id,
                                       const OrbisNpMatching2SetUserInfoRequest* request,
                                       const Opt* opt, std::uint32_t* req_id);
std::int32_t
sceNpMatching2SetRoomDataInternal(std::uint16_t ctx_id,
                                  const OrbisNpMatching2SetRoomDataInternalRequest* request,
                                  const Opt* opt, std::uint32_t* req_id);
std::int32_t
sceNpMatching2SetRoomDataExternal(std::uint16_t ctx_id,
                                  const OrbisNpMatching2SetRoomDataExternalRequest* request,
                                  const Opt* opt, std::uint32_t* req_id);
std::int32_t
sceNpMatching2KickoutRoomMember(std::uint16_t ctx_id,
                                const OrbisNpMatching2KickoutRoomMemberRequest* request,
                                const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2GetWorldInfoList(std::uint16_t ctx_id,
                                            const OrbisNpMatching2GetWorldInfoListRequest* request,
                                            const Opt* opt, std::uint32_t* req_id);
std::int32_t
sceNpMatching2GetRoomDataExternalList(std::uint16_t ctx_id,
                                      const OrbisNpMatching2GetRoomDataExternalListRequest* request,
                                      const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2GetUserInfoList(std::uint16_t ctx_id,
                                           const OrbisNpMatching2GetUserInfoListRequest* request,
                                           const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2GetUserInfoListA(std::uint16_t ctx_id,
                                            const OrbisNpMatching2GetUserInfoListRequest* request,
                                            const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2GetRoomMemberDataExternalList(
    std::uint16_t ctx_id, const OrbisNpMatching2GetRoomMemberDataExternalListRequest* request,
    const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2SendRoomMessage(std::uint16_t ctx_id,
                                           const OrbisNpMatching2SendRoomMessageRequest* request,
                                           const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2SetRoomMemberDataInternal(
    std::uint16_t ctx_id, const OrbisNpMatching2SetRoomMemberDataInternalRequest* request,
    const Opt* opt, std::uint32_t* req_id);

std::int32_t
sceNpMatching2GetRoomDataInternal(std::uint16_t ctx_id,
                                  const OrbisNpMatching2GetRoomDataInternalRequest* request,
                                  const Opt* opt, std::uint32_t* req_id);
std::int32_t sceNpMatching2GetRoomMemberDataInternal(
    std::uint16_t ctx_id, const OrbisNpMatching2GetRoomMemberDataInternalRequest* request,
    const Opt* opt, std::uint32_t* req_id);
std::int32_t
sceNpMatching2SignalingGetPingInfo(std::uint16_t ctx_id,
                                   const OrbisNpMatching2SignalingGetPingInfoRequest* request,
                                   const Opt* opt, std::uint32_t* req_id);

// Has neither options nor a request id: the answer goes out through the three pointers instead of
// through a request event.
std::int32_t sceNpMatching2SignalingGetConnectionStatus(std::uint16_t ctx_id, std::uint64_t room_id,
                                                        std::uint16_t member_id,
                                                        std::int32_t* conn_status,
                                                        std::uint32_t* peer_addr,
                                                        std::uint16_t* peer_port);
std::int32_t
sceNpMatching2SignalingGetConnectionInfo(std::uint16_t ctx_id, std::uint64_t room_id,
                                         std::uint16_t member_id, std::int32_t type,
                                         OrbisNpMatching2SignalingConnectionInfo* info);
// Differs from the form above in name only as far as the signature goes: both fill the same
// information record, selected by `type`.
std::int32_t
sceNpMatching2SignalingGetConnectionInfoA(std::uint16_t ctx_id, std::uint64_t room_id,
                                          std::uint16_t member_id, std::int32_t type,
                                          OrbisNpMatching2SignalingConnectionInfo* info);
// The one signaling query here without a context id, as it asks about the local side and not about
// a room member.
std::int32_t sceNpMatching2SignalingGetLocalNetInfo(OrbisNpMatching2SignalingNetInfo* info);

// Log the call and answer 0, before initialisation too.
std::int32_t sceNpMatching2GrantRoomOwner(std::uint16_t ctx_id);
std::int32_t sceNpMatching2JoinLobby(std::uint16_t ctx_id);
std::int32_t sceNpMatching2SendRoomChatMessage(std::uint16_t ctx_id);
// With no parameters declared, this and the other exports of the group written this way can hand
// nothing back but the 0: whatever buffers the game passes keep their old contents.
std::int32_t sceNpMatching2GetRoomMemberIdListLocal();
std::int32_t sceNpMatching2GetRoomPasswordLocal();
std::int32_t sceNpMatching2GetSignalingOptParamLocal();
std::int32_t sceNpMatching2GetLobbyInfoList();
std::int32_t sceNpMatching2GetLobbyMemberDataInternal();
std::int32_t sceNpMatching2GetLobbyMemberDataInternalList();
std::int32_t sceNpMatching2LeaveLobby();
std::int32_t sceNpMatching2SendLobbyChatMessage();
std::int32_t sceNpMatching2SetLobbyMemberDataInternal();
std::int32_t sceNpMatching2SetSignalingOptParam();
std::int32_t sceNpMatching2SignalingGetPeerNetInfo();
std::int32_t sceNpMatching2SignalingCancelPeerNetInfo();
std::int32_t sceNpMatching2SignalingGetPeerNetInfoResult();

// Registers the 58 exports under "libSceNpMatching2".
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpMatching2
