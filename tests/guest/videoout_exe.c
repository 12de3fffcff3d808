// Video out as a game drives it: the video-out, graphics-driver and event-queue exports, bound
// by NID. run_script carries out a list of calls and reports what each gave back; return codes
// are reported as their 32-bit patterns.
typedef unsigned int u32;
typedef int s32;
typedef long s64;
typedef unsigned long u64;

extern int testReport(long value);

extern s32 sceKernelCreateEqueue(u64* queue, const char* name);
extern s32 sceKernelDeleteEqueue(u64 queue);
extern s32 sceKernelWaitEqueue(u64 queue, void* events, int capacity, int* count,
                               const u32* timeout_us);

extern u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress(void);
extern s32 sceGnmMapComputeQueue(void);
extern s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, void* draw, u32* draw_sizes,
                                             void* compute, u32* compute_sizes, s32 handle,
                                             s32 index, s32 flip_mode, s64 flip_arg);

extern s32 sceVideoOutOpen(s32 user, s32 bus, s32 index, const void* param);
extern s32 sceVideoOutClose(s32 handle);
extern s32 sceVideoOutRegisterBuffers(s32 handle, s32 start, void* const* addresses, s32 count,
                                      const void* attribute);
extern s32 sceVideoOutUnregisterBuffers(s32 handle, s32 group);
extern void sceVideoOutSetBufferAttribute(void* attribute, u32 format, u32 tiling, u32 aspect,
                                          u32 width, u32 height, u32 pitch);
extern s32 sceVideoOutSubmitFlip(s32 handle, s32 index, s32 mode, s64 arg);
extern s32 sceVideoOutGetFlipStatus(s32 handle, void* status);
extern s32 sceVideoOutIsFlipPending(s32 handle);
extern s32 sceVideoOutSetFlipRate(s32 handle, s32 rate);
extern s32 sceVideoOutGetVblankStatus(s32 handle, void* status);
extern s32 sceVideoOutGetResolutionStatus(s32 handle, void* status);
extern s32 sceVideoOutWaitVblank(s32 handle);
extern s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* address);
extern s32 sceVideoOutAddFlipEvent(u64 queue, s32 handle, void* udata);
extern s32 sceVideoOutAddVblankEvent(u64 queue, s32 handle, void* udata);
extern s32 sceVideoOutDeleteFlipEvent(u64 queue, s32 handle);
extern s32 sceVideoOutDeleteVblankEvent(u64 queue, s32 handle);
extern s32 sceVideoOutGetEventId(const void* event);
extern s32 sceVideoOutGetEventData(const void* event, s64* data);

struct Event {
    u64 ident;
    short filter;
    unsigned short flags;
    u32 fflags;
    s64 data;
    u64 udata;
};

struct FlipStatus {
    u64 count, process_time, tsc;
    s64 flip_arg;
    u64 submit_tsc, reserved0;
    s32 gc_queue, pending, current_buffer;
    u32 reserved1;
};

struct VblankStatus {
    u64 count, process_time, tsc, reserved;
    unsigned char flags, pad[7];
};

struct Resolution {
    u32 full_width, full_height, pane_width, pane_height;
    u64 refresh_rate;
    float inches;
    unsigned short flags, reserved0;
    u32 reserved1[3];
};

enum Op {
    OpEnd,
    OpOpen,           // a bus, b index: rc
    OpClose,          // rc
    OpSetAttribute,   // a format, b width, c pitch, d tiling: nothing
    OpRegister,       // a handle, b start, c count, d 1 = null addresses: rc
    OpUnregister,     // a group: rc
    OpFlip,           // a handle, b index, c argument: rc
    OpGnmFlip,        // a handle, b index, c argument: rc
    OpFlipStatus,     // a handle, b 1 = null record: rc, count, argument, buffer, pending
    OpVblankStatus,   // a handle: rc, count
    OpCreateQueue,    // rc
    OpDeleteQueue,    // rc
    OpAddEvent,       // a handle, b 1 = flip: rc
    OpDeleteEvent,    // a handle, b 1 = flip: rc
    OpWaitEvent,      // a wanted id (0 flip, 1 blank): event id, event data (within 5 s, else -1)
    OpWaitFlips,      // a flips: vertical-blank count when the flip count first reached a
    OpSetFlipRate,    // a handle, b rate: rc
    OpIsFlipPending,  // a handle: rc
    OpResolution,     // a handle, b 1 = null record: rc, width, height
    OpWaitVblank,     // a handle: rc
    OpLabels,         // a handle: rc, whether the address is set
    OpComputeQueue,   // id
    OpTessellation,   // address
};

struct Script {
    u64 code, a, b, c, d;
};

