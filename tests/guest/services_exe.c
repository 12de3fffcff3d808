// A game's use of the user and system services: every service call here is an import bound by
// NID. The host test calls these functions and checks what they hand back.
typedef struct {
    unsigned type;
    int user;
} UserEvent;

typedef struct {
    unsigned type;
    unsigned char data[8192];
} SystemEvent;

typedef struct {
    unsigned event_num;
    unsigned char bytes[124];
} SystemStatus;

extern int testReport(long value);

extern int sceUserServiceInitialize(const void* params);
extern int sceUserServiceGetInitialUser(int* user);
extern int sceUserServiceGetLoginUserIdList(int* list);
extern int sceUserServiceGetUserColor(int user, int* color);
extern int sceUserServiceGetUserName(int user, char* name, unsigned long size);
extern int sceUserServiceGetEvent(UserEvent* event);
extern int sceUserServiceGetNpAge(int user, int* age);
extern int Func_8AC6DC4168D5FEA5(void);

extern int sceSystemServiceParamGetInt(int id, int* value);
extern int sceSystemServiceGetStatus(SystemStatus* status);
extern int sceSystemServiceReceiveEvent(SystemEvent* event);
extern int sceSystemServiceGetDisplaySafeAreaInfo(float* info);
extern int sceSystemServiceHideSplashScreen(void);
extern int sceSystemServiceIsBgmPlaying(void);
extern int sceSystemServiceLoadExec(const char* path, const char* const* argv);
extern int sceShellCoreUtilIsBgmPlaying(void);
extern int sceShellCoreUtilIsBgmCpuBudgetAcquired(void);
extern int sceShellCoreUtilIsBgmCpuBudgetAvailable(void);
extern int sceShellCoreUtilGetRegion(int* region);
extern int sceLncUtilLoadExec(const char* path, const char* const* argv);

int UserInitialize(void) {
    return sceUserServiceInitialize(0);
}
int InitialUser(int* user) {
    return sceUserServiceGetInitialUser(user);
}
int LoginList(int* list) {
    return sceUserServiceGetLoginUserIdList(list);
}
int UserColor(int user, int* color) {
    return sceUserServiceGetUserColor(user, color);
}
int UserName(int user, char* name, unsigned long size) {
    return sceUserServiceGetUserName(user, name, size);
}
int NextUserEvent(UserEvent* event) {
    return sceUserServiceGetEvent(event);
}

// Takes user events as a game's loop does, until the queue answers with an error; reports each
// event's type and user, then that status. Returns how many it took.
int DrainUserEvents(void) {
    int taken = 0;
    for (;;) {
        UserEvent event = {0xdead, -7};
        const int status = sceUserServiceGetEvent(&event);
        if (status != 0) {
            testReport(status);
            return taken;
        }
        testReport(event.type);
        testReport(event.user);
        ++taken;
    }
}

int ParamInt(int id, int* value) {
    return sceSystemServiceParamGetInt(id, value);
}
int Status(SystemStatus* status) {
    return sceSystemServiceGetStatus(status);
}
int ReceiveEvent(SystemEvent* event) {
    return sceSystemServiceReceiveEvent(event);
}

// The data of a SESSION_INVITATION event as the game declares it.
typedef struct {
    char data[16];
    char term;
    char dummy[3];
} NpOnlineId;

typedef struct {
    char sessionId[48];
    char invitationId[64];
    int flag;
    char reserved[4];
    NpOnlineId onlineId;
    int userId;
    NpOnlineId referralOnlineId;
    char reserved2[4];
    unsigned long referralAccountId;
} SessionInvitationEventParam;

static void CopyText(char* out, const char* text, int size) {
    for (int i = 0; i < size; ++i) {
        out[i] = text[i];
    }
}

// Takes one event; for a session invitation reports its flag, user and referral account and
// copies out its texts through the game's own record. Returns the receive's result, or -2 for
// another event type.
int ReceiveSessionInvitation(char* session, char* invitation, char* online, char* referral) {
    static SystemEvent event;
    const int result = sceSystemServiceReceiveEvent(&event);
    if (result != 0) {
        return result;
    }
    if (event.type != 0x10000002) {
        return -2;
    }
    const SessionInvitationEventParam* param = (const SessionInvitationEventParam*)event.data;
    CopyText(session, param->sessionId, sizeof(param->sessionId));
    CopyText(invitation, param->invitationId, sizeof(param->invitationId));
    CopyText(online, param->onlineId.data, sizeof(param->onlineId));
    CopyText(referral, param->referralOnlineId.data, sizeof(param->referralOnlineId));
    testReport(param->flag);
    testReport(param->userId);
    testReport((long)param->referralAccountId);
    testReport(sizeof(SessionInvitationEventParam));
    return 0;
}

// Polls the status and takes each event it announces, until `wanted` events arrived or the
// polls run out. Reports the type and first data byte of each event and the count the status
// showed before taking it. Returns how many arrived.
int ReceiveAnnouncedEvents(int wanted) {
    static SystemEvent event;
    int received = 0;
    for (long polls = 0; received < wanted && polls < 200000000L; ++polls) {
        SystemStatus status;
        if (sceSystemServiceGetStatus(&status) != 0 || status.event_num == 0) {
            continue;
        }
        const unsigned announced = status.event_num;
        if (sceSystemServiceReceiveEvent(&event) != 0) {
            testReport(-1);
            return received;
        }
        testReport(event.type);
        testReport(event.data[0]);
        testReport(announced);
        ++received;
    }
    return received;
}

int SafeArea(float* info) {
    return sceSystemServiceGetDisplaySafeAreaInfo(info);
}
int HideSplash(void) {
    return sceSystemServiceHideSplashScreen();
}

// The four music answers, one byte each, from the lowest.
int MusicAnswers(void) {
    return (sceSystemServiceIsBgmPlaying() & 0xff) | (sceShellCoreUtilIsBgmPlaying() & 0xff) << 8 |
           (sceShellCoreUtilIsBgmCpuBudgetAcquired() & 0xff) << 16 |
           (sceShellCoreUtilIsBgmCpuBudgetAvailable() & 0xff) << 24;
}

// Calls that do no work: each answers 0 and leaves what it was given alone.
int StubCalls(int* untouched) {
    int failures = 0;
    failures += sceUserServiceGetNpAge(1000, untouched) != 0;
    failures += sceShellCoreUtilGetRegion(untouched) != 0;
    failures += sceLncUtilLoadExec("/app0/eboot.bin", 0) != 0;
    failures += Func_8AC6DC4168D5FEA5() != 0;
    return failures;
}

int LoadExec(const char* path, const char* const* argv) {
    return sceSystemServiceLoadExec(path, argv);
}

void _start(void) {
}
