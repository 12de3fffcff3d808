// A game's use of the invitation and profile dialogs: every call is an import bound by NID, the
// invitation result and the profile open through their libraries' older names. Statuses go to
// the host through testReport in the order the comments give.
extern int testReport(long value);

extern int sceCommonDialogInitialize(void);
extern int sceInvitationDialogInitialize(void);
extern int sceInvitationDialogOpenA(const void* param);
extern unsigned sceInvitationDialogUpdateStatus(void);
extern int sceInvitationDialogClose(void);
extern int sceInvitationDialogGetResult(void* result);
extern int sceInvitationDialogGetResultA(void* result);
extern int sceInvitationDialogTerminate(void);
extern int sceNpProfileDialogInitialize(void);
extern int sceNpProfileDialogOpen(const void* param);
extern unsigned sceNpProfileDialogGetStatus(void);
extern int sceNpProfileDialogClose(void);
extern int sceNpProfileDialogGetResult(void* result);
extern int sceNpProfileDialogTerminate(void);

struct InvitationParam {
    unsigned char base[48];
    unsigned size;
    int mode;
    int user;
    unsigned pad;
    unsigned long callback_arg;
    const void* data;
};
struct InvitationResult {
    unsigned long callback_arg;
    int error;
    int status;
    void* sent;
};
unsigned char sent[520];

// The invitation dialog in receive mode: common dialog, initialize, open, the status, the result
// while running, close, both results (callbackArg of the second), terminate.
void Invitation(int user) {
    testReport(sceCommonDialogInitialize());
    testReport(sceInvitationDialogInitialize());
    struct InvitationParam param = {{0}, sizeof(param), 2, user, 0, 0xABCD, 0};
    testReport(sceInvitationDialogOpenA(&param));
    testReport(sceInvitationDialogUpdateStatus());
    testReport(sceInvitationDialogGetResult(0));
    testReport(sceInvitationDialogClose());
    struct InvitationResult result = {0, -1, -1, sent};
    testReport(sceInvitationDialogGetResult(&result));
    result.callback_arg = 0;
    testReport(sceInvitationDialogGetResultA(&result));
    testReport((long)result.callback_arg);
    testReport(sceInvitationDialogTerminate());
}

struct ProfileParam {
    unsigned char head[0x38];
    int mode;
    int user;
    char target[0x18];
    unsigned long user_data;
};
struct ProfileResult {
    int code;
    int action;
    unsigned long user_data;
    unsigned char reserved[32];
};

// The profile dialog: initialize, open, the status, close, the result's action and user data,
// terminate.
void Profile(int user) {
    testReport(sceNpProfileDialogInitialize());
    struct ProfileParam param = {{0}, 2, user, "dana", 77};
    testReport(sceNpProfileDialogOpen(&param));
    testReport(sceNpProfileDialogGetStatus());
    testReport(sceNpProfileDialogClose());
    struct ProfileResult result = {-1, -1, 0, {0}};
    testReport(sceNpProfileDialogGetResult(&result));
    testReport(result.action);
    testReport((long)result.user_data);
    testReport(sceNpProfileDialogTerminate());
}
