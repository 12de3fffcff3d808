// The stand-in game's scripted timer and its clock. Each frame the clock writes the game's step
// values as the frame-rate patch's clock code does (the share of a 30 fps step the frame took,
// the fraction of a step gathered and the whole-step flag); the program's patch list carries no
// code of its own for them. One script function, loaded through the game's script loader, holds
// the timer's step as a number constant, and its timer adds that constant once a frame. Every
// 120 frames the game writes a line to standard output: "release timer: F frames T steps of C
// in M ms" (T and C in thousandths of a step; C the steps its clock gave, which a frame that
// outlasts a whole step caps, so a starved machine slows both alike).

extern s32 sceKernelDebugOutText(s32 channel, const char* text);

enum {
    ScriptLoader = 0x79B3E0,
    StepFactor = 0x1F7C600,
    StepFraction = 0x1F7C604,
    WholeStep = 0x1F7C608,
    StepSeconds = 0x1F7C618,
    NumberTag = 3,
    StringTag = 4,
    TimerInstructions = 19,
    TimerReportEvery = 120,
};

struct ScriptTimer {
    // The function prototype as the game's loader receives it.
    u8 prototype[0x80] __attribute__((aligned(16)));
    u8 constants[2][16] __attribute__((aligned(16)));
    u8 name[0x20] __attribute__((aligned(16)));
    u32 instructions[TimerInstructions];
    u8 state[64];
    u64 started;
    u64 last;
    double steps;
    double clock_steps;
    s64 frames;
};

static struct ScriptTimer timer;

static void LoadTimerScript(void) {
    u8* p = timer.prototype;
    *(void**)(p + 0x10) = timer.constants;
    *(void**)(p + 0x18) = timer.instructions;
    *(s32*)(p + 0x54) = 2;
    *(s32*)(p + 0x58) = TimerInstructions;
    *(s32*)(p + 0x68) = 233;
    *(s32*)(p + 0x6C) = 245;
    *(u64*)(timer.name + 0x10) = 4;
    timer.name[0x18] = 't';
    timer.name[0x19] = 'i';
    timer.name[0x1A] = 'm';
    timer.name[0x1B] = 'e';
    *(void**)timer.constants[0] = timer.name;
    *(s32*)(timer.constants[0] + 8) = StringTag;
    *(double*)timer.constants[1] = 1.0;
    *(s32*)(timer.constants[1] + 8) = NumberTag;
    typedef void* (*Loader)(void* state, void* prototype);
    ((Loader)Place(ScriptLoader))(timer.state, timer.prototype);
    timer.started = timer.last = sceKernelGetProcessTime();
}

// Before the frame graph: the step values of this frame.
static void TimerClock(void) {
    const u64 now = sceKernelGetProcessTime();
    const float share = (float)(now - timer.last) * 30.0f / 1000000.0f;
    timer.last = now;
    const float factor = share < 1.0f ? share : 1.0f;
    float fraction = *(float*)Place(StepFraction) + factor;
    u8 whole = 0;
    if (fraction >= 1.0f) {
        fraction -= 1.0f;
        whole = 1;
    }
    timer.clock_steps += factor;
    *(float*)Place(StepFactor) = factor;
    *(float*)Place(StepFraction) = fraction;
    *(u8*)Place(WholeStep) = whole;
    *((u8*)Place(WholeStep) + 1) = (u8)!whole;
    *(float*)Place(StepSeconds) = factor * (1.0f / 30.0f);
}

static char* PutNumber(char* at, u64 n) {
    char digits[24];
    int k = 0;
    do {
        digits[k++] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (k > 0) {
        *at++ = digits[--k];
    }
    return at;
}

static char* PutText(char* at, const char* text) {
    while (*text != 0) {
        *at++ = *text++;
    }
    return at;
}

// After the frame graph: the script's timer moves on by its step as the frame left it.
static void TimerFrame(void) {
    timer.steps += *(double*)timer.constants[1];
    if (++timer.frames % TimerReportEvery != 0) {
        return;
    }
    char line[128];
    char* at = PutText(line, "release timer: ");
    at = PutNumber(at, (u64)timer.frames);
    at = PutText(at, " frames ");
    at = PutNumber(at, (u64)(timer.steps * 1000.0));
    at = PutText(at, " steps of ");
    at = PutNumber(at, (u64)(timer.clock_steps * 1000.0));
    at = PutText(at, " in ");
    at = PutNumber(at, (timer.last - timer.started) / 1000);
    at = PutText(at, " ms\n");
    *at = 0;
    sceKernelDebugOutText(0, line);
}
