// A game's use of the NGS2 sound engine: it loads the module through the system-module library,
// builds systems and racks in its own memory and through its own allocator, sends parameter
// chains, renders grains into its buffers and hands them to audio-out. Every call is an import
// bound by NID; what the calls answer goes to the host test through testReport.
typedef unsigned char u8;
typedef unsigned short u16;
typedef short s16;
typedef unsigned int u32;
typedef int s32;
typedef unsigned long u64;

extern int testReport(long value);
extern s32 sceSysmoduleLoadModule(u32 id);
extern s32 sceSysmoduleIsLoaded(u32 id);
extern s32 sceKernelUsleep(u32 microseconds);

extern s32 sceAudioOutInit(void);
extern s32 sceAudioOutOpen(s32 user, u32 type, s32 index, u32 length, u32 rate, u32 param);
extern s32 sceAudioOutOutput(u32 handle, const void* buffer);
extern s32 sceAudioOutClose(u32 handle);

struct BufferInfo {
    u64 hostBuffer;
    u64 hostBufferSize;
    u64 reserved[5];
    u64 userData;
};

struct Allocator {
    s32 (*alloc)(struct BufferInfo* info);
    s32 (*release)(struct BufferInfo* info);
    u64 userData;
};

struct SystemOption {
    u64 size;
    u8 unused0[20];
    u32 maxGrainSamples;
    u32 numGrainSamples;
    u32 sampleRate;
    u8 unused1[24];
};

struct RackOption {
    u64 size;
    u8 unused0[24];
    u32 maxVoices;
    u32 unused1;
    u32 maxMatrices;
    u32 maxPorts;
    u8 unused2[80];
};

struct RenderBufferInfo {
    void* buffer;
    u64 bufferSize;
    u32 waveformType;
    u32 numChannels;
};

extern s32 sceNgs2SystemResetOption(struct SystemOption* option);
extern s32 sceNgs2SystemQueryBufferSize(const struct SystemOption* option, struct BufferInfo* info);
extern s32 sceNgs2SystemCreate(const struct SystemOption* option, const struct BufferInfo* info,
                               u64* handle);
extern s32 sceNgs2SystemCreateWithAllocator(const struct SystemOption* option,
                                            const struct Allocator* allocator, u64* handle);
extern s32 sceNgs2SystemDestroy(u64 handle, struct BufferInfo* info);
extern s32 sceNgs2SystemRender(u64 handle, const struct RenderBufferInfo* info, u32 count);
extern s32 sceNgs2RackQueryBufferSize(u32 id, const struct RackOption* option,
                                      struct BufferInfo* info);
extern s32 sceNgs2RackCreate(u64 system, u32 id, const struct RackOption* option,
                             const struct BufferInfo* info, u64* handle);
extern s32 sceNgs2RackCreateWithAllocator(u64 system, u32 id, const struct RackOption* option,
                                          const struct Allocator* allocator, u64* handle);
extern s32 sceNgs2RackDestroy(u64 handle, struct BufferInfo* info);
extern s32 sceNgs2RackGetVoiceHandle(u64 rack, u32 index, u64* handle);
extern s32 sceNgs2VoiceControl(u64 voice, const void* params);
extern s32 sceNgs2VoiceGetState(u64 voice, void* state, u64 size);
extern s32 sceNgs2SystemSetSampleRate(u64 system, u32 rate);
extern s32 sceNgs2SystemGetInfo(u64 system, void* info, u64 size);
extern s32 sceNgs2PanInit(void* work, const float* angles, float unitAngle, u32 speakers);
extern s32 sceNgs2StreamCreate(void);

static void Report(s32 result) {
    testReport((long)(u32)result);
}

static void Copy(void* to, const void* from, u32 size) {
    for (u32 i = 0; i < size; ++i) {
        ((u8*)to)[i] = ((const u8*)from)[i];
    }
}

static void Zero(void* to, u32 size) {
    for (u32 i = 0; i < size; ++i) {
        ((u8*)to)[i] = 0;
    }
}

// The game's allocator: a bump pool; while `report_allocations` is set both functions say what
// they were given.
static u8 pool[1 << 16] __attribute__((aligned(16)));
static u32 pool_used;
static u64 last_allocation;
static int report_allocations;

