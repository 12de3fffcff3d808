// A game's use of the codec, zlib and clock libraries: it loads the system modules, inflates
// streams from three of its own threads through the zlib worker, decodes a PNG and encodes it
// again, asks for a JPEG, and reads, formats and parses the clock. Every call is an import bound
// by NID; what the calls answer goes to the host test through testReport.
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef int s32;
typedef unsigned long u64;
typedef unsigned long pthread_t;

extern int testReport(long value);
extern int pthread_create(pthread_t* thread, const void* attr, void* (*entry)(void*), void* arg);
extern int pthread_join(pthread_t thread, void** value);
extern s32 sceSysmoduleLoadModule(u32 id);
extern s32 sceSysmoduleLoadModuleInternal(u32 id);

extern s32 sceZlibInitialize(const void* buffer, u32 size);
extern s32 sceZlibFinalize(void);
extern s32 sceZlibInflate(const void* src, u32 src_len, void* dst, u32 dst_cap, u64* id);
extern s32 sceZlibWaitForDone(u64* id, const u32* timeout);
extern s32 sceZlibGetResult(u64 id, u32* length, s32* status);

extern s32 scePngDecQueryMemorySize(const void* param);
extern s32 scePngDecCreate(const void* param, void* memory, u32 size, void** handle);
extern s32 scePngDecParseHeader(const void* param, void* info);
extern s32 scePngDecDecode(void* handle, const void* param, void* info);
extern s32 scePngDecDelete(void* handle);
extern s32 scePngDecDecodeWithInputControl(void);
extern s32 scePngEncQueryMemorySize(const void* param);
extern s32 scePngEncCreate(const void* param, void* memory, u32 size, void** handle);
extern s32 scePngEncEncode(void* handle, const void* param, void* output);
extern s32 scePngEncDelete(void* handle);
extern s32 sceJpegEncQueryMemorySize(const void* param);
extern s32 sceJpegEncCreate(const void* param, void* memory, u32 size, void** handle);
extern s32 sceJpegEncEncode(void* handle, const void* param, void* output);
extern s32 sceJpegEncDelete(void* handle);

extern s32 sceRtcGetCurrentTick(u64* tick);
extern s32 sceRtcGetTick(const void* date, u64* tick);
extern s32 sceRtcSetTick(void* date, const u64* tick);
extern s32 sceRtcFormatRFC3339(char* text, const u64* tick, s32 minutes);
extern s32 sceRtcParseDateTime(u64* tick, const char* text);
extern s32 sceRtcGetDayOfWeek(s32 year, s32 month, s32 day);
extern s32 sceRudpInit(void);
extern s32 sceRudpEnd(void);
extern s32 sceSharePlayGetCurrentConnectionInfo(void* info);

// Going through u32 stops sign extension: -1 reaches the host as 4294967295, and a code such as
// 0x80000001 arrives as that same positive number.
static void Report(s32 result) {
    testReport((long)(u32)result);
}

// The out buffer needs room for 0x10000 bytes whatever the stream's length, because Inflater
// passes that capacity for each stream.
struct Stream {
    const u8* data;
    u32 size;
    u8* out;
};

struct Arg {
    struct Stream streams[3];
    const u8* png;
    u32 png_size;
    u8* pixels; // width × height × 4
    u8* encoded;
    // Works both ways: the capacity of encoded on entry, and the encoder's return value once
    // run_codecs has run.
    u32 encoded_size;
    u64 tick;
    char* text; // 64 bytes
};

// Thread entry for one stream. It submits the stream, then waits for a completion and returns that
// status. The id that comes back in done is not compared with the submitted one, since with three
// threads waiting it may belong to another thread's stream.
static void* Inflater(void* p) {
    struct Stream* stream = (struct Stream*)p;
    u64 id = 0;
    s32 result = sceZlibInflate(stream->data, stream->size, stream->out, 0x10000, &id);
    if (result != 0) {
        // A failed submission skips the wait, as there would be no job of this thread to finish.
        // The code widens to a pointer here and is narrowed to s32 again after the join, so it
        // arrives unchanged.
        return (void*)(long)result;
    }
    u64 done = 0;
    return (void*)(long)sceZlibWaitForDone(&done, 0);
}

