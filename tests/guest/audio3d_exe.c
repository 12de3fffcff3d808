// The 3D audio library as a game calls it: every export bound by NID. The host writes a list of
// calls (an export's number in the import list below, then its arguments) and each result is
// reported as its 32-bit pattern; run_play is a game's audio loop for a whole tone.
typedef unsigned int u32;
typedef int s32;
typedef unsigned long u64;

extern int testReport(long value);
extern s32 sceAudioOutOpen();
extern s32 sceAudioOutClose();

struct Position {
    float x, y, z;
};

// sceAudio3dObjectSetAttribute, whose NID is not the one its name makes.
extern s32 sceAudio3dInitialize();
// Before C23, empty parentheses leave the parameters unspecified, which lets Dispatch pass seven
// arguments to any of these and run_play pass fewer. The compiler neither checks nor converts such
// arguments to the callee's types, so each caller must pass values of the right width itself.
extern s32 sceAudio3dTerminate();
extern s32 sceAudio3dGetDefaultOpenParameters();
extern s32 sceAudio3dPortOpen();
extern s32 sceAudio3dPortCreate();
extern s32 sceAudio3dPortClose();
extern s32 sceAudio3dObjectReserve();
extern s32 sceAudio3dObjectUnreserve();
extern s32 Func_5751411693480339();
extern s32 sceAudio3dObjectSetAttributes();
extern s32 sceAudio3dBedWrite();
extern s32 sceAudio3dBedWrite2();
extern s32 sceAudio3dAudioOutOpen();
extern s32 sceAudio3dAudioOutClose();
extern s32 sceAudio3dAudioOutOutput();
extern s32 sceAudio3dAudioOutOutputs();
extern s32 sceAudio3dPortAdvance();
extern s32 sceAudio3dPortPush();
extern s32 sceAudio3dPortFlush();
extern s32 sceAudio3dPortGetQueueLevel();
extern s32 sceAudio3dPortSetAttribute();
extern s32 sceAudio3dPortGetAttributesSupported();
extern s32 sceAudio3dCreateSpeakerArray();
extern s32 sceAudio3dDeleteSpeakerArray();
extern s32 sceAudio3dGetSpeakerArrayMemorySize();
// From here on the number in Dispatch is one more than the place in this list: this export stands
// 26th but is call 27, because 26 belongs to the prototype at the end.
extern s32 sceAudio3dGetSpeakerArrayMixCoefficients2();
extern s32 sceAudio3dPortDestroy();
extern s32 sceAudio3dPortFreeState();
extern s32 sceAudio3dPortGetList();
extern s32 sceAudio3dPortGetParameters();
extern s32 sceAudio3dPortGetState();
extern s32 sceAudio3dPortGetStatus();
extern s32 sceAudio3dPortQueryDebug();
extern s32 sceAudio3dReportRegisterHandler();
extern s32 sceAudio3dReportUnregisterHandler();
extern s32 sceAudio3dSetGpuRenderer();
extern s32 sceAudio3dStrError();
// Needs a full prototype because it takes floats: without one, spread would be promoted to double
// and the callee would read the wrong bits.
extern s32 sceAudio3dGetSpeakerArrayMixCoefficients(u64 handle, float* coefficients, u32 num,
                                                    struct Position position, float spread);

// One entry of the host's list, 80 bytes: the number, seven integer or pointer arguments, and four
// floats that only call 26 uses. The host has to write exactly this layout, and an entry whose
// function is 0 ends the list.
struct Call {
    u64 function;
    u64 a[7];
    float f[4];
};

