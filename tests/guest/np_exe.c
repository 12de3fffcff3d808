// A game's use of the NP manager and NP common libraries: every call here is an import bound by
// NID. The callbacks report what they were given through testReport, as tagged groups of three
// values: tag, user (or slot), state.
#include "guest_np_ids.h"

typedef struct {
    int type;
    int user;
} UserEvent;

typedef void (*StateCallback)(int user, int state, NpId* np_id, void* userdata);
typedef void (*StateCallbackA)(int user, int state, void* userdata);

extern int testReport(long value);

extern int sceUserServiceGetEvent(UserEvent* event);

extern int sceNpRegisterStateCallback(StateCallback callback, void* userdata);
extern int sceNpUnregisterStateCallback(void);
extern int sceNpRegisterStateCallbackA(StateCallbackA callback, void* userdata);
extern int sceNpUnregisterStateCallbackA(int id);
extern int sceNpRegisterStateCallbackForToolkit(StateCallbackA callback, void* userdata);
extern int sceNpUnregisterStateCallbackForToolkit(void);
extern int sceNpRegisterNpReachabilityStateCallback(StateCallbackA callback, void* userdata);
extern int sceNpUnregisterNpReachabilityStateCallback(void);
extern int sceNpCheckCallback(void);
extern int sceNpGetState(int user, int* state);
extern int sceNpGetNpId(int user, NpId* np_id);
extern int sceNpGetNpReachabilityState(int user, int* state);
extern int sceNpHasSignedUp(int user, _Bool* signed_up);
extern int sceNpGetOnlineId(int user, OnlineId* online_id);
extern int sceNpGetAccountIdA(int user, unsigned long* account_id);
extern int sceNpGetUserIdByOnlineId(const OnlineId* online_id, int* user);
extern int sceNpGetAccountCountryA(int user, char* country);
extern int sceNpCreateRequest(void);
extern int sceNpDeleteRequest(int id);
extern int sceNpCheckNpAvailabilityA(int id, int user);
extern int sceNpPollAsync(int id, int* result);

extern int sceNpCmpOnlineId(const OnlineId* a, const OnlineId* b);

extern int sceNpAuthCreateRequest(void);
extern int sceNpAuthCreateAsyncRequest(const void* param);
extern int sceNpAuthGetAuthorizationCodeA(int id, const void* param, char* code, int* issuer);
extern int sceNpAuthWaitAsync(int id, int* result);
extern int sceNpAuthDeleteRequest(int id);
extern int sceNpIntIsValidOnlineId(const OnlineId* id);
extern int sceNpMutexInit(void** mutex, const char* name, unsigned flags);
extern int sceNpMutexLock(void** mutex);
extern int sceNpMutexUnlock(void** mutex);
extern int sceNpMutexTryLock(void** mutex);
extern int sceNpMutexDestroy(void** mutex);
extern int sceNpGetSystemClockUsec(unsigned long* usec);
extern int sceNpGetSdkVersion(char* buffer);

enum { TagState = 1, TagSlot = 2, TagToolkit = 3, TagReachability = 4 };

// What the last state callback saw of the NpId: a copy, and whether there was one.
NpId seen_np_id;
int seen_np_id_given;

static void OnState(int user, int state, NpId* np_id, void* userdata) {
    (void)userdata;
    seen_np_id_given = np_id != 0;
    if (np_id != 0) {
        seen_np_id = *np_id;
    }
    testReport(TagState);
    testReport(user);
    testReport(state);
}

// A slots take distinct functions; each reports its own number.
static void ReportSlot(long slot, int state) {
    testReport(TagSlot);
    testReport(slot);
    testReport(state);
}
#define SLOT(n)                                                                                    \
    static void OnSlot##n(int user, int state, void* userdata) {                                   \
        (void)user;                                                                                \
        (void)userdata;                                                                            \
        ReportSlot(n, state);                                                                      \
    }
SLOT(1)
SLOT(2)
SLOT(3)
SLOT(4)
SLOT(5)
SLOT(6)
SLOT(7)
SLOT(8)
static const StateCallbackA slots[8] = {OnSlot1, OnSlot2, OnSlot3, OnSlot4,
                                        OnSlot5, OnSlot6, OnSlot7, OnSlot8};

static void OnToolkit(int user, int state, void* userdata) {
    (void)userdata;
    testReport(TagToolkit);
    testReport(user);
    testReport(state);
}

static void OnReachability(int user, int state, void* userdata) {
    (void)userdata;
    testReport(TagReachability);
    testReport(user);
    testReport(state);
}

// The state callback, eight A slots (each reports the id it got), the toolkit and the
// reachability callbacks. Returns how many registrations failed.
int RegisterCallbacks(void) {
    int failures = sceNpRegisterStateCallback(OnState, 0) != 0;
    for (int slot = 0; slot < 8; ++slot) {
        testReport(sceNpRegisterStateCallbackA(slots[slot], 0));
    }
    failures += sceNpRegisterStateCallbackForToolkit(OnToolkit, 0) != 0;
    failures += sceNpRegisterNpReachabilityStateCallback(OnReachability, 0) != 0;
    return failures;
}

void UnregisterCallbacks(void) {
    sceNpUnregisterStateCallback();
    for (int id = 1; id <= 8; ++id) {
        sceNpUnregisterStateCallbackA(id);
    }
    sceNpUnregisterStateCallbackForToolkit();
    sceNpUnregisterNpReachabilityStateCallback();
}

// Takes user-service events as a game's loop does; returns how many there were.
int TakeUserEvents(void) {
    int taken = 0;
    UserEvent event;
    while (sceUserServiceGetEvent(&event) == 0) {
        ++taken;
    }
    return taken;
}