s32 GameAlloc(struct BufferInfo* info) {
    if (report_allocations) {
        testReport('A');
        testReport((long)info->hostBufferSize);
        testReport((long)info->userData);
    }
    if (pool_used + info->hostBufferSize > sizeof(pool)) {
        return -1;
    }
    info->hostBuffer = (u64)(pool + pool_used);
    last_allocation = info->hostBuffer;
    pool_used += (u32)((info->hostBufferSize + 15) & ~15ul);
    return 0;
}

s32 GameFree(struct BufferInfo* info) {
    if (report_allocations) {
        testReport('F');
        testReport(info->hostBuffer == last_allocation);
        testReport((long)info->userData);
    }
    return 0;
}

// Parameter chains, laid out block after block.
struct Chain {
    u8 bytes[1024] __attribute__((aligned(8)));
    u32 used;
    u32 last;
};

static void* Block(struct Chain* chain, u32 id, u32 size) {
    size = (size + 7) & ~7u;
    u8* const block = chain->bytes + chain->used;
    Zero(block, size);
    if (chain->used != 0) {
        u8* const previous = chain->bytes + chain->last;
        *(s16*)(previous + 2) = (s16)(chain->used - chain->last);
    }
    *(u16*)block = (u16)size;
    *(u32*)(block + 4) = id;
    chain->last = chain->used;
    chain->used += size;
    return block;
}

static void Event(struct Chain* chain, u32 event) {
    *(u32*)((u8*)Block(chain, 6, 12) + 8) = event;
}

static void Patch(struct Chain* chain, u32 port, u64 destination) {
    u8* const b = Block(chain, 5, 24);
    *(u32*)(b + 8) = port;
    *(u64*)(b + 16) = destination;
}

static void Channels(struct Chain* chain, u32 id, u32 count) {
    *(u32*)((u8*)Block(chain, id, 12) + 8) = count;
}

struct Waveform {
    u32 dataOffset, dataSize;
    s32 numRepeats;
    u32 numSkipSamples, numSamples, unused;
    u64 userData;
};

static void Sampler(struct Chain* chain, s32 type, u32 channels, const void* data,
                    const struct Waveform* block) {
    u8* const setup = Block(chain, 0x10000000, 32);
    *(s32*)(setup + 8) = type;
    *(u32*)(setup + 12) = channels;
    u8* const blocks = Block(chain, 0x10000001, 32);
    *(u64*)(blocks + 8) = (u64)data;
    *(u32*)(blocks + 20) = 1;
    *(u64*)(blocks + 24) = (u64)block;
}

static s32 Send(u64 voice, struct Chain* chain) {
    return sceNgs2VoiceControl(voice, chain->bytes);
}

static u8 system_memory[128] __attribute__((aligned(8)));
static u8 rack_memory[512] __attribute__((aligned(8)));
static u8 copy_memory[128] __attribute__((aligned(8)));

static void DefaultRack(struct RackOption* option, u32 voices) {
    Zero(option, sizeof(*option));
    option->size = sizeof(*option);
    option->maxVoices = voices;
    option->maxMatrices = 1;
    option->maxPorts = 1;
}

