// Guest code of the game calling the NP manager, the web API, the file-status and the secure
// exports by NID, as the game does for its player's name, community profiles and save files.
// Every answer goes to testReport; the records the calls fill stay here for the host to read.
#include "guest_np_ids.h"

extern int testReport(long value);

extern int sceNpGetOnlineId(int user_id, OnlineId* online_id);
extern int sceNpGetNpId(int user_id, NpId* np_id);
extern int sceNpGetUserIdByOnlineId(const OnlineId* online_id, int* user_id);
extern int sceNpGetAccountId(const OnlineId* online_id, unsigned long* account_id);
extern int sceNpWebApiInitialize(int http_context, unsigned long pool_size);
extern int sceNpWebApiCreateContextA(int context, int user_id);
extern int sceNpWebApiCreateRequest(int context, const char* api_group, const char* path,
                                    int method, const void* content, long* request_id);
extern int sceNpWebApiSendRequest2(long request_id, const void* data, unsigned long size);
extern int sceNpWebApiReadData(long request_id, void* buffer, unsigned long size);
extern int sceNpWebApiDeleteRequest(long request_id);
extern int sceNpWebApiUtilityParseNpId(const char* text, NpId* np_id);
extern int lstat(const char* path, void* status);
extern int fstatat(int dir_fd, const char* path, void* status, int flags);
extern int sceLibSecureCryptographyEncrypt(void* data, unsigned long size);
extern int sceLibSecureCryptographyDecrypt(void* data, unsigned long size);
// sce::Toolkit::NP::UserProfile::Interface::getAvatarUrl(Future<string>*, const
// UserProfileRequest*, bool), by its NID.
extern int Func_DE3781BB44055D65(void* future, const void* request, _Bool flag);

// Records filled by the calls, in the order records() hands them out.
static OnlineId other_id;
static NpId other_np_id;
static OnlineId own_id;
static NpId parsed[3];
static char profile[64];
static unsigned char status[2][120] __attribute__((aligned(8)));
static unsigned char secret[16];
static unsigned char futures[2][0x258] __attribute__((aligned(8)));

static void fill(void* record, unsigned long size, unsigned char value) {
    for (unsigned long i = 0; i < size; ++i) {
        ((unsigned char*)record)[i] = value;
    }
}

// The player (user 1000) is signed in, the other user (1001) is not.
void run_identity(void) {
    fill(&other_id, sizeof(other_id), 0x55);
    testReport(sceNpGetOnlineId(1001, &other_id));
    fill(&other_np_id, sizeof(other_np_id), 0x55);
    testReport(sceNpGetNpId(1001, &other_np_id));
    testReport(sceNpGetOnlineId(1000, &own_id));

    OnlineId carol;
    fill(&carol, sizeof(carol), 0);
    carol.data[0] = 'c';
    carol.data[1] = 'a';
    carol.data[2] = 'r';
    carol.data[3] = 'o';
    carol.data[4] = 'l';
    int user = -1;
    testReport(sceNpGetUserIdByOnlineId(&carol, &user));
    testReport(user);
    unsigned long account = 0x77;
    testReport(sceNpGetAccountId(&carol, &account));
    testReport((long)account);
}

void run_web_api(void) {
    const int context = sceNpWebApiInitialize(1, 0x10000);
    testReport(context > 0);
    testReport(sceNpWebApiCreateContextA(context, 1000));

    long request = 0;
    testReport(sceNpWebApiCreateRequest(context, "userProfile", "/v1/users/carol/profile", 0, 0,
                                        &request));
    testReport(request);
    testReport(sceNpWebApiSendRequest2(request, 0, 0));
    long total = 0;
    for (int n; (n = sceNpWebApiReadData(request, profile + total, 7)) > 0;) {
        testReport(n);
        total += n;
    }
    testReport(sceNpWebApiDeleteRequest(request));

    long post = 0;
    testReport(sceNpWebApiCreateRequest(context, "userProfile", "/v1/users/carol/friend list", 1,
                                        0, &post));
    testReport(post);
    static const char json[] = "{\"a\":1}";
    testReport(sceNpWebApiSendRequest2(post, json, sizeof(json) - 1));
    testReport(sceNpWebApiDeleteRequest(post));

    testReport(sceNpWebApiUtilityParseNpId("Ym9iQGEuYi9j", &parsed[0])); // "bob@a.b/c"
    testReport(sceNpWebApiUtilityParseNpId("QG9wdA==", &parsed[1]));     // "@opt"
    fill(&parsed[2], sizeof(parsed[2]), 0x55);
    testReport(sceNpWebApiUtilityParseNpId(0, &parsed[2]));
}

// /app0/dir holds target.bin and link.bin, a symbolic link to it.
void run_files(void) {
    fill(status, sizeof(status), 0xEE);
    testReport(lstat("/app0/dir/missing.bin", status[0]) < 0);
    testReport(lstat("/app0/dir/link.bin", status[0]));
    testReport(fstatat(12345, "/app0/dir/target.bin", status[1], 0x200));
    fill(secret, sizeof(secret), 0x5A);
    testReport(sceLibSecureCryptographyEncrypt(secret, sizeof(secret)));
    testReport(sceLibSecureCryptographyDecrypt(secret, sizeof(secret)));
}

// The avatars of carol, named by the profile request, and of the player, with no request.
void run_avatar(void) {
    static const char carol[] = "carol";
    static const char* request[8] __attribute__((aligned(8)));
    request[6] = carol; // the online id's text at 0x30
    fill(futures, sizeof(futures), 0xEE);
    testReport(Func_DE3781BB44055D65(futures[0], request, 1));
    testReport(Func_DE3781BB44055D65(futures[1], 0, 0));
}

const void* records(int which) {
    const void* const all[] = {&other_id,  &other_np_id, &own_id,    &parsed[0],
                               &parsed[1], &parsed[2],   profile,    status[0],
                               status[1],  secret,       futures[0], futures[1]};
    return which >= 0 && which < (int)(sizeof(all) / sizeof(all[0])) ? all[which] : 0;
}