// Makes the call an entry names. Most exports get all seven values whatever they take; under the
// System V x86-64 convention six travel in registers and the seventh on the stack, so a callee
// with fewer parameters does not look at the rest. The case numbers are shared with the host, so
// renumbering one means changing the host's list as well.
static s32 Dispatch(const struct Call* c) {
    const u64* a = c->a;
    // Stays in place for a number without a case, which run_calls then reports as 0xFFFFFFFF.
    s32 r = -1;
    switch (c->function) {
        case 1:
            r = sceAudio3dInitialize(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 2:
            r = sceAudio3dTerminate(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 3:
            r = sceAudio3dGetDefaultOpenParameters(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 4:
            r = sceAudio3dPortOpen(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 5:
            r = sceAudio3dPortCreate(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 6:
            r = sceAudio3dPortClose(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 7:
            r = sceAudio3dObjectReserve(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 8:
            r = sceAudio3dObjectUnreserve(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 9:
            r = Func_5751411693480339(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 10:
            r = sceAudio3dObjectSetAttributes(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 11:
            r = sceAudio3dBedWrite(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 12:
            r = sceAudio3dBedWrite2(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 13:
            r = sceAudio3dAudioOutOpen(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 14:
            r = sceAudio3dAudioOutClose(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 15:
            r = sceAudio3dAudioOutOutput(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 16:
            r = sceAudio3dAudioOutOutputs(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 17:
            r = sceAudio3dPortAdvance(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 18:
            r = sceAudio3dPortPush(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 19:
            r = sceAudio3dPortFlush(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 20:
            r = sceAudio3dPortGetQueueLevel(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 21:
            r = sceAudio3dPortSetAttribute(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 22:
            r = sceAudio3dPortGetAttributesSupported(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 23:
            r = sceAudio3dCreateSpeakerArray(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 24:
            r = sceAudio3dDeleteSpeakerArray(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 25:
            r = sceAudio3dGetSpeakerArrayMemorySize(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 26: {
            // The floats come from f, not a: {1, 0, 0, 0.5} gives the position (1, 0, 0) and a
            // spread of 0.5. The casts matter here because this export has a prototype: a[1] is an
            // address and a[2] is cut to 32 bits.
            const struct Position position = {c->f[0], c->f[1], c->f[2]};
            r = sceAudio3dGetSpeakerArrayMixCoefficients(a[0], (float*)a[1], (u32)a[2], position,
                                                         c->f[3]);
            break;
        }
        case 27:
            r = sceAudio3dGetSpeakerArrayMixCoefficients2(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 28:
            r = sceAudio3dPortDestroy(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 29:
            r = sceAudio3dPortFreeState(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 30:
            r = sceAudio3dPortGetList(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 31:
            r = sceAudio3dPortGetParameters(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 32:
            r = sceAudio3dPortGetState(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 33:
            r = sceAudio3dPortGetStatus(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 34:
            r = sceAudio3dPortQueryDebug(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 35:
            r = sceAudio3dReportRegisterHandler(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 36:
            r = sceAudio3dReportUnregisterHandler(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 37:
            r = sceAudio3dSetGpuRenderer(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        case 38:
            r = sceAudio3dStrError(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
            break;
        // The audio-out calls sit at 100 and up, apart from the 3D library's numbers, which end at
        // 38. They are passed six arguments and one.
        case 100:
            r = sceAudioOutOpen(a[0], a[1], a[2], a[3], a[4], a[5]);
            break;
        case 101:
            r = sceAudioOutClose(a[0]);
            break;
    }
    return r;
}

// Has the shape of a thread start routine, with the list as its argument. Calls run in list order
// with one report each, so the n-th report belongs to the n-th entry; a list that starts with
// function 0 reports nothing.
void* run_calls(void* arg) {
    for (const struct Call* c = (const struct Call*)arg; c->function != 0; ++c) {
        // Going through u32 stops sign extension: a result of -1 is reported as 0xFFFFFFFF and not
        // as 64 set bits.
        testReport((long)(u32)Dispatch(c));
    }
    return 0;
}

// A game's loop: per buffer period one bed buffer and one buffer of each object, then Advance
// and a blocking Push; at the end a Flush and the close. Only failures are reported, then the
// results of the flush and the close.
struct Play {
    u32 port;
    u32 periods;
    // Also the number of object_ids in use, so it may be at most 8; run_play does not check it.
    // With 0 only the bed is played.
    u32 objects;
    u32 object_ids[8];
    const void* bed;       // periods buffers of bed_bytes
    u64 bed_bytes;
    u32 bed_channels;
    u32 bed_format;
    // Laid out by period, then by object, so it has to hold periods * objects *
    // attributes_per_object entries of 24 bytes.
    const void* pcm;       // per period, one attribute array of attributes_per_object per object
    u64 attributes_per_object;
};

// Plays the prepared buffers period by period. Everything for a period is written before its
// Advance, and the Push follows the Advance. A failed call does not end the loop, so later periods
// still run and report their own failures.
void* run_play(void* arg) {
    const struct Play* p = (const struct Play*)arg;
    for (u32 i = 0; i < p->periods; ++i) {
        // With bed_bytes at 2048, period 3 starts at byte 6144.
        const char* bed = (const char*)p->bed + (u64)i * p->bed_bytes;
        s32 r = sceAudio3dBedWrite(p->port, p->bed_channels, p->bed_format, bed, 256);
        if (r != 0) {
            // A failure makes two reports: first a code with the step in the top digit (1 bed, 2
            // object, 3 Advance, 4 Push) and the period below it, then the result. A Push failing
            // in period 5 gives 0x4000005. The period has to stay below 0x1000000 or it would run
            // into the step digit.
            testReport(0x1000000 + i);
            testReport((long)(u32)r);
        }
        for (u32 o = 0; o < p->objects; ++o) {
            // Skips the arrays of all earlier periods and of the earlier objects in this one. With
            // 3 objects of 2 attributes each, object 1 in period 2 starts at (2 * 3 + 1) * 2 * 24
            // = 336 bytes.
            const char* attributes = (const char*)p->pcm +
                                     ((u64)i * p->objects + o) * p->attributes_per_object * 24;
            r = sceAudio3dObjectSetAttributes(p->port, p->object_ids[o], p->attributes_per_object,
                                              attributes);
            if (r != 0) {
                // The code names the period but not the object, so two objects failing in one
                // period give the same code twice, in object order.
                testReport(0x2000000 + i);
                testReport((long)(u32)r);
            }
        }
        r = sceAudio3dPortAdvance(p->port);
        if (r != 0) {
            testReport(0x3000000 + i);
            testReport((long)(u32)r);
        }
        r = sceAudio3dPortPush(p->port, 1);
        if (r != 0) {
            testReport(0x4000000 + i);
            testReport((long)(u32)r);
        }
    }
    // Reported whether it succeeds or not, so a run without failures makes exactly one report.
    testReport((long)(u32)sceAudio3dPortFlush(p->port));
    return 0;
}