// The library's interface: loading it, sizes, handles in the game's memory and from its
// allocator, the checks on bad handles, and destruction handing the memory back.
void* run_interface(void* arg) {
    (void)arg;
    report_allocations = 1;
    const s32 loaded_before = sceSysmoduleIsLoaded(0xB);
    Report(loaded_before);
    // Before the module is loaded the import leads to the loader's stub.
    Report(sceNgs2SystemQueryBufferSize(0, 0));
    Report(sceSysmoduleLoadModule(0xB));
    Report(sceNgs2SystemQueryBufferSize(0, 0));

    struct SystemOption option;
    Report(sceNgs2SystemResetOption(&option));
    struct BufferInfo info;
    Zero(&info, sizeof(info));
    Report(sceNgs2SystemQueryBufferSize(&option, &info));
    testReport((long)info.hostBufferSize);

    info.hostBuffer = (u64)(system_memory + 3);
    info.hostBufferSize = 104;
    u64 system = 0;
    Report(sceNgs2SystemCreate(&option, &info, &system));
    testReport((long)(system - (u64)system_memory));

    // A sampler rack of four voices from the allocator.
    const struct Allocator allocator = {GameAlloc, GameFree, 0x5151};
    struct RackOption rack_option;
    DefaultRack(&rack_option, 4);
    u64 rack = 0;
    Report(sceNgs2RackCreateWithAllocator(system, 0x1000, &rack_option, &allocator, &rack));
    u64 voice = 0;
    Report(sceNgs2RackGetVoiceHandle(rack, 3, &voice));
    testReport((long)(voice - rack));
    Report(sceNgs2RackGetVoiceHandle(rack, 4, &voice));

    // Bad handles: a copy, a rack as a voice, a voice as a system.
    Copy(copy_memory, (const void*)system, 96);
    Report(sceNgs2SystemRender((u64)copy_memory, 0, 0));
    struct Chain chain;
    chain.used = 0;
    Event(&chain, 0);
    Report(Send(rack, &chain));
    Report(sceNgs2SystemRender(voice, 0, 0));
    Report(sceNgs2SystemSetSampleRate(system, 44100));
    const float angles[2] = {-30.0f, 30.0f};
    Report(sceNgs2PanInit(0, angles, 1.0f, 2));
    Report(sceNgs2StreamCreate());

    // A submixer in the game's own memory, destroyed while the system still lives.
    struct RackOption sub_option;
    DefaultRack(&sub_option, 2);
    struct BufferInfo rack_info;
    Zero(&rack_info, sizeof(rack_info));
    rack_info.hostBuffer = (u64)rack_memory;
    rack_info.hostBufferSize = sizeof(rack_memory);
    u64 submixer = 0;
    Report(sceNgs2RackCreate(system, 0x2000, &sub_option, &rack_info, &submixer));
    struct BufferInfo out;
    Zero(&out, sizeof(out));
    Report(sceNgs2RackDestroy(submixer, &out));
    testReport((long)(out.hostBuffer - (u64)rack_memory));
    Report(sceNgs2RackDestroy(submixer, 0));

    // The system goes, and its racks with it: their handles lead nowhere afterwards.
    Report(sceNgs2SystemDestroy(system, 0));
    u8 state[48];
    Report(sceNgs2VoiceGetState(voice, state, sizeof(state)));
    Report(sceNgs2RackDestroy(rack, 0));
    Report(sceNgs2SystemDestroy(system, 0));

    // A system from the allocator: destroyed, its free function gets the creation record.
    u64 allocated = 0;
    Report(sceNgs2SystemCreateWithAllocator(0, &allocator, &allocated));
    Report(sceNgs2SystemDestroy(allocated, 0));
    return 0;
}

// What the host hands run_play: the sounds and how long to play them.
struct Play {
    const s16* tone; // stereo
    u32 toneFrames;
    const u8* hevag; // mono
    u32 hevagBytes;
    s32 hevagRepeats;
    u32 grains;
    u32 drain_us;
};

static s16 grain[256 * 2];

// A 16-bit tone and an HEVAG block through sampler, submixer and mastering racks, rendered one
// grain at a time into audio-out.
void* run_play(void* arg) {
    const struct Play* play = (const struct Play*)arg;
    report_allocations = 0;
    Report(sceSysmoduleLoadModule(0xB));
    struct SystemOption option;
    sceNgs2SystemResetOption(&option);
    const struct Allocator allocator = {GameAlloc, GameFree, 7};
    u64 system = 0;
    Report(sceNgs2SystemCreateWithAllocator(&option, &allocator, &system));
    struct RackOption rack_option;
    u64 samplers = 0, submixers = 0, masters = 0;
    DefaultRack(&rack_option, 2);
    Report(sceNgs2RackCreateWithAllocator(system, 0x1000, &rack_option, &allocator, &samplers));
    DefaultRack(&rack_option, 1);
    Report(sceNgs2RackCreateWithAllocator(system, 0x2000, &rack_option, &allocator, &submixers));
    Report(sceNgs2RackCreateWithAllocator(system, 0x3000, &rack_option, &allocator, &masters));
    u64 tone = 0, hevag = 0, submixer = 0, master = 0;
    sceNgs2RackGetVoiceHandle(samplers, 0, &tone);
    sceNgs2RackGetVoiceHandle(samplers, 1, &hevag);
    sceNgs2RackGetVoiceHandle(submixers, 0, &submixer);
    sceNgs2RackGetVoiceHandle(masters, 0, &master);

    struct Chain chain;
    chain.used = 0;
    Channels(&chain, 0x30000000, 2);
    Event(&chain, 0);
    Report(Send(master, &chain));
    chain.used = 0;
    Channels(&chain, 0x20000000, 2);
    Patch(&chain, 0, master);
    Event(&chain, 0);
    Report(Send(submixer, &chain));
    const struct Waveform toneBlock = {0, play->toneFrames * 4, 0, 0, 0, 0, 1};
    chain.used = 0;
    Sampler(&chain, 18, 2, play->tone, &toneBlock);
    Patch(&chain, 0, submixers);
    Event(&chain, 0);
    Report(Send(tone, &chain));
    const struct Waveform hevagBlock = {0, play->hevagBytes, play->hevagRepeats, 0, 0, 0, 2};
    chain.used = 0;
    Sampler(&chain, 28, 1, play->hevag, &hevagBlock);
    Patch(&chain, 0, submixer);
    Event(&chain, 0);
    Report(Send(hevag, &chain));

    sceAudioOutInit();
    const s32 port = sceAudioOutOpen(0, 0, 0, 256, 48000, 1);
    Report(port);
    const struct RenderBufferInfo out = {grain, sizeof(grain), 18, 2};
    s32 failures = 0;
    for (u32 i = 0; i < play->grains; ++i) {
        failures += sceNgs2SystemRender(system, &out, 1) != 0;
        failures += sceAudioOutOutput((u32)port, grain) < 0;
    }
    Report(failures);
    sceAudioOutOutput((u32)port, 0);
    sceKernelUsleep(play->drain_us);
    Report(sceAudioOutClose((u32)port));
    u8 state[48];
    Report(sceNgs2VoiceGetState(tone, state, 4));
    testReport(*(u32*)state);
    Report(sceNgs2SystemDestroy(system, 0));
    return 0;
}

