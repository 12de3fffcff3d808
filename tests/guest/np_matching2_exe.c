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
// for the world list, 0 otherwise or without data.
unsigned long last_room;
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

// Member events carry the member's id; a room data change the number of attributes it lists.
static void OnRoomEvent(unsigned short ctx, unsigned long room, unsigned short event,
                        const void* data, void* arg) {
    (void)ctx;
    (void)room;
    (void)arg;
    unsigned value = 0;
    if (data != 0) {
        const unsigned char* first = *(const unsigned char* const*)data;
        if (event == 0x1106) {
            value = (unsigned)Read64((const unsigned char*)data + 64); // newRoomBinAttrInternalNum
        } else if (first != 0) {
            value = *(const unsigned short*)(first + 56); // memberId, same place in both forms
        }
    }
    testReport(Tagged(1, event, value, 0));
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