int CheckCallback(void) {
    return sceNpCheckCallback();
}

// The identity of a user as the game asks for it; the answers land in these records.
NpId np_id_out;
OnlineId online_id_out;
unsigned long account_id_out;
char country_out[4];
int state_out;
int user_by_online_id_out;

// Each call's status in turn: state, NpId, online id, account id, country, the user found by
// the online id just read.
void Identity(int user) {
    testReport(sceNpGetState(user, &state_out));
    testReport(sceNpGetNpId(user, &np_id_out));
    testReport(sceNpGetOnlineId(user, &online_id_out));
    testReport(sceNpGetAccountIdA(user, &account_id_out));
    testReport(sceNpGetAccountCountryA(user, country_out));
    testReport(sceNpGetUserIdByOnlineId(&online_id_out, &user_by_online_id_out));
}

// What the library answers for the user id -1, which depends on the SDK version this module
// was built with: NpId, online id, state, reachability, signed-up; each status in turn.
void MinusOne(void) {
    static _Bool signed_up;
    testReport(sceNpGetNpId(-1, &np_id_out));
    testReport(sceNpGetOnlineId(-1, &online_id_out));
    testReport(sceNpGetState(-1, &state_out));
    testReport(sceNpGetNpReachabilityState(-1, &state_out));
    testReport(sceNpHasSignedUp(-1, &signed_up));
}

// Request objects: creates until refused, reports the first id and the refusal, deletes one in
// the middle and reports the id the next creation reuses; then runs an availability check on it
// for `user` and reports its status and the polled result; deletes everything again.
void Requests(int user) {
    int ids[40];
    int made = 0;
    int refusal = 0;
    while (made < 40) {
        const int id = sceNpCreateRequest();
        if (id < 0) {
            refusal = id;
            break;
        }
        ids[made++] = id;
    }
    testReport(made);
    testReport(ids[0]);
    testReport(refusal);
    sceNpDeleteRequest(ids[4]);
    ids[4] = sceNpCreateRequest();
    testReport(ids[4]);
    testReport(sceNpCheckNpAvailabilityA(ids[4], user));
    int result = 1;
    testReport(sceNpPollAsync(ids[4], &result));
    testReport(result);
    for (int i = 0; i < made; ++i) {
        sceNpDeleteRequest(ids[i]);
    }
}

OnlineId id_a = {"alice", 0, {0}};
OnlineId id_b = {"bob", 0, {0}};
OnlineId id_bad = {"ab", 0, {0}};
static void* mutex;
char sdk_text[8];
unsigned long clock_out;

// NP common from the game: comparisons and validity, a mutex locked, tried from the same
// thread and unlocked, the SDK version text and the clock; each status in turn.
void Common(void) {
    testReport(sceNpCmpOnlineId(&id_a, &id_a));
    testReport(sceNpCmpOnlineId(&id_a, &id_b));
    testReport(sceNpIntIsValidOnlineId(&id_a));
    testReport(sceNpIntIsValidOnlineId(&id_bad));
    testReport(sceNpMutexInit(&mutex, "np_exe", 0));
    testReport(sceNpMutexLock(&mutex));
    testReport(sceNpMutexTryLock(&mutex));
    testReport(sceNpMutexUnlock(&mutex));
    testReport(sceNpMutexDestroy(&mutex));
    testReport(sceNpGetSdkVersion(sdk_text));
    testReport(sceNpGetSystemClockUsec(&clock_out));
    testReport(sceNpGetSystemClockUsec(0));
}

// The records above, for the host to read.
const NpId* SeenNpId(void) {
    return seen_np_id_given ? &seen_np_id : 0;
}
const NpId* NpIdOut(void) {
    return &np_id_out;
}
const OnlineId* OnlineIdOut(void) {
    return &online_id_out;
}
unsigned long AccountIdOut(void) {
    return account_id_out;
}
const char* CountryOut(void) {
    return country_out;
}
long StateOut(void) {
    return state_out;
}
long UserByOnlineIdOut(void) {
    return user_by_online_id_out;
}
const char* SdkText(void) {
    return sdk_text;
}

typedef struct {
    unsigned long size;
    int user;
    int padding;
    const char* client_id;
    const char* scope;
} AuthCodeParameter;
typedef struct {
    unsigned long size;
    unsigned long reserved[2];
} AuthAsyncParameter;
char auth_code[136];

// A synchronous, then an asynchronous authorization-code request of `user`: the request id, the
// asking call's status and the second result, the waited status and result, each delete.
void AuthCodes(int user) {
    AuthCodeParameter param;
    param.size = sizeof(param);
    param.user = user;
    param.padding = 0;
    param.client_id = "guest-client";
    param.scope = "psn:s2s";
    int issuer = 0;
    int id = sceNpAuthCreateRequest();
    testReport(id);
    testReport(sceNpAuthGetAuthorizationCodeA(id, &param, auth_code, &issuer));
    testReport(issuer);
    testReport(sceNpAuthDeleteRequest(id));
    AuthAsyncParameter async;
    async.size = sizeof(async);
    async.reserved[0] = 0;
    async.reserved[1] = 0;
    id = sceNpAuthCreateAsyncRequest(&async);
    testReport(id);
    testReport(sceNpAuthGetAuthorizationCodeA(id, &param, auth_code, 0));
    int result = -1;
    testReport(sceNpAuthWaitAsync(id, &result));
    testReport(result);
    testReport(sceNpAuthDeleteRequest(id));
}
const char* AuthCode(void) {
    return auth_code;
}

void _start(void) {}
