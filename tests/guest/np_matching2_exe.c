// A game's use of the matchmaking library: every call here is an import bound by NID. Statuses
// go to the host through testReport; callbacks report from the library's own thread.
#include "guest_np_ids.h"

extern int testReport(long value);

typedef void (*ContextCallback)(unsigned short ctx, unsigned short event, unsigned char cause,
                                int error, void* arg);
typedef void (*RequestCallback)(unsigned short ctx, unsigned req, unsigned short event,
                                int error, const void* data, void* arg);

typedef struct {
    RequestCallback callback;
    void* arg;
    unsigned timeout;
    unsigned short appId;
    unsigned char pad[2];
} RequestOpt;

extern int sceNpMatching2Initialize(const void* param);
extern int sceNpMatching2Terminate(void);
extern int sceNpMatching2CreateContext(const void* param, unsigned short* ctx);
extern int sceNpMatching2CreateContextA(const void* param, unsigned short* ctx);
extern int sceNpMatching2DestroyContext(unsigned short ctx);
extern int sceNpMatching2ContextStart(unsigned short ctx, unsigned long timeout);
extern int sceNpMatching2ContextStop(unsigned short ctx);
extern int sceNpMatching2RegisterContextCallback(ContextCallback callback, void* arg);
extern int sceNpMatching2SetDefaultRequestOptParam(unsigned short ctx, const RequestOpt* opt);
extern int sceNpMatching2CreateJoinRoom(unsigned short ctx, const void* request,
                                        const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2SearchRoom(unsigned short ctx, const void* request,
                                    const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2SetUserInfo(unsigned short ctx, const void* request,
                                     const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2GetWorldInfoList(unsigned short ctx, const void* request,
                                          const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2GetRoomDataInternal(unsigned short ctx, const void* request,
                                             const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2SignalingGetConnectionStatus(unsigned short ctx, unsigned long room,
                                                      unsigned short member, int* status,
                                                      unsigned* addr, unsigned short* port);
extern int sceNpMatching2LeaveRoom(unsigned short ctx, const void* request, const RequestOpt* opt,
                                   unsigned* req);
extern int sceNpMatching2GetServerId(unsigned short ctx, unsigned short* server);
extern int sceNpMatching2GrantRoomOwner(unsigned short ctx);
extern int sceNpMatching2SignalingGetPeerNetInfo(void);
typedef void (*RoomEventCallback)(unsigned short ctx, unsigned long room, unsigned short event,
                                  const void* data, void* arg);
typedef void (*MessageCallback)(unsigned short ctx, unsigned long room, unsigned short src,
                                unsigned short event, const void* data, void* arg);
typedef void (*SignalingCallback)(unsigned short ctx, unsigned long room, unsigned short member,
                                  unsigned short event, int error, void* arg);
extern int sceNpMatching2RegisterRoomEventCallback(unsigned short ctx, RoomEventCallback callback,
                                                   void* arg);
extern int sceNpMatching2RegisterRoomMessageCallback(unsigned short ctx, MessageCallback callback,
                                                     void* arg);
extern int sceNpMatching2RegisterSignalingCallback(unsigned short ctx, SignalingCallback callback,
                                                   void* arg);
extern int sceNpMatching2JoinRoom(unsigned short ctx, const void* request, const RequestOpt* opt,
                                  unsigned* req);
extern int sceNpMatching2JoinRoomA(unsigned short ctx, const void* request, const RequestOpt* opt,
                                   unsigned* req);
extern int sceNpMatching2SetRoomDataInternal(unsigned short ctx, const void* request,
                                             const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2SetRoomMemberDataInternal(unsigned short ctx, const void* request,
                                                   const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2SendRoomMessage(unsigned short ctx, const void* request,
                                         const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2GetRoomDataExternalList(unsigned short ctx, const void* request,
                                                 const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2GetRoomMemberDataExternalList(unsigned short ctx, const void* request,
                                                       const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2GetUserInfoList(unsigned short ctx, const void* request,
                                         const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2GetUserInfoListA(unsigned short ctx, const void* request,
                                          const RequestOpt* opt, unsigned* req);
extern int sceNpMatching2KickoutRoomMember(unsigned short ctx, const void* request,
                                           const RequestOpt* opt, unsigned* req);

static void Zero(void* at, unsigned long size) {
    unsigned char* bytes = (unsigned char*)at;
    for (unsigned long i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

static unsigned long Read64(const void* at) {
    const unsigned char* bytes = (const unsigned char*)at;
    unsigned long value = 0;
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// Context events: the event, its cause and its error code.
static void OnContext(unsigned short ctx, unsigned short event, unsigned char cause, int error,
                      void* arg) {
    (void)ctx;
    (void)arg;
    testReport(event);
    testReport(cause);
    testReport(error);
}

// Request events: the request id, the event, the error and a value read from the answer: the
// room id for create/join and room data, the number of rooms for a search, the first world id
// for the world list, a packed summary for the external lists and user infos (see below), 0
// otherwise or without data.
unsigned long last_room;

// Rooms' external data: the count, the first room's slots and members, its id; the top byte
// stays clear, which tags the callbacks' reports.
static long RoomListValue(const void* data) {
    const unsigned char* room = *(const unsigned char* const*)data;
    const unsigned long num = Read64((const unsigned char*)data + 8);
    if (room == 0) {
        return (long)(num << 48);
    }
    const unsigned long max_slot = *(const unsigned short*)(room + 8);
    const unsigned long members = *(const unsigned short*)(room + 10);
    return (long)((num & 0xFF) << 48 | (max_slot & 0xFF) << 40 | (members & 0xFF) << 32 |
                  (Read64(room + 32) & 0xFFFFFFFF));
}

// Members' external data: the count, the first member's role and the byte at offset 8 (the NP
// id's first letter in the plain form, the account id's low byte in the A form).
static long MemberListValue(const void* data) {
    const unsigned char* member = *(const unsigned char* const*)data;
    const unsigned long num = Read64((const unsigned char*)data + 8);
    if (member == 0) {
        return (long)(num << 16);
    }
    return (long)(num << 16 | (unsigned long)member[56] << 8 | member[8]);
}

// User infos: the count, the first user's attribute count and the last byte of its first
// attribute, its bytes at offsets 8 and 24 (plain form: the NP id's first letter and a zero;
// A form: the account id's low byte and the online id's first letter).
static long UserListValue(const void* data) {
    const unsigned char* user = *(const unsigned char* const*)data;
    const unsigned long num = Read64((const unsigned char*)data + 8);
    if (user == 0) {
        return (long)(num << 32);
    }
    const unsigned long attrs = Read64(user + 56);
    unsigned long last = 0;
    const unsigned char* attr = *(const unsigned char* const*)(user + 48);
    if (attrs != 0 && attr != 0) {
        const unsigned char* bytes = *(const unsigned char* const*)(attr + 8);
        const unsigned long size = Read64(attr + 16);
        last = size == 0 || bytes == 0 ? 0 : bytes[size - 1];
    }
    return (long)(num << 32 | (attrs & 0xFF) << 24 | last << 16 | (unsigned long)user[8] << 8 |
                  user[24]);
}
static void OnRequest(unsigned short ctx, unsigned req, unsigned short event, int error,
                      const void* data, void* arg) {
    (void)ctx;
    (void)arg;
    long value = 0;
    if (data != 0) {
        if (event == 0x0101 || event == 0x010A || event == 0x0102 || event == 0x7102) {
            const void* room = *(const void* const*)data; // roomDataInternal
            value = (long)Read64((const unsigned char*)room + 24);
            last_room = (unsigned long)value;
        } else if (event == 0x0106 || event == 0x7106) {
            const unsigned char* room = *(const unsigned char* const*)((const unsigned char*)data + 16);
            while (room != 0) {
                ++value;
                room = *(const unsigned char* const*)room;
            }
        } else if (event == 0x0005 || event == 0x7005) {
            value = RoomListValue(data);
        } else if (event == 0x0003 || event == 0x7003) {
            value = MemberListValue(data);
        } else if (event == 0x0008) {
            value = UserListValue(data);
        } else if (event == 0x0002) {
            const unsigned char* world = *(const unsigned char* const*)data;
            value = world == 0 ? -1 : (long)*(const unsigned*)(world + 8);
        }
    }
    testReport(req);
    testReport(event);
    testReport(error);
    testReport(value);
}

// Before initialising: a logging export, then the server id refused.
void Early(void) {
    unsigned short server = 0;
    testReport(sceNpMatching2GrantRoomOwner(1));
    testReport(sceNpMatching2SignalingGetPeerNetInfo());
    testReport(sceNpMatching2GetServerId(1, &server));
}

// The initialise record of `size` bytes: the status.
long Init(unsigned long size) {
    unsigned long param[6];
    Zero(param, sizeof(param));
    param[0] = 0x20000;
    param[3] = 0x4000;
    param[4] = size;
    return sceNpMatching2Initialize(param);
}

long Term(void) {
    return sceNpMatching2Terminate();
}

// A context of the plain form (a = 0 without an NP id, a = -1 naming alice) or of user `a` in
// the A form, with the callbacks: its id or the refusal.
long Context(int a) {
    unsigned short ctx = 0;
    int rc;
    testReport(sceNpMatching2RegisterContextCallback(OnContext, 0));
    if (a <= 0) {
        static NpId alice;
        struct {
            const NpId* npId;
            unsigned char unread[16];
            unsigned serviceLabel;
            unsigned pad;
            unsigned long size;
        } param;
        Zero(&param, sizeof(param));
        param.size = sizeof(param);
        if (a < 0) {
            Zero(&alice, sizeof(alice));
            const char name[] = "alice";
            for (unsigned i = 0; i + 1 < sizeof(name); ++i) {
                alice.handle.data[i] = name[i];
            }
            param.npId = &alice;
        }
        rc = sceNpMatching2CreateContext(&param, &ctx);
    } else {
        struct {
            int userId;
            unsigned serviceLabel;
            unsigned long size;
        } param = {a, 0, 16};
        rc = sceNpMatching2CreateContextA(&param, &ctx);
    }
    if (rc != 0) {
        return rc;
    }
    RequestOpt opt;
    Zero(&opt, sizeof(opt));
    opt.callback = OnRequest;
    testReport(sceNpMatching2SetDefaultRequestOptParam(ctx, &opt));
    return ctx;
}

long Start(int ctx) {
    return sceNpMatching2ContextStart((unsigned short)ctx, 0);
}
long Stop(int ctx) {
    return sceNpMatching2ContextStop((unsigned short)ctx);
}
long Destroy(int ctx) {
    return sceNpMatching2DestroyContext((unsigned short)ctx);
}

// Each request reports its status and id; the answer comes through OnRequest.
static void Report(int rc, unsigned req) {
    testReport(rc);
    testReport(req);
}

void CreateRoom(int ctx) {
    unsigned char request[184];
    Zero(request, sizeof(request));
    request[0] = 4;  // maxSlot
    request[12] = 1; // worldId
    unsigned req = 0;
    const int rc = sceNpMatching2CreateJoinRoom((unsigned short)ctx, request, 0, &req);
    Report(rc, req);
}

void Search(int ctx) {
    unsigned char request[80];
    Zero(request, sizeof(request));
    request[4] = 1;  // worldId
    request[20] = 10; // rangeMax
    unsigned req = 0;
    const int rc = sceNpMatching2SearchRoom((unsigned short)ctx, request, 0, &req);
    Report(rc, req);
}

void SetUserInfo(int ctx) {
    static const unsigned char bytes[3] = {1, 2, 3};
    struct {
        unsigned short id;
        unsigned char pad[6];
        const unsigned char* ptr;
        unsigned long size;
    } attr = {0x5F, {0}, bytes, 3};
    struct {
        unsigned short serverId;
        unsigned char pad[6];
        const void* attrs;
        unsigned long num;
    } request = {1, {0}, &attr, 1};
    unsigned req = 0;
    const int rc = sceNpMatching2SetUserInfo((unsigned short)ctx, &request, 0, &req);
    Report(rc, req);
}

void Worlds(int ctx) {
    unsigned short request[4] = {1, 0, 0, 0};
    unsigned req = 0;
    const int rc = sceNpMatching2GetWorldInfoList((unsigned short)ctx, request, 0, &req);
    Report(rc, req);
}

void RoomData(int ctx) {
    unsigned long request[3] = {last_room, 0, 0};
    unsigned req = 0;
    const int rc = sceNpMatching2GetRoomDataInternal((unsigned short)ctx, request, 0, &req);
    Report(rc, req);
}

// The status of member `member` of the last room: the call's status, then the status.
void Status(int ctx, int member) {
    int status = -1;
    testReport(sceNpMatching2SignalingGetConnectionStatus((unsigned short)ctx, last_room,
                                                         (unsigned short)member, &status, 0, 0));
    testReport(status);
}

void Leave(int ctx) {
    unsigned long request[1] = {last_room};
    unsigned req = 0;
    const int rc = sceNpMatching2LeaveRoom((unsigned short)ctx, request, 0, &req);
    Report(rc, req);
}

// Room, message and signaling callbacks report one value each, so that they can be told from
// the request reports however they interleave: a tag in the top byte, the event code, then two
// 16-bit values.
static long Tagged(long tag, unsigned event, unsigned a, unsigned b) {
    return tag << 56 | (long)event << 32 | (long)(a & 0xFFFF) << 16 | (long)(b & 0xFFFF);
}

// Member events carry the member's id; a room data change the number of attributes it lists; a
// room update its cause and error code.
static void OnRoomEvent(unsigned short ctx, unsigned long room, unsigned short event,
                        const void* data, void* arg) {
    (void)ctx;
    (void)room;
    (void)arg;
    unsigned value = 0;
    unsigned extra = 0;
    if (data != 0 && event == 0x1103) {
        // A room update: its cause and error code, no member record.
        const unsigned char* info = (const unsigned char*)data;
        value = info[0];
        extra = *(const unsigned*)(info + 4);
    } else if (data != 0) {
        const unsigned char* first = *(const unsigned char* const*)data;
        if (event == 0x1106) {
            value = (unsigned)Read64((const unsigned char*)data + 64); // newRoomBinAttrInternalNum
        } else if (first != 0) {
            value = *(const unsigned short*)(first + 56); // memberId, same place in both forms
        }
    }
    testReport(Tagged(1, event, value, extra));
}

// Room messages: the cast type and the message's first byte, then the sender.
static void OnRoomMessage(unsigned short ctx, unsigned long room, unsigned short src,
                          unsigned short event, const void* data, void* arg) {
    (void)ctx;
    (void)room;
    (void)arg;
    unsigned cast = 0;
    unsigned first = 0;
    if (data != 0) {
        const unsigned char* info = (const unsigned char*)data;
        const unsigned char* msg =
            *(const unsigned char* const*)(info + (event == 0x9102 ? 56 : 24));
        cast = info[1];
        first = msg == 0 ? 0xFF : msg[0];
    }
    testReport(Tagged(2, event, cast << 8 | first, src));
}

static void OnSignaling(unsigned short ctx, unsigned long room, unsigned short member,
                        unsigned short event, int error, void* arg) {
    (void)ctx;
    (void)room;
    (void)arg;
    testReport(Tagged(3, event, member, (unsigned)error));
}

// The room event, room message and signaling callbacks of `ctx`: three statuses.
void Callbacks(int ctx) {
    testReport(sceNpMatching2RegisterRoomEventCallback((unsigned short)ctx, OnRoomEvent, 0));
    testReport(sceNpMatching2RegisterRoomMessageCallback((unsigned short)ctx, OnRoomMessage, 0));
    testReport(sceNpMatching2RegisterSignalingCallback((unsigned short)ctx, OnSignaling, 0));
}

// Joins `room`, in the A form when `a` is set.
void Join(int ctx, unsigned long room, int a) {
    unsigned char request[88];
    Zero(request, sizeof(request));
    for (int i = 0; i < 8; ++i) {
        request[i] = (unsigned char)(room >> (8 * i));
    }
    last_room = room;
    unsigned req = 0;
    const int rc = a != 0 ? sceNpMatching2JoinRoomA((unsigned short)ctx, request, 0, &req)
                          : sceNpMatching2JoinRoom((unsigned short)ctx, request, 0, &req);
    Report(rc, req);
}

typedef struct {
    unsigned short id;
    unsigned char pad[6];
    const unsigned char* ptr;
    unsigned long size;
} BinAttr;

// One internal attribute of the last room.
void SetRoomData(int ctx) {
    static const unsigned char bytes[2] = {7, 8};
    const BinAttr attr = {0x57, {0}, bytes, 2};
    struct {
        unsigned long roomId;
        unsigned flagFilter;
        unsigned flagAttr;
        const BinAttr* attrs;
        unsigned long num;
        unsigned char reserved[16];
        const unsigned long* passwordSlotMask;
    } request;
    Zero(&request, sizeof(request));
    request.roomId = last_room;
    request.attrs = &attr;
    request.num = 1;
    unsigned req = 0;
    const int rc = sceNpMatching2SetRoomDataInternal((unsigned short)ctx, &request, 0, &req);
    Report(rc, req);
}

// One internal attribute of member `member` of the last room.
void SetMemberData(int ctx, int member) {
    static const unsigned char bytes[1] = {9};
    const BinAttr attr = {0x59, {0}, bytes, 1};
    struct {
        unsigned long roomId;
        unsigned short memberId;
        unsigned char teamId;
        unsigned char pad[5];
        unsigned flagFilter;
        unsigned flagAttr;
        const BinAttr* attrs;
        unsigned long num;
    } request;
    Zero(&request, sizeof(request));
    request.roomId = last_room;
    request.memberId = (unsigned short)member;
    request.attrs = &attr;
    request.num = 1;
    unsigned req = 0;
    const int rc = sceNpMatching2SetRoomMemberDataInternal((unsigned short)ctx, &request, 0, &req);
    Report(rc, req);
}

// A message to the last room by cast type `cast` (1 everyone, 2 member `target`, 3 a list
// holding `target`), its first byte 0x40 + the cast type.
void Message(int ctx, int cast, int target) {
    static unsigned short list[1];
    static unsigned char bytes[3];
    list[0] = (unsigned short)target;
    bytes[0] = (unsigned char)(0x40 + cast);
    bytes[1] = 1;
    bytes[2] = 2;
    struct {
        unsigned long roomId;
        unsigned char castType;
        unsigned char pad[7];
        union {
            unsigned short unicastTarget;
            struct {
                const unsigned short* memberId;
                unsigned long memberIdNum;
            } multicastTarget;
        } dst;
        const unsigned char* msg;
        unsigned msgLen;
        int option;
    } request;
    Zero(&request, sizeof(request));
    request.roomId = last_room;
    request.castType = (unsigned char)cast;
    if (cast == 2) {
        request.dst.unicastTarget = (unsigned short)target;
    } else if (cast == 3) {
        request.dst.multicastTarget.memberId = list;
        request.dst.multicastTarget.memberIdNum = 1;
    }
    request.msg = bytes;
    request.msgLen = sizeof(bytes);
    unsigned req = 0;
    const int rc = sceNpMatching2SendRoomMessage((unsigned short)ctx, &request, 0, &req);
    Report(rc, req);
}

// The external data of the last room and of a room that does not exist.
void RoomDataList(int ctx) {
    static unsigned long rooms[2];
    rooms[0] = last_room;
    rooms[1] = last_room + 1000;
    struct {
        const unsigned long* roomId;
        unsigned long roomIdNum;
        const unsigned short* attrId;
        unsigned long attrIdNum;
    } request = {rooms, 2, 0, 0};
    unsigned req = 0;
    const int rc = sceNpMatching2GetRoomDataExternalList((unsigned short)ctx, &request, 0, &req);
    Report(rc, req);
}

void MemberDataList(int ctx) {
    unsigned long request[1] = {last_room};
    unsigned req = 0;
    const int rc =
        sceNpMatching2GetRoomMemberDataExternalList((unsigned short)ctx, request, 0, &req);
    Report(rc, req);
}

// The user infos of alice and bob with the attribute SetUserInfo stores, through the A export
// when `a` is set.
void UserInfoList(int ctx, int a) {
    static NpId users[2];
    static const unsigned short attr_ids[1] = {0x5F};
    static const char* const names[2] = {"alice", "bob"};
    Zero(users, sizeof(users));
    for (int u = 0; u < 2; ++u) {
        for (int i = 0; names[u][i] != 0; ++i) {
            users[u].handle.data[i] = names[u][i];
        }
    }
    struct {
        unsigned char reserved[8];
        const NpId* npId;
        unsigned long npIdNum;
        const unsigned short* attrId;
        unsigned long attrIdNum;
        int option;
        unsigned char pad[4];
    } request;
    Zero(&request, sizeof(request));
    request.npId = users;
    request.npIdNum = 2;
    request.attrId = attr_ids;
    request.attrIdNum = 1;
    unsigned req = 0;
    const int rc = a != 0 ? sceNpMatching2GetUserInfoListA((unsigned short)ctx, &request, 0, &req)
                          : sceNpMatching2GetUserInfoList((unsigned short)ctx, &request, 0, &req);
    Report(rc, req);
}

// Member `member` of the last room kicked out.
void Kick(int ctx, int member) {
    struct {
        unsigned long roomId;
        unsigned short targetMemberId;
        unsigned char kickFlag;
        unsigned char pad[5];
    } request;
    Zero(&request, sizeof(request));
    request.roomId = last_room;
    request.targetMemberId = (unsigned short)member;
    unsigned req = 0;
    const int rc = sceNpMatching2KickoutRoomMember((unsigned short)ctx, &request, 0, &req);
    Report(rc, req);
}
