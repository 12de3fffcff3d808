// Audio as a game drives it: the audio-out and audio-in exports, bound by NID. Each run_*
// function is the start routine of a guest thread the test creates and reports what it saw
// through testReport; return codes are reported as their 32-bit patterns.
typedef unsigned int u32;
typedef int s32;
typedef short s16;
typedef unsigned long u64;
typedef void* pthread_t;

extern int testReport(long value);

extern s32 sceAudioOutInit(void);
extern s32 sceAudioOutOpen(s32 user_id, u32 type, s32 index, u32 length, u32 rate, u32 param);
extern s32 sceAudioOutClose(u32 handle);
extern s32 sceAudioOutOutput(u32 handle, const void* ptr);
extern s32 sceAudioOutOutputs(void* params, u32 num);
extern s32 sceAudioOutSetVolume(u32 handle, s32 flag, const s32* vol);
extern s32 sceAudioOutSetMixLevelPadSpk(u32 handle, s32 level);
extern s32 sceAudioOutGetLastOutputTime(u32 handle, u64* time);
extern s32 sceAudioOutGetPortState(u32 handle, void* state);
extern s32 sceAudioOutGetSystemState(void* state);
extern s32 sceAudioOutMasteringInit(u32 flags);
extern s32 sceAudioOutGetInfo(void);

extern s32 sceAudioInOpen(u32 user_id, u32 type, u32 index, u32 length, u32 rate, u32 param);
extern s32 sceAudioInHqOpen(u32 user_id, u32 type, u32 index, u32 length, u32 rate, u32 param);
extern s32 sceAudioInClose(u32 handle);
extern s32 sceAudioInInput(u32 handle, void* dest);
extern s32 sceAudioInGetSilentState(u32 handle);
extern s32 sceAudioInInit(void);

extern u64 sceKernelGetProcessTime(void);
extern int sceKernelUsleep(u32 microseconds);
extern int pthread_create(pthread_t* thread, const void* attr, void* (*entry)(void*), void* arg);
extern int pthread_join(pthread_t thread, void** value);

static void Report(s32 result) {
    testReport((long)(u32)result);
}

// One guest buffer of any format and length, zero unless a test fills it; the last buffer read
// from audio-in, which the host reads back.
float buffer[2048 * 8];
s16 capture[2048 * 2];

struct OutputParam {
    u32 handle;
    u32 padding;
    const void* ptr;
};

struct PortState {
    unsigned short output;
    unsigned char channel;
    unsigned char reserved;
    short volume;
    unsigned short reroute_counter;
    u64 flag;
};

// A script of calls the host writes: each op names a call and its arguments, and reports the
// values listed beside it.
enum {
    OpEnd,
    OpInit,        // result
    OpOpen,        // result; a type, b length, c rate, d param, e index
    OpClose,       // result; a handle
    OpOutput,      // result; a handle, b non-zero: pass the buffer, else null
    OpOutputs,     // result; a count, b address of the handles, c non-zero: pass the buffer,
                   // d non-zero: a null parameter array
    OpSetVolume,   // result; a handle, b flag, c volume, d non-zero: null pointer
    OpMixLevel,    // result; a handle, b level
    OpPortState,   // result, then output, channel, volume on success; a handle, b null
    OpLastTime,    // result, then 1 when the time is not 0; a handle, b null
    OpSystemState, // result, then 1 when 32 bytes came back zero; a null
    OpMastering,   // result; a flags
    OpStub,        // result of an export that is served as a stub
    OpInOpen,      // result; a type, b length, c rate, d param, e non-zero: the HQ open
    OpInClose,     // result; a handle
    OpInInput,     // result, then the first two samples; a handle, b null, c fill value first
    OpInSilent,    // result; a handle
    OpInStub,      // result of an audio-in stub
};

struct Op {
    u64 code, a, b, c, d, e;
};

