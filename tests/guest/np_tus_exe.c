// A game's use of the title user storage library: every call here is an import bound by NID,
// one of them through the library's older name. Statuses go to the host through testReport in
// the order the comments give; the game's records are read back through the accessors.
#include "guest_np_ids.h"

extern int testReport(long value);

extern int sceNpTusCreateNpTitleCtxA(unsigned service_label, int user);
extern int sceNpTssCreateNpTitleCtx(unsigned service_label, const NpId* np_id);
extern int sceNpTusCreateRequest(int title_ctx);
extern int sceNpTusDeleteRequest(int id);
extern int sceNpTusDeleteNpTitleCtx(int id);
extern int sceNpTusPollAsync(int id, int* result);
extern int sceNpTusWaitAsync(int id, int* result);
extern int sceNpTusSetMultiSlotVariableA(int id, unsigned long account, const int* slots,
                                         const long* values, int count, void* option);
extern int sceNpTusGetMultiSlotVariableAAsync(int id, unsigned long account, const int* slots,
                                              void* records, unsigned long size, int count,
                                              void* option);
extern int sceNpTusAddAndGetVariable(int id, const NpId* owner, int slot, long value,
                                     const NpId* author, const unsigned long* date, void* out,
                                     unsigned long out_size, void* option);
extern int sceNpTusTryAndSetVariableForCrossSaveVUser(int id, const char* user, int slot,
                                                      int ope_type, long value,
                                                      const long* compare, const void* author,
                                                      const unsigned long* date, void* out,
                                                      unsigned long out_size, void* option);
extern int sceNpTusSetData(int id, const NpId* owner, int slot, unsigned long total,
                           unsigned long send, const void* data, const void* info,
                           unsigned long info_size, const NpId* author,
                           const unsigned long* date, void* option);
extern int sceNpTusGetData(int id, const NpId* owner, int slot, void* status,
                           unsigned long status_size, void* data, unsigned long recv_size,
                           void* option);
extern int sceNpTusGetMultiUserDataStatusVUser(int id, const char* users, int slot,
                                               void* statuses, unsigned long size, int count,
                                               void* option);
extern int sceNpTssGetData(int id, int slot, void* status, unsigned long status_size, void* data,
                           unsigned long recv_size, const void* option);
extern int sceNpTssGetSmallStorage(int id, void* data, unsigned long max_size,
                                   unsigned long* content_length, const void* option);
extern int sceNpTssGetStorageAsync(int id);
extern int sceNpTusSetTimeout(int id, unsigned timeout);
extern int sceNpTusSetThreadParam(int priority, unsigned long affinity);
extern int sceNpTusChangeModeForOtherSaveDataOwners(int id, int mode);

// A title context of `user` and a request on it: the title context's id, then the request's.
void Open(int user) {
    const int title = sceNpTusCreateNpTitleCtxA(0, user);
    testReport(title);
    testReport(title > 0 ? sceNpTusCreateRequest(title) : title);
}

enum { Slots = 64, VariableSize = 120 };
int slots[Slots];
long values[Slots];
unsigned char variables[Slots * VariableSize];
unsigned char one[VariableSize];

// 64 variables written, read back asynchronously into A records, one added to and one set
// under a condition: the four statuses, the wait's status and the read's result between.
void Variables(int req) {
    for (int i = 0; i < Slots; ++i) {
        slots[i] = i;
        values[i] = 100 * i;
    }
    testReport(sceNpTusSetMultiSlotVariableA(req, 0, slots, values, Slots, 0));
    testReport(sceNpTusGetMultiSlotVariableAAsync(req, 0, slots, variables, sizeof(variables),
                                                  Slots, 0));
    int result = -1;
    testReport(sceNpTusWaitAsync(req, &result));
    testReport(result);
    testReport(sceNpTusAddAndGetVariable(req, 0, 3, 5, 0, 0, one, sizeof(one), 0));
    testReport(sceNpTusTryAndSetVariableForCrossSaveVUser(req, "a-virtual-user-of-20", 3, 1, 42,
                                                          0, 0, 0, one, sizeof(one), 0));
}

unsigned char upload[1200];
struct {
    unsigned long size;
    unsigned char data[384];
} info = {4, "abcd"};

// 1000 bytes in chunks of 400: three statuses.
void Upload(int req, int slot) {
    for (int i = 0; i < 1200; ++i) {
        upload[i] = (unsigned char)(i * 3 + 1);
    }
    for (int i = 0; i < 3; ++i) {
        testReport(sceNpTusSetData(req, 0, slot, 1000, 400, upload + 400 * i, &info,
                                   sizeof(info), 0, 0, 0));
    }
}

unsigned char status[496];
unsigned char window[100];

// A window of 100 bytes of the own slot: the byte count.
void Read(int req, int slot) {
    testReport(sceNpTusGetData(req, 0, slot, status, sizeof(status), window, sizeof(window), 0));
}

unsigned char statuses[3 * 496];
char users[3][20] = {"vu-one", "vu-two", "vu-three"};

// The data status of three virtual users' slots: the count.
void Statuses(int req, int slot) {
    testReport(sceNpTusGetMultiUserDataStatusVUser(req, &users[0][0], slot, statuses,
                                                   sizeof(statuses), 3, 0));
}

unsigned char tss_status[24];
unsigned char tss_data[100];
unsigned char small[65536];
unsigned long small_length;

// Two reads of a small storage slot, the small storage whole and one byte too many, and the
// storage read that completes at once: five statuses, then the poll and its result.
void Tss(int req, int slot) {
    testReport(sceNpTssGetData(req, slot, tss_status, sizeof(tss_status), tss_data, 100, 0));
    testReport(sceNpTssGetData(req, slot, tss_status, sizeof(tss_status), tss_data, 100, 0));
    testReport(sceNpTssGetSmallStorage(req, small, sizeof(small), &small_length, 0));
    testReport(sceNpTssGetSmallStorage(req, small, sizeof(small) + 1, &small_length, 0));
    testReport(sceNpTssGetStorageAsync(req));
    int result = -1;
    testReport(sceNpTusPollAsync(req, &result));
    testReport(result);
}

// A title small storage context by NP id, through the older library name.
int OpenByNpId(const char* online_id) {
    NpId id = {{{0}}};
    for (int i = 0; i < 16 && online_id[i] != 0; ++i) {
        id.handle.data[i] = online_id[i];
    }
    return sceNpTssCreateNpTitleCtx(0, &id);
}

void Stubs(int req) {
    testReport(sceNpTusSetTimeout(req, 1000));
    testReport(sceNpTusSetThreadParam(700, 1));
    testReport(sceNpTusChangeModeForOtherSaveDataOwners(req, 1));
}

long DeleteRequest(int req) {
    return sceNpTusDeleteRequest(req);
}
long DeleteTitle(int title) {
    return sceNpTusDeleteNpTitleCtx(title);
}
const unsigned char* Records(void) {
    return variables;
}
const unsigned char* One(void) {
    return one;
}
const unsigned char* Status(void) {
    return status;
}
const unsigned char* Window(void) {
    return window;
}
const unsigned char* StatusArray(void) {
    return statuses;
}
const unsigned char* TssStatus(void) {
    return tss_status;
}
const unsigned char* TssData(void) {
    return tss_data;
}
const unsigned char* Small(void) {
    return small;
}
unsigned long SmallLength(void) {
    return small_length;
}