// What the host hands run_hostile: memory of its own, which no call may write.
struct Hostile {
    u8* host;
    u64 hostSize;
};

static u8 hostile_system[128] __attribute__((aligned(8)));
static float hostile_out[256 * 2];
// A list of one buffer as the game means it, and what lies behind it: a buffer in host memory.
static struct RenderBufferInfo hostile_list[64];

// A caller that names made-up handles and records, wild buffers and blocks, and a buffer count
// far past its list.
void* run_hostile(void* arg) {
    const struct Hostile* hostile = (const struct Hostile*)arg;
    report_allocations = 0;
    sceSysmoduleLoadModule(0xB);
    struct SystemOption option;
    sceNgs2SystemResetOption(&option);
    struct BufferInfo info;
    Zero(&info, sizeof(info));
    info.hostBuffer = (u64)hostile_system;
    info.hostBufferSize = sizeof(hostile_system);
    u64 system = 0;
    Report(sceNgs2SystemCreate(&option, &info, &system));
    const struct Allocator allocator = {GameAlloc, GameFree, 0};
    struct RackOption rack_option;
    DefaultRack(&rack_option, 1);
    u64 rack = 0, voice = 0;
    Report(sceNgs2RackCreateWithAllocator(system, 0x1000, &rack_option, &allocator, &rack));
    sceNgs2RackGetVoiceHandle(rack, 0, &voice);

    for (u32 i = 0; i < 256 * 2; ++i) {
        hostile_out[i] = 1.0f;
    }
    hostile_list[0] = (struct RenderBufferInfo){hostile_out, sizeof(hostile_out), 24, 2};
    hostile_list[1] = (struct RenderBufferInfo){hostile->host, hostile->hostSize, 24, 2};
    Report(sceNgs2SystemRender(system, hostile_list, 0x7fffffff));
    testReport(hostile_out[0] == 0.0f && hostile_out[511] == 0.0f);
    const struct RenderBufferInfo wild = {(void*)0xdead0000, 4096, 24, 2};
    Report(sceNgs2SystemRender(system, &wild, 1));

    Report(sceNgs2SystemSetSampleRate(0xdead0000, 48000));
    Report(sceNgs2SystemGetInfo(0xdead0000, (void*)0x10, 1ul << 30));
    Report(sceNgs2VoiceControl(voice, (const void*)0xdead0000));
    // A block of no known id, as large as a header can say.
    struct Chain chain;
    chain.used = 0;
    *(u16*)Block(&chain, 0xdeadbeef, 8) = 0xffff;
    Report(Send(voice, &chain));
    u8 state[48];
    Report(sceNgs2VoiceGetState(voice, state, sizeof(state)));
    testReport(*(u32*)state);
    Report(sceNgs2SystemDestroy(system, 0));
    return 0;
}