void* run_script(void* arg) {
    const struct Op* op = (const struct Op*)arg;
    for (; op->code != OpEnd; ++op) {
        switch (op->code) {
        case OpInit:
            Report(sceAudioOutInit());
            break;
        case OpOpen:
            Report(sceAudioOutOpen(0, (u32)op->a, (s32)op->e, (u32)op->b, (u32)op->c, (u32)op->d));
            break;
        case OpClose:
            Report(sceAudioOutClose((u32)op->a));
            break;
        case OpOutput:
            Report(sceAudioOutOutput((u32)op->a, op->b ? buffer : 0));
            break;
        case OpOutputs: {
            const u32* handles = (const u32*)op->b;
            struct OutputParam params[32];
            for (u32 i = 0; !op->d && i < op->a && i < 32; ++i) {
                params[i].handle = handles[i];
                params[i].padding = 0;
                params[i].ptr = op->c ? buffer : 0;
            }
            Report(sceAudioOutOutputs(op->d ? 0 : params, (u32)op->a));
            break;
        }
        case OpSetVolume: {
            s32 volumes[8] = {(s32)op->c, 0, 0, 0, 0, 0, 0, 0};
            Report(sceAudioOutSetVolume((u32)op->a, (s32)op->b, op->d ? 0 : volumes));
            break;
        }
        case OpMixLevel:
            Report(sceAudioOutSetMixLevelPadSpk((u32)op->a, (s32)op->b));
            break;
        case OpPortState: {
            struct PortState state = {0xFFFF, 0xFF, 0, 0x7777, 0xFFFF, ~0ul};
            const s32 result = sceAudioOutGetPortState((u32)op->a, op->b ? 0 : &state);
            Report(result);
            if (result == 0) {
                testReport(state.output);
                testReport(state.channel);
                testReport(state.volume);
                testReport(state.reroute_counter == 0 && state.flag == 0);
            }
            break;
        }
        case OpLastTime: {
            u64 time = ~0ul;
            const s32 result = sceAudioOutGetLastOutputTime((u32)op->a, op->b ? 0 : &time);
            Report(result);
            if (result == 0) {
                testReport(time != 0);
            }
            break;
        }
        case OpSystemState: {
            unsigned char state[32];
            for (int i = 0; i < 32; ++i) {
                state[i] = 0xAB;
            }
            const s32 result = sceAudioOutGetSystemState(op->a ? 0 : state);
            Report(result);
            if (result == 0) {
                int zero = 1;
                for (int i = 0; i < 32; ++i) {
                    zero = zero && state[i] == 0;
                }
                testReport(zero);
            }
            break;
        }
        case OpMastering:
            Report(sceAudioOutMasteringInit((u32)op->a));
            break;
        case OpStub:
            Report(sceAudioOutGetInfo());
            break;
        case OpInOpen:
            Report(op->e ? sceAudioInHqOpen(0, (u32)op->a, 0, (u32)op->b, (u32)op->c, (u32)op->d)
                         : sceAudioInOpen(0, (u32)op->a, 0, (u32)op->b, (u32)op->c, (u32)op->d));
            break;
        case OpInClose:
            Report(sceAudioInClose((u32)op->a));
            break;
        case OpInInput: {
            capture[0] = (s16)op->c;
            capture[1] = (s16)op->c;
            Report(sceAudioInInput((u32)op->a, op->b ? 0 : capture));
            testReport(capture[0]);
            testReport(capture[1]);
            break;
        }
        case OpInSilent:
            Report(sceAudioInGetSilentState((u32)op->a));
            break;
        case OpInStub:
            Report(sceAudioInInit());
            break;
        }
    }
    return 0;
}

// A tone played one buffer at a time on one port. The host fills the buffers (each one guest
// buffer of the port's format) and reads back the results: the open's, each output's, and the
// close's.
struct Tone {
    u32 type, length, param;
    s32 volume;         // for the first two channels; above 32768 leaves the volumes alone
    u32 count;          // buffers to play
    const void* data;   // count buffers, one after the other
    u64 bytes;          // of one buffer
    u32 drain_us;       // waited before the close, for the device to play what is queued
    volatile long stop; // for open-ended playing (count 0): played until set
    volatile long played;
};

