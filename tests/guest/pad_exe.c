// The pad, mouse and keyboard libraries as a game calls them, bound by NID, and a game's frame
// loop of pad reads and semaphore waits. run_script carries out a script of calls the host writes
// and reports what each returned through testReport; the records the libraries fill are left in
// `records` for the host to read.
typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;

extern int testReport(long value);

extern s32 scePadInit(void);
extern s32 scePadOpen(s32 user_id, s32 type, s32 index, const void* param);
extern s32 scePadClose(s32 handle);
extern s32 scePadReadState(s32 handle, void* data);
extern s32 scePadRead(s32 handle, void* data, s32 count);
extern s32 scePadSetVibration(s32 handle, const void* param);
extern s32 scePadSetLightBar(s32 handle, const void* param);
extern s32 scePadResetLightBar(s32 handle);
extern s32 scePadGetControllerInformation(s32 handle, void* info);
extern s32 scePadGetHandle(s32 user_id, s32 type, s32 index);
extern s32 scePadSetMotionSensorState(s32 handle, s32 enable);
extern s32 sceMouseInit(void);
extern s32 sceMouseOpen(s32 user_id, s32 type, s32 index, const void* param);
extern s32 sceMouseRead(s32 handle, void* data, s32 count);
extern s32 sceMouseClose(s32 handle);
extern s32 sceKeyboardOpen(void);
extern s32 sceKeyboardReadState(s32 handle, void* data);
extern s32 sceKernelCreateSema(s32* id, const char* name, u32 attr, s32 init, s32 max,
                               const void* param);
extern s32 sceKernelWaitSema(s32 id, s32 need, u32* timeout);
extern s32 sceKernelDeleteSema(s32 id);

// Room for 64 pad records of 120 bytes (and the smaller records of the other calls).
u8 records[64 * 120];

enum {
    OpEnd,
    OpPadInit,         // result
    OpPadOpen,         // result; a user, b type, c index
    OpPadClose,        // result; a handle
    OpPadReadState,    // result; a handle
    OpPadRead,         // result; a handle, b count
    OpPadVibration,    // result; a handle, b byte 0, c byte 1
    OpPadLightBar,     // result; a handle, b red, c green, d blue
    OpPadResetLight,   // result; a handle
    OpPadInfo,         // result; a handle
    OpPadGetHandle,    // result; a user, b type, c index
    OpPadStub,         // result of an export served as a stub; a handle
    OpMouseInit,       // result
    OpMouseOpen,       // result; a user, b index
    OpMouseRead,       // result; a handle, b count
    OpMouseClose,      // result; a handle
    OpKeyboardOpen,    // result
    OpKeyboardRead,    // result; a handle
    OpSemaCreate,      // the semaphore's id (or the error)
    OpGameFrames,      // the first failing result, else 0; a handle, b semaphore, c frames
    OpSemaDelete,      // result; a semaphore
};

struct Op {
    unsigned long code, a, b, c, d;
};

static void Report(s32 result) {
    testReport((long)(u32)result);
}

void* run_script(void* arg) {
    const struct Op* op = (const struct Op*)arg;
    for (; op->code != OpEnd; ++op) {
        switch (op->code) {
        case OpPadInit:
            Report(scePadInit());
            break;
        case OpPadOpen:
            Report(scePadOpen((s32)op->a, (s32)op->b, (s32)op->c, 0));
            break;
        case OpPadClose:
            Report(scePadClose((s32)op->a));
            break;
        case OpPadReadState:
            Report(scePadReadState((s32)op->a, records));
            break;
        case OpPadRead:
            Report(scePadRead((s32)op->a, records, (s32)op->b));
            break;
        case OpPadVibration: {
            u8 param[2] = {(u8)op->b, (u8)op->c};
            Report(scePadSetVibration((s32)op->a, param));
            break;
        }
        case OpPadLightBar: {
            u8 param[4] = {(u8)op->b, (u8)op->c, (u8)op->d, 0};
            Report(scePadSetLightBar((s32)op->a, param));
            break;
        }
        case OpPadResetLight:
            Report(scePadResetLightBar((s32)op->a));
            break;
        case OpPadInfo:
            Report(scePadGetControllerInformation((s32)op->a, records));
            break;
        case OpPadGetHandle:
            Report(scePadGetHandle((s32)op->a, (s32)op->b, (s32)op->c));
            break;
        case OpPadStub:
            Report(scePadSetMotionSensorState((s32)op->a, 1));
            break;
        case OpMouseInit:
            Report(sceMouseInit());
            break;
        case OpMouseOpen:
            Report(sceMouseOpen((s32)op->a, 0, (s32)op->b, 0));
            break;
        case OpMouseRead:
            Report(sceMouseRead((s32)op->a, records, (s32)op->b));
            break;
        case OpMouseClose:
            Report(sceMouseClose((s32)op->a));
            break;
        case OpKeyboardOpen:
            Report(sceKeyboardOpen());
            break;
        case OpKeyboardRead:
            Report(sceKeyboardReadState((s32)op->a, records));
            break;
        case OpSemaCreate: {
            s32 id = 0;
            const s32 result = sceKernelCreateSema(&id, "draw", 0, 0, 1, 0);
            Report(result < 0 ? result : id);
            break;
        }
        case OpGameFrames: {
            // A game's main thread: each frame reads the pad, then waits for its draw thread.
            s32 failed = 0;
            for (unsigned long frame = 0; frame < op->c && failed == 0; ++frame) {
                const s32 read = scePadRead((s32)op->a, records, 1);
                failed = read < 0 ? read : sceKernelWaitSema((s32)op->b, 1, 0);
            }
            Report(failed);
            break;
        }
        case OpSemaDelete:
            Report(sceKernelDeleteSema((s32)op->a));
            break;
        }
    }
    return 0;
}
