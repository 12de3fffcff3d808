// A game's use of the trophy library's contexts and handles: every call here is an import bound
// by NID. Each function reports the status and then, when the call made one, the id.
extern int testReport(long value);

extern int sceNpTrophyCreateContext(int* context, int user, unsigned service_label,
                                    unsigned long options);
extern int sceNpTrophyCreateHandle(int* handle);
extern int sceNpTrophyDestroyContext(int context);
extern int sceNpTrophyDestroyHandle(int handle);
extern int sceNpTrophyRegisterContext(int context, int handle, unsigned long options);
extern int sceNpTrophyGetGroupIcon(int context, int handle, int group, void* buffer,
                                   unsigned long* size);
extern int sceNpTrophyGetGameInfo(int context, int handle, void* details, void* data);
extern int sceNpTrophyGetGroupInfo(int context, int handle, int group, void* details, void* data);
extern int sceNpTrophyGetTrophyInfo(int context, int handle, int trophy, void* details, void* data);
extern int sceNpTrophyGetTrophyUnlockState(int context, int handle, void* flags, unsigned* count);
extern int sceNpTrophyGetGameIcon(int context, int handle, void* buffer, unsigned long* size);
extern int sceNpTrophyGetTrophyIcon(int context, int handle, int trophy, void* buffer,
                                    unsigned long* size);
extern int sceNpTrophyUnlockTrophy(int context, int handle, int trophy, int* platinum);

// The game's records: the host lays them out in here and reads the answers back.
unsigned char area[4096];

unsigned char* Area(void) {
    return area;
}

void GameInfo(int context, int handle, void* details, void* data) {
    testReport(sceNpTrophyGetGameInfo(context, handle, details, data));
}

void GroupInfo(int context, int handle, int group, void* details, void* data) {
    testReport(sceNpTrophyGetGroupInfo(context, handle, group, details, data));
}

void TrophyInfo(int context, int handle, int trophy, void* details, void* data) {
    testReport(sceNpTrophyGetTrophyInfo(context, handle, trophy, details, data));
}

void UnlockState(int context, int handle, void* flags, unsigned* count) {
    testReport(sceNpTrophyGetTrophyUnlockState(context, handle, flags, count));
}

void GameIcon(int context, int handle, void* buffer, unsigned long* size) {
    testReport(sceNpTrophyGetGameIcon(context, handle, buffer, size));
}

void TrophyIcon(int context, int handle, int trophy, void* buffer, unsigned long* size) {
    testReport(sceNpTrophyGetTrophyIcon(context, handle, trophy, buffer, size));
}

// The status, then the platinum id as the call left it (-7 when untouched).
void Unlock(int context, int handle, int trophy) {
    int platinum = -7;
    testReport(sceNpTrophyUnlockTrophy(context, handle, trophy, &platinum));
    testReport(platinum);
}

void UnlockWithoutOutput(int context, int trophy) {
    testReport(sceNpTrophyUnlockTrophy(context, 1, trophy, 0));
}

void CreateContext(int user, unsigned service_label, unsigned long options) {
    int context = -7;
    testReport(sceNpTrophyCreateContext(&context, user, service_label, options));
    testReport(context);
}

void CreateContextWithoutOutput(void) {
    testReport(sceNpTrophyCreateContext(0, 1, 0, 0));
}

void CreateHandle(void) {
    int handle = -7;
    testReport(sceNpTrophyCreateHandle(&handle));
    testReport(handle);
}

void CreateHandleWithoutOutput(void) {
    testReport(sceNpTrophyCreateHandle(0));
}

void DestroyContext(int context) {
    testReport(sceNpTrophyDestroyContext(context));
}

void DestroyHandle(int handle) {
    testReport(sceNpTrophyDestroyHandle(handle));
}

void Register(int context, int handle, unsigned long options) {
    testReport(sceNpTrophyRegisterContext(context, handle, options));
}

// An export accepted without being served: the status, then the buffer's first byte and the
// size, both as the game left them.
void GroupIcon(int context, int handle) {
    unsigned char buffer[16] = {0xAB};
    unsigned long size = 16;
    testReport(sceNpTrophyGetGroupIcon(context, handle, 0, buffer, &size));
    testReport(buffer[0]);
    testReport((long)size);
}

void _start(void) {}