void* run_tone(void* arg) {
    struct Tone* tone = (struct Tone*)arg;
    const s32 handle = sceAudioOutOpen(0, tone->type, 0, tone->length, 48000, tone->param);
    Report(handle);
    if (handle < 0) {
        return 0;
    }
    if (tone->volume <= 32768) {
        const s32 volumes[8] = {tone->volume, tone->volume, 0, 0, 0, 0, 0, 0};
        Report(sceAudioOutSetVolume((u32)handle, 3, volumes));
    }
    const char* data = (const char*)tone->data;
    for (u32 i = 0; tone->count != 0 ? i < tone->count : !tone->stop; ++i) {
        const u32 index = tone->count != 0 ? i : 0;
        const s32 result = sceAudioOutOutput((u32)handle, data + index * tone->bytes);
        if (tone->count != 0) {
            Report(result);
        }
        tone->played = tone->played + 1;
    }
    // Waits for room once more, so the last buffer has gone to the back end.
    Report(sceAudioOutOutput((u32)handle, 0));
    sceKernelUsleep(tone->drain_us);
    Report(sceAudioOutClose((u32)handle));
    return 0;
}

// Pacing: the process time around each of `count` outputs on a fresh port.
struct Pacing {
    u32 length, count;
};

void* run_pacing(void* arg) {
    const struct Pacing* pacing = (const struct Pacing*)arg;
    const s32 handle = sceAudioOutOpen(0, 0, 0, pacing->length, 48000, 1);
    Report(handle);
    u64 unused;
    // Nothing has been handed on yet.
    testReport(sceAudioOutGetLastOutputTime((u32)handle, &unused) == 0 && unused == 0);
    const u64 start = sceKernelGetProcessTime();
    for (u32 i = 0; i < pacing->count; ++i) {
        Report(sceAudioOutOutput((u32)handle, buffer));
        if (i == 1) {
            // The second call came back only after the thread took the first buffer.
            u64 time = 0;
            sceAudioOutGetLastOutputTime((u32)handle, &time);
            testReport(time != 0);
        }
    }
    testReport((long)(sceKernelGetProcessTime() - start));
    Report(sceAudioOutClose((u32)handle));
    return 0;
}

// Two threads hand buffers to the same two ports at once, naming them in opposite orders.
static u32 crossed_handles[2];
static volatile int crossed_failures;

static void* Crossed(void* arg) {
    const long reverse = (long)arg;
    struct OutputParam params[2];
    params[0].handle = crossed_handles[reverse ? 1 : 0];
    params[1].handle = crossed_handles[reverse ? 0 : 1];
    params[0].padding = params[1].padding = 0;
    params[0].ptr = params[1].ptr = buffer;
    for (int i = 0; i < 60; ++i) {
        if (sceAudioOutOutputs(params, 2) != 256) {
            __atomic_add_fetch(&crossed_failures, 1, __ATOMIC_SEQ_CST);
        }
    }
    return 0;
}

void* run_outputs_crossed(void* unused) {
    (void)unused;
    crossed_handles[0] = (u32)sceAudioOutOpen(0, 0, 0, 256, 48000, 1);
    crossed_handles[1] = (u32)sceAudioOutOpen(0, 0, 0, 256, 48000, 1);
    pthread_t threads[2];
    pthread_create(&threads[0], 0, Crossed, (void*)0);
    pthread_create(&threads[1], 0, Crossed, (void*)1);
    pthread_join(threads[0], 0);
    pthread_join(threads[1], 0);
    testReport(crossed_failures);
    Report(sceAudioOutClose(crossed_handles[0]));
    Report(sceAudioOutClose(crossed_handles[1]));
    return 0;
}
