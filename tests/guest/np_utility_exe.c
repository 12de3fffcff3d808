// A game's use of the utility, party and social-network libraries: every call is an import
// bound by NID, the lookup itself and one title-context constructor through the utility
// library's older name. Statuses go to the host through testReport in the order the comments
// give; the game's records are read back through the accessors.
#include "guest_np_ids.h"

extern int testReport(long value);

extern int sceNpLookupCreateTitleCtx(const NpId* self);
extern int sceNpLookupCreateTitleCtxA(int user);
extern int sceNpLookupDeleteTitleCtx(int id);
extern int sceNpLookupCreateRequest(int title);
extern int sceNpLookupCreateAsyncRequest(int title, const void* param);
extern int sceNpLookupDeleteRequest(int id);
extern int sceNpLookupNpId(int id, const OnlineId* online_id, NpId* np_id, void* option);
extern int sceNpLookupWaitAsync(int id, int* result);
extern int sceNpLookupPollAsync(int id, int* result);
extern int sceNpWordFilterCreateTitleCtxA(int user);
extern int sceNpWordFilterDeleteTitleCtx(int id);
extern int sceNpWordFilterCreateAsyncRequest(int title, const void* param);
extern int sceNpWordFilterDeleteRequest(int id);
extern int sceNpWordFilterSanitizeComment(int id, const char* comment, char* out, void* option);
extern int sceNpWordFilterPollAsync(int id, int* result);
extern int sceNpLookupNetNpId(void* a, void* b, void* c, void* d);
extern int sceNpUtilityInit(void);
extern int sceNpUtilityTerm(void);
extern int sceNpBandwidthTestGetStatus(void* a, void* b);
extern int sceNpPartyGetState(unsigned short* state);
extern int sceNpPartyGetMembers(void* members);
extern int sceNpPartyGetMembersA(void* members);
extern int sceNpPartyInitialize(void* param);
extern int sceNpPartyTerminate(void);
extern int sceNpSnsFacebookDialogUpdateStatus(void);

NpId found;
NpId self;

static void CopyId(OnlineId* to, const char* text) {
    for (int i = 0; i < 16; ++i) {
        to->data[i] = 0;
    }
    for (int i = 0; i < 16 && text[i] != 0; ++i) {
        to->data[i] = text[i];
    }
    to->term = 0;
}

// One lookup of `text` for `user`: the title context, the request, the lookup's status, and for
// an asynchronous request the wait's status and the result; then the title context's deletion.
void Lookup(int user, const char* text, int async) {
    const int title = sceNpLookupCreateTitleCtxA(user);
    testReport(title);
    const int req = async ? sceNpLookupCreateAsyncRequest(title, 0) : sceNpLookupCreateRequest(title);
    testReport(req);
    OnlineId id;
    CopyId(&id, text);
    for (int i = 0; i < (int)sizeof(found); ++i) {
        ((unsigned char*)&found)[i] = 0xEE;
    }
    testReport(sceNpLookupNpId(req, &id, &found, 0));
    if (async) {
        int result = 1;
        testReport(sceNpLookupWaitAsync(req, &result));
        testReport(result);
    }
    testReport(sceNpLookupDeleteTitleCtx(title));
}

// A title context from an NpId through the older name: its id.
void LookupByNpId(const char* text) {
    CopyId(&self.handle, text);
    testReport(sceNpLookupCreateTitleCtx(&self));
}

// An asynchronous word-filter request around one sanitize: the title context, the request, the
// sanitize's status, the poll's status and result, the deletions.
char sanitized[1100];
void Sanitize(int user, const char* comment) {
    const int title = sceNpWordFilterCreateTitleCtxA(user);
    testReport(title);
    const struct {
        unsigned long size;
        int affinity;
        int priority;
        unsigned char reserved[8];
    } param = {24, 0, 0, {0}};
    const int req = sceNpWordFilterCreateAsyncRequest(title, &param);
    testReport(req);
    testReport(sceNpWordFilterSanitizeComment(req, comment, sanitized, 0));
    int result = -1;
    testReport(sceNpWordFilterPollAsync(req, &result));
    testReport(result);
    testReport(sceNpWordFilterDeleteRequest(req));
    testReport(sceNpWordFilterDeleteTitleCtx(title));
}

// The accepted exports with null arguments: three zeros.
void UtilityStubs(void) {
    testReport(sceNpLookupNetNpId(0, 0, 0, 0));
    testReport(sceNpUtilityInit());
    testReport(sceNpBandwidthTestGetStatus(0, 0));
    testReport(sceNpUtilityTerm());
}

// The party: terminate before initialize and twice, the state into a variable holding 0x1234
// and into null, the member queries (the variable's value after each), the dialog's status.
unsigned char members[64];
void Party(void) {
    testReport(sceNpPartyTerminate());
    testReport(sceNpPartyInitialize(0));
    testReport(sceNpPartyInitialize(0));
    unsigned short state = 0x1234;
    testReport(sceNpPartyGetState(&state));
    testReport(state);
    testReport(sceNpPartyGetState(0));
    for (int i = 0; i < (int)sizeof(members); ++i) {
        members[i] = 0xAA;
    }
    testReport(sceNpPartyGetMembers(members));
    testReport(sceNpPartyGetMembersA(members));
    testReport(sceNpPartyTerminate());
    testReport(sceNpSnsFacebookDialogUpdateStatus());
}

const NpId* Found(void) {
    return &found;
}
const char* Sanitized(void) {
    return sanitized;
}
const unsigned char* Members(void) {
    return members;
}