// Each report is a bare number without a label, so its place in the sequence is all that
// identifies it. Adding, dropping or moving a Report shifts those after it. The return value is 0
// whatever the calls answered.
s32 run_codecs(struct Arg* arg) {
    Report(sceSysmoduleLoadModule(0x8C));
    Report(sceSysmoduleLoadModule(0x8D));
    Report(sceSysmoduleLoadModule(0x8B));
    Report(sceSysmoduleLoadModule(0x21));
    Report(sceSysmoduleLoadModuleInternal(0x80000020));

    // Zlib from three threads; ids 1 to 3 in some order, each reported done once.
    Report(sceZlibInitialize(0, 0));
    pthread_t threads[3];
    for (int i = 0; i < 3; ++i) {
        Report(pthread_create(&threads[i], 0, Inflater, &arg->streams[i]));
    }
    // Joining in creation order keeps the reports in a fixed order whichever thread ends first.
    // Starting value at 1 makes a join that stores nothing visible, since it would then not look
    // like success.
    for (int i = 0; i < 3; ++i) {
        void* value = (void*)1;
        pthread_join(threads[i], &value);
        Report((s32)(long)value);
    }
    // Runs after all the joins, so no thread is still submitting or waiting. Each id gives three
    // reports, and the starting values 0 and 1 show through if the call writes nothing.
    for (u64 id = 1; id <= 3; ++id) {
        u32 length = 0;
        s32 status = 1;
        Report(sceZlibGetResult(id, &length, &status));
        Report((s32)length);
        Report(status);
    }
    u64 id = 0;
    // A source pointer into nothing.
    Report(sceZlibInflate((const void*)0x10000, 100, arg->streams[0].out, 0x10000, &id));
    Report(sceZlibFinalize());

    // The PNG decoder.
    u32 dec_param[3] = {0, 0, 4096};
    Report(scePngDecQueryMemorySize(dec_param));
    static u8 dec_memory[16] __attribute__((aligned(16)));
    void* dec = 0;
    Report(scePngDecCreate(dec_param, dec_memory, sizeof(dec_memory), &dec));
    struct {
        const void* png;
        u32 size;
        u32 unread;
    } parse = {arg->png, arg->png_size, 0};
    u32 info[4] = {0, 0, 0, 0};
    Report(scePngDecParseHeader(&parse, info));
    Report((s32)info[0]);
    Report((s32)info[1]);
    // The size is copied out now because info is passed to the decoder again below and may be
    // overwritten. If the header could not be parsed, both stay 0 and so do the sizes computed
    // from them.
    const u32 width = info[0];
    const u32 height = info[1];
    // Filled by position, so the member order must match the initialiser. The image size allows
    // four bytes a pixel: 64 × 32 gives 8192, which pixels must be able to hold.
    struct {
        const void* png;
        void* image;
        u32 png_size;
        u32 image_size;
        u16 format;
        u16 alpha;
        u32 pitch;
    } decode = {arg->png, arg->pixels, arg->png_size, width * height * 4, 0, 255, 0};
    Report(scePngDecDecode(dec, &decode, info));
    // Just the source pointer changes, so this request otherwise equals the one before. The
    // encoder below reads the same pixels, so it also relies on this call leaving them alone.
    decode.png = (const void*)0x10000;
    Report(scePngDecDecode(dec, &decode, 0));
    Report(scePngDecDelete(dec));
    Report(scePngDecDecodeWithInputControl());

    // The PNG encoder over the decoded pixels.
    u32 enc_param[4] = {0, 0, 4096, 5};
    Report(scePngEncQueryMemorySize(enc_param));
    static u8 enc_memory[16] __attribute__((aligned(16)));
    void* enc = 0;
    Report(scePngEncCreate(enc_param, enc_memory, sizeof(enc_memory), &enc));
    // The pitch is in bytes, four to a pixel: a 64-pixel row gives 256, and the image size is that
    // times the height.
    struct {
        const void* image;
        void* png;
        u32 image_size;
        u32 png_size;
        u32 width;
        u32 height;
        u32 pitch;
        u16 format;
        u16 space;
        u16 depth;
        u16 unread;
        u16 filter;
        u16 level;
    } encode = {arg->pixels,
                arg->encoded,
                width * height * 4,
                arg->encoded_size,
                width,
                height,
                width * 4,
                0,
                19,
                8,
                0,
                15,
                9};
    u32 output[2] = {0, 0};
    const s32 size = scePngEncEncode(enc, &encode, output);
    // The returned size must be positive and agree with output[0]. The report is 0 or -1 instead
    // of the byte count, which can change with the compressor.
    Report(size > 0 && (u32)size == output[0] ? 0 : -1);
    Report((s32)output[1]);
    // Stored whatever the outcome, so it is a length only when the check above reported 0.
    arg->encoded_size = (u32)size;
    Report(scePngEncDelete(enc));

    // The JPEG encoder checks the request and writes nothing.
    u32 jpeg_param[2] = {8, 0};
    Report(sceJpegEncQueryMemorySize(jpeg_param));
    // The 32 spare bytes let creation start at offset 1: it is given 2048 bytes ending at offset
    // 2049 of 2080, still inside the array.
    static u8 jpeg_memory[2048 + 32];
    void* jpeg = 0;
    Report(sceJpegEncCreate(jpeg_param, jpeg_memory + 1, 2048, &jpeg));
    // A remainder of 0 shows that the handle was moved up to a 32-byte boundary instead of being
    // the odd address passed in.
    Report((s32)((u64)jpeg % 32));
    // The output goes to text, whose 64 bytes match the size given here; the clock test below
    // reuses that buffer.
    struct {
        const void* image;
        void* jpeg;
        u32 image_size;
        u32 jpeg_size;
        u32 width;
        u32 height;
        u32 pitch;
        u16 format;
        u16 mode;
        u16 space;
        u8 sampling;
        u8 ratio;
        s32 restart;
    } request = {
        arg->pixels, arg->text, width * height * 4, 64, width, height, width * 4, 0, 0, 1, 2,
        90,          0};
    u32 jpeg_out[2] = {0, 0};
    Report(sceJpegEncEncode(jpeg, &request, jpeg_out));
    Report((s32)jpeg_out[0]);
    Report(sceJpegEncDelete(jpeg));
    // The handle variable still holds the deleted encoder, so this reports the answer to a second
    // delete.
    Report(sceJpegEncDelete(jpeg));

    // The clock.
    u64 now = 0;
    Report(sceRtcGetCurrentTick(&now));
    // The running clock differs from run to run, so it is compared with a lower bound to give a
    // repeatable 1 or 0.
    Report(now > 63800000000000000ul ? 1 : 0);
    Report(sceRtcFormatRFC3339(arg->text, &arg->tick, 540));
    u64 parsed = 0;
    Report(sceRtcParseDateTime(&parsed, arg->text));
    // The text does not carry the last four digits of the tick, so they are cut before comparing:
    // 123456789 must come back as 123450000. The 540-minute offset must cancel out in the round
    // trip.
    Report(parsed == arg->tick - arg->tick % 10000 ? 1 : 0);
    u16 date[8];
    Report(sceRtcSetTick(date, &arg->tick));
    Report(sceRtcGetDayOfWeek(date[0], date[1], date[2]));
    Report(sceRtcGetTick((const void*)0x10000, &parsed));
    Report(sceRudpInit());
    Report(sceRudpEnd());
    u8 share[60];
    // Filling with 0xFF makes writes visible. The check below expects bytes 0 and 55 cleared and
    // byte 56 untouched, which places the end of the written block at 56 bytes.
    for (int i = 0; i < 60; ++i) {
        share[i] = 0xFF;
    }
    Report(sceSharePlayGetCurrentConnectionInfo(share));
    Report(share[0] == 0 && share[55] == 0 && share[56] == 0xFF ? 1 : 0);
    return 0;
}

// Calls repeated and made with wild arguments: what the PNG decoder and zlib answer for them.
s32 run_repeated(void* unused) {
    (void)unused;
    // These two results are not reported, so the sequence starts with the decoder's creation.
    sceSysmoduleLoadModule(0x8C);
    sceSysmoduleLoadModule(0x8D);
    u32 dec_param[3] = {0, 0, 4096};
    static u8 memory[16] __attribute__((aligned(16)));
    void* dec = 0;
    Report(scePngDecCreate(dec_param, memory, sizeof(memory), &dec));
    // Reports 1 when the handle is the very address of the memory lent to the decoder.
    Report(dec == memory);
    Report(scePngDecDelete(dec));
    // The handle points into static memory, so its address stays readable after the first delete.
    Report(scePngDecDelete(dec));
    Report(sceZlibInitialize((const void*)0xdead0000, 1u << 30));
    // The same call twice gives the answer for a library already initialised, and the pair of
    // finalize calls below does the same for one already shut down.
    Report(sceZlibInitialize((const void*)0xdead0000, 1u << 30));
    Report(sceZlibFinalize());
    Report(sceZlibFinalize());
    return 0;
}