static void Report(s32 result) {
    testReport((long)(u32)result);
}

static char display[16][64];
static void* addresses[16];
static unsigned char attribute[40];
static u64 queue;

static void WaitEvent(s32 wanted) {
    struct Event events[4];
    const u32 timeout = 100000;
    for (int round = 0; round < 50; ++round) {
        int count = 0;
        const s32 rc = sceKernelWaitEqueue(queue, events, 4, &count, &timeout);
        if (rc != 0 && rc != (s32)0x8002003C) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (sceVideoOutGetEventId(&events[i]) == wanted) {
                s64 data = 0;
                Report(sceVideoOutGetEventId(&events[i]));
                sceVideoOutGetEventData(&events[i], &data);
                testReport(data);
                return;
            }
        }
    }
    testReport(-1);
    testReport(-1);
}

static void WaitFlips(u64 flips) {
    struct FlipStatus flip;
    struct VblankStatus vblank;
    for (int round = 0; round < 600; ++round) {
        sceVideoOutGetFlipStatus(1, &flip);
        if (flip.count >= flips) {
            sceVideoOutGetVblankStatus(1, &vblank);
            testReport((long)vblank.count);
            return;
        }
        sceVideoOutWaitVblank(1);
    }
    testReport(-1);
}

void* run_script(void* arg) {
    for (int i = 0; i < 16; ++i) {
        addresses[i] = display[i];
    }
    for (const struct Script* op = arg; op->code != OpEnd; ++op) {
        const s32 a = (s32)op->a;
        const s32 b = (s32)op->b;
        switch (op->code) {
        case OpOpen:
            Report(sceVideoOutOpen(255, a, b, 0));
            break;
        case OpClose:
            Report(sceVideoOutClose(1));
            break;
        case OpSetAttribute:
            sceVideoOutSetBufferAttribute(attribute, (u32)op->a, (u32)op->d, 0, (u32)op->b, 720,
                                          (u32)op->c);
            break;
        case OpRegister:
            Report(sceVideoOutRegisterBuffers(a, b, op->d ? 0 : addresses, (s32)op->c, attribute));
            break;
        case OpUnregister:
            Report(sceVideoOutUnregisterBuffers(1, a));
            break;
        case OpFlip:
            Report(sceVideoOutSubmitFlip(a, b, 1, (s64)op->c));
            break;
        case OpGnmFlip:
            Report(sceGnmSubmitAndFlipCommandBuffers(0, 0, 0, 0, 0, a, b, 1, (s64)op->c));
            break;
        case OpFlipStatus: {
            struct FlipStatus status;
            Report(sceVideoOutGetFlipStatus(a, b ? 0 : &status));
            if (!b) {
                testReport((long)status.count);
                testReport(status.flip_arg);
                testReport(status.current_buffer);
                testReport(status.pending);
            }
            break;
        }
        case OpVblankStatus: {
            struct VblankStatus status;
            Report(sceVideoOutGetVblankStatus(a, &status));
            testReport((long)status.count);
            break;
        }
        case OpCreateQueue:
            Report(sceKernelCreateEqueue(&queue, "videoout"));
            break;
        case OpDeleteQueue:
            Report(sceKernelDeleteEqueue(queue));
            break;
        case OpAddEvent:
            Report(b ? sceVideoOutAddFlipEvent(queue, a, 0) : sceVideoOutAddVblankEvent(queue, a, 0));
            break;
        case OpDeleteEvent:
            Report(b ? sceVideoOutDeleteFlipEvent(queue, a) : sceVideoOutDeleteVblankEvent(queue, a));
            break;
        case OpWaitEvent:
            WaitEvent(a);
            break;
        case OpWaitFlips:
            WaitFlips(op->a);
            break;
        case OpSetFlipRate:
            Report(sceVideoOutSetFlipRate(a, b));
            break;
        case OpIsFlipPending:
            Report(sceVideoOutIsFlipPending(a));
            break;
        case OpResolution: {
            struct Resolution status;
            Report(sceVideoOutGetResolutionStatus(a, b ? 0 : &status));
            if (!b) {
                testReport(status.full_width);
                testReport(status.full_height);
            }
            break;
        }
        case OpWaitVblank:
            Report(sceVideoOutWaitVblank(a));
            break;
        case OpLabels: {
            u64 address = 0;
            Report(sceVideoOutGetBufferLabelAddress(a, &address));
            testReport(address != 0);
            break;
        }
        case OpComputeQueue:
            Report(sceGnmMapComputeQueue());
            break;
        case OpTessellation:
            testReport((long)sceGnmGetTheTessellationFactorRingBufferBaseAddress());
            break;
        }
    }
    return 0;
}
